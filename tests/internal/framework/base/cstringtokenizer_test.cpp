/*
 * Checks splitting a text at a separator byte, with empty pieces either kept or dropped. A table
 * gives both expected results for each text, and the loop runs both modes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cstringtokenizer.h"

namespace
{
std::vector<std::string> Pieces(const char* text, char separator, unsigned char skipEmpty)
{
    std::vector<std::string> out;
    for (const auto& piece : CStringTokenizer::Split(PString(text), separator, skipEmpty))
    {
        out.emplace_back(piece.c_str(), piece.size());
    }
    return out;
}
} // namespace

TEST(StringTokenizer, Split)
{
    using V = std::vector<std::string>;
    // With empty pieces kept, the result has one piece more than there are separators: "," gives
    // two and "" gives one. Dropping them leaves nothing in either case.
    struct Case
    {
        const char* text;
        char separator;
        V keepEmpty;
        V skipEmpty;
    } cases[] = {
        {"a,,b", ',', {"a", "", "b"}, {"a", "b"}},
        {"a,", ',', {"a", ""}, {"a"}},
        {",a", ',', {"", "a"}, {"a"}},
        {"abc", ',', {"abc"}, {"abc"}},
        {"", ',', {""}, {}},
        {",", ',', {"", ""}, {}},
        {"1.2.3", '.', {"1", "2", "3"}, {"1", "2", "3"}},
        {"x\xE9y", '\xE9', {"x", "y"}, {"x", "y"}}, // the separator is a byte
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.keepEmpty, Pieces(c.text, c.separator, 0)) << c.text;
        EXPECT_EQ(c.skipEmpty, Pieces(c.text, c.separator, 1)) << c.text;
    }
}
