#pragma once

#include "cconfigfile.h"
#include "cerror.h"
#include "pstring.h"

class CBaseApplication;
class CBatchManager;

// Small configuration tasks of the application: the default sets of the
// sections, loading the configuration file, single settings with their
// checks and fallbacks, the disk-check and metering jobs and the disk state.
// Stateless; make one on the stack. Results: 1 success, else a shared code.
class CApplicationHelper
{
public:
    virtual ~CApplicationHelper() = default;

    // Default writers. Each registers its pairs under its section and
    // returns 1 whatever the registration gave.
    int AddDefaultAppConfig(CConfigFile& config) const;
    int AddDefaultLoggingConfig(CConfigFile& config, const PString& name) const;
    int AddDefaultPolicyManagementConfig(CConfigFile& config) const;
    // The application-protector section has no defaults: a listener exists
    // only when configured.
    int AddDefaultApplicationProtectorConfig(CConfigFile& config) const;
    int AddDefaultAuditConfig(CConfigFile& config) const;
    int AddDefaultTokenizingConfig(CConfigFile& config) const;
    int AddDefaultMeteringConfig(CConfigFile& config) const;
    int AddDefaultSecurityConfig(CConfigFile& config) const;
    int AddDefaultDiskSpaceConfig(CConfigFile& config) const;
    int AddDefaultNoActionDiskSpaceConfig(CConfigFile& config) const;
    int AddDefaultLogServerConfig(CConfigFile& config) const;
    int AddDefaultMBSConfig(CConfigFile& config) const;
    int AddDefaultVornConfig(CConfigFile& config) const;
    int AddDefaultKeyManagementConfig(CConfigFile& config) const;
    int AddDefaultKeyStoreConfig(CConfigFile& config) const;
    int AddDefaultRepositoryConfig(CConfigFile& config, const PString& name) const;
    int AddDefaultSslConfig(CConfigFile& config, unsigned int mode) const;
    int AddDefaultCertificatesConfig(CConfigFile& config) const;
    int AddDefaultKeysConfig(CConfigFile& config) const;
    int AddDefaultListenersConfig(CConfigFile& config, unsigned int port, const PString& bindAddress,
                                  const PString& type, const PString& protocol) const;
    int AddDefaultOpensslConfig(CConfigFile& config) const;
    int AddDefaultLDAPConfig(CConfigFile& config) const;
    int AddDefaultAuthenticationConfig(CConfigFile& config) const;
    int AddDefaultKeyRotationConfig(CConfigFile& config) const;
    int AddDefaultWorkloadConfig(CConfigFile& config) const;
    int AddDefaultMemberSourceConfig(CConfigFile& config) const;

    // CConfigFile::Load; -8 (no file) becomes 1 when acceptMissing is 1.
    int LoadCfgFile(CConfigFile& config, const PString& path, unsigned int acceptMissing) const;
    // -1 without application; else the configuration's lookup.
    int GetValue(CBaseApplication* application, const PString& section, const PString& key,
                 PString& value) const;

    // [policymanagement] tokenproc: absent or "zav" on, "disabled" off;
    // anything else -1 with class 600 "Invalid tokenproc setting".
    static int GetTokenProcConfig(const CConfigFile& config, unsigned int& on, CError& error);

    // The disk-check period in ms; 0 when the check is switched off.
    static unsigned int GetDiskCheckIntervalMs(const CConfigFile& config);
    // The send-metering and write-counters periods in ms; the lookup's code
    // when "sendinterval" is not found.
    static int GetMeteringIntervalsMs(const CConfigFile& config, unsigned int& sendMs, unsigned int& writeMs);
    int ConfigureDiskCheck(CBatchManager& batch, CConfigFile& config) const;
    int ConfigureMetering(CBatchManager& batch, CConfigFile& config) const;

    // Adds the disk-state bits (1 low disk, 2 full) for the working folder's
    // free space to newState, with the hysteresis of the current state.
    int CheckDiskSpace(CBaseApplication* application, unsigned int& newState, unsigned int currentState) const;
    // The bits for free space F (MiB), threshold T, alert level A.
    static unsigned int ComputeDiskState(unsigned int freeMb, unsigned int threshold, unsigned int alert,
                                         unsigned int currentState);

    int GetWorkingDir(CBaseApplication* application, PString& value) const;
    int GetScbDir(CBaseApplication* application, PString& value) const;
    int GetFileSourceDir(CBaseApplication* application, PString& value) const;
    int GetDefaultKeyHandler(CBaseApplication* application, PString& value) const;
    int GetIsHSMKeys(CBaseApplication* application, unsigned int& out) const;
    int GetNoOfDeployThreads(CBaseApplication* application, int& out) const;
    int GetMbsServerConfig(CBaseApplication* application, PString& host, unsigned int& port) const;
    int GetInfo(PString& dataStoreName, PString& hostName, PString& osUser) const;

private:
    int getLogged(CBaseApplication* application, const char* section, const char* key, PString& value,
                  const char* failure) const;
    int readDiskLimit(CBaseApplication* application, const char* key, unsigned int& value) const;
};
