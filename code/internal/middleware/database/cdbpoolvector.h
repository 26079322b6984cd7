#pragma once

#include <deque>

#include "cconnection.h"
#include "cdbpooldata.h"
#include "cevent.h"
#include "cmutex.h"
#include "cthread.h"

class CDatabaseHandler;

// The idle connections of one database handler, oldest first. Its thread
// wakes every poll time and closes, through the owner, the connections
// idle for longer than the remove time. No upper size: every live
// connection given back stays until taken again or swept.
class CDBPoolVector : private CThread
{
public:
    // Starts the sweeping thread.
    CDBPoolVector(CDatabaseHandler* owner, double removeTime, unsigned int pollTime);
    // Stops the thread and waits for it; idle connections are left to
    // Terminate.
    ~CDBPoolVector() override;

    // The oldest idle connection (not tested), else a new one from the
    // owner (0 without an owner).
    int Connect(CConnection& connection);
    // Appends the connection with the current time; the caller's handle
    // becomes 0. 1.
    int Disconnect(CConnection& connection);
    int Run() override;
    // Asks the thread to end and waits up to the stop wait for it. 1.
    int Stop() override;
    // Stop, then closes every idle connection. Stop's result.
    virtual int Terminate();

    unsigned int GetPollTime();
    int SetPollTime(unsigned int pollTime);
    double GetRemoveTime();
    int SetRemoveTime(double removeTime);
    // Number of idle connections.
    unsigned int GetSize();

private:
    // Closes the idle connections; the caller holds the mutex.
    void closeAll();

    double m_dRemoveTime;
    unsigned int m_ui4PollTime;
    std::deque<CDBPoolData> m_dequeIdle;
    CDatabaseHandler* m_pclOwner;
    CMutex m_clMutex;
    CEvent m_clStopEvent;
    CEvent m_clStoppedEvent;
    int m_i4Running;
};
