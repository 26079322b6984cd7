#pragma once

#include <map>
#include <vector>

#include "cbasemanager.h"
#include "cdatabasehandler.h"
#include "cmutex.h"
#include "pstring.h"

class CBaseApplication;

// Creates, registers by name and hands out the database handlers; at
// shutdown Terminate (pool threads stopped, idle connections closed) comes
// before ReleaseDatabases (modules unloaded, handlers deleted).
class CDatabaseManager : public CBaseManager
{
public:
    explicit CDatabaseManager(CBaseApplication* application);
    CDatabaseManager(const CDatabaseManager&) = delete;
    CDatabaseManager& operator=(const CDatabaseManager&) = delete;
    ~CDatabaseManager() override;

    int Initialize() { return 1; }
    // Creates the handler and loads its module; registers it on 1. A handler
    // registered before under the name is replaced in the map and kept aside
    // until the release, because callers may still hold it. On failure the
    // new handler is terminated and deleted. The load's result.
    int CreateDatabaseHandler(PString name, unsigned int type, PString modulePath, PString connectionName,
                              PString tableOwner, PString user, PString password, unsigned int inMemory,
                              unsigned int retryConnect, unsigned int poolTime);
    // 1 with the registered handler (still owned by the manager); -8 with
    // null; -1 for a null out pointer.
    int GetDatabase(const PString& name, CBaseHandler** handler);
    // 1 when handlers were terminated, 0 when there are none.
    int Terminate() override;
    // 1 when handlers were released, 0 when there were none.
    int ReleaseDatabases();

    // Pause before a handler that failed to load is deleted (500 ms).
    void SetFailedLoadPause(unsigned int milliseconds) { m_ui4FailedLoadPauseMs = milliseconds; }

private:
    CBaseApplication* m_pclApplication;
    std::map<PString, CDatabaseHandler*> m_mapDatabases;
    // Handlers replaced under their name.
    std::vector<CDatabaseHandler*> m_vecReplaced;
    CMutex m_clMutex;
    unsigned int m_ui4FailedLoadPauseMs = 500;
};
