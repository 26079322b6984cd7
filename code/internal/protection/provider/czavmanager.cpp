/*
 * Runs one provider and lends out handlers that share it. SetIpcObjects must come first, then
 * Initialize opens the provider with the recorded objects and fills the pool. Handlers then move
 * between borrowers, per-thread slots and the pool: a slot changes hands by atomic exchange, the
 * deque only under the pool mutex. Teardown deletes the handlers before the provider they point
 * to.
 */
#include "czavmanager.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "cmutexguard.h"
#include "csemaphore.h"
#include "czavhandler.h"
#include "preturninfo.h"
#include "pthreading.h"
#include "zavprovider.h"

CZavManager::CZavManager(CBaseApplication* application, const CConfigFile& config)
    : m_pApplication(application), m_rConfig(config),
      m_pProvider(static_cast<stZAV_PROVIDER*>(std::calloc(1, sizeof(stZAV_PROVIDER))))
{
    m_clPoolMutex.Create();
    std::memset(&m_shmObjects, 0, sizeof(m_shmObjects));
}

CZavManager::~CZavManager()
{
    RemoveHandlers();
    if (m_pProvider != nullptr)
    {
        // A failed open was already terminated in Initialize, so the provider is closed here only
        // if both steps succeeded.
        if (m_bInitialized)
        {
            char message[P_RETURNINFO_SIZE] = {};
            CloseZavProvider(m_pProvider);
            TerminateZavProvider(m_pProvider, message);
        }
        // Unlike a memset before free, this wipe is not optimised away.
        OPENSSL_cleanse(m_pProvider, sizeof(stZAV_PROVIDER));
        std::free(m_pProvider);
    }
    m_clPoolMutex.Destroy();
}

int CZavManager::SetIpcObjects(int tag, CSemaphore* semaphore, void* share)
{
    const stP_SEMAPHORE none{-1, 0};
    const stP_SEMAPHORE handle = semaphore != nullptr ? *semaphore->GetHandle() : none;
    switch (tag)
    {
    case CApplicationIpc::ePolicy:
        m_shmObjects.m_pPolicyShare = share;
        m_shmObjects.m_policySemaphore = handle;
        return 1;
    case CApplicationIpc::eLog:
        m_shmObjects.m_pLogShare = share;
        m_shmObjects.m_logSemaphore = handle;
        return 1;
    case CApplicationIpc::ePolicyInfo:
        // Kept outside m_shmObjects because this pair goes to the handlers, not to
        // OpenZavProvider.
        m_pPolicyInfoSemaphore = semaphore;
        m_pPolicyInfoShare = share;
        return 1;
    case 3:
        m_shmObjects.m_pObject3 = share;
        m_shmObjects.m_object3Semaphore = handle;
        return 1;
    case CApplicationIpc::eCodebook:
        // For codebook and counter a semaphore passed in is ignored.
        m_shmObjects.m_pCodebookShare = share;
        return 1;
    case CApplicationIpc::eCounter:
        m_shmObjects.m_pCounterShare = share;
        return 1;
    default:
        return 0;
    }
}

int CZavManager::Initialize(unsigned int communicationId)
{
    if (m_pPolicyInfoSemaphore == nullptr || m_pPolicyInfoShare == nullptr || m_pProvider == nullptr)
        return -1;
    m_shmObjects.m_ui4CommunicationId = communicationId;
    m_shmObjects.m_pReserved = nullptr;
    m_shmObjects.m_ui4Reserved = 0;
    char message[P_RETURNINFO_SIZE] = {};
    int rc = InitializeZavProvider(m_pProvider, message);
    if (rc != 1)
        return rc;
    rc = OpenZavProvider(&m_shmObjects, m_pProvider, message);
    if (rc != 1)
    {
        // Undoes the first step; rc still holds the code of the failed open.
        TerminateZavProvider(m_pProvider, message);
        return rc;
    }
    // Set before the handlers are made, so the destructor closes the provider even if
    // CreateHandlers fails.
    m_bInitialized = true;
    return CreateHandlers();
}

