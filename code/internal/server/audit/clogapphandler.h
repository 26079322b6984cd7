#pragma once

#include <deque>

#include "clogevent.h"
#include "cloghandler.h"
#include "pstring.h"

class CLogController;

// The server's own audit events (logins, failed deployments, disk state)
// and imported audit lists, handed straight to the controller. No thread.
class CLogAppHandler : public CLogHandler
{
public:
    CLogAppHandler(CLogManager* owner, CLogHandler* controller, const PString& version,
                   const PString& applicationName);
    ~CLogAppHandler() override;

    int Terminate() override { return 1; }
    int Run() override { return 1; }
    int AddLog(const CLogEvent*, unsigned int) override { return 1; }
    // 141 on low disk and when it is restored, 140 when logging stops.
    int OnLogState(unsigned int newState, unsigned int oldState) override;

    int SavePolicyLog(unsigned int returnCode, const PString& policyName, const PString& user,
                      const PString& description, const PString& userIp);
    int SaveLog(unsigned int operation, unsigned int returnCode, const PString& dataElement,
                const PString& user, const PString& description, const PString& productId);
    int AddEvents(std::deque<CLogEvent> events);
    // The "loglist" of an XML file to the main controller; -9 when audits
    // are kept locally.
    int AddLogsFromFile(const PString& fileName);
    int GetInfo(PString& dataStore, PString& hostName, PString& ipAddress, unsigned int& port);

private:
    struct stHostInfo
    {
        PString m_sDataStore;
        PString m_sHost;
        PString m_sIp;
        unsigned int m_ui4Port = 0;
    };

    // The details of this host that every record carries.
    stHostInfo HostInfo();
    void SendStateEvent(unsigned int code, const PString& description);

    CLogHandler* m_pclController;
    PString m_sVersion;
    PString m_sApplicationName;
};
