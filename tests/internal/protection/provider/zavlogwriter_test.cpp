#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipckeys.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavlogwriter.h"

namespace
{
// A log share in private memory with its one-unit semaphore.
class LogWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        share.assign(ZAV_LOG_SHM_SIZE, 0);
        SetHeader(0, 0);
        unsigned int perm = 0600;
        long long group = -1;
        ASSERT_EQ(1, P_createSemaphore(&sem, TestIpcKey(80), 1, &perm, &group, nullptr));
    }
    void TearDown() override { P_destroySemaphore(&sem, nullptr); }

    void SetHeader(uint32_t count, uint32_t bytes)
    {
        const stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, count, bytes};
        std::memcpy(share.data(), &header, sizeof(header));
    }
    stLogShareHeader Header() const
    {
        stLogShareHeader h;
        std::memcpy(&h, share.data(), sizeof(h));
        return h;
    }
    static stLogRecord Record(const std::string& user, unsigned int number)
    {
        stLogRecord record;
        EXPECT_EQ(1, zavMakeLogRecord(&record, 1, 2, 6, user.c_str(), "de", 0, 1, number, 0, nullptr, 0, "p",
                                      "", {}, ""));
        return record;
    }

    std::vector<unsigned char> share;
    stP_SEMAPHORE sem{-1, 0};
};

// Threads that write at once each get a place of their own: every record is
// in the share whole, once, and each thread's records in its order.
TEST_F(LogWriterTest, RecordsOfManyThreadsLandWholeAndInEachThreadsOrder)
{
    constexpr int kThreads = 8;
    constexpr unsigned int kEach = 500;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                const std::string user = "writer" + std::to_string(t);
                for (unsigned int n = 0; n < kEach; ++n)
                    if (ZavWriteLogRecord(Record(user, n), share.data(), &sem) != 1)
                        ++failures[t];
            });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, failures[t]) << t;
    const stLogShareHeader header = Header();
    ASSERT_EQ(kThreads * kEach, header.m_ui4Count);
    ASSERT_EQ(header.m_ui4Count * ZAV_LOG_RECORD_SIZE, header.m_ui4Bytes);
    std::vector<unsigned int> next(kThreads, 0);
    for (unsigned int i = 0; i < header.m_ui4Count; ++i)
    {
        stLogRecord r;
        std::memcpy(&r, share.data() + ZAV_LOG_HEADER_SIZE + i * ZAV_LOG_RECORD_SIZE, sizeof(r));
        const std::string user(r.m_szUserName, strnlen(r.m_szUserName, sizeof(r.m_szUserName)));
        ASSERT_EQ(0u, user.rfind("writer", 0)) << i;
        const int t = std::stoi(user.substr(6));
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(next[t]++, r.m_ui4RequestNumber) << "thread " << t;
        EXPECT_EQ(0, std::memcmp(r.m_szDataElement, "de", 3));
    }
}

// What the share's header says decides the answer; nothing is written past
// it, and the unit is free afterwards.
TEST_F(LogWriterTest, FullOrDamagedShareIsAnswered)
{
    const uint32_t room = (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;
    struct stCase
    {
        uint32_t count;
        uint32_t bytes;
        int rc;
    };
    const stCase cases[] = {
        {room - 1, (room - 1) * ZAV_LOG_RECORD_SIZE, 1},
        {room, room * ZAV_LOG_RECORD_SIZE, -16},
        {3, 3 * ZAV_LOG_RECORD_SIZE + 1, -43},
        {1u << 30, 0, -43},
    };
    for (const stCase& c : cases)
    {
        SetHeader(c.count, c.bytes);
        EXPECT_EQ(c.rc, ZavWriteLogRecord(Record("alice", 1), share.data(), &sem)) << c.count;
        const stLogShareHeader after = Header();
        EXPECT_EQ(c.rc == 1 ? c.count + 1 : c.count, after.m_ui4Count);
        EXPECT_EQ(c.rc == 1 ? c.bytes + ZAV_LOG_RECORD_SIZE : c.bytes, after.m_ui4Bytes);
        // Another process's writer gets the unit.
        ASSERT_EQ(1, P_revokeSemaphoreLease(&sem, nullptr));
        int units = 0;
        P_getSemaphoreValue(&sem, &units, nullptr);
        EXPECT_EQ(1, units);
    }
}
} // namespace
