/*
 * Keeps login sessions in a self-expiring map under a text form of their id, and decides by role
 * bits which requests a session may send. MergeRoles turns role names into bits, AddSession stores
 * the bits with the session, and AuthorizeRequest later matches them against the table that
 * AddAllowedRequests fills. An authorised request leaves its session marked with SetNoDelete, and
 * FinishedRequest sets it back with SetDelete, so the two calls belong together in pairs. Sessions
 * stay inside the map; GetSession gives callers a copy.
 */
#include "csecuritymanager.h"

#include <cctype>
#include <new>

#include "cautocleanedmap.h"
#include "cclientsession.h"
#include "crequest.h"
#include "creturncode.h"

namespace
{
const char* const kOfficerRole = "Security_Officer";
const char* const kViewerRole = "Security_Viewer";
const char* const kInternalRole = "JexInternal";
} // namespace

bool RolesMatch(const PString& a, const PString& b)
{
    // The loop indexes both names by the length of a, so unequal lengths must be ruled out first.
    if (a.size() != b.size())
    {
        return false;
    }
    for (unsigned int i = 0; i < a.size(); ++i)
    {
        // The cast keeps bytes above 127 from becoming negative, for which toupper is undefined.
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
        {
            return false;
        }
    }
    return true;
}

CSecurityManager::CSecurityManager(CBaseApplication* application)
    : CSecurityManager(application, m_dDefaultRemoveTime, m_ui4DefaultPollTime)
{
}

CSecurityManager::CSecurityManager(CBaseApplication* application, double removeTime, unsigned int pollTime)
    : m_pApplication(application), m_pSessions(new CAutoCleanedMap(removeTime, pollTime))
{
}

CSecurityManager::~CSecurityManager()
{
    delete m_pSessions;
}

int CSecurityManager::Initialize()
{
    return RC_SUCCESS;
}

int CSecurityManager::Terminate()
{
    return RC_SUCCESS;
}

// Adding, finding, marking and deleting must all build the key here, or the same id would lead to
// different entries.
PString CSecurityManager::SessionKey(const CByteBuffer& sessionId)
{
    PString key;
    key.EncodeBinary(sessionId.GetData(), sessionId.GetCount());
    return key;
}

