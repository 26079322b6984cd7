#pragma once

#include <atomic>
#include <deque>

#include "capplicationipc.h"
#include "cbasemanager.h"
#include "cmutex.h"
#include "zavrecords.h"

class CBaseApplication;
class CBaseHandler;
class CConfigFile;
class CSemaphore;
class CZavHandler;

// Owns the daemon's one in-process provider and a pool of handlers that all
// share it: handed out and taken back at the front, grown by ten whenever a
// request finds the pool empty. A handler given back waits at the front of
// the pool as the giving thread sees it, in a slot of that thread that its
// next borrow takes without the pool mutex; it still counts as in the pool,
// and other threads take it before the pool grows. A thread whose parked
// handler was taken that way grows the pool instead of taking another's:
// with more busy threads than handlers, taking in turn would go round for
// ever, each borrow under the pool mutex.
class CZavManager : public CBaseManager
{
public:
    CZavManager(CBaseApplication* application, const CConfigFile& config);
    CZavManager(const CZavManager&) = delete;
    CZavManager& operator=(const CZavManager&) = delete;
    ~CZavManager() override;

    // 1 for a known tag (0, 1, 2, 3, 6, 10), else 0 and nothing recorded.
    int SetIpcObjects(int tag, CSemaphore* semaphore, void* share);
    // -1 without the policy-info semaphore and share; else the provider's
    // code (-46 a share that cannot be attached) or that of CreateHandlers.
    int Initialize(unsigned int communicationId);
    int GetHandler(CBaseHandler** handler);
    int GiveBackHandlerToOwner(CBaseHandler* handler);
    int CreateHandlers();
    int RemoveHandlers();
    int Terminate() override;

    size_t PoolSize();

private:
    static constexpr int kBatch = 10;
    static constexpr unsigned int kParkSlots = 64;

    // One cache line each, so threads of different slots never share one.
    // m_bTaken: another thread took the handler parked here.
    struct alignas(64) stParked
    {
        std::atomic<CZavHandler*> m_pHandler{nullptr};
        std::atomic<bool> m_bTaken{false};
    };
    // A parked handler of any slot but `own`, or null. Under the pool mutex.
    CZavHandler* takeAnyParked(const stParked* own = nullptr);

    CBaseApplication* m_pApplication;
    std::deque<CZavHandler*> m_pool;
    CMutex m_clPoolMutex;
    CSemaphore* m_pPolicyInfoSemaphore = nullptr;
    void* m_pPolicyInfoShare = nullptr;
    const CConfigFile& m_rConfig;
    stZAV_PROVIDER* m_pProvider;
    stZAV_SHM_OBJECTS m_shmObjects;
    bool m_bInitialized = false;
    stParked m_parked[kParkSlots];
};
