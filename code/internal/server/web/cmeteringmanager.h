#pragma once

#include <map>

#include "cbasemanager.h"
#include "cmutex.h"
#include "pstring.h"

class CBaseApplication;
class CBaseHandler;

// Owns the metering handlers by name (the application makes one,
// "METERING"). The map is guarded by the manager's mutex; a handler's own
// calls run outside it, except in Terminate and ReleaseMeterings.
class CMeteringManager : public CBaseManager
{
public:
    explicit CMeteringManager(CBaseApplication* application,
                              const PString& meteringFile = PString("metering.json"));
    CMeteringManager(const CMeteringManager&) = delete;
    CMeteringManager& operator=(const CMeteringManager&) = delete;
    // Releases every handler (each writes and sends once more).
    ~CMeteringManager() override;

    int Initialize() { return 1; }

    // Files a new handler under name and returns its Initialize result; the
    // handler stays filed when that fails. A handler it replaces writes and
    // sends once more and is deleted before the new one restores its
    // totals. -14 when no handler can be made.
    int CreateMeteringHandler(const PString& name, unsigned int count);
    // 1 with the handler; -8 and null for an unknown name; -1 for a null out.
    int GetMeteringHandler(const PString& name, CBaseHandler** out);

    // Each handler's Terminate in name order; 1 when there was one, else 0.
    int Terminate() override;
    // Deletes every handler; 1 when there was one, else 0.
    int ReleaseMeterings();

private:
    CBaseApplication* m_pApplication;
    PString m_sMeteringFile;
    std::map<PString, CBaseHandler*> m_handlers;
    CMutex m_clMutex;
};
