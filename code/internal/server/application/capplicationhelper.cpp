/*
 * Supplies the default settings of the program's configuration sections and reads some of them
 * back as checked values. The AddDefault methods build key and text pairs and pass them through
 * registerPairs to the CConfigFile. The getters look a key up, by way of the application or
 * directly in a CConfigFile, then parse it and in several cases replace an unusable number by a
 * built-in one. The Configure methods turn intervals into batch handlers, and CheckDiskSpace
 * combines the configured limits with the measured free space. The helper keeps no state between
 * calls, so the previous disk state has to come from the caller.
 */
#include "capplicationhelper.h"

#include <initializer_list>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "cbatchmanager.h"
#include "cindatavalidation.h"
#include "creturncode.h"
#include "pfile.h"
#include "psystem.h"

namespace
{

// Never resolves: a node that is not configured talks to nobody.
const char* const kDefaultServer = "https://vorn.invalid:8443";

void logLine(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

int registerPairs(CConfigFile& config, const char* section,
                  std::initializer_list<std::pair<PString, PString>> pairs)
{
    ConfigParameterList list;
    for (const auto& pair : pairs)
    {
        list.push_back(_stConfigParameterTag{pair.first, pair.second});
    }
    // The result of this call is not looked at and success is returned in any case, so the
    // AddDefault methods built on this function do not report failures.
    config.SetDefaultParameters(PString(section), list);
    return RC_SUCCESS;
}

// PString::ToInt with a fallback for a text it refuses.
int toInt(const PString& text, int fallback)
{
    int value = fallback;
    // Returning fallback itself keeps the result independent of whatever a refused conversion may
    // have left in value.
    if (text.ToInt(value) != RC_SUCCESS)
    {
        return fallback;
    }
    return value;
}

} // namespace

int CApplicationHelper::AddDefaultAppConfig(CConfigFile& config) const
{
    return registerPairs(config, "application",
                         {{"workingdir", ""},
                          {"tokenelementdir", "./tokenelements"},
                          {"communicationid", "0"},
                          {"scbdir", ""},
                          {"use_fips_random", "no"},
                          {"random_chunk_size", "2000000"},
                          {"filesourcedir", ""}});
}

int CApplicationHelper::AddDefaultLoggingConfig(CConfigFile& config, const PString& name) const
{
    // The log file is named after the program: the name "zavserver" gives "zavserver.log".
    return registerPairs(config, "logging", {{"level", "WARNING"}, {"filename", name + PString(".log")}, {"append", "no"}});
}

int CApplicationHelper::AddDefaultPolicyManagementConfig(CConfigFile& config) const
{
    return registerPairs(config, "policymanagement",
                         {{"url", kDefaultServer},
                          {"cafile", "./CA.pem"},
                          {"certfile", "./cert.pem"},
                          {"certkeyfile", "./cert.key"},
                          {"policyrefreshinterval", "60"},
                          {"emptystring", "null"}});
}

int CApplicationHelper::AddDefaultApplicationProtectorConfig(CConfigFile& /*config*/) const
{
    // Registers nothing and still reports success, so it can be called in a row with the other
    // AddDefault methods.
    return RC_SUCCESS;
}

int CApplicationHelper::AddDefaultAuditConfig(CConfigFile& config) const
{
    // The audit address is the default server with a path appended, so without configuration
    // audits are aimed at the same unresolvable host as policy requests.
    return registerPairs(config, "audit",
                         {{"url", PString(kDefaultServer) + PString("/jex/v1/audit")},
                          {"cafile", "./CA.pem"},
                          {"certfile", "./cert.pem"},
                          {"certkeyfile", "./cert.key"},
                          {"keycredentialfile", "./certkeyup.bin"},
                          {"sendaudits", "yes"},
                          {"eventpollinterval", "30"},
                          {"sendeventcount", "100"},
                          {"eventresendinterval", "1000"},
                          {"cacheidletimecheck", "3600"},
                          {"encrypttemplogfiles", "yes"}});
}

int CApplicationHelper::AddDefaultTokenizingConfig(CConfigFile& config) const
{
    // The pairs go into the policymanagement section, not one of their own, because
    // GetTokenProcConfig looks for tokenproc there. The directory key has the same name and value
    // as the one in the application section, but it is a separate setting.
    return registerPairs(config, "policymanagement", {{"tokenproc", "zav"}, {"tokenelementdir", "./tokenelements"}});
}

int CApplicationHelper::AddDefaultMeteringConfig(CConfigFile& config) const
{
    // The interval is in minutes; GetMeteringIntervalsMs derives both the send and the write
    // period from it.
    return registerPairs(config, "metering", {{"sendinterval", "20"}});
}

int CApplicationHelper::AddDefaultSecurityConfig(CConfigFile& config) const
{
    return registerPairs(config, "security",
                         {{"masterkeyfile", "master.key"},
                          {"kekuserpasswordfile", "kekup.bin"},
                          {"repositorykeyfile", "repository.key"},
                          {"certuserpasswordfile", "certkeyup.bin"},
                          {"usenullchipher", "no"}});
}

int CApplicationHelper::AddDefaultDiskSpaceConfig(CConfigFile& config) const
{
    // The check interval is in seconds, and the two limits are compared with free space in
    // megabytes. With both at 10, ComputeDiskState raises its first bit below 20 MB free and its
    // second below 10 MB.
    return registerPairs(config, "diskspace",
                         {{"diskfullalert", "10"},
                          {"threshold", "10"},
                          {"diskfullaction", "stop"},
                          {"checkinterval", "10"},
                          {"maxlogfilesize", "20"}});
}

int CApplicationHelper::AddDefaultNoActionDiskSpaceConfig(CConfigFile& config) const
{
    // Same section, keys and limits as AddDefaultDiskSpaceConfig; the one difference is the
    // action. A change to the shared values has to be made in both places.
    return registerPairs(config, "diskspace",
                         {{"diskfullalert", "10"},
                          {"threshold", "10"},
                          {"diskfullaction", "noaction"},
                          {"checkinterval", "10"},
                          {"maxlogfilesize", "20"}});
}

int CApplicationHelper::AddDefaultLogServerConfig(CConfigFile& config) const
{
    return registerPairs(config, "logserver",
                         {{"uselogserver", "yes"},
                          {"host", "localhost"},
                          {"port", "15600"},
                          {"eventpollinterval", "30"},
                          {"sendeventcount", "100"},
                          {"eventresendinterval", "1000"},
                          {"cacheidletimecheck", "3600"},
                          {"encrypttemplogfiles", "yes"},
                          {"usessl", "no"}});
}

int CApplicationHelper::AddDefaultMBSConfig(CConfigFile& config) const
{
    return registerPairs(config, "mbsserver", {{"host", "127.0.0.1"}, {"port", "15800"}});
}

int CApplicationHelper::AddDefaultVornConfig(CConfigFile& config) const
{
    return registerPairs(config, "vorn", {{"host", "127.0.0.1"}, {"port", "443"}, {"usessl", "yes"}});
}

int CApplicationHelper::AddDefaultKeyManagementConfig(CConfigFile& config) const
{
    return registerPairs(config, "keymanagement", {{"defaultkeyhandler", "internal"}});
}

int CApplicationHelper::AddDefaultKeyStoreConfig(CConfigFile& config) const
{
    return registerPairs(config, "keystore",
                         {{"sqltype", "PostgreSQL"},
                          {"modulename", "./dbodbc.plm"},
                          {"dbconname", "admindb"},
                          {"dbuserpassword", "./dbup.bin"}});
}

int CApplicationHelper::AddDefaultRepositoryConfig(CConfigFile& config, const PString& name) const
{
    // The comparison is exact. "zavserver" gets an SQLite repository whose database name is
    // "zavserver.db"; any other name gets the same PostgreSQL settings as the key store defaults.
    if (name == PString("zavserver"))
    {
        return registerPairs(config, "repository",
                             {{"sqltype", "SQLite"},
                              {"modulename", "./dbsqlite.plm"},
                              {"dbconname", name + PString(".db")},
                              {"inmemory", "yes"},
                              {"enablewal", "no"},
                              {"policy", "policy.json"},
                              {"dbuserpassword", "./dbup.bin"}});
    }
    return registerPairs(config, "repository",
                         {{"sqltype", "PostgreSQL"},
                          {"modulename", "./dbodbc.plm"},
                          {"dbconname", "admindb"},
                          {"dbuserpassword", "./dbup.bin"}});
}

int CApplicationHelper::AddDefaultSslConfig(CConfigFile& config, unsigned int mode) const
{
    // The mode affects the server value alone: 1 selects "2", and any other mode, 0 included,
    // selects "4".
    return registerPairs(config, "ssl",
                         {{"client", "1"},
                          {"server", mode == 1 ? "2" : "4"},
                          {"servercertificatekey", "servercertificate.key"},
                          {"clientcertificatekey", "clientcertificate.key"},
                          {"cacertificate", "cacertificate.crt"},
                          {"servercertificate", "servercertificate.crt"},
                          {"clientcertificate", "clientcertificate.crt"}});
}

int CApplicationHelper::AddDefaultCertificatesConfig(CConfigFile& config) const
{
    return registerPairs(config, "certificates",
                         {{"cafile", "ca.pem"},
                          {"clientfile", "client.pem"},
                          {"clientkeyfile", "client.key"},
                          {"keycredentialfile", "certkeyup.bin"}});
}

int CApplicationHelper::AddDefaultKeysConfig(CConfigFile& config) const
{
    return registerPairs(config, "keys",
                         {{"masterkeyfile", "master.key"},
                          {"repositorykeyfile", "repository.key"},
                          {"keycredentialfile", "kekup.bin"}});
}

int CApplicationHelper::AddDefaultListenersConfig(CConfigFile& config, unsigned int port, const PString& bindAddress,
                                                  const PString& type, const PString& protocol) const
{
    // Builds one comma-separated entry in which the bind address is optional and joined to the
    // port by a slash. Type "tcp", port 8080, address "localhost" and protocol "http" give
    // "tcp,8080/localhost,http"; with an empty address the entry is "tcp,8080,http".
    PString listener = type + PString(",") + PString(port);
    if (bindAddress.size() > 0)
    {
        listener = listener + PString("/") + bindAddress;
    }
    listener = listener + PString(",") + protocol;
    return registerPairs(config, "listeners", {{"listener", listener}});
}

int CApplicationHelper::AddDefaultOpensslConfig(CConfigFile& config) const
{
    // Forward-secret key exchange and authenticated ciphers only; TLS 1.3
    // suites are all of that kind.
    return registerPairs(config, "openssl",
                         {{"protocol", "TLSv1.2 TLSv1.3"},
                          {"ciphers", "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"}});
}

int CApplicationHelper::AddDefaultLDAPConfig(CConfigFile& config) const
{
    return registerPairs(config, "ldap",
                         {{"host", "127.0.0.1"},
                          {"port", "389"},
                          {"usetls", "yes"},
                          {"user-base-dn", "ou=people,dc=zav,dc=local"},
                          {"user-attribute", "cn"},
                          {"user-login-attribute", "cn"},
                          {"group-base-dn", "ou=groups,dc=zav,dc=local"},
                          {"group-attribute", "cn"},
                          {"group-object-class", "posixGroup"},
                          {"group-members-attribute", "memberUid"},
                          {"group-member-is-dn", "no"},
                          {"timeout", "10"}});
}

int CApplicationHelper::AddDefaultAuthenticationConfig(CConfigFile& config) const
{
    return registerPairs(config, "authentication", {{"modulename", "./authvorn.plm"}});
}

int CApplicationHelper::AddDefaultKeyRotationConfig(CConfigFile& config) const
{
    return registerPairs(config, "keyrotation",
                         {{"checkinterval", "30"}, {"transactionsize", "1000"}, {"transactionpause", "0"}});
}

int CApplicationHelper::AddDefaultWorkloadConfig(CConfigFile& config) const
{
    return registerPairs(config, "workload",
                         {{"transactionsize", "100"}, {"sleepbetweenlogs", "20"}, {"transactionpause", "5"}});
}

int CApplicationHelper::AddDefaultMemberSourceConfig(CConfigFile& config) const
{
    return registerPairs(config, "membersource",
                         {{"plmfile", "./mbsfile.plm"},
                          {"connectionstring", "defaultusers.txt;defaultgroups.txt"},
                          {"dbuserpassword", "dbup.bin"},
                          {"allusers", "no"}});
}

int CApplicationHelper::LoadCfgFile(CConfigFile& config, const PString& path, unsigned int acceptMissing) const
{
    const int rc = config.Load(path);
    // Only a file that is not found can be excused, and only when acceptMissing is exactly 1. Any
    // other load error is returned even then, so a file that exists but cannot be loaded is not
    // mistaken for an absent one.
    if (rc == RC_NOT_FOUND && acceptMissing == 1)
    {
        return RC_SUCCESS;
    }
    return rc;
}

int CApplicationHelper::GetValue(CBaseApplication* application, const PString& section, const PString& key,
                                 PString& value) const
{
    // Getters that pass their application pointer on without a check of their own rely on this
    // test for the null case.
    if (application == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return application->GetConfigFile()->GetValue(section, key, value);
}

int CApplicationHelper::GetTokenProcConfig(const CConfigFile& config, unsigned int& on, CError& error)
{
    PString value;
    // Tokenizing is on unless it is switched off: a missing setting counts as "zav". The texts are
    // compared exactly, so any spelling other than "zav" or "disabled" is an error, which sets the
    // message and leaves on as the caller had it.
    if (config.GetValue(PString("policymanagement"), PString("tokenproc"), value) != RC_SUCCESS)
    {
        on = 1;
        return RC_SUCCESS;
    }
    if (value == PString("disabled"))
    {
        on = 0;
        return RC_SUCCESS;
    }
    if (value == PString("zav"))
    {
        on = 1;
        return RC_SUCCESS;
    }
    error.SetMessage(CError::eAttribute, PString("Invalid tokenproc setting"));
    return RC_INVALID_PARAMETER;
}

// Gives the period in milliseconds, where 0 means that the check is switched off. Only a setting
// that parses as 0 gives that result. A missing, unreadable, negative or out-of-range value gives
// 10000 instead, so a typing error does not stop the check. A setting of 10 that passes validation
// becomes 10000 as well.
unsigned int CApplicationHelper::GetDiskCheckIntervalMs(const CConfigFile& config)
{
    PString value;
    if (config.GetValue(PString("diskspace"), PString("checkinterval"), value) != RC_SUCCESS)
    {
        logLine(eLogLevelTag::CONFIG, PString("Failed to get disk check interval"));
        return 10000;
    }
    // The fallback is -1 and not 0, because 0 would make an unreadable text disable the check.
    const int seconds = toInt(value, -1);
    if (seconds == 0)
    {
        return 0;
    }
    // A negative period is no period: it gets the fallback like any other
    // value out of range.
    const CInDataValidation validation;
    if (seconds < 0 || validation.ValidateCheckDiscSpaceInterval(seconds) != 1)
    {
        return 10000;
    }
    return static_cast<unsigned int>(seconds) * 1000u;
}

// Sets both periods on success; when the setting cannot be read, neither output is touched and the
// lookup's error is returned. A text that is no number, or a number the validation refuses, is
// replaced by 20 minutes without an error.
int CApplicationHelper::GetMeteringIntervalsMs(const CConfigFile& config, unsigned int& sendMs, unsigned int& writeMs)
{
    PString value;
    const int rc = config.GetValue(PString("metering"), PString("sendinterval"), value);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get metering interval"), rc);
        return rc;
    }
    int minutes = toInt(value, 20);
    const CInDataValidation validation;
    if (validation.ValidateMeteringInterval(minutes) != 1)
    {
        minutes = 20;
    }
    sendMs = static_cast<unsigned int>(minutes) * 60000u;
    // The division is done in whole minutes before the conversion. For 20 minutes, 20 / 3 is 6, so
    // counters are written every 360000 ms and sent every 1200000 ms, which puts writes at 6, 12
    // and 18 minutes ahead of the send at 20.
    writeMs = static_cast<unsigned int>(minutes / 3) * 60000u;
    return RC_SUCCESS;
}

int CApplicationHelper::ConfigureDiskCheck(CBatchManager& batch, CConfigFile& config) const
{
    const unsigned int ms = GetDiskCheckIntervalMs(config);
    // A disabled check is a valid configuration: no handler is created and the caller sees
    // success. Passing the 0 on would ask the batch manager for a handler with no period.
    if (ms == 0)
    {
        logLine(eLogLevelTag::CONFIG, PString("Disk full check disabled"));
        return RC_SUCCESS;
    }
    const int rc = batch.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), ms, 0, 0);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Error creating handler for disk full check"), rc);
    }
    return rc;
}

