/*
 * Sets up the administration interface of a server and supplies its audit records and periodic
 * jobs. OnPostInitialization leads to ConfigureAdministrationListener, which creates a TLS
 * interface on a port derived from the configured listener, reads the limits, binds, listens and
 * calls Create last. Both audit routes end in WriteAuditEvent, whose RC_NOT_INITIALIZED result
 * here means that no record was stored. The event methods hand an action and a period in
 * milliseconds to the batch manager.
 */
#include "cserverapplication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "cactionevent.h"
#include "cadminconnection.h"
#include "cadminconnectionthread.h"
#include "cbaselogger.h"
#include "cbasemessage.h"
#include "cbatchmanager.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "clistenerconfig.h"
#include "creturncode.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "ctlvprotocol.h"
#include "pfile.h"

namespace
{

const char* const kDefaultAuthModule = "./authvorn.plm";

// 24 hours: 24 * 3,600,000 ms.
constexpr unsigned int kFetchServerInfoIntervalMs = 86400000;

constexpr unsigned int kMaxMemberUpdateHours = 24;

constexpr unsigned int kMsPerHour = 3600000;

// A whole decimal text, a leading minus wrapping as unsigned does; false
// for anything else.
bool ParseDecimal(PString text, unsigned int& value)
{
    text.Trim(' ');
    // Eleven characters are just enough for "-2147483648", the longest text in range without
    // leading zeros.
    if (text.size() == 0 || text.size() > 11)
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = strtoll(text.c_str(), &end, 10);
    // Rejects trailing characters, as in "12h", and values that do not fit 32 bits. "-1" passes
    // and becomes 4294967295 in the cast below.
    if (errno != 0 || end == nullptr || *end != 0 || parsed < INT32_MIN || parsed > UINT32_MAX)
    {
        return false;
    }
    value = static_cast<unsigned int>(parsed);
    return true;
}

void Log(eLogLevelTag level, const PString& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// Seconds of an [administration] key within min..max, as milliseconds.
bool ReadSeconds(CConfigFile* config, const char* key, unsigned int min, unsigned int max, unsigned int& ms)
{
    PString value;
    unsigned int seconds = 0;
    // On a missing, unreadable or out-of-range value ms is left untouched, so the default already
    // in it stays in force. The range test also keeps the multiplication small: the largest limit
    // used, 3600, gives 3,600,000.
    if (config->GetValue("administration", key, value) != RC_SUCCESS || value.ToInt(seconds) != RC_SUCCESS ||
        seconds < min || seconds > max)
    {
        return false;
    }
    ms = seconds * 1000;
    return true;
}

} // namespace

CServerApplication::CServerApplication(const PString& versionNumber, const PString& applicationName,
                                       const PString& serviceName)
    : CBaseApplication(versionNumber, applicationName, serviceName), m_ui1Stop(0), m_bThreadEnded(false),
      m_bEndSeen(false),
      m_pListener(nullptr), m_pProtocol(nullptr), m_stSettings(ADMIN_DEFAULT_SETTINGS),
      m_sAuthModule(kDefaultAuthModule), m_ui4AdminPort(0)
{
    // The session points back to this object, so it must not be used after the application is
    // gone.
    m_stSession.m_pOwner = this;
    m_clEndEvent.Create();
    m_clClientMutex.Create();
    SetThreadName("zavadmin");
}

CServerApplication::~CServerApplication()
{
    // The stop comes first, before the event, listener, protocol and mutex are released. Listener
    // and protocol may still be null when no interface was configured, which delete accepts.
    StopThread();
    m_clEndEvent.Destroy();
    delete m_pListener;
    delete m_pProtocol;
    m_clClientMutex.Destroy();
}

int CServerApplication::OnPostInitialization()
{
    if (ShouldHaveAdministrationInterface() == RC_SUCCESS)
    {
        return ConfigureAdministrationListener();
    }
    Log(eLogLevelTag::CONFIG, "Administration interface: disabled");
    return RC_SUCCESS;
}

int CServerApplication::GetServerScriptFunctions(std::deque<stScriptCallback>& /*list*/) const
{
    return RC_SUCCESS;
}

int CServerApplication::ShouldHaveAdministrationInterface() const
{
    return RC_SUCCESS;
}

// Success has two outcomes: an interface in out, or null in out when no listener is configured.
// Callers must therefore test the pointer as well as the code. The object handed out belongs to
// the caller.
int CServerApplication::CreateListenerInterface(CCommunicationInterface** out, PString& host, unsigned int& port)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *out = nullptr;
    PString value;
    if (GetConfigFile()->GetValue("listeners", "listener", value) != RC_SUCCESS)
    {
        Log(eLogLevelTag::INFO, "Administration interface: disabled");
        return RC_SUCCESS;
    }
    CListenerConfig listener;
    int rc = CListenerConfig::CreateFromString(value, listener);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The administration port lies 1000 above the listener's: 8000 gives 9000. A listener on 65000
    // would give 66000, which the check below refuses.
    port = static_cast<unsigned int>(listener.GetPort()) + 1000;
    host = listener.GetBindAddress();
    if (port > 65535)
    {
        Log(eLogLevelTag::SEVERE, PString("Invalid administration port ") + PString(port), RC_INVALID_FORMAT);
        return RC_INVALID_FORMAT;
    }
    CSslInterface* tls = nullptr;
    // The interface is created for the loopback address; the configured bind address only travels
    // back through host.
    rc = CCommunicationHelper::CreateSSLInterface(PString("127.0.0.1"), port, &tls, 1);
    if (rc == RC_SUCCESS)
    {
        *out = tls;
    }
    return rc;
}

