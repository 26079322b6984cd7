#pragma once

#include <atomic>
#include <deque>
#include <list>

#include "cbaseapplication.h"
#include "cbytebuffer.h"
#include "cevent.h"
#include "cmutex.h"
#include "cserverscript.h"
#include "cthread.h"
#include "pstring.h"

class CActionEvent;
class CAdminConnection;
class CAdminConnectionThread;
class CBaseMessage;
class CBaseProtocol;
class CBatchManager;
class CCommunicationInterface;
class CSecurityManager;
class CServiceManager;

// Limits and time-outs of the administration interface.
struct stADMIN_SETTINGS
{
    // A connection that starts no request for this long is closed.
    unsigned int m_ui4IdleTimeoutMs;
    // One request must arrive whole within this time once it has begun.
    unsigned int m_ui4ReadTimeoutMs;
    // Connections served at once; a further client is refused at once.
    unsigned int m_ui4MaxConnections;
    // Failed logins after which the connection is closed.
    unsigned int m_ui4MaxLoginFailures;
    // Delay after the first failed login; it doubles with each further one.
    unsigned int m_ui4LoginDelayMs;
    stSCRIPT_LIMITS m_stScriptLimits;
};

constexpr stADMIN_SETTINGS ADMIN_DEFAULT_SETTINGS = {30000, 10000, 4, 5, 1000, SCRIPT_DEFAULT_LIMITS};

// Server layer of the daemon's application object: the administration
// interface on the loopback address (each connection served in a thread of
// its own, a few at once, with its own script engine and login; each
// request a Lua script, each answer its output or error text and a status),
// the administrator's login on a connection (credentials file, or the
// authentication plug-in when its module file is present) and the server's
// own audit events.
class CServerApplication : public CBaseApplication, public CThread
{
public:
    // Audit codes of the administration interface.
    static constexpr unsigned int m_ui4AuditLoginSuccess = 144;
    static constexpr unsigned int m_ui4AuditLoginFailed = 145;
    static constexpr unsigned int m_ui4AuditLogout = 146;
    // An administrator changed the server's state through a script.
    static constexpr unsigned int m_ui4AuditAdminAction = 147;

    CServerApplication(const PString& versionNumber, const PString& applicationName, const PString& serviceName);
    CServerApplication(const CServerApplication&) = delete;
    CServerApplication& operator=(const CServerApplication&) = delete;
    ~CServerApplication() override;

    // Opens the administration interface when there should be one; its
    // failure ends start-up.
    int OnPostInitialization() override;
    int InitializeApplication() override { return 1; }
    // Stops the administration thread and the connection threads (closing
    // the listener and the clients being served, running scripts
    // interrupted) and waits until they have ended, then OnTerminate.
    int Terminate() override;
    // The same stop of the administration thread, without OnTerminate. 1 once
    // the thread has ended (or never ran).
    int Stop() override;
    int AddLog(unsigned int code, const PString& text) override;
    int AddLog(unsigned int code, const PString& policy, const PString& user, const PString& description) override;
    // Opens a session in the security manager, when there is one, and hands
    // its failure text on.
    int OnServiceLogin(const PString& user, const std::deque<PString>& roles, CByteBuffer& sessionId,
                       CError& error) override;
    int OnServiceLogout(CByteBuffer& sessionId) override;
    // The administration thread: accepts clients and starts a connection
    // thread for each.
    int Run() override;

    virtual int OnTerminate() = 0;
    // Appends the application's script functions. 1.
    virtual int GetServerScriptFunctions(std::deque<stScriptCallback>& list) const;
    // 1 here; the daemon asks its configuration.
    virtual int ShouldHaveAdministrationInterface() const;
    // TLS on 127.0.0.1 at the port of [listeners] listener + 1000 (host: its
    // bind address), with the server's certificate files; 1 without an
    // interface when the key is missing; the parser's or the transport's
    // code. The daemon overrides it with its plain loopback listener.
    virtual int CreateListenerInterface(CCommunicationInterface** out, PString& host, unsigned int& port);
    // The security manager holding the administration sessions, or null.
    virtual CSecurityManager* GetSecurityManager() { return nullptr; }

    int ConfigureAdministrationListener();
    // Serves one client until it leaves, fails or shutdown begins; the
    // connection's login lives as long as this call.
    int OnAppConnect(CCommunicationInterface* client, CBaseProtocol* protocol);
    int OnAppDisconnect();
    int OnNewCommand(CServerScript& engine, const PString& script, PString& answer);
    static int DecodeRequest(const CByteBuffer& content, PString& script);
    static int EncodeResponse(const PString& text, int status, CByteBuffer& out);
    // The same for text of any bytes.
    static int EncodeResponse(const char* text, size_t length, int status, CByteBuffer& out);

    // 1 when the calling thread's connection is logged in and its session
    // still exists; -6.
    int GetIsAuthenticated();
    int MaintenanceAuthentication(const PString& user, const PString& password, CError& error);
    // Ends the connection's login and removes its session. 1.
    int MaintenanceLogout();
    int DoFileAuthentication(const PString& user, const PString& password, CError& error);
    int DoVornAuthentication(const PString& user, const PString& password, CError& error);
    int CreateMaintenanceSession(const PString& user, CError& error);
    // 1, -22, -49, or the failing step's code; a session id already in use
    // is retried a few times.
    static int HandleLogin(CSecurityManager* securityManager, const PString& user,
                           const std::deque<PString>& roles, CByteBuffer& sessionId);
    // 32 hexadecimal characters of 16 random bytes. 1 or the generator's code.
    static int GenerateSessionId(const PString& user, CByteBuffer& sessionId);

