#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "cevent.h"
#include "cthread.h"

// Runs one job at a time on a thread of its own: the log controller reads
// and prints its next audit list here while the last one is on the wire
// and its progress is made durable.
class CLogBatchWorker : public CThread
{
public:
    CLogBatchWorker();
    ~CLogBatchWorker() override;

    // Starts the thread and waits until it runs: 1, or the failure of its
    // creation (jobs then run in the thread that posts them).
    int Start();
    // Hands the job over once the one before has ended; runs it at once
    // without a thread. A job that throws is ended there.
    void Post(std::function<void()> job);
    // Returns once the job handed last has ended; at once when none is due.
    void Wait();
    // Ends the thread after the job it runs. 1.
    int Stop() override;
    int Run() override;

private:
    static void RunJob(const std::function<void()>& job);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    // A job was handed and has not ended yet.
    bool m_bBusy;
    bool m_bStop;
    bool m_bRunning;
    CEvent m_clStarted;
    CEvent m_clStopped;
};