// Creates two handlers, one that sends metering and one that writes the counters. The order
// matters on failure: if the first cannot be created the second is not tried, and if the second
// fails the first stays registered while the error is returned.
int CApplicationHelper::ConfigureMetering(CBatchManager& batch, CConfigFile& config) const
{
    unsigned int sendMs = 0;
    unsigned int writeMs = 0;
    int rc = GetMeteringIntervalsMs(config, sendMs, writeMs);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = batch.CreateBatchHandler(CActionEvent(CActionEvent::eSendMetering), sendMs, 0, 0);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Error creating handler for send metering"), rc);
        return rc;
    }
    rc = batch.CreateBatchHandler(CActionEvent(CActionEvent::eWriteCounters), writeMs, 0, 0);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Error creating handler for fetch metering"), rc);
    }
    return rc;
}

// Tells two kinds of trouble apart. A key that cannot be looked up is an error and leaves value
// alone; a text that is no number or that the validation refuses is replaced by 10 and counts as
// success.
int CApplicationHelper::readDiskLimit(CBaseApplication* application, const char* key, unsigned int& value) const
{
    PString text;
    const int rc = GetValue(application, PString("diskspace"), PString(key), text);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to read configuration file\n"), rc);
        return rc;
    }
    const int number = toInt(text, 10);
    const CInDataValidation validation;
    value = validation.ValidateDiscFull(number) == 1 ? static_cast<unsigned int>(number) : 10u;
    return RC_SUCCESS;
}

