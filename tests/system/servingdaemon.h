#pragma once

// A daemon serving protect requests against the stand-in central server
// and the stand-in audit server, with the helpers the system tests share.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "auditstandin.h"
#include "vornstandin.h"
#include "zavserverprocess.h"
#include "zavtestport.h"

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The token file of the sample policy's token element, as the stand-in
// central server's tool writes it (a fresh codebook each time).
constexpr const char* kTokenElement = "TE_NUMERIC";

inline std::string tokenFile()
{
    CZavTestTempDir dir;
    std::string output;
    const std::string path = dir / kTokenElement;
    if (RunProgram({ZAV_VORNSERVER, "tokenfile", path, "--name", kTokenElement}, output) != 0)
        return "";
    return readFile(path);
}

// The sample policy and its token file on the stand-in, with an index
// listing both.
inline void serveSamplePolicy(const CVornStandIn& vorn, const std::string& index)
{
    vorn.SetFile("policy.json", readFile(ZAV_SAMPLE_POLICY));
    vorn.SetFile(std::string("tokenelements/") + kTokenElement, tokenFile());
    vorn.SetFile("index", index);
}

// The stand-in audit server of one test, in a folder of its own.
class AuditServer
{
public:
    AuditServer() : m_standIn(m_dir.Path()) { m_bReady = m_standIn.Start(); }
    bool Ready() const { return m_bReady; }
    // The section "audit" that sends to the stand-in, polling every second.
    std::string Config() const { return "[audit]\nurl = " + m_standIn.Url() + "\neventpollinterval = 1\n"; }
    // The elements received that hold every one of the texts.
    int Count(const std::vector<std::string>& texts)
    {
        std::istringstream in(m_standIn.Elements());
        std::string line;
        int n = 0;
        while (std::getline(in, line))
        {
            bool all = true;
            for (const std::string& text : texts)
                all = all && line.find(text) != std::string::npos;
            n += all ? 1 : 0;
        }
        return n;
    }
    CAuditStandIn& StandIn() { return m_standIn; }

private:
    CZavTestTempDir m_dir;
    CAuditStandIn m_standIn;
    bool m_bReady = false;
};

constexpr const char* kIndex = "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":%TS%,\"file\":["
                           "{\"name\":\"policy.json\",\"uid\":\"%UID%\"},"
                           "{\"name\":\"tokenelements/TE_NUMERIC\",\"uid\":\"t1\"}]}}";

// A changed file has a new uid in the index.
inline std::string indexAt(long long timestamp, const std::string& uid = "u1")
{
    std::string text = kIndex;
    text.replace(text.find("%TS%"), 4, std::to_string(timestamp));
    text.replace(text.find("%UID%"), 5, uid);
    return text;
}

// The stand-in with the sample policy and a daemon whose protector
// listener serves on a free loopback port.
class ServingDaemon
{
public:
    // The daemon's working folder is made fresh under base.
    explicit ServingDaemon(const std::string& base = "/tmp") : m_daemon(base)
    {
        serveSamplePolicy(m_vorn, indexAt(1700000001));
    }

