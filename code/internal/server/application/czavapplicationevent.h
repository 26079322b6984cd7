#pragma once

#include <deque>
#include <mutex>

#include "cactionevent.h"
#include "cbytebuffer.h"
#include "clogrecord.h"
#include "pstring.h"

class CMeteringHandler;
class CZavApplication;

// Runs every action event in the thread that posts it (nothing is queued;
// follow-up events are posted by calling in again) and keeps the deployment
// log that a publication fills and the status report condenses and empties.
//
// Every call into another part of the daemon goes through one of the
// protected virtual steps below, so the event chains can be driven without
// the managers behind them.
class CZavApplicationEvent
{
public:
    // One reported object of the deployment status.
    struct stStatusData
    {
        PString m_sType; // "policy", "role" or "application"
        unsigned int m_ui4Id = 0;
        PString m_sChecksum;
        PString m_sCode;
        PString m_sMessage;
    };

    explicit CZavApplicationEvent(CZavApplication* application);
    CZavApplicationEvent(const CZavApplicationEvent&) = delete;
    CZavApplicationEvent& operator=(const CZavApplicationEvent&) = delete;
    virtual ~CZavApplicationEvent();

    // The handler's result; -9 for types without a handler (1, above 13).
    int OnActionEvent(const CActionEvent& event);

    int OnCheckDiskSpace();
    int OnRefreshPolicy();
    int OnClearPolicy();
    int AddDeployLog(eLogLevelTag level, const PString& text);
    int OnSendPolicyStatus();
    int OnSendMetering();
    int OnWriteCounterToFile();
    int OnVerifyMeteringFileIntegrity();

    // 1; the policy lookup's code; -7 for a text that is not a JSON object.
    int GetDeployStatus(std::deque<stStatusData>& records);
    static int FormatStatusRequest(std::deque<stStatusData> records, PString& out);
    static PString GetStatusCode(eLogLevelTag level);

    // A copy of the deployment log, oldest first.
    std::deque<CLogRecord> GetDeployLog();

protected:
    // Steps into the rest of the daemon.
    virtual int RegisterNode(PString& uid, CByteBuffer& key);
    virtual int ActivateCipherHandler(const PString& uid, const CByteBuffer& key);
    virtual int DownloadPolicy();
    virtual int DownloadLatestKey(PString& uid, CByteBuffer& key);
    virtual int ClearPolicy();
    virtual int GetPolicy(PString& text);
    virtual int SendStatus(const PString& document);
    virtual int Publish();
    virtual int UpdatePolicyLocking();
    virtual int PauseJob(CActionEvent::eActionEventType type);
    virtual int ResumeJob(CActionEvent::eActionEventType type);
    virtual int Synchronize();
    virtual int GetMeteringHandler(CMeteringHandler** handler);
    virtual int GetApplicationState(unsigned int& mask);
    virtual int SetApplicationStateMask(unsigned int bits);
    virtual int ClearApplicationStateMask(unsigned int bits);
    virtual int CheckDiskSpace(unsigned int& newState, unsigned int currentState);

private:
    int OnRegister();
    int OnReRegister();
    int OnSwapJobs(CActionEvent::eActionEventType resume, CActionEvent::eActionEventType pause);
    int OnLatestKey();
    // Condenses and empties the deployment log.
    void TakeDeployLog(eLogLevelTag& level, PString& message);

    CZavApplication* m_pApplication;
    // Appended to by the publishing thread, emptied by the reporting one.
    std::mutex m_logMutex;
    std::deque<CLogRecord> m_deployLog;
};
