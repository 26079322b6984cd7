/*
 * Sets up a listener for a test and gives that test the means to talk to it. Start writes a
 * configuration file around a free port, loads it into the shared application object and has a
 * listener created for a new manager. Tests then connect with options taken from the same port and
 * TLS files, or with a raw socket that can send broken input. WriteTlsFiles must run before
 * TlsSections is used, and ClientOptions reads the port that Start chose. TearDown stops the
 * manager, while the application object itself is shared through ServeApplication.
 */
#pragma once

// A listener built from a configuration file, served by the test
// application's service manager and its fake provider handlers, and raw
// peers that misbehave.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ccommunicationhelper.h"
#include "ccommunicationmanager.h"
#include "cintegrationprotocol.h"
#include "cprotectorclient.h"
#include "cuserpasswordfile.h"
#include "loopback.h"
#include "servetestapplication.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"
#include "zavtesttlsfiles.h"

// One integration frame of version 4.
inline std::vector<unsigned char> IntegrationFrame(unsigned int id, const std::vector<unsigned char>& content)
{
    // The layout is 0x02, three big-endian words (version, id, content length), the content and
    // 0x03, so a frame is 14 bytes longer than its content. Id 9027 is 0x2343 and goes out as 00
    // 00 23 43.
    std::vector<unsigned char> frame{0x02};
    for (unsigned int word : {4u, id, static_cast<unsigned int>(content.size())})
    {
        for (int shift = 24; shift >= 0; shift -= 8)
        {
            frame.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    frame.insert(frame.end(), content.begin(), content.end());
    frame.push_back(0x03);
    return frame;
}

// A plain TCP peer on 127.0.0.1 that does exactly what a test tells it.
class CRawPeer
{
public:
    explicit CRawPeer(unsigned int port)
    {
        m_i4Socket = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded, since a constructor has no result; a test that
        // depends on it asks Connected or notices when Send fails.
        m_bConnected = connect(m_i4Socket, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
        // This limit is what lets ClosedByServer give up instead of blocking forever on a server
        // that keeps the connection open.
        struct timeval wait = {10, 0};
        setsockopt(m_i4Socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~CRawPeer()
    {
        if (m_i4Socket >= 0)
        {
            close(m_i4Socket);
        }
    }
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    bool Connected() const { return m_bConnected; }
    bool Send(const std::vector<unsigned char>& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it
        // SIGPIPE would end the whole test process. An empty vector succeeds without touching the
        // socket.
        return bytes.empty() || send(m_i4Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(bytes.size());
    }
    // Waits (at most the receive wait) until the server closes: true when it did.
    bool ClosedByServer()
    {
        unsigned char byte = 0;
        for (;;)
        {
            const ssize_t n = recv(m_i4Socket, &byte, 1, 0);
            // An orderly close gives 0, and a reset gives an error that also counts as closed.
            // Received bytes are thrown away and the loop reads on, so the ten seconds start again
            // with each byte.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            {
                return true;
            }
            if (n < 0)
            {
                return false;
            }
        }
    }
    int Socket() const { return m_i4Socket; }

private:
    int m_i4Socket = -1;
    bool m_bConnected = false;
};

class ServingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Enough descriptors for both ends of many connections.
        struct rlimit limit = {};
        // A process may raise its soft limit up to the hard limit without extra rights. A failure
        // is ignored, as tests with few connections work anyway.
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
        {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        ServeApplication().m_bLend = true;
        CFakeZavHandler::SetAnswer(CFakeZavHandler::stAnswer());
    }

    void TearDown() override
    {
        // The pointer is null when a test never called Start. A test may also have called
        // Terminate itself, so the manager has to accept a second call here.
        if (m_manager)
        {
            m_manager->Terminate();
            m_manager.reset();
        }
    }

    void WriteTlsFiles()
    {
        // A fatal assertion leaves only the function it stands in, so callers wrap this method in
        // ASSERT_NO_FATAL_FAILURE as well. The flag is set last: ClientOptions turns TLS on only
        // when the files were written.
        ASSERT_NO_FATAL_FAILURE(m_tls.Write(m_dir.Path()));
        CUserPasswordFile credentials;
        credentials.SetUsername(PString(CZavTestTlsFiles::kUser));
        credentials.SetPassword(PString(CZavTestTlsFiles::kPassword));
        ASSERT_EQ(credentials.Save(m_tls.Path("certcredentials.bin")), 1);
        m_bTls = true;
    }

    std::string TlsSections(int mode) const
    {
        // The mode goes straight into the server entry. The tests use 2 for a listener that
        // demands a client certificate and 4 for one that does not ask for it.
        return "[security]\ncertuserpasswordfile=" + std::string(m_tls.Path("certcredentials.bin").c_str()) +
               "\n[ssl]\nserver=" + std::to_string(mode) + "\nclient=1\ncacertificate=" +
               m_tls.Path("ca.der").c_str() + "\nservercertificate=" + m_tls.Path("server.der").c_str() +
               "\nservercertificatekey=" + m_tls.Path("server.key").c_str() +
               "\n[openssl]\nprotocol=TLSv1.2 TLSv1.3\nciphers=HIGH:!aNULL\n";
    }

    // Loads the configuration with the listener string ("{port}" replaced
    // by a free port) and starts the listener; a port taken meanwhile by
    // someone else is tried again with another.
    int Start(const std::string& listener, const std::string& more = "")
    {
        int result = 0;
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            m_port = ZavFreeLoopbackPort();
            std::string line = listener;
            const size_t at = line.find("{port}");
            if (at != std::string::npos)
            {
                line.replace(at, 6, std::to_string(m_port));
            }
            const std::string path = m_dir.Path() + "/zavserver.cfg";
            // The stream is a temporary that closes at the end of this statement, so the text is
            // on disk before Load reads it.
            std::ofstream(path) << "[applicationprotector]\nlistener=" << line << "\n" << more;
            CConfigFile* config = ServeApplication().GetConfigFile();
            EXPECT_EQ(config->Load(PString(path.c_str())), 1);
            m_manager = std::make_unique<CCommunicationManager>(&ServeApplication());
            m_manager->Initialize();
            m_manager->SetStopWait(5000);
            CCommunicationHelper helper;
            result = helper.CreateListener(config, m_manager.get(), new CIntegrationProtocol(),
                                           PString("applicationprotector"));
            // Only -13 leads to another attempt. Success and other failures return with the
            // manager still set, so a test can call Terminate on it after a refusal; after twenty
            // times -13 it is null.
            if (result != -13)
            {
                return result;
            }
            m_manager.reset();
        }
        return result;
    }

    CProtectorClient::stOptions ClientOptions(bool certificate = true) const
    {
        CProtectorClient::stOptions options;
        options.ui4Port = m_port;
        if (m_bTls)
        {
            options.bTls = true;
            options.sHost = PString("localhost");
            options.sCaFile = m_tls.Path("ca.der");
            // Without the certificate the client still has the CA file to check the server with,
            // but nothing to identify itself.
            if (certificate)
            {
                options.sCertificateFile = m_tls.Path("client.der");
                options.sKeyFile = m_tls.Path("client.key");
                options.sKeyUser = PString(CZavTestTlsFiles::kUser);
                options.sKeyPassword = PString(CZavTestTlsFiles::kPassword);
            }
        }
        return options;
    }

    static CProtectorClient::stValues Values(const std::string& data)
    {
        CProtectorClient::stValues v;
        v.sUser = PString("alice");
        v.sDataElement = PString("AES256");
        v.sOldDataElement = PString("AES128");
        v.clData = data.empty() ? CByteBuffer()
                                : CByteBuffer(reinterpret_cast<const unsigned char*>(data.data()),
                                              static_cast<unsigned int>(data.size()));
        return v;
    }

    static std::string Str(const CByteBuffer& bytes)
    {
        return bytes.GetCount() ? std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount()) : "";
    }

    // One protect round trip on a connected client.
    static bool RoundTrip(CProtectorClient& client, const std::string& value)
    {
        CProtectorClient::stResult result;
        // The call result covers the exchange and i4Status the answer inside it. The data must
        // also match what the fake handler makes of the value, so an echo or another caller's
        // answer would fail.
        return client.Protect(Values(value), result) == 1 && result.i4Status == 1 &&
               Str(result.clData) == CFakeZavHandler::Transform(value, true);
    }

    CZavTestTempDir m_dir;
    CZavTestTlsFiles m_tls;
    bool m_bTls = false;
    unsigned int m_port = 0;
    // Declared last and so destroyed first, while the directory with the configuration and key
    // files still exists.
    std::unique_ptr<CCommunicationManager> m_manager;
};
