#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "vornstandin.h"
#include "zavserverprocess.h"

namespace
{

const char* const kVersion = "Zandrel Zav Server\nVersion ";
const char* const kUsage = "\nStart the application using the following parameters:\n"
                           "[-verbose] -dir <working dir>\n\n"
                           "-verbose (Optional) Starts the application in verbose mode.\n"
                           "-dir <working dir> Specifies the working directory.\n"
                           "                   This directory should contain all necessary files.\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first bytes of a share of the communication id, or empty.
std::string shareStart(int key, size_t bytes)
{
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return "";
    void* memory = shmat(id, nullptr, SHM_RDONLY);
    if (memory == reinterpret_cast<void*>(-1))
        return "";
    std::string copy(static_cast<const char*>(memory), bytes);
    shmdt(memory);
    return copy;
}

std::string words(uint32_t a, uint32_t b, size_t size)
{
    std::string bytes(size, '\0');
    std::memcpy(&bytes[0], &a, 4);
    std::memcpy(&bytes[4], &b, 4);
    return bytes;
}

} // namespace

TEST(CommandLine, ArgumentFormsExitCodesAndTexts)
{
    CZavTestTempDir dir;
    const std::string file = dir.Write("plain", "x");
    const std::string folder = dir.Path();
    const struct
    {
        std::vector<std::string> m_args;
        int m_i4Exit;
        std::string m_sAfterVersion; // what follows the version string
    } cases[] = {
        {{}, 255, kUsage},
        {{"-version"}, 0, ""},
        {{"-v", "-version"}, 0, ""},
        {{"-bogus", "-version"}, 254, kUsage},
        {{"-V"}, 254, kUsage},
        {{"-dir"}, 252, kUsage},
        {{"-verbose"}, 252, kUsage},
        {{"-dir", "/nonexistent/zav"}, 253, "/nonexistent/zav is not a directory\n"},
        {{"-d", file}, 253, file + " is not a directory\n"},
        // A "-version" right after "-dir" is the directory.
        {{"-dir", "-version"}, 253, "-version is not a directory\n"},
        // The later directory counts.
        {{"-dir", folder, "-dir", "/nonexistent/b"}, 253, "/nonexistent/b is not a directory\n"},
        // "-dir" at the end keeps the earlier one; that start then fails.
        {{"-v", "-dir", folder, "-dir"}, 1, ""},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {ZAV_ZAVSERVER};
        args.insert(args.end(), c.m_args.begin(), c.m_args.end());
        std::string output;
        const int status = RunProgram(args, output);
        std::string name;
        for (const auto& a : c.m_args)
            name += a + " ";
        EXPECT_EQ(status, c.m_i4Exit) << name;
        ASSERT_EQ(output.rfind(kVersion, 0), 0u) << name << output;
        const size_t end = output.find('\n', output.find('\n', std::strlen(kVersion)) + 1);
        ASSERT_NE(end, std::string::npos) << name;
        if (c.m_i4Exit != 1)
        {
            EXPECT_EQ(output.substr(end + 1), c.m_sAfterVersion) << name;
        }
    }
}

TEST(StartUp, FailuresGiveAClearMessageAndExitOne)
{
    const struct
    {
        const char* m_szName;
        std::string m_sConfig;
        const char* m_szMessage;
    } cases[] = {
        {"syntax error", "this is not a line of a configuration\n", "zavserver.cfg: Error on line"},
        {"shuffle word", "[policymanagement]\nshufflecodebooks = Yes\n",
         "Please specify yes or no for the 'shufflecodebooks' configuration parameter."},
        {"token processing", "[policymanagement]\ntokenproc = Disabled\n", "Invalid tokenproc setting"},
        {"plain http server", "[policymanagement]\nurl = http://localhost:1/\n", "(SEVERE)"},
        {"credentials missing", "[policymanagement]\nkeycredentialfile = ./missing.bin\n", "Error reading ./missing.bin"},
    };
    for (const auto& c : cases)
    {
        CZavServerProcess daemon;
        daemon.Configure(c.m_sConfig);
        ASSERT_TRUE(daemon.Start());
        EXPECT_EQ(daemon.Stop(0, 60), 1) << c.m_szName;
        const std::string output = daemon.Output();
        EXPECT_NE(output.find(c.m_szMessage), std::string::npos) << c.m_szName << "\n" << output;
    }
}

