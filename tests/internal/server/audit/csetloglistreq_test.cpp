/*
 * Checks that the different ways of building a log list message give the same bytes. A list can be
 * filled from whole records, straight from events or with text printed in advance, and can be
 * packed as a body or written as a frame. Most tests run the shared event cases through two of
 * these ways and compare the results, so they show differences but not an error common to both.
 * The last test closes that gap by comparing with fixed text. Each test calls AuditApplication()
 * before it builds a list.
 */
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
    // Only this override separates the two classes, so a difference between their bodies comes
    // from the encoding and not from how records were added.
    int Encode() override { return EncodeElements(*GetTranslator()); }
};

// ASSERT cannot be used in a function that returns a value, so a failed Pack is recorded and
// whatever is in the buffer is still returned.
std::string PackedBody(CBaseMessage& message)
{
    CByteBuffer out;
    EXPECT_EQ(1, message.Pack(out));
    return BufferText(out);
}

// Fills a text field up to its width less one with the pattern repeated.
template <size_t N> void Put(char (&field)[N], const std::string& text)
{
    // Clearing first supplies the terminator, as at most N - 1 bytes are copied: "abcd" in a field
    // of 4 becomes "abc".
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// Repeats the pattern until it is long enough, then cuts it: for N = 8, "<i&>" grows to 8
// characters and is cut to "<i&><i&". The pattern must not be empty, or the loop would never end.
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
    // Printed when a comparison fails, to tell which case it was.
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
    // Months count from 0 and are printed one higher, as the first golden record shows with 0
    // becoming "1". This is therefore December, and day 31 is valid.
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
    // The bytes include zero, both sides of the sign bit and 0xff, so a dropped leading zero or a
    // sign extension would show in the hexadecimal row id, which has two digits for each byte.
    const unsigned char rowId[20] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, 1,  2,  3,  4,
                                     5,    6,    7,    8,    9,    10,   11, 12, 13, 14};
    std::memcpy(r.m_abRowId, rowId, sizeof(rowId));
    r.m_ui4RowIdLength = 20;
    // An empty text is fine here: substr at position 0 of an empty string returns an empty string
    // and does not throw.
    Put(r.m_szProductId, "p" + text.substr(0, 4));
    // The count sits above the lowest bit, which is a flag: (3 << 1) | 1 is 7, a count of 3 with
    // the flag set. The next line gives 8, a count of 4 with the flag clear.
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
    // The byte 0xc3 opens a two-byte sequence, but "z" cannot continue it.
    cases.push_back({"control character and broken UTF-8", Full(std::string("x\x01y\x1f\xc3z", 6))});
    // Covers sequences of two, three and four bytes, which must not be mistaken for broken ones.
    cases.push_back({"valid UTF-8", Full("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80")});
    // Full("") still sets the numbers, the row id and the mask; the texts are then overwritten one
    // by one up to their last usable byte.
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
        // An empty description makes the text depend on the return code. In the golden logs, 27
        // leads to "Application name: " and 32 to "Filename: ", each followed by the protected
        // item.
        composed.m_szDescription[0] = 0;
        cases.push_back({"composed title and description", composed});
    }
    stLogEventRecord unmasked = Full("m");
    // The character decides whether there is a mask setting: with both mask bytes 0, the golden
    // record with character 1 has one and those with character 0 have none.
    unmasked.m_ui1MaskChar = 0;
    unmasked.m_ui4RowIdLength = 0;
    unmasked.m_szPolicyName[0] = 0;
    unmasked.m_szDataElement[0] = 0;
    cases.push_back({"no mask, row id, policy or data element", unmasked});
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // "\x7fb" would be read as a single escape.
    cases.push_back({"delete character and a lone continuation byte", Full("a\x7f"
                                                                           "b\x80"
                                                                           "c")});
    // Mask characters go into the mask setting raw, escaped only by the printer.
    for (unsigned char mask : {'&', '"', '<', '\x01', '\xe9'})
    {
        stLogEventRecord odd = Full("k");
        odd.m_ui1MaskChar = mask;
        // With code 11 and no description of its own, the event repeats the mask text in its
        // description, so the odd character has to be escaped there as well as in the mask
        // setting.
        odd.m_szDescription[0] = 0;
        odd.m_ui4ReturnCode = 11;
        cases.push_back({"odd mask character in a composed description", odd});
    }
    stLogEventRecord wide = Full("w");
    // Here the flag is clear in the first mask byte and set in the second, the reverse of what
    // Full sets: the values are 30 and 19.
    wide.m_ui1Mask1 = (15 << 1) | 0;
    wide.m_ui1Mask2 = (9 << 1) | 1;
    // Full copied in only 20 bytes, so this length runs far beyond the row id it set.
    wide.m_ui4RowIdLength = 4000;
    wide.m_ui4DataAccess = 2;
    wide.m_ui4Operation = 3;
    wide.m_ui4Year = 4294967295u;
    // Adding one for printing gives 2147483648, which no longer fits a signed 32-bit number, so
    // the case shows whether both ways treat the month as unsigned.
    wide.m_ui4Month = 2147483647u;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the lowest value
    // cannot be written as one negated int literal.
    wide.m_i4TimeZone = -2147483647 - 1;
    wide.m_szProtectedItem[0] = 0;
    wide.m_szDescription[0] = 0;
    wide.m_ui4ReturnCode = 27;
    cases.push_back({"wide mask, long row id, unknown texts, extreme numbers", wide});
    stLogEventRecord unterminated = Full("");
    // No terminator is left in these two fields, so reading them has to stop at the field's width.
    std::memset(unterminated.m_szDataElement, 'e', sizeof(unterminated.m_szDataElement));
    std::memset(unterminated.m_szUserIp, '1', sizeof(unterminated.m_szUserIp));
    cases.push_back({"fields filled to the last byte", unterminated});
    return cases;
}

