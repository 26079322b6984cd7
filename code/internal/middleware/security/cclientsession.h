#pragma once

#include "cautocleaneddata.h"
#include "cbytebuffer.h"
#include "pstring.h"

// One logged-in administrator as the security manager keeps it: session id,
// user name and role bits. The manager's expiring map stamps its last use.
class CClientSession : public CAutoCleanedData
{
public:
    CClientSession();
    // Copies are snapshots, for callers outside the manager's lock.
    CClientSession(const CClientSession&) = default;
    CClientSession& operator=(const CClientSession&) = default;
    ~CClientSession() override;

    int SetSessionId(const CByteBuffer& sessionId);
    int GetSessionId(CByteBuffer& sessionId) const;
    int SetUserName(const PString& user);
    int GetUserName(PString& user) const;
    int SetRoleBitmask(unsigned int roleBits);
    unsigned int GetRoleBitmask() const { return m_ui4RoleBitmask; }

private:
    CByteBuffer m_clSessionId;
    PString m_sUserName;
    unsigned int m_ui4RoleBitmask;
};
