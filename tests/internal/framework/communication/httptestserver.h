#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// An HTTP server on 127.0.0.1 for the length of a test; routes are set on
// `server` before Start.
class CTestHttpServer
{
public:
    explicit CTestHttpServer(std::unique_ptr<httplib::Server> instance = std::make_unique<httplib::Server>())
        : server(std::move(instance))
    {
    }
    ~CTestHttpServer()
    {
        server->stop();
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }
    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

    void Start()
    {
        m_port = server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { server->listen_after_bind(); });
        // A stop before the accept loop runs would not end it.
        while (!server->is_running())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string Url(const std::string& path, const std::string& scheme = "http",
                    const std::string& host = "127.0.0.1") const
    {
        return scheme + "://" + host + ":" + std::to_string(m_port) + path;
    }

    std::unique_ptr<httplib::Server> server;

private:
    int m_port = 0;
    std::thread m_thread;
};
