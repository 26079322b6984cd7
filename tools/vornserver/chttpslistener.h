#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A small HTTPS server on 127.0.0.1 that hands each request over as it came
// over the wire: the header lines in their order, names and values as sent.
// One request per connection; every answer closes it.
class CHttpsListener
{
public:
    struct stRequest
    {
        std::string m_sMethod;
        std::string m_sTarget;  // as sent, query included
        std::string m_sPath;    // the target up to "?", percent-decoded
        std::string m_sVersion; // "HTTP/1.0", "HTTP/1.1"
        std::vector<std::pair<std::string, std::string>> m_headers;
        std::string m_sHead; // the request line and header lines, as received
        std::string m_sBody;

        // The first header of that name (any case), or empty.
        std::string Header(const std::string& name) const;
    };
    struct stAnswer
    {
        int m_i4Status = 200;
        std::string m_sContentType;
        std::string m_sBody;
        // Promise that many body bytes, send none and close.
        size_t m_uiCutShort = 0;
    };
    using Handler = std::function<void(const stRequest&, stAnswer&)>;

    CHttpsListener() = default;
    ~CHttpsListener();
    CHttpsListener(const CHttpsListener&) = delete;
    CHttpsListener& operator=(const CHttpsListener&) = delete;

    // Loads the server's certificate and key and, when clientCa is not
    // empty, requires client certificates issued by it. Empty, or the reason.
    std::string Setup(const std::string& certificate, const std::string& key, const std::string& clientCa);
    // Binds 127.0.0.1:port (0: a free port); the port, or -1.
    int Bind(int port);
    // Serves until Stop; each connection in a thread of its own.
    void Listen(const Handler& handler);
    // Ends Listen and every connection; Listen returns once they are done.
    void Stop();

    // Reads one request head and body; false for a broken request.
    static bool Parse(const std::string& head, stRequest& request);

private:
    void Connection(int fd, const Handler& handler);
    static bool ReadRequest(SSL* ssl, stRequest& request);
    static void WriteAnswer(SSL* ssl, const stAnswer& answer);

    SSL_CTX* m_pContext = nullptr;
    int m_i4Listen = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    bool m_bStopping = false;
    std::condition_variable m_done;
    std::set<int> m_open; // connections being served
};
