/*
 * Checks the conversions between host and big-endian order for 2, 4 and 8 byte integers, which
 * work in place through a pointer. Each value is converted, compared with its swapped form and
 * converted back. The expected values hold only on a little-endian host, so that is asserted
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pbyteorder.h"

TEST(ByteOrder, LittleEndianHostSwaps)
{
    int big = -1;
    ASSERT_EQ(1, P_isbigendian(&big));
    ASSERT_EQ(0, big) << "these cases are written for a little-endian host";

    unsigned int u4;
    const unsigned char le[4] = {4, 3, 2, 1};
    memcpy(&u4, le, 4);
    EXPECT_EQ(1, P_toBigEndianUi4(&u4));
    unsigned char bytes[8];
    memcpy(bytes, &u4, 4);
    EXPECT_EQ(0, memcmp(bytes, "\x01\x02\x03\x04", 4));
    EXPECT_EQ(1, P_fromBigEndianUi4(&u4));
    memcpy(bytes, &u4, 4);
    EXPECT_EQ(0, memcmp(bytes, le, 4));

    unsigned short u2 = 0x0102;
    EXPECT_EQ(1, P_toBigEndianUi2(&u2));
    EXPECT_EQ(0x0201, u2);
    EXPECT_EQ(1, P_fromBigEndianUi2(&u2));
    EXPECT_EQ(0x0102, u2);

    int i4 = 1;
    EXPECT_EQ(1, P_toBigEndianI4(&i4));
    EXPECT_EQ(0x01000000, i4);
    EXPECT_EQ(1, P_fromBigEndianI4(&i4));
    EXPECT_EQ(1, i4);

    unsigned long long u8 = 0x0102030405060708ull;
    EXPECT_EQ(1, P_toBigEndianUi8(&u8));
    EXPECT_EQ(0x0807060504030201ull, u8);
    EXPECT_EQ(1, P_fromBigEndianUi8(&u8));
    // After the swap the lone FE byte moves from the lowest place to the highest.
    long long i8 = -2; // FE FF .. FF
    EXPECT_EQ(1, P_toBigEndianI8(&i8));
    EXPECT_EQ(static_cast<long long>(0xFEFFFFFFFFFFFFFFull), i8);
    EXPECT_EQ(1, P_fromBigEndianI8(&i8));
    EXPECT_EQ(-2, i8);

    EXPECT_EQ(-1, P_isbigendian(nullptr));
    EXPECT_EQ(-1, P_toBigEndianUi4(nullptr));
}
