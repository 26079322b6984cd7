/*
 * Starts the whole audit pipeline with different [audit] sections and checks which reader and
 * controller each one produces. Each case writes ten events to a shared memory log and waits until
 * the pipeline has emptied it, so a start that returns an error must still leave a working reader.
 * The share belongs to the fixture and is used by all cases in turn, which is why each pipeline is
 * stopped before the next starts. A separate test checks how two numeric settings are limited.
 */
#include "cauditmanagement.h"

#include "auditpipeline.h"

#include "clogcontroller.h"
#include "cstandalonecontroller.h"
#include "zavtesttempdir.h"

namespace
{
class AuditManagementTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AuditApplication();
        CHttpClient::InitializeHttpLibrary();
    }
    void SetUp() override
    {
        // Clears objects an aborted earlier run may have left under index 2, so that the share
        // starts out new.
        RemoveTestIpcObjects(2);
        m_share = std::make_unique<CTestLogShare>(TestIpcKey(2));
        ASSERT_EQ(1, m_share->Result());
    }
    void TearDown() override
    {
        // The share object goes first, while the IPC objects it uses still exist.
        m_share.reset();
        RemoveTestIpcObjects(2);
    }
    std::unique_ptr<CTestLogShare> m_share;
};
} // namespace

// Whatever the section says, a reader empties the share afterwards.
TEST_F(AuditManagementTest, ConfigurationsLeaveAReader)
{
    struct Case
    {
        const char* name;
        std::string section;
        int result;
        const char* reader;
        const char* controller; // "sending", "standalone" or ""
        // Start of the expected SEVERE line, or null for no check. It tells apart causes with the
        // same result: -8 stands for both a missing url and an unreadable cafile.
        const char* severe;
    } cases[] = {
        {"no url key", "eventpollinterval=1\n", -8, "shmtofilehandler", "", "Failed to get audit url"},
        // A file cannot hold an empty value: it comes from the defaults.
        {"empty url", "eventpollinterval=1\n", 1, "shmtofilehandler", "", nullptr},
        {"http on loopback", FastAudit("http://127.0.0.1:9/audit"), 1, "logshmhandler", "sending", nullptr},
        {"http elsewhere", FastAudit("http://192.0.2.7/audit"), -6, "logshmhandler", "standalone",
         "Refused plain HTTP audit URL"},
        {"https without its files", FastAudit("https://127.0.0.1:9/audit"), -8, "logshmhandler", "standalone",
         "Failed to read cafile"},
        {"vrx", "", 1, "logshmhandler", "sending", nullptr},
        {"unknown scheme", FastAudit("ftp://127.0.0.1/audit"), -1, "logshmhandler", "standalone",
         "Failed to create LogController"},
        {"sending off", FastAudit("http://127.0.0.1:9/audit", "sendaudits=no\n"), 1, "logshmhandler",
         "standalone", nullptr},
    };
    unsigned int request = 1;
    for (Case& c : cases)
    {
        CZavTestTempDir dir;
        // The setup depends on the case name, so renaming a case here or in the table silently
        // drops its preparation. The default goes into the shared application object, after the
        // case without a url key has run.
        if (std::string(c.name) == "empty url")
        {
            ConfigParameterList defaults;
            defaults.push_back({"url", ""});
            AuditApplication().GetConfigFile()->SetDefaultParameters("audit", defaults);
        }
        if (std::string(c.name) == "vrx")
        {
            // The sink lies in this case's temporary folder, so the section cannot be written in
            // the table.
            c.section = FastAudit("vrx://" + (dir / "sink"));
        }
        // Declared before the pipeline so that it catches the lines of Start and outlives the
        // pipeline.
        CAuditLogCapture log;
        CTestPipeline pipeline;
        EXPECT_EQ(c.result, pipeline.Start(dir.Path(), c.section, *m_share)) << c.name;
        CLogManager& manager = *pipeline.Manager();
        EXPECT_TRUE(manager.HasHandler(c.reader)) << c.name;
        CBaseHandler* controller = nullptr;
        manager.GetLogHandler("logcontroller", &controller);
        if (std::string(c.controller) == "sending")
        {
            EXPECT_NE(nullptr, dynamic_cast<CLogController*>(controller)) << c.name;
            EXPECT_TRUE(manager.HasHandler("logapphandler")) << c.name;
            EXPECT_TRUE(manager.HasHandler("logcontrollerelf")) << c.name;
        }
        else if (std::string(c.controller) == "standalone")
        {
            EXPECT_NE(nullptr, dynamic_cast<CStandaloneController*>(controller)) << c.name;
        }
        else
        {
            EXPECT_EQ(nullptr, controller) << c.name;
            EXPECT_FALSE(manager.HasHandler("logapphandler")) << c.name;
        }
        if (c.severe != nullptr)
        {
            EXPECT_GE(log.Count(eLogLevelTag::SEVERE, c.severe), 1) << c.name;
        }
        for (int i = 0; i < 10; ++i)
        {
            ASSERT_EQ(1, m_share->Write(request++));
        }
        EXPECT_TRUE(WaitFor([&] { return m_share->Count() == 0; }, std::chrono::seconds(60))) << c.name;
        // A disk-state change reaches every handler without harm.
        manager.Update(nullptr);
        pipeline.Stop();
    }
}

TEST(AuditManagementValuesTest, IdleTimeoutAndFileSize)
{
    // Idle time is given in seconds and returned in milliseconds, held between 60 and 43200
    // seconds: 600 gives 600000, 50000 gives 43200000. File size is in MiB and is not clamped: 100
    // is accepted, but 0 and 101 both fall back to 20.
    struct Case
    {
        const char* text;
        unsigned int idle;
        unsigned int size;
    } cases[] = {{"cacheidletimecheck=10\n[diskspace]\nmaxlogfilesize=0\n", 60000, 20u << 20},
                 {"cacheidletimecheck=50000\n[diskspace]\nmaxlogfilesize=100\n", 43200000, 100u << 20},
                 {"cacheidletimecheck=abc\n[diskspace]\nmaxlogfilesize=101\n", 60000, 20u << 20},
                 {"cacheidletimecheck=600\n[diskspace]\nmaxlogfilesize=1\n", 600000, 1u << 20}};
    for (const Case& c : cases)
    {
        CZavTestTempDir dir;
        const std::string path = dir.Write("c.cfg", std::string("[audit]\n") + c.text);
        CConfigFile config;
        ASSERT_EQ(1, config.Load(path.c_str()));
        EXPECT_EQ(c.idle, CAuditManagement::IdleTimeout(config)) << c.text;
        EXPECT_EQ(c.size, CAuditManagement::MaxFileSize(config)) << c.text;
    }
}
