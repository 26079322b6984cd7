#pragma once

#include "cbytebuffer.h"
#include "pstring.h"

// Who is on the other end of one connection: the peer's address, the port
// and local address the connection came in on (all taken from the accepted
// socket, never from what the peer says), and after an administration login
// the user, the login time and the session id.
class CSession
{
public:
    CSession();
    CSession(const CSession& other) = default;
    CSession& operator=(const CSession& other) = default;
    virtual ~CSession() = default;

    PString GetClientIpAddress() const { return m_sClientIpAddress; }
    const PString& ClientIpAddress() const { return m_sClientIpAddress; }
    void SetClientIpAddress(const PString& address) { m_sClientIpAddress = address; }
    PString GetUsername() const { return m_sUsername; }
    void SetUsername(const PString& user) { m_sUsername = user; }
    // Seconds since the epoch; 0 means not logged in.
    long long GetLoginTime() const { return m_i8LoginTime; }
    void SetLoginTime(long long time) { m_i8LoginTime = time; }
    CByteBuffer GetSessionId() const { return m_clSessionId; }
    void SetSessionId(const CByteBuffer& id) { m_clSessionId = id; }
    int GetPortNumber() const { return m_i4PortNumber; }
    void SetPortNumber(int port) { m_i4PortNumber = port; }
    // Empty when the listener listens on every local address.
    PString GetBindHost() const { return m_sBindHost; }
    void SetBindHost(const PString& host) { m_sBindHost = host; }

private:
    PString m_sClientIpAddress;
    PString m_sUsername;
    long long m_i8LoginTime;
    CByteBuffer m_clSessionId;
    int m_i4PortNumber;
    PString m_sBindHost;
};
