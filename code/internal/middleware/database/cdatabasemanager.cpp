/*
 * Keeps a name-to-handler map under one mutex and owns the registered handlers until the release
 * deletes them. A handler is built and loaded outside the lock and enters the map after a
 * successful load, so lookups are not held up by a slow module. Handlers replaced under their name
 * move to a second list, which Terminate and ReleaseDatabases walk as well.
 */
#include "cdatabasemanager.h"

#include "cbaselogger.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "pthreading.h"
#include "secretwipe.h"

CDatabaseManager::CDatabaseManager(CBaseApplication* application) : m_pclApplication(application)
{
    m_clMutex.Create();
}

CDatabaseManager::~CDatabaseManager()
{
    // The release locks the mutex, so it has to run before the mutex is destroyed.
    ReleaseDatabases();
    m_clMutex.Destroy();
}

int CDatabaseManager::CreateDatabaseHandler(PString name, unsigned int type, PString modulePath,
                                            PString connectionName, PString tableOwner, PString user,
                                            PString password, unsigned int inMemory,
                                            unsigned int retryConnect, unsigned int poolTime)
{
    CDatabaseHandler* handler = new CDatabaseHandler(name, type, modulePath, connectionName, tableOwner, user,
                                                     password, inMemory, retryConnect, poolTime);
    // The constructor has already been given the password; the local copy is wiped before the
    // load, so that both the failing and the successful path leave without it.
    WipeSecret(password);
    const int rc = handler->Load();
    if (rc != RC_SUCCESS)
    {
        // The reason is read while the handler still exists, before Terminate and delete.
        PString reason;
        handler->GetMessage(reason);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE,
                                        PString("Failed to load ") + modulePath + ": " + reason, rc);
        handler->Terminate();
        P_sleep(m_ui4FailedLoadPauseMs);
        delete handler;
        return rc;
    }
    CBaseLogger::GetInstance()->Log(eLogLevelTag::CONFIG, PString("Database handler loaded (\"") + name +
                                                              "\"). Module: " + modulePath);
    CMutexGuard guard(m_clMutex);
    CDatabaseHandler*& slot = m_mapDatabases[name];
    // The index operator inserts a null pointer for a new name, so null here means that nothing
    // was registered under it.
    if (slot != nullptr)
    {
        m_vecReplaced.push_back(slot);
    }
    slot = handler;
    return rc;
}

int CDatabaseManager::GetDatabase(const PString& name, CBaseHandler** handler)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    const auto it = m_mapDatabases.find(name);
    if (it == m_mapDatabases.end())
    {
        *handler = nullptr;
        return RC_NOT_FOUND;
    }
    *handler = it->second;
    return RC_SUCCESS;
}

int CDatabaseManager::Terminate()
{
    CMutexGuard guard(m_clMutex);
    for (auto& entry : m_mapDatabases)
    {
        entry.second->Terminate();
    }
    for (CDatabaseHandler* handler : m_vecReplaced)
    {
        handler->Terminate();
    }
    // A handler reaches the replaced list only when a successor takes its place in the map, so an
    // empty map means that nothing was terminated.
    return m_mapDatabases.empty() ? RC_FAILED : RC_SUCCESS;
}

int CDatabaseManager::ReleaseDatabases()
{
    CMutexGuard guard(m_clMutex);
    // Taken before the map is cleared; a second call finds it empty and returns 0.
    const bool any = !m_mapDatabases.empty();
    for (auto& entry : m_mapDatabases)
    {
        entry.second->UnLoad();
        delete entry.second;
    }
    m_mapDatabases.clear();
    for (CDatabaseHandler* handler : m_vecReplaced)
    {
        handler->UnLoad();
        delete handler;
    }
    m_vecReplaced.clear();
    return any ? RC_SUCCESS : RC_FAILED;
}
