#pragma once

#include <atomic>
#include <memory>

#include "ccommunicationinterface.h"
#include "cmutex.h"

// Plain IPv4 TCP transport: listeners (Bind, Listen, Accept), outgoing
// connections (Connect) and accepted connections. Used by one thread at a
// time, except that Close may come from another thread to end a connection:
// it wakes a Receive or Accept blocked in that thread, and the descriptor is
// released only once that call has returned, so it is never reused under it.
//
// A connection's first Send or Receive puts the process-wide waits on its
// socket as the socket's own time-outs, so a call is one blocking system
// call with the same limits. A receive asked for less than 4 KiB reads up to
// 4 KiB; what was not asked for stays with the connection and is handed out
// by the next receives, before anything new is read.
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
    // One gathering write (more when the socket takes less at a time); no
    // byte at all is success without writing. -1 also for more than 16 parts.
    int SendParts(const stSendPart* parts, unsigned int count) override;
    // -1 for a buffer of capacity 0. On failure the count is 0.
    int Receive(CByteBuffer& data) override;
    int ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count) override;
    bool HasReadAhead() const override;
    // Shuts the socket down and closes it; -1 when no socket is held.
    int Close() override;
    // Waits until a receive would not block (data read ahead or arriving,
    // end of stream or an error). In the receiving thread only. 1; -4 after
    // timeoutMs; -1 when no socket is held.
    int WaitReadable(unsigned int timeoutMs);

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
        // Tells apart descriptors that reuse one number.
        unsigned int Connection() const { return m_ui4Connection; }
        unsigned int Generation() const { return m_ui4Generation; }
        // 1 / 0 whether the socket carries the current waits; -1 not known.
        int WaitsSet() const { return m_i4WaitsSet; }

    private:
        CSocketInterface& m_owner;
        int m_i4Socket;
        unsigned int m_ui4Connection;
        unsigned int m_ui4Generation;
        int m_i4WaitsSet;
    };
    // Gives up a lent descriptor that a failed connect left unusable: it is
    // closed when the last loan ends.
    void drop(int socket);
    // Ends a loan; the last one out closes a descriptor Close left pending.
    void giveBack();
    // Closes the pending descriptor when no loan runs. Under the mutex.
    void closePendingIfIdle();
    static int socketOf(unsigned long long held) { return static_cast<int>(static_cast<unsigned int>(held)); }
    static unsigned int connectionOf(unsigned long long held) { return static_cast<unsigned int>(held >> 32); }
    static unsigned long long held(unsigned int connection, int socket)
    {
        return static_cast<unsigned long long>(connection) << 32 | static_cast<unsigned int>(socket);
    }
    // Whether the lent socket carries the current waits, putting them there
    // first when it does not yet.
    bool waitsSet(const CLoan& loan);
    // One receive for ReceiveInto on the lent socket.
    int receiveOnce(const CLoan& loan, unsigned char* data, unsigned int* length);
    // Read-ahead bytes of the open descriptor's connection are there. The
    // descriptor is looked at first; one that is open carries the count of
    // its connection, and bytes of another connection do not count.
    bool readAheadHeld() const
    {
        if (m_ui4ReadFrom >= m_ui4ReadTo)
        {
            return false;
        }
        const unsigned long long now = m_ui8Held.load();
        return socketOf(now) != -1 && m_ui4ReadConnection == connectionOf(now);
    }
    // Hands out read-ahead bytes (there must be some). 1.
    int takeReadAhead(unsigned char* data, unsigned int capacity, unsigned int& count);

    // The descriptor (-1 when none) in the low half and the count of its
    // connection in the high half, in one word so that a reader gets both
    // of one descriptor. Written under the mutex, read without it.
    std::atomic<unsigned long long> m_ui8Held;
    bool m_bOpen;
    PString m_sHost;
    unsigned int m_ui4Port;

    // Guards Close, Create and drop against each other and the hand-over of
    // a pending close; calls on the descriptor do not take it.
    CMutex m_clMutex;
    // Loans running now.
    std::atomic<unsigned int> m_ui4Borrowed;
    // Shut down by Close while lent; closed when the last loan ends.
    std::atomic<int> m_i4ClosePending;
    // What waitsSet last saw: connection count, waits generation (low 31
    // bits; a match after 2^31 changes is not a concern) and whether the
    // socket took the waits.
    std::atomic<unsigned long long> m_ui8Waits;

    // Bytes read ahead, [from, to) of the connection they came from; touched
    // only by the receiving thread.
    std::unique_ptr<unsigned char[]> m_pReadAhead;
    unsigned int m_ui4ReadFrom;
    unsigned int m_ui4ReadTo;
    unsigned int m_ui4ReadConnection;
};
