/*
 * Runs an audit server as a forked child and controls it over HTTP on the loopback address. Start
 * launches the process and waits for the ready file to give its port, from which the URLs and
 * control calls are built, so it has to succeed first. Stop ends the process but keeps the port,
 * so a restarted server is asked for the address its clients already have. The control calls
 * switch how the server answers and read back what it received; tests poll them through WaitFor.
 */
#pragma once

// The stand-in audit server as a child process, with its control interface.

#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Polls a condition until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            // One last check, as the condition may have come true during the sleep. Time is
            // checked only between calls, so a slow condition can overrun the deadline.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class CAuditStandIn
{
public:
    // dir holds the ready file, the store and (with tls) the certificates.
    explicit CAuditStandIn(const std::string& dir, bool tls = false) : m_dir(dir), m_tls(tls) {}
    ~CAuditStandIn() { Stop(); }
    // A copy would hold the same process id, and both destructors would signal it.
    CAuditStandIn(const CAuditStandIn&) = delete;
    CAuditStandIn& operator=(const CAuditStandIn&) = delete;

    // Starts the process (on the port it had before, when restarted).
    bool Start(const std::string& mode = "accept")
    {
        const std::string ready = m_dir + "/standin.ready";
        // A ready file left by an earlier start would end the wait below before the new process is
        // up.
        unlink(ready.c_str());
        std::vector<std::string> args = {ZAV_AUDITSERVER,          "--ready-file", ready, "--store",
                                         m_dir + "/standin.store", "--mode",       mode,  "--port",
                                         std::to_string(m_port)};
        if (m_tls)
        {
            args.push_back("--tls-dir");
            args.push_back(m_dir);
        }
        m_pid = fork();
        if (m_pid == 0)
        {
            // The pointers refer to the strings in args, which live until execv replaces the
            // process image.
            std::vector<char*> argv;
            for (std::string& a : args)
            {
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execv(argv[0], argv.data());
            // Keeps a failed exec from running on as a second copy of the test; the parent then
            // finds no ready file and returns false after 30 seconds.
            _exit(127);
        }
        if (m_pid < 0)
        {
            return false;
        }
        return WaitFor(
            [&]
            {
                std::ifstream in(ready);
                std::string word;
                int port = 0;
                if (in >> word >> port && port > 0)
                {
                    m_port = port;
                    return true;
                }
                return false;
            },
            std::chrono::seconds(30));
    }

    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            // Makes a second Stop, such as the destructor's, do nothing.
            m_pid = -1;
        }
    }

    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/audit") const
    {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    bool SetMode(const std::string& mode)
    {
        auto result = Client().Post("/control/mode", mode, "text/plain");
        return result && result->status == 200;
    }

    // A value of /control/stats, -1 when the stand-in does not answer.
    long Stat(const std::string& name)
    {
        auto result = Client().Get("/control/stats");
        if (!result || result->status != 200)
        {
            return -1;
        }
        std::istringstream in(result->body);
        std::string key;
        long value = 0;
        // The body is read as name and value pairs: with "requests 3 elements 300", asking for
        // "elements" skips the first pair and returns 300. An unknown name also gives -1.
        while (in >> key >> value)
        {
            if (key == name)
            {
                return value;
            }
        }
        return -1;
    }

    // The "request_id" of every element received, in order of arrival.
    std::vector<unsigned long> RequestIds()
    {
        std::vector<unsigned long> ids;
        auto result = Client().Get("/control/elements");
        if (!result)
        {
            return ids;
        }
        const std::regex id("request_id=\"([0-9]+)\"");
        std::istringstream in(result->body);
        std::string line;
        while (std::getline(in, line))
        {
            std::smatch match;
            // A line without an id counts as 0, so the result keeps one entry per line.
            ids.push_back(std::regex_search(line, match, id) ? std::stoul(match[1]) : 0);
        }
        return ids;
    }
    std::string Elements()
    {
        auto result = Client().Get("/control/elements");
        return result ? result->body : std::string();
    }

private:
    httplib::Client Client()
    {
        // A new client for each call, so no connection is carried over a restart.
        httplib::Client client(std::string(m_tls ? "https" : "http") +
                               "://127.0.0.1:" + std::to_string(m_port));
        if (m_tls)
        {
            client.set_ca_cert_path((m_dir + "/ca.pem").c_str());
        }
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        return client;
    }

    std::string m_dir;
    bool m_tls;
    // Above 0 only while there is a child to stop and reap.
    pid_t m_pid = -1;
    // 0 until the first ready file is read.
    int m_port = 0;
};
