/*
 * Checks how CLogEvent builds event records from log records or from plain arguments, and how
 * those become audit records. ShareRecord supplies one filled log record; the tests change the
 * fields they care about, pass it to Format and read the result through Record. Format has to
 * succeed before Record or ToLogMdc has anything to show, hence the ASSERT on each call. The
 * remaining tests cover static helpers that need no event: the conversion of the older record
 * layout and the cleaning of text.
 */
#include "clogevent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "clogmdc.h"

namespace
{
// Baseline whose literals are repeated in the expectations below, so a changed value here must be
// changed there too.
stLogRecord ShareRecord()
{
    stLogRecord r;
    // Zeroing first terminates the text fields and leaves whatever is not set below at zero.
    memset(&r, 0, sizeof(r));
    const unsigned char release[4] = {1, 2, 3, 4};
    memcpy(r.m_abRelease, release, 4);
    r.m_ui2Vendor = 13;
    r.m_ui2Operation = 2;
    r.m_i4LogReturnCode = 8;
    r.m_ui4SessionId = 77;
    r.m_ui4Count = 5;
    r.m_ui4RequestNumber = 901;
    strcpy(r.m_szUserName, "alice");
    strcpy(r.m_szDataElement, "ccn");
    r.m_i8Seconds = 1700000000;
    r.m_ui2Milliseconds = 250;
    r.m_i2TimeZone = -60;
    strcpy(r.m_szItemName, "app.exe");
    r.m_ui4SecurityCoordinate = 3;
    r.m_ui4RowIdLength = 2;
    r.m_abRowId[0] = 0xAB;
    r.m_abRowId[1] = 0x01;
    strcpy(r.m_szProductId, "prod");
    // The values sit above the lowest bit, which is set on the left only: the bytes become 7 and
    // 8.
    r.m_ui1MaskLeft = (3 << 1) | 1;
    r.m_ui1MaskRight = 4 << 1;
    r.m_ui1MaskCharacter = '*';
    strcpy(r.m_szClientAddress, "10.1.1.1");
    return r;
}
} // namespace

TEST(CLogEventTest, SeverityTable)
{
    struct Case
    {
        unsigned int code;
        unsigned int severity;
        unsigned int access;
    } cases[] = {{6, 2, 0},  {27, 2, 0}, {45, 2, 0},  {11, 4, 0},  {1, 4, 1},   {26, 4, 1},
                 {49, 4, 1}, {57, 4, 0}, {166, 4, 0}, {145, 2, 1}, {156, 4, 1}, {0, 2, 0},
                 {50, 2, 0}, {83, 2, 0}, {140, 2, 0}, {144, 2, 0}};
    CLogEvent event;
    for (const Case& c : cases)
    {
        // 99 appears in no row, so an output that GetSeverity leaves unwritten fails the
        // comparison.
        unsigned int severity = 99;
        unsigned int access = 99;
        event.GetSeverity(c.code, severity, access);
        EXPECT_EQ(c.severity, severity) << c.code;
        EXPECT_EQ(c.access, access) << c.code;
    }
}

TEST(CLogEventTest, FormatFromShareRecord)
{
    CLogEvent event;
    // The leading 2 comes back as the event type and 15910 as the server port; the rest comes from
    // the record or the three texts.
    ASSERT_EQ(1, event.Format(2, 15910, "store1", "host1", "10.0.0.9", ShareRecord()));
    const stLogEventRecord& r = event.Record();
    EXPECT_EQ(2u, r.m_ui4Severity);
    EXPECT_EQ(0u, r.m_ui4DataAccess);
    EXPECT_EQ(2u, r.m_ui4Operation);
    EXPECT_EQ(5u, r.m_ui4StatementNumber);
    EXPECT_EQ(13u, r.m_ui4Vendor);
    // 1700000000 is 14 November 2023 in UTC, far enough from a year's end to give 2023 in every
    // time zone.
    EXPECT_EQ(2023u, r.m_ui4Year);
    EXPECT_EQ(250u, r.m_ui4MilliSec);
    EXPECT_EQ(-60, r.m_i4TimeZone);
    EXPECT_STREQ("1.2.3.4", r.m_szVersion);
    EXPECT_STREQ("app.exe", r.m_szProtectedItem);
    EXPECT_STREQ("store1", r.m_szDataStore);
    EXPECT_STREQ("alice", r.m_szUser);
    EXPECT_STREQ("", r.m_szDescription);
    EXPECT_EQ(15910u, r.m_ui4ServerPort);
    EXPECT_EQ(2u, r.m_ui4EventType);
}