    // Starts the daemon; a port taken meanwhile by someone else is tried
    // again with another.
    bool Start(const std::string& more = "")
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            m_ui4Port = ZavFreeLoopbackPort();
            std::string tls;
            if (m_bTls)
            {
                m_ui4TlsPort = ZavFreeLoopbackPort();
                tls = "[security]\ncertuserpasswordfile = " + TlsFile("certcredentials.bin") +
                      "\n[ssl]\nserver = 2\ncacertificate = " + TlsFile("ca.der") +
                      "\nservercertificate = " + TlsFile("server.der") +
                      "\nservercertificatekey = " + TlsFile("server.key") +
                      "\n[listeners]\ntls = " + TlsListener() + "\n";
            }
            std::string admin;
            if (m_bAdmin)
            {
                m_ui4AdminPort = ZavFreeLoopbackPort();
                admin = "[administration]\nlistener = tcp, " + std::to_string(m_ui4AdminPort) +
                        "\n[keys]\nkeycredentialfile = " + (m_daemon.Dir() / "admin.cred") + "\n";
            }
            m_daemon.Configure("[logging]\nlevel = ALL\n[policymanagement]\nurl = " + m_vorn.Url() +
                               "\ncafile = " + m_vorn.CaFile() + "\ncertfile = " + m_vorn.Tls("client.pem") +
                               "\ncertkeyfile = " + m_vorn.Tls("client.key") +
                               "\npolicyrefreshinterval = 30\n" + "[applicationprotector]\nlistener = tcp, " +
                               std::to_string(m_ui4Port) + "\n" + m_audit.Config() + tls + admin + more);
            const int started = m_daemon.Count("Application started");
            const int taken = m_daemon.Count("Address in use");
            if (!m_daemon.Start())
                return false;
            if (!m_daemon.WaitFor("Application started", 60, started + 1))
            {
                // Only a port taken meanwhile (a listener that cannot bind
                // ends the start) is worth another try.
                if (m_daemon.Count("Error binding to 127.0.0.1:" + std::to_string(m_ui4AdminPort)) == 0 &&
                    m_daemon.Count("Address in use") == taken)
                    return false;
                m_daemon.Kill();
                continue;
            }
            if (m_daemon.Count("Application protector listener: tcp, " + std::to_string(m_ui4Port)) > 0 &&
                (!m_bTls || m_daemon.Count("Application protector listener: " + TlsListener()) > 0) &&
                (!m_bAdmin || m_daemon.Count("Administration interface created on port " +
                                             std::to_string(m_ui4AdminPort)) > 0))
                return true;
            m_daemon.Kill();
        }
        return false;
    }
    bool Restart()
    {
        const int before = m_daemon.Count("Application started");
        return m_daemon.Start() && m_daemon.WaitFor("Application started", 60, before + 1);
    }

    // A TLS listener beside the plain one, with the files of the operator
    // tool; clients must show a certificate.
    bool WithTls()
    {
        mkdir((m_daemon.Dir() / "tls").c_str(), 0700);
        std::string output;
        m_bTls = RunProgram({ZAV_ZAVCERTS, m_daemon.Dir() / "tls", "--days", "1"}, output) == 0;
        return m_bTls;
    }
    // An administration listener whose login is a credentials file the
    // operator tool writes.
    bool WithAdmin()
    {
        std::string output;
        m_bAdmin =
            RunProgram({ZAV_ZAVCERTS, "credentials", m_daemon.Dir() / "admin.cred", "--user", "officer"},
                       output) == 0;
        m_sAdminPassword = output.substr(0, output.find('\n'));
        return m_bAdmin && m_sAdminPassword.size() == 36;
    }
    // Runs a script through the admin client after its login with the
    // credentials file; its exit status and output.
    int Admin(const std::string& script, std::string& output) const
    {
        return RunProgram({ZAV_ZAVADMIN, "-p", std::to_string(m_ui4AdminPort), "-c",
                           m_daemon.Dir() / "admin.cred", "-e", script},
                          output);
    }
    std::string TlsFile(const std::string& name) const { return m_daemon.Dir() / ("tls/" + name); }
    std::string TlsListener() const { return "ssl, " + std::to_string(m_ui4TlsPort) + ", wq"; }

    // Runs the protector client (over TLS when asked); its exit status and
    // the first output line.
    int Client(const std::string& command, const std::string& user, const std::string& element,
               const std::string& value, std::string& line, bool tls = false) const
    {
        std::vector<std::string> args = {ZAV_PROTECTORCLIENT, "--port", std::to_string(m_ui4Port)};
        if (tls)
            args = {ZAV_PROTECTORCLIENT,
                    "--port",
                    std::to_string(m_ui4TlsPort),
                    "--tls",
                    "--host",
                    "localhost",
                    "--ca",
                    TlsFile("ca.der"),
                    "--cert",
                    TlsFile("client.der"),
                    "--key",
                    TlsFile("client.key"),
                    "--key-credentials",
                    TlsFile("certcredentials.bin")};
        for (const std::string& a :
             {std::string("--user"), user, std::string("--dataelement"), element, command, value})
            args.push_back(a);
        std::string output;
        const int status = RunProgram(args, output);
        line = output.substr(0, output.find('\n'));
        return status;
    }

    CVornStandIn m_vorn;
    AuditServer m_audit;
    CZavServerProcess m_daemon;
    unsigned int m_ui4Port = 0;
    unsigned int m_ui4TlsPort = 0;
    bool m_bTls = false;
    unsigned int m_ui4AdminPort = 0;
    bool m_bAdmin = false;
    std::string m_sAdminPassword;
};

// Waits until the stand-in holds count elements (or the deadline passes).
inline bool AuditElementsReach(AuditServer& audit, long count, int seconds = 60)
{
    return WaitFor([&] { return audit.StandIn().Stat("elements") >= count; }, std::chrono::seconds(seconds));
}

inline std::vector<std::string> protectedBy(const char* user, const char* element, const char* operation = "Protect")
{
    return {std::string("user_name=\"") + user + "\"", std::string("data_element=\"") + element + "\"",
            std::string("operation=\"") + operation + "\""};
}
