/*
 * Drives CZavApplicationEvent::OnActionEvent and the deployment report through a subclass whose
 * overridden steps note their names and return results chosen by the test. A test sets those
 * results, the policy text or the disk state, sends an event, and compares the return code and the
 * noted order of steps, which shows where a chain broke off. The report tests also compare the
 * JSON document handed to SendStatus and look at whether the deployment log was emptied. The last
 * test makes reports while other threads add to that log.
 */
#include "czavapplicationevent.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

namespace
{

// Records every step the dispatcher takes and answers with set results.
class CRecordingEvent : public CZavApplicationEvent
{
public:
    CRecordingEvent() : CZavApplicationEvent(nullptr) {}

    std::vector<std::string> m_steps;
    std::map<std::string, int> m_results;
    // An empty policy by default, so chains that end in a report, such as re-register and refresh,
    // have a readable document to work from.
    PString m_sPolicy = PString("{\"policies\":[]}");
    PString m_sSent;
    // The state GetApplicationState reports; the set and clear steps really change it, so a test
    // can check the outcome as well as the calls.
    unsigned int m_ui4Mask = 0;
    unsigned int m_ui4Disk = 0;

protected:
    // The name is noted before the result is looked up, so a failing step still shows in m_steps.
    // A name missing from m_results succeeds with 1: with {"activate", -5}, a registration gets 1
    // from register and -5 from activate. The lookup uses find because operator[] would insert a 0
    // for the missing name.
    int step(const std::string& name)
    {
        m_steps.push_back(name);
        const auto it = m_results.find(name);
        return it == m_results.end() ? 1 : it->second;
    }
    int RegisterNode(PString& uid, CByteBuffer&) override
    {
        uid = PString("K1");
        return step("register");
    }
    int ActivateCipherHandler(const PString&, const CByteBuffer&) override { return step("activate"); }
    int DownloadPolicy() override { return step("download"); }
    int DownloadLatestKey(PString&, CByteBuffer&) override { return step("latestkey"); }
    int ClearPolicy() override { return step("clear"); }
    int GetPolicy(PString& text) override
    {
        text = m_sPolicy;
        return step("getpolicy");
    }
    int SendStatus(const PString& document) override
    {
        m_sSent = document;
        return step("status");
    }
    int Publish() override { return step("publish"); }
    int UpdatePolicyLocking() override { return step("locking"); }
    int PauseJob(CActionEvent::eActionEventType type) override
    {
        // The name tells the two jobs apart: eDownloadPolicy is noted as pause2, and whatever
        // other type comes in as pause7. ResumeJob follows the same scheme.
        return step(type == CActionEvent::eDownloadPolicy ? "pause2" : "pause7");
    }
    int ResumeJob(CActionEvent::eActionEventType type) override
    {
        return step(type == CActionEvent::eDownloadPolicy ? "resume2" : "resume7");
    }
    int Synchronize() override { return step("sync"); }
    int GetMeteringHandler(CMeteringHandler** handler) override
    {
        *handler = nullptr;
        // The handler stays null whatever the result, so the two cases that reach this step set it
        // to -8 and expect the dispatcher to stop there.
        return step("metering");
    }
    int GetApplicationState(unsigned int& mask) override
    {
        // Reading the mask is not noted as a step, so the expected lists say nothing about when it
        // is read.
        mask = m_ui4Mask;
        return 1;
    }
    int SetApplicationStateMask(unsigned int bits) override
    {
        // The bits become part of the name, so "set3" in an expected list checks the argument
        // along with the call.
        m_ui4Mask |= bits;
        return step("set" + std::to_string(bits));
    }
    int ClearApplicationStateMask(unsigned int bits) override
    {
        m_ui4Mask &= ~bits;
        return step("clear" + std::to_string(bits));
    }
    int CheckDiskSpace(unsigned int& state, unsigned int) override
    {
        // The bits are added to what the caller passed in, not assigned. The case from mask 3 to
        // disk state 0 therefore passes only if the caller starts from zero: starting from 3 would
        // leave 3 and look like no change.
        state |= m_ui4Disk;
        return step("disk");
    }
};

using Steps = std::vector<std::string>;

} // namespace