// Works out two state bits with hysteresis, so that free space hovering around a limit does not
// switch them on and off. A bit that is already set in currentState is held until free space has
// risen by a further threshold. With threshold and alert at 10, bit 1u is set below 20 MB and
// cleared at 30, and bit 2u is set below 10 and cleared at 20. At 25 MB a state of 0 stays 0, but
// a state of 1 stays 1. A threshold of 0 removes the hysteresis.
unsigned int CApplicationHelper::ComputeDiskState(unsigned int freeMb, unsigned int threshold, unsigned int alert,
                                                  unsigned int currentState)
{
    unsigned int state = 0;
    if (freeMb < threshold + alert || ((currentState & 1u) != 0 && freeMb < alert + 2u * threshold))
    {
        state |= 1u;
    }
    // The hold limit of this bit is the limit that sets the first one, so this bit is never set
    // alone. At 15 MB a current state of 2 gives 3, while a current state of 0 gives 1.
    if (freeMb < alert || ((currentState & 2u) != 0 && freeMb < threshold + alert))
    {
        state |= 2u;
    }
    return state;
}

// Reads both limits afresh on each call, so changed settings take effect at the next check. Any
// failure on the way returns early and leaves newState as it was, which the caller must not read
// as enough free space.
int CApplicationHelper::CheckDiskSpace(CBaseApplication* application, unsigned int& newState,
                                       unsigned int currentState) const
{
    unsigned int threshold = 10;
    unsigned int alert = 10;
    int rc = readDiskLimit(application, "threshold", threshold);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = readDiskLimit(application, "diskfullalert", alert);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    char directory[260] = {};
    // Free space is measured where the process currently stands, so changing the working directory
    // to another volume also changes which volume is watched.
    rc = P_getCurrentDirectory(directory, sizeof(directory));
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get current directory\n"), rc);
        return rc;
    }
    unsigned int freeMb = 0;
    rc = P_getDiskFreeSpace(directory, &freeMb);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get free disk space\n"), rc);
        return rc;
    }
    // The bits are added to what newState already holds. A caller that wants the result of this
    // check alone has to pass it in as 0, and the previous result belongs in currentState.
    newState |= ComputeDiskState(freeMb, threshold, alert, currentState);
    return RC_SUCCESS;
}

