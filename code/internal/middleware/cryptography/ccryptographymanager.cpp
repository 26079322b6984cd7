/*
 * Keeps cipher handlers in a map by KEK id, with a pointer to the active one. The raw pointers in
 * the map and in m_replaced are owned here and deleted only in the destructor. One mutex guards
 * the map, the replaced list and the active pointer. Only the overload that takes the key bytes
 * can activate a handler and notify observers; the key-file overload just stores one.
 */
#include "ccryptographymanager.h"

#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "secretwipe.h"

#include <memory>

CCryptographyManager::CCryptographyManager(CBaseApplication* application)
    : m_pApplication(application), m_pActive(nullptr)
{
    m_clMutex.Create();
}

CCryptographyManager::~CCryptographyManager()
{
    m_pActive = nullptr;
    // Both containers must be walked, since a replaced handler is no longer in the map.
    for (auto& entry : m_handlers)
    {
        entry.second->Terminate();
        delete entry.second;
    }
    m_handlers.clear();
    for (CCipherHandler* handler : m_replaced)
    {
        handler->Terminate();
        delete handler;
    }
    m_replaced.clear();
    m_clMutex.Destroy();
}

int CCryptographyManager::Initialize()
{
    return RC_SUCCESS;
}

// Leaves the handlers running; they are terminated in the destructor.
int CCryptographyManager::Terminate()
{
    return RC_SUCCESS;
}

int CCryptographyManager::CreateCipherHandler(const PString& kekId, const CByteBuffer& key, int activate)
{
    int rc = RC_SUCCESS;
    {
        CMutexGuard guard(m_clMutex);
        auto found = m_handlers.find(kekId);
        if (found == m_handlers.end())
        {
            // The smart pointer deletes the handler when Initialize fails; release then passes it
            // to the map.
            std::unique_ptr<CCipherHandler> handler(new CCipherHandler());
            rc = handler->Initialize(kekId, key);
            if (rc != RC_SUCCESS)
            {
                return rc;
            }
            CCipherHandler* stored = handler.release();
            m_handlers[kekId] = stored;
            // The active handler has not changed, so this path returns without telling the
            // observers.
            if (activate != 1)
            {
                return RC_SUCCESS;
            }
            m_pActive = stored;
        }
        else
        {
            if (activate != 0)
            {
                m_pActive = found->second;
            }
            // Returned even when the active handler was just switched, so this code does not mean
            // that nothing happened.
            rc = RC_ALREADY_EXISTS;
        }
    }
    // After the lock: an observer may call back into the manager.
    Notify();
    return rc;
}

int CCryptographyManager::CreateCipherHandler(CCipherHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    std::unique_ptr<CCipherHandler> handler(new CCipherHandler());
    const int rc = handler->InitializeCryptoSessions();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    *out = handler.release();
    return RC_SUCCESS;
}

int CCryptographyManager::CreateCipherHandler(const PString& kekId, const PString& repositoryKeyFile,
                                              const PString& masterKeyFile, const PString& text1,
                                              const PString& text2, const PString& masterKeyHex, bool nullKey)
{
    CByteBuffer masterKey(0u);
    if (masterKeyHex.size() > 0)
    {
        masterKey.ToByte(masterKeyHex);
    }
    CCipherHandler* made = nullptr;
    int rc = CreateCipherHandler(&made);
    if (rc != RC_SUCCESS)
    {
        WipeSecret(masterKey);
        return rc;
    }
    std::unique_ptr<CCipherHandler> handler(made);
    rc = nullKey ? handler->LoadNullKey()
                 : handler->Loadkey(masterKeyFile, text1, text2, repositoryKeyFile, masterKey);
    // Wiped before the result is looked at, so the key bytes are cleared whether loading worked or
    // not.
    WipeSecret(masterKey);
    if (rc != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, PString("Failed to load key(s)."), rc);
        return rc;
    }
    // Until now the handler was known only to this call, so the lock is needed just for the swap
    // in the map.
    CMutexGuard guard(m_clMutex);
    auto found = m_handlers.find(kekId);
    if (found != m_handlers.end())
    {
        // The old handler may still be active or in use: keep it until shutdown.
        m_replaced.push_back(found->second);
    }
    // Lookups by this id now give the new handler, but m_pActive is not moved: if the old one was
    // active, GetActiveCipherHandler goes on returning it.
    m_handlers[kekId] = handler.release();
    return RC_SUCCESS;
}

int CCryptographyManager::GetActiveCipherHandler(CBaseHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    *out = m_pActive;
    return m_pActive != nullptr ? RC_SUCCESS : RC_NOT_FOUND;
}

CCipherHandler* CCryptographyManager::GetCipherHandler(const PString& kekId)
{
    if (kekId.size() == 0)
    {
        return nullptr;
    }
    CMutexGuard guard(m_clMutex);
    auto found = m_handlers.find(kekId);
    return found != m_handlers.end() ? found->second : nullptr;
}

int CCryptographyManager::GetCipherHandler(const PString& kekId, CBaseHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CCipherHandler* handler = GetCipherHandler(kekId);
    *out = handler;
    return handler != nullptr ? RC_SUCCESS : RC_NOT_FOUND;
}
