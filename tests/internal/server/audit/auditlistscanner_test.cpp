#include "auditlistscanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auditstandin.h"
#include "audittestapplication.h"
#include "clogevent.h"
#include "csetloglistreq.h"
#include "xmlmessagebody.h"
#include "zavtesttempdir.h"

namespace
{
struct stBodyCase
{
    const char* why;
    // A std::string and not a plain pointer, because one body contains a zero byte and goes on
    // after it.
    std::string body;
};

// Shared by most of the hand-written bodies, so that a row differs from a regular list just in the
// detail its name gives.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><message status=\"1\">";
const std::string kTail = "</message>";

// A list as the daemon packs it, with these texts in the records' fields.
std::string DaemonBody(const std::vector<std::string>& texts)
{
    AuditApplication();
    CSetLogListReq list;
    unsigned int n = 0;
    for (const std::string& text : texts)
    {
        stLogEventRecord r{};
        // The fields vary with the position so that records are not alike. n is raised on the next
        // line: the first record gets return code 8, request number 1 and no mask character, the
        // second gets 9, 2 and '*'.
        r.m_ui4ReturnCode = 8 + n % 3;
        r.m_ui4RequestNumber = ++n;
        r.m_ui4Operation = 2;
        r.m_ui1MaskChar = n % 2 == 0 ? '*' : 0;
        // The record starts zeroed and the copy leaves out the last byte, so a text longer than
        // its field is cut and still ends in a zero.
        std::strncpy(r.m_szUser, text.c_str(), sizeof(r.m_szUser) - 1);
        std::strncpy(r.m_szDataElement, text.c_str(), sizeof(r.m_szDataElement) - 1);
        std::strncpy(r.m_szProtectedItem, text.c_str(), sizeof(r.m_szProtectedItem) - 1);
        CLogMdc mdc;
        CLogEvent(r).ToLogMdc(mdc);
        list.AddLog(mdc);
    }
    CByteBuffer out;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(1, list.Pack(out));
    return BufferText(out);
}

// The row "plain records" has to stay second: the first test takes it by index and expects its
// three elements. The texts are chosen for what printing must escape; "&#x41;" given as text, for
// instance, has to come back as those six characters and not as the letter A.
std::vector<stBodyCase> DaemonBodies()
{
    return {
        {"empty list", DaemonBody({})},
        {"plain records", DaemonBody({"alice", "bob", "carol"})},
        {"XML specials", DaemonBody({"a&b<c>d", "say \"hi\"", "it's", "both \" and '"})},
        {"references as text", DaemonBody({"&#x41;", "&amp;", "&#x01;"})},
        {"control character and broken UTF-8", DaemonBody({std::string("x\x01y\xc3", 4)})},
        {"UTF-8", DaemonBody({"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"})},
        {"long texts", DaemonBody({std::string(255, 'u'), std::string(200, '&')})},
    };
}

// Bodies that depart from the printed form, many by a single detail: another quote, a missing or
// doubled space, a reference in another notation. Some are broken off inside a tag or a reference,
// where a scan must notice the end of the text.
std::vector<stBodyCase> OtherBodies()
{
    // The record has a child element, so finding its end means getting past a nested tag that
    // closes itself.
    const std::string log = "<log a=\"1\"><x b=\"2\" /></log>";
    return {
        {"empty body", ""},
        {"not XML", "hello"},
        {"root only", "<message />"},
        {"no declaration", "<message>" + std::string("<loglist>") + log + "</loglist></message>"},
        {"two lists", kHead + "<loglist>" + log + "</loglist><loglist><log c=\"3\" /></loglist>" + kTail},
        {"other elements around", kHead + "<error id=\"1\" /><loglist><other />" + log +
                                      "<other><log d=\"4\" /></other>" + "</loglist>" + kTail},
        {"log nested in log", kHead + "<loglist><log><log e=\"5\" /></log></loglist>" + kTail},
        {"blanks between records", kHead + "<loglist>\n  " + log + "\n  " + log + "\n</loglist>\n" + kTail},
        {"line break inside a tag", kHead + "<loglist><log\n a=\"1\" /></loglist>" + kTail},
        {"blanks around the document", "\n " + kHead + "<loglist>" + log + "</loglist>" + kTail + "\n"},
        {"comment", kHead + "<loglist><!-- c -->" + log + "</loglist>" + kTail},
        {"decimal reference", kHead + "<loglist><log a=\"&#65;\" /></loglist>" + kTail},
        {"lower-case hex reference", kHead + "<loglist><log a=\"&#x1f;\" /></loglist>" + kTail},
        {"reference to zero", kHead + "<loglist><log a=\"&#x00;\" /></loglist>" + kTail},
        {"reference above the controls", kHead + "<loglist><log a=\"&#x41;\" /></loglist>" + kTail},
        {"apostrophes without a quote", kHead + "<loglist><log a='x' /></loglist>" + kTail},
        {"raw apostrophe", kHead + "<loglist><log a=\"it's\" /></loglist>" + kTail},
        {"raw greater-than", kHead + "<loglist><log a=\"a>b\" /></loglist>" + kTail},
        {"quote reference in double quotes", kHead + "<loglist><log a=\"&quot;\" /></loglist>" + kTail},
        {"quote reference in apostrophes", kHead + "<loglist><log a='&quot;&apos;' /></loglist>" + kTail},
        {"unknown entity", kHead + "<loglist><log a=\"&nbsp;\" /></loglist>" + kTail},
        {"repeated attribute", kHead + "<loglist><log a=\"1\" a=\"2\" /></loglist>" + kTail},
        {"empty tag without its space", kHead + "<loglist><log a=\"1\"/></loglist>" + kTail},
        {"two spaces between attributes", kHead + "<loglist><log a=\"1\"  b=\"2\" /></loglist>" + kTail},
        {"text in a record", kHead + "<loglist><log>text</log></loglist>" + kTail},
        {"mismatched end tag", kHead + "<loglist><log></lag></loglist>" + kTail},
        {"unclosed", kHead + "<loglist>" + log},
        {"trailing element", kHead + "<loglist>" + log + "</loglist>" + kTail + "<more />"},
        {"invalid UTF-8 in a value", kHead + "<loglist><log a=\"\xc3\" b=\"x\" /></loglist>" + kTail},
        {"overlong UTF-8", kHead + "<loglist><log a=\"\xc0\xaf\" /></loglist>" + kTail},
        {"tab in a value", kHead + "<loglist><log a=\"a\tb\" /></loglist>" + kTail},
        {"reference cut off at the end", kHead + "<loglist><log a=\"&am"},
        {"quote reference cut short", kHead + "<loglist><log a='&quot' /></loglist>" + kTail},
        {"hex reference cut short", kHead + "<loglist><log a=\"&#x1\" /></loglist>" + kTail},
        {"the other quote raw in a value", kHead + "<loglist><log a='x\"y' b=\"x'y\" /></loglist>" + kTail},
        {"repeated name of another length first",
         kHead + "<loglist><log ab=\"1\" a=\"2\" ab=\"3\" /></loglist>" + kTail},
        {"zero byte after the root",
         kHead + "<loglist>" + log + "</loglist>" + kTail + std::string(1, '\0') + "x"},
    };
}
} // namespace

