#include <gtest/gtest.h>

#include <vector>

#include "wqservicesteps.h"

// The space before a provider call holds the pattern byte for byte, up to
// the count and not beyond, for every length around the block sizes, and
// reads as unwritten.
TEST(OutputPattern, FillsExactlyTheCountWithThePattern)
{
    const std::uint64_t pattern = 0x0123456789ABCDEFull;
    for (const unsigned int count : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 71u, 72u, 100u, 127u, 128u, 1087u, 1088u})
    {
        std::vector<unsigned char> space(count + 40, 0x5A);
        wqservice::FillPattern(space.data(), count, pattern);
        for (unsigned int at = 0; at < count; ++at)
        {
            ASSERT_EQ(wqservice::PatternByte(pattern, at), space[at]) << count << " at " << at;
        }
        for (unsigned int at = count; at < space.size(); ++at)
        {
            ASSERT_EQ(0x5A, space[at]) << count << " at " << at;
        }
        EXPECT_EQ(count >= wqservice::kPatternCheck, wqservice::EndsUnwritten(space.data(), count, pattern))
            << count;
    }
}
