#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cbaseobject.h"
#include "cbaseprotocol.h"
#include "ccommunicationinterface.h"
#include "cevent.h"
#include "cthread.h"

class CCommunicationManager;

// The accept thread of one listening transport: accepts connections one
// after the other and hands each, with its own NewInstance of the prototype
// protocol, to the manager. The error keeps the reason of a failed start.
class CListener : public CThread, public CBaseObject
{
public:
    explicit CListener(CCommunicationManager* manager);
    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;
    // Deletes the transport (closing it) and the protocol; does not stop
    // the thread (the manager stops every listener before deleting one).
    ~CListener() override;

    // Takes over both objects, opens the transport for listening and starts
    // the thread. 0 without a manager (nothing taken over); -1 for a null
    // object; the end event's, the transport's Create, Bind or Listen code
    // (with its error copied) or the thread start's code.
    int Initialize(CCommunicationInterface* transport, CBaseProtocol* protocol);
    int Run() override;
    // Sets the stop flag and waits, bounded by the manager's stop wait, for
    // the thread to end: 1, -4 when it did not in time, 0 when no thread
    // was started.
    int Stop() override;
    int Terminate() { return Stop(); }

    // Pauses after a failed accept (no descriptor free, say): the first,
    // doubled after each further failure up to the last.
    static constexpr unsigned int m_ui4FirstPauseMs = 10;
    static constexpr unsigned int m_ui4LastPauseMs = 1000;

private:
    // Waits the pause or until Stop, whichever comes first.
    void pause(unsigned int milliseconds);

    CCommunicationManager* m_pclManager;
    CCommunicationInterface* m_pclTransport;
    CBaseProtocol* m_pclProtocol;
    CEvent m_clEndEvent;
    std::atomic<unsigned char> m_ui1Stop;
    std::mutex m_stopMutex;
    std::condition_variable m_stopSet;
};
