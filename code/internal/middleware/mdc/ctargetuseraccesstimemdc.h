#pragma once

#include "caccesstimemdc.h"
#include "caccesstimemdc46.h"
#include "cbasemdc.h"
#include "cmessageposition.h"

// The hours at which one user may access one data element, and the dates
// of that right: a "targetuseraccesstime" element with "dataelement",
// "member", "accesstime" and "datetime" children.
class CTargetUserAccessTimeMdc : public CBaseMdc
{
public:
    CTargetUserAccessTimeMdc() = default;
    CTargetUserAccessTimeMdc(const CTargetUserAccessTimeMdc& other) = default;
    CTargetUserAccessTimeMdc& operator=(const CTargetUserAccessTimeMdc& other) = default;
    ~CTargetUserAccessTimeMdc() override = default;

    using CBaseMdc::Decode;
    using CBaseMdc::Encode;
    // Version 46 writes the single window as "accesstime", any other the seven days.
    virtual int Encode(CMessageTranslator* translator, CMessagePosition& position);
    // Always reads the seven days; "datetime" may be absent.
    virtual int Decode(CMessageTranslator* translator, CMessageAttributeList& list, CError& error);
    int GetHash(CByteBuffer& digest) const;

    PString GetDataElementName() const { return m_sDataElementName; }
    int SetDataElementName(const PString& name);
    PString GetUserName() const { return m_sUserName; }
    int SetUserName(const PString& name);
    PString GetStartDate() const { return m_sStartDate; }
    int SetStartDate(const PString& date);
    PString GetExpireDate() const { return m_sExpireDate; }
    int SetExpireDate(const PString& date);
    unsigned int GetUserHash() const { return m_ui4UserHash; }
    void SetUserHash(unsigned int hash) { m_ui4UserHash = hash; }
    unsigned int GetDataElementHash() const { return m_ui4DataElementHash; }
    void SetDataElementHash(unsigned int hash) { m_ui4DataElementHash = hash; }
    void SetVersion(unsigned int version) { m_ui4Version = version; }

    // Day 0 to 6; other days change nothing.
    void SetAccessTime(int day, const PString& text);
    // The hours of that day's text; 0 for a day outside 0 to 6.
    int GetAccessTimeFromH(int day) const;
    int GetAccessTimeTomH(int day) const;
    void SetDay(int day) { m_clWindow.SetDay(day); }
    void SetAccessTimeFromH(int hour) { m_clWindow.SetAccessTimeFromH(hour); }
    void SetAccessTimeFromM(int minute) { m_clWindow.SetAccessTimeFromM(minute); }
    void SetAccessTimeTomH(int hour) { m_clWindow.SetAccessTimeTomH(hour); }
    void SetAccessTimeTomM(int minute) { m_clWindow.SetAccessTimeTomM(minute); }

    // "from-to" split at the last "-" after the first character; without
    // one both come from the whole text. A part too long for a number
    // leaves its output as it was.
    static void ParseAccessTime(int& from, int& to, const PString& text);

private:
    PString DayText(int day) const;

    PString m_sDataElementName;
    PString m_sUserName;
    CAccessTimeMdc m_clDays;
    CAccessTimeMdc46 m_clWindow;
    unsigned int m_ui4UserHash = 0;
    unsigned int m_ui4DataElementHash = 0;
    PString m_sExpireDate;
    PString m_sStartDate;
    unsigned int m_ui4Version = 0;
};
