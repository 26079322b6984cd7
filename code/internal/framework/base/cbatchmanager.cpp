#include "cbatchmanager.h"

#include <new>

#include "cbaselogger.h"
#include "cbatchhandler.h"
#include "cmutexguard.h"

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
    auto* handler =
        new (std::nothrow) CBatchHandler(m_pclApplication, event, intervalMs, startPaused, runOnceAtStart);
    if (handler == nullptr)
    {
        return -14;
    }
    const int result = handler->Initialize();
    if (result != 1)
    {
        CBaseLogger::GetInstance()->Log(
            eLogLevelTag::SEVERE, PString("Failed to initialize event for ") + event.ToString(), result);
        delete handler;
        return result;
    }
    CBatchHandler* replaced = nullptr;
    {
        CMutexGuard guard(m_clMutex);
        auto it = m_jobs.find(event);
        if (it != m_jobs.end())
        {
            replaced = it->second;
            it->second = handler;
        }
        else
        {
            m_jobs.emplace(event, handler);
        }
    }
    delete replaced; // stops its thread outside the mutex
    return 1;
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
    std::map<CActionEvent, CBatchHandler*> jobs;
    {
        CMutexGuard guard(m_clMutex);
        jobs = m_jobs;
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
