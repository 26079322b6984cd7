#pragma once

// IPv4 TCP sockets of the plain-function layer. A socket is an int
// descriptor; -1 stands for no socket. Failed system calls are mapped by
// getSockError; the functions' own time-outs give -4, a peer that closed the
// connection -11, a host name that cannot be resolved -12, a descriptor that
// is not open 0 (never -4, so a loop that waits on -4 does not spin).

#include "preturninfo.h"

// Waits of the socket functions in milliseconds. The defaults are the
// system's: accept returns at least every 2 s (two 1 s waits), connect gives
// up after 10 s, a receive after 1 s + 60 s of silence, a send after 60 s
// without progress. Process-wide; tests shorten them.
struct stP_SOCKET_TIMEOUTS
{
    unsigned int m_ui4AcceptFirstMs;
    unsigned int m_ui4AcceptSecondMs;
    unsigned int m_ui4ConnectMs;
    unsigned int m_ui4RecvFirstMs;
    unsigned int m_ui4RecvSecondMs;
    unsigned int m_ui4SendMs;
};
constexpr stP_SOCKET_TIMEOUTS P_DEFAULT_SOCKET_TIMEOUTS = {1000, 1000, 10000, 1000, 60000, 60000};
void P_getSocketTimeouts(stP_SOCKET_TIMEOUTS* timeouts);
void P_setSocketTimeouts(const stP_SOCKET_TIMEOUTS* timeouts);
// Changes with every P_setSocketTimeouts, so a holder of waits that
// P_setSocketWaits put on a socket knows when to put them there again.
unsigned int P_getSocketTimeoutsGeneration();

// System error number of a socket call to a status code.
int getSockError(int err);

// Nothing to prepare on this platform. 1.
int P_initSocketEnv();
int P_closeSocketEnv();

// A new stream socket (close-on-exec). 1; -1 on a null out pointer.
int P_createSocket(int* sock);
int P_createSocketEx(int* sock, int family);

// Binds to host (null or empty: all local addresses) and port, with
// SO_REUSEADDR. -1 "Invalid parameter!" for socket -1 or a port outside
// 1..65535; -12 "Host not found"; else the mapped code with the system text.
int P_bind(int sock, unsigned int port);
int P_bindEx(int sock, const char* host, unsigned int port, stP_RETURNINFO* info);
// Backlog 256.
int P_listen(int sock);

// Waits for a connection (about 2 s by default). 1 with the new socket
// (TCP_NODELAY set); -4 when none arrived. The peer's dotted address goes into address when it
// fits (16 bytes hold every address).
int P_accept(int sock, int* client);
int P_acceptEx(int sock, int* client, char* address, unsigned int size);

// Connects within 10 s. 1 (TCP_NODELAY set); -1 for socket -1, a null or empty host or a bad
// port; -12 when the host cannot be resolved (socket left open). Any failure
// after the connection was started closes the socket; the caller must not
// use it again.
int P_connect(int sock, const char* host, unsigned int port);
int P_connect_INET(int sock, const char* host, unsigned int port);
// P_connect_INET that leaves closing to the caller: with mustClose given, a
// failure after the attempt started sets it to 1 and keeps the socket open
// (a -12 or -1 alone does not tell whether the attempt had started); with
// a null mustClose it closes the socket as P_connect_INET does.
int P_connectEx(int sock, const char* host, unsigned int port, int* mustClose);
// Blocking connect of a UNIX-domain socket; at most 107 bytes of the path count.
int P_connect_UNIX(int sock, const char* path);

// Writes every byte. 1 (at once for length 0); -1 for socket -1 or null data;
// -4 when the peer takes nothing for the send wait; -11 when a write reports
// 0 bytes; else the mapped code (a closed peer gives 0).
int P_send(int sock, const void* data, unsigned int length);
// One read of at most *length bytes after up to 1 s + 60 s of waiting. 1 with
// the count read in *length; -1 for bad arguments or a length of 0; -4 on
// time-out; -11 at end of stream; else the mapped code.
int P_recv(int sock, void* buffer, unsigned int* length);

// Puts the current receive wait (first + second) and send wait on a
// blocking socket as its own time-outs, so that P_recvTimed and a waiting
// P_sendv block in the kernel without a poll. 1; -1 for socket -1; -9 when
// the socket is non-blocking or a wait is 0 (the system takes 0 as no limit):
// use P_recv and P_send instead; else the mapped code (0 for a descriptor
// that is not open).
int P_setSocketWaits(int sock);
// P_recv on a socket that P_setSocketWaits prepared (and that stayed
// blocking): one blocking read, the same results. A signal that cuts it
// short hands over to P_recv.
int P_recvTimed(int sock, void* buffer, unsigned int* length);

// A piece of a gathering write.
struct stP_SOCKET_SLICE
{
    const void* m_pData;
    unsigned int m_ui4Length;
};
constexpr unsigned int P_MAX_SOCKET_SLICES = 16;
// Writes the slices in order, all of them in one write when the socket takes
// them. With prepared set the socket is one that P_setSocketWaits prepared
// and each write blocks for at most its send time-out; otherwise writes do
// not block and room is waited for as in P_send. Results as P_send; -1 for
// a null slice list, more than P_MAX_SOCKET_SLICES slices or null data in a
// slice that is not empty.
int P_sendv(int sock, const stP_SOCKET_SLICE* slices, unsigned int count, int prepared);

// Waits until readable (direction 1) or writable (anything else). 1; -4 on
// time-out; -1 for socket -1; else the mapped code.
int P_socketHasData(int sock, int direction, unsigned int timeoutSec);
int P_setSocketNonBlocking(int sock, int nonBlocking);
// Shuts both directions down, then closes. 1; -1 for socket -1.
int P_closeSocket(int sock);
// Shuts both directions down and keeps the descriptor, so a thread waiting
// on the socket wakes up before it is closed. 1; -1 for socket -1; else the
// mapped code.
int P_shutdownSocket(int sock);
