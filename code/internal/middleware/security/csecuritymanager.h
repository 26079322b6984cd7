#pragma once

#include <deque>
#include <map>

#include "cbasemanager.h"
#include "cbytebuffer.h"
#include "pstring.h"

class CAutoCleanedMap;
class CBaseApplication;
class CClientSession;
class CRequest;

// Login sessions of the administration interface, kept under their session
// id and dropped once idle for longer than the remove time; at most one
// security officer is logged on at a time. Also a table of requests allowed
// per role, for authorising requests by their session.
//
// Results: 1; -5 a session id already in use; -22 a second officer; -49 no
// usable role; -8 no session under the id; -6 a request the roles do not
// allow; -1 a null out-parameter.
class CSecurityManager : public CBaseManager
{
public:
    enum RoleBitmaskField : unsigned int
    {
        eSecurityOfficer = 1,
        eSecurityViewer = 2,
        eInternalUser = 4,
    };

    static const unsigned int ALLOW_ALL_REQUESTS = 0xFFFFFFFF;
    static constexpr double m_dDefaultRemoveTime = 900.0;
    static constexpr unsigned int m_ui4DefaultPollTime = 60000;

    explicit CSecurityManager(CBaseApplication* application);
    // Idle time in seconds and poll period in ms of the session map.
    CSecurityManager(CBaseApplication* application, double removeTime, unsigned int pollTime);
    CSecurityManager(const CSecurityManager&) = delete;
    CSecurityManager& operator=(const CSecurityManager&) = delete;
    // Stops the expiry thread and deletes every session.
    ~CSecurityManager() override;

    int Initialize();
    // Sessions stay until the destructor.
    int Terminate() override;

    int AddSession(const PString& user, unsigned int roleBits, CByteBuffer& sessionId);
    int RemoveSession(CByteBuffer& sessionId);
    int RemoveAllSessions();
    // Refreshes the session's time of last use.
    int FindSession(CByteBuffer& sessionId);
    // Copies the session into *out under the lock of the session map: the
    // expiry thread may delete the session itself at any moment. Refreshes
    // its time of last use; -1 for a null out.
    int GetSession(const CByteBuffer& sessionId, CClientSession* out);
    // Sessions holding the officer bit; refreshes every session it passes.
    unsigned int GetNumberOfAdministrators();
    // ORs the bits of the recognised role names into roleBits. 1.
    int MergeRoles(const std::deque<PString>& roleNames, unsigned int& roleBits);

    int AuthorizeRequest(CByteBuffer sessionId, const CRequest& request);
    int AuthorizeRoleRequest(unsigned int roleBits, unsigned int messageId);
    int FinishedRequest(CByteBuffer sessionId);
    // Fill before the first request is authorised: the table is not locked.
    int AddAllowedRequests(RoleBitmaskField role, const std::deque<unsigned int>& messageIds);

    int SetRemoveTime(double seconds);
    int SetPollTime(unsigned int milliseconds);

private:
    static PString SessionKey(const CByteBuffer& sessionId);

    CBaseApplication* m_pApplication;
    CAutoCleanedMap* m_pSessions;
    std::map<unsigned int, std::deque<unsigned int>> m_allowedRequests;
};

// Role names compare equal without regard to case (C-locale upper case).
bool RolesMatch(const PString& a, const PString& b);