// Adds a warning with the caller's text to a failed lookup, but still returns the lookup's own
// code, so callers decide for themselves whether the missing value matters.
int CApplicationHelper::getLogged(CBaseApplication* application, const char* section, const char* key,
                                  PString& value, const char* failure) const
{
    const int rc = GetValue(application, PString(section), PString(key), value);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString(failure), rc);
    }
    return rc;
}

int CApplicationHelper::GetWorkingDir(CBaseApplication* application, PString& value) const
{
    return getLogged(application, "application", "workingdir", value, "Failed to get workingdir!");
}

int CApplicationHelper::GetScbDir(CBaseApplication* application, PString& value) const
{
    return getLogged(application, "application", "scbdir", value, "Failed to get scbdir!");
}

int CApplicationHelper::GetFileSourceDir(CBaseApplication* application, PString& value) const
{
    return getLogged(application, "application", "filesourcedir", value, "Failed to get filesourcedir!");
}

int CApplicationHelper::GetDefaultKeyHandler(CBaseApplication* application, PString& value) const
{
    // Bypasses getLogged, so a missing key handler is reported by the return code alone and leaves
    // no warning in the log.
    return GetValue(application, PString("keymanagement"), PString("defaultkeyhandler"), value);
}

// Sets out to 1 when three things hold together: hsmconfigfile is configured, that file is not
// empty and loads as a configuration, and the default key handler is "hsm". If one of them fails,
// the answer is 0 with RC_SUCCESS; the one error is a null application.
int CApplicationHelper::GetIsHSMKeys(CBaseApplication* application, unsigned int& out) const
{
    out = 0;
    if (application == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString path;
    if (GetValue(application, PString("keymanagement"), PString("hsmconfigfile"), path) != RC_SUCCESS)
    {
        return RC_SUCCESS;
    }
    unsigned int size = 0;
    // The size is checked first, so a missing or empty file is never loaded and out keeps its 0.
    if (P_getFileSize(path.c_str(), &size) == RC_SUCCESS && size > 0)
    {
        CConfigFile hsm;
        out = hsm.Load(path) == RC_SUCCESS ? 1u : 0u;
    }
    PString handler;
    // Has the last word over the file check: a loadable file left in the configuration does not
    // count while another handler, such as the default "internal", is selected.
    if (GetValue(application, PString("keymanagement"), PString("defaultkeyhandler"), handler) != RC_SUCCESS ||
        handler != PString("hsm"))
    {
        out = 0;
    }
    return RC_SUCCESS;
}

// The default of 10 is set before anything can fail, so out is usable whatever the result. "4"
// gives 4; "0" or "-3" gives 10 with a warning and success; a text that is no number gives 10 with
// RC_FAILED. A failed lookup returns its own code, also with 10.
int CApplicationHelper::GetNoOfDeployThreads(CBaseApplication* application, int& out) const
{
    out = 10;
    if (application == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString text;
    const int rc = GetValue(application, PString("application"), PString("numberofdeploythreads"), text);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get maximum number of deploy threads configuration!"), rc);
        return rc;
    }
    int number = 0;
    if (text.ToInt(number) != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to parse maximum number of deploy threads configuration!"));
        return RC_FAILED;
    }
    if (number <= 0)
    {
        logLine(eLogLevelTag::WARNING,
                PString("Maximum number of deploy threads configuration to small! Using default value instead (10)"));
    }
    else
    {
        out = number;
    }
    return RC_SUCCESS;
}

// The port alone decides the result once there is an application. A host that cannot be read is
// logged and does not stop the method, so a caller that needs one has to check host even after
// RC_SUCCESS.
int CApplicationHelper::GetMbsServerConfig(CBaseApplication* application, PString& host, unsigned int& port) const
{
    host = PString("");
    port = 0;
    if (application == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (GetValue(application, PString("mbsserver"), PString("host"), host) != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get membersource server host!"));
    }
    PString text;
    if (GetValue(application, PString("mbsserver"), PString("port"), text) != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get membersource server port!"));
        // Discards anything the failed lookup may have left, so that it cannot be parsed as a
        // port.
        text = PString("");
    }
    unsigned int number = 0;
    // Parsed into a local first, so port takes on a value only after the whole conversion has
    // succeeded.
    if (text.ToInt(number) != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to convert membersource server port to int!"));
        port = 0;
        return RC_FAILED;
    }
    port = number;
    return RC_SUCCESS;
}

// Fetches the three values from the application object registered in this process. Success means
// that this object was found; the results of the single lookups are not passed on, so a caller
// that depends on one of the texts has to check the text itself.
int CApplicationHelper::GetInfo(PString& dataStoreName, PString& hostName, PString& osUser) const
{
    CBaseApplication* application = nullptr;
    if (CBaseApplication::GetApplicationObject(&application) != RC_SUCCESS || application == nullptr)
    {
        return RC_FAILED;
    }
    application->GetValue(PString("datastorename"), dataStoreName);
    application->GetValue(PString("hostname"), hostName);
    application->GetValue(PString("osuser"), osUser);
    return RC_SUCCESS;
}
