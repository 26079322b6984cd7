#pragma once

#include "ccommunicationinterface.h"
#include "cmutex.h"

// Plain IPv4 TCP transport: listeners (Bind, Listen, Accept), outgoing
// connections (Connect) and accepted connections. Used by one thread at a
// time, except that Close may come from another thread to end a connection:
// it wakes a Receive or Accept blocked in that thread, and the descriptor is
// released only once that call has returned, so it is never reused under it.
//
// Results are those of the socket functions: -1 invalid parameter or no
// socket, -4 nothing arrived within the wait, -10 connection refused, -11
// peer gone, -12 host not found or unreachable, -13 address in use.
class CSocketInterface : public CCommunicationInterface
{
public:
    // For listeners and outgoing connections; creates the socket at once. A
    // failed create shows up as the failure of the later Bind or Connect.
    CSocketInterface(unsigned int port, const PString& host);
    // For an accepted connection: holds the descriptor, open.
    explicit CSocketInterface(int socket);
    CSocketInterface(const CSocketInterface&) = delete;
    CSocketInterface& operator=(const CSocketInterface&) = delete;
    ~CSocketInterface() override;

    // 1 at once when open; else a new socket.
    int Create() override;
    // Creates a socket first when none is held. -1 for an empty host or a
    // port outside 1..65535. When the attempt fails after it started, the
    // socket is gone and the next Connect makes a fresh one.
    int Connect() override;
    // An empty host binds every local address. A failure's text becomes the
    // object's error.
    int Bind() override;
    int Listen() override;
    // -1 for a null out; -4 when no connection came within the accept wait
    // (out stays null), so a listener can test its stop flag between calls.
    int Accept(CCommunicationInterface** out) override;
    using CCommunicationInterface::Send;
    // An empty buffer is success without writing.
    int Send(const CByteBuffer& data) override;
    // -1 for a buffer of capacity 0. On failure the count is 0.
    int Receive(CByteBuffer& data) override;
    // Shuts the socket down and closes it; -1 when no socket is held.
    int Close() override;

    const PString& GetHost() const { return m_sHost; }
    unsigned int GetPort() const { return m_ui4Port; }

private:
    // Lends the descriptor to one call for the guard's scope; Socket() is
    // -1 when none is held.
    class CLoan
    {
    public:
        explicit CLoan(CSocketInterface& owner);
        CLoan(const CLoan&) = delete;
        CLoan& operator=(const CLoan&) = delete;
        ~CLoan();
        int Socket() const { return m_i4Socket; }

    private:
        CSocketInterface& m_owner;
        int m_i4Socket;
    };
    // Gives up a lent descriptor that a failed connect left unusable: it is
    // closed when the last loan ends.
    void drop(int socket);

    int m_i4Socket;
    bool m_bOpen;
    PString m_sHost;
    unsigned int m_ui4Port;

    CMutex m_clMutex;
    unsigned int m_ui4Borrowed;
    // Shut down by Close while lent; closed when the last call returns.
    int m_i4ClosePending;
};
