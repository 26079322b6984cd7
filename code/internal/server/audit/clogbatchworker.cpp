/*
 * Passes single jobs to a second thread through one slot guarded by a mutex. Post fills the slot
 * and sets the busy flag; Run empties the slot at once but clears the flag only after the job has
 * ended, so Post and Wait block for the whole job. A job must therefore not call either on its own
 * worker, as it would wait for itself.
 */
#include "clogbatchworker.h"

#include <exception>
#include <utility>

#include "cloghandler.h"

CLogBatchWorker::CLogBatchWorker() : m_bBusy(false), m_bStop(false), m_bRunning(false)
{
    m_clStarted.Create();
    m_clStopped.Create();
    SetThreadName("zavlogbatch");
}

CLogBatchWorker::~CLogBatchWorker()
{
    Stop();
    m_clStarted.Destroy();
    m_clStopped.Destroy();
}

int CLogBatchWorker::Start()
{
    if (m_bRunning)
    {
        return 1;
    }
    m_bStop = false;
    const int result = Create();
    if (result != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Audit lists are read without a thread of their own", result);
        return result;
    }
    m_bRunning = true;
    return m_clStarted.Wait(0xFFFFFFFF);
}

void CLogBatchWorker::RunJob(const std::function<void()>& job)
{
    // An exception leaving the worker thread would end the process, so it is logged here and Run
    // can go on to clear m_bBusy.
    try
    {
        job();
    }
    catch (const std::exception& e)
    {
        AuditLog(eLogLevelTag::SEVERE, PString("Audit list job failed: ") + e.what(), 0);
    }
    catch (...)
    {
        AuditLog(eLogLevelTag::SEVERE, "Audit list job failed", 0);
    }
}

void CLogBatchWorker::Post(std::function<void()> job)
{
    if (!m_bRunning)
    {
        RunJob(job);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_bBusy; });
    m_job = std::move(job);
    m_bBusy = true;
    // The worker, blocked posters and Wait share this condition, so all are woken; a single
    // wake-up could reach one that cannot proceed.
    m_changed.notify_all();
}

void CLogBatchWorker::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_bBusy; });
}

int CLogBatchWorker::Stop()
{
    if (!m_bRunning)
    {
        return 1;
    }
    {
        // Under the lock, the flag cannot slip in between Run's test and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_changed.notify_all();
    m_clStopped.Wait(0xFFFFFFFF);
    m_bRunning = false;
    return 1;
}

int CLogBatchWorker::Run()
{
    ReportRunning();
    m_clStarted.Set();
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_bStop || m_bBusy; });
            // With a stop and a job both pending, the job runs first and the next round leaves the
            // loop.
            if (!m_bBusy)
            {
                break;
            }
            job = std::move(m_job);
            m_job = nullptr;
        }
        RunJob(job);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bBusy = false;
        }
        m_changed.notify_all();
    }
    return m_clStopped.Set();
}