// Events of one reader follow each other: each keeps the time and release
// of its own record, whatever the record before it carried.
TEST(CLogEventTest, ConsecutiveRecordsKeepTheirOwnTimeAndRelease)
{
    // Neighbouring rows differ in nothing, in one second, in the release alone, in about 40 days,
    // and finally in both while going back in time. A value wrongly kept from the previous record
    // shows up in one of these steps.
    struct Case
    {
        long long seconds;
        unsigned char release[4];
        const char* version;
    } cases[] = {{1700000000, {1, 2, 3, 4}, "1.2.3.4"},       {1700000000, {1, 2, 3, 4}, "1.2.3.4"},
                 {1700000001, {1, 2, 3, 4}, "1.2.3.4"},       {1700000001, {9, 0, 255, 10}, "9.0.255.10"},
                 {1703500000, {9, 0, 255, 10}, "9.0.255.10"}, {1700000000, {1, 2, 3, 4}, "1.2.3.4"}};
    // One event serves all rows on purpose; a fresh one per row could not reveal state carried
    // between Format calls.
    CLogEvent event;
    for (const Case& c : cases)
    {
        stLogRecord record = ShareRecord();
        record.m_i8Seconds = c.seconds;
        memcpy(record.m_abRelease, c.release, sizeof(c.release));
        ASSERT_EQ(1, event.Format(2, 0, "", "", "", record));
        const time_t t = static_cast<time_t>(c.seconds);
        struct tm local = {};
        // The expected parts are computed in the machine's own time zone, so the test does not
        // depend on where it runs.
        ASSERT_NE(nullptr, localtime_r(&t, &local));
        const stLogEventRecord& r = event.Record();
        EXPECT_EQ(static_cast<unsigned int>(local.tm_year + 1900), r.m_ui4Year) << c.seconds;
        // The month stays zero-based as in struct tm; only the mapping to the audit record adds
        // one.
        EXPECT_EQ(static_cast<unsigned int>(local.tm_mon), r.m_ui4Month) << c.seconds;
        EXPECT_EQ(static_cast<unsigned int>(local.tm_mday), r.m_ui4Day) << c.seconds;
        EXPECT_EQ(static_cast<unsigned int>(local.tm_hour), r.m_ui4Hour) << c.seconds;
        EXPECT_EQ(static_cast<unsigned int>(local.tm_min), r.m_ui4Minute) << c.seconds;
        EXPECT_EQ(static_cast<unsigned int>(local.tm_sec), r.m_ui4Second) << c.seconds;
        EXPECT_STREQ(c.version, r.m_szVersion) << c.seconds;
    }
}

TEST(CLogEventTest, ShareTextsThatFillTheirFieldEndInsideIt)
{
    stLogRecord record = ShareRecord();
    // The fill leaves no terminator in the source field, so Format must stop at the field's end by
    // itself.
    memset(record.m_szUserName, 'u', sizeof(record.m_szUserName));
    memset(record.m_szProductId, 'p', sizeof(record.m_szProductId));
    memset(record.m_szClientAddress, '1', sizeof(record.m_szClientAddress));
    CLogEvent event;
    ASSERT_EQ(1, event.Format(2, 0, "", "", "", record));
    EXPECT_EQ(255u, strlen(event.Record().m_szUser));
    EXPECT_EQ(8u, strlen(event.Record().m_szProductId));
    EXPECT_EQ(15u, strlen(event.Record().m_szUserIp));
}

TEST(CLogEventTest, ServerEventsTakeSeverityFromTheTableAndLeaveLongTextsEmpty)
{
    CLogEvent event;
    // A description of 256 characters is dropped whole, not cut to fit.
    const std::string longText(256, 'd');
    ASSERT_EQ(1, event.Format(83, 0, 15910, "bob", longText.c_str(), "pol", "host1", "9.1", "zavsrv",
                              "1.2.3.4", "10.0.0.9", 4));
    EXPECT_EQ(2u, event.Record().m_ui4Severity);
    // No argument carries 100; Format sets this vendor itself for server events.
    EXPECT_EQ(100u, event.Record().m_ui4Vendor);
    EXPECT_STREQ("", event.Record().m_szDescription);
    EXPECT_STREQ("bob", event.Record().m_szUser);
    // This overload takes the operation first and the return code second.
    ASSERT_EQ(1, event.Format(8, 144, 0, 1, "de", "bob", "d", "store", "host", "9", "zavsrv", "1", "2"));
    EXPECT_EQ(8u, event.Record().m_ui4Operation);
    EXPECT_STREQ("de", event.Record().m_szDataElement);
}

