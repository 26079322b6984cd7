#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "cbaseapplication.h"
#include "cbasemanager.h"
#include "cbaseprotocol.h"
#include "ccommunicationhandler.h"
#include "ccommunicationinterface.h"
#include "cframebudget.h"
#include "cmutex.h"

class CListener;

// Count of connection threads that may still touch their manager; the
// manager is not destroyed before it has fallen to zero (or the stop wait
// has passed). Shared, so a thread can leave after its manager has gone.
struct stConnectionThreads
{
    void Enter();
    void Leave();
    // True when no thread is left within the wait.
    bool WaitEmpty(unsigned int milliseconds);
    unsigned int Count();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned int m_ui4Count = 0;
};

// Owns the listeners of the process and the connections they accept: one
// CListener thread per listening transport, one CClientConnectionHandler
// thread per accepted connection, kept in a table of at most 4096 slots.
// Every request of a served connection goes to the application. The
// recursive mutex guards the table and the listener list.
class CCommunicationManager : public CBaseManager
{
public:
    static constexpr unsigned int m_ui4MaxHandlers = 4096;
    static constexpr unsigned int m_ui4DefaultStopWaitMs = 30000;
    static constexpr unsigned int m_ui4DefaultIdleTimeoutMs = 300000;
    // Blocks from this size on are mapped apart from the heap.
    static constexpr unsigned int m_ui4LargeBlock = 1024u * 1024u;

    explicit CCommunicationManager(CBaseApplication* application);
    CCommunicationManager(const CCommunicationManager&) = delete;
    CCommunicationManager& operator=(const CCommunicationManager&) = delete;
    // Stops and removes listeners and handlers (as Terminate) and waits,
    // bounded, for connection threads that are still leaving.
    ~CCommunicationManager() override;

    // 1.
    int Initialize();
    // Makes, starts and records a listener on a transport that is not yet
    // bound; the listener owns both objects from then on, also when it
    // fails. 1; -1 for a null transport (the protocol stays with the
    // caller); else the listener's code with its error copied to this
    // manager's error.
    int CreateListener(CCommunicationInterface* transport, CBaseProtocol* protocol);
    // An outgoing connection: creates and connects the transport and wraps
    // both objects in a new handler owned by the caller. -1 for a null
    // argument; the transport's Create or Connect code (the caller keeps
    // both objects); -14 without memory. Needs no manager: the static form
    // takes the manager the handler gets, which may be null.
    int CreateConnection(CCommunicationInterface* transport, CBaseProtocol* protocol,
                         CCommunicationHandler** out);
    static int CreateConnection(CBaseManager* manager, CCommunicationInterface* transport,
                                CBaseProtocol* protocol, CCommunicationHandler** out);
    // A listener accepted a connection: serves it in a new thread. 1; -3
    // when every slot is taken (the connection is closed at once); the
    // thread-start code (the connection is closed).
    int OnConnect(CCommunicationInterface* transport, CBaseProtocol* protocol);
    // A connection thread whose connection ended: 1 the handler was removed
    // and deleted; 0 for null; -8 when shutdown owns it (left alone).
    int OnDisconnect(CBaseHandler* handler);
    // The application's answer; 0 without an application.
    int OnServiceRequest(const CRequest& request, CResponse& response);

    // The four shutdown steps, each 1.
    int TerminateListeners();
    int TerminateHandlers();
    int RemoveListeners();
    int RemoveHandlers();
    // The four steps in order, then a bounded wait for threads still
    // leaving. 1.
    int Terminate() override;

    // Connections served at once, 1 to 4096 (default 4096).
    void SetMaxConnections(unsigned int count);
    unsigned int GetMaxConnections() const { return m_ui4MaxConnections; }
    // A connection that sends no frame for this long is closed; 0 never.
    void SetIdleTimeout(unsigned int milliseconds) { m_ui4IdleTimeoutMs = milliseconds; }
    unsigned int GetIdleTimeout() const { return m_ui4IdleTimeoutMs; }
    // A frame begun must be complete within this long; 0 never.
    void SetFrameDeadline(unsigned int milliseconds) { m_ui4FrameDeadlineMs = milliseconds; }
    unsigned int GetFrameDeadline() const { return m_ui4FrameDeadlineMs; }
    // Bytes that large frames of all connections may hold at once.
    void SetFrameBudget(unsigned long long bytes) { m_pFrameBudget->SetLimit(bytes); }
    std::shared_ptr<CFrameBudget> GetFrameBudget() const { return m_pFrameBudget; }
    // How long shutdown waits for one thread to end.
    void SetStopWait(unsigned int milliseconds) { m_ui4StopWaitMs = milliseconds; }
    unsigned int GetStopWait() const { return m_ui4StopWaitMs; }

    // Connections in the table now.
    unsigned int GetConnectionCount();
    // Connections closed at once because every slot was taken.
    unsigned int GetRefusedCount() const { return m_ui4Refused.load(); }
    // Connection threads that have not finished yet.
    unsigned int GetThreadCountValue() { return m_pThreads->Count(); }
    std::shared_ptr<stConnectionThreads> GetThreadCount() const { return m_pThreads; }
    unsigned int GetListenerCount();

private:
    CBaseApplication* m_pclApplication;
    CBaseHandler* m_apHandlers[m_ui4MaxHandlers];
    std::deque<CListener*> m_listeners;
    CMutex m_clMutex;
    unsigned int m_ui4MaxConnections;
    unsigned int m_ui4IdleTimeoutMs;
    unsigned int m_ui4FrameDeadlineMs = CBaseProtocol::m_ui4DefaultFrameDeadlineMs;
    unsigned int m_ui4StopWaitMs;
    std::atomic<unsigned int> m_ui4Refused;
    std::shared_ptr<stConnectionThreads> m_pThreads;
    std::shared_ptr<CFrameBudget> m_pFrameBudget;
};
