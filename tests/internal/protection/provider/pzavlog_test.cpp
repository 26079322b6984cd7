/*
 * Exercises the writing of log records and trace lines. One group appends straight to a log share
 * in private memory and reads back the header and the record behind it. A second adds a semaphore
 * and a full share, and follows a writer through its pauses until a reader makes room or the
 * retries are ended. The retry pause, observer and end flag are set by calls that name no share,
 * so they outlive a test and must be put back. The trace test works on a file found through an
 * environment variable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipckeys.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavtesttempdir.h"

namespace
{
// A log share in private memory: 16-byte header and room for records.
class LogShareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        share.assign(ZAV_LOG_SHM_SIZE, 0);
        stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        memcpy(share.data(), &header, sizeof(header));
    }

    stLogShareHeader Header() const
    {
        stLogShareHeader h;
        memcpy(&h, share.data(), sizeof(h));
        return h;
    }

    // Sets only the header, so a share can look nearly full without any record being written.
    // Count and bytes must agree: 5951 records give 5951 * 672 = 3,999,072 bytes.
    void SetRecords(uint32_t count)
    {
        stLogShareHeader h{g_ui4LogHeaderId, g_ui4LogHeaderVersion, count, count * ZAV_LOG_RECORD_SIZE};
        memcpy(share.data(), &h, sizeof(h));
    }

    stLogRecord Record(unsigned int n) const
    {
        stLogRecord r;
        memcpy(&r, share.data() + ZAV_LOG_HEADER_SIZE + n * ZAV_LOG_RECORD_SIZE, sizeof(r));
        return r;
    }

    // The fixed numbers all differ (session 11, request 12, coordinate 13), so swapped arguments
    // show up in the field checks. The default null row id with length 0 is accepted.
    int Append(const char* user = "user", const unsigned char* rowId = nullptr, unsigned int rowIdLength = 0,
               stZAV_MASK_GROUP mask = {})
    {
        return zavLogRecordEx(3, 0x1FA, -2, user, "de", 11, 1, 12, 13, rowId, rowIdLength, "product9",
                              "10.1.2.3", mask, "item", share.data());
    }

    std::vector<unsigned char> share;
};

TEST_F(LogShareTest, RecordFieldByField)
{
    stZAV_MASK_GROUP mask{};
    mask.m_ui1MaskLeft = 5;
    mask.m_ui1MaskRight = 4;
    mask.m_ui1MaskCharacter = '#';
    const unsigned char rowId[3] = {1, 2, 3};
    const time_t before = time(nullptr);
    ASSERT_EQ(1, Append("alice", rowId, 3, mask));
    ASSERT_EQ(1u, Header().m_ui4Count);
    ASSERT_EQ(672u, Header().m_ui4Bytes);
    const stLogRecord r = Record(0);
    EXPECT_EQ(0, memcmp(r.m_abRelease, ZAV_RELEASE, 4));
    EXPECT_EQ(3, r.m_ui2Vendor);
    EXPECT_EQ(0xFA, r.m_ui2Operation); // cut to 8 bits
    EXPECT_EQ(-2, r.m_i4LogReturnCode);
    EXPECT_EQ(11u, r.m_ui4SessionId);
    EXPECT_EQ(1u, r.m_ui4Count);
    EXPECT_EQ(12u, r.m_ui4RequestNumber);
    EXPECT_STREQ("alice", r.m_szUserName);
    EXPECT_STREQ("de", r.m_szDataElement);
    EXPECT_GE(r.m_i8Seconds, before);
    EXPECT_LT(r.m_ui2Milliseconds, 1000);
    EXPECT_STREQ("item", r.m_szItemName);
    EXPECT_EQ(13u, r.m_ui4SecurityCoordinate);
    EXPECT_EQ(3u, r.m_ui4RowIdLength);
    EXPECT_EQ(0, memcmp(r.m_abRowId, rowId, 3));
    EXPECT_STREQ("product9", r.m_szProductId);
    EXPECT_EQ(5, r.m_ui1MaskLeft);
    EXPECT_EQ(4, r.m_ui1MaskRight);
    EXPECT_EQ('#', r.m_ui1MaskCharacter);
    EXPECT_STREQ("10.1.2.3", r.m_szClientAddress);
}

TEST_F(LogShareTest, FieldRulesAndRefusals)
{
    const std::string longUser(256, 'u');
    ASSERT_EQ(1, Append(longUser.c_str()));
    const stLogRecord r = Record(0);
    EXPECT_EQ(0, r.m_szUserName[0]); // does not fit: left empty, record still written
    EXPECT_EQ(0, r.m_ui1MaskLeft);
    EXPECT_EQ(0, r.m_ui1MaskCharacter);
    // A row id may be 20 bytes long but not 21, and a pointer with length 0 is refused as well.
    // These refuse the whole record with -1, while the overlong user name above costs only its own
    // field.
    const unsigned char rowId[21] = {};
    EXPECT_EQ(-1, Append("u", rowId, 21));
    EXPECT_EQ(-1, Append("u", rowId, 0));
    EXPECT_EQ(1, Append("u", rowId, 20));
    EXPECT_EQ(-1,
              zavLogRecordEx(0, 0, 0, nullptr, "de", 0, 0, 0, 0, nullptr, 0, "", "", {}, "", share.data()));
}

TEST_F(LogShareTest, FullShareBoundary)
{
    // 5951 + 1 = 5952 records fill the share: the last one goes in, the next gets -16 and leaves
    // the count as it was.
    SetRecords(5951);
    EXPECT_EQ(1, Append());
    EXPECT_EQ(5952u, Header().m_ui4Count);
    EXPECT_EQ(-16, Append());
    EXPECT_EQ(5952u, Header().m_ui4Count);
}

TEST_F(LogShareTest, HeaderWrittenByOthersIsNotTrusted)
{
    stLogShareHeader bad{g_ui4LogHeaderId, 1, 1, 100}; // bytes not a whole number of records
    memcpy(share.data(), &bad, sizeof(bad));
    EXPECT_EQ(-43, Append());
    // The most records whose byte total fits 32 bits: 6391320 * 672 = 4294967040. Count and bytes
    // agree, but one more record would wrap the total to 416, and a check on that sum would let it
    // pass.
    stLogShareHeader huge{g_ui4LogHeaderId, 1, 0xFFFFFFFF / 672, (0xFFFFFFFF / 672) * 672};
    memcpy(share.data(), &huge, sizeof(huge));
    EXPECT_EQ(-43, Append());
}

// A full log share with its one-unit semaphore; the retry pauses are put
// back afterwards.
class LogRecordRetry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        share.assign(ZAV_LOG_SHM_SIZE, 0);
        const stLogShareHeader full{g_ui4LogHeaderId, 1, 5952, 5952 * 672};
        memcpy(share.data(), &full, sizeof(full));
        unsigned int perm = 0600;
        long long group = -1;
        ASSERT_EQ(1, P_createSemaphore(&sem, TestIpcKey(70), 1, &perm, &group, nullptr));
    }

    void TearDown() override
    {
        zavSetLogRetryPause(60, 10);
        zavSetLogRetryObserver(nullptr, nullptr);
        zavEndLogRetries(0);
        P_destroySemaphore(&sem, nullptr);
    }

    int Write(const char* user)
    {
        return zavLogRecord(1, 2, 0, user, "de", 0, 1, 0, "p", 0, nullptr, 0, "", {}, "", share.data(), &sem);
    }

    // Resets the header alone; old record bytes stay. It takes no semaphore unit, so a caller that
    // runs beside a writer must hold the unit itself.
    void Empty()
    {
        const stLogShareHeader empty{g_ui4LogHeaderId, 1, 0, 0};
        memcpy(share.data(), &empty, sizeof(empty));
    }

    int Units()
    {
        int value = 0;
        P_getSemaphoreValue(&sem, &value, nullptr);
        return value;
    }

    std::vector<unsigned char> share;
    stP_SEMAPHORE sem{-1, 0};
};

TEST_F(LogRecordRetry, FullShareGivesUpAndLeavesTheUnitFree)
{
    zavSetLogRetryPause(0, 0);
    EXPECT_EQ(-16, Write("u"));
    EXPECT_EQ(1, Units());
    // Emptied by the reader: the next write goes in.
    Empty();
    EXPECT_EQ(1, Write("u"));
}

TEST_F(LogRecordRetry, ReaderEmptiesTheShareWhileTheWriterWaits)
{
    zavSetLogRetryPause(10, 0); // about a second of retries
    // The log reader can only take the unit while the writer pauses without
    // it: it starts at the writer's first pause.
    std::promise<void> paused;
    std::future<void> firstPause = paused.get_future();
    zavSetLogRetryObserver(
        [](void* context)
        {
            auto* p = static_cast<std::promise<void>*>(context);
            if (p != nullptr)
                p->set_value();
            // Taken off at the first call, because a second set_value on the same promise would
            // throw.
            zavSetLogRetryObserver(nullptr, nullptr);
        },
        &paused);
    std::thread reader(
        [&]
        {
            firstPause.wait();
            // The thread works on its own copy of the descriptor, since the writer is using sem at
            // the same time. The unit is taken before the reset, so the reset cannot fall into the
            // middle of an append.
            stP_SEMAPHORE own = sem;
            ASSERT_EQ(1, P_getSemaphore(&own, nullptr));
            Empty();
            P_releaseSemaphore(&own, nullptr);
        });
    const int rc = Write("after");
    reader.join();
    EXPECT_EQ(1, rc);
    stLogShareHeader header;
    memcpy(&header, share.data(), sizeof(header));
    EXPECT_EQ(1u, header.m_ui4Count);
    // The user name starts 24 bytes into the record, at 16 + 24 = 40 in the share. Finding it
    // there shows that the waiting record became the first one after the reset.
    EXPECT_STREQ("after", reinterpret_cast<const char*>(share.data() + ZAV_LOG_HEADER_SIZE + 24));
    EXPECT_EQ(1, Units());
}

// The stop of the process ends a writer's wait for room at its current
// pause, and later writers do not wait at all; the unit stays free.
TEST_F(LogRecordRetry, EndedRetriesStopWaitingAtOnce)
{
    struct stPauses
    {
        std::atomic<int> m_count{0};
    } pauses;
    zavSetLogRetryObserver(
        [](void* context)
        {
            auto* p = static_cast<stPauses*>(context);
            // The first pause of the writer ends the retries: the wait it
            // begins next must not last its 60 ms, nor be followed by more.
            if (p->m_count.fetch_add(1) == 0)
                zavEndLogRetries(1);
        },
        &pauses);
    EXPECT_EQ(-16, Write("waiting"));
    EXPECT_EQ(1, pauses.m_count.load());
    EXPECT_EQ(1, Units());

    // The share is still full, and the count staying at 1 proves that this second writer reached
    // no pause.
    EXPECT_EQ(-16, Write("later"));
    EXPECT_EQ(1, pauses.m_count.load());
    EXPECT_EQ(1, Units());

    zavEndLogRetries(0);
    Empty();
    EXPECT_EQ(1, Write("again"));
}

TEST(TraceFile, LinesAndSafeCreation)
{
    CZavTestTempDir dir;
    // Copied into a string at once, because the setenv below may invalidate the pointer from
    // getenv. An unset variable and an empty one both become "", and neither is put back at the
    // end.
    const std::string previous = getenv("VRXDIR") != nullptr ? getenv("VRXDIR") : "";
    setenv("VRXDIR", dir.Path().c_str(), 1);
    char path[512];
    zavTraceFilePath(path, sizeof(path));
    EXPECT_EQ(dir.Path() + "/zav.trc", std::string(path));

    ASSERT_EQ(1, zavTraceRecord(1, -8, "alice", "ccn"));
    ASSERT_EQ(1, zavTraceRecord(13, -1, nullptr, nullptr));
    // A request's name cannot start a line of its own.
    ASSERT_EQ(1, zavTraceRecord(1, -8, "bob\n12:00:00.000: Find user returned 1 for root", "c\rn\x1b"));
    std::ifstream in(path);
    std::string first, second, third, fourth;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, third);
    // Three calls, three lines: the newline inside the third name was written as the four
    // characters \x0A and opened no fourth line.
    EXPECT_FALSE(std::getline(in, fourth)) << fourth;
    EXPECT_NE(std::string::npos,
              third.find("returned -8 for bob\\x0A12:00:00.000: Find user returned 1 for root on c\\x0Dn\\x1B"))
        << third;
    EXPECT_NE(std::string::npos, first.find(": Find user returned -8 for alice on ccn")) << first;
    EXPECT_EQ(':', first[2]);
    EXPECT_NE(std::string::npos, second.find(": Unknown class 13 returned -1 for  on ")) << second;
    struct stat st;
    ASSERT_EQ(0, stat(path, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A planted link is not followed.
    unlink(path);
    const std::string target = dir.Path() + "/target";
    ASSERT_EQ(0, symlink(target.c_str(), path));
    // The link's target does not exist, so following the link would create it; the failing access
    // shows that nothing was created.
    EXPECT_NE(1, zavTraceRecord(1, -8, "a", "b"));
    EXPECT_NE(0, access(target.c_str(), F_OK));

    unsetenv("VRXDIR");
    zavTraceFilePath(path, sizeof(path));
    // Without the variable, its own name takes the directory's place in the path.
    EXPECT_STREQ("/VRXDIR//zav.trc", path);
    if (!previous.empty())
    {
        setenv("VRXDIR", previous.c_str(), 1);
    }
}
} // namespace