// Takes the long way, from event to CLogMdc to list, unlike the list's own AddEvent, which is
// given the event itself.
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
        // New lists for each case keep a mismatch tied to one event.
        CSetLogListReq printed;
        CDocumentLogListReq document;
        AddEvent(printed, c.record);
        AddEvent(document, c.record);
        const std::string body = PackedBody(printed);
        EXPECT_EQ(body, PackedBody(document)) << c.why;
        // Searching from position 0 with rfind can only match at the start, so a result of 0 means
        // the body begins with this text.
        EXPECT_EQ(0u, body.rfind(XmlDeclaration() + "<message status=\"1\"><loglist><log ", 0)) << body;
    }
}

TEST(CSetLogListReqTest, PrintedListsOfManyAndOfNoneMatchTheDocument)
{
    AuditApplication();
    CSetLogListReq printed;
    CDocumentLogListReq document;
    // Has to run before the loop adds events, while both lists are empty.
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

// Records printed straight from their events give today's bytes: those of
// the record each event makes, printed.
TEST(CSetLogListReqTest, EventsPrintAsTheirRecords)
{
    AuditApplication();
    CSetLogListReq all;
    CSetLogListReq allRecords;
    for (const stEventCase& c : EventCases())
    {
        CSetLogListReq direct;
        CSetLogListReq record;
        // The temporary event is gone at the end of this statement, while packing comes later, so
        // the list must not depend on it still existing.
        direct.AddEvent(CLogEvent(c.record));
        AddEvent(record, c.record);
        EXPECT_EQ(PackedBody(record), PackedBody(direct)) << c.why;
        all.AddEvent(CLogEvent(c.record));
        AddEvent(allRecords, c.record);
    }
    EXPECT_EQ(EventCases().size(), all.GetCount());
    EXPECT_EQ(PackedBody(allRecords), PackedBody(all));
}

// The frame a list writes itself is the frame packing gives, header and
// all, and a frame reused for a shorter list holds that list only.
TEST(CSetLogListReqTest, FrameWrittenStraightIsThePackedFrame)
{
    AuditApplication();
    CSetLogListReq many;
    CSetLogListReq mixed;
    for (const stEventCase& c : EventCases())
    {
        many.AddEvent(CLogEvent(c.record));
        // Alternates the two ways of adding, so one list holds both kinds of entry side by side.
        mixed.AddEvent(CLogEvent(c.record));
        AddEvent(mixed, c.record);
    }
    CSetLogListReq one;
    // Index 1 is the "every field plain" case; inserting a case ahead of it would change what this
    // list holds.
    one.AddEvent(CLogEvent(EventCases()[1].record));
    CSetLogListReq none;
    CRequest reused;
    // The order matters: the long lists go first, so that anything they leave in the reused frame
    // would show up behind the single event or the empty list.
    for (CSetLogListReq* list : {&many, &mixed, &one, &none})
    {
        CRequest packed;
        ASSERT_EQ(1, list->Pack(packed));
        ASSERT_EQ(1, list->PackFrame(reused));
        EXPECT_EQ(BufferText(packed.GetContent()), BufferText(reused.GetContent()));
        // Pins the number itself, as the comparison below would also pass if both headers were
        // wrong in the same way.
        EXPECT_EQ(5500u, reused.GetHeader().GetMessageId());
        EXPECT_EQ(packed.GetHeader().GetMessageId(), reused.GetHeader().GetMessageId());
    }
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
        // The same record serves each round, so anything an earlier event leaves behind would
        // show. The case without mask and row id, for instance, follows cases that have both.
        CLogEvent(c.record).ToLogMdc(reused);
        // The text has to be complete when this returns, because the next round overwrites the
        // record.
        text.AddPrinted(reused);
    }
    EXPECT_EQ(EventCases().size(), text.GetCount());
    const std::string body = PackedBody(whole);
    EXPECT_EQ(body, PackedBody(text));
    // Taken over by another list, and emptied by a reset.
    CSetLogListReq pending;
    // The list that is swapped in is empty, which is why "text" counts 0 afterwards.
    pending.Swap(text);
    EXPECT_EQ(0u, text.GetCount());
    EXPECT_EQ(body, PackedBody(pending));
    pending.Reset();
    EXPECT_EQ(XmlDeclaration() + "<message status=\"1\"><loglist /></message>", PackedBody(pending));
}
// Events with the rules of composed texts, replaced bytes and escaping.
std::vector<stLogEventRecord> GoldenRecords()
{
    // The vector starts with four zeroed records, so only the fields that matter are set below. It
    // never grows, which keeps the references into it valid. The order must be that of
    // kGoldenLogs.
    std::vector<stLogEventRecord> records(4);
    records[0] = stLogEventRecord{};
    stLogEventRecord& masked = records[1];
    masked.m_ui4ReturnCode = 11;
    masked.m_ui4DataAccess = 0;
    masked.m_ui4Operation = 8;
    // The delete character and the unfinished sequence at the end each become "?". The double
    // quote makes the printer put the value in single quotes, yet it is still escaped as &quot;.
    Put(masked.m_szUser, "a\x7f<\"b\xc3");
    // These bytes are 5 and 2, counts of 2 and 1, and lead to the setting 2;";1;Mask. In the last
    // record both are 0, which gives counts of 0 and "Clear".
    masked.m_ui1Mask1 = (2 << 1) | 1;
    masked.m_ui1Mask2 = 1 << 1;
    masked.m_ui1MaskChar = '"';
    stLogEventRecord& application = records[2];
    application.m_ui4ReturnCode = 27;
    // Without a double quote in it, the value stays in double quotes, and its apostrophes become
    // &apos;. The control character turns into "?".
    Put(application.m_szProtectedItem, "app&'1'\x01");
    Put(application.m_szPolicyName, "p");
    // Only the first two bytes are printed, as "AB05", with the leading zero of the second kept.
    application.m_ui4RowIdLength = 2;
    application.m_abRowId[0] = 0xAB;
    application.m_abRowId[1] = 0x05;
    stLogEventRecord& file = records[3];
    file.m_ui4ReturnCode = 32;
    Put(file.m_szProtectedItem, "f>g");
    Put(file.m_szDataElement, "\xe2\x82\xac");
    // As a mask character, the value 1 is kept and printed as &#x01;, whereas the same byte in the
    // protected item above becomes "?".
    file.m_ui1MaskChar = 1;
    // Adding one wraps this around to 0, so the expected text has month="0".
    file.m_ui4Month = 4294967295u;
    file.m_i4TimeZone = -1;
    return records;
}

