/*
 * Owns metering handlers by name and controls their lifetime. Handlers are created or replaced,
 * looked up, flushed by Terminate and destroyed by ReleaseMeterings, with the map guarded by
 * m_clMutex. All of them are given the same metering file path.
 */
#include "cmeteringmanager.h"

#include <new>

#include "cmeteringhandler.h"
#include "cmutexguard.h"
#include "creturncode.h"

CMeteringManager::CMeteringManager(CBaseApplication* application, const PString& meteringFile)
    : m_pApplication(application), m_sMeteringFile(meteringFile)
{
    m_clMutex.Create();
}

CMeteringManager::~CMeteringManager()
{
    ReleaseMeterings();
    m_clMutex.Destroy();
}

int CMeteringManager::CreateMeteringHandler(const PString& name, unsigned int count)
{
    auto* handler = new (std::nothrow) CMeteringHandler(m_sMeteringFile);
    if (handler == nullptr)
    {
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    CBaseHandler* replaced = nullptr;
    {
        // Only the swap is locked: destroying the old handler writes and sends its totals, which
        // would hold up lookups.
        CMutexGuard guard(m_clMutex);
        CBaseHandler*& entry = m_handlers[name];
        replaced = entry;
        entry = handler;
    }
    // The old totals reach the file before the new handler restores from it.
    delete replaced;
    // The handler stays registered even when this fails.
    return handler->Initialize(count);
}

int CMeteringManager::GetMeteringHandler(const PString& name, CBaseHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    const auto it = m_handlers.find(name);
    *out = it != m_handlers.end() ? it->second : nullptr;
    // The manager keeps ownership; the pointer is good until the name is replaced or released.
    return *out != nullptr ? RC_SUCCESS : RC_NOT_FOUND;
}

int CMeteringManager::Terminate()
{
    CMutexGuard guard(m_clMutex);
    for (auto& entry : m_handlers)
    {
        // Single failures are not passed on; the result only tells whether there were handlers.
        entry.second->Terminate();
    }
    return m_handlers.empty() ? RC_FAILED : RC_SUCCESS;
}

int CMeteringManager::ReleaseMeterings()
{
    CMutexGuard guard(m_clMutex);
    const bool any = !m_handlers.empty();
    for (auto& entry : m_handlers)
    {
        // The destructor runs the handler's Terminate, so releasing also writes and sends.
        delete entry.second;
    }
    m_handlers.clear();
    return any ? RC_SUCCESS : RC_FAILED;
}
