/*
 * Stores and hands back the fields of one session by plain assignment. The int methods here all
 * report success, so CSecurityManager::AddSession can fill a new session without checking them.
 */
#include "cclientsession.h"

#include "creturncode.h"

// With no role bits set, AuthorizeRoleRequest denies the session every request.
CClientSession::CClientSession() : m_ui4RoleBitmask(0) {}

CClientSession::~CClientSession() = default;

int CClientSession::SetSessionId(const CByteBuffer& sessionId)
{
    m_clSessionId = sessionId;
    return RC_SUCCESS;
}

int CClientSession::GetSessionId(CByteBuffer& sessionId) const
{
    sessionId = m_clSessionId;
    return RC_SUCCESS;
}

int CClientSession::SetUserName(const PString& user)
{
    m_sUserName = user;
    return RC_SUCCESS;
}

int CClientSession::GetUserName(PString& user) const
{
    user = m_sUserName;
    return RC_SUCCESS;
}

int CClientSession::SetRoleBitmask(unsigned int roleBits)
{
    m_ui4RoleBitmask = roleBits;
    return RC_SUCCESS;
}
