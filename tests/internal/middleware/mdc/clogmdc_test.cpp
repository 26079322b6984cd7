/*
 * Exercises CLogMdc through its XML forms and through the texts it composes from codes and flags.
 * Written encodes records with a CXmlTranslator and strips the message frame, ReadBack loads such
 * elements and decodes the first record again, and Printed drives a CXmlTextWriter directly, with
 * no translator. PrintCases supplies one set of records to the last three tests, so a record state
 * added there is checked for equal output from both ways of writing, for a full Clear and for
 * surviving moves. The tests in between compare the composed mask, title, description, code and
 * row id texts literally.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "clogmdc.h"
#include "creturncode.h"
#include "cxmltextwriter.h"
#include "cxmltranslator.h"
#include "xmlmessagebody.h"

namespace
{
// Writes the records under "loglist" and answers the elements inside the root.
std::string Written(std::initializer_list<CLogMdc> records)
{
    CXmlTranslator translator;
    // The status given here reappears in the frame text searched for below, so the two must change
    // together.
    translator.EncodeStatus(1);
    CMessagePosition listAt;
    EXPECT_EQ(translator.Encode(CMessageAttributeList(PString("loglist")), listAt), RC_SUCCESS);
    // Elements of an initializer_list are const, so each record is copied into a local before it
    // is encoded.
    for (CLogMdc record : records)
    {
        EXPECT_EQ(record.Encode(&translator, listAt), RC_SUCCESS);
    }
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest()), RC_SUCCESS);
    const std::string text = BufferText(out);
    const std::string open = XmlDeclaration() + "<message status=\"1\">";
    const size_t start = text.find(open);
    // The cut takes the frame to stand at the very start: open.size() characters come off the
    // front and 10 off the end, the length of the closing message tag. When the frame is not found
    // the whole text is returned, so a failing comparison shows what was really written.
    return start == std::string::npos ? text : text.substr(open.size(), text.size() - open.size() - 10);
}

// Reads the first "log" under "loglist" of the body into record.
int ReadBack(const std::string& elements, CLogMdc& record, CError& error)
{
    CXmlTranslator translator;
    EXPECT_EQ(translator.LoadData(XmlBodyFrame(elements)), RC_SUCCESS);
    std::deque<CMessageAttributeList> logs;
    EXPECT_EQ(translator.Decode(logs, PString("loglist")), RC_SUCCESS);
    // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that returns
    // int, so an empty result has to be caught here before front() is called.
    if (logs.empty())
    {
        return RC_FAILED;
    }
    // The record also reads the nested datetime element, so the translator that holds the loaded
    // document is handed on and must still be alive.
    return record.Decode(logs.front(), error, &translator);
}

// The date part of a record after Clear. A record that was only constructed has -1 in the same
// nine attributes, which is how the tests tell the two states apart.
const std::string kNineZeros =
    "<datetime year=\"0\" month=\"0\" day=\"0\" hour=\"0\" minute=\"0\" second=\"0\" "
    "millisec=\"0\" timezone=\"0\" dstflag=\"0\" />";
} // namespace

// Empty texts leave no attribute behind, while numbers are written even when they are 0. The
// product id set before Clear must be gone from the output, and a record with no policy name or
// data element gets no policy element.
TEST(LogMdcTest, ClearedAndFreshRecordsWriteOnlyTheirNumbers)
{
    CLogMdc cleared;
    cleared.SetProductId(PString("p"));
    cleared.Clear();
    EXPECT_EQ(Written({cleared}),
              "<loglist><log event_type=\"0\" severity_id=\"0\" retcode=\"0\" sc_id=\"0\"><xml_properties>"
              "<jex vendor_id=\"0\" session_id=\"0\" statementnumber=\"0\" request_id=\"0\" />"
              "</xml_properties>" +
                  kNineZeros + "</log></loglist>");

    const std::string fresh = Written({CLogMdc()});
    EXPECT_NE(fresh.find("<datetime year=\"-1\" month=\"-1\" day=\"-1\" hour=\"-1\" minute=\"-1\" "
                         "second=\"-1\" millisec=\"-1\" timezone=\"-1\" dstflag=\"-1\" />"),
              std::string::npos)
        << fresh;
}

// A policy name is enough to bring the policy element in, placed before jex. The second half shows
// two fields that are written twice: the login name as user_name and as os_user, the version as
// product_version and as version in jex.
TEST(LogMdcTest, WritesPolicyOnlyWhenNamed)
{
    CLogMdc record;
    record.Clear();
    record.SetPolicyName(PString("pol"));
    EXPECT_NE(Written({record}).find("<xml_properties><policy policy_name=\"pol\" /><jex "),
              std::string::npos);

    record.SetDataElement(PString("de"));
    record.SetLoginName(PString("alice"));
    record.SetVersion(PString("1.2"));
    const std::string text = Written({record});
    EXPECT_NE(text.find("<policy data_element=\"de\" policy_name=\"pol\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("product_version=\"1.2\" user_name=\"alice\""), std::string::npos) << text;
    EXPECT_NE(text.find("<jex os_user=\"alice\""), std::string::npos) << text;
    EXPECT_NE(text.find("request_id=\"0\" version=\"1.2\""), std::string::npos) << text;
}

// Encoding and decoding are not mirror images here: description, product id, codes, user IP and
// date come back, while the fields checked at the end come back empty or 0.
TEST(LogMdcTest, RoundTripKeepsOnlyTheAttributesOfLog)
{
    CLogMdc record;
    record.Clear();
    record.SetDescription(PString("desc"));
    record.SetProductId(PString("prod"));
    record.SetLogReturnCode(6);
    record.SetSeverity(2);
    // The largest 32-bit unsigned value, which would come back changed if it were limited to the
    // signed range on the way.
    record.SetSecurityCoordinateId(4294967295u);
    record.SetUserIp(PString("10.0.0.1"));
    record.SetDataElement(PString("de"));
    record.SetPolicyName(PString("pol"));
    record.SetOperation(2u);
    record.SetVendor(9);
    record.SetLoginName(PString("alice"));
    // Only the year and the flag are set, so the month goes out as -1 and must be read back as -1,
    // not rejected or turned into 0.
    CDateTimeMdc when;
    when.SetYear(2026);
    when.SetDstFlag(1);
    record.SetDateTime(when);

    CLogMdc read;
    // A value already in the target must not survive decoding; the text is expected to be empty
    // afterwards.
    read.SetDatastoreName(PString("stale"));
    CError error;
    EXPECT_EQ(ReadBack(Written({record}), read, error), RC_SUCCESS);
    EXPECT_EQ(read.GetDescription(), PString("desc"));
    EXPECT_EQ(read.GetProductId(), PString("prod"));
    EXPECT_EQ(read.GetLogReturnCode(), 6u);
    EXPECT_EQ(read.GetSeverity(), 2u);
    EXPECT_EQ(read.GetSecurityCoordinateId(), 4294967295u);
    EXPECT_EQ(read.GetUserIp(), PString("10.0.0.1"));
    EXPECT_EQ(read.GetDateTime().GetYear(), 2026);
    EXPECT_EQ(read.GetDateTime().GetMonth(), -1);
    EXPECT_EQ(read.GetDateTime().GetDstFlag(), 1);
    // Written into "policy" and "jex", looked for on "log".
    EXPECT_EQ(read.GetDataElement(), PString(""));
    EXPECT_EQ(read.GetPolicyName(), PString(""));
    EXPECT_EQ(read.GetOperation(), PString(""));
    EXPECT_EQ(read.GetVendor(), 0u);
    EXPECT_EQ(read.GetDatastoreName(), PString(""));
    EXPECT_EQ(read.GetLoginName(), PString(""));
}

// Decode stores what it has read before it fails. Without a datetime element the error names
// "datetime", yet the return code 3 is already in the record. With a datetime that holds just a
// year the result is again RC_NOT_FOUND, but no parameter is added to the error.
TEST(LogMdcTest, ReadingNeedsACompleteDateTime)
{
    CLogMdc record;
    CError error;
    EXPECT_EQ(ReadBack("<loglist><log retcode=\"3\"/></loglist>", record, error), RC_NOT_FOUND);
    EXPECT_EQ(error.GetErrorCode(), CError::eAttribute);
    ASSERT_EQ(error.GetParameterList().size(), 1u);
    EXPECT_EQ(error.GetParameterList()[0], PString("datetime"));
    EXPECT_EQ(record.GetLogReturnCode(), 3u);

    CError quiet;
    EXPECT_EQ(ReadBack("<loglist><log><datetime year=\"5\"/></log></loglist>", record, quiet), RC_NOT_FOUND);
    EXPECT_TRUE(quiet.GetParameterList().empty());
    EXPECT_EQ(record.GetDateTime().GetYear(), 5);
    // The missing flag is expected as 0, not as the -1 of a date that was never set.
    EXPECT_EQ(record.GetDateTime().GetDstFlag(), 0);

    // The overloads without a translator refuse the work in both directions.
    CMessageAttributeList list;
    EXPECT_EQ(record.Decode(list, error), RC_NOT_SUPPORTED);
    EXPECT_EQ(record.Encode(list), RC_NOT_SUPPORTED);
}

// The text is built as left count, mask character, right count, then a sample twenty characters
// wide. With 2 and 3 the middle is 20 - 2 - 3 = 15 characters. A set flag on either side gives
// "Mask", where the ends carry the mask character and the middle shows A; with both flags clear it
// is "Clear" and the roles swap. Counts of 0 and 0 with both flags clear therefore mask the whole
// sample.
TEST(LogMdcTest, MaskSettingText)
{
    struct Case
    {
        unsigned char left, leftFlag, mask, right, rightFlag;
        const char* text;
    };
    const Case cases[] = {
        {2, 1, '*', 3, 0, "2;*;3;Mask (**AAAAAAAAAAAAAAA***) Masking has been performed."},
        {2, 0, '#', 3, 0, "2;#;3;Clear (AA###############AAA) Masking has been performed."},
        {10, 0, '*', 10, 1, "10;*;10;Mask () Masking has been performed."},
        {15, 1, '*', 10, 0, "15;*;10;Mask (********************) Masking has been performed."},
        {0, 0, 'x', 0, 0, "0;x;0;Clear (xxxxxxxxxxxxxxxxxxxx) Masking has been performed."},
    };
    for (const Case& c : cases)
    {
        CLogMdc record;
        EXPECT_EQ(record.SetMaskSetting(c.left, c.leftFlag, c.mask, c.right, c.rightFlag), RC_SUCCESS);
        EXPECT_EQ(std::string(record.GetMaskSetting().c_str()), c.text);
    }

    // A mask character of 0 leaves an earlier text as it was.
    CLogMdc record;
    record.SetMaskSetting(PString("kept"));
    record.SetMaskSetting(1, 1, 0, 1, 1);
    EXPECT_EQ(record.GetMaskSetting(), PString("kept"));
}

// Passing an empty title or description asks for a composed one. The title joins the access text,
// a space and the text of the code, and adds the masking remark when a mask setting is present:
// code 6 with "Authorized" and "M" shows the three together. The description draws on the mask
// setting, a remark for the code or the protected item.
TEST(LogMdcTest, ComposesTitleAndDescription)
{
    struct Case
    {
        unsigned int code;
        const char* access;
        const char* mask;
        const char* item;
        const char* title;
        const char* description;
    };
    const Case cases[] = {
        {140, "", "", "", " Disk full alert.", "before"},
        {6, "Authorized", "M", "", "Authorized Data protection was successful., Masking has been performed",
         "M"},
        {0, "Authorized", "", "", "", "before"},
        {11, "", "M", "",
         " Data unprotect operation was successful with use of an inactive keyid., "
         "Masking has been performed",
         "M Unprotect is performed using an inactive key id"},
        {11, "", "", "", " Data unprotect operation was successful with use of an inactive keyid.",
         "Unprotect is performed using an inactive key id"},
        {27, "", "M", "", " Application has been authorized., Masking has been performed", ""},
        {28, "", "", "app", " Application has not been authorized.", "Application name: app"},
        {33, "UnAuthorized", "", "f.txt", "UnAuthorized Delete operation failed.", "Filename: f.txt"},
        {16, "Authorized", "", "", " Unknown error", "before"},
    };
    for (const Case& c : cases)
    {
        CLogMdc record;
        // Code, access, mask and item go in before the empty texts, because the composed ones are
        // made from them.
        record.SetLogReturnCode(c.code);
        record.SetDataAccess(PString(c.access));
        record.SetMaskSetting(PString(c.mask));
        record.SetProtectedItem(PString(c.item));
        // Shows whether composing replaces a description: codes 140, 0 and 16 keep "before", while
        // code 27 ends with an empty one.
        record.SetDescription(PString("before"));
        record.SetDescription(PString(""));
        record.SetTitle(PString(""));
        EXPECT_EQ(std::string(record.GetTitle().c_str()), c.title) << c.code;
        EXPECT_EQ(std::string(record.GetDescription().c_str()), c.description) << c.code;
    }
}

TEST(LogMdcTest, CodeTextsOperationsAndRowId)
{
    // 167 has a text and 168 does not; 0 and 18 also fall back to the unknown text.
    const std::pair<unsigned int, const char*> texts[] = {
        {152, "To many keys created."},
        {162, "The ACL Entries Mismatches.Replacing the ACL Entry in Cache  with Active Store Entry"},
        {167, "Audit input validation failed"},
        {0, "Unknown error"},
        {18, "Unknown error"},
        {168, "Unknown error"},
    };
    for (const auto& entry : texts)
    {
        CLogMdc record;
        record.SetLogReturnCode(entry.first);
        EXPECT_EQ(std::string(record.GetLogReturnCodeStr().c_str()), entry.second) << entry.first;
    }

    CLogMdc record;
    // Operations are matched as whole numbers. 3 would be 1 and 2 combined, and it yields an empty
    // text, not "Delete" or "Protect".
    const std::pair<unsigned int, const char*> operations[] = {
        {1, "Delete"}, {2, "Protect"}, {4, "Reprotect"}, {8, "Unprotect"}, {3, ""}};
    for (const auto& entry : operations)
    {
        record.SetOperation(entry.first);
        EXPECT_EQ(std::string(record.GetOperation().c_str()), entry.second) << entry.first;
    }
    record.SetDataAccess(1u);
    EXPECT_EQ(record.GetDataAccess(), PString("UnAuthorized"));
    record.SetDataAccess(2u);
    EXPECT_EQ(record.GetDataAccess(), PString(""));

    // Each byte becomes two uppercase digits, so 0x0a must give "0A" with its leading zero.
    const unsigned char bytes[] = {0x0a, 0xbc, 0xff};
    record.SetRowId(CByteBuffer(bytes, 3));
    EXPECT_EQ(record.GetHexRowId(), PString("0ABCFF"));
    record.SetRowId(CByteBuffer());
    EXPECT_EQ(record.GetHexRowId(), PString(""));
}

namespace
{
// The record printed without a document, under "loglist" as Written gives it.
std::string Printed(const CLogMdc& record)
{
    // The writer is constructed on this string, so the string is declared first and outlives it.
    std::string out;
    CXmlTextWriter writer(out);
    writer.StartElement("loglist");
    record.Print(writer);
    writer.EndElement();
    return out;
}

// Pairs a record with the label that a failing comparison prints.
struct stPrintCase
{
    const char* why;
    CLogMdc record;
};

CLogMdc Everything(const std::string& text)
{
    CLogMdc r;
    r.Clear();
    // Each field its own text, so a field printed under another key shows.
    unsigned int field = 0;
    // The counter goes in front of the text, so with "plain" the protocol version is "1plain" and
    // the product id "2plain". One call per statement keeps the numbering fixed.
    auto t = [&]() { return PString((std::to_string(++field) + text).c_str()); };
    r.SetProtocolVersion(t());
    r.SetProductId(t());
    // This value and the session id 2147483648 lie above the signed 32-bit range, so a signed
    // conversion in either writer would show up as a negative number.
    r.SetEventType(4294967295u);
    r.SetSeverity(4);
    r.SetServerName(t());
    r.SetServerIp(t());
    r.SetServerPort(t());
    r.SetVersion(t());
    r.SetLoginName(t());
    r.SetUserIp(t());
    r.SetLogReturnCode(11);
    r.SetSecurityCoordinateId(7);
    r.SetDataElement(t());
    r.SetPolicyName(t());
    r.SetOperation(t());
    r.SetDataAccess(t());
    r.SetDatastoreName(t());
    r.SetVendor(100);
    r.SetSessionID(2147483648u);
    r.SetStatementNumber(3);
    r.SetProtectedItem(t());
    r.SetRequestNumber(99);
    r.SetHexRowId(t());
    r.SetMaskSetting(t());
    // Title and description get non-empty texts here, since empty ones would be composed instead.
    r.SetTitle(t());
    r.SetDescription(t());
    CDateTimeMdc when;
    when.SetYear(2024);
    when.SetMonth(12);
    when.SetDay(31);
    when.SetHour(23);
    when.SetMinute(59);
    when.SetSecond(58);
    when.SetMilliSec(999);
    when.SetTimeZone(-120);
    when.SetDstFlag(1);
    r.SetDateTime(when);
    return r;
}

std::vector<stPrintCase> PrintCases()
{
    std::vector<stPrintCase> cases;
    CLogMdc cleared;
    cleared.Clear();
    cases.push_back({"cleared", cleared});
    cases.push_back({"fresh, date unset", CLogMdc()});
    cases.push_back({"every field plain", Everything("plain")});
    // The end of this text already looks like escaped XML, so it shows whether both writers treat
    // existing references alike.
    cases.push_back({"every field with XML specials", Everything("a&b<c>d\"e'f&#x41;&amp;")});
    cases.push_back({"apostrophes only", Everything("it's")});
    // The length is given explicitly: seven characters, among them tab, line feed and carriage
    // return.
    cases.push_back({"control characters", Everything(std::string("x\x01y\x1f\t\n\r", 7))});
    cases.push_back({"controls already replaced", Everything("x?y??")});
    // Holds UTF-8 sequences of two, three and four bytes.
    cases.push_back({"UTF-8", Everything("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80")});
    cases.push_back({"long texts", Everything(std::string(255, 'L') + "&" + std::string(300, 'M'))});
    CLogMdc policyOnly;
    policyOnly.Clear();
    policyOnly.SetPolicyName(PString("pol"));
    cases.push_back({"policy name only", policyOnly});
    CLogMdc elementOnly;
    elementOnly.Clear();
    elementOnly.SetDataElement(PString("de"));
    cases.push_back({"data element only", elementOnly});
    CLogMdc composed;
    composed.Clear();
    composed.SetLogReturnCode(8);
    composed.SetDataAccess(0u);
    composed.SetOperation(8u);
    composed.SetProtectedItem(PString("item <1>"));
    composed.SetMaskSetting(2, 1, '*', 3, 0);
    // The first byte is 0, so the length 4 must be passed; taken as a C string the row id would be
    // empty.
    composed.SetRowId(CByteBuffer(reinterpret_cast<const unsigned char*>("\x00\x01\xfe\xff"), 4));
    composed.SetDescription(PString());
    composed.SetTitle(PString());
    cases.push_back({"composed title, description, mask and row id", composed});
    return cases;
}
} // namespace

// Encode and Print are separate routes to the same XML, so a change to field order, escaping or
// omission in one has to be made in the other.
TEST(LogMdcTest, PrintGivesTheTextOfEncode)
{
    for (const stPrintCase& c : PrintCases())
    {
        EXPECT_EQ(Printed(c.record), Written({c.record})) << c.why;
    }
}

// Starts from filled records and compares both outputs with a record that was merely cleared, so a
// written field that Clear forgets shows up as a difference.
TEST(LogMdcTest, ClearEmptiesEveryField)
{
    CLogMdc cleared;
    cleared.Clear();
    for (const stPrintCase& c : PrintCases())
    {
        CLogMdc record = c.record;
        record.Clear();
        EXPECT_EQ(Written({record}), Written({cleared})) << c.why;
        EXPECT_EQ(Printed(record), Printed(cleared)) << c.why;
    }
}

// Covers move construction and then move assignment. The expected text comes from the untouched
// c.record, and a moved-from object is not read again.
TEST(LogMdcTest, MovedRecordKeepsItsText)
{
    for (const stPrintCase& c : PrintCases())
    {
        CLogMdc source = c.record;
        CLogMdc moved(std::move(source));
        EXPECT_EQ(Printed(moved), Printed(c.record)) << c.why;
        CLogMdc assigned;
        assigned = std::move(moved);
        EXPECT_EQ(Written({assigned}), Written({c.record})) << c.why;
    }
}
