// Administrator and service log-in, log-out and session ids.

#include "cserverapplication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "cauthenticationhandler.h"
#include "cbaselogger.h"
#include "cbasemessage.h"
#include "cbatchmanager.h"
#include "ccommunicationhandler.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "cservicemanager.h"
#include "csocketinterface.h"
#include "ctime.h"
#include "cuserpasswordfile.h"
#include "pfile.h"
#include "prandom.h"
#include "pthreading.h"

namespace
{

// Compared with strcmp in DoVornAuthentication, so the plug-in has to give exactly this spelling,
// case included.
const char* const kPluginLoginRole = "can_login_jexadmin";

// CreateMaintenanceSession puts this role in front of the plug-in's roles; HandleLogin then merges
// the whole list into the session's role mask.
const char* const kMaintenanceRole = "JexInternal";

// Includes the terminating zero, so a role name can use at most 255 characters.
constexpr unsigned int kRoleBufferSize = 256;

// A plug-in that never ends its role list must not hold the thread.
constexpr unsigned int kMaxRoles = 1024;

constexpr unsigned int kMaxSessionIdTries = 10;

// With a first delay of 1000 ms the waits run 1000, 2000, 4000, 8000, 16000; a sixth failure would
// give 32000 and is held to this value.
constexpr unsigned int kMaxLoginDelayMs = 30000;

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
    // SHA-256 gives digests of equal length for texts of any length, so the comparison below reads
    // the same number of bytes whatever the lengths were. A digest that cannot be computed counts
    // as a mismatch, which refuses the login.
    if (EVP_Digest(a.c_str(), a.size(), da, &la, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(b.c_str(), b.size(), db, &lb, EVP_sha256(), nullptr) != 1 || la != lb)
    {
        return false;
    }
    const bool same = CRYPTO_memcmp(da, db, la) == 0;
    // The result is taken first because this overwrites the digests. Unlike a plain memset,
    // OPENSSL_cleanse is not dropped by the optimiser when the buffers are not read again.
    OPENSSL_cleanse(da, sizeof(da));
    OPENSSL_cleanse(db, sizeof(db));
    return same;
}

} // namespace

int CServerApplication::GetIsAuthenticated()
{
    // The login time doubles as the logged-in flag: it starts at 0 and CreateMaintenanceSession
    // sets it.
    if (Session().m_i8LoginTime <= 0)
    {
        return RC_ACCESS_DENIED;
    }
    CSecurityManager* security = GetSecurityManager();
    // Without a security manager the login time alone decides; with one, the session must also
    // still be found there.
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
    // Counts the current failure before the delay is worked out, so the first one waits the plain
    // configured delay. MaintenanceAuthentication sets the counter back to 0 after a complete
    // login.
    const unsigned int failures = ++Session().m_ui4LoginFailures;
    unsigned long long delay = m_stSettings.m_ui4LoginDelayMs;
    // Doubles once for each failure after the first: the third failure with 1000 ms gives two
    // doublings, 4000. Stopping at the cap keeps the value small however high the counter climbs.
    for (unsigned int i = 1; i < failures && delay < kMaxLoginDelayMs; ++i)
    {
        delay *= 2;
    }
    // Needed although the loop stops at the cap, since the last doubling can overshoot it and the
    // configured first delay may already lie above it.
    if (delay > kMaxLoginDelayMs)
    {
        delay = kMaxLoginDelayMs;
    }
    // In slices, so that shutdown is not held up.
    for (unsigned long long waited = 0; waited < delay && m_ui1Stop.load() == 0; waited += 10)
    {
        // The last slice is only the remainder: a delay of 25 ms sleeps 10, 10 and 5.
        P_sleep(static_cast<int>(delay - waited < 10 ? delay - waited : 10));
    }
}

int CServerApplication::MaintenanceAuthentication(const PString& user, const PString& password, CError& error)
{
    // A new login replaces the connection's earlier one, session included.
    MaintenanceLogout();
    const PString client = Session().m_sClientAddress;
    unsigned int size = 0;
    // MaintenanceLogout returns early when nobody is logged in, so roles collected by an earlier
    // refused attempt could still be here and would join this login's session.
    Session().m_roles.clear();
    // Only the presence of the module file counts; the size is not used. When the file is there
    // but the plug-in fails to start, the login fails and does not fall back to the credentials
    // file.
    int rc = P_getFileSize(m_sAuthModule.c_str(), &size) == RC_SUCCESS
                 ? DoVornAuthentication(user, password, error)
                 : DoFileAuthentication(user, password, error);
    if (rc == RC_SUCCESS)
    {
        const PString text = PString("Administration: User ") + user + PString(" logged in");
        Log(eLogLevelTag::ALL, text);
        // Accepted credentials are not enough: if no session can be created, its code becomes the
        // result and the login ends on the common failure path below.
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
        // DoVornAuthentication returns this code without filling the error, so the text for the
        // client is set here.
        error.SetMessage(CError::eAdministration, text);
        Log(eLogLevelTag::WARNING, text);
        SavePolicyLog(m_ui4AuditLoginFailed, user, text, client);
    }
    else
    {
        // Technical failures, such as a missing configuration value or a plug-in that does not
        // start, go to the log with their code but get no audit entry.
        PString message;
        error.GetMessage(message);
        Log(eLogLevelTag::WARNING, PString("Authentication error: ") + message, rc);
    }
    // CreateMaintenanceSession sets the user name and login time before it asks for a session, so
    // a failure there must be undone or the connection would count as logged in. The delay then
    // runs in the calling thread before the result is returned, for technical errors too.
    ResetSession();
    LoginFailed();
    return rc;
}

int CServerApplication::MaintenanceLogout()
{
    stConnectionSession& session = Session();
    // Makes the call harmless without a login, which MaintenanceAuthentication relies on when it
    // calls this before each attempt.
    if (session.m_i8LoginTime <= 0)
    {
        return RC_SUCCESS;
    }
    const PString user = session.m_sUserName;
    // The result is ignored, so the connection's login ends even if the session could not be
    // removed. This and the audit entry need the session's data and therefore come before
    // ResetSession.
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
        // One text for a wrong name and a wrong password, so the answer does not tell them apart
        // either.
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
    // Whatever code Verify gives, the caller gets RC_LOGIN_FAILED, which makes
    // MaintenanceAuthentication audit it as a failed login.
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
        // Ends the text even if the plug-in filled all 256 bytes, so strcmp and PString below stay
        // inside the buffer.
        buffer[sizeof(buffer) - 1] = 0;
        // An error or an empty name ends the list; reaching it means the login role was not found,
        // so a correct password alone does not let the user in.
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
    // Works on a copy, so the maintenance role is not added to the roles kept with the connection.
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
        // The security manager's own text is kept when it is already an administration error;
        // other kinds are replaced by a general message.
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
    // Starts as a collision so that the loop is entered. Only RC_ALREADY_EXISTS from AddSession
    // repeats it, each time with a fresh id; after the last try that code is returned.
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
    // Emptied first, so a failing generator leaves no earlier id in the caller's buffer.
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
    // Stores the hexadecimal text, not the raw bytes: 16 bytes become 32 characters.
    return sessionId.Add(reinterpret_cast<const unsigned char*>(hex.c_str()), hex.size());
}
