#pragma once

#include <atomic>
#include <memory>

#include "clockederrorhandler.h"
#include "cevent.h"
#include "chttpclient.h"
#include "cmutex.h"
#include "cthread.h"
#include "pstring.h"

class CWebManager;

// Base of the three central-server handlers: owns the handler's HTTP
// client, its mutex, thread and two events, and the identity values every
// request carries ("X-Forwarded-For" while the switch is on, "X-Node-UID"
// always). Lock order: the web manager's mutex before a handler's.
class CWebHandler : public CLockedErrorHandler, public CThread
{
public:
    CWebHandler(CWebManager* manager, CHttpClient* client, const PString& ipAddress, const PString& nodeUid,
                unsigned char addIpHeader);
    CWebHandler(CWebManager* manager, CHttpClient* client);
    CWebHandler(const CWebHandler&) = delete;
    CWebHandler& operator=(const CWebHandler&) = delete;
    // Deletes the client; the subclass has stopped the thread by then.
    ~CWebHandler() override;

    // Starts the thread. 1; -1 without a client; the thread's failure.
    int Initialize();
    // Stops the thread (the subclass's Stop).
    int Terminate() override;

    CHttpClient::HeaderList GetForwardForHeader() const;
    CHttpClient::HeaderList GetUIDHeader() const;
    // The request's own headers followed by both identity lists.
    CHttpClient::HeaderList WithIdentity(CHttpClient::HeaderList headers) const;

    // The server address without its trailing "/" and with exactly one.
    static PString NormaliseBaseUrl(const PString& url);
    // True once a stop was asked for.
    bool IsStopRequested() const { return m_bStop.load(); }

protected:
    // Sets the stop flag, wakes the thread and waits until its Run has
    // signalled the done event. A second call, or one on a handler whose
    // thread never started, returns at once. 1, or the wait's result.
    int StopThread();
    // The last act of every Run.
    void SignalDone() { m_clDone.Set(); }

    CMutex m_clHandlerMutex;
    CEvent m_clDone;
    CEvent m_clWakeUp;
    std::atomic<bool> m_bStop;
    CWebManager* m_pManager;
    std::unique_ptr<CHttpClient> m_pClient;
    PString m_sIpAddress;
    PString m_sNodeUid;
    unsigned char m_ui1AddIpHeader;

private:
    void CtorInit();

    std::atomic<bool> m_bStopped;
};