// The caller chooses the id. The two role refusals also set m_clError; a duplicate id or lack of
// memory gives just the code.
int CSecurityManager::AddSession(const PString& user, unsigned int roleBits, CByteBuffer& sessionId)
{
    if (FindSession(sessionId) != RC_NOT_FOUND)
    {
        return RC_ALREADY_EXISTS;
    }
    // The officer bit decides first: bits 3 (officer and viewer) fall under the one-officer rule,
    // 2, 4 or 6 pass without it, and 0 or 8 are refused below.
    if ((roleBits & eSecurityOfficer) != 0)
    {
        if (GetNumberOfAdministrators() != 0)
        {
            m_clError.SetMessage(CError::eAdministration,
                                 "Only one Security Officer can be logged on at the same time.");
            return RC_ALREADY_CONNECTED;
        }
    }
    else if ((roleBits & (eSecurityViewer | eInternalUser)) == 0)
    {
        m_clError.SetMessage(CError::eAdministration, "The user is not a member of the correct role.");
        return RC_AUTHENTICATION_FAILED;
    }
    CClientSession* session = new (std::nothrow) CClientSession();
    if (session == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    session->SetSessionId(sessionId);
    session->SetUserName(user);
    session->SetRoleBitmask(roleBits);
    // From here on the map holds the session and its expiry thread may delete it, so the pointer
    // must not be used after this call.
    return m_pSessions->Add(SessionKey(sessionId), session);
}

int CSecurityManager::RemoveSession(CByteBuffer& sessionId)
{
    return m_pSessions->Delete(SessionKey(sessionId));
}

int CSecurityManager::RemoveAllSessions()
{
    m_pSessions->DeleteAll();
    return RC_SUCCESS;
}

int CSecurityManager::FindSession(CByteBuffer& sessionId)
{
    // Get needs somewhere to put the pointer, but it is dropped unused because the session may
    // expire as soon as the call returns.
    CAutoCleanedData* data = nullptr;
    return m_pSessions->Get(SessionKey(sessionId), &data) == RC_SUCCESS ? RC_SUCCESS : RC_NOT_FOUND;
}

int CSecurityManager::GetSession(const CByteBuffer& sessionId, CClientSession* out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The static_cast holds because AddSession is the one place that puts data into this map, and
    // it adds CClientSession objects.
    const int rc = m_pSessions->Visit(SessionKey(sessionId), [out](CAutoCleanedData& data) {
        *out = static_cast<const CClientSession&>(data);
    });
    return rc == RC_SUCCESS ? RC_SUCCESS : RC_NOT_FOUND;
}

unsigned int CSecurityManager::GetNumberOfAdministrators()
{
    unsigned int officers = 0;
    // one pass under the map's lock: the sweep cannot delete what is counted
    m_pSessions->VisitAll([&officers](CAutoCleanedData& data) {
        if ((static_cast<const CClientSession&>(data).GetRoleBitmask() & eSecurityOfficer) != 0)
        {
            ++officers;
        }
    });
    return officers;
}

// Unknown names are skipped without an error, and bits already in roleBits stay, so a caller
// wanting just these roles passes 0. For example "security_officer" and "SECURITY_VIEWER" turn 0
// into 3; a list without a known name leaves 0, which AddSession refuses.
int CSecurityManager::MergeRoles(const std::deque<PString>& roleNames, unsigned int& roleBits)
{
    for (const PString& name : roleNames)
    {
        if (RolesMatch(name, kOfficerRole))
        {
            roleBits |= eSecurityOfficer;
        }
        else if (RolesMatch(name, kViewerRole))
        {
            roleBits |= eSecurityViewer;
        }
        else if (RolesMatch(name, kInternalRole))
        {
            roleBits |= eInternalUser;
        }
    }
    return RC_SUCCESS;
}

int CSecurityManager::AuthorizeRequest(CByteBuffer sessionId, const CRequest& request)
{
    CClientSession session;
    if (GetSession(sessionId, &session) != RC_SUCCESS)
    {
        return RC_NOT_FOUND;
    }
    const int rc = AuthorizeRoleRequest(session.GetRoleBitmask(), request.GetHeader().GetMessageId());
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Marking comes last so that a refused request leaves nothing for FinishedRequest to undo. The
    // session may have gone since it was copied above, hence a second chance of not found.
    return m_pSessions->SetNoDelete(SessionKey(sessionId)) == RC_SUCCESS ? RC_SUCCESS : RC_NOT_FOUND;
}

// An entry counts when it shares a bit with roleBits, and one match in one entry is enough: bits 3
// try the officer list, then the viewer list. A role without an entry grants nothing, so an empty
// table denies everything.
int CSecurityManager::AuthorizeRoleRequest(unsigned int roleBits, unsigned int messageId)
{
    for (const auto& entry : m_allowedRequests)
    {
        if ((entry.first & roleBits) == 0)
        {
            continue;
        }
        for (unsigned int allowed : entry.second)
        {
            if (allowed == messageId || allowed == ALLOW_ALL_REQUESTS)
            {
                return RC_SUCCESS;
            }
        }
    }
    return RC_ACCESS_DENIED;
}

int CSecurityManager::FinishedRequest(CByteBuffer sessionId)
{
    return m_pSessions->SetDelete(SessionKey(sessionId)) == RC_SUCCESS ? RC_SUCCESS : RC_NOT_FOUND;
}

int CSecurityManager::AddAllowedRequests(RoleBitmaskField role, const std::deque<unsigned int>& messageIds)
{
    // Assignment replaces the role's earlier list; a second call does not extend it.
    m_allowedRequests[static_cast<unsigned int>(role)] = messageIds;
    return RC_SUCCESS;
}

int CSecurityManager::SetRemoveTime(double seconds)
{
    m_pSessions->SetRemoveTime(seconds);
    return RC_SUCCESS;
}

int CSecurityManager::SetPollTime(unsigned int milliseconds)
{
    m_pSessions->SetPollTime(milliseconds);
    return RC_SUCCESS;
}