// The results of ReadSeconds are ignored because a rejected value simply keeps its default; each
// setting is judged on its own.
void CServerApplication::ReadSettings()
{
    CConfigFile* config = GetConfigFile();
    ReadSeconds(config, "idletimeout", 1, 3600, m_stSettings.m_ui4IdleTimeoutMs);
    ReadSeconds(config, "readtimeout", 1, 600, m_stSettings.m_ui4ReadTimeoutMs);
    ReadSeconds(config, "scripttimeout", 1, 3600, m_stSettings.m_stScriptLimits.m_ui4TimeLimitMs);
    PString value;
    unsigned int count = 0;
    if (config->GetValue("administration", "maxconnections", value) == RC_SUCCESS &&
        value.ToInt(count) == RC_SUCCESS && count >= 1 && count <= 64)
    {
        m_stSettings.m_ui4MaxConnections = count;
    }
}

int CServerApplication::ConfigureAdministrationListener()
{
    CCommunicationInterface* listener = nullptr;
    PString host;
    unsigned int port = 0;
    int rc = CreateListenerInterface(&listener, host, port);
    if (rc != RC_SUCCESS)
    {
        Log(eLogLevelTag::SEVERE, "Failed to create Administration interface", rc);
        delete listener;
        return rc;
    }
    // No listener configured: startup goes on without the interface, and no thread is created.
    if (listener == nullptr)
    {
        return RC_SUCCESS;
    }
    ReadSettings();
    // From here the member owns the interface. The returns further down need no cleanup, since the
    // destructor or the next call of this method deletes it.
    delete m_pListener;
    m_pListener = listener;
    delete m_pProtocol;
    m_pProtocol = new (std::nothrow) CTlvProtocol();
    if (m_pProtocol == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    rc = m_pListener->Bind();
    if (rc != RC_SUCCESS)
    {
        Log(eLogLevelTag::SEVERE, "Failed to bind", rc);
        return rc;
    }
    rc = m_pListener->Listen();
    if (rc != RC_SUCCESS)
    {
        PString message;
        m_pListener->GetError().GetMessage(message);
        Log(eLogLevelTag::SEVERE,
            PString("Error binding to ") + host + PString(":") + PString(port) + PString(" - ") + message, rc);
        return rc;
    }
    // Recorded only once listening has succeeded, so a failed attempt does not change the stored
    // port.
    m_ui4AdminPort = port;
    Log(eLogLevelTag::CONFIG, PString("Administration interface created on port ") + PString(port));
    unsigned int size = 0;
    // The file's presence only selects which message is logged here; size itself is not used.
    if (P_getFileSize(m_sAuthModule.c_str(), &size) == RC_SUCCESS)
    {
        Log(eLogLevelTag::CONFIG, "Administration interface is using Vorn for authentication");
    }
    else
    {
        Log(eLogLevelTag::CONFIG, "Administration interface is using credential file for authentication");
    }
    // Both flags are cleared before Create, so the reset cannot overwrite anything set after it
    // has started.
    m_bThreadEnded = false;
    m_bEndSeen = false;
    stP_RETURNINFO info{};
    return Create(&info);
}

// Stores nothing and ignores its arguments. The callers below treat this particular code as "no
// log available" and other failures as a failed save.
int CServerApplication::WriteAuditEvent(unsigned int /*code*/, const PString& /*policy*/, const PString& /*user*/,
                                        const PString& /*description*/, const PString& /*clientAddress*/)
{
    return RC_NOT_INITIALIZED;
}

int CServerApplication::SavePolicyLog(unsigned int code, const PString& user, const PString& description,
                                      const PString& clientAddress)
{
    const int rc = WriteAuditEvent(code, PString(), user, description, clientAddress);
    // Unlike AddLog, which passes this code back silently, a missing log is reported as a warning
    // here.
    if (rc == RC_NOT_INITIALIZED)
    {
        Log(eLogLevelTag::WARNING, "Failed to get application log handler!\n", rc);
    }
    else if (rc != RC_SUCCESS)
    {
        Log(eLogLevelTag::WARNING, "Failed to save log!\n", rc);
    }
    return rc;
}

void CServerApplication::AuditAdministratorAction(const PString& description)
{
    // User name and client address come from the current session, so the caller supplies only the
    // action. For user admin1 and "stop" the text is "Administration: User admin1: stop". The
    // result of saving is not passed on.
    const stConnectionSession& session = Session();
    SavePolicyLog(m_ui4AuditAdminAction, session.m_sUserName,
                  PString("Administration: User ") + session.m_sUserName + PString(": ") + description,
                  session.m_sClientAddress);
}

int CServerApplication::AddLog(unsigned int code, const PString& text)
{
    return AddLog(code, PString(), PString(), text);
}

int CServerApplication::AddLog(unsigned int code, const PString& policy, const PString& user,
                               const PString& description)
{
    const int rc = WriteAuditEvent(code, policy, user, description, PString());
    if (rc != RC_SUCCESS && rc != RC_NOT_INITIALIZED)
    {
        Log(eLogLevelTag::WARNING, "Failed to save log!\n", rc);
    }
    return rc;
}

// Takes the second comma-separated piece as the base port: with "a,8000,b", "lua" gives 9000 and
// "http" 10000. Any other name returns success with port unchanged, so the caller should set port
// beforehand.
int CServerApplication::GetPortForListener(const PString& name, unsigned int& port)
{
    PString value;
    const int rc = GetConfigFile()->GetValue("listeners", "listener", value);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    std::deque<PString> pieces;
    unsigned int start = 0;
    // Runs one position past the end so that the last piece is closed without a trailing comma.
    // Empty pieces are dropped, which moves later ones forward: "a,,8000" has only two.
    for (unsigned int i = 0; i <= value.size(); ++i)
    {
        if (i == value.size() || value[i] == ',')
        {
            if (i > start)
            {
                pieces.push_back(value.substr(start, static_cast<int>(i - start)));
            }
            start = i + 1;
        }
    }
    // With fewer than three pieces the call succeeds but leaves port as it was.
    if (pieces.size() <= 2)
    {
        return RC_SUCCESS;
    }
    PString second = pieces[1];
    second.Trim(' ');
    unsigned int number = 0;
    const int parsed = second.ToInt(number);
    if (parsed != RC_SUCCESS)
    {
        return parsed;
    }
    if (name == PString("lua"))
    {
        port = number + 1000;
    }
    else if (name == PString("http"))
    {
        port = number + 2000;
    }
    return RC_SUCCESS;
}

int CServerApplication::ConfigureFetchServerInfoEvent(const CActionEvent& event, CBatchManager* batchManager)
{
    if (batchManager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int rc = batchManager->CreateBatchHandler(event, kFetchServerInfoIntervalMs);
    if (rc != RC_SUCCESS)
    {
        Log(eLogLevelTag::SEVERE, "Error creating handler for member update event", rc);
    }
    return rc;
}

// The hours argument is a fallback: a readable "roleupdateinterval" replaces it, while a missing
// or malformed one leaves it in place.
int CServerApplication::ConfigureMemberUpdateEvent(unsigned int hours, const CActionEvent& event,
                                                   CBatchManager* batchManager)
{
    if (batchManager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString value;
    const int lookup = GetConfigFile()->GetValue("policymanagement", "roleupdateinterval", value);
    unsigned int configured = 0;
    if (lookup == RC_SUCCESS && ParseDecimal(value, configured))
    {
        hours = configured;
    }
    // The cap also protects the multiplication below: 24 * 3,600,000 = 86,400,000 fits easily in
    // 32 bits. A setting of "30" becomes 24, and so does "-1", which was parsed as 4294967295.
    if (hours > kMaxMemberUpdateHours)
    {
        hours = kMaxMemberUpdateHours;
        Log(eLogLevelTag::WARNING, "Update interval has been limited to 24 hour");
    }
    if (hours == 0)
    {
        Log(eLogLevelTag::CONFIG, "Member update interval: disabled");
        // Zero hours creates no job. The lookup's code is returned, so a fallback of 0 without a
        // configured value yields the lookup's failure, while a configured "0" yields success.
        return lookup;
    }
    Log(eLogLevelTag::CONFIG, PString("Member update interval: ") + PString(hours) + PString(" hours"));
    const int rc = batchManager->CreateBatchHandler(event, hours * kMsPerHour);
    if (rc != RC_SUCCESS)
    {
        Log(eLogLevelTag::SEVERE, "Error creating handler for member update event", rc);
    }
    return rc;
}
