#pragma once

#include <pthread.h>

#include <atomic>

#include "preturninfo.h"

// Base of every worker thread. Threads are detached and never joined: a
// subclass's Stop asks Run to return, and an owner that must know the thread
// ended waits on an event the thread sets as its last act. The object must
// outlive its thread.
class CThread
{
public:
    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Forgets the handle; neither stops nor waits for the thread.
    virtual ~CThread();

    // The thread's body; every long-running Run starts with ReportRunning.
    virtual int Run() = 0;
    // Asks the thread to end.
    virtual int Stop() = 0;

    // Starts the thread running Run. 1; 0 with the system text in info (which
    // may be null) when the thread cannot be made. A second Create starts one
    // more thread on the same object and keeps only the newest handle.
    int Create(stP_RETURNINFO* info = nullptr);
    // In the new thread: records its id and blocks the stop signals. The
    // result of the blocking.
    int ReportRunning();

    unsigned int GetThreadId() const { return m_ui4ThreadId; }
    bool IsCreated() const { return m_bCreated; }

    // Name shown by the system for the thread (at most 15 characters are
    // kept); takes effect at the next Create.
    void SetThreadName(const char* name);

    // Start function of every CThread: names the thread and runs Run; no
    // exception leaves it.
    static void* StartRoutine(void* argument);

private:
    bool m_bCreated;
    pthread_t m_hThread;
    // Written by the new thread, read by others.
    std::atomic<unsigned int> m_ui4ThreadId;
    char m_szName[16];
};
