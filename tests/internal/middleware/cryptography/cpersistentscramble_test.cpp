/*
 * Checks that CPersistentScramble turns a buffer into a record and back, using the method chosen
 * at construction. Its outputs grow as needed, where the hash, HMAC and master key calls answer a
 * short buffer with -16. Negative codes mark refused input, and the last test separates methods
 * that repeat a record from those that do not.
 */
#include "cpersistentscramble.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

CByteBuffer Bytes(const std::string& text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned int>(text.size()));
}

TEST(CPersistentScrambleTest, EveryMethodRoundTrips)
{
    const int methods[] = {200, 201, 202, 203, 204, 205, 230, 231, 232, 233, 234, 235};
    const CByteBuffer plain = Bytes("user\npassword");
    for (int m : methods)
    {
        SCOPED_TRACE(m);
        const CPersistentScramble scramble(static_cast<eScrambleMethod>(m));
        eScrambleMethod method = SCR_METHOD_200;
        scramble.GetMethod(method);
        EXPECT_EQ(method, m);
        CByteBuffer record;
        ASSERT_EQ(scramble.Scramble(plain, record), 1);
        // Without this check, a method that merely copied its input would pass the round trip.
        EXPECT_NE(record, plain);
        CByteBuffer back;
        ASSERT_EQ(scramble.UnScramble(record, back), 1);
        EXPECT_EQ(back, plain);
    }
}

TEST(CPersistentScrambleTest, OutputsGrowToFit)
{
    const CPersistentScramble scramble(SCR_METHOD_201);
    const CByteBuffer plain = Bytes(std::string(1000, 'x'));
    CByteBuffer record; // 256 bytes
    ASSERT_EQ(scramble.Scramble(plain, record), 1);
    EXPECT_GT(record.GetCount(), 1000u);
    // Starts with room for 8 bytes and must end up holding 1000.
    CByteBuffer back(8);
    ASSERT_EQ(scramble.UnScramble(record, back), 1);
    EXPECT_EQ(back, plain);

    // Scrambled in place.
    CByteBuffer same = plain;
    // Input and output are the same object, so the plain bytes must be used before the record
    // replaces them.
    ASSERT_EQ(scramble.Scramble(same, same), 1);
    ASSERT_EQ(scramble.UnScramble(same, back), 1);
    EXPECT_EQ(back, plain);
}

TEST(CPersistentScrambleTest, LibraryRefusalsPassThrough)
{
    const CPersistentScramble scramble(SCR_METHOD_201);
    CByteBuffer out;
    EXPECT_EQ(scramble.Scramble(CByteBuffer(), out), -203);
    const CByteBuffer tooLong = Bytes(std::string(10001, 'a'));
    EXPECT_EQ(scramble.Scramble(tooLong, out), -203);
    // The constructor accepts the unknown method 199; the refusal comes from Scramble.
    EXPECT_EQ(CPersistentScramble(static_cast<eScrambleMethod>(199)).Scramble(Bytes("a"), out), -1);
    EXPECT_EQ(scramble.UnScramble(Bytes(std::string(24, 'z')), out), -202);
    EXPECT_EQ(out.GetCount(), 0u);
}

TEST(CPersistentScrambleTest, FixedIvMethodsAreDeterministic)
{
    CByteBuffer a, b, c, d;
    // Two separate objects are used, so the equal records cannot come from state kept in one of
    // them.
    ASSERT_EQ(CPersistentScramble(SCR_METHOD_230).Scramble(Bytes("same"), a), 1);
    ASSERT_EQ(CPersistentScramble(SCR_METHOD_230).Scramble(Bytes("same"), b), 1);
    EXPECT_EQ(a, b);
    ASSERT_EQ(CPersistentScramble(SCR_METHOD_201).Scramble(Bytes("same"), c), 1);
    ASSERT_EQ(CPersistentScramble(SCR_METHOD_201).Scramble(Bytes("same"), d), 1);
    // Method 201 gives different records for the same text, so such records can only be compared
    // after UnScramble.
    EXPECT_NE(c, d);
}

} // namespace
