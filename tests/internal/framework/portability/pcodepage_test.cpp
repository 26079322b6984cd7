/*
 * Exercises the code page conversions, which hand the bytes "abc" on unchanged, and the bounded
 * copy, append and environment lookup. The length arguments of the conversions are capacity on
 * entry and byte count on return, so the tests set them again before a call that needs room. In
 * the bounded functions 1 means success, -1 a bad argument and -16 a destination that is too
 * small.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pchar.h"
#include "pcodepage.h"
#include "preturninfo.h"

TEST(CodePage, CopiesAndQueries)
{
    char out[8];
    // The fill makes the zeros behind "abc" provable: they can only come from the call.
    memset(out, '#', sizeof(out));
    unsigned int outlen = sizeof(out);
    EXPECT_EQ(1, P_utf8ToSystem("abc", 3, out, &outlen));
    EXPECT_EQ(3u, outlen);
    EXPECT_EQ(0, memcmp(out, "abc\0\0\0\0\0", 8)); // the whole output zero-filled first
    outlen = 2;
    EXPECT_EQ(0, P_ISO8859_15ToSystem("abc", 3, out, &outlen));
    EXPECT_EQ(0, P_utf8ToSystem(nullptr, 3, out, &outlen));

    // A null output still succeeds and reports 0; the 99 shows that the length really is written.
    outlen = 99;
    EXPECT_EQ(1, P_systemToUtf8("abc", 3, nullptr, &outlen, 0));
    EXPECT_EQ(0u, outlen);
    EXPECT_EQ(-1, P_systemToUtf8("abc", 3, out, nullptr, 0));
    outlen = sizeof(out);
    EXPECT_EQ(1, P_systemToISO8859_15("xy", 2, out, &outlen));
    EXPECT_EQ(2u, outlen);

    stP_RETURNINFO info;
    // The old text makes it visible that a successful conversion clears the message.
    strcpy(info.m_szMessage, "old");
    char text[] = "text";
    unsigned int length = 4;
    EXPECT_EQ(1, P_systemToAscii(text, &length, info.m_szMessage));
    EXPECT_STREQ("", info.m_szMessage);
    EXPECT_EQ(1, P_asciiToSystem(text, &length, nullptr));
    EXPECT_EQ(-9, P_asciiToEbcdic(text, length, info.m_szMessage));
    EXPECT_STREQ("Not supported!", info.m_szMessage);
    EXPECT_EQ(-9, P_ebcdicToAscii(text, length, info.m_szMessage));
}

TEST(BoundedCopy, Strncpy)
{
    char dest[5];
    // Five characters would leave no room for the terminator in five bytes, so four is the largest
    // count accepted.
    EXPECT_EQ(-16, P_strncpy(dest, 5, "abcdefg", 5));
    EXPECT_EQ(1, P_strncpy(dest, 5, "abcdefg", 4));
    EXPECT_STREQ("abcd", dest);
    EXPECT_EQ(1, P_strncpy(dest, 5, "ab", 4));
    EXPECT_EQ(0, memcmp(dest, "ab\0\0\0", 5));
    EXPECT_EQ(-1, P_strncpy(dest, 0, "a", 1));
    EXPECT_EQ(-1, P_strncpy(dest, 5, "a", 0));
    EXPECT_EQ(-1, P_strncpy(nullptr, 5, "a", 1));
    EXPECT_EQ(-1, P_strncpy(dest, 5, nullptr, 1));
}

TEST(BoundedCopy, Strcat)
{
    char dest[8] = "abcd";
    // 4 + 3 characters plus the terminator fill the eight bytes exactly; with seven the append is
    // refused and the destination keeps its text.
    EXPECT_EQ(1, P_strcat(dest, 8, "efg"));
    EXPECT_STREQ("abcdefg", dest);
    char small[7] = "abcd";
    EXPECT_EQ(-16, P_strcat(small, 7, "efg"));
    EXPECT_STREQ("abcd", small);
    char full[4] = {'a', 'b', 'c', 'd'}; // no terminator inside its size
    EXPECT_EQ(-16, P_strcat(full, 4, ""));
    EXPECT_EQ(-1, P_strcat(dest, 0, "x"));
    EXPECT_EQ(-1, P_strcat(nullptr, 8, "x"));
    EXPECT_EQ(-1, P_strcat(dest, 8, nullptr));
}

TEST(BoundedCopy, Getenv)
{
    setenv("ZAV_TEST_VALUE", "hello", 1);
    // Removes a value that may have been inherited from the environment of the test run.
    unsetenv("ZAV_TEST_UNSET");
    char dest[6];
    EXPECT_EQ(-8, P_getenv(dest, 6, "ZAV_TEST_UNSET"));
    EXPECT_EQ(-16, P_getenv(dest, 5, "ZAV_TEST_VALUE"));
    EXPECT_EQ(1, P_getenv(dest, 6, "ZAV_TEST_VALUE"));
    EXPECT_STREQ("hello", dest);
    EXPECT_EQ(-1, P_getenv(dest, 0, "ZAV_TEST_VALUE"));
    EXPECT_EQ(-1, P_getenv(nullptr, 6, "ZAV_TEST_VALUE"));
    EXPECT_EQ(-1, P_getenv(dest, 6, nullptr));
}