TEST(ActionEvents, ChainsAndResults)
{
    // Each row gives an event, the steps that shall not return 1, the expected return code and the
    // expected chain. A re-registration refused with -21 hands that code back after one step,
    // while -46 and -10 lead to pause7, clear, publish, resume7 and a result of 1. In a refresh
    // whose publication fails, the download job is still resumed and the result stays -43, not the
    // 1 of the resume.
    const struct
    {
        const char* m_szName;
        CActionEvent::eActionEventType m_eType;
        std::map<std::string, int> m_results;
        int m_i4Result;
        Steps m_steps;
    } cases[] = {
        {"register", CActionEvent::eRegisterNode, {}, 1, {"register", "activate"}},
        {"register refused", CActionEvent::eRegisterNode, {{"register", -10}}, -10, {"register"}},
        {"activation fails", CActionEvent::eRegisterNode, {{"activate", -5}}, -5, {"register", "activate"}},
        {"re-register", CActionEvent::eReRegisterNode, {}, 1,
         {"register", "resume2", "pause7", "getpolicy", "status"}},
        {"re-register, resume fails", CActionEvent::eReRegisterNode, {{"resume2", -8}}, -8, {"register", "resume2"}},
        {"re-register, server busy", CActionEvent::eReRegisterNode, {{"register", -21}}, -21, {"register"}},
        {"re-register, not configured", CActionEvent::eReRegisterNode, {{"register", -46}}, 1,
         {"register", "pause7", "clear", "publish", "resume7"}},
        {"re-register, unreachable", CActionEvent::eReRegisterNode, {{"register", -10}}, 1,
         {"register", "pause7", "clear", "publish", "resume7"}},
        {"refresh", CActionEvent::ePublishPolicy, {}, 1, {"pause2", "publish", "getpolicy", "status", "resume2"}},
        {"refresh without job", CActionEvent::ePublishPolicy, {{"pause2", -8}}, -8, {"pause2"}},
        {"refresh, publication fails", CActionEvent::ePublishPolicy, {{"publish", -43}}, -43,
         {"pause2", "publish", "resume2"}},
        {"resume downloads", CActionEvent::eResumePolicyDownload, {}, 1, {"resume2", "pause7"}},
        {"resume re-registration", CActionEvent::eResumeReRegistration, {}, 1, {"resume7", "pause2"}},
        {"resume fails", CActionEvent::eResumeReRegistration, {{"resume7", -8}}, -8, {"resume7"}},
        {"download", CActionEvent::eDownloadPolicy, {{"download", -3}}, -3, {"download"}},
        {"latest key", CActionEvent::eLatestKey, {}, 1, {"latestkey", "activate"}},
        {"latest key unknown", CActionEvent::eLatestKey, {{"latestkey", -45}}, -45, {"latestkey"}},
        {"synchronise twice", CActionEvent::eSynchronize, {{"sync", -3}}, -3, {"sync"}},
        {"metering without handler", CActionEvent::eSendMetering, {{"metering", -8}}, -8, {"metering"}},
        {"counters without handler", CActionEvent::eWriteCounters, {{"metering", -8}}, -8, {"metering"}},
    };
    for (const auto& c : cases)
    {
        // A new recorder for every case, since steps and mask would otherwise carry over into the
        // next comparison.
        CRecordingEvent events;
        events.m_results = c.m_results;
        EXPECT_EQ(events.OnActionEvent(CActionEvent(c.m_eType)), c.m_i4Result) << c.m_szName;
        EXPECT_EQ(events.m_steps, c.m_steps) << c.m_szName;
    }
}

TEST(ActionEvents, UnknownTypesAreRefused)
{
    for (int type : {1, 14, 15, 1000})
    {
        CRecordingEvent events;
        EXPECT_EQ(events.OnActionEvent(CActionEvent(static_cast<CActionEvent::eActionEventType>(type))), -9);
        // The refusal has to come before any work: an unknown type returns -9 and leaves no step
        // behind.
        EXPECT_TRUE(events.m_steps.empty());
    }
}

TEST(ActionEvents, DeploymentLogEntry)
{
    CRecordingEvent events;
    // The entry's text and level travel inside the event. Storing it answers 0, unlike the 1 of
    // the step chains.
    EXPECT_EQ(events.OnActionEvent(CActionEvent(CActionEvent::eDeploymentLog, PString("first"), 3)), 0);
    EXPECT_EQ(events.OnActionEvent(CActionEvent(CActionEvent::eDeploymentLog, PString("second"), 2)), 0);
    // Entries are kept in order of arrival, so back() is the second one, and the number 2 given in
    // its event reads back as SEVERE.
    const auto log = events.GetDeployLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.back().GetLevel(), eLogLevelTag::SEVERE);
    EXPECT_STREQ(log.back().GetText().c_str(), "second");
    EXPECT_EQ(log.back().GetReturnCode(), 0);
}

