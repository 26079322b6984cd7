#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "zavfieldtext.h"

namespace
{

// Every length a name field can hold, and a field with no terminator: the
// text and its terminator arrive as a measure and a copy would put them,
// the rest of the terminator's word is zero, and nothing after it is
// touched, whatever follows the terminator in the source.
TEST(FieldText, CopyIsTheTextUpToItsTerminator)
{
    constexpr size_t N = 64;
    std::mt19937 random(7);
    for (size_t length = 0; length <= N; ++length)
    {
        SCOPED_TRACE(length);
        char from[N];
        for (char& c : from)
            c = static_cast<char>(random() % 3 == 0 ? 0 : 1 + random() % 255);
        for (size_t i = 0; i < length && i < N; ++i)
            from[i] = static_cast<char>(1 + random() % 255);
        if (length < N)
            from[length] = '\0'; // length N: no terminator at all
        char to[N];
        std::memset(to, 0xAA, sizeof(to));
        const size_t expected = strnlen(from, N - 1);
        ASSERT_EQ(expected, ZavCopyFieldText(to, from));
        EXPECT_EQ(0, std::memcmp(to, from, expected));
        EXPECT_EQ('\0', to[expected]);
        const size_t wordEnd = (expected / 8 + 1) * 8;
        for (size_t i = expected + 1; i < wordEnd; ++i)
            EXPECT_EQ('\0', to[i]) << i;
        for (size_t i = wordEnd; i < N; ++i)
            EXPECT_EQ(static_cast<char>(0xAA), to[i]) << i;
    }
}

} // namespace
