#include "cbatchmanager.h"

#include <new>

#include "cbaselogger.h"
#include "cbatchhandler.h"
#include "cmutexguard.h"
#include "creturncode.h"

CBatchManager::CBatchManager(CBaseApplication* application) : m_pclApplication(application)
{
    m_clMutex.Create();
}

CBatchManager::~CBatchManager()
{
    TerminateAllBatch();
    m_clMutex.Destroy();
}

int CBatchManager::Initialize()
{
    return 1;
}

int CBatchManager::CreateBatchHandler(const CActionEvent& event, unsigned int intervalMs,
                                      unsigned char startPaused, unsigned char runOnceAtStart)
{
    const auto refuse = [&event](CBatchHandler* handler, int result)
    {
        CBaseLogger::GetInstance()->Log(
            eLogLevelTag::SEVERE, PString("Failed to initialize event for ") + event.ToString(), result);
        delete handler;
        return result;
    };
    // A job started while the jobs are being stopped would outlive the
    // termination (or replace a job it is about to delete).
    if (IsTerminating())
    {
        return refuse(nullptr, RC_BUSY);
    }
    auto* handler =
        new (std::nothrow) CBatchHandler(m_pclApplication, event, intervalMs, startPaused, runOnceAtStart);
    if (handler == nullptr)
    {
        return -14;
    }
    const int result = handler->Initialize();
    if (result != 1)
    {
        return refuse(handler, result);
    }
    CBatchHandler* replaced = nullptr;
    {
        CMutexGuard guard(m_clMutex);
        if (m_bTerminating)
        {
            replaced = handler;
        }
        else
        {
            CBatchHandler*& slot = m_jobs[event];
            replaced = slot;
            slot = handler;
        }
    }
    if (replaced == handler)
    {
        return refuse(handler, RC_BUSY);
    }
    delete replaced; // stops its thread outside the mutex
    return 1;
}

bool CBatchManager::IsTerminating()
{
    CMutexGuard guard(m_clMutex);
    return m_bTerminating;
}

int CBatchManager::GetBatch(const CActionEvent& event, CBaseHandler** handler)
{
    if (handler == nullptr)
    {
        return -1;
    }
    *handler = nullptr;
    CMutexGuard guard(m_clMutex);
    auto it = m_jobs.find(event);
    if (it == m_jobs.end())
    {
        return -8;
    }
    *handler = it->second;
    return 1;
}

int CBatchManager::TerminateAllBatch()
{
    // Stop every job first, without the mutex: a running action may itself
    // look up and pause or resume jobs of this manager, so all jobs stay
    // registered and alive until no action can run any more.
    // No job is added or replaced until they are all deleted.
    // A second caller (shutdown and the destructor, say) waits here: taking
    // its own copy of the jobs would stop and delete them twice.
    std::lock_guard<std::mutex> termination(m_terminationMutex);
    std::map<CActionEvent, CBatchHandler*> jobs;
    {
        CMutexGuard guard(m_clMutex);
        jobs = m_jobs;
        m_bTerminating = !jobs.empty();
    }
    if (jobs.empty())
    {
        return 0;
    }
    for (auto& entry : jobs)
    {
        entry.second->Terminate();
    }
    {
        CMutexGuard guard(m_clMutex);
        m_jobs.clear();
        m_bTerminating = false;
    }
    for (auto& entry : jobs)
    {
        delete entry.second;
    }
    return 1;
}

int CBatchManager::Terminate()
{
    return TerminateAllBatch();
}