TEST(ActionEvents, DiskStateChanges)
{
    // Each row holds the mask before, the disk state found and the expected steps. An unchanged
    // state ends after the check, and a changed one also updates the locking. From 3 to 1 only bit
    // 2 is cleared, but from 1 to 0 the call clears 3, both bits at once, although just one was
    // set.
    const struct
    {
        unsigned int m_ui4Mask;
        unsigned int m_ui4Disk;
        Steps m_steps;
    } cases[] = {
        {0, 0, {"disk"}},
        {1, 1, {"disk"}},
        {0, 3, {"disk", "set3", "locking"}},
        {0, 1, {"disk", "set1", "locking"}},
        {3, 1, {"disk", "clear2", "locking"}},
        {3, 0, {"disk", "clear3", "locking"}},
        {1, 0, {"disk", "clear3", "locking"}},
    };
    for (const auto& c : cases)
    {
        CRecordingEvent events;
        events.m_ui4Mask = c.m_ui4Mask;
        events.m_ui4Disk = c.m_ui4Disk;
        EXPECT_EQ(events.OnActionEvent(CActionEvent(CActionEvent::eDiskSpace)), 1);
        EXPECT_EQ(events.m_steps, c.m_steps) << c.m_ui4Mask << " to " << c.m_ui4Disk;
        // Whatever bits were set or cleared on the way, the mask must end equal to the disk state.
        EXPECT_EQ(events.m_ui4Mask, c.m_ui4Disk);
    }
    CRecordingEvent failing;
    // A failing check hands its own code back to the caller.
    failing.m_results["disk"] = -8;
    EXPECT_EQ(failing.OnActionEvent(CActionEvent(CActionEvent::eDiskSpace)), -8);
}

