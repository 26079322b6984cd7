#pragma once

#include <atomic>

#include "cevent.h"
#include "cthread.h"

class CBaseProtocol;
class CCommunicationInterface;
class CServerApplication;

// One accepted administration client, served in a thread of its own by
// CServerApplication::OnAppConnect. Owns the client and its protocol
// instance until the thread takes them; the application deletes the object
// once the thread has ended.
class CAdminConnectionThread : public CThread
{
public:
    CAdminConnectionThread(CServerApplication& application, CCommunicationInterface* client,
                           CBaseProtocol* protocol);
    CAdminConnectionThread(const CAdminConnectionThread&) = delete;
    CAdminConnectionThread& operator=(const CAdminConnectionThread&) = delete;
    ~CAdminConnectionThread() override;

    int Run() override;
    // The application's stop flag and the closing of the client end the
    // thread; nothing to do here. 1.
    int Stop() override { return 1; }

    // True once the thread has served its client (or was never started).
    bool HasEnded() const { return !IsCreated() || m_bEnded.load(); }
    // Returns once the thread can no longer touch this object.
    void WaitEnded();

private:
    CServerApplication& m_application;
    CCommunicationInterface* m_pClient;
    CBaseProtocol* m_pProtocol;
    std::atomic<bool> m_bEnded;
    CEvent m_clEndEvent;
};
