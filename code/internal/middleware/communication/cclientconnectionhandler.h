#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "ccommunicationhandler.h"
#include "cevent.h"
#include "cthread.h"

class CCommunicationManager;
struct stConnectionThreads;

// Serves one accepted connection in a thread of its own: reads a frame,
// hands it to the application through the manager, writes the answer back
// and reads the next, until the connection ends or shutdown stops it. A
// connection that ends by itself removes and deletes its handler through
// the manager's OnDisconnect; one stopped by shutdown is deleted by the
// manager. Either way, what services kept on the connection (a pooled
// provider handler) is released when the thread leaves its loop.
class CClientConnectionHandler : public CCommunicationHandler, public CThread
{
public:
    // The thread is not started here; the manager does that.
    CClientConnectionHandler(CCommunicationManager* manager, CCommunicationInterface* transport,
                             CBaseProtocol* protocol);
    ~CClientConnectionHandler() override;

    int Run() override;
    // Sets the stop flag, closes the connection so that a read or write in
    // progress fails at once, and waits (bounded by the manager's stop wait)
    // for the thread to finish: the wait result (1, or -4 when the thread
    // did not finish in time); 0 when no thread was started.
    int Stop() override;

private:
    // The connection ended by itself with this code.
    static void LogEnd(int code);

    CEvent m_clEndEvent;
    std::atomic<unsigned char> m_ui1Stop;
    // A connection without a frame for this long is closed; 0 never.
    std::chrono::milliseconds m_idleLimit;
    unsigned int m_ui4StopWaitMs;
    std::shared_ptr<stConnectionThreads> m_pThreads;
};
