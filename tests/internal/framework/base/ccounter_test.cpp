/*
 * Checks a counter view over a block of bytes laid out as a header followed by one 8-byte slot per
 * counter type. A share starts zeroed, gets its header from P_initCounterShare and is then read
 * and changed through CCounter. Adds can also stay pending with the thread that made them, and the
 * view has to include those in what it reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "ccounter.h"
#include "ppendingcounter.h"
#include "recordinglogger.h"

namespace
{
struct alignas(8) Share
{
    unsigned char bytes[P_COUNTER_SHARE_SIZE] = {};
    stP_COUNTER_HEADER* Header() { return reinterpret_cast<stP_COUNTER_HEADER*>(bytes); }
    // Drains the counts still pending for this header while its bytes exist.
    ~Share() { P_drainPendingCounters(Header()); }
};

TEST(CounterView, InvalidTypeLogsAndStaysUnbound)
{
    Share share;
    P_initCounterShare(share.bytes, sizeof(share.bytes));
    ScopedRecordingLogger log;
    CCounter counter(share.Header(), static_cast<eP_COUNTER_TYPE>(3));
    ASSERT_EQ(1u, log.Entries().size());
    EXPECT_EQ("CounterType not found", log.Entries()[0].text);
    EXPECT_EQ(-9, log.Entries()[0].code);
    long long value = 0;
    EXPECT_EQ(-1, counter.Read(&value));
    EXPECT_EQ(-1, counter.Add(1));
}

TEST(CounterView, ReprotectSlotAtOffset32)
{
    Share share;
    P_initCounterShare(share.bytes, sizeof(share.bytes));
    CCounter counter(share.Header(), P_COUNTER_REPROTECT);
    ASSERT_EQ(1, counter.Add(7));
    long long raw = 0;
    // The slots start at byte 16 and take 8 bytes each, so this one is at 16 + 2 * 8 = 32.
    memcpy(&raw, share.bytes + 32, sizeof(raw));
    EXPECT_EQ(7, raw);
    long long value = 0;
    EXPECT_EQ(1, counter.ReadAndReset(&value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(1, counter.Read(&value));
    EXPECT_EQ(0, value);
}

// Adds before the header is written are dropped instead of landing on the
// header words; the view binds once the header appears.
TEST(CounterView, AddBeforeHeaderLeavesHeaderIntact)
{
    Share share;
    CCounter counter(share.Header(), P_COUNTER_UNPROTECT);
    EXPECT_EQ(-1, counter.Add(5));
    for (unsigned char b : share.bytes)
    {
        ASSERT_EQ(0, b);
    }
    // The view made before the header existed is used again below, so binding cannot happen in the
    // constructor alone.
    P_initCounterShare(share.bytes, sizeof(share.bytes));
    EXPECT_EQ(1, counter.Add(5));
    long long raw = 0;
    memcpy(&raw, share.bytes + 24, sizeof(raw));
    EXPECT_EQ(5, raw);
    EXPECT_EQ(1u, share.Header()->m_ui4Version);
    EXPECT_EQ(16u, share.Header()->m_ui4SlotOffset);
}
// The view reads what a serving thread of this process still holds for the
// share, also while that thread goes on living.
TEST(CounterView, ReadsTakeCountsServingThreadsStillHold)
{
    Share share;
    P_initCounterShare(share.bytes, sizeof(share.bytes));
    std::promise<void> added;
    std::promise<void> finish;
    std::thread serving(
        [&]
        {
            P_addPendingCounter(share.Header(), P_COUNTER_PROTECT, 3);
            P_addPendingCounter(share.Header(), P_COUNTER_UNPROTECT, 2);
            added.set_value();
            // Keeps the thread alive until the reads below are done, so the counts cannot arrive
            // through its exit.
            finish.get_future().wait();
        });
    added.get_future().wait();
    long long value = 0;
    EXPECT_EQ(1, CCounter(share.Header(), P_COUNTER_PROTECT).Read(&value));
    EXPECT_EQ(3, value);
    EXPECT_EQ(1, CCounter(share.Header(), P_COUNTER_UNPROTECT).ReadAndReset(&value));
    EXPECT_EQ(2, value);
    finish.set_value();
    serving.join();
    // The thread has ended by now; its 2 were already handed out and must not be counted again.
    EXPECT_EQ(1, CCounter(share.Header(), P_COUNTER_UNPROTECT).Read(&value));
    EXPECT_EQ(0, value);
}
} // namespace
