#pragma once

#include <map>
#include <vector>

#include "cbasekeyhandler.h"
#include "cbasemanager.h"
#include "cmutex.h"
#include "pstring.h"

class CBaseApplication;
class CConfigFile;

// Owns the daemon's key handlers and hands them out by name (compared byte
// for byte). Created once at start-up; deleting it unloads and deletes
// every handler.
class CKeyManager : public CBaseManager
{
public:
    explicit CKeyManager(CBaseApplication* application);
    CKeyManager(const CKeyManager&) = delete;
    CKeyManager& operator=(const CKeyManager&) = delete;
    ~CKeyManager() override;

    // Attaches the key store given to plug-in handlers created later. 1.
    int Initialize(CBaseKeyStore* store);
    // 1; -14 when the handler cannot be made.
    int CreateKekHandler(const PString& name);
    // Makes and loads the internal handler. 1; otherwise the load's code,
    // with the handler's error copied into the manager's and logged.
    int CreateInternalKeyHandler(const PString& name);
    // The handler named by "keyhandler" of [general]: "hsm" or "HSM" loads
    // "./keyhsm.plm", any other name the "dll" of its own section.
    int CreateHSMKeyHandler(const CConfigFile& config);
    // -1 for a null out; -8 (and null) when no handler has that name. The
    // handler stays the manager's.
    int GetKeyHandler(const PString& name, CBaseHandler** out);
    // Terminate of every handler; 0 when there are none.
    int Terminate() override;
    // Unloads and deletes every handler; 0 when there were none.
    int ReleaseKeyHandler();

private:
    void Register(const PString& name, CBaseKeyHandler* handler);
    int LoadAndRegister(CBaseKeyHandler* handler, const PString& name);

    CBaseApplication* m_pApplication;
    std::map<PString, CBaseKeyHandler*> m_handlers;
    // Handlers displaced by a later registration under the same name; a
    // caller may still hold one, so they go only with the manager's release.
    std::vector<CBaseKeyHandler*> m_displaced;
    CMutex m_mutex;
    CBaseKeyStore* m_pKeyStore = nullptr;
};