// Their "log" elements as the audit server has always received them.
const char* const kGoldenLogs[] = {
    "<log protover=\"2.0\" event_type=\"0\" severity_id=\"0\" server_port=\"0\" retcode=\"0\""
    " sc_id=\"0\"><xml_properties><jex data_access=\"Authorized\" vendor_id=\"0\" session_id=\"0\""
    " statementnumber=\"0\" request_id=\"0\" /></xml_properties><datetime year=\"0\" month=\"1\" day=\"0\""
    " hour=\"0\" minute=\"0\" second=\"0\" millisec=\"0\" timezone=\"0\" dstflag=\"0\" /></log>",
    "<log protover=\"2.0\" event_type=\"0\" title=\"Authorized Data unprotect operation was successful"
    " with use of an inactive keyid., Masking has been performed\" description='2;&quot;;1;Mask"
    " (&quot;&quot;AAAAAAAAAAAAAAAAA&quot;) Masking has been performed. Unprotect is performed using"
    " an inactive key id' severity_id=\"0\" server_port=\"0\" user_name='a?&lt;&quot;b?' retcode=\"11\""
    " sc_id=\"0\"><xml_properties><jex operation=\"Unprotect\" data_access=\"Authorized\""
    " os_user='a?&lt;&quot;b?' vendor_id=\"0\" session_id=\"0\" statementnumber=\"0\" request_id=\"0\""
    " masksetting='2;&quot;;1;Mask (&quot;&quot;AAAAAAAAAAAAAAAAA&quot;) Masking has been"
    " performed.' /></xml_properties><datetime year=\"0\" month=\"1\" day=\"0\" hour=\"0\" minute=\"0\""
    " second=\"0\" millisec=\"0\" timezone=\"0\" dstflag=\"0\" /></log>",
    "<log protover=\"2.0\" event_type=\"0\" title=\" Application has been authorized.\""
    " description=\"Application name: app&amp;&apos;1&apos;?\" severity_id=\"0\" server_port=\"0\""
    " retcode=\"27\" sc_id=\"0\"><xml_properties><policy policy_name=\"p\" /><jex data_access=\"Authorized\""
    " vendor_id=\"0\" session_id=\"0\" statementnumber=\"0\" protecteditem=\"app&amp;&apos;1&apos;?\""
    " request_id=\"0\" rowid=\"AB05\" /></xml_properties><datetime year=\"0\" month=\"1\" day=\"0\" "
    "hour=\"0\""
    " minute=\"0\" second=\"0\" millisec=\"0\" timezone=\"0\" dstflag=\"0\" /></log>",
    "<log protover=\"2.0\" event_type=\"0\" title=\"Authorized Delete operation was successful., Masking"
    " has been performed\" description=\"Filename: f&gt;g\" severity_id=\"0\" server_port=\"0\""
    " retcode=\"32\" sc_id=\"0\"><xml_properties><policy data_element=\"\xe2"
    "\x82"
    "\xac"
    "\" /><jex"
    " data_access=\"Authorized\" vendor_id=\"0\" session_id=\"0\" statementnumber=\"0\""
    " protecteditem=\"f&gt;g\" request_id=\"0\" masksetting=\"0;&#x01;;0;Clear"
    " (&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;&#x01;"
    "&#x01;&#x01;&#x01;)"
    " Masking has been performed.\" /></xml_properties><datetime year=\"0\" month=\"0\" day=\"0\" hour=\"0\""
    " minute=\"0\" second=\"0\" millisec=\"0\" timezone=\"-1\" dstflag=\"0\" /></log>"};

TEST(CSetLogListReqTest, ListsKeepTheirBytes)
{
    AuditApplication();
    CSetLogListReq records;
    CSetLogListReq events;
    std::string expected = XmlDeclaration() + "<message status=\"1\"><loglist>";
    const std::vector<stLogEventRecord> golden = GoldenRecords();
    // Stops a record without a matching text from making the loop read past the end of the array.
    ASSERT_EQ(sizeof(kGoldenLogs) / sizeof(kGoldenLogs[0]), golden.size());
    for (size_t i = 0; i < golden.size(); ++i)
    {
        AddEvent(records, golden[i]);
        events.AddEvent(CLogEvent(golden[i]));
        // Elements follow one another with no separator, so even one added space or line break
        // would fail the comparison.
        expected += kGoldenLogs[i];
    }
    expected += "</loglist></message>";
    EXPECT_EQ(expected, PackedBody(records));
    EXPECT_EQ(expected, PackedBody(events));
}
