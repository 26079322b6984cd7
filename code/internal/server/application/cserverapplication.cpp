#include "cserverapplication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cactionevent.h"
#include "cadminconnection.h"
#include "cadminconnectionthread.h"
#include "cauthenticationhandler.h"
#include "cbaselogger.h"
#include "cbasemessage.h"
#include "cbatchmanager.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "clistenerconfig.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "cservicemanager.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "cstringtokenizer.h"
#include "ctime.h"
#include "ctlvprotocol.h"
#include "cunsupportedmsg.h"
#include "cuserpasswordfile.h"
#include "pfile.h"
#include "pmsgproc.h"
#include "prandom.h"
#include "pthreading.h"
#include "secretwipe.h"

namespace
{
const char* const kDefaultAuthModule = "./authvorn.plm";
const char* const kPluginLoginRole = "can_login_jexadmin";
const char* const kMaintenanceRole = "JexInternal";
constexpr unsigned int kRoleBufferSize = 256;
// A plug-in that never ends its role list must not hold the thread.
constexpr unsigned int kMaxRoles = 1024;
constexpr unsigned int kMaxSessionIdTries = 10;
constexpr unsigned int kAcceptBackoffMs = 100;
constexpr unsigned int kMaxLoginDelayMs = 30000;
constexpr unsigned int kFetchServerInfoIntervalMs = 86400000;
constexpr unsigned int kMaxMemberUpdateHours = 24;
constexpr unsigned int kMsPerHour = 3600000;

// A whole decimal text, a leading minus wrapping as unsigned does; false
// for anything else.
bool ParseDecimal(PString text, unsigned int& value)
{
    text.Trim(' ');
    if (text.size() == 0 || text.size() > 11)
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != 0 || parsed < INT32_MIN || parsed > UINT32_MAX)
    {
        return false;
    }
    value = static_cast<unsigned int>(parsed);
    return true;
}

// Ids any client may send without a session.
bool IsOpenRequest(unsigned int id)
{
    return id == 1000 || id == 1004 || id == 3308 || id == 6012;
}

// Ids that local programs send on a loopback listener.
bool IsInternalId(unsigned int id)
{
    switch (id)
    {
    case 2302:
    case 2304:
    case 2306:
    case 3302:
    case 3548:
    case 6008:
    case 6012:
    case 6014:
        return true;
    default:
        return false;
    }
}

