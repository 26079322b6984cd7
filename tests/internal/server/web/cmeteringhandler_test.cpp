/*
 * Drives CMeteringHandler between three places that hold counts: the shared counters, the metering
 * file and the server of the test bed. Initialize merges the totals of file and server,
 * FetchCounterAndWriteFile moves shared counts into a signed file, and SendMetering passes the
 * written file on. Initialize has to succeed before the first write. The later tests make a write
 * fail halfway, run writers, senders and a reader side by side, and compare the final sums with
 * what was added.
 */
#include "cmeteringhandler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "ccipherhandler.h"
#include "csysinfo.h"
#include "ppendingcounter.h"
#include "psystem.h"
#include "meteringtestbed.h"

namespace
{
using Totals = std::vector<long long>;

Totals firstThree(const Totals& totals)
{
    // Needs at least three elements, since the range is built without a check. The callers compare
    // protect, unprotect and reprotect and leave out the further slots of GetTotals.
    return Totals(totals.begin(), totals.begin() + 3);
}

class MeteringHandlerTest : public MeteringTestBed
{
};
} // namespace

TEST_F(MeteringHandlerTest, StartRestoresTheLargerOfFileAndServerAndReportsFilesItCannotTrust)
{
    // State of the metering file before the start. K1 is the active key, K2 an earlier one that
    // the server can still deliver, and K9 one that it cannot.
    enum eFile
    {
        eNone,
        eOwn,
        eOtherNode,
        eBadSignature,
        eEarlierKey,
        eUnknownKey,
        eTorn,
        eEmpty,
    };
    struct Case
    {
        const char* name;
        eFile file;
        const char* server; // totals the server holds; null: it fails
        Totals expected;
        // Expected audit texts in order; "*" accepts any text but still counts as one entry.
        std::vector<std::string> audits;
        bool fileKept;
    };
    // The larger value wins for each operation on its own: file 10, 4, 0 and server 12, 3 give 12,
    // 4, 0. Another node's file is deleted and its totals ignored. A file of this node whose
    // signature fails or cannot be checked is reported, yet its totals still count. A torn or
    // empty file adds nothing but stays in place.
    const Case cases[] = {
        {"first start, server down", eNone, nullptr, {0, 0, 0}, {}, false},
        {"server raises two of three", eOwn, "{\"protect\":\"12\",\"unprotect\":\"3\"}", {12, 4, 0}, {}, true},
        {"server down keeps the file", eOwn, nullptr, {10, 4, 0}, {}, true},
        {"another node's file", eOtherNode, "{\"protect\":\"2\"}", {2, 0, 0}, {}, false},
        {"signature mismatch", eBadSignature, "{}", {10, 4, 0}, {"Integrity check on meteringfile failed!\n"}, true},
        {"earlier key is fetched", eEarlierKey, "{}", {10, 4, 0}, {}, true},
        {"key the server lacks", eUnknownKey, "{}", {10, 4, 0},
         {"Failed to download key", "Failed to get cipherhandler"}, true},
        {"torn file", eTorn, "{\"protect\":\"7\"}", {7, 0, 0}, {"*"}, true},
        {"empty file", eEmpty, "{\"reprotect\":\"1\"}", {0, 0, 1}, {"*"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebTestApplication().Reset();
        // The handler of the previous case writes once more when it is destroyed, so a file may be
        // there again.
        unlink(FilePath().c_str());
        switch (c.file)
        {
        case eNone:
            break;
        case eOwn:
            WriteFile(kUid, "K1", KeyOf('\x11'), 10, 4, 0);
            break;
        case eOtherNode:
            WriteFile("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "K1", KeyOf('\x11'), 10, 4, 0);
            break;
        case eBadSignature:
            // Names K1 but is signed with different key bytes, so the check against the real K1
            // fails.
            WriteFile(kUid, "K1", KeyOf('\x33'), 10, 4, 0);
            break;
        case eEarlierKey:
            WriteFile(kUid, "K2", KeyOf('\x22'), 10, 4, 0);
            break;
        case eUnknownKey:
            WriteFile(kUid, "K9", KeyOf('\x99'), 10, 4, 0);
            break;
        case eTorn:
            m_dir.Write("metering.json", "{\"datastorekeyid\":\"K1\",\"meterings\":[{\"coun");
            break;
        case eEmpty:
            m_dir.Write("metering.json", "");
            break;
        }
        if (c.server != nullptr)
        {
            ASSERT_TRUE(m_server.SetMetering(c.server));
        }
        else
        {
            // Makes the fetch of the server totals fail, which leaves the file as the only source.
            ASSERT_TRUE(m_server.Script("meteringfetch", "status", 503));
        }

        CMeteringHandler handler(FilePath());
        // A server that fails or a file that cannot be used does not make the start fail; the
        // result is 1 in each case.
        EXPECT_EQ(handler.Initialize(5), 1);
        const Totals totals = handler.GetTotals();
        ASSERT_EQ(totals.size(), 5u);
        EXPECT_EQ(firstThree(totals), c.expected);
        // The file and the server know three operations, so the other two of the five slots stay
        // at zero.
        EXPECT_EQ(totals[3] + totals[4], 0);
        EXPECT_EQ(access(FilePath().c_str(), F_OK) == 0, c.fileKept);

        const auto audits = WebTestApplication().Audits();
        const auto texts = WebTestApplication().AuditTexts();
        // Stops here if the counts differ, because the loop below uses one index for both lists.
        ASSERT_EQ(audits.size(), c.audits.size());
        for (size_t i = 0; i < audits.size(); ++i)
        {
            EXPECT_EQ(audits[i], 166u);
            if (c.audits[i] != "*")
            {
                EXPECT_EQ(texts[i], c.audits[i]);
            }
        }
        // A file under an earlier key is checked with that key, which is
        // loaded without replacing the active one.
        CBaseHandler* active = nullptr;
        // Fetching K2 to check an old file must not make it the active key, or later files would
        // be signed with it.
        ASSERT_EQ(m_crypto->GetActiveCipherHandler(&active), 1);
        EXPECT_STREQ(static_cast<CCipherHandler*>(active)->GetKekID().c_str(), "K1");
        if (c.file == eEarlierKey)
        {
            EXPECT_NE(m_crypto->GetCipherHandler("K2"), nullptr);
        }

        // The first write after the start carries the restored totals,
        // signed with the active key, whatever the file held before.
        m_server.Clear();
        ASSERT_EQ(handler.FetchCounterAndWriteFile(), 1);
        EXPECT_EQ(FileTotals(), c.expected);
        // Verifies with the bytes of K1, which shows that a file once signed with K2 or K9 has
        // moved to the active key.
        EXPECT_EQ(CMeteringFile(FilePath()).Verify(KeyOf('\x11'), nullptr), 1);
    }
}

// The two checks answer different questions: whose file it is, and whether
// its signature holds. A file of this node with a wrong signature passes the
// first and fails the second.
TEST_F(MeteringHandlerTest, NodeCheckAndSignatureCheckAreDifferentChecks)
{
    struct Case
    {
        const char* name;
        char key;
        int node;
        int signature;
    } cases[] = {{"signed right", '\x11', 1, 1}, {"wrong signature", '\x33', 1, -24}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebTestApplication().Reset();
        WriteFile(kUid, "K1", KeyOf(c.key), 10, 4, 0);
        CMeteringHandler handler(FilePath());
        EXPECT_EQ(handler.CheckNodeUID(), c.node);
        EXPECT_EQ(handler.CheckMeteringFileIntegrity(), c.signature);
        // For a file of this node neither check deletes it, not even when the signature check
        // returns -24.
        EXPECT_EQ(access(FilePath().c_str(), F_OK), 0);
    }
}

TEST_F(MeteringHandlerTest, CountsMoveFromTheShareToTheFileAndTheServerAndSurviveARestart)
{
    {
        CMeteringHandler handler(FilePath());
        ASSERT_EQ(handler.Initialize(5), 1);
        Add(5, 0, 2);
        // Moves the counts: the shared counters drop to zero and the file then holds the totals.
        ASSERT_EQ(handler.FetchCounterAndWriteFile(), 1);
        EXPECT_EQ(Shared(P_COUNTER_PROTECT), 0);
        EXPECT_EQ(Shared(P_COUNTER_REPROTECT), 0);
        EXPECT_EQ(FileTotals(), Totals({5, 0, 2}));

        // What is sent is the last written file, not the newest counts.
        Add(1, 1, 1);
        ASSERT_EQ(handler.SendMetering(), 1);
        const auto sent = m_server.Requests("meteringsend");
        ASSERT_EQ(sent.size(), 1u);
        const std::string body = sent[0]["body"].asString();
        CMetering stored;
        // The time sent is that of the last write, so the expected value is read from the file and
        // not from the clock.
        ASSERT_EQ(CMeteringFile(FilePath()).Read(stored, nullptr), 1);
        // Host and platform names come from the running machine, so the exact comparison of the
        // body holds on other machines too.
        char host[512] = {};
        P_getHostName(host, sizeof(host));
        PString platform;
        CError error;
        CSysInfo::GetPlatformName(platform, error);
        EXPECT_EQ(body, std::string("{\"hostname\":\"") + host +
                            "\",\"meterings\":[{\"counter\":\"5\",\"operation\":\"protect\"},{\"counter\":\"0\","
                            "\"operation\":\"unprotect\"},{\"counter\":\"2\",\"operation\":\"reprotect\"}],"
                            "\"modifiedtime\":" +
                            stored.GetTimeStamp().c_str() + ",\"platform\":\"" + platform.c_str() +
                            "\",\"version\":\"1.2.3.4\"}\n");
        EXPECT_EQ(sent[0]["method"].asString(), "POST");
        EXPECT_EQ(CVornStandIn::Header(sent[0], "X-Node-UID"), kUid);
        EXPECT_EQ(CVornStandIn::Header(sent[0], "X-Forwarded-For"), "127.0.0.1");
        EXPECT_EQ(CVornStandIn::Header(sent[0], "Content-Type"), "application/json");
        EXPECT_EQ(CVornStandIn::Header(sent[0], "Content-Length"), std::to_string(body.size()));
        // The handler goes: its last write and send carry the newest counts.
    }
    // 5 + 1, 0 + 1 and 2 + 1: the destructor took the second batch from the share without an
    // explicit call.
    EXPECT_EQ(FileTotals(), Totals({6, 1, 3}));
    // One send was called above, the other came from the destructor.
    EXPECT_EQ(m_server.Requests("meteringsend").size(), 2u);

    // Restart with the file lost: the server's totals carry on.
    unlink(FilePath().c_str());
    // Drops the logged requests but not the stored totals, so the single fetch counted below
    // belongs to the restart.
    m_server.ResetLog();
    CMeteringHandler restarted(FilePath());
    ASSERT_EQ(restarted.Initialize(5), 1);
    EXPECT_EQ(firstThree(restarted.GetTotals()), Totals({6, 1, 3}));
    const auto fetch = m_server.Requests("meteringfetch");
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_EQ(fetch[0]["version"].asString(), "HTTP/1.0");
    EXPECT_EQ(CVornStandIn::Header(fetch[0], "Accept"), "text/plain,*/*");
    EXPECT_EQ(CVornStandIn::Header(fetch[0], "X-Node-UID"), kUid);
}

TEST_F(MeteringHandlerTest, CountsAlreadyTakenFromTheShareAreKeptUntilAWriteSucceeds)
{
    WriteFile(kUid, "K1", KeyOf('\x11'), 100, 0, 0);
    CMeteringHandler handler(FilePath());
    // Before the totals are restored a write would replace the stored
    // totals by the new counts: it is refused and the counts stay shared.
    Add(3, 0, 0);
    EXPECT_EQ(handler.FetchCounterAndWriteFile(), -46);
    EXPECT_EQ(Shared(P_COUNTER_PROTECT), 3);
    EXPECT_EQ(FileTotals(), Totals({100, 0, 0}));

    ASSERT_EQ(handler.Initialize(5), 1);
    // A manager without a key cannot sign, so the write fails after the shared counter has been
    // emptied. The three counts then exist only in the handler, and the file keeps its 100.
    CCryptographyManager noKey(&WebTestApplication());
    WebTestApplication().SetMeteringContext(m_web.get(), &noKey, Share());
    EXPECT_NE(handler.FetchCounterAndWriteFile(), 1);
    EXPECT_EQ(Shared(P_COUNTER_PROTECT), 0);
    EXPECT_EQ(FileTotals(), Totals({100, 0, 0}));

    WebTestApplication().SetMeteringContext(m_web.get(), m_crypto.get(), Share());
    Add(1, 0, 0);
    ASSERT_EQ(handler.FetchCounterAndWriteFile(), 1);
    // 100 from the file, 3 held since the failed write and 1 added afterwards.
    EXPECT_EQ(FileTotals(), Totals({104, 0, 0}));

    // Without the metering path or the file, sending fails and says so.
    ASSERT_TRUE(m_server.Script("meteringsend", "status", 500));
    // A server answer of 500 gives -21. With the file gone there is no record to send, and the
    // result is -8.
    EXPECT_EQ(handler.SendMetering(), -21);
    unlink(FilePath().c_str());
    EXPECT_EQ(handler.SendMetering(), -8);
}

TEST_F(MeteringHandlerTest, ConcurrentAddersWritersAndSendersLoseNoCount)
{
    CMeteringHandler handler(FilePath());
    ASSERT_EQ(handler.Initialize(5), 1);
    // Creates the file before the threads start, since the sender and the reader both need one
    // from their first round on.
    ASSERT_EQ(handler.FetchCounterAndWriteFile(), 1);

    constexpr int kAdders = 4;
    constexpr int kWriters = 3;
    constexpr int kWrites = 100;
    std::atomic<bool> writing(true);
    std::atomic<long long> added(0);
    std::atomic<int> failures(0);
    std::atomic<int> regressions(0);
    std::vector<std::thread> others;
    for (int a = 0; a < kAdders; ++a)
    {
        others.emplace_back([&] {
            // Counts its own rounds and adds them to the shared sum once at the end, so added is
            // complete only after the join.
            long long n = 0;
            while (writing.load())
            {
                // The fixed ratio 1 : 2 : 3 lets one number of rounds give all three totals; 10
                // rounds make 10, 20 and 30.
                Add(1, 2, 3);
                ++n;
            }
            added += n;
        });
    }
    // The periodic sender, and a reader: the file is always whole and its
    // totals never go back.
    others.emplace_back([&] {
        while (writing.load())
        {
            failures += handler.SendMetering() == 1 ? 0 : 1;
        }
    });
    others.emplace_back([&] {
        Totals last(3, 0);
        while (writing.load())
        {
            const Totals now = FileTotals();
            for (int i = 0; i < 3; ++i)
            {
                // A lower value than in the previous read would mean that a writer had put older
                // totals over newer ones.
                regressions += now[i] < last[i] ? 1 : 0;
            }
            last = now;
        }
    });
    // The periodic job and the administration script write at once.
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
    {
        writers.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i)
            {
                failures += handler.FetchCounterAndWriteFile() == 1 ? 0 : 1;
            }
        });
    }
    // The writers have a fixed number of rounds and are joined first. The other threads loop until
    // writing turns false, so joining them before that would never return.
    for (std::thread& t : writers)
    {
        t.join();
    }
    writing = false;
    for (std::thread& t : others)
    {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(regressions.load(), 0);

    // Collects what the adders put in after the last writer had finished; without it the sums
    // below could fall short.
    ASSERT_EQ(handler.FetchCounterAndWriteFile(), 1);
    const Totals expected = {added.load(), 2 * added.load(), 3 * added.load()};
    EXPECT_EQ(firstThree(handler.GetTotals()), expected);
    EXPECT_EQ(FileTotals(), expected);
    ASSERT_EQ(handler.SendMetering(), 1);
    CMetering server;
    // Reads the totals back from the server, which shows that the last send delivered all the
    // counts.
    ASSERT_EQ(handler.FetchMetering(server), 1);
    CMeteringValue reprotect;
    ASSERT_EQ(server.GetMeteringValue(reprotect, P_COUNTER_REPROTECT), 1);
    EXPECT_EQ(reprotect.GetCounterValue(), expected[2]);
}

// The in-process provider's serving threads hold counts back for a while;
// a write takes them too, while those threads go on serving.
TEST_F(MeteringHandlerTest, WriteTakesCountsServingThreadsStillHold)
{
    CMeteringHandler handler(FilePath());
    ASSERT_EQ(handler.Initialize(5), 1);
    // Two signals fix the order: added tells that the counts are in, and finish keeps the thread
    // alive during the write.
    std::promise<void> added;
    std::promise<void> finish;
    std::thread serving([&] {
        P_addPendingCounter(Share(), P_COUNTER_PROTECT, 4);
        P_addPendingCounter(Share(), P_COUNTER_REPROTECT, 1);
        added.set_value();
        // Still waiting here while the write runs, so the counts have to be collected from a
        // living thread and not through its exit.
        finish.get_future().wait();
    });
    added.get_future().wait();
    ASSERT_EQ(handler.FetchCounterAndWriteFile(), 1);
    // Must come before the join, as the thread waits for it.
    finish.set_value();
    serving.join();
    EXPECT_EQ(FileTotals(), Totals({4, 0, 1}));
    // Zero here shows that the held counts did not land in the share after the write, where the
    // next write would count them again.
    EXPECT_EQ(Shared(P_COUNTER_PROTECT), 0);
    EXPECT_EQ(Shared(P_COUNTER_REPROTECT), 0);
}
