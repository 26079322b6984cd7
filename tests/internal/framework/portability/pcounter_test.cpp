/*
 * Checks a block of shared counters: its header, how a slot is located through that header, and
 * the atomic add, read and reset on a counter. A share must be initialised before slots can be
 * found; a zeroed or implausible header gives null instead of an address.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "pcounter.h"

namespace
{
// Aligned to 8 because the bytes are viewed as a header and as long long counters.
struct alignas(8) Share
{
    unsigned char bytes[P_COUNTER_SHARE_SIZE];
};

TEST(Counter, HeaderLayoutAndSlots)
{
    Share share;
    // The non-zero fill proves that initialising clears everything behind the 16 header bytes.
    memset(share.bytes, 0xAB, sizeof(share.bytes));
    ASSERT_EQ(1, P_initCounterShare(share.bytes, sizeof(share.bytes)));
    uint32_t words[4];
    memcpy(words, share.bytes, sizeof(words));
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(5u, words[1]);
    EXPECT_EQ(16u, words[2]);
    EXPECT_EQ(8u, words[3]);
    for (unsigned int i = 16; i < sizeof(share.bytes); ++i)
    {
        ASSERT_EQ(0, share.bytes[i]) << i;
    }
    auto* header = reinterpret_cast<stP_COUNTER_HEADER*>(share.bytes);
    // Offset 32 is the slot offset 16 plus two slots of eight bytes.
    EXPECT_EQ(reinterpret_cast<long long*>(share.bytes + 32), P_locateCounter(header, P_COUNTER_REPROTECT));
    EXPECT_EQ(nullptr, P_locateCounter(header, 3));
    EXPECT_EQ(nullptr, P_locateCounter(header, -1));
}

TEST(Counter, UnwrittenHeaderIsNeverCounted)
{
    Share share;
    memset(share.bytes, 0, sizeof(share.bytes));
    auto* header = reinterpret_cast<stP_COUNTER_HEADER*>(share.bytes);
    EXPECT_EQ(nullptr, P_locateCounter(header, P_COUNTER_PROTECT));
    header->m_ui4Version = 1; // version without a sane offset
    EXPECT_EQ(nullptr, P_locateCounter(header, P_COUNTER_PROTECT));
    header->m_ui4SlotOffset = 250; // slot beyond the share
    EXPECT_EQ(nullptr, P_locateCounter(header, P_COUNTER_PROTECT));
}

TEST(Counter, ReadAndResetAndNullArguments)
{
    long long counter = 7;
    long long value = 0;
    EXPECT_EQ(1, P_readAndResetCounter(&counter, &value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(1, P_readCounter(&counter, &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(-1, P_addCounter(nullptr, 1));
    EXPECT_EQ(-1, P_readCounter(nullptr, &value));
    EXPECT_EQ(-1, P_readAndResetCounter(&counter, nullptr));
}

// Adding and collecting run at once, and the sum must balance: what the reader took out plus what
// is left equals 2,000,000. An add falling between a separate read and reset would be missing from
// it.
TEST(Counter, ConcurrentAddsAreNeverLost)
{
    constexpr long long kAdds = 1000000;
    alignas(8) long long counter = 0;
    std::atomic<bool> done{false};
    // Needs no atomic: only the reader thread writes it, and it is read after that thread was
    // joined.
    long long collected = 0;
    std::thread reader(
        [&]
        {
            long long v = 0;
            while (!done.load())
            {
                P_readAndResetCounter(&counter, &v);
                collected += v;
            }
        });
    auto adder = [&]
    {
        for (long long i = 0; i < kAdds; ++i)
        {
            P_addCounter(&counter, 1);
        }
    };
    std::thread a(adder), b(adder);
    a.join();
    b.join();
    // Set after both adders have ended; whatever the reader no longer fetches is picked up by the
    // final read.
    done = true;
    reader.join();
    long long rest = 0;
    P_readCounter(&counter, &rest);
    EXPECT_EQ(2 * kAdds, collected + rest);
}
} // namespace