void Log(eLogLevelTag level, const PString& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// Equal texts of any length, compared in constant time over their digests.
bool SameSecret(const PString& a, const PString& b)
{
    unsigned char da[EVP_MAX_MD_SIZE];
    unsigned char db[EVP_MAX_MD_SIZE];
    unsigned int la = 0;
    unsigned int lb = 0;
    if (EVP_Digest(a.c_str(), a.size(), da, &la, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(b.c_str(), b.size(), db, &lb, EVP_sha256(), nullptr) != 1 || la != lb)
    {
        return false;
    }
    const bool same = CRYPTO_memcmp(da, db, la) == 0;
    OPENSSL_cleanse(da, sizeof(da));
    OPENSSL_cleanse(db, sizeof(db));
    return same;
}

// The session of the connection the calling thread serves.
thread_local CServerApplication::stConnectionSession* t_pConnectionSession = nullptr;

// Seconds of an [administration] key within min..max, as milliseconds.
bool ReadSeconds(CConfigFile* config, const char* key, unsigned int min, unsigned int max, unsigned int& ms)
{
    PString value;
    unsigned int seconds = 0;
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
    m_stSession.m_pOwner = this;
    m_clEndEvent.Create();
    m_clClientMutex.Create();
    SetThreadName("zavadmin");
}

CServerApplication::~CServerApplication()
{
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
    port = static_cast<unsigned int>(listener.GetPort()) + 1000;
    host = listener.GetBindAddress();
    if (port > 65535)
    {
        Log(eLogLevelTag::SEVERE, PString("Invalid administration port ") + PString(port), RC_INVALID_FORMAT);
        return RC_INVALID_FORMAT;
    }
    CSslInterface* tls = nullptr;
    rc = CCommunicationHelper::CreateSSLInterface(PString("127.0.0.1"), port, &tls, 1);
    if (rc == RC_SUCCESS)
    {
        *out = tls;
    }
    return rc;
}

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
    if (listener == nullptr)
    {
        return RC_SUCCESS;
    }
    ReadSettings();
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
    m_ui4AdminPort = port;
    Log(eLogLevelTag::CONFIG, PString("Administration interface created on port ") + PString(port));
    unsigned int size = 0;
    if (P_getFileSize(m_sAuthModule.c_str(), &size) == RC_SUCCESS)
    {
        Log(eLogLevelTag::CONFIG, "Administration interface is using Vorn for authentication");
    }
    else
    {
        Log(eLogLevelTag::CONFIG, "Administration interface is using credential file for authentication");
    }
    m_bThreadEnded = false;
    m_bEndSeen = false;
    stP_RETURNINFO info{};
    return Create(&info);
}

int CServerApplication::Run()
{
    // However the body ends, the one waiting in StopThread hears of it: it
    // waits without a time limit.
    struct stEndSignal
    {
        CServerApplication& m_application;
        ~stEndSignal()
        {
            m_application.m_bThreadEnded = true;
            m_application.m_clEndEvent.Set();
        }
    } endSignal{*this};
    ReportRunning();
    while (m_ui1Stop.load() == 0)
    {
        CCommunicationInterface* client = nullptr;
        const int rc = m_pListener != nullptr ? m_pListener->Accept(&client) : RC_NOT_INITIALIZED;
        if (rc != RC_SUCCESS || client == nullptr)
        {
            if (rc != RC_TIMEOUT && m_ui1Stop.load() == 0)
            {
                // A closed or failing listener must not spin.
                P_sleep(static_cast<int>(kAcceptBackoffMs));
            }
            continue;
        }
        if (m_ui1Stop.load() != 0)
        {
            client->Close();
            delete client;
            break;
        }
        ReapConnections(false);
        size_t served = 0;
        {
            CMutexGuard guard(m_clClientMutex);
            served = m_connectionThreads.size();
        }
        if (served >= m_stSettings.m_ui4MaxConnections)
        {
            RefuseClient(client);
            continue;
        }
        CBaseProtocol* protocol = m_pProtocol->NewInstance();
        CAdminConnectionThread* thread =
            protocol != nullptr ? new (std::nothrow) CAdminConnectionThread(*this, client, protocol) : nullptr;
        if (thread == nullptr)
        {
            delete protocol;
            client->Close();
            delete client;
            continue;
        }
        {
            CMutexGuard guard(m_clClientMutex);
            m_connectionThreads.push_back(thread);
        }
        stP_RETURNINFO info{};
        if (thread->Create(&info) != RC_SUCCESS)
        {
            Log(eLogLevelTag::WARNING, PString("Administration: cannot serve a client: ") + info.m_szMessage);
        }
    }
    return RC_SUCCESS;
}

void CServerApplication::RefuseClient(CCommunicationInterface* client)
{
    Log(eLogLevelTag::WARNING, PString("Administration: connection from ") + client->GetIpAddress() +
                                   PString(" refused, ") + PString(m_stSettings.m_ui4MaxConnections) +
                                   PString(" are served already"));
    CBaseProtocol* protocol = m_pProtocol->NewInstance();
    CByteBuffer buffer;
    const PString text = PString("Too many administration connections: at most ") +
                         PString(m_stSettings.m_ui4MaxConnections) + PString(" at a time");
    if (protocol != nullptr && EncodeResponse(text, 0, buffer) == RC_SUCCESS)
    {
        CResponse response;
        response.GetContent() = buffer;
        // A fresh socket's buffer takes the short answer without waiting.
        protocol->SendData(client, response);
    }
    delete protocol;
    client->Close();
    delete client;
}

void CServerApplication::ReapConnections(bool wait)
{
    std::list<CAdminConnectionThread*> ended;
    {
        CMutexGuard guard(m_clClientMutex);
        for (auto it = m_connectionThreads.begin(); it != m_connectionThreads.end();)
        {
            if (wait || (*it)->HasEnded())
            {
                ended.push_back(*it);
                it = m_connectionThreads.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (CAdminConnectionThread* thread : ended)
    {
        thread->WaitEnded();
        delete thread;
    }
}

void CServerApplication::CloseConnections()
{
    CMutexGuard guard(m_clClientMutex);
    for (stConnectionSession* session : m_openSessions)
    {
        if (session->m_pConnection != nullptr && session->m_bReading)
        {
            session->m_pConnection->Close();
        }
    }
}

CServerApplication::stConnectionSession& CServerApplication::Session()
{
    stConnectionSession* session = t_pConnectionSession;
    return session != nullptr && session->m_pOwner == this ? *session : m_stSession;
}

int CServerApplication::OnAppConnect(CCommunicationInterface* client, CBaseProtocol* protocol)
{
    CAdminConnection* connection = new (std::nothrow)
        CAdminConnection(client, m_stSettings.m_ui4IdleTimeoutMs, m_stSettings.m_ui4ReadTimeoutMs);
    if (connection == nullptr)
    {
        client->Close();
        delete client;
        delete protocol;
        return RC_OUT_OF_MEMORY;
    }
    stConnectionSession session;
    session.m_pOwner = this;
    session.m_pConnection = connection;
    session.m_sClientAddress = connection->GetIpAddress();
    stConnectionSession* const outer = t_pConnectionSession;
    t_pConnectionSession = &session;
    {
        CMutexGuard guard(m_clClientMutex);
        m_openSessions.push_back(&session);
    }
    int rc = RC_SUCCESS;
    {
        CServerScript engine(*this, m_stSettings.m_stScriptLimits);
        for (;;)
        {
            {
                // The stop flag is read under the lock that shutdown takes to
                // close the reading clients: either this read is closed, or it
                // does not begin. A script that runs ends by itself and is
                // answered.
                CMutexGuard guard(m_clClientMutex);
                if (m_ui1Stop.load() != 0)
                {
                    break;
                }
                session.m_bReading = true;
            }
            connection->StartIdle();
            CRequest request;
            rc = protocol->ReadData(connection, request);
            {
                CMutexGuard guard(m_clClientMutex);
                session.m_bReading = false;
            }
            if (rc != RC_SUCCESS)
            {
                break;
            }
            PString script;
            PString answer;
            int status = 0;
            if (DecodeRequest(request.GetContent(), script) == RC_SUCCESS)
            {
                status = OnNewCommand(engine, script, answer);
            }
            // A login request holds the password.
            WipeSecret(script);
            WipeSecret(request.GetContent());
            CByteBuffer buffer;
            // What a script printed goes out byte for byte, zero bytes too.
            const std::string& output = engine.GetOutputBytes();
            const int encoded = status == RC_SUCCESS ? EncodeResponse(output.data(), output.size(), status, buffer)
                                                     : EncodeResponse(answer, status, buffer);
            if (encoded == RC_SUCCESS)
            {
                CResponse response;
                response.GetContent() = buffer;
                protocol->SendData(connection, response);
            }
            if (session.m_ui4LoginFailures >= m_stSettings.m_ui4MaxLoginFailures)
            {
                Log(eLogLevelTag::WARNING, PString("Administration: connection from ") + session.m_sClientAddress +
                                               PString(" closed after repeated login failures"));
                break;
            }
        }
    }
    protocol->Abort();
    delete protocol;
    {
        CMutexGuard guard(m_clClientMutex);
        m_openSessions.remove(&session);
        session.m_pConnection = nullptr;
    }
    connection->Close();
    delete connection;
    OnAppDisconnect();
    t_pConnectionSession = outer;
    return rc;
}

int CServerApplication::OnAppDisconnect()
{
    // Nobody can use the session once its connection is gone; keeping it
    // would hold the officer's place until it expired.
    MaintenanceLogout();
    ResetSession();
    return RC_SUCCESS;
}

int CServerApplication::OnNewCommand(CServerScript& engine, const PString& script, PString& answer)
{
    const int rc = engine.Run(script);
    if (rc == RC_SUCCESS)
    {
        answer = engine.GetOutput();
    }
    else
    {
        engine.GetMessage(answer);
    }
    return rc;
}

int CServerApplication::DecodeRequest(const CByteBuffer& content, PString& script)
{
    script = PString();
    stMSGPROC_MSG* msg = nullptr;
    int rc = P_MSGPROCmsgNew(&msg, 0, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = P_MSGPROCBuff2Msg(msg, content.GetCount(), content.GetData(), nullptr);
    if (rc == RC_SUCCESS && msg->m_pFields != nullptr && msg->m_pFields->m_ui1Type == MSGPROC_TEXT &&
        msg->m_pFields->m_pValue != nullptr)
    {
        // Append stops at the first zero byte.
        script.Append(msg->m_pFields->m_ui4Length, reinterpret_cast<const char*>(msg->m_pFields->m_pValue));
        const void* zero = memchr(msg->m_pFields->m_pValue, 0, msg->m_pFields->m_ui4Length);
        if (zero != nullptr)
        {
            script.erase(static_cast<unsigned int>(static_cast<const unsigned char*>(zero) -
                                                   msg->m_pFields->m_pValue));
        }
    }
    P_MSGPROCmsgFree(&msg, nullptr);
    return rc;
}

int CServerApplication::EncodeResponse(const PString& text, int status, CByteBuffer& out)
{
    return EncodeResponse(text.c_str(), text.size(), status, out);
}

int CServerApplication::EncodeResponse(const char* text, size_t length, int status, CByteBuffer& out)
{
    if (length > UINT32_MAX)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    stMSGPROC_MSG* msg = nullptr;
    int rc = P_MSGPROCmsgNew(&msg, 0, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stMSGPROC_FIELD* textField = nullptr;
    stMSGPROC_FIELD* statusField = nullptr;
    rc = P_MSGPROCmsgFieldNew(&textField, MSGPROC_TEXT, static_cast<uint32_t>(length), text, nullptr);
    if (rc == RC_SUCCESS)
    {
        const int32_t value = status;
        rc = P_MSGPROCmsgFieldNew(&statusField, MSGPROC_INT, 4, &value, nullptr);
    }
    if (rc == RC_SUCCESS)
    {
        textField->m_pNext = statusField;
        statusField = nullptr;
        rc = P_MSGPROCSetMsgField(msg, textField, nullptr);
        textField = nullptr;
    }
    uint32_t size = 0;
    if (rc == RC_SUCCESS)
    {
        rc = P_MSGPROCMsg2Buff(msg, &size, nullptr, nullptr);
        if (rc == RC_BUFFER_TOO_SMALL)
        {
            out = CByteBuffer(size);
            rc = P_MSGPROCMsg2Buff(msg, &size, out.GetData(), nullptr);
            if (rc == RC_SUCCESS)
            {
                out.SetCount(size);
            }
        }
        else if (rc == RC_SUCCESS)
        {
            rc = RC_FAILED;
        }
    }
    P_MSGPROCmsgFieldFree(&textField, nullptr);
    P_MSGPROCmsgFieldFree(&statusField, nullptr);
    P_MSGPROCmsgFree(&msg, nullptr);
    return rc;
}

void CServerApplication::ResetSession()
{
    stConnectionSession& session = Session();
    session.m_sUserName = PString();
    session.m_i8LoginTime = 0;
    session.m_clSessionId = CByteBuffer();
    session.m_roles.clear();
}

int CServerApplication::GetIsAuthenticated()
{
    if (Session().m_i8LoginTime <= 0)
    {
        return RC_ACCESS_DENIED;
    }
    CSecurityManager* security = GetSecurityManager();
    if (security != nullptr && security->FindSession(Session().m_clSessionId) != RC_SUCCESS)
    {
        // The session expired: so has this connection's login.
        ResetSession();
        return RC_ACCESS_DENIED;
    }
    return RC_SUCCESS;
}

void CServerApplication::LoginFailed()
{
    const unsigned int failures = ++Session().m_ui4LoginFailures;
    unsigned long long delay = m_stSettings.m_ui4LoginDelayMs;
    for (unsigned int i = 1; i < failures && delay < kMaxLoginDelayMs; ++i)
    {
        delay *= 2;
    }
    if (delay > kMaxLoginDelayMs)
    {
        delay = kMaxLoginDelayMs;
    }
    // In slices, so that shutdown is not held up.
    for (unsigned long long waited = 0; waited < delay && m_ui1Stop.load() == 0; waited += 10)
    {
        P_sleep(static_cast<int>(delay - waited < 10 ? delay - waited : 10));
    }
}

int CServerApplication::MaintenanceAuthentication(const PString& user, const PString& password, CError& error)
{
    // A new login replaces the connection's earlier one, session included.
    MaintenanceLogout();
    const PString client = Session().m_sClientAddress;
    unsigned int size = 0;
    Session().m_roles.clear();
    int rc = P_getFileSize(m_sAuthModule.c_str(), &size) == RC_SUCCESS
                 ? DoVornAuthentication(user, password, error)
                 : DoFileAuthentication(user, password, error);
    if (rc == RC_SUCCESS)
    {
        const PString text = PString("Administration: User ") + user + PString(" logged in");
        Log(eLogLevelTag::ALL, text);
        const int session = CreateMaintenanceSession(user, error);
        SavePolicyLog(m_ui4AuditLoginSuccess, user, text, client);
        if (session == RC_SUCCESS)
        {
            Session().m_ui4LoginFailures = 0;
            return RC_SUCCESS;
        }
        rc = session;
    }
    else if (rc == RC_LOGIN_FAILED)
    {
        PString message;
        error.GetMessage(message);
        const PString text = PString("Administration: ") + message;
        Log(eLogLevelTag::WARNING, text);
        SavePolicyLog(m_ui4AuditLoginFailed, user, text, client);
    }
    else if (rc == RC_ACCESS_DENIED)
    {
        const PString text =
            PString("Administration: User ") + user + PString(" has not been authorized to use this interface");
        error.SetMessage(CError::eAdministration, text);
        Log(eLogLevelTag::WARNING, text);
        SavePolicyLog(m_ui4AuditLoginFailed, user, text, client);
    }
    else
    {
        PString message;
        error.GetMessage(message);
        Log(eLogLevelTag::WARNING, PString("Authentication error: ") + message, rc);
    }
    ResetSession();
    LoginFailed();
    return rc;
}

int CServerApplication::MaintenanceLogout()
{
    stConnectionSession& session = Session();
    if (session.m_i8LoginTime <= 0)
    {
        return RC_SUCCESS;
    }
    const PString user = session.m_sUserName;
    OnServiceLogout(session.m_clSessionId);
    const PString text = PString("Administration: User ") + user + PString(" logged out");
    Log(eLogLevelTag::INFO, text);
    SavePolicyLog(m_ui4AuditLogout, user, text, session.m_sClientAddress);
    ResetSession();
    return RC_SUCCESS;
}

int CServerApplication::DoFileAuthentication(const PString& user, const PString& password, CError& error)
{
    PString path;
    const int rc = GetConfigFile()->GetValue("keys", "keycredentialfile", path);
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eAdministration, "Failed to get security configuration.");
        error.SetReturnCode(rc);
        return rc;
    }
    CUserPasswordFile file;
    const int loaded = file.Load(path);
    if (loaded != RC_SUCCESS)
    {
        error = file.GetError();
        return loaded;
    }
    // Both compared whole, so the time does not tell which one was wrong.
    const bool userMatches = SameSecret(user, file.GetUsername());
    const bool passwordMatches = SameSecret(password, file.GetPassword());
    if (!userMatches || !passwordMatches)
    {
        error.SetMessage(CError::eAdministration, "Authentication failed");
        return RC_LOGIN_FAILED;
    }
    return RC_SUCCESS;
}

int CServerApplication::DoVornAuthentication(const PString& user, const PString& password, CError& error)
{
    CAuthenticationHandler handler;
    int rc = handler.Initialize(m_sAuthModule, GetConfigFile()->GetFilename());
    if (rc != RC_SUCCESS)
    {
        error = handler.GetError();
        return rc;
    }
    if (handler.Verify(user, password) != RC_SUCCESS)
    {
        error = handler.GetError();
        return RC_LOGIN_FAILED;
    }
    char buffer[kRoleBufferSize];
    for (unsigned int i = 0; i < kMaxRoles; ++i)
    {
        memset(buffer, 0, sizeof(buffer));
        rc = handler.GetRolesForUser(user, buffer, static_cast<int>(sizeof(buffer)));
        buffer[sizeof(buffer) - 1] = 0;
        if (rc != RC_SUCCESS || buffer[0] == 0)
        {
            return RC_ACCESS_DENIED;
        }
        if (strcmp(buffer, kPluginLoginRole) == 0)
        {
            return RC_SUCCESS;
        }
        // Officer and viewer roles go with the session (one officer at a time).
        Session().m_roles.push_back(PString(buffer));
    }
    return RC_ACCESS_DENIED;
}

int CServerApplication::CreateMaintenanceSession(const PString& user, CError& error)
{
    stConnectionSession& session = Session();
    session.m_sUserName = user;
    session.m_i8LoginTime = CTime::GetCurrentTime();
    std::deque<PString> roles = session.m_roles;
    roles.push_front(PString(kMaintenanceRole));
    CByteBuffer sessionId;
    const int rc = OnServiceLogin(user, roles, sessionId, error);
    if (rc == RC_SUCCESS)
    {
        session.m_clSessionId = sessionId;
        SavePolicyLog(m_ui4AuditLoginSuccess, user, "jexadmin", session.m_sClientAddress);
    }
    else
    {
        SavePolicyLog(m_ui4AuditLoginFailed, user, "jexadmin", session.m_sClientAddress);
    }
    return rc;
}

int CServerApplication::OnServiceLogin(const PString& user, const std::deque<PString>& roles,
                                       CByteBuffer& sessionId, CError& error)
{
    CSecurityManager* security = GetSecurityManager();
    if (security == nullptr)
    {
        // Without a session store the connection's own login is all there is.
        return GenerateSessionId(user, sessionId);
    }
    const int rc = HandleLogin(security, user, roles, sessionId);
    if (rc != RC_SUCCESS)
    {
        error = security->GetError();
        if (error.GetErrorCode() != CError::eAdministration)
        {
            error.SetMessage(CError::eAdministration, "Failed to create the administration session.");
        }
    }
    return rc;
}

int CServerApplication::OnServiceLogout(CByteBuffer& sessionId)
{
    CSecurityManager* security = GetSecurityManager();
    return security != nullptr ? security->RemoveSession(sessionId) : RC_SUCCESS;
}

int CServerApplication::HandleLogin(CSecurityManager* securityManager, const PString& user,
                                    const std::deque<PString>& roles, CByteBuffer& sessionId)
{
    if (securityManager == nullptr)
    {
        return RC_FAILED;
    }
    int rc = RC_ALREADY_EXISTS;
    for (unsigned int attempt = 0; attempt < kMaxSessionIdTries && rc == RC_ALREADY_EXISTS; ++attempt)
    {
        unsigned int mask = 0;
        rc = securityManager->MergeRoles(roles, mask);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        rc = GenerateSessionId(user, sessionId);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        rc = securityManager->AddSession(user, mask, sessionId);
    }
    return rc;
}

int CServerApplication::GenerateSessionId(const PString& /*user*/, CByteBuffer& sessionId)
{
    sessionId = CByteBuffer();
    unsigned char random[16];
    stP_RETURNINFO info{};
    const int rc = P_RandGetBytes(random, sizeof(random), &info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CByteBuffer bytes(random, sizeof(random));
    PString hex;
    bytes.ToHex(hex);
    OPENSSL_cleanse(random, sizeof(random));
    return sessionId.Add(reinterpret_cast<const unsigned char*>(hex.c_str()), hex.size());
}

int CServerApplication::WriteAuditEvent(unsigned int /*code*/, const PString& /*policy*/, const PString& /*user*/,
                                        const PString& /*description*/, const PString& /*clientAddress*/)
{
    return RC_NOT_INITIALIZED;
}

int CServerApplication::SavePolicyLog(unsigned int code, const PString& user, const PString& description,
                                      const PString& clientAddress)
{
    const int rc = WriteAuditEvent(code, PString(), user, description, clientAddress);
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

void CServerApplication::StopThread()
{
    // The flag makes a running script fail at its next instruction check or
    // script-function call; closing the sockets ends a pending accept or read.
    m_ui1Stop = 1;
    if (m_pListener != nullptr)
    {
        m_pListener->Close();
    }
    CloseConnections();
    if (IsCreated() && !m_bEndSeen)
    {
        // No time limit: the threads may be inside script functions that use
        // the managers, and those are deleted once this returns. Scripts
        // stop at their next check once the flag is set.
        while (m_clEndEvent.Wait(P_INFINITE) != RC_SUCCESS && !m_bThreadEnded.load())
        {
        }
        m_bEndSeen = true;
    }
    // No new connection thread starts now; one started just before closes
    // its client itself when it sees the flag.
    CloseConnections();
    ReapConnections(true);
}

int CServerApplication::Terminate()
{
    // The administration thread ends before the managers it uses go.
    StopThread();
    return OnTerminate();
}

int CServerApplication::Stop()
{
    StopThread();
    return RC_SUCCESS;
}

int CServerApplication::HandleRequest(const CRequest& request, CResponse& response, CServiceManager* serviceManager,
                                      CSecurityManager* securityManager)
{
    const int rc = CBaseApplication::OnServiceRequest(request, response);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (securityManager != nullptr)
    {
        return AuthorizeAndExecuteRequest(request, response, serviceManager, securityManager);
    }
    return serviceManager != nullptr ? serviceManager->OnServiceRequest(request, response) : RC_INVALID_PARAMETER;
}

bool CServerApplication::IsInternalRequest(const CRequest& request)
{
    if (!IsInternalId(request.GetHeader().GetMessageId()))
    {
        return false;
    }
    const CCommunicationHandler* connection = dynamic_cast<const CCommunicationHandler*>(request.GetHandlerSource());
    return connection != nullptr && connection->GetSession().GetBindHost() == PString("127.0.0.1");
}

int CServerApplication::AuthorizeAndExecuteRequest(const CRequest& request, CResponse& response,
                                                   CServiceManager* serviceManager, CSecurityManager* securityManager)
{
    if (serviceManager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (securityManager == nullptr)
    {
        return RC_SUCCESS;
    }
    const unsigned int id = request.GetHeader().GetMessageId();
    if (IsInternalRequest(request) || IsOpenRequest(id))
    {
        return serviceManager->OnServiceRequest(request, response);
    }
    const CByteBuffer sessionId = request.GetHeader().GetSessionId();
    const int authorized = securityManager->AuthorizeRequest(sessionId, request);
    if (authorized == RC_SUCCESS)
    {
        const int rc = serviceManager->OnServiceRequest(request, response);
        // Only an authorised request marked the session as in use; releasing
        // after a refusal would unmark another request of the same session.
        securityManager->FinishedRequest(sessionId);
        return rc;
    }
    CHeader header = request.GetHeader();
    header.SetMessageId(id + 1);
    response.SetHeader(header);
    response.SetContent(CByteBuffer());
    CUnsupportedMsg answer(id);
    CError error;
    if (authorized == RC_ACCESS_DENIED)
    {
        error.SetMessage(CError::ePermissionDenied, "Permission denied!");
    }
    else
    {
        error.SetMessage(CError::eNotAuthorized, "Not authorized!");
    }
    answer.SetError(error);
    return answer.Pack(response);
}

int CServerApplication::CallService(CBaseMessage& request, CBaseMessage& response, CError& error)
{
    CRequest frame;
    int rc = request.Pack(frame);
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eMessageEncode, "Failed to pack message");
        error.SetReturnCode(rc);
        return rc;
    }
    CHeader header = frame.GetHeader();
    header.SetSessionId(Session().m_clSessionId);
    frame.SetHeader(header);
    CResponse answer;
    rc = OnServiceRequest(frame, answer);
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eService, "Service Call Failed");
        error.SetReturnCode(rc);
        return rc;
    }
    return response.Unpack(answer, error);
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
    if (hours > kMaxMemberUpdateHours)
    {
        hours = kMaxMemberUpdateHours;
        Log(eLogLevelTag::WARNING, "Update interval has been limited to 24 hour");
    }
    if (hours == 0)
    {
        Log(eLogLevelTag::CONFIG, "Member update interval: disabled");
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
