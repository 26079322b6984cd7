/*
 * Runs a policy manager against a test host and checks what each deployment leaves behind: the
 * header in the policy share, the token count in the codebook share, log entries, and the effects
 * of the post-deploy command. The fixture ties the manager to the host's semaphore and share
 * before a test body starts. A test then sets the host's disk state, configuration or token files,
 * calls Deploy, and reads the results back through Header. The host keeps its settings between
 * deployments within one test, so a loop over cases has to reset what the previous case set.
 */
#include "cpolicymanager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "cjsonaccess.h"
#include "policygenerator.h"
#include "policytesthost.h"
#include "recordinglogger.h"
#include "zavtesttempdir.h"

namespace
{
// Gives a live view into the share, not a snapshot. A later publish shows through the same
// reference, so a test that needs the old values must copy the header first.
const stP_POLICY_HEADER& Header(const void* share)
{
    return *static_cast<const stP_POLICY_HEADER*>(share);
}

class PolicyManager : public ::testing::Test
{
protected:
    PolicyManager() : m_host(80), m_manager(&m_host) {}
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs on a manager
    // that failed to initialize.
    void SetUp() override { ASSERT_EQ(1, m_manager.Initialize(m_host.PolicySemaphore(), m_host.PolicyShare(), 0)); }
    int Deploy(const std::string& text)
    {
        m_host.SetPolicy(text);
        return m_manager.Publish();
    }
    std::string Script(const std::string& body)
    {
        // The script needs its interpreter line and the owner's execute bit to be started as a
        // program by path. The name is fixed, so a test holds one script at a time.
        const std::string path = m_dir.Write("postdeploy.sh", "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0700);
        return path;
    }

    CZavTestTempDir m_dir;
    CTestPolicyHost m_host;
    // Must stay declared after m_host: the constructor hands the manager a pointer to the host,
    // and members are built in declaration order and destroyed in reverse.
    CPolicyManager m_manager;
};

// True once the process is gone or only a zombie waiting for its reaper.
bool Gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The command name in the stat line is in parentheses and may itself contain spaces or
    // parentheses, so the search runs from the end. The state letter sits two places after the
    // last one: in "42 (sleep) Z 1" the parenthesis is at index 9 and the Z at 11.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}
} // namespace

// The expected modes add up from parts: 4 for state bit 1, 8 for state bit 2, and 1 more when bit
// 2 is set and the action is not "nolog" in either case. State 3 with "nolog" gives 4 + 8 = 12,
// and with "stop" 13. An absent action counts like "stop".
TEST_F(PolicyManager, LockingModeFollowsTheDiskState)
{
    struct Case
    {
        unsigned m_state;
        const char* m_action; // "" absent
        uint32_t m_mode;
    };
    const Case cases[] = {
        {0, "", 0},        {0, "nolog", 0},  {2, "stop", 9}, {2, "STOP", 9},
        {2, "nolog", 8},   {2, "NOLOG", 8},  {2, "Stop", 9}, {2, "", 9},
        {1, "", 4},        {3, "nolog", 12}, {3, "stop", 13},
    };
    for (const Case& c : cases)
    {
        m_host.m_ui4State = c.m_state;
        // Without the erase, the action of the previous row would still be set in a row that tests
        // the absent key.
        m_host.m_config.erase("diskspace/diskfullaction");
        if (c.m_action[0] != 0)
            m_host.m_config["diskspace/diskfullaction"] = c.m_action;
        uint32_t mode = 0;
        EXPECT_EQ(1, m_manager.GetPolicyLocking(mode));
        EXPECT_EQ(c.m_mode, mode) << c.m_state << " " << c.m_action;
    }
}

TEST_F(PolicyManager, LockingChangeRepublishesTheLastGoodImage)
{
    ASSERT_EQ(1, Deploy(SamplePolicy())) << m_manager.GetErrorText().c_str();
    // Copied by value on purpose; a reference would make the comparisons below compare the share
    // with itself.
    const stP_POLICY_HEADER good = Header(m_host.PolicyShare());
    Json::Value doc;
    ASSERT_EQ(1, CJsonAccess::Parse(SamplePolicy(), doc));
    // A user name of 300 characters is enough to have the deployment refused, while the rest of
    // the document stays as in the good one.
    doc["users"][1]["name"] = std::string(300, 'u');
    EXPECT_NE(1, Deploy(CJsonAccess::Write(doc)));

    m_host.m_ui4State = 2;
    m_host.m_config["diskspace/diskfullaction"] = "stop";
    // Only the locking mode may change here. An equal timestamp and equal counts show that the
    // image comes from the last successful deployment, not from the refused one.
    ASSERT_EQ(1, m_manager.UpdatePolicyLocking());
    const stP_POLICY_HEADER& locked = Header(m_host.PolicyShare());
    EXPECT_EQ(9u, locked.m_ui4LockingMode);
    EXPECT_EQ(good.m_ui4Timestamp, locked.m_ui4Timestamp);
    EXPECT_EQ(good.m_ui4UserCount, locked.m_ui4UserCount);
    EXPECT_EQ(good.m_ui4DataElementCount, locked.m_ui4DataElementCount);

    m_host.m_ui4State = 0;
    ASSERT_EQ(1, m_manager.UpdatePolicyLocking());
    EXPECT_EQ(0u, Header(m_host.PolicyShare()).m_ui4LockingMode);
    // The next deployment takes the disk state as it is.
    m_host.m_ui4State = 1;
    ASSERT_EQ(1, Deploy(SamplePolicy()));
    EXPECT_EQ(4u, Header(m_host.PolicyShare()).m_ui4LockingMode);
}

TEST_F(PolicyManager, TokenAndFpeElementsPublishBesideEmptyTokenElementObjects)
{
    // FPE elements name the IV element TE_FPEIV; the encryption, FPE and
    // no-encryption elements carry an empty "tokenelement" object, as the
    // central server sends them.
    struct stCase
    {
        const char* m_what;
        bool m_tokens;
    };
    const stCase cases[] = {{"FPE and token elements", true}, {"FPE elements, no token elements", false}};
    for (const stCase& c : cases)
    {
        policygen::stShape shape;
        // Twenty elements give four FPE elements in both cases. With ten families they are indexes
        // 7, 8, 17 and 18, and the tokens 9 and 19; with nine families the FPE elements are 7, 8,
        // 16 and 17.
        shape.m_elements = 2 * policygen::eFamilyCount;
        shape.m_tokens = c.m_tokens;
        // Drops the files of the previous case, so that the case without tokens cannot find
        // leftover ones.
        m_host.m_tokenFiles.clear();
        for (const auto& file : policygen::TokenFiles(shape))
            m_host.m_tokenFiles[file.first] = file.second;
        const Json::Value policy = policygen::Generate(shape);
        unsigned withTokenElement = 0;
        for (const auto& element : policy["policies"][0]["dataelements"])
        {
            ASSERT_TRUE(element["tokenelement"].isObject()) << c.m_what;
            if (!element["tokenelement"].empty())
            {
                ++withTokenElement;
                EXPECT_EQ("QID_TOKEN", element["algorithm"].asString()) << c.m_what;
            }
        }
        EXPECT_EQ(c.m_tokens ? 2u : 0u, withTokenElement) << c.m_what;

        ASSERT_EQ(1, Deploy(CJsonAccess::Write(policy))) << c.m_what << ": " << m_manager.GetErrorText().c_str();
        const stP_POLICY_HEADER& header = Header(m_host.PolicyShare());
        EXPECT_EQ(4u, header.m_ui4FpePropCount) << c.m_what;
        // Holds without token elements too, because the FPE elements still name the IV element and
        // its file is supplied for every shape.
        EXPECT_NE(0u, header.m_ui4FpeIvCodebookOffset) << c.m_what;
        // The codebook share holds the token elements, each with its table.
        uint32_t tokenElements = 0;
        // The count is a 4-byte field at byte offset 8. Copying it out avoids any demand on the
        // alignment of the share.
        memcpy(&tokenElements, static_cast<const char*>(m_host.CodebookShare()) + 8, 4);
        EXPECT_EQ(c.m_tokens ? 2u : 0u, tokenElements) << c.m_what;
    }
}

TEST_F(PolicyManager, PostDeployRunsOnceAndOnlyAfterSuccess)
{
    const std::string log = m_dir / "runs";
    // The command line is the script path followed by the log path, which the script receives as
    // its first argument. Each run appends one line, so the file's content counts the runs.
    m_host.m_config["application/postdeploy"] = Script("echo run >> \"$1\"\n") + " " + log;
    ASSERT_EQ(1, Deploy(SamplePolicy()));
    EXPECT_EQ("run\n", CZavTestTempDir::Read(log));
    // Cut off in the middle of the array, so it cannot be parsed and the deployment fails before
    // the command may run.
    EXPECT_NE(1, Deploy("{\"policies\":["));
    EXPECT_EQ("run\n", CZavTestTempDir::Read(log)) << "not after a failed deployment";
    ASSERT_EQ(1, Deploy(SamplePolicy()));
    EXPECT_EQ("run\nrun\n", CZavTestTempDir::Read(log));
    // Starts at 1 so that the check below proves the call wrote 0.
    unsigned char running = 1;
    ASSERT_EQ(1, m_manager.GetPostDeployRunning(running));
    EXPECT_EQ(0, running);

    // A failing or missing command is logged with its reason; the
    // deployment stands.
    const struct
    {
        // A script body, or a command line when there is none.
        const char* m_szBody;
        std::string m_command;
        const char* m_szLine;
    } cases[] = {
        {"true\n", "", "Post deploy application done!"},
        {"exit 3\n", "", "Post deploy application failed: Executed process terminated with error"},
        {nullptr, m_dir / "missing", "Post deploy application failed: Executable not found"},
        {nullptr, "relative/path", "Post deploy application failed: Executable not found"},
    };
    for (const auto& c : cases)
    {
        // A fresh logger for each case keeps the counts to one deployment.
        ScopedRecordingLogger logger;
        const std::string command = c.m_szBody != nullptr ? Script(c.m_szBody) : c.m_command;
        m_host.m_config["application/postdeploy"] = command;
        EXPECT_EQ(1, Deploy(SamplePolicy())) << command;
        int executing = 0;
        int outcome = 0;
        for (const auto& entry : logger.Entries())
        {
            // Comparing the position with 0 asks for entries that start with the text; a match
            // further inside an entry does not count.
            executing += entry.text.find("Executing post deploy application.") == 0 ? 1 : 0;
            outcome += entry.text.find(c.m_szLine) == 0 ? 1 : 0;
        }
        EXPECT_EQ(1, executing) << command;
        EXPECT_EQ(1, outcome) << command;
    }
}

TEST_F(PolicyManager, PostDeployTimeOutKillsTheProcessGroup)
{
    // The script writes its child's process id to a temporary name and renames it, so this file is
    // either absent or complete when the test reads it.
    const std::string pidFile = m_dir / "child";
    // The command leaves a child of its own behind and waits for it.
    m_host.m_config["application/postdeploy"] =
        Script("sleep 600 &\necho $! > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\nwait\n") + " " + pidFile;
    m_host.m_config["application/postdeploytimeout"] = "2";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, Deploy(SamplePolicy()));
    // The bound lies far above the 2 second limit and far below the 600 seconds the child sleeps,
    // so a slow machine passes but waiting for the child does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const std::string text = CZavTestTempDir::Read(pidFile);
    ASSERT_FALSE(text.empty());
    const int child = std::stoi(text);
    // The killed group is reaped by init, which takes a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls instead of checking once; the deadline keeps a child that survived from hanging the
    // test.
    while (!Gone(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Gone(child));
    // Cleans up after a failed check, so that the sleeping child does not outlive the test run.
    if (!Gone(child))
        kill(child, SIGKILL);
}