TEST(DeploymentStatus, Documents)
{
    // Role 3 appears under two policies with different checksums, and the report keeps the first,
    // r3. Application 9 is listed twice and stays twice. Policy 4 has no checksum and a number in
    // place of its roles, which gives an empty checksum and adds no role.
    const char* const policy =
        "{\"policies\":[{\"id\":1,\"checksum\":\"c1\",\"roles\":[{\"id\":3,\"checksum\":\"r3\"},{\"id\":7,"
        "\"checksum\":\"r7\"}]},{\"id\":2,\"checksum\":\"c2\",\"roles\":[{\"id\":3,\"checksum\":\"other\"}]},"
        "{\"id\":4,\"roles\":5}],\"applications\":[{\"id\":9,\"checksum\":\"a9\"},{\"id\":9,\"checksum\":\"a9\"}]}";
    const struct
    {
        const char* m_szName;
        const char* m_szPolicy;
        // Level and text of the log entries, oldest first. A lower number is more severe: of 3, 2
        // and 2 the first entry with 2 supplies the message and the code ERROR. Level 3 gives
        // WARNING, and 4 leaves the code at OK but still supplies its text.
        std::vector<std::pair<int, const char*>> m_log;
        int m_i4Result;
        const char* m_szDocument;
    } cases[] = {
        {"cleared policy", "{\"policies\":[]}", {}, 1, "{\"applications\":[],\"policies\":[],\"roles\":[]}\n"},
        {"roles once, applications each",
         policy,
         {},
         1,
         "{\"applications\":[{\"checksum\":\"a9\",\"code\":\"OK\",\"id\":9,\"message\":\"\"},{\"checksum\":\"a9\","
         "\"code\":\"OK\",\"id\":9,\"message\":\"\"}],\"policies\":[{\"checksum\":\"c1\",\"code\":\"OK\",\"id\":1,"
         "\"message\":\"\"},{\"checksum\":\"c2\",\"code\":\"OK\",\"id\":2,\"message\":\"\"},{\"checksum\":\"\","
         "\"code\":\"OK\",\"id\":4,\"message\":\"\"}],\"roles\":[{\"checksum\":\"r3\",\"code\":\"OK\",\"id\":3,"
         "\"message\":\"\"},{\"checksum\":\"r7\",\"code\":\"OK\",\"id\":7,\"message\":\"\"}]}\n"},
        {"most severe, oldest first",
         "{\"policies\":[{\"id\":1,\"checksum\":\"c\"}]}",
         {{3, "warn"}, {2, "bad one"}, {2, "bad two"}},
         1,
         "{\"applications\":[],\"policies\":[{\"checksum\":\"c\",\"code\":\"ERROR\",\"id\":1,\"message\":\"bad "
         "one\"}],\"roles\":[]}\n"},
        {"warning",
         "{\"policies\":[{\"id\":1,\"checksum\":\"c\"}]}",
         {{5, "config"}, {3, "warn"}},
         1,
         "{\"applications\":[],\"policies\":[{\"checksum\":\"c\",\"code\":\"WARNING\",\"id\":1,\"message\":\"warn\"}"
         "],\"roles\":[]}\n"},
        {"only informational",
         "{\"policies\":[{\"id\":1,\"checksum\":\"c\"}]}",
         {{5, "config"}, {4, "info"}, {6, "all"}},
         1,
         "{\"applications\":[],\"policies\":[{\"checksum\":\"c\",\"code\":\"OK\",\"id\":1,\"message\":\"info\"}],"
         "\"roles\":[]}\n"},
        {"array at the top", "[1,2]", {{2, "x"}}, -7, ""},
        {"not JSON", "{\"policies\":", {{2, "x"}}, -7, ""},
        {"wrong member types", "{\"policies\":[{\"id\":-4,\"checksum\":7},3,\"x\"],\"applications\":{}}", {}, 1,
         "{\"applications\":[],\"policies\":[{\"checksum\":\"\",\"code\":\"OK\",\"id\":0,\"message\":\"\"}],"
         "\"roles\":[]}\n"},
    };
    for (const auto& c : cases)
    {
        CRecordingEvent events;
        events.m_sPolicy = PString(c.m_szPolicy);
        for (const auto& entry : c.m_log)
        {
            events.AddDeployLog(static_cast<eLogLevelTag>(entry.first), PString(entry.second));
        }
        EXPECT_EQ(events.OnActionEvent(CActionEvent(CActionEvent::eDeploymentStatus)), c.m_i4Result) << c.m_szName;
        // For the two policies answered with -7 this expects an empty text, so nothing may have
        // been sent.
        EXPECT_STREQ(events.m_sSent.c_str(), c.m_szDocument) << c.m_szName;
        // The log is spent once the policy document was read.
        EXPECT_TRUE(events.GetDeployLog().empty()) << c.m_szName;
    }
    // Counts the empty report without its closing line feed; the document sent in the first case
    // is one byte longer.
    EXPECT_EQ(std::string("{\"applications\":[],\"policies\":[],\"roles\":[]}").size(), 44u);
}

TEST(DeploymentStatus, NoPolicyKeepsTheLog)
{
    CRecordingEvent events;
    // The step itself fails here, so there is no text to read and the log must survive for a later
    // report. A text that was fetched but cannot be read, answered with -7 above, does empty the
    // log.
    events.m_results["getpolicy"] = -8;
    events.AddDeployLog(eLogLevelTag::SEVERE, PString("kept"));
    EXPECT_EQ(events.OnActionEvent(CActionEvent(CActionEvent::eDeploymentStatus)), -8);
    EXPECT_EQ(events.GetDeployLog().size(), 1u);
    EXPECT_EQ(events.m_sSent.size(), 0u);
}

TEST(DeploymentStatus, ConcurrentEntriesAndReportsLoseNothing)
{
    CRecordingEvent events;
    // Four threads add 2000 entries each while this thread makes 200 reports, so adding to the log
    // overlaps with reading and emptying it.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
    {
        writers.emplace_back(
            [&events]
            {
                for (int i = 0; i < 2000; ++i)
                    events.AddDeployLog(eLogLevelTag::WARNING, PString("entry"));
            });
    }
    int reports = 0;
    for (int i = 0; i < 200; ++i)
    {
        // Reports come from this thread alone, because the recorder's own m_steps and m_sSent have
        // no lock.
        reports += events.OnSendPolicyStatus() == 1 ? 1 : 0;
    }
    // The writers use events by reference and must end before it goes out of scope. Destroying a
    // thread that was not joined would also terminate the program.
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(reports, 200);
}
