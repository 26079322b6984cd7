/*
 * Carries scripts over one loopback TCP connection and brings back their answers. Connect opens
 * the socket with its time-outs; Execute then frames a script, sends it through SendRaw, wipes the
 * frame and has ReadAnswer fetch a 12-byte header and the body it announces. Integers travel high
 * byte first in both directions. The socket descriptor is the only state, with -1 for not
 * connected, and requests carry no number to match answers by, so each answer must be read before
 * the next request.
 */
#include "cadminclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

namespace
{
void PutU32(std::string& out, uint32_t value)
{
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// The caller must make sure that four bytes exist from at on. Each byte passes through unsigned
// char first, because a negative char would spread its sign over the higher bits.
uint32_t GetU32(const std::string& in, size_t at)
{
    return (uint32_t(static_cast<unsigned char>(in[at])) << 24) |
           (uint32_t(static_cast<unsigned char>(in[at + 1])) << 16) |
           (uint32_t(static_cast<unsigned char>(in[at + 2])) << 8) | uint32_t(static_cast<unsigned char>(in[at + 3]));
}

constexpr uint32_t kMaxAnswer = 64u * 1024u * 1024u;
} // namespace

CAdminClient::~CAdminClient()
{
    Close();
}

void CAdminClient::Close()
{
    // The reset to -1 makes a second call, or the destructor after Close, do nothing instead of
    // closing a descriptor number that may by then belong to something else.
    if (m_i4Socket != -1)
    {
        close(m_i4Socket);
        m_i4Socket = -1;
    }
}

bool CAdminClient::Connect(unsigned int port, unsigned int timeoutMs, std::string& error)
{
    Close();
    if (port == 0 || port > 65535)
    {
        error = "port must be 1 to 65535";
        return false;
    }
    m_i4Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_i4Socket < 0)
    {
        error = strerror(errno);
        return false;
    }
    // 1500 ms becomes 1 s and 500000 us. The options are set before connect because on Linux the
    // send time-out also limits how long connect waits.
    struct timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    setsockopt(m_i4Socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(m_i4Socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_i4Socket, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        error = std::string("cannot connect to 127.0.0.1:") + std::to_string(port) + ": " + strerror(errno);
        Close();
        return false;
    }
    return true;
}

std::string CAdminClient::EncodeRequest(const std::string& script)
{
    std::string frame;
    // One allocation: a script may hold a password.
    frame.reserve(17 + script.size());
    // The third header number counts the body: 5 bytes of field header plus the text. For the
    // 8-byte script print(1) it is 13, the field's own length is 8 and the frame has 25 bytes.
    PutU32(frame, 16);
    PutU32(frame, 0);
    PutU32(frame, static_cast<uint32_t>(5 + script.size()));
    frame.push_back(static_cast<char>(6));
    PutU32(frame, static_cast<uint32_t>(script.size()));
    frame += script;
    return frame;
}

bool CAdminClient::DecodeAnswer(const std::string& frame, std::string& answer, int& status)
{
    if (frame.size() < 12 + 5)
    {
        return false;
    }
    size_t at = 12;
    bool haveStatus = false;
    answer.clear();
    while (at + 5 <= frame.size())
    {
        const unsigned char type = static_cast<unsigned char>(frame[at]);
        const uint32_t length = GetU32(frame, at + 1);
        at += 5;
        // Type 1 holds a four-byte number whatever its length says, so the read below stays inside
        // the frame once take has been checked; other types advance by their length.
        const size_t take = type == 1 ? 4 : length;
        if (take > frame.size() - at)
        {
            return false;
        }
        if (type == 6)
        {
            answer = frame.substr(at, take);
        }
        else if (type == 1)
        {
            status = static_cast<int>(GetU32(frame, at));
            haveStatus = true;
        }
        at += take;
    }
    return haveStatus;
}

bool CAdminClient::SendRaw(const std::string& bytes, std::string& error)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL turns
        // a vanished peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = send(m_i4Socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            error = std::string("send failed: ") + strerror(errno);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CAdminClient::ReadExact(size_t count, std::string& out, std::string& error)
{
    out.clear();
    while (out.size() < count)
    {
        char buffer[65536];
        const size_t want = count - out.size() < sizeof(buffer) ? count - out.size() : sizeof(buffer);
        const ssize_t n = recv(m_i4Socket, buffer, want, 0);
        if (n == 0)
        {
            error = "the server closed the connection";
            return false;
        }
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            error = errno == EAGAIN || errno == EWOULDBLOCK ? "no answer within the time-out"
                                                            : std::string("receive failed: ") + strerror(errno);
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool CAdminClient::ReadAnswer(std::string& answer, int& status, std::string& error)
{
    std::string head;
    if (!ReadExact(12, head, error))
    {
        return false;
    }
    const uint32_t length = GetU32(head, 8);
    if (length > kMaxAnswer)
    {
        error = "answer too long";
        return false;
    }
    std::string body;
    if (!ReadExact(length, body, error))
    {
        return false;
    }
    if (!DecodeAnswer(head + body, answer, status))
    {
        error = "malformed answer";
        return false;
    }
    return true;
}

bool CAdminClient::Execute(const std::string& script, std::string& answer, int& status, std::string& error)
{
    if (m_i4Socket == -1)
    {
        error = "not connected";
        return false;
    }
    std::string frame = EncodeRequest(script);
    const bool sent = SendRaw(frame, error);
    // The frame holds the script text, so it is wiped whether or not the send worked, and before
    // the wait for the answer.
    OPENSSL_cleanse(&frame[0], frame.size());
    return sent && ReadAnswer(answer, status, error);
}

bool CAdminClient::IsClosedByPeer(unsigned int timeoutMs)
{
    if (m_i4Socket == -1)
    {
        return true;
    }
    struct pollfd entry = {m_i4Socket, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeoutMs)) <= 0)
    {
        return false;
    }
    char byte;
    // MSG_PEEK leaves the byte for a later read. 0 is an orderly close and a negative result a
    // broken connection, while waiting data counts as open.
    return recv(m_i4Socket, &byte, 1, MSG_PEEK) <= 0;
}