TEST(StartUp, DaemonParentReportsTheChildsStart)
{
    CZavServerProcess daemon;
    daemon.Configure("[policymanagement]\ntokenproc = bad\n");
    std::string output;
    EXPECT_EQ(RunProgram({ZAV_ZAVSERVER, "-dir", daemon.Dir().Path()}, output), 1);
    // Nothing is printed after the fork; the log says why.
    EXPECT_NE(readFile(daemon.Dir() / "zavserver.log").find("Invalid tokenproc setting"), std::string::npos);
}

TEST(StartUp, UnreachableServerKeepsRetryingAndStopsAtOnce)
{
    CVornStandIn vorn;
    ASSERT_TRUE(vorn.Ready());
    CZavServerProcess daemon;
    // A port nobody listens on: the stand-in's control port speaks no TLS.
    daemon.Configure("[logging]\nlevel = ALL\n[policymanagement]\nurl = https://localhost:1/\ncafile = " +
                     vorn.CaFile() + "\n");
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(daemon.WaitFor("Application started"));
    ASSERT_TRUE(daemon.WaitFor("Registering node"));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.Stop(), 0);
    // The pause between attempts does not hold the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(12));
    EXPECT_NE(daemon.Output().find("Application stopped"), std::string::npos);
    EXPECT_EQ(daemon.Output().find("Policy successfully published"), std::string::npos);
}

TEST(Deployment, RegistersPublishesReportsAndStopsWithEndMarkers)
{
    CVornStandIn vorn;
    ASSERT_TRUE(vorn.Ready());
    vorn.SetFile("policy.json", readFile(ZAV_SAMPLE_POLICY));
    vorn.SetFile("index", "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":1700000001,\"file\":["
                          "{\"name\":\"policy.json\",\"uid\":\"u1\"}]}}");
    CZavServerProcess daemon;
    daemon.Configure("[logging]\nlevel = ALL\n[policymanagement]\nurl = " + vorn.Url() + "\ncafile = " +
                     vorn.CaFile() + "\ncertfile = " + vorn.Tls("client.pem") + "\ncertkeyfile = " +
                     vorn.Tls("client.key") + "\n");
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(daemon.WaitFor("Downloaded and activated key with UID : K1")) << daemon.Output();
    ASSERT_TRUE(daemon.WaitFor("Policy INFO successfully published")) << daemon.Output();
    ASSERT_TRUE(daemon.WaitFor("Sending status to")) << daemon.Output();

    const int c = daemon.CommunicationId();
    EXPECT_EQ(shareStart(703696 + c, 16), words(1, 5, 16).substr(0, 8) + std::string("\x10\0\0\0\x08\0\0\0", 8));
    // A published policy image carries a time stamp.
    EXPECT_NE(shareStart(781728 + c, 1664), words(20050525, 14, 1664));

    EXPECT_EQ(daemon.Stop(), 0);
    const std::string output = daemon.Output();
    EXPECT_NE(output.find("Application stopped"), std::string::npos);
    EXPECT_EQ(shareStart(781728 + c, 1664), words(20050525, 14, 1664));
    EXPECT_EQ(shareStart(703396 + c, 160), words(14, 0, 160));
    EXPECT_EQ(shareStart(789988 + c, 16), words(0xC0DE0000u, 2, 16));

    ASSERT_FALSE(vorn.Requests("status").empty());
    const std::string status = vorn.Requests("status").back()["body"].asString();
    EXPECT_NE(status.find("\"checksum\":\"chk-p1\",\"code\":\"OK\""), std::string::npos) << status;
    EXPECT_NE(status.find("chk-r3"), std::string::npos);
    EXPECT_FALSE(vorn.Requests("meteringsend").empty());
    EXPECT_EQ(readFile(daemon.Dir() / "zavserver.pid"), "");
}
