#pragma once

#include <deque>

#include "cbytebuffer.h"
#include "cmeteringvalue.h"
#include "pcounter.h"
#include "preturninfo.h"
#include "pstring.h"

// A signed metering record: when it was made, by which node, under which
// data-store key, and the totals per operation. Three JSON forms: the local
// file, the document sent to the central server and the one it answers.
// Results 1, else a shared code with the text in the caller's return info.
class CMetering
{
public:
    CMetering() = default;
    CMetering(const CMetering& other) = default;
    CMetering& operator=(const CMetering& other) = default;
    virtual ~CMetering() = default;

    PString GetTimeStamp() const { return m_sTimeStamp; }
    void SetTimeStamp(const PString& value) { m_sTimeStamp = value; }
    PString GetUID() const { return m_sUID; }
    void SetUID(const PString& value) { m_sUID = value; }
    PString GetHmac() const { return m_sSignature; }
    void SetHmac(const PString& value) { m_sSignature = value; }
    PString GetDataStoreKeyID() const { return m_sDataStoreKeyId; }
    void SetDataStoreKeyID(const PString& value) { m_sDataStoreKeyId = value; }

    void AddMeteringValue(const CMeteringValue& value) { m_values.push_back(value); }
    // 1 with the first value of that operation; -8 (out unchanged) when none.
    int GetMeteringValue(CMeteringValue& out, eP_COUNTER_TYPE operation) const;
    const std::deque<CMeteringValue>& GetMeteringValues() const { return m_values; }

    // Upper-case hex HMAC-SHA1 over time stamp, UID and each value's
    // operation digit and signed count; the key id is not signed.
    int Sign(const CByteBuffer& key, PString& signature, stP_RETURNINFO* info) const;

    // Local file form; -7 for a value whose operation has no name.
    int ToJSON(PString& out) const;
    int FromJSON(const PString& text, stP_RETURNINFO* info);
    // The document the central server receives.
    int ToJSONSentToVorn(PString& out) const;
    // Appends the values of the server's document.
    int FromJSONRecievedFromVORN(const PString& text, stP_RETURNINFO* info);

    // -8 for an operation outside the table.
    static int ConvertOperationFromInt4ToString(int operation, PString& name);
    static int ConvertOperationFromStringToInt4(const PString& name, int& operation);

private:
    int ValuesToJSON(const char* countName, void* array) const;
    int ValuesFromJSON(const void* array, const char* countName, stP_RETURNINFO* info);

    PString m_sTimeStamp;
    PString m_sUID;
    PString m_sSignature;
    PString m_sDataStoreKeyId;
    std::deque<CMeteringValue> m_values;
};
