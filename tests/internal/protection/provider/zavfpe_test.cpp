/*
 * Checks format-preserving encryption with FF1 at two depths: through the handler's Protect,
 * UnProtect and BulkProtect, and through preProcessingFPE and postProcessingFPE on their own. One
 * static table of known answers drives both the single-value and the bulk test, while other tests
 * vary the output room, the form of the input and the key. The key-change tests compare the
 * handler with BareFf1Digits, which calls FF1Encrypt directly and so gives an expectation that
 * does not pass through the handler. They set the key shift first and publish second, and expect
 * the new answers only once Publish has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "czavhandler.h"
#include "czavmanager.h"
#include "pff1.h"
#include "zavaudit.h"
#include "zavfpe.h"
#include "zavhandlerfixture.h"
#include "zavproviderenv.h"
#include "zavtesthex.h"

namespace
{

using Env = CZavProviderEnv;

// Lower-case digits, as in the expected strings of the case table, which are compared as text.
std::string Hex(const std::string& bytes)
{
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte such as 0xff gives the indexes 15 and 15; as a
    // negative char it would index before the digits.
    for (unsigned char c : bytes)
    {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// The inverse of Hex, used to turn the table's input column back into the raw bytes a call takes.
std::string Bytes(const std::string& hex)
{
    const std::vector<unsigned char> b = zavHex(hex);
    return std::string(b.begin(), b.end());
}

// What one call left behind, copied out so that two calls can be compared after the handler has
// gone on to the next.
struct stFpeOutcome
{
    // The return of the call itself. It can be 1 while the value was refused, so m_result has to
    // be read as well to know whether m_value is an answer.
    int m_i4Rc = 0;
    std::string m_value;
    unsigned int m_ui4Null = 0;
    stZAV_ACTION_RESULT m_result{};
    std::string m_error;
};

// Reduces the long argument lists of the handler to the inputs these tests vary: direction,
// element, value, encoding, IV and tweak.
class FpeHandlerTest : public CZavHandlerFixture
{
protected:
    FpeHandlerTest() : CZavHandlerFixture(120) {}

    // Makes one call with a roomy output buffer and gathers its results. The other arguments are
    // fixed, so two outcomes differ only through the parameters given here.
    stFpeOutcome Run(bool protect, int element, const std::string& value, const char* encoding,
                     const std::string& iv, const std::string& tweak)
    {
        stFpeOutcome o;
        std::vector<unsigned char> out(512);
        // Goes in as the capacity of the buffer and comes back as the length of the answer.
        unsigned int length = static_cast<unsigned int>(out.size());
        // An empty IV or tweak is passed as a null pointer with length 0, so the empty strings in
        // the case table mean that none was given.
        const auto* ivBytes = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
        const auto* tweakBytes =
            tweak.empty() ? nullptr : reinterpret_cast<const unsigned char*>(tweak.data());
        const auto* in = reinterpret_cast<const unsigned char*>(value.data());
        const auto ivLength = static_cast<unsigned int>(iv.size());
        const auto tweakLength = static_cast<unsigned int>(tweak.size());
        const auto inLength = static_cast<unsigned int>(value.size());
        // Both directions take the same arguments in the same order, which lets a test undo a call
        // by flipping the flag and feeding the answer back in.
        o.m_i4Rc = protect ? handler->Protect(0, 0, 0, "alice", 0, 1, Env::Name(element), ivBytes, ivLength,
                                              tweakBytes, tweakLength, encoding, in, inLength, 0, out.data(),
                                              length, o.m_ui4Null, o.m_result, "127.0.0.1", 9)
                           : handler->UnProtect(0, 0, 0, "alice", 0, 1, Env::Name(element), ivBytes, ivLength,
                                                tweakBytes, tweakLength, encoding, in, inLength, 0,
                                                out.data(), length, o.m_ui4Null, o.m_result, "127.0.0.1", 9);
        // With a return other than 1 the length may still be the 512 of the capacity, so nothing
        // is taken from the buffer and the value stays empty.
        o.m_value.assign(reinterpret_cast<const char*>(out.data()), o.m_i4Rc == 1 ? length : 0);
        // Read right after the call, because the next call on the same handler may replace the
        // text.
        o.m_error = handler->GetErrorText().c_str();
        return o;
    }

};

// One row of the known-answer table. Value and expected are hex, whereas iv and tweak are the
// plain characters handed to the call.
struct stFpeCase
{
    int element;
    // Null hands no encoding name to the call; the traces show it as a dash.
    const char* encoding;
    std::string value; // hex of the input bytes
    std::string iv;
    std::string tweak;
    // Stays 1 in the rows with a refused value too, since there the value fails and not the call.
    int rc;
    // Decides how expected is read: after a successful log code it is the protected bytes in hex,
    // otherwise the error text.
    unsigned int code;
    std::string expected; // hex of the protected bytes, or the error text when rc is not 1
};

// Takes a C string and so stops at the first zero byte. UTF-16 values, which contain zero bytes,
// are written as hex or go through Hex with an explicit length instead.
std::string Text(const char* text)
{
    return Hex(text);
}

// FF1 answers of the provider over the numeric, card and lower-case
// elements: lengths at and past the limits, characters outside the
// alphabet kept where they are, clear parts, the encodings, IV and tweak.
const std::vector<stFpeCase>& Cases()
{
    // Static, so the rows keep their addresses and the bulk test can hold pointers to them.
    // Example: "12-34 56/78" gives 31302d39302039382f3138, which is "10-90 98/18", the separators
    // in their old places. The card 4111111111111111 becomes 4111117225791111, its first six and
    // last four digits in clear; that is why the ten digits 4111111113 come back unchanged. "1a"
    // is too short with one digit, but "abc-" with none passes through as it is.
    static const std::vector<stFpeCase> cases = {
        {Env::eFf1Numeric, nullptr, Text("0123456789012345"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "31323534383637353736313535343235"},
        {Env::eFf1Numeric, nullptr, Text("12"), "", "", 1, ZAV_LRC_PROTECT_OK, "3535"},
        {Env::eFf1Numeric, nullptr, Text("1"), "", "", 1, ZAV_LRC_TOO_SHORT,
         "Data is too short to be protected/unprotected."},
        {Env::eFf1Numeric, nullptr, Text("1a"), "", "", 1, ZAV_LRC_TOO_SHORT,
         "Data is too short to be protected/unprotected."},
        {Env::eFf1Numeric, nullptr, Text("abc-"), "", "", 1, ZAV_LRC_PROTECT_OK, "6162632d"},
        {Env::eFf1Numeric, nullptr, Text("12-34 56/78"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "31302d39302039382f3138"},
        {Env::eFf1Numeric, nullptr, Text("--9--8--"), "", "", 1, ZAV_LRC_PROTECT_OK, "2d2d312d2d362d2d"},
        {Env::eFf1Numeric, nullptr, Hex(std::string(64, '7')), "", "", 1, ZAV_LRC_PROTECT_OK,
         "383539313539363830363539373230333738313236383433363235313137393834393239353638383339373439313435373"
         "53233323337343839333734343231"},
        {Env::eFf1Numeric, nullptr, Hex(std::string(65, '7')), "", "", 1, ZAV_LRC_TOO_LONG,
         "Data is too long to be protected/unprotected."},
        {Env::eFf1Numeric, nullptr, Hex(std::string(60, '5') + "-+-+"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "333535313432393832323833343639313338323936353839333030393632313830343232303136323131353130383130363"
         "5393736333433363230302d2b2d2b"},
        {Env::eFf1Numeric, nullptr, Hex(std::string(1, '\xff') + "12\x80" + "34"), "", "", 1,
         ZAV_LRC_PROTECT_OK, "ff3032803434"},
        {Env::eFf1Numeric, "UTF-8",
         Text("12\xc3\xa9"
              "34"),
         "", "", 1, ZAV_LRC_PROTECT_OK, "3032c3a93434"},
        {Env::eFf1Numeric, "UTF-8", Text("\xc3"), "", "", 1, ZAV_LRC_INPUT_INVALID,
         "Invalid character is encountered."},
        {Env::eFf1Numeric, "UTF-16LE", "31003200330034003500", "", "", 1, ZAV_LRC_PROTECT_OK,
         "30003700350034003300"},
        {Env::eFf1Numeric, "UTF-16BE", "00310032003300340035", "", "", 1, ZAV_LRC_PROTECT_OK,
         "00300037003500340033"},
        {Env::eFf1Numeric, "UTF-16LE", "310032003300e9003400", "", "", 1, ZAV_LRC_PROTECT_OK,
         "300032003400e9003400"},
        {Env::eFf1Numeric, "UTF-16LE", "3100320033", "", "", 1, ZAV_LRC_INPUT_INVALID, "Invalid input data"},
        {Env::eFf1Numeric, nullptr, Text("9876543210"), "123", "", 1, ZAV_LRC_PROTECT_OK,
         "30363139393636323036"},
        {Env::eFf1Numeric, nullptr, Text("98-76-54-32"), "77", "", 1, ZAV_LRC_PROTECT_OK,
         "39302d37382d33302d3334"},
        {Env::eFf1Numeric, nullptr, Text("0123456789012345"), "", "tweak", 1, ZAV_LRC_PROTECT_OK,
         "34323432323134343031323134373130"},
        {Env::eFf1Numeric, nullptr, Text("0123456789"), "", std::string(257, 't'), 1, ZAV_LRC_TWEAK_TOO_LONG,
         "Tweak input is too long"},
        {Env::eFf1Numeric, nullptr, Text("0123456789"), "", std::string(256, 't'), 1, ZAV_LRC_PROTECT_OK,
         "38393934323637303735"},
        // ASCII bytes in UTF-8 get the ASCII answers.
        {Env::eFf1Numeric, "UTF-8", Text("0123456789012345"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "31323534383637353736313535343235"},
        {Env::eFf1Numeric, "UTF-8", Text("12-34 56/78"), "", "", 1, ZAV_LRC_PROTECT_OK, "31302d39302039382f3138"},
        {Env::eFf1Numeric, "UTF-8", Text("0123456789012345"), "", "tweak", 1, ZAV_LRC_PROTECT_OK,
         "34323432323134343031323134373130"},
        {Env::eFf1Numeric, "UTF-8", Text("1a"), "", "", 1, ZAV_LRC_TOO_SHORT,
         "Data is too short to be protected/unprotected."},
        {Env::eFf1Numeric, "UTF-8", Hex(std::string(32, '3')), "", "", 1, ZAV_LRC_PROTECT_OK,
         "3639373733363132313837383730313739323032333134353134353637353937"},
        {Env::eFf1Numeric, "UTF-8", Hex(std::string(33, '3')), "", "", 1, ZAV_LRC_TOO_LONG,
         "Data is too long to be protected/unprotected."},
        {Env::eFf1Card, nullptr, Text("4111111111111111"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "34313131313137323235373931313131"},
        {Env::eFf1Card, nullptr, Text("5555666677778888"), "", "", 1, ZAV_LRC_INPUT_INVALID,
         "Luhn value must be valid"},
        {Env::eFf1Card, nullptr, Text("41111111111"), "", "", 1, ZAV_LRC_INPUT_INVALID,
         "Luhn value must be valid"},
        // All of it in the clear parts: nothing to transform.
        {Env::eFf1Card, nullptr, Text("4111111113"), "", "", 1, ZAV_LRC_PROTECT_OK, Text("4111111113")},
        {Env::eFf1Card, nullptr, Text("4111"), "", "", 1, ZAV_LRC_TOO_SHORT,
         "Data is too short to be protected/unprotected."},
        {Env::eFf1Card, nullptr, Text("4111-1111-1111-1111"), "", "", 1, ZAV_LRC_INPUT_INVALID,
         "Invalid input for the creditcard FPE type"},
        {Env::eFf1Card, "UTF-8", Text("4111111111111111"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "34313131313137323235373931313131"},
        {Env::eFf1Card, "UTF-16LE",
         Hex(std::string("4\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0"
                         "1\0",
                         32)),
         "", "", 1, ZAV_LRC_PROTECT_OK, "3400310031003100310031003700320032003500370039003100310031003100"},
        {Env::eFf1Lower, nullptr, Text("hello"), "", "", 1, ZAV_LRC_PROTECT_OK, "7166667565"},
        {Env::eFf1Lower, nullptr, Text("a"), "", "", 1, ZAV_LRC_TOO_SHORT,
         "Data is too short to be protected/unprotected."},
        {Env::eFf1Lower, nullptr, Text("Hello World"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "487478726320576e656c6f"},
        {Env::eFf1Lower, nullptr, Text("helloworld"), "ABC123", "", 1, ZAV_LRC_PROTECT_OK,
         "736d75767365676d6f6e"},
        {Env::eFf1Lower, "UTF-8", Text("Hello World"), "", "", 1, ZAV_LRC_PROTECT_OK, "487478726320576e656c6f"},
        {Env::eFf1Lower, "UTF-8", Text("h\xc3\xa9llo w\xc3\xb6rld"), "", "", 1, ZAV_LRC_PROTECT_OK,
         "66c3a96e76722068c3b67a6168"},
        {Env::eFf1Lower, "UTF-8", Text("\xc3\xa9\xc3\xa9z\xc3\xa9\xc3\xa9z\xc3\xa9"), "", "", 1,
         ZAV_LRC_PROTECT_OK, "c3a9c3a96bc3a9c3a976c3a9"},
        {Env::eFf1Lower, "UTF-8",
         Text("a\xf0\x9f\x98\x80"
              "bc"),
         "", "", 1, ZAV_LRC_PROTECT_OK, "6ff09f98807178"},
        {Env::eFf1Lower, "UTF-16BE", "00680065006c006c006f", "", "", 1, ZAV_LRC_PROTECT_OK,
         "00710066006600750065"},
        {Env::eFf1Lower, "UTF-16LE", "6100d83dde0062006300", "", "", 1, ZAV_LRC_PROTECT_OK,
         "6f00d83dde0071007800"},
    };
    return cases;
}

// Each row is protected and compared with its fixed answer; a successful one is then unprotected
// with the same encoding, IV and tweak and must give the input bytes again.
TEST_F(FpeHandlerTest, ProtectGivesTheKnownAnswersAndUnprotectRestores)
{
    for (const stFpeCase& c : Cases())
    {
        // Names the row in a failure message, as the rows share the assertions. Only the length of
        // the tweak is printed because it can be 257 characters long.
        SCOPED_TRACE(std::string(Env::Name(c.element)) + " " + (c.encoding != nullptr ? c.encoding : "-") +
                     " " + c.value + " iv '" + c.iv + "' tweak length " + std::to_string(c.tweak.size()));
        const std::string value = Bytes(c.value);
        const stFpeOutcome p = Run(true, c.element, value, c.encoding, c.iv, c.tweak);
        ASSERT_EQ(c.rc, p.m_i4Rc) << p.m_error;
        EXPECT_EQ(c.code, p.m_result.m_ui4LogReturnCode);
        // A refused row ends here: it has no protected bytes that could be turned back.
        if (!IsSucessfulLogReturnCode(c.code))
        {
            // A value refused by the rules is an answer of error class.
            EXPECT_EQ(ZAV_SEVERITY_ERROR, p.m_result.m_ui4Severity);
            EXPECT_EQ(c.expected, p.m_error);
            continue;
        }
        EXPECT_EQ(c.expected, Hex(p.m_value));
        // Feeds the bytes just produced, not the expected ones, so the two directions are checked
        // against each other as well as against the table.
        const stFpeOutcome u = Run(false, c.element, p.m_value, c.encoding, c.iv, c.tweak);
        ASSERT_EQ(1, u.m_i4Rc) << u.m_error;
        EXPECT_EQ(ZAV_LRC_UNPROTECT_OK, u.m_result.m_ui4LogReturnCode);
        EXPECT_EQ(c.value, Hex(u.m_value));
    }
}

// One call over values of changing lengths, failing ones among them: each
// value gets the answer it gets alone, whatever the values before it left.
TEST_F(FpeHandlerTest, BulkValuesGetTheirSingleAnswers)
{
    // Both elements have refused values among their rows. For the lower-case one the rows are
    // "hello", "a" and "Hello World", with the refused "a" between two good values.
    for (int element : {int(Env::eFf1Numeric), int(Env::eFf1Lower)})
    {
        SCOPED_TRACE(Env::Name(element));
        std::vector<const stFpeCase*> rows;
        // One bulk call has a single encoding, IV and tweak for its values, so only rows that use
        // none of them can share a call.
        for (const stFpeCase& c : Cases())
            if (c.element == element && c.encoding == nullptr && c.iv.empty() && c.tweak.empty())
                rows.push_back(&c);
        // Keeps the test from passing on next to nothing if the table shrinks: a refused value
        // needs neighbours on both sides to show that it leaves nothing behind.
        ASSERT_GE(rows.size(), 3u);
        // Filled completely before the items take pointers into it. A later push_back could move
        // the strings and leave those pointers dangling.
        std::vector<std::string> values;
        for (const stFpeCase* c : rows)
            values.push_back(Bytes(c->value));
        std::deque<stP_DATA_ITEM> items, out;
        for (std::string& v : values)
        {
            stP_DATA_ITEM item{};
            // The item only borrows the bytes, so values has to outlive the bulk call.
            item.m_pData = reinterpret_cast<unsigned char*>(&v[0]);
            item.m_ui4Length = static_cast<unsigned int>(v.size());
            item.m_ui4Capacity = item.m_ui4Length;
            items.push_back(item);
        }
        int failed = -1;
        stZAV_ACTION_RESULT result{};
        handler->BulkProtect(0, "alice", 0, 1, 0, 0, Env::Name(element), nullptr, 0, nullptr, 0, nullptr,
                             items, out, failed, result, "127.0.0.1", 9, 1);
        // The checks below pair input and output by index, so there must be one output for each
        // input, refused ones included.
        ASSERT_EQ(rows.size(), out.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            SCOPED_TRACE(rows[i]->value);
            const bool ok = IsSucessfulLogReturnCode(rows[i]->code);
            // A refused value is marked as null in its own item, and its neighbours keep their
            // answers.
            EXPECT_EQ(ok ? 0 : 1, out[i].m_ui1IsNull);
            EXPECT_EQ(rows[i]->code, static_cast<unsigned int>(out[i].m_i4LogReturnCode));
            if (ok)
            {
                EXPECT_EQ(rows[i]->expected, Hex(std::string(reinterpret_cast<const char*>(out[i].m_pData),
                                                             out[i].m_ui4Length)));
            }
            // The output bytes are released here with free, for refused items too, where a null
            // pointer would do no harm.
            std::free(out[i].m_pData);
        }
    }
}

// Output buffers of exactly the value's length, one byte short, and the
// input's own buffer: the answer is the one a roomy buffer gets.
TEST_F(FpeHandlerTest, OutputRoomAndInPlace)
{
    struct stRow
    {
        int element;
        const char* encoding;
        std::string value;
    };
    // Sixteen plain digits, digits with separators, and a card with clear parts in UTF-8, so that
    // room and overlap are tried on differently built answers.
    const stRow rows[] = {{Env::eFf1Numeric, nullptr, "0123456789012345"},
                          {Env::eFf1Numeric, nullptr, "12-34 56/78"},
                          {Env::eFf1Card, "UTF-8", "4111111111111111"}};
    for (const stRow& r : rows)
    {
        SCOPED_TRACE(r.value);
        // The reference answer comes from Run, whose buffer of 512 bytes is far larger than these
        // values.
        const std::string expected = Run(true, r.element, r.value, r.encoding, "", "").m_value;
        // The answer has to be as long as the value; otherwise size - 1 below would not be exactly
        // one byte short.
        ASSERT_EQ(r.value.size(), expected.size());
        const auto size = static_cast<unsigned int>(r.value.size());
        // For a value of sixteen digits these are 15 and 16.
        for (const unsigned int capacity : {size - 1, size})
        {
            // The string has the full size in both rounds. Only the capacity given in length says
            // that a byte is missing.
            std::string out(size, '\xEE');
            unsigned int length = capacity;
            unsigned int isNull = 0;
            stZAV_ACTION_RESULT result{};
            const int rc = handler->Protect(0, 0, 0, "alice", 0, 1, Env::Name(r.element), nullptr, 0, nullptr, 0,
                                            r.encoding, reinterpret_cast<const unsigned char*>(r.value.data()), size,
                                            0, reinterpret_cast<unsigned char*>(&out[0]), length, isNull, result,
                                            "127.0.0.1", 9);
            // The return code is not looked at here: the failure shows in the null flag, the zero
            // length and the log code.
            if (capacity < size)
            {
                // The value fails, not the call.
                EXPECT_EQ(1u, isNull);
                EXPECT_EQ(0u, length);
                EXPECT_EQ(ZAV_LRC_BUFFER_TOO_SMALL, result.m_ui4LogReturnCode);
                continue;
            }
            ASSERT_EQ(1, rc) << handler->GetErrorText().c_str();
            EXPECT_EQ(expected, out.substr(0, length));
        }
        // Input and output are the same bytes here, so the call must not overwrite a part of the
        // value that it still has to read.
        std::string buffer = r.value;
        unsigned int length = size;
        unsigned int isNull = 0;
        stZAV_ACTION_RESULT result{};
        auto* bytes = reinterpret_cast<unsigned char*>(&buffer[0]);
        ASSERT_EQ(1, handler->Protect(0, 0, 0, "alice", 0, 1, Env::Name(r.element), nullptr, 0, nullptr, 0,
                                      r.encoding, bytes, size, 0, bytes, length, isNull, result, "127.0.0.1", 9))
            << handler->GetErrorText().c_str();
        EXPECT_EQ(expected, buffer.substr(0, length));
    }
}

// UTF-16LE units of single bytes, and back.
std::string Wide(const std::string& bytes)
{
    // The low byte comes first: "12" becomes 31 00 32 00.
    std::string out;
    for (char c : bytes)
    {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string Narrow(const std::string& units)
{
    // Keeps the first byte of each unit and drops the second, which loses nothing only for
    // characters below 256. An empty answer stays empty, so refused values can be compared too.
    std::string out;
    for (size_t i = 0; i < units.size(); i += 2)
        out.push_back(units[i]);
    return out;
}

// Single bytes wholly in the alphabet take a shorter path than their UTF-16
// form: both give the same characters both ways, at lengths around the
// vector width, with tweaks, and where a byte outside the alphabet, a
// length past the limits or a tweak too long sends the value the long way.
TEST_F(FpeHandlerTest, SingleBytesGetTheAnswersOfTheirUtf16Form)
{
    struct stRow
    {
        int element;
        std::string value;
        std::string tweak;
    };
    // Lengths 15, 16 and 17 lie around sixteen. The dash is the last of 32 characters and the Z
    // the seventeenth, so a character outside the alphabet turns up only after a long run of good
    // ones. The tweaks of 256 and 257 characters are the longest accepted and the first refused.
    const stRow rows[] = {
        {Env::eFf1Numeric, "12", ""},
        {Env::eFf1Numeric, "901234567890123", ""},
        {Env::eFf1Numeric, "0123456789012345", ""},
        {Env::eFf1Numeric, "01234567890123456", ""},
        {Env::eFf1Numeric, "01234567890123456789012", "tweak"},
        {Env::eFf1Numeric, std::string(32, '9'), std::string(256, 't')},
        {Env::eFf1Numeric, "0123456789012345678901234567890-", ""},
        {Env::eFf1Numeric, "0123456789", std::string(257, 't')},
        {Env::eFf1Numeric, "1", ""},
        {Env::eFf1Lower, "abcdefghijklmnopqrs", ""},
        {Env::eFf1Lower, "abcdefghijklmnopZ", "x"},
    };
    for (const stRow& r : rows)
    {
        SCOPED_TRACE(r.value + " tweak length " + std::to_string(r.tweak.size()));
        const stFpeOutcome bytes = Run(true, r.element, r.value, nullptr, "", r.tweak);
        // Only the value is widened. The tweak goes in as the same bytes, since a widened one
        // would be a different tweak with a different answer.
        const stFpeOutcome units = Run(true, r.element, Wide(r.value), "UTF-16LE", "", r.tweak);
        ASSERT_EQ(units.m_i4Rc, bytes.m_i4Rc) << bytes.m_error;
        EXPECT_EQ(units.m_result.m_ui4LogReturnCode, bytes.m_result.m_ui4LogReturnCode);
        EXPECT_EQ(units.m_error, bytes.m_error);
        EXPECT_EQ(Narrow(units.m_value), bytes.m_value);
        // Refused rows have had their code, error text and empty value compared by now, and there
        // is nothing to turn back.
        if (bytes.m_result.m_ui4LogReturnCode != ZAV_LRC_PROTECT_OK)
            continue;
        // Each form is unprotected from its own protected bytes, so the way back is checked for
        // both as well.
        const stFpeOutcome back = Run(false, r.element, bytes.m_value, nullptr, "", r.tweak);
        const stFpeOutcome backUnits = Run(false, r.element, units.m_value, "UTF-16LE", "", r.tweak);
        EXPECT_EQ(r.value, back.m_value);
        EXPECT_EQ(Wide(r.value), backUnits.m_value);
    }
}

// Digits under FF1 with the numeric element's key of the given seed shift,
// without the provider.
std::string BareFf1Digits(unsigned char shift, const std::string& digits)
{
    // The seed is the element's number plus one plus the shift, cast to a byte. It has to agree
    // with the seed the environment uses for this element, or the key-change tests compare two
    // unrelated keys.
    const std::vector<unsigned char> bytes =
        Env::TestKey(32, static_cast<unsigned char>(Env::eFf1Numeric + 1 + shift));
    stP_KEY key{};
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_ePaddingType = PADDING_NONE;
    key.m_key.m_ui4Length = 32;
    std::memcpy(key.m_key.m_abData, bytes.data(), 32);
    // FF1 works on numerals and not on characters: '7' goes in as 7 and is turned back by adding
    // '0' after the call.
    std::vector<uint16_t> numerals;
    for (char c : digits)
        numerals.push_back(static_cast<uint16_t>(c - '0'));
    uint32_t count = 0;
    const auto n = static_cast<uint32_t>(numerals.size());
    // The same array is handed over as input and output, so the numerals are replaced in place.
    stP_FF1_PARAMS params{&key, nullptr, 10, 10, n, numerals.data(), &count, numerals.data()};
    stP_RETURNINFO info{};
    // The text returned on failure contains letters, so it cannot equal an answer made of digits
    // and the comparing test fails.
    if (FF1Encrypt(&params, &info) != 1 || count != n)
        return "FF1 failed";
    std::string out;
    for (uint16_t d : numerals)
        out.push_back(static_cast<char>('0' + d));
    return out;
}

// What the provider keeps per thread for FF1 goes with the key it was made
// under: after a publication that changes the key, and one that changes it
// back, the call after it and the cached calls use the new key.
TEST_F(FpeHandlerTest, KeyChangeTakesEffectOnTheNextCall)
{
    const std::string digits = "0123456789012345";
    // Raised before each use, so the three publications carry 1501, 1502 and 1503 and no stamp
    // comes twice.
    uint32_t stamp = 1500;
    // The third round returns to the first key. State left over from the second key, or dropped
    // and not rebuilt, would show there.
    for (unsigned char shift : {0, 50, 0})
    {
        SCOPED_TRACE(static_cast<int>(shift));
        // Has to be set before Publish, which is what brings the new key to the handler.
        env->m_ff1KeyShift = shift;
        ASSERT_TRUE(env->Publish(++stamp));
        const std::string expected = BareFf1Digits(shift, digits);
        // The first round is the call right after the publication; the later two may use what that
        // call left in the thread. All three must give the new key's answer.
        for (int round = 0; round < 3; ++round)
        {
            const stFpeOutcome p = Run(true, Env::eFf1Numeric, digits, nullptr, "", "");
            ASSERT_EQ(1, p.m_i4Rc) << p.m_error;
            EXPECT_EQ(expected, p.m_value);
            EXPECT_EQ(digits, Run(false, Env::eFf1Numeric, p.m_value, nullptr, "", "").m_value);
        }
    }
}

// Threads that protect while the key changes under them get an answer of
// one of the keys meanwhile, and the last key's once its publication is done.
TEST_F(FpeHandlerTest, ThreadsFollowKeyChangesWhileTheyRun)
{
    const std::string digits = "0123456789012345";
    const unsigned char shifts[2] = {0, 50};
    // Worked out before the threads start and only read afterwards, so the threads need no lock
    // for it.
    const std::string answers[2] = {BareFf1Digits(shifts[0], digits), BareFf1Digits(shifts[1], digits)};
    // Must stay odd. Even rounds set shifts[1], so the last round, number 8, leaves shift 50 in
    // force, and answers[1] is what the threads must see at the end.
    constexpr int kPublications = 9; // the last one sets shifts[1]
    std::atomic<bool> stop{false};
    // Counts answers that belong to neither key, failed calls and threads that got no handler. The
    // threads only count; the main thread does the asserting after the join.
    std::atomic<int> wrong{0};
    // Counts threads whose call after the last publication still gave something other than the
    // last key's answer.
    std::atomic<int> stale{0};
    CZavManager* manager = env->Manager();
    // Shared by the threads, but it writes only to locals of its own call. A failed or null result
    // becomes an empty string, which matches neither answer and is counted by the caller.
    const auto protect = [&](CZavHandler* h)
    {
        unsigned char out[64];
        unsigned int length = sizeof(out);
        unsigned int isNull = 0;
        stZAV_ACTION_RESULT r{};
        const int rc = h->Protect(0, 0, 0, "alice", 0, 1, Env::Name(Env::eFf1Numeric), nullptr, 0, nullptr, 0, nullptr,
                                  reinterpret_cast<const unsigned char*>(digits.data()),
                                  static_cast<unsigned int>(digits.size()), 0, out, length, isNull, r, nullptr, 0);
        return rc == 1 && isNull == 0 ? std::string(reinterpret_cast<char*>(out), length) : std::string();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                // Each thread takes a handler of its own from the manager and gives it back at the
                // end, so no handler is used by two threads at once.
                CBaseHandler* base = nullptr;
                if (manager->GetHandler(&base) != 1)
                {
                    ++wrong;
                    return;
                }
                auto* h = static_cast<CZavHandler*>(base);
                while (!stop)
                {
                    // Either key's answer is accepted while publications go on, since the call may
                    // fall before or after a change. A mixture of two keys would match neither.
                    const std::string answer = protect(h);
                    if (answer != answers[0] && answer != answers[1])
                        ++wrong;
                }
                // The thread has seen stop, which is set after the last Publish returned, so the
                // old key's answer is no longer acceptable here.
                if (protect(h) != answers[1])
                    ++stale;
                manager->GiveBackHandlerToOwner(h);
            });
    }
    for (int i = 0; i < kPublications; ++i)
    {
        env->m_ff1KeyShift = shifts[i % 2 == 0 ? 1 : 0];
        ASSERT_TRUE(env->Publish(static_cast<uint32_t>(6000 + i)));
    }
    // Set only after the loop, because the final check in each thread relies on no publication
    // being under way or still to come.
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, stale.load());
}

// An alphabet of count code points from first on, as the provider holds it:
// numerals by code point over tableLength entries, code points by numeral.
struct stAlphabet
{
    // Holds -1 for a code point outside the alphabet, so that zero stays free for its first
    // character.
    std::vector<int16_t> m_table;
    std::vector<uint16_t> m_list;
};

// The table must reach past the last character: first + count may not exceed tableLength. The
// digits start at 48, so ten of them just fit into 58 entries, and 25 letters from 0x3B1 end at
// 0x3C9, the last of 0x3CA entries.
stAlphabet Alphabet(char16_t first, unsigned int count, unsigned int tableLength)
{
    stAlphabet a;
    a.m_table.assign(tableLength, -1);
    for (unsigned int i = 0; i < count; ++i)
    {
        a.m_table[first + i] = static_cast<int16_t>(i);
        a.m_list.push_back(static_cast<uint16_t>(first + i));
    }
    return a;
}

// A value in the working form: single bytes, or UTF-16 units in host order.
std::vector<unsigned char> Working(const std::u16string& text, bool single)
{
    // With single set, each unit is cut down to one byte, so the text may only hold characters
    // below 256. Otherwise a unit is copied as it lies in memory, two bytes each, and a surrogate
    // pair takes four.
    std::vector<unsigned char> out;
    for (char16_t c : text)
    {
        if (single)
        {
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        unsigned char unit[2];
        std::memcpy(unit, &c, 2);
        out.insert(out.end(), unit, unit + 2);
    }
    return out;
}

// One value with its limits, what the split must report, and what the reassembly must give once
// the numerals have been changed.
struct stStripCase
{
    const char* name;
    bool single;
    int alphabet; // 0 digits over 58 entries, 1 digits over 256, 2 Greek small letters
    // The first two count characters: one surrogate pair counts as one. The minimum is held
    // against the characters found in the alphabet, so "1-2" fails a minimum of 3, while a value
    // with none of them passes. The maximum is held against the bytes of the whole value, so four
    // Greek letters, 8 bytes, fail a maximum of 6.
    unsigned int fromLeft, fromRight, minimum, maximum;
    std::u16string value;
    // A smaller figure than the value needs provokes the failure for lack of room: five digits
    // with 4 entries give -16.
    unsigned int room; // numeral entries; 0: one per unit of the value
    int rc;
    unsigned int code;        // log code of a failure
    // In bytes where fromLeft and fromRight are in characters: two clear characters in the
    // two-byte form give 4, and so does one surrogate pair.
    unsigned int left, right; // bytes in clear
    std::vector<uint16_t> numerals;
    // Left empty in rows that fail or yield no numerals, as those are not reassembled.
    std::u16string assembled; // with each numeral one up, modulo the radix
};

// The split into clear parts, numerals and characters left out, and the
// reassembly around changed numerals, over both working forms.
TEST(FpeStrip, NumeralsAndReassembly)
{
    const std::u16string pair = u"\U0001F600"; // one character, two units
    // The 58 entries end at '9', so bytes above it lie outside the table and must be left out
    // without a lookup. The 256 entries have a place for any byte value.
    const stAlphabet alphabets[] = {Alphabet(u'0', 10, 58), Alphabet(u'0', 10, 256),
                                    Alphabet(u'\u03B1', 25, 0x3CA)};
    // Example "clear parts": of "12-345678" two characters on the left and three on the right
    // stay, the middle "-345" yields 3, 4, 5, and one up each gives "12-456678".
    const stStripCase cases[] = {
        {"digits", true, 0, 0, 0, 2, 64, u"0123", 0, 1, 0, 0, 0, {0, 1, 2, 3}, u"1234"},
        {"nine wraps", true, 1, 0, 0, 2, 64, u"99", 0, 1, 0, 0, 0, {9, 9}, u"00"},
        {"separators stay", true, 0, 0, 0, 2, 64, u"12-3 4", 0, 1, 0, 0, 0, {1, 2, 3, 4}, u"23-4 5"},
        {"bytes past the table",
         true,
         0,
         0,
         0,
         2,
         64,
         u"\u00FF1z2\u0080",
         0,
         1,
         0,
         0,
         0,
         {1, 2},
         u"\u00FF2z3\u0080"},
        {"bytes past the table, full table",
         true,
         1,
         0,
         0,
         2,
         64,
         u"\u00FF1z2\u0080",
         0,
         1,
         0,
         0,
         0,
         {1, 2},
         u"\u00FF2z3\u0080"},
        {"clear parts", true, 0, 2, 3, 2, 64, u"12-345678", 0, 1, 0, 2, 3, {3, 4, 5}, u"12-456678"},
        {"sixteen digits and more",
         true,
         1,
         0,
         0,
         2,
         64,
         u"0123456789012345678",
         0,
         1,
         0,
         0,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         u"1234567890123456789"},
        {"a separator among the first sixteen",
         true,
         1,
         0,
         0,
         2,
         64,
         u"0123456789-0123456789",
         0,
         1,
         0,
         0,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         u"1234567890-1234567890"},
        {"a byte past the run among the first sixteen",
         true,
         1,
         0,
         0,
         2,
         64,
         u"012345678901234\u00FF5",
         0,
         1,
         0,
         0,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5},
         u"123456789012345\u00FF6"},
        {"sixteen between clear parts",
         true,
         1,
         2,
         2,
         2,
         64,
         u"9900000000000000009-",
         0,
         1,
         0,
         2,
         2,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         u"9911111111111111119-"},
        {"clear parts are all of it", true, 0, 2, 3, 2, 64, u"12345", 0, 1, 0, 2, 3, {}, u""},
        {"clear parts longer than the value",
         true,
         0,
         3,
         3,
         2,
         64,
         u"12345",
         0,
         0,
         ZAV_LRC_TOO_SHORT,
         3,
         3,
         {},
         u""},
        {"nothing in the alphabet", true, 0, 0, 0, 2, 64, u"ab-c", 0, 1, 0, 0, 0, {}, u""},
        {"minimum", true, 0, 0, 0, 2, 64, u"-7-8", 0, 1, 0, 0, 0, {7, 8}, u"-8-9"},
        {"below the minimum", true, 0, 0, 0, 3, 64, u"1-2", 0, 0, ZAV_LRC_TOO_SHORT, 0, 0, {1, 2}, u""},
        {"maximum", true, 0, 0, 0, 2, 5, u"1-2-3", 0, 1, 0, 0, 0, {1, 2, 3}, u"2-3-4"},
        {"value past the maximum", true, 0, 0, 0, 2, 4, u"1-2-3", 0, 0, ZAV_LRC_TOO_LONG, 0, 0, {}, u""},
        {"numeral area too small",
         true,
         0,
         0,
         0,
         2,
         64,
         u"12345",
         4,
         -16,
         ZAV_LRC_BUFFER_TOO_SMALL,
         0,
         0,
         {},
         u""},
        {"greek",
         false,
         2,
         0,
         0,
         2,
         64,
         u"\u03B1\u03B2\u03C9",
         0,
         1,
         0,
         0,
         0,
         {0, 1, 24},
         u"\u03B2\u03B3\u03B1"},
        {"greek among others",
         false,
         2,
         0,
         0,
         2,
         64,
         u"\u03B11-\u03B2" + pair,
         0,
         1,
         0,
         0,
         0,
         {0, 1},
         u"\u03B21-\u03B3" + pair},
        {"pairs in the clear parts",
         false,
         2,
         1,
         1,
         2,
         64,
         pair + u"\u03B1\u03B2" + pair,
         0,
         1,
         0,
         4,
         4,
         {0, 1},
         pair + u"\u03B2\u03B3" + pair},
        {"single units in the clear parts",
         false,
         2,
         2,
         1,
         2,
         64,
         u"ab\u03B1\u03B2c",
         0,
         1,
         0,
         4,
         2,
         {0, 1},
         u"ab\u03B2\u03B3c"},
        {"characters count for the minimum",
         false,
         2,
         0,
         0,
         2,
         64,
         u"\u03B1-",
         0,
         0,
         ZAV_LRC_TOO_SHORT,
         0,
         0,
         {0},
         u""},
        {"bytes count for the maximum",
         false,
         2,
         0,
         0,
         2,
         6,
         u"\u03B1\u03B2\u03B3\u03B4",
         0,
         0,
         ZAV_LRC_TOO_LONG,
         0,
         0,
         {},
         u""},
    };
    // The digits over a full table are one run of bytes: with the run named
    // the numerals and bytes are the same.
    for (const bool run : {false, true})
    for (const stStripCase& c : cases)
    {
        // A run can be named only where the rows use single bytes and the digits over the full
        // table; the other rows are done once, in the first pass.
        if (run && !(c.single && c.alphabet == 1))
            continue;
        SCOPED_TRACE(std::string(c.name) + (run ? ", run named" : ""));
        const stAlphabet& a = alphabets[c.alphabet];
        stP_FPE_PROP prop{};
        std::memcpy(prop.m_szMode, "FF1", 4);
        // The structure was zeroed above, so copying at most one byte less than the field leaves a
        // terminator.
        std::strncpy(prop.m_szPlaintextAlphabet, "TEST", sizeof(prop.m_szPlaintextAlphabet) - 1);
        prop.m_ui4FromLeft = c.fromLeft;
        prop.m_ui4FromRight = c.fromRight;
        prop.m_ui4MinInputLength = c.minimum;
        prop.m_ui4MaxMessageLength = c.maximum;
        std::vector<unsigned char> value = Working(c.value, c.single);
        const auto valueLength = static_cast<unsigned int>(value.size());
        // An entry for each byte and one more, which is enough for both forms. The limit the split
        // is told is m_ui4NumeralRoom, not the size of this vector.
        std::vector<uint16_t> area(valueLength + 1, 0xAAAA);
        stZAV_FPE_STRIP strip;
        strip.m_pNumerals = area.data();
        strip.m_ui4NumeralRoom = c.room != 0 ? c.room : static_cast<unsigned int>(c.value.size());
        // For the digits the run is first 48, count 10. Both stay 0 where no run is named.
        strip.m_ui4RunFirst = run ? a.m_list[0] : 0;
        strip.m_ui4RunCount = run ? static_cast<unsigned int>(a.m_list.size()) : 0;
        stZAV_ACTION_RESULT result{};
        char message[P_RETURNINFO_SIZE] = {};
        const int rc =
            preProcessingFPE(&prop, 1, a.m_table.data(), static_cast<unsigned int>(a.m_table.size()),
                             value.data(), valueLength, c.single ? 1 : 0, &strip, message, &result);
        ASSERT_EQ(c.rc, rc) << message;
        if (c.rc != 1)
        {
            EXPECT_EQ(c.code, result.m_ui4LogReturnCode);
        }
        // The clear lengths are checked in failing rows too: with three characters on each side of
        // "12345" the split reports 3 and 3 although the value is too short.
        EXPECT_EQ(c.left, strip.m_ui4Left);
        EXPECT_EQ(c.right, strip.m_ui4Right);
        const std::vector<uint16_t> numerals(area.begin(), area.begin() + strip.m_ui4Numerals);
        // After the failure for lack of room, the content of the numeral area is not compared.
        if (c.rc == -16)
            continue;
        EXPECT_EQ(c.numerals, numerals);
        // The kept length is in bytes, so a numeral counts once for single bytes and twice for
        // UTF-16 units.
        EXPECT_EQ((c.single ? 1u : 2u) * c.numerals.size(), strip.m_ui4KeptLength);
        if (c.rc != 1 || numerals.empty())
            continue;

        const auto radix = static_cast<uint16_t>(a.m_list.size());
        // Stands in for the cipher: a change that is easy to predict and keeps each numeral below
        // the radix. 9 becomes 0 with ten digits, 24 becomes 0 with the 25 letters. It is written
        // into area, where the strip's pointer finds it for the reassembly.
        for (unsigned int i = 0; i < strip.m_ui4Numerals; ++i)
            area[i] = static_cast<uint16_t>((area[i] + 1) % radix);
        // Three bytes longer than the value and filled with a marker, so that a write past the
        // stated capacity shows up.
        std::vector<unsigned char> out(valueLength + 3, 0xEE);
        unsigned int length = 0;
        // Gets the original value again, as the clear parts and the characters left out come from
        // there, while the changed numerals come through the strip.
        ASSERT_EQ(1,
                  postProcessingFPE(&prop, 1, value.data(), valueLength, c.single ? 1 : 0, a.m_table.data(),
                                    static_cast<unsigned int>(a.m_table.size()), a.m_list.data(), &strip,
                                    out.data(), valueLength, &length, message, &result))
            << message;
        ASSERT_EQ(valueLength, length);
        EXPECT_EQ(Working(c.assembled, c.single),
                  std::vector<unsigned char>(out.begin(), out.begin() + length));
        EXPECT_EQ(0xEE, out[length]); // nothing past the value
        // The same call with one byte less room has to fail, so the capacity is checked against
        // the whole value and not just its numerals.
        EXPECT_EQ(-16,
                  postProcessingFPE(&prop, 1, value.data(), valueLength, c.single ? 1 : 0, a.m_table.data(),
                                    static_cast<unsigned int>(a.m_table.size()), a.m_list.data(), &strip,
                                    out.data(), valueLength - 1, &length, message, &result));
    }
}

} // namespace
