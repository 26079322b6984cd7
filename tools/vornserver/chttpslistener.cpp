/*
 * Serves HTTPS on the loopback address, passing each parsed request to a caller's handler and
 * sending back the answer it fills in. Setup and Bind must succeed, in that order, before Listen,
 * which blocks until Stop is called from another thread or from a handler. Listen gives each
 * accepted socket to a detached thread, where Connection does the TLS handshake, ReadRequest
 * collects the bytes and calls Parse, and WriteAnswer replies. The mutex guards the stop flag and
 * the set of sockets being served; Listen and the destructor wait on that set.
 */
#include "chttpslistener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pconvert.h"

namespace
{
// Bounds of what a request may bring.
constexpr size_t kMaxHead = 64 * 1024;
// Compared with the announced Content-Length, so a larger body is refused before the rest of it is
// read.
constexpr size_t kMaxBody = 64 * 1024 * 1024;
// A client that sends nothing for this long is dropped.
constexpr int kReadTimeoutSeconds = 5;

const char* reason(int status)
{
    switch (status)
    {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Decodes once, from left to right: "%41b" becomes "Ab" (4 * 16 + 1 = 65), and "%2541" becomes
// "%41", not "A". An incomplete or invalid sequence such as "%4" or "%zz" is copied as it stands,
// and "+" stays a plus.
std::string decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && P_hexDigitValue(text[i + 1]) >= 0 && P_hexDigitValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(P_hexDigitValue(text[i + 1]) * 16 + P_hexDigitValue(text[i + 2]));
            i += 2;
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

// Repeats SSL_write until all bytes are out, since one call may take only part. An empty string
// succeeds without a call, which matters because SSL_write with length zero is undefined.
bool writeAll(SSL* ssl, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

// Header names are compared without regard to case, as HTTP requires. An absent header and one
// with an empty value look the same to the caller.
std::string CHttpsListener::stRequest::Header(const std::string& name) const
{
    for (const auto& header : m_headers)
    {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return header.second;
    }
    return std::string();
}

CHttpsListener::~CHttpsListener()
{
    Stop();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The connection threads are detached and use this object's mutex and TLS context, so the
        // wait comes before anything is released.
        m_done.wait(lock, [this] { return m_open.empty(); });
    }
    if (m_i4Listen >= 0)
        close(m_i4Listen);
    for (int fd : m_wake)
    {
        if (fd >= 0)
            close(fd);
    }
    SSL_CTX_free(m_pContext);
}

std::string CHttpsListener::Setup(const std::string& certificate, const std::string& key,
                                  const std::string& clientCa)
{
    m_pContext = SSL_CTX_new(TLS_server_method());
    if (m_pContext == nullptr)
        return "cannot make a TLS context";
    SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(m_pContext, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_pContext, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_pContext) != 1)
        return "cannot load the server certificate or key";
    if (!clientCa.empty())
    {
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCa.c_str());
        if (names == nullptr || SSL_CTX_load_verify_locations(m_pContext, clientCa.c_str(), nullptr) != 1)
        {
            // Reached with a null list as well, which this call accepts. On success the context
            // takes the list over, so it is freed only here.
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            return "cannot load the client CA";
        }
        SSL_CTX_set_client_CA_list(m_pContext, names);
        // Without the second flag a client that sends no certificate would still complete the
        // handshake; the list set above only tells clients which issuers are accepted.
        SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return std::string();
}

// The pipe lets Stop wake the poll in Listen. A failure at any step returns -1 and leaves the
// descriptors made so far to the destructor.
int CHttpsListener::Bind(int port)
{
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        return -1;
    m_i4Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_i4Listen < 0)
        return -1;
    const int on = 1;
    setsockopt(m_i4Listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // getsockname overwrites the address with the one actually bound, so for port 0 the number
    // returned is the one the system chose.
    if (bind(m_i4Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_i4Listen, 128) != 0 ||
        getsockname(m_i4Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

void CHttpsListener::Listen(const Handler& handler)
{
    for (;;)
    {
        pollfd fds[2] = {{m_i4Listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        // The byte in the pipe is never read, so the pipe stays readable and the wake-up cannot be
        // lost, even if Stop ran before poll was entered.
        if (fds[1].revents != 0)
            break;
        const int fd = accept4(m_i4Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Held across the flag test and the insertion, so Stop either finds this socket in the set
        // and shuts it down, or has already set the flag and the socket is closed here.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping)
        {
            close(fd);
            break;
        }
        m_open.insert(fd);
        // The handler is copied into the thread, so it does not depend on the caller's object.
        // Copies run at the same time, so state they share needs its own locking.
        std::thread([this, fd, handler] { Connection(fd, handler); }).detach();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_open.empty(); });
}

void CHttpsListener::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call does nothing, so the destructor can call Stop after the owner already has.
    if (m_bStopping)
        return;
    m_bStopping = true;
    if (m_wake[1] >= 0)
    {
        const char byte = 0;
        (void)write(m_wake[1], &byte, 1);
    }
    // Clients blocked in a read or write are let go.
    for (int fd : m_open)
        shutdown(fd, SHUT_RDWR);
}

void CHttpsListener::Connection(int fd, const Handler& handler)
{
    // The limits apply to each wait on the socket, handshake included, and not to the request as a
    // whole. When one expires, the SSL call fails and the connection ends.
    timeval timeout = {kReadTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    SSL* ssl = SSL_new(m_pContext);
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1)
    {
        stRequest request;
        stAnswer answer;
        if (ReadRequest(ssl, request))
        {
            handler(request, answer);
        }
        else
        {
            // Covers a request that was cut off or timed out as well as a malformed one; the
            // handler is not called for any of them.
            answer.m_i4Status = 400;
        }
        WriteAnswer(ssl, answer);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(fd);
    m_done.notify_all();
}

// For "GET /a%20b?x=1 HTTP/1.1" the spaces are at 3 and 14, so the target is the 10 characters
// "/a%20b?x=1" and the path is "/a b". The query is cut off before decoding, so an encoded "%3F"
// stays part of the path. The head comes without its closing blank line.
bool CHttpsListener::Parse(const std::string& head, stRequest& request)
{
    size_t end = head.find("\r\n");
    const std::string line = head.substr(0, end);
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    request.m_sMethod = line.substr(0, first);
    request.m_sTarget = line.substr(first + 1, second - first - 1);
    request.m_sVersion = line.substr(second + 1);
    request.m_sPath = decode(request.m_sTarget.substr(0, request.m_sTarget.find('?')));
    request.m_sHead = head;
    while (end != std::string::npos && end + 2 < head.size())
    {
        const size_t start = end + 2;
        end = head.find("\r\n", start);
        const std::string text = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = text.find(':');
        // A line without a colon, or with nothing before it, makes the whole request invalid.
        if (colon == std::string::npos || colon == 0)
            return false;
        const size_t value = text.find_first_not_of(" \t", colon + 1);
        const size_t last = text.find_last_not_of(" \t");
        request.m_headers.emplace_back(text.substr(0, colon), value == std::string::npos || last < value
                                                                   ? std::string()
                                                                   : text.substr(value, last - value + 1));
    }
    return true;
}

bool CHttpsListener::ReadRequest(SSL* ssl, stRequest& request)
{
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[16384];
    // A read can bring part of the body along with the end of the head, so everything is gathered
    // in one string and split afterwards.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        if (data.size() > kMaxHead)
            return false;
        const int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    if (!Parse(data.substr(0, headEnd), request))
        return false;
    // Chunked bodies are not decoded; a body is measured by Content-Length alone.
    if (!request.Header("Transfer-Encoding").empty())
        return false;
    const std::string length = request.Header("Content-Length");
    size_t wanted = 0;
    if (!length.empty())
    {
        char* stop = nullptr;
        const unsigned long long value = strtoull(length.c_str(), &stop, 10);
        // The number must reach the end of the text, so "12abc" is refused. Without the header the
        // body length is zero.
        if (*stop != '\0' || value > kMaxBody)
            return false;
        wanted = static_cast<size_t>(value);
    }
    request.m_sBody = data.substr(headEnd + 4);
    while (request.m_sBody.size() < wanted)
    {
        const int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        request.m_sBody.append(buffer, static_cast<size_t>(n));
    }
    // Drops bytes received beyond the announced length; with one request per connection, nothing
    // reads them later.
    request.m_sBody.resize(wanted);
    return true;
}

void CHttpsListener::WriteAnswer(SSL* ssl, const stAnswer& answer)
{
    std::string head = "HTTP/1.1 " + std::to_string(answer.m_i4Status) + " " + reason(answer.m_i4Status) + "\r\n";
    if (!answer.m_sContentType.empty())
        head += "Content-Type: " + answer.m_sContentType + "\r\n";
    // A cut-short value of 10 announces 10 bytes and sends none, so the client sees the connection
    // end in the middle of the body.
    head += "Content-Length: " + std::to_string(answer.m_uiCutShort > 0 ? answer.m_uiCutShort : answer.m_sBody.size()) +
            "\r\nConnection: close\r\n\r\n";
    if (writeAll(ssl, head) && answer.m_uiCutShort == 0)
        writeAll(ssl, answer.m_sBody);
}