TEST(AuditListScannerTest, DaemonListsAreCutInOnePassAsTheParserPrintsThem)
{
    for (const stBodyCase& c : DaemonBodies())
    {
        std::vector<std::string> cut;
        std::vector<std::string> parsed;
        // The cut must succeed on its own here; comparing LogElements alone would not show whether
        // the one-pass way had been taken.
        EXPECT_TRUE(CutPrintedLogElements(c.body, cut)) << c.why;
        EXPECT_TRUE(ParsedLogElements(c.body, parsed)) << c.why;
        EXPECT_EQ(cut, parsed) << c.why;
    }
    std::vector<std::string> elements;
    ASSERT_TRUE(LogElements(DaemonBodies()[1].body, elements));
    EXPECT_EQ(elements.size(), 3u);
}

TEST(AuditListScannerTest, EveryOtherBodyReadsAsTheParserReadsIt)
{
    for (const stBodyCase& c : OtherBodies())
    {
        // Both vectors start with an entry, so the comparison also shows whether the two functions
        // treat earlier content alike, on success and on failure.
        std::vector<std::string> read{"kept"};
        std::vector<std::string> parsed{"kept"};
        EXPECT_EQ(LogElements(c.body, read), ParsedLogElements(c.body, parsed)) << c.why;
        EXPECT_EQ(read, parsed) << c.why;
        std::vector<std::string> cut{"kept"};
        // A refusal must leave the vector as it was, without elements cut before the trouble was
        // found. If the cut accepts the body, nothing more is checked here.
        if (!CutPrintedLogElements(c.body, cut))
        {
            EXPECT_EQ(cut, std::vector<std::string>{"kept"}) << c.why;
        }
    }
}

// The stand-in takes a list only with the header lines an audit list must
// carry: each wrong one is refused, an absent session id is not.
TEST(AuditStandInTest, EveryFixedRequestHeaderIsChecked)
{
    CZavTestTempDir dir;
    CAuditStandIn standIn(dir.Path());
    ASSERT_TRUE(standIn.Start());
    // The same valid list goes out in every case, so a difference in status can come only from the
    // headers.
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><message status=\"1\"><loglist>"
                             "<log retcode=\"1\"/></loglist></message>";
    struct stCase
    {
        const char* m_pszName;
        // Headers is a multimap, so naming Session-id twice really sends two header lines.
        httplib::Headers m_headers;
        const char* m_pszType;
        int m_i4Status;
    } cases[] = {
        {"as sent", {{"Message-id", "5500"}}, "text/xml", 200},
        {"with a session id", {{"Message-id", "5500"}, {"Session-id", "00"}}, "text/xml", 200},
        {"other message id", {{"Message-id", "5501"}}, "text/xml", 400},
        {"no message id", {}, "text/xml", 400},
        {"other content type", {{"Message-id", "5500"}}, "text/xml; charset=utf-8", 400},
        {"two session ids",
         {{"Message-id", "5500"}, {"Session-id", "1"}, {"Session-id", "2"}},
         "text/xml",
         400},
    };
    httplib::Client client("127.0.0.1", standIn.Port());
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.m_pszName);
        const auto result = client.Post("/audit", c.m_headers, body, c.m_pszType);
        // Without a response the result is empty, and reading its status below would be invalid,
        // so the test stops here.
        ASSERT_TRUE(result);
        EXPECT_EQ(c.m_i4Status, result->status);
    }
    // Just the two accepted requests count as lists; the four refused ones must leave the counter
    // alone.
    EXPECT_EQ(2, standIn.Stat("lists"));
}
