/*
 * Checks the static helpers of CCommunicationHelper, which read connection settings, test
 * parameters and create transports, and then a CCommunicationHandler built without transport or
 * protocol. Settings come from a text that Config writes to a temporary directory and loads into
 * the configuration of ServeApplication(). A test therefore loads its text before it calls a
 * helper that takes no configuration argument. Results are plain codes, with 1 for success.
 */
#include "ccommunicationhelper.h"

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cunsupportedmsg.h"
#include "servetestapplication.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"

namespace
{
// Loads a configuration text into the test application.
CConfigFile& Config(CZavTestTempDir& dir, const std::string& text)
{
    const std::string path = dir.Path() + "/helper.cfg";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load reads it.
    std::ofstream(path) << text;
    CConfigFile& config = *ServeApplication().GetConfigFile();
    EXPECT_EQ(config.Load(PString(path.c_str())), 1);
    return config;
}

TEST(CommunicationHelperTest, OpensslProtocolsAndCiphers)
{
    struct stCase
    {
        std::string protocol;
        std::string ciphers;
        int result;
        unsigned int flag;
        // What szCipherList must hold afterwards, for the refused rows too.
        std::string kept;
    };
    // TLSv1.2 has to be listed in exactly this spelling: TLSv1.1 alone and tlsv1.2 give 0 and
    // leave the flag at 0. The cipher list is filled in either way, and 126 characters come
    // through uncut.
    const stCase cases[] = {
        {"TLSv1.1 TLSv1.2", "HIGH", 1, 1, "HIGH"},
        {"TLSv1.1", "HIGH", 0, 0, "HIGH"},
        {"tlsv1.2", "HIGH", 0, 0, "HIGH"},
        {"TLSv1.2", std::string(126, 'c'), 1, 1, std::string(126, 'c')},
    };
    CZavTestTempDir dir;
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.protocol);
        CConfigFile& config = Config(dir, "[openssl]\nprotocol=" + c.protocol + "\nciphers=" + c.ciphers + "\n");
        stProtocolsAndCiphers out;
        EXPECT_EQ(CCommunicationHelper::GetOpenSslProtocolsAndCiphers(&config, &out), c.result);
        EXPECT_EQ(out.ui4TLSv12, c.flag);
        EXPECT_EQ(std::string(out.szCipherList), c.kept);
    }
    CConfigFile empty;
    stProtocolsAndCiphers out;
    // Without the settings the answer is -8, distinct from the 0 for a list that lacks TLSv1.2.
    EXPECT_EQ(CCommunicationHelper::GetOpenSslProtocolsAndCiphers(&empty, &out), -8);
}

TEST(CommunicationHelperTest, TlsModesBySide)
{
    struct stCase
    {
        const char* text;
        unsigned int server;
        int result;
    };
    // With server 1 the modes 2 and 4 are accepted, with server 0 the modes 1 and 3. A mode of the
    // other side gives -6, as do an empty text and one that is no number.
    const stCase cases[] = {{"2", 1, 1},  {"4", 1, 1},  {"1", 1, -6}, {"3", 1, -6}, {"", 1, -6},
                            {"x", 1, -6}, {"1", 0, 1},  {"3", 0, 1},  {"2", 0, -6}, {"4", 0, -6}};
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        int mode = 0;
        EXPECT_EQ(CCommunicationHelper::CheckTlsMode(PString(c.text), c.server, mode), c.result);
    }
}

// Loopback is what an address or a name resolves to, not how it is spelt.
TEST(CommunicationHelperTest, LoopbackByResolvedAddress)
{
    struct stCase
    {
        const char* address;
        bool loopback;
    };
    const stCase cases[] = {
        {"127.0.0.1", true},
        {"127.3.4.5", true},
        {"localhost", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"127.example.invalid", false},
        {"127.", false},
        {"10.0.0.5", false},
        {"0.0.0.0", false},
        {"::", false},
        {"", false},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CCommunicationHelper::IsLoopback(PString(c.address)), c.loopback);
    }
}

