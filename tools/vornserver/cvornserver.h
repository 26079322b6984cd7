#pragma once

#include <httplib.h>

#include "chttpslistener.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// The stand-in central server. It serves the node's requests over HTTPS
// from a data folder:
//   keys/current          UID of the data store's active key (text)
//   keys/<UID>.key        raw key bytes
//   files/index           the policy index, served as it stands
//   files/<name>          the policy files ("/" allowed in names)
// Registration, status and metering are answered from memory. A plain-HTTP
// control port on 127.0.0.1 scripts answers, releases stalls and hands out
// the log of requests, each with its header lines as sent (see Usage in
// main.cpp). Never redirects.
class CVornServer
{
public:
    struct stSettings
    {
        std::string m_sDataFolder;
        std::string m_sCertificate;
        std::string m_sKey;
        std::string m_sClientCa; // empty: no client certificate required
        std::string m_sLogFile;  // empty: standard error
        int m_i4Port = 0;
        int m_i4ControlPort = 0;
    };

    explicit CVornServer(const stSettings& settings);
    ~CVornServer();
    CVornServer(const CVornServer&) = delete;
    CVornServer& operator=(const CVornServer&) = delete;

    // Binds both ports on 127.0.0.1. Empty on success, else the reason.
    std::string Start();
    // Blocks until Stop (or a POST /control/stop).
    void Wait();
    void Stop();
    int Port() const { return m_i4Port; }
    int ControlPort() const { return m_i4ControlPort; }

    static constexpr const char* kRegistrationPath = "/jex/v1/deployment/nodes";
    static constexpr const char* kDownloadPath = "jex/v1/deployment/files/";
    static constexpr const char* kStatusPath = "jex/v1/deployment/status";
    static constexpr const char* kKeyPath = "jex/v1/deployment/keys/";
    static constexpr const char* kMeteringPath = "jex/v1/deployment/metering";

private:
    // One scripted answer for the next request(s) of a kind.
    struct stScript
    {
        std::string m_sKind;   // register, index, file, key, status, meteringsend, meteringfetch, any
        std::string m_sAction; // status, body, stall, hold, close
        int m_i4Status = 200;
        std::string m_sBody;
        int m_i4Count = 1; // 0: until cleared
    };

    using Request = CHttpsListener::stRequest;
    using Response = CHttpsListener::stAnswer;

    void Serve(const Request& request, Response& response);
    std::string KindOf(const Request& request, std::string& rest) const;
    bool ApplyScript(const std::string& kind, Response& response);
    void Answer(const std::string& kind, const std::string& rest, const Request& request, Response& response);
    void Record(const Request& request, const std::string& kind);
    void SetupControl();
    std::string ReadData(const std::string& name, bool& found) const;
    std::string KeyDocument(const std::string& uid, bool& found) const;

    stSettings m_settings;
    CHttpsListener m_server;
    std::string m_sSetupFailure;
    httplib::Server m_control;
    std::thread m_serverThread;
    std::thread m_controlThread;
    int m_i4Port = 0;
    int m_i4ControlPort = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<stScript> m_scripts;
    std::string m_sLog; // JSON array elements, comma separated
    unsigned int m_ui4Requests = 0;
    unsigned int m_ui4Stalled = 0;
    unsigned long long m_ui8ReleaseGeneration = 0;
    bool m_bStopping = false;
    std::map<std::string, std::string> m_meterings; // operation -> count
    unsigned int m_ui4NodeId = 0;
    FILE* m_pLog = nullptr;
};
