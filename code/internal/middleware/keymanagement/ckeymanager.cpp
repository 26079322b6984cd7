/*
 * Creates key handlers, keeps them in a map by name and lends out pointers to them until they are
 * released. The internal and HSM handlers are loaded before they are registered, while the KEK
 * handler is registered at once. Initialize has to come before those two are created, because each
 * receives the store pointer held at that moment. One mutex guards the map and the list of
 * displaced handlers.
 */
#include "ckeymanager.h"

#include <new>

#include "cbaselogger.h"
#include "cconfigfile.h"
#include "chsmkeyhandler.h"
#include "cinternalkeyhandler.h"
#include "ckekhandler.h"
#include "cmutexguard.h"
#include "creturncode.h"

CKeyManager::CKeyManager(CBaseApplication* application) : m_pApplication(application)
{
    m_mutex.Create();
}

// The release locks the mutex, so the mutex may only be destroyed after it. An earlier explicit
// release does no harm, as both containers are then empty.
CKeyManager::~CKeyManager()
{
    ReleaseKeyHandler();
    m_mutex.Destroy();
}

int CKeyManager::Initialize(CBaseKeyStore* store)
{
    m_pKeyStore = store;
    return RC_SUCCESS;
}

// The caller must hold m_mutex. Registering a second handler as "hsm" puts it in the map and moves
// the first to m_displaced, so pointers already lent out stay valid.
void CKeyManager::Register(const PString& name, CBaseKeyHandler* handler)
{
    auto found = m_handlers.find(name);
    if (found != m_handlers.end())
    {
        m_displaced.push_back(found->second);
        found->second = handler;
        return;
    }
    m_handlers.emplace(name, handler);
}

int CKeyManager::CreateKekHandler(const PString& name)
{
    auto* handler = new (std::nothrow) CKekHandler(name);
    if (handler == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    CMutexGuard guard(m_mutex);
    Register(name, handler);
    return RC_SUCCESS;
}

// Takes over the handler: it ends up either registered or deleted, so callers must not touch it
// afterwards. Load runs before the lock is taken, so a slow load does not hold up lookups.
int CKeyManager::LoadAndRegister(CBaseKeyHandler* handler, const PString& name)
{
    const int rc = handler->Load();
    if (rc != RC_SUCCESS)
    {
        // The error and its text are read out before the delete below destroys them.
        SetErrorInfo(handler->GetError());
        PString text;
        handler->GetMessage(text);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE,
                                        PString("Failed to load key handler: ") + name + ": " + text, rc);
        delete handler;
        return rc;
    }
    CMutexGuard guard(m_mutex);
    CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, PString("Key handler loaded: ") + name);
    Register(name, handler);
    return RC_SUCCESS;
}

int CKeyManager::CreateInternalKeyHandler(const PString& name)
{
    auto* handler = new (std::nothrow) CInternalKeyHandler(m_pKeyStore, name);
    if (handler == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    return LoadAndRegister(handler, name);
}

int CKeyManager::CreateHSMKeyHandler(const CConfigFile& config)
{
    PString name;
    if (config.GetValue(PString("general"), PString("keyhandler"), name) != RC_SUCCESS)
    {
        // A missing entry is no error here: the empty name, and further down an empty path, go on
        // to the handler, and its Load decides the result.
        name = "";
    }
    PString path;
    // Only these two spellings are special. "Hsm" would be looked up as a section of that name,
    // with its path taken from the "dll" entry.
    if (name == PString("hsm") || name == PString("HSM"))
    {
        path = "./keyhsm.plm";
    }
    else if (config.GetValue(name, PString("dll"), path) != RC_SUCCESS)
    {
        path = "";
    }
    auto* handler = new (std::nothrow) CHsmKeyHandler(m_pKeyStore, name, path);
    if (handler == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    return LoadAndRegister(handler, name);
}

int CKeyManager::GetKeyHandler(const PString& name, CBaseHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The lock covers the lookup, not the use of the handler; the pointer is good until
    // ReleaseKeyHandler runs.
    CMutexGuard guard(m_mutex);
    const auto found = m_handlers.find(name);
    if (found == m_handlers.end())
    {
        *out = nullptr;
        return RC_NOT_FOUND;
    }
    *out = found->second;
    return RC_SUCCESS;
}

int CKeyManager::Terminate()
{
    CMutexGuard guard(m_mutex);
    for (auto& entry : m_handlers)
    {
        entry.second->Terminate();
    }
    return m_handlers.empty() ? RC_FAILED : RC_SUCCESS;
}

int CKeyManager::ReleaseKeyHandler()
{
    CMutexGuard guard(m_mutex);
    // Noted before the map is cleared. The map alone is enough, since a handler is displaced only
    // by another that takes its place in the map.
    const bool any = !m_handlers.empty();
    for (auto& entry : m_handlers)
    {
        entry.second->UnLoad();
        delete entry.second;
    }
    m_handlers.clear();
    for (CBaseKeyHandler* handler : m_displaced)
    {
        handler->UnLoad();
        delete handler;
    }
    m_displaced.clear();
    return any ? RC_SUCCESS : RC_FAILED;
}
