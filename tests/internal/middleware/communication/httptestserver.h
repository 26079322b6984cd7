#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// An answer far larger than any reply limit, streamed chunked or with a
// Content-Length, counting the bytes that left the server. The server
// thread may still stream or finish an answer when the test's fixture
// (this object first, then the server) is destroyed: what it touches is
// shared with its providers and lives until they are gone.
class CHugeAnswer
{
public:
    static constexpr size_t m_ui8Length = 256u * 1024u * 1024u;

    void Chunked(httplib::Response& res)
    {
        std::shared_ptr<stState> state = m_state;
        res.set_chunked_content_provider(
            "text/xml",
            [state](size_t offset, httplib::DataSink& sink)
            { return Stream(*state, offset, m_ui8Length - offset, sink); },
            [state](bool) { Finished(*state); });
    }
    void WithLength(httplib::Response& res)
    {
        std::shared_ptr<stState> state = m_state;
        res.set_content_provider(
            m_ui8Length, "text/xml",
            [state](size_t offset, size_t length, httplib::DataSink& sink)
            { return Stream(*state, offset, length, sink); },
            [state](bool) { Finished(*state); });
    }

    // Waits until the server has finished (or given up on) the next answer,
    // then gives the bytes it sent.
    bool WaitForNext(size_t& sent)
    {
        stState& state = *m_state;
        std::unique_lock<std::mutex> lock(state.m_mutex);
        const int wanted = ++state.m_waited;
        const bool done =
            state.m_finished.wait_for(lock, std::chrono::seconds(60), [&] { return state.m_done >= wanted; });
        sent = state.m_sent.exchange(0);
        return done;
    }

private:
    struct stState
    {
        std::atomic<size_t> m_sent{0};
        std::mutex m_mutex;
        std::condition_variable m_finished;
        int m_done = 0;
        int m_waited = 0;
    };

    static bool Stream(stState& state, size_t offset, size_t length, httplib::DataSink& sink)
    {
        static const std::string chunk(64u * 1024u, 'x');
        if (offset >= m_ui8Length)
        {
            sink.done();
            return true;
        }
        const size_t n = std::min(length, chunk.size());
        if (!sink.write(chunk.data(), n))
        {
            return false;
        }
        state.m_sent += n;
        return true;
    }
    static void Finished(stState& state)
    {
        std::lock_guard<std::mutex> lock(state.m_mutex);
        ++state.m_done;
        state.m_finished.notify_all();
    }

    std::shared_ptr<stState> m_state = std::make_shared<stState>();
};
