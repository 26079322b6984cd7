/*
 * Crosses a table of ways to reach an empty PString with a table of operations and compares each
 * answer with the one fixed for the empty text. For each pair a new string is brought to its form,
 * its size and storage are checked, the operation runs, and the text left behind is compared and
 * tested for consistency. Result and remaining text are joined into one string, so one comparison
 * covers both. A second test writes through the index operator of each form and checks the room
 * and count that follow. Both tables are constant, so a new row is crossed with the whole other
 * table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "cbytebuffer.h"
#include "pstring.h"

// An empty string comes in two states: without storage (constructed empty,
// copied from an empty string, moved from) and with storage holding just the
// terminator (emptied by an edit). Every operation must answer the same in
// both, and the same as the empty text always did.
namespace
{
// make receives a default constructed string and must leave it with size 0. A form that leaves
// text behind stops the test before any operation runs on it.
struct stForm
{
    const char* name;
    std::function<void(PString&)> make;
    // Whether the buffer must have a data pointer after make; this is asserted, not just
    // documented, so a change in when PString allocates has to be reflected here.
    bool storage;
};

const stForm kForms[] = {
    {"default", [](PString&) {}, false},
    {"null text", [](PString& s) { s = PString(static_cast<const char*>(nullptr)); }, false},
    {"empty text", [](PString& s) { s = PString(""); }, false},
    {"zero char", [](PString& s) { s = PString('\0'); }, false},
    {"moved from",
     [](PString& s)
     {
         s = PString("abc");
         // sink holds the moved text until the lambda returns, and s must be left without a data
         // pointer although it held "abc" a moment before.
         const PString sink(std::move(s));
     },
     false},
    {"copy of empty",
     [](PString& s)
     {
         const PString empty;
         // Copying twice in a row: a copy of an empty copy must still not allocate.
         const PString copy(empty);
         s = PString(copy);
     },
     false},
    {"substr past end", [](PString& s) { s = PString("abc").substr(5, 1); }, false},
    {"erased",
     [](PString& s)
     {
         s = PString("abc");
         s.erase(0);
     },
     true},
    {"trimmed",
     [](PString& s)
     {
         s = PString("   ");
         s.Trim(' ');
     },
     true},
    {"assigned empty copy",
     [](PString& s)
     {
         const PString empty;
         s = PString("abc");
         // The source is a named const object, so this is a copy assignment. It keeps the buffer
         // that "abc" gave to s, hence storage is true.
         s = empty;
     },
     true},
    {"replaced away",
     [](PString& s)
     {
         s = PString("abab");
         // Both matches go, so "abab" shrinks to the bare terminator in a buffer that stays.
         s.Replace(PString("ab"), PString());
     },
     true},
};

// Text, length and terminator agree, whatever the state.
void ExpectConsistent(const PString& s, const std::string& where)
{
    // A fatal check leaves only this helper: it keeps strlen from reading a null pointer, while
    // the caller's loops go on.
    ASSERT_NE(nullptr, s.c_str()) << where;
    EXPECT_EQ(s.size(), strlen(s.c_str())) << where;
    const unsigned int count = s.GetBuffer().GetCount();
    // The count includes the terminator, so "ab" must give 3; an empty string gives 0 without
    // storage and 1 with it.
    EXPECT_TRUE(count == 0 || count == s.size() + 1) << where << " count " << count;
}

std::string Text(const PString& s)
{
    // Built from pointer and length, so a zero byte inside the counted text would show up as a
    // difference instead of cutting the text short.
    return std::string(s.c_str(), s.size());
}

template <typename T> std::string Result(int rc, T value)
{
    // A return code of 1 with a value of 0 becomes "1 0".
    return std::to_string(rc) + " " + std::to_string(value);
}

// run may change the string it gets. "ab|ab" therefore means that the call answered "ab" and that
// the string holds "ab" afterwards.
struct stOp
{
    const char* name;
    std::function<std::string(PString&)> run;
    // What the empty text answers: the result, then "|" and the text after.
    std::string expected;
};

// Several numbers are often written without a separator: "11" is two answers of 1, "-1-1" is two
// answers of -1.
const stOp kOps[] = {
    {"size", [](PString& s) { return std::to_string(s.size()) + std::to_string(s.length()); }, "00|"},
    {"c_str", [](PString& s) { return std::string(s.c_str()); }, "|"},
    {"const index 0", [](PString& s) { return std::to_string(std::as_const(s)[0]); }, "0|"},
    {"writable index 0", [](PString& s) { return std::to_string(s[0]); }, "0|"},
    {"equal", [](PString& s) { return std::to_string(s == PString("")) + std::to_string(s == PString()); }, "11|"},
    {"not equal", [](PString& s) { return std::to_string(s != PString("a")); }, "1|"},
    {"order",
     [](PString& s)
     {
         // Digit by digit: empty < "a" is 1, "a" < empty is 0, empty < empty and empty > empty are
         // 0, "a" > empty is 1.
         return std::to_string(s < PString("a")) + std::to_string(PString("a") < s) + std::to_string(s < PString()) +
                std::to_string(s > PString()) + std::to_string(PString("a") > s);
     },
     "10001|"},
    {"find_first", [](PString& s) { return std::to_string(s.find_first('a')) + std::to_string(s.find_first(0)); },
     "-1-1|"},
    {"find_last_of", [](PString& s) { return std::to_string(s.find_last_of('a')) + std::to_string(s.find_last_of(0)); },
     "-1-1|"},
    {"substr", [](PString& s) { return Text(s.substr(0, -1)) + "," + Text(s.substr(0, 0)) + "," + Text(s.substr(1, 2)); },
     ",,|"},
    {"erase", [](PString& s) { return std::to_string(s.erase(0)) + std::to_string(s.erase(5)); }, "11|"},
    {"TrimLeft", [](PString& s) { return std::to_string(s.TrimLeft(' ')) + std::to_string(s.TrimLeft(0)); }, "11|"},
    {"TrimRight", [](PString& s) { return std::to_string(s.TrimRight(' ')) + std::to_string(s.TrimRight(0)); },
     "11|"},
    {"Trim", [](PString& s) { return std::to_string(s.Trim(' ')); }, "1|"},
    {"append text", [](PString& s) { return Text(s += PString("ab")); }, "ab|ab"},
    {"append empty", [](PString& s) { return Text(s += PString()); }, "|"},
    {"append self", [](PString& s) { return Text(s += s); }, "|"},
    {"Append bytes", [](PString& s) { return std::to_string(s.Append(3, "a\0b")); }, "1|ab"},
    {"Append only zeros", [](PString& s) { return std::to_string(s.Append(2, "\0\0")) + std::to_string(s.Append(0, "x")); },
     "11|"},
    {"Append char", [](PString& s) { return std::to_string(s.Append(3, 'x')) + std::to_string(s.append(2, '\0')); },
     "11|xxx"},
    {"plus", [](PString& s) { return Text(s + PString("ab")) + "," + Text(PString("ab") + s) + "," + Text(s + s); },
     "ab,ab,|"},
    {"Replace", [](PString& s) { return std::to_string(s.Replace(PString("a"), PString("bb"))); }, "1|"},
    {"Replace empty pattern", [](PString& s) { return std::to_string(s.Replace(PString(), PString("x"))); }, "1|"},
    {"TranslateToXMLEsc", [](PString& s) { return std::to_string(s.TranslateToXMLEsc()); }, "1|"},
    {"ToInt unsigned",
     [](PString& s)
     {
         // The 9 is a marker: the expected "1 0" proves that the call wrote the value and did not
         // just return success.
         unsigned int v = 9;
         const int rc = s.ToInt(v);
         return Result(rc, v);
     },
     "1 0|"},
    {"ToInt signed",
     [](PString& s)
     {
         int v = 9;
         const int rc = s.ToInt(v);
         return Result(rc, v);
     },
     "1 0|"},
    {"ToOctal",
     [](PString& s)
     {
         long long v = 9;
         const int rc = s.ToOctal(v);
         return Result(rc, v);
     },
     "1 0|"},
    {"ToInt8",
     [](PString& s)
     {
         // Here the marker must survive, whereas ToInt and ToOctal above overwrite theirs with 0.
         long long v = 9;
         const int rc = s.ToInt8(v);
         return Result(rc, v);
     },
     // Nothing to extract: the value stays.
     "1 9|"},
    {"EncodeBase64", [](PString& s) { return std::to_string(s.EncodeBase64()); }, "1|"},
    {"DecodeBase64", [](PString& s) { return std::to_string(s.DecodeBase64()); }, "1|"},
    {"EncodeBinary",
     [](PString& s)
     {
         const unsigned char byte = 7;
         // The refused call comes first and must not disturb the next one. Then byte 7 becomes two
         // characters, 1 and 6, where 6 is 7 less the leading 1, so the answer reads -1, 1 and
         // size 2.
         const int refused = s.EncodeBinary(nullptr, 1);
         const int rc = s.EncodeBinary(&byte, 1);
         return std::to_string(refused) + std::to_string(rc) + " " + std::to_string(s.size());
     },
     "-11 2|\x01\x06"},
    {"DecodeBinary",
     [](PString& s)
     {
         unsigned char out[4] = {};
         unsigned int n = 9;
         const int rc = s.DecodeBinary(out, sizeof(out), &n);
         return Result(rc, n);
     },
     "1 0|"},
    {"code page", [](PString& s) { return std::to_string(s.ToUTF8()) + std::to_string(s.ToSystem()); }, "11|"},
    {"copy", [](PString& s) { return Text(PString(s)) + std::to_string(PString(s).size()); }, "0|"},
    {"copy into text",
     [](PString& s)
     {
         PString t("abc");
         t = s;
         return Text(t) + std::to_string(t.size());
     },
     "0|"},
    {"assign text", [](PString& s) { return Text(s = PString("ab")); }, "ab|ab"},
    {"assign long text", [](PString& s) { return std::to_string((s = PString(std::string(100, 'q').c_str())).size()); },
     "100|" + std::string(100, 'q')},
    {"self assign",
     [](PString& s)
     {
         PString& alias = s;
         s = alias;
         // Moving a string onto itself must not lose its terminator; the consistency check after
         // the operation reads c_str().
         s = std::move(alias);
         return std::string();
     },
     "|"},
    {"move out",
     [](PString& s)
     {
         PString m(std::move(s));
         return Text(m) + std::to_string(m.size());
     },
     "0|"},
    {"swap with text",
     [](PString& s)
     {
         PString other("xy");
         std::swap(s, other);
         // The answer describes other, which is now empty with size 0; the "xy" behind the bar is
         // what s received.
         return Text(other) + std::to_string(other.size());
     },
     "0|xy"},
    {"hex to bytes",
     [](PString& s)
     {
         CByteBuffer bytes(static_cast<unsigned char>(5));
         const int rc = bytes.ToByte(s);
         return std::to_string(rc) + std::to_string(bytes.GetCount());
     },
     "00|"},
    {"base64 to bytes",
     [](PString& s)
     {
         CByteBuffer bytes;
         // The expected "-10" is a code of -1 and a count of 0. The byte buffer refuses the empty
         // text, while DecodeBase64 of the string itself answers 1.
         const int rc = bytes.DecodeBase64(s);
         return std::to_string(rc) + std::to_string(bytes.GetCount());
     },
     "-10|"},
    {"bytes to hex into",
     [](PString& s)
     {
         const unsigned char raw[] = {0x01, 0xAB};
         // Here s is the output: each byte becomes two upper case digits, so 0x01 keeps its
         // leading zero.
         return std::to_string(CByteBuffer(raw, 2).ToHex(s));
     },
     "1|01AB"},
};
} // namespace

TEST(StringEmpty, EveryOperationAnswersLikeTheEmptyText)
{
    for (const stForm& form : kForms)
    {
        for (const stOp& op : kOps)
        {
            // Made anew for each operation, because many of them leave text behind.
            PString s;
            form.make(s);
            const std::string where = std::string(form.name) + " / " + op.name;
            ASSERT_EQ(0u, s.size()) << where;
            // Without this check a form could drift into the other state, and its rows would pass
            // without testing what they claim.
            ASSERT_EQ(form.storage, s.GetBuffer().GetData() != nullptr) << where;
            // Stored first so that the operation has finished before Text(s) reads the string;
            // within one expression the order of the two calls would not be fixed.
            const std::string result = op.run(s);
            EXPECT_EQ(op.expected, result + "|" + Text(s)) << where;
            ExpectConsistent(s, where);
        }
    }
}

TEST(StringEmpty, FirstWriteGivesTheDefaultRoom)
{
    // Callers write through the writable index into the default room.
    for (const stForm& form : kForms)
    {
        PString s;
        form.make(s);
        // A form without storage must get its buffer at this point, since the next line writes the
        // full default size through the pointer.
        char* text = &s[0];
        memset(text, 0, PString::m_ui4DefaultSize);
        EXPECT_LE(PString::m_ui4DefaultSize, s.GetBuffer().GetCapacity()) << form.name;
        // Only the terminator is counted, also for forms that began without storage.
        EXPECT_EQ(1u, s.GetBuffer().GetCount()) << form.name;
        EXPECT_STREQ("", s.c_str()) << form.name;
    }
    // A first text longer than the default room arrives whole.
    const std::string longText(1000, 'w');
    PString grown;
    grown += PString(longText.c_str());
    EXPECT_EQ(longText, Text(grown));
    // 1000 characters plus the terminator need 1001 bytes.
    EXPECT_LE(1001u, grown.GetBuffer().GetCapacity());
    ExpectConsistent(grown, "grown");
}
