/*
 * Starts a server as a child process and drives it from the test over two channels: files written
 * into its data folder, and HTTP posts and gets on a control port bound to the loopback address.
 * The constructor does the work in a fixed order: folders, certificates, first key, then the
 * server, whose first output line tells both port numbers. Failure is reported through Ready() and
 * not by an exception, so a test must check that before using anything else. The destructor ends
 * the child and reaps it.
 */
#pragma once

// Runs the stand-in central server program for one test: a fresh folder
// with test certificates, a data folder (one active key K1), the server on
// free ports, and its control interface.

#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zavtesttempdir.h"

class CVornStandIn
{
public:
    explicit CVornStandIn(bool requireClientCert = false)
    {
        // mkdir creates one level at a time, so parents come before their children.
        mkdir((m_dir / "tls").c_str(), 0700);
        mkdir((m_dir / "data").c_str(), 0700);
        mkdir((m_dir / "data/keys").c_str(), 0700);
        mkdir((m_dir / "data/files").c_str(), 0700);
        mkdir((m_dir / "data/files/tokenelements").c_str(), 0700);
        // Run waits for the certificate step to exit, so the files exist before the server is
        // given their paths.
        m_bReady = Run({"certs", m_dir / "tls"}) == 0;
        SetKey("K1", std::string(32, '\x11'));
        m_dir.Write("data/keys/current", "K1\n");
        if (!m_bReady)
        {
            // Leaves m_pid at -1, so the destructor has no process to stop.
            return;
        }
        std::vector<std::string> args = {"serve", "--data", m_dir / "data", "--cert", m_dir / "tls/server.pem",
                                         "--key", m_dir / "tls/server.key", "--log", m_dir / "requests.log"};
        if (requireClientCert)
        {
            args.push_back("--client-ca");
            args.push_back(m_dir / "tls/ca.pem");
        }
        int out[2];
        if (pipe(out) != 0)
        {
            m_bReady = false;
            return;
        }
        m_pid = fork();
        if (m_pid == 0)
        {
            // The child's standard output becomes the pipe's write end, which carries the line
            // with the ports back to the parent.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            Exec(args);
        }
        // While the parent held its own copy of the write end, a child that died early would never
        // produce EOF and fgets would block forever.
        close(out[1]);
        // The first line comes once both ports are bound, or EOF if it failed.
        FILE* stream = fdopen(out[0], "r");
        char line[128] = {};
        // Both numbers must parse: "listening 40001 40002" gives m_i4Port 40001 and m_i4Control
        // 40002, while a line with one number leaves the object not ready.
        m_bReady = stream != nullptr && fgets(line, sizeof(line), stream) != nullptr &&
                   sscanf(line, "listening %d %d", &m_i4Port, &m_i4Control) == 2;
        if (stream != nullptr)
        {
            fclose(stream);
        }
    }
    ~CVornStandIn()
    {
        // The test matters beyond tidiness: kill with pid -1 would signal every process the user
        // may signal.
        if (m_pid > 0)
        {
            // Has to go out before SIGTERM, while the control port can still answer. The waitpid
            // below then collects the child so that no zombie remains.
            Release();
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    // A copy would hold the same pid, and both destructors would try to stop it.
    CVornStandIn(const CVornStandIn&) = delete;
    CVornStandIn& operator=(const CVornStandIn&) = delete;

    bool Ready() const { return m_bReady; }
    std::string Url(const std::string& host = "localhost") const
    {
        return "https://" + host + ":" + std::to_string(m_i4Port) + "/";
    }
    std::string CaFile() const { return m_dir / "tls/ca.pem"; }
    std::string Tls(const std::string& name) const { return m_dir / ("tls/" + name); }
    int Port() const { return m_i4Port; }

    void SetKey(const std::string& uid, const std::string& bytes) const
    {
        m_dir.Write("data/keys/" + uid + ".key", bytes);
    }
    // Only the name is written; the key itself must be stored with SetKey under the same uid.
    void SetCurrentKey(const std::string& uid) const { m_dir.Write("data/keys/current", uid + "\n"); }
    void SetFile(const std::string& name, const std::string& content) const
    {
        m_dir.Write("data/files/" + name, content);
    }
    void RemoveFile(const std::string& name) const { unlink((m_dir / ("data/files/" + name)).c_str()); }

    // One scripted answer: kind, action ("status", "stall", "close"), status, body, count.
    bool Script(const std::string& kind, const std::string& action, int status = 200,
                const std::string& body = "", int count = 1)
    {
        Json::Value script(Json::objectValue);
        script["request"] = kind;
        script["action"] = action;
        script["status"] = status;
        script["body"] = body;
        script["count"] = count;
        Json::StreamWriterBuilder builder;
        return Post("/control/script", Json::writeString(builder, script));
    }
    bool Clear() { return Post("/control/clear", ""); }
    bool Release() { return Post("/control/release", ""); }
    bool SetMetering(const std::string& json) { return Post("/control/metering", json); }
    bool ResetLog() { return Post("/control/resetlog", ""); }
    // Blocks until n requests are held by a stall script.
    bool WaitStalled(unsigned int n = 1)
    {
        httplib::Client client("127.0.0.1", m_i4Control);
        // The answer may be held back until enough requests have stalled, so the client has to
        // wait up to 90 seconds for it.
        client.set_read_timeout(90, 0);
        auto result = client.Get(("/control/stalled?n=" + std::to_string(n)).c_str());
        return result && std::stoul(result->body) >= n;
    }
    Json::Value Log()
    {
        httplib::Client client("127.0.0.1", m_i4Control);
        auto result = client.Get("/control/log");
        // Remains a null value if the request fails. Iterating over null yields no entries, so
        // Requests then returns an empty list.
        Json::Value root;
        if (result)
        {
            Json::CharReaderBuilder builder;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            reader->parse(result->body.data(), result->body.data() + result->body.size(), &root, &errors);
        }
        return root;
    }
    // Requests of one kind in the log.
    std::vector<Json::Value> Requests(const std::string& kind)
    {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : Log())
        {
            if (entry["kind"].asString() == kind)
            {
                found.push_back(entry);
            }
        }
        return found;
    }
    static std::string Header(const Json::Value& request, const std::string& name)
    {
        // Names are compared without regard to case and repeated headers are joined by commas:
        // "X-A: 1" and "x-a: 2" give "1,2". A missing header gives an empty string.
        std::string values;
        for (const Json::Value& pair : request["headers"])
        {
            if (strcasecmp(pair[0].asCString(), name.c_str()) == 0)
            {
                values += (values.empty() ? "" : ",") + pair[1].asString();
            }
        }
        return values;
    }

private:
    static void Exec(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        std::string program = ZAV_VORNSERVER;
        argv.push_back(&program[0]);
        // execv takes pointers to non-const characters, so they point into this copy, which must
        // not grow or go away once they are collected.
        std::vector<std::string> copy = args;
        for (std::string& arg : copy)
        {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    static int Run(const std::vector<std::string>& args)
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            Exec(args);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code and counts as -1, so it can't pass for
        // success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Post(const std::string& path, const std::string& body)
    {
        httplib::Client client("127.0.0.1", m_i4Control);
        auto result = client.Post(path.c_str(), body, "application/json");
        return result && result->status == 200;
    }

    CZavTestTempDir m_dir;
    bool m_bReady = false;
    // Above 0 only in the parent after a successful fork.
    pid_t m_pid = -1;
    int m_i4Port = 0;
    int m_i4Control = 0;
};