CZavHandler* CZavManager::takeAnyParked(const stParked* own)
{
    for (stParked& parked : m_parked)
    {
        if (&parked == own)
        {
            continue;
        }
        // The exchange claims the handler: of two threads reaching for the same slot, one gets
        // null.
        CZavHandler* handler = parked.m_pHandler.exchange(nullptr, std::memory_order_acq_rel);
        if (handler != nullptr)
        {
            parked.m_bTaken.store(true, std::memory_order_relaxed);
            return handler;
        }
    }
    return nullptr;
}

int CZavManager::GetHandler(CBaseHandler** handler)
{
    if (handler == nullptr)
        return -1;
    // What this thread gave back last: no lock, and its state is warm here.
    stParked& mine = m_parked[P_threadSlot(kParkSlots)];
    CZavHandler* own = mine.m_pHandler.exchange(nullptr, std::memory_order_acq_rel);
    if (own != nullptr)
    {
        *handler = own;
        return 1;
    }
    // The load spares the usual false case a write; the exchange clears the mark, so one loss
    // excuses one borrow from searching.
    const bool taken = mine.m_bTaken.load(std::memory_order_relaxed) && mine.m_bTaken.exchange(false);
    CMutexGuard guard(m_clPoolMutex);
    if (m_pool.empty())
    {
        // Taking another thread's handler in turn would only pass the loss on.
        CZavHandler* parked = taken ? nullptr : takeAnyParked(&mine);
        if (parked != nullptr)
        {
            *handler = parked;
            return 1;
        }
        // CreateHandlers locks the pool mutex again while it is held here, so CMutex must allow
        // recursive locking. Ten are made and one is lent, which leaves nine.
        const int rc = CreateHandlers();
        if (rc != 1)
            return rc;
    }
    if (m_pool.empty())
        return -1;
    *handler = m_pool.front();
    m_pool.pop_front();
    return 1;
}

int CZavManager::GiveBackHandlerToOwner(CBaseHandler* handler)
{
    if (handler == nullptr)
        return -1;
    // The pool's own class is told by its type alone: a full cast of every
    // handler given back walks the class tree by name.
    auto* zav = typeid(*handler) == typeid(CZavHandler) ? static_cast<CZavHandler*>(handler)
                                                        : dynamic_cast<CZavHandler*>(handler);
    if (zav == nullptr)
        return -1;
    // If A and then B are given back in one slot, B stays parked and A goes to the pool.
    CZavHandler* earlier = m_parked[P_threadSlot(kParkSlots)].m_pHandler.exchange(zav, std::memory_order_acq_rel);
    if (earlier == nullptr)
        return 1;
    // The one parked before goes to the front behind it.
    CMutexGuard guard(m_clPoolMutex);
    m_pool.push_front(earlier);
    return 1;
}

int CZavManager::CreateHandlers()
{
    CMutexGuard guard(m_clPoolMutex);
    for (int i = 0; i < kBatch; ++i)
    {
        auto* handler = new CZavHandler();
        const int rc = handler->Initialize(&m_rConfig, m_pProvider, m_pPolicyInfoShare, m_pPolicyInfoSemaphore);
        if (rc != 1)
        {
            // Handlers made earlier stay pooled: if the fourth fails, three remain although the
            // error is returned.
            delete handler;
            return rc;
        }
        m_pool.push_back(handler);
    }
    return 1;
}

int CZavManager::RemoveHandlers()
{
    // Handlers still lent out are not known here, so they must be given back first.
    CMutexGuard guard(m_clPoolMutex);
    while (CZavHandler* parked = takeAnyParked())
        m_pool.push_back(parked);
    // Gathered here, not taken by a thread that will miss them.
    for (stParked& slot : m_parked)
        slot.m_bTaken.store(false, std::memory_order_relaxed);
    for (CZavHandler* handler : m_pool)
    {
        handler->Terminate();
        delete handler;
    }
    m_pool.clear();
    return 1;
}

int CZavManager::Terminate()
{
    // The provider stays open until the destructor.
    return RemoveHandlers();
}

size_t CZavManager::PoolSize()
{
    // The mutex does not hold the slots still, so the sum is a snapshot.
    CMutexGuard guard(m_clPoolMutex);
    // No count is kept of the slots: one shared counter would be written by
    // every borrow of every thread.
    size_t parked = 0;
    for (const stParked& slot : m_parked)
        parked += slot.m_pHandler.load(std::memory_order_acquire) != nullptr ? 1 : 0;
    return m_pool.size() + parked;
}
