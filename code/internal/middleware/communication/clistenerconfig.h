#pragma once

#include "cbaseobject.h"
#include "pstring.h"

// The parsed form of a listener string "type, port[/bind address][, protocol]":
// type "ssl" or "tcp", a port of 1 to 65535, an optional local address and
// the protocol "text/xml", "wq" or "any" (none given). Pieces are trimmed of
// blanks and empty pieces dropped. The error text tells why a string was
// rejected.
class CListenerConfig : public CBaseObject
{
public:
    CListenerConfig();
    CListenerConfig(const CListenerConfig& other) = default;
    CListenerConfig& operator=(const CListenerConfig& other) = default;
    ~CListenerConfig() override = default;

    // 1; -1 "Invalid parameter!" for an empty text; -43 with "Invalid
    // listener string", "Invalid listener type", "Invalid listener port" or
    // "Invalid listener protocol" as the configuration's error text. Fields
    // stored before a failing step keep their new values.
    static int CreateFromString(const PString& text, CListenerConfig& config);

    PString GetType() const { return m_sType; }
    int GetPort() const { return m_i4Port; }
    PString GetBindAddress() const { return m_sBindAddress; }
    PString GetProtocol() const { return m_sProtocol; }
    void SetType(const PString& type) { m_sType = type; }
    void SetPort(int port) { m_i4Port = port; }
    void SetBindAddress(const PString& address) { m_sBindAddress = address; }
    void SetProtocol(const PString& protocol) { m_sProtocol = protocol; }

private:
    PString m_sType;
    int m_i4Port;
    PString m_sBindAddress;
    PString m_sProtocol;
};

// The port piece "port[/bind address]". The port must be a decimal number
// of 1 to 65535 (trailing non-digits are ignored) and come first: a piece
// that starts with "/" names no port. 1, or -43 with "Invalid listener port".
int ParsePortAndBindAddress(const PString& text, CListenerConfig& config);
