#pragma once

#include "pstring.h"

// A periodic or posted job for the application's OnActionEvent: a type, plus
// the data and code a posted event carries. Compared and ordered by type.
class CActionEvent
{
public:
    enum eActionEventType : int
    {
        eDiskSpace = 0,
        eUndefined = 1,
        eDownloadPolicy = 2,
        ePublishPolicy = 3,
        eDeploymentLog = 4,
        eDeploymentStatus = 5,
        eRegisterNode = 6,
        eReRegisterNode = 7,
        eResumePolicyDownload = 8,
        eResumeReRegistration = 9,
        eLatestKey = 10,
        eSynchronize = 11,
        eSendMetering = 12,
        eWriteCounters = 13,
    };

    explicit CActionEvent(eActionEventType type);
    CActionEvent(eActionEventType type, const PString& data, int code);
    CActionEvent(const CActionEvent& other) = default;
    CActionEvent& operator=(const CActionEvent& other) = default;
    virtual ~CActionEvent() = default;

    eActionEventType GetType() const { return m_eType; }
    PString GetData() const { return m_sData; }
    int GetCode() const { return m_i4Code; }

    bool operator==(const CActionEvent& other) const { return m_eType == other.m_eType; }
    bool operator<(const CActionEvent& other) const { return m_eType < other.m_eType; }

    PString ToString() const;

private:
    eActionEventType m_eType;
    PString m_sData;
    int m_i4Code;
};
