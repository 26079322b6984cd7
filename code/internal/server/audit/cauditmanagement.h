#pragma once

#include "pstring.h"

class CApplicationIpc;
class CConfigFile;
class CCryptographyManager;
class CKeyDownloader;
class CLogManager;

// The start of audit management from the section "audit": builds the audit
// connections and creates the log handlers in their order. Whatever fails,
// a reader of the log share is left running (handing to a local controller
// or discarding), so that protectors never find the share full; the failure
// is logged at SEVERE and returned.
class CAuditManagement
{
public:
    struct stSettings
    {
        PString m_sWorkingDir;
        PString m_sVersion;
        PString m_sApplicationName = "zavsrv";
        PString m_sServiceName = "zavserver";
    };

    static int Initialize(CLogManager& manager, const CConfigFile& config, CApplicationIpc& ipc,
                          CCryptographyManager* cryptoManager, CKeyDownloader* webManager,
                          const stSettings& settings);

    // "cacheidletimecheck" in seconds (60 to 43200, default 60) as milliseconds.
    static unsigned int IdleTimeout(const CConfigFile& config);
    // "maxlogfilesize" of "diskspace" in megabytes (1 to 100, default 20) as bytes.
    static unsigned int MaxFileSize(const CConfigFile& config);
};