TEST(CommunicationHelperTest, ParameterChecks)
{
    CHttpInterface* http = nullptr;
    // The address is empty in both calls, so the last argument alone moves the result from -1 to
    // -9.
    EXPECT_EQ(CCommunicationHelper::CreateHTTPInterface(PString(""), &http, 1), -9) << "the option comes first";
    EXPECT_EQ(CCommunicationHelper::CreateHTTPInterface(PString(""), &http, 0), -1);
    CSocketInterface* tcp = nullptr;
    EXPECT_EQ(CCommunicationHelper::CreateTCPInterface(PString("127.0.0.1"), 0, &tcp), -1);
    EXPECT_EQ(CCommunicationHelper::CreateTCPInterface(PString(""), 80, &tcp), -1);
    CVrxInterface* vrx = nullptr;
    EXPECT_EQ(CCommunicationHelper::CreateVrxInterface(PString(""), &vrx), -1);

    CError error;
    // A text set beforehand shows that the refused SendMessage leaves the error object as it was.
    error.SetMessage(CError::eFreeText, PString("kept"));
    CUnsupportedMsg a(1);
    CUnsupportedMsg b(2);
    EXPECT_EQ(CCommunicationHelper::SendMessage(nullptr, a, b, error), -1);
    PString text;
    error.GetMessage(text);
    EXPECT_EQ(std::string(text.c_str()), "kept");
}

TEST(CommunicationHelperTest, ListenerPortAndPeerSettings)
{
    CZavTestTempDir dir;
    // Entry a gives 8100, b replaces it with 8200, and c fails on port 0. The failure of c becomes
    // the result, while the port found before it stays.
    CConfigFile& config = Config(dir,
                                 "[listeners]\na=tcp, 8100\nb=tcp, 8200\nc=tcp, 0\n"
                                 "[logserver]\nhost=audit.example\nport=9443\nusessl=Yes\n"
                                 "[vorn]\nhost=vorn.example\nport=443\nusessl=yes\n");
    unsigned int port = 0;
    EXPECT_EQ(CCommunicationHelper::GetListenerPort(&config, port), -43) << "the last entry's parse decides";
    EXPECT_EQ(port, 8200u) << "the last parsable entry wins";

    PString host;
    // Starts at a value that is neither answer, so the 0 below proves that the helper wrote it.
    unsigned char tls = 9;
    EXPECT_EQ(CCommunicationHelper::GetLogServerConfig(host, port, tls), 1);
    EXPECT_EQ(std::string(host.c_str()), "audit.example");
    EXPECT_EQ(port, 9443u);
    EXPECT_EQ(tls, 0) << "only YES and yes switch TLS on";
    EXPECT_EQ(CCommunicationHelper::GetVornConfig(host, port, tls), 1);
    EXPECT_EQ(tls, 1);
}

TEST(CommunicationHelperTest, AuditTransportNeedsEveryKey)
{
    CZavTestTempDir dir;
    // These three keys are not enough: the result is -8 and the caller's pointer stays null.
    Config(dir, "[audit]\ncafile=a\ncertfile=b\ncertkeyfile=c\n");
    CHttpsInterface* https = nullptr;
    EXPECT_EQ(CCommunicationHelper::CreateHTTPSInterface(PString("https://127.0.0.1/"), &https, 0), -8);
    EXPECT_EQ(https, nullptr);
}

TEST(CommunicationHelperTest, OutgoingConnectionToNobody)
{
    CZavTestTempDir dir;
    Config(dir, "[x]\ny=z\n");
    // The port is picked as a free one, so the connection attempt finds no listener.
    const unsigned int port = ZavFreeLoopbackPort();
    CCommunicationHandler* handler = nullptr;
    CError error;
    const int rc = CCommunicationHelper::CreateConnection(PString("127.0.0.1"), port, 0, &handler, error);
    EXPECT_EQ(rc, -10);
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(error.GetErrorCode(), CError::eConnection);
    PString text;
    error.GetMessage(text);
    EXPECT_NE(std::string(text.c_str()).find("127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(CommunicationHandlerTest, WithoutTransportOrProtocol)
{
    CCommunicationHandler handler(nullptr, nullptr, nullptr);
    CRequest request;
    CResponse response;
    EXPECT_EQ(handler.ReadMessageData(request), 0);
    EXPECT_EQ(handler.SendMessageData(response), 0);
    EXPECT_EQ(handler.Connect(), 0);
    // With nothing to stop, Stop still reports success, unlike the three calls above.
    EXPECT_EQ(handler.Stop(), 1);
    EXPECT_FALSE(handler.GetIsAuthenticated());
    CSession session;
    session.SetUsername(PString("officer"));
    session.SetLoginTime(5);
    CSession copy = session;
    // Self-assignment must leave the session intact. The name changed next belongs to copy alone,
    // which the final check for "officer" in the handler confirms.
    copy = copy;
    copy.SetUsername(PString("other"));
    handler.SetSession(session);
    // Setting a session is what turns this from false to true.
    EXPECT_TRUE(handler.GetIsAuthenticated());
    EXPECT_EQ(std::string(handler.GetSession().GetUsername().c_str()), "officer");
}
} // namespace
