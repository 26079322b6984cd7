#include "csetloglistreq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audittestapplication.h"
#include "clogevent.h"
#include "xmlmessagebody.h"

namespace
{
// The list built element by element in a document, as before the printer.
class CDocumentLogListReq : public CSetLogListReq
{
public:
    int Encode() override { return EncodeElements(*GetTranslator()); }
};

std::string PackedBody(CBaseMessage& message)
{
    CByteBuffer out;
    EXPECT_EQ(1, message.Pack(out));
    return BufferText(out);
}

// Fills a text field up to its width less one with the pattern repeated.
template <size_t N> void Put(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

template <size_t N> void Fill(char (&field)[N], const std::string& pattern)
{
    std::string text;
    while (text.size() < N - 1)
    {
        text += pattern;
    }
    Put(field, text.substr(0, N - 1));
}

struct stEventCase
{
    const char* why;
    stLogEventRecord record;
};

stLogEventRecord Full(const std::string& text)
{
    stLogEventRecord r{};
    r.m_ui4DataAccess = 1;
    r.m_ui4Operation = 8;
    r.m_ui4ReturnCode = 9;
    r.m_ui4Severity = 4;
    r.m_ui4SessionId = 4294967295u;
    r.m_ui4StatementNumber = 12;
    r.m_ui4RequestNumber = 13;
    r.m_ui4Vendor = 14;
    r.m_ui4Year = 2025;
    r.m_ui4Month = 11;
    r.m_ui4Day = 31;
    r.m_ui4Hour = 23;
    r.m_ui4Minute = 59;
    r.m_ui4Second = 59;
    r.m_ui4MilliSec = 999;
    r.m_i4TimeZone = -60;
    r.m_ui4DstFlag = 1;
    // A different text in each field, so a field under a wrong key shows.
    Put(r.m_szProtectedItem, "item " + text);
    Put(r.m_szDataStore, "store " + text);
    Put(r.m_szUser, "user " + text);
    Put(r.m_szDataElement, "de " + text);
    Put(r.m_szVersion, "ver " + text);
    Put(r.m_szDescription, "desc " + text);
    Put(r.m_szPolicyName, "pol " + text);
    Put(r.m_szServerName, "host " + text);
    r.m_ui4SecurityCoordinateId = 77;
    const unsigned char rowId[20] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, 1,  2,  3,  4,
                                     5,    6,    7,    8,    9,    10,   11, 12, 13, 14};
    std::memcpy(r.m_abRowId, rowId, sizeof(rowId));
    r.m_ui4RowIdLength = 20;
    Put(r.m_szProductId, "p" + text.substr(0, 4));
    r.m_ui1Mask1 = (3 << 1) | 1;
    r.m_ui1Mask2 = 4 << 1;
    r.m_ui1MaskChar = '#';
    Put(r.m_szUserIp, "1.2.3.4");
    Put(r.m_szServerIp, "5.6.7.8");
    r.m_ui4ServerPort = 65535;
    r.m_ui4EventType = 2;
    return r;
}

std::vector<stEventCase> EventCases()
{
    std::vector<stEventCase> cases;
    cases.push_back({"empty event", stLogEventRecord{}});
    cases.push_back({"every field plain", Full("plain")});
    cases.push_back({"XML specials", Full("a&b<c>d\"e'f &#x41; &amp;")});
    cases.push_back({"apostrophes only", Full("it's 'q'")});
    cases.push_back({"control character and broken UTF-8", Full(std::string("x\x01y\x1f\xc3z", 6))});
    cases.push_back({"valid UTF-8", Full("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80")});
    stLogEventRecord longest = Full("");
    Fill(longest.m_szProtectedItem, "<i&>");
    Fill(longest.m_szDataStore, "s\"");
    Fill(longest.m_szUser, "u'");
    Fill(longest.m_szDataElement, "d&");
    Fill(longest.m_szVersion, "1.");
    Fill(longest.m_szDescription, "x>");
    Fill(longest.m_szPolicyName, "p<");
    Fill(longest.m_szServerName, "h.");
    Fill(longest.m_szProductId, "&");
    Fill(longest.m_szUserIp, "9");
    Fill(longest.m_szServerIp, "8");
    cases.push_back({"every text at its longest", longest});
    for (unsigned int code : {6u, 11u, 27u, 28u, 32u, 0u, 145u, 999u})
    {
        stLogEventRecord composed = Full("c");
        composed.m_ui4ReturnCode = code;
        composed.m_szDescription[0] = 0;
        cases.push_back({"composed title and description", composed});
    }
    stLogEventRecord unmasked = Full("m");
    unmasked.m_ui1MaskChar = 0;
    unmasked.m_ui4RowIdLength = 0;
    unmasked.m_szPolicyName[0] = 0;
    unmasked.m_szDataElement[0] = 0;
    cases.push_back({"no mask, row id, policy or data element", unmasked});
    return cases;
}

void AddEvent(CSetLogListReq& list, const stLogEventRecord& record)
{
    CLogMdc mdc;
    CLogEvent(record).ToLogMdc(mdc);
    list.AddLog(mdc);
}
} // namespace

TEST(CSetLogListReqTest, PrintedBodyIsTheDocumentsBodyByteForByte)
{
    AuditApplication();
    for (const stEventCase& c : EventCases())
    {
        CSetLogListReq printed;
        CDocumentLogListReq document;
        AddEvent(printed, c.record);
        AddEvent(document, c.record);
        const std::string body = PackedBody(printed);
        EXPECT_EQ(body, PackedBody(document)) << c.why;
        EXPECT_EQ(0u, body.rfind(XmlDeclaration() + "<message status=\"1\"><loglist><log ", 0)) << body;
    }
}

TEST(CSetLogListReqTest, PrintedListsOfManyAndOfNoneMatchTheDocument)
{
    AuditApplication();
    CSetLogListReq printed;
    CDocumentLogListReq document;
    EXPECT_EQ(PackedBody(printed), PackedBody(document));
    EXPECT_EQ(PackedBody(printed), XmlDeclaration() + "<message status=\"1\"><loglist /></message>");
    for (const stEventCase& c : EventCases())
    {
        AddEvent(printed, c.record);
        AddEvent(document, c.record);
    }
    // Packing twice gives the same text: the message keeps its records.
    const std::string body = PackedBody(printed);
    EXPECT_EQ(body, PackedBody(document));
    EXPECT_EQ(body, PackedBody(printed));
}

// A list built ahead as text (one record reused for every event, as the
// sender builds it) packs to the body of the list of whole records.
TEST(CSetLogListReqTest, ListBuiltAsTextPacksAsTheListOfRecords)
{
    AuditApplication();
    CSetLogListReq whole;
    CSetLogListReq text;
    CLogMdc reused;
    for (const stEventCase& c : EventCases())
    {
        AddEvent(whole, c.record);
        CLogEvent(c.record).ToLogMdc(reused);
        text.AddPrinted(reused);
    }
    EXPECT_EQ(EventCases().size(), text.GetCount());
    const std::string body = PackedBody(whole);
    EXPECT_EQ(body, PackedBody(text));
    // Taken over by another list, and emptied by a reset.
    CSetLogListReq pending;
    pending.Swap(text);
    EXPECT_EQ(0u, text.GetCount());
    EXPECT_EQ(body, PackedBody(pending));
    pending.Reset();
    EXPECT_EQ(XmlDeclaration() + "<message status=\"1\"><loglist /></message>", PackedBody(pending));
}