    int SavePolicyLog(unsigned int code, const PString& user, const PString& description,
                      const PString& clientAddress);
    // Audit event naming the logged-in user for a state change made by script.
    void AuditAdministratorAction(const PString& description);
    // Port of a named sibling listener of [listeners] listener ("lua" + 1000,
    // "http" + 2000); unchanged for other names.
    int GetPortForListener(const PString& name, unsigned int& port);

    // Request helpers for an application that serves requests by session.
    // The answer header (message id + 1), then with a security manager the
    // authorised path, without one the service manager. The header step's
    // failure; -1 without service manager; else the serving result.
    int HandleRequest(const CRequest& request, CResponse& response, CServiceManager* serviceManager,
                      CSecurityManager* securityManager);
    // Internal requests and the ids every client may send go straight to the
    // service manager; others need a session whose roles allow the id, or
    // get the unsupported answer with 850 "Permission denied!" (the roles
    // refuse it) or 800 "Not authorized!" (no such session). -1 without
    // service manager; 1 and nothing done without security manager.
    static int AuthorizeAndExecuteRequest(const CRequest& request, CResponse& response,
                                          CServiceManager* serviceManager, CSecurityManager* securityManager);
    // One of the ids local programs send, received on a connection of a
    // listener bound to 127.0.0.1.
    static bool IsInternalRequest(const CRequest& request);
    // Runs a message through this application's own request serving under the
    // connection's session. 1; 201 a request that cannot be packed, 400 a
    // failed service call (error filled, their codes); else the unpacking.
    int CallService(CBaseMessage& request, CBaseMessage& response, CError& error);
    // Daily job of the event. -1 without batch manager; the registration's
    // result.
    static int ConfigureFetchServerInfoEvent(const CActionEvent& event, CBatchManager* batchManager);
    // Job of the event every hours hours ([policymanagement]
    // roleupdateinterval, when set, replaces the argument; at most 24; 0 off).
    // -1 without batch manager; the registration's result, or the
    // configuration lookup's when nothing was registered.
    int ConfigureMemberUpdateEvent(unsigned int hours, const CActionEvent& event, CBatchManager* batchManager);

    void SetAdministrationSettings(const stADMIN_SETTINGS& settings) { m_stSettings = settings; }
    const stADMIN_SETTINGS& GetAdministrationSettings() const { return m_stSettings; }
    // Module file whose presence selects the plug-in login.
    void SetAuthenticationModule(const PString& path) { m_sAuthModule = path; }
    PString GetAuthenticationModule() const { return m_sAuthModule; }
    // True once shutdown began; long scripts stop at their next check.
    bool IsStopping() const { return m_ui1Stop.load() != 0; }
    unsigned int GetAdministrationPort() const { return m_ui4AdminPort; }

protected:
    // Hands an own audit event to the application log handler. The default
    // has none and gives -46.
    virtual int WriteAuditEvent(unsigned int code, const PString& policy, const PString& user,
                                const PString& description, const PString& clientAddress);

public:
    // The state of one connection: who it comes from and its login.
    struct stConnectionSession
    {
        CServerApplication* m_pOwner = nullptr;
        CAdminConnection* m_pConnection = nullptr;
        // Waiting for a request (shutdown closes such a connection).
        bool m_bReading = false;
        PString m_sClientAddress;
        unsigned int m_ui4LoginFailures = 0;
        PString m_sUserName;
        long long m_i8LoginTime = 0;
        CByteBuffer m_clSessionId;
        // Role names the plug-in gave besides the login role.
        std::deque<PString> m_roles;
    };

private:
    // The session of the connection the calling thread serves; outside a
    // connection thread one session of the application's own.
    stConnectionSession& Session();
    // Ends the login; the connection's own data stay.
    void ResetSession();
    void LoginFailed();
    void StopThread();
    // Closes the clients that wait for a request, so their reads end.
    void CloseConnections();
    // Deletes the connection threads that have ended (all of them, waiting,
    // when wait is set).
    void ReapConnections(bool wait);
    // Answers a client beyond the connection limit with an error and closes it.
    void RefuseClient(CCommunicationInterface* client);
    // Reads [administration] idletimeout / readtimeout / scripttimeout
    // (seconds) and maxconnections.
    void ReadSettings();

    std::atomic<unsigned char> m_ui1Stop;
    std::atomic<bool> m_bThreadEnded;
    // The thread's end was taken from the event (by the stopping thread).
    bool m_bEndSeen;
    CEvent m_clEndEvent;
    CCommunicationInterface* m_pListener;
    CBaseProtocol* m_pProtocol;
    stConnectionSession m_stSession;
    stADMIN_SETTINGS m_stSettings;
    PString m_sAuthModule;
    unsigned int m_ui4AdminPort;
    // Guards the lists below: shutdown closes the clients being served.
    CMutex m_clClientMutex;
    std::list<CAdminConnectionThread*> m_connectionThreads;
    std::list<stConnectionSession*> m_openSessions;
};
