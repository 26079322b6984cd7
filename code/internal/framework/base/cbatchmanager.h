#pragma once

#include <map>
#include <mutex>

#include "cactionevent.h"
#include "cbasemanager.h"
#include "cmutex.h"

class CBaseApplication;
class CBaseHandler;
class CBatchHandler;

// Owner of the periodic jobs, one per event type.
class CBatchManager : public CBaseManager
{
public:
    explicit CBatchManager(CBaseApplication* application);
    CBatchManager(const CBatchManager&) = delete;
    CBatchManager& operator=(const CBatchManager&) = delete;
    ~CBatchManager() override;

    int Initialize();
    // Creates and starts the job of the event's type; the result of the
    // start (-14 when the job cannot be allocated, -3 while TerminateAllBatch
    // runs). A second job of a type that already has one replaces it; the
    // earlier job is stopped.
    int CreateBatchHandler(const CActionEvent& event, unsigned int intervalMs, unsigned char startPaused = 0,
                           unsigned char runOnceAtStart = 0);
    // 1 with the job, -8 (and null) when the type has none, -1 for a null out.
    int GetBatch(const CActionEvent& event, CBaseHandler** handler);
    // Stops and deletes every job in ascending type order; 1 when there were
    // jobs, 0 when there were none. A call made while another one runs waits
    // for it to finish and then finds no jobs (0).
    int TerminateAllBatch();
    int Terminate() override;

private:
    bool IsTerminating();

    CBaseApplication* m_pclApplication;
    std::map<CActionEvent, CBatchHandler*> m_jobs;
    CMutex m_clMutex;
    bool m_bTerminating = false; // under the mutex
    // Serialises whole terminations; never taken by job threads, which a
    // termination waits for.
    std::mutex m_terminationMutex;
};
