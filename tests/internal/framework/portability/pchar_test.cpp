/*
 * Pins the behaviour of the character and string helpers from pchar.h with literal inputs:
 * classification, in-place trimming, and cutting a trimmed part out of a line. Blank and tab count
 * as white space, line feed and carriage return do not, and the skipping and trimming cases rest
 * on the same split. Null is tolerated by the string classifiers, the skipper and the trims, while
 * subString answers it with -1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pchar.h"

TEST(CharClasses, WhiteSpaceAndDigits)
{
    EXPECT_EQ(1, isWhiteSpace(' '));
    EXPECT_EQ(1, isWhiteSpace('\t'));
    EXPECT_EQ(0, isWhiteSpace('\n'));
    EXPECT_EQ(0, isWhiteSpace('\r'));
    EXPECT_EQ(1, isCharNumeric('0'));
    EXPECT_EQ(1, isCharNumeric('9'));
    EXPECT_EQ(0, isCharNumeric('a'));

    struct Case
    {
        const char* text;
        int numeric;
        int withNumbers;
    } cases[] = {
        {"123", 1, 1}, {"12a", 0, 1}, {"", 0, 0}, {"-1", 0, 1}, {"ab1", 0, 1}, {"ab", 0, 0}, {nullptr, 0, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.numeric, isStringNumeric(c.text)) << (c.text ? c.text : "null");
        EXPECT_EQ(c.withNumbers, isStringWithNumbers(c.text)) << (c.text ? c.text : "null");
    }

    const char* text = " \t\nx";
    // The blank and the tab are skipped and the line feed at index 2 stops the scan, so the x is
    // not reached.
    EXPECT_EQ(text + 2, skipWhiteSpace(text));
    // A text of blanks alone yields a pointer to its terminator, not null.
    EXPECT_EQ('\0', *skipWhiteSpace("  "));
    EXPECT_EQ(nullptr, skipWhiteSpace(static_cast<const char*>(nullptr)));
}

TEST(CharTrims, InPlace)
{
    struct Case
    {
        const char* text;
        const char* right;
        const char* left;
    } cases[] = {
        {"ab \t", "ab", "ab \t"},  {"  ", "", ""},           {"\tab", "\tab", "ab"},
        {" a b ", " a b", "a b "}, {"ab\n", "ab\n", "ab\n"}, {"", "", ""},
    };
    for (const auto& c : cases)
    {
        // Both trims write into their argument, so each needs its own copy.
        char right[16], left[16];
        strcpy(right, c.text);
        strcpy(left, c.text);
        trimRight(right);
        trimLeft(left);
        EXPECT_STREQ(c.right, right) << "[" << c.text << "]";
        EXPECT_STREQ(c.left, left) << "[" << c.text << "]";
    }
    trimRight(nullptr);
    trimLeft(nullptr);
}

TEST(CharSubString, KeyOfAnEntry)
{
    struct Case
    {
        const char* line;
        size_t begin;
        size_t end; // included
        unsigned int destSize;
        int rc;
        const char* expected;
    } cases[] = {
        {" key =", 0, 5, 16, 1, "key"},
        {" key = value", 7, 11, 16, 1, "value"},
        {"\tkey", 0, 3, 16, 1, "\tkey"}, // a tab at the front stays
        {"key\t=", 0, 4, 16, 1, "key\t"},
        {"   ", 0, 2, 16, -16, ""},
        {"===", 0, 2, 16, -16, ""},
        {"abc", 0, 2, 3, -16, ""}, // the part is not shorter than the destination
        {"abc", 0, 2, 4, 1, "abc"},
        {"abc", 2, 1, 16, -16, ""}, // begin behind end
    };
    for (const auto& c : cases)
    {
        char dest[16] = "";
        EXPECT_EQ(c.rc, subString(c.line + c.begin, c.line + c.end, dest, c.destSize)) << c.line;
        // After a refusal dest is not compared, so the empty expected texts of the -16 rows are
        // placeholders.
        if (c.rc == 1)
        {
            EXPECT_STREQ(c.expected, dest) << c.line;
        }
    }
    char dest[4];
    // A null bound is an argument error, -1, distinct from the -16 for an empty or oversized part.
    EXPECT_EQ(-1, subString(nullptr, "a", dest, 4));
}