TEST(CLogEventTest, OlderShareLayoutIsTakenOverFieldByField)
{
    const stLogRecord current = ShareRecord();
    unsigned char old[ZAV_LOG_OLD_RECORD_SIZE] = {};
    // The first 336 bytes are the same in both layouts, which is how the user name checked last
    // gets across.
    memcpy(old, &current, 336);
    const uint32_t seconds = 1700000000u;
    // The older layout holds the seconds in 4 bytes, while the current record has a wider field.
    memcpy(old + 336, &seconds, 4);
    // Nine bytes are eight characters and the terminator.
    memcpy(old + 348, "old item", 9);
    const uint32_t rowIdLength = 2;
    memcpy(old + 608, &rowIdLength, 4);
    old[648] = '#';
    memcpy(old + 652, "10.9.9.9", 9);
    stLogRecord record;
    CLogEvent::ConvertOldRecord(old, record);
    EXPECT_EQ(1700000000, record.m_i8Seconds);
    EXPECT_STREQ("old item", record.m_szItemName);
    EXPECT_EQ(2u, record.m_ui4RowIdLength);
    EXPECT_EQ('#', record.m_ui1MaskCharacter);
    EXPECT_STREQ("10.9.9.9", record.m_szClientAddress);
    EXPECT_STREQ("alice", record.m_szUserName);
}

TEST(CLogEventTest, AuditTextReplacesControlsAndBrokenSequences)
{
    // Each offending byte becomes its own question mark: the cut sequence E2 82 gives two, the
    // encoded surrogate ED A0 80 three. After C3 the bracket survives, since it is no continuation
    // byte. A valid multibyte character such as the euro sign passes unchanged.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a\x01z", "a?z"},
        {"tab\there", "tab?here"},
        {"bad \xC3(", "bad ?("},
        {"cut \xE2\x82", "cut ??"},
        {"overlong \xC0\xAF", "overlong ??"},
        {"euro \xE2\x82\xAC", "euro \xE2\x82\xAC"},
        {"surrogate \xED\xA0\x80", "surrogate ???"},
        {"del \x7F", "del ?"},
    };
    for (const Case& c : cases)
    {
        char field[64] = {};
        strncpy(field, c.in, sizeof(field) - 1);
        EXPECT_STREQ(c.out, CLogEvent::AuditText(field, sizeof(field)).c_str()) << c.in;
    }
    // Exactly four characters without a terminator: the size argument alone ends the read.
    char full[4];
    memcpy(full, "abcd", 4);
    EXPECT_STREQ("abcd", CLogEvent::AuditText(full, 4).c_str());
}

TEST(CLogEventTest, MappingToTheAuditRecord)
{
    stLogRecord record = ShareRecord();
    // A control character and a lead byte with nothing after it, so both kinds of replacement are
    // seen through the mapping.
    strcpy(record.m_szUserName, "ev\x01l \xC3");
    CLogEvent event;
    ASSERT_EQ(1, event.Format(2, 15910, "store1", "host1", "10.0.0.9", record));
    CLogMdc mdc;
    ASSERT_EQ(1, event.ToLogMdc(mdc));
    EXPECT_EQ(event.Record().m_ui4Month + 1, static_cast<unsigned int>(mdc.GetDateTime().GetMonth()));
    EXPECT_STREQ("ev?l ?", mdc.GetLoginName().c_str());
    EXPECT_STREQ("Protect", mdc.GetOperation().c_str());
    EXPECT_STREQ("Authorized", mdc.GetDataAccess().c_str());
    // The row id length of 2 limits the hex text to the bytes AB and 01.
    EXPECT_STREQ("AB01", mdc.GetHexRowId().c_str());
    EXPECT_STREQ("15910", mdc.GetServerPort().c_str());
    EXPECT_STREQ("2.0", mdc.GetProtocolVersion().c_str());
    EXPECT_EQ(901u, mdc.GetRequestNumber());
    EXPECT_EQ(13u, mdc.GetVendor());
    EXPECT_NE(std::string::npos, std::string(mdc.GetMaskSetting().c_str()).find('*'));
}
