/*
 * Tests how the outcome of a call becomes a severity, audit records and counter values. The
 * LogReturnCodes tests check the classification of codes on its own, for bulk and single calls.
 * The Auditing tests give a provider a private log share, semaphore and counter share, pass it a
 * ready-made result and read back what was written. Counts are first held as pending in the
 * process and reach the share when they are drained, so they must be drained before a counter is
 * read. CFullShareTrace turns on tracing to count the attempts to write into a full log.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pcounter.h"
#include "ppendingcounter.h"
#include "providerfixture.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "zavtesttempdir.h"

namespace
{

// Everything but the code stays zero, so an item has no row id unless a test gives it one.
std::vector<stP_DATA_ITEM> Items(std::initializer_list<int> codes)
{
    std::vector<stP_DATA_ITEM> items;
    for (int code : codes)
    {
        stP_DATA_ITEM item{};
        item.m_i4LogReturnCode = code;
        items.push_back(item);
    }
    return items;
}

// Severity follows the class that wins: 0 for success, 1 for a warning, 2 for an error. In {0, 9,
// 12} the error 12 replaces the warning 9 although it comes later in the list.
TEST(LogReturnCodes, BulkClassification)
{
    struct Case
    {
        std::initializer_list<int> codes;
        // The code the call has before its items are looked at; it survives if no item is a
        // warning or an error.
        unsigned int start;
        unsigned int code;
        unsigned int severity;
        // 0 if the list holds an error, otherwise 1, also with warnings.
        int rc;
    } cases[] = {
        {{0, 9, 12}, 6, 12, 2, 0}, // the first error wins
        {{0, 9}, 6, 9, 1, 1},      // else the last warning
        {{21, 12, 26}, 6, 12, 2, 0}, {{7, 9, 6}, 6, 9, 1, 1},
        {{6, 6}, 6, 6, 0, 1},                            // success items keep the call's code
        {{0, 0}, 8, 8, 0, 1},        {{16}, 6, 6, 0, 1}, // a code in no class changes nothing
    };
    for (const Case& c : cases)
    {
        auto items = Items(c.codes);
        stZAV_ACTION_RESULT result{};
        result.m_ui4LogReturnCode = c.start;
        EXPECT_EQ(c.rc,
                  SetLogReturnCodeTypeBulk(items.data(), static_cast<unsigned int>(items.size()), &result));
        EXPECT_EQ(c.code, result.m_ui4LogReturnCode);
        EXPECT_EQ(c.severity, result.m_ui4Severity);
    }
    // Missing items with a count of 1, and a missing result, must give -1 without being read.
    EXPECT_EQ(-1, SetLogReturnCodeTypeBulk(nullptr, 1, nullptr));
}

// A single-value call is classified in one pass as the bulk classification
// followed by the single-call severity would classify it: same code, severity
// and result, for item codes of every class (and none, and unknown ones)
// over every starting code, action and no-access operation.
TEST(LogReturnCodes, SingleClassificationIsTheBulkOneWithTheSingleSeverity)
{
    // With 18 starting codes, 18 first codes, and three values each for second code, count, action
    // and no-access operation, the loops run 26,244 combinations, hence the trace that names the
    // failing one.
    const unsigned int codes[] = {0, 1, 2, 3, 6, 7, 9, 12, 13, 16, 27, 39, 44, 45, 50, 63, 64, 1000};
    const unsigned int actions[] = {ZAV_ACTION_PROTECT, ZAV_ACTION_UNPROTECT, ZAV_ACTION_CHECK_ACCESS};
    for (unsigned int start : codes)
        for (unsigned int first : codes)
            for (unsigned int second : {0u, 7u, 12u})
                for (unsigned int count : {0u, 1u, 2u})
                    for (unsigned int action : actions)
                        for (unsigned int noAccess : {0u, 1u, 2u})
                        {
                            SCOPED_TRACE(::testing::Message() << start << " " << first << " " << second << " "
                                                              << count << " " << action << " " << noAccess);
                            // Two items exist whatever the count says, so with a count of 0 or 1 a
                            // function that looks too far picks up a code it should not.
                            std::vector<stP_DATA_ITEM> items(2);
                            items[0].m_i4LogReturnCode = static_cast<int32_t>(first);
                            items[1].m_i4LogReturnCode = static_cast<int32_t>(second);
                            stZAV_ACTION_RESULT expected{};
                            expected.m_ui4LogReturnCode = start;
                            expected.m_ui4NoAccessOperation = noAccess;
                            // A severity that neither path produces; if the single call left it
                            // unset, the comparison would fail.
                            expected.m_ui4Severity = 77;
                            // Copied before the bulk call changes expected, so that both paths
                            // start from the same state.
                            stZAV_ACTION_RESULT single = expected;
                            const int rc = SetLogReturnCodeTypeBulk(items.data(), count, &expected);
                            // Must follow the bulk call: the severity belongs to the code the
                            // items left behind, not to the starting code.
                            expected.m_ui4Severity =
                                GetSingleCallSeverity(expected.m_ui4LogReturnCode, action, noAccess);
                            EXPECT_EQ(rc, SetLogReturnCodeTypeSingle(items.data(), count, &single, action));
                            EXPECT_EQ(expected.m_ui4LogReturnCode, single.m_ui4LogReturnCode);
                            EXPECT_EQ(expected.m_ui4Severity, single.m_ui4Severity);
                        }
    stZAV_ACTION_RESULT result{};
    result.m_ui4LogReturnCode = 3;
    result.m_ui4NoAccessOperation = 1;
    // The call fails for want of items, but it still sets the severity that belongs to the code
    // already in the result, here 3 with a no-access operation.
    EXPECT_EQ(-1, SetLogReturnCodeTypeSingle(nullptr, 1, &result, ZAV_ACTION_UNPROTECT)) << "items missing";
    EXPECT_EQ(GetSingleCallSeverity(3, ZAV_ACTION_UNPROTECT, 1), result.m_ui4Severity);
    EXPECT_EQ(-1, SetLogReturnCodeTypeSingle(nullptr, 0, nullptr, ZAV_ACTION_PROTECT));
}

// The classes are not exclusive: code 1 is both a policy constraint and a warning.
TEST(LogReturnCodes, ClassesRulesAndTexts)
{
    EXPECT_TRUE(IsPolicyConstraintLogReturnCode(1));
    EXPECT_TRUE(IsWarningLogReturnCode(1));
    EXPECT_TRUE(IsPolicyConstraintLogReturnCode(3));
    EXPECT_FALSE(IsPolicyConstraintLogReturnCode(2));
    EXPECT_TRUE(IsSucessfulLogReturnCode(11));
    EXPECT_TRUE(IsErrorLogReturnCode(39));
    // The first and last codes of the table, and codes past it.
    EXPECT_TRUE(IsSucessfulLogReturnCode(0));
    EXPECT_TRUE(IsSucessfulLogReturnCode(45));
    EXPECT_TRUE(IsWarningLogReturnCode(44));
    EXPECT_TRUE(GetAuditRuleFromReturnCode(44));
    // 16, 18, 27 and 33 lie inside the table but belong to no class. The largest unsigned value
    // would expose a table lookup made without a range check.
    for (unsigned int none : {16u, 18u, 27u, 33u, 46u, 63u, 64u, 99u, 0xFFFFFFFFu})
        EXPECT_FALSE(IsSucessfulLogReturnCode(none) || IsWarningLogReturnCode(none) ||
                     IsErrorLogReturnCode(none))
            << none;
    // A code with this rule is audited whatever the access entry says, as
    // AccessEntryBitsDecideUnlessAlwaysAudited shows for 1 and 13. Code 3 lacks it and needs the
    // entry's failure bit.
    EXPECT_TRUE(GetAuditRuleFromReturnCode(1));
    EXPECT_FALSE(GetAuditRuleFromReturnCode(3));
    EXPECT_TRUE(GetAuditRuleFromReturnCode(13));

    // The text that is already there shows that a code without an error message, or one past the
    // table, returns 0 and leaves the buffer untouched.
    char message[P_RETURNINFO_SIZE] = "before";
    EXPECT_EQ(0, SetErrorMsgFromLogReturnCode(6, message));
    EXPECT_STREQ("before", message);
    EXPECT_EQ(1, SetErrorMsgFromLogReturnCode(3, message));
    EXPECT_STREQ("Permission denied", message);
    EXPECT_EQ(0, SetErrorMsgFromLogReturnCode(0xFFFFFFFFu, message));
    EXPECT_STREQ("Permission denied", message);
}

// The same refusal, code 3, weighs differently by action: 2 for protect, 1 for unprotect, and 3
// for unprotect when a no-access operation is set.
TEST(LogReturnCodes, SingleCallSeverity)
{
    EXPECT_EQ(0u, GetSingleCallSeverity(8, ZAV_ACTION_UNPROTECT, 1));
    EXPECT_EQ(3u, GetSingleCallSeverity(3, ZAV_ACTION_UNPROTECT, 1));
    EXPECT_EQ(1u, GetSingleCallSeverity(3, ZAV_ACTION_UNPROTECT, 0));
    EXPECT_EQ(1u, GetSingleCallSeverity(1, ZAV_ACTION_CHECK_ACCESS, 0));
    EXPECT_EQ(2u, GetSingleCallSeverity(3, ZAV_ACTION_PROTECT, 0));
    // The bulk classification rates code 9 as a warning with severity 1; for a single call it
    // counts as 2.
    EXPECT_EQ(2u, GetSingleCallSeverity(9, ZAV_ACTION_UNPROTECT, 0));
}

// A provider over a private log share, semaphore and counter share.
class Auditing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_provider = NewProvider();
        m_log.assign(ZAV_LOG_SHM_SIZE, 0);
        // A valid header with zero records and zero bytes used, so the first record lands right
        // after it.
        stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        std::memcpy(m_log.data(), &header, sizeof(header));
        m_provider->m_pLogShare = m_log.data();
        m_provider->m_logSemaphore.m_i4Id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ASSERT_GE(m_provider->m_logSemaphore.m_i4Id, 0);
        m_provider->m_logSemaphore.m_i4Count = 1;
        // Makes the log free to lock; at 0 a writer could not get in.
        ASSERT_EQ(0, semctl(m_provider->m_logSemaphore.m_i4Id, 0, SETVAL, 1));
        m_counter.assign(ZAV_COUNTER_SHM_SIZE, 0);
        ASSERT_EQ(1, P_initCounterShare(m_counter.data(), ZAV_COUNTER_SHM_SIZE));
        m_provider->m_pCounterShare = m_counter.data();

        // The default request is a protect call, so the audit bits that matter are those for
        // ZAV_OP_PROTECT. Tests change the fields they need.
        m_request.m_ui4AccessRequest = ZAV_OP_PROTECT;
        m_request.m_ui4Action = ZAV_ACTION_PROTECT;
        m_request.m_ui4Vendor = 3;
        std::strcpy(m_request.m_szUserName, "alice");
        std::strcpy(m_request.m_szDataElementName, "AES256");
        m_request.m_ui4SessionId = 11;
        m_request.m_ui4RequestNumber = 12;
    }
    void TearDown() override
    {
        // Nothing of this test's counts may reach the next test's share.
        P_drainPendingCounters(reinterpret_cast<stP_COUNTER_HEADER*>(m_counter.data()));
        // The result is ignored because FailedWriteIsReported has already removed the set by this
        // point.
        semctl(m_provider->m_logSemaphore.m_i4Id, 0, IPC_RMID);
    }

    unsigned int Records() const
    {
        stLogShareHeader header;
        std::memcpy(&header, m_log.data(), sizeof(header));
        return header.m_ui4Count;
    }
    // Records count from 0 in the order written; n is not checked, so it must be below Records().
    // The copy avoids reading a struct at an address that may not be aligned for it.
    stLogRecord Record(unsigned int n) const
    {
        stLogRecord r;
        std::memcpy(&r, m_log.data() + ZAV_LOG_HEADER_SIZE + n * ZAV_LOG_RECORD_SIZE, sizeof(r));
        return r;
    }
    // Drains first, since recent counts may still be pending outside the share. A result of -1
    // means the counter was not read, as no count is negative. Values add up over the whole test.
    long long Counter(int index)
    {
        long long value = -1;
        P_drainPendingCounters(reinterpret_cast<stP_COUNTER_HEADER*>(m_counter.data()));
        P_readCounter(P_locateCounter(reinterpret_cast<stP_COUNTER_HEADER*>(m_counter.data()), index),
                      &value);
        return value;
    }
    stZAV_ACTION_RESULT Result(unsigned int code, unsigned int severity)
    {
        stZAV_ACTION_RESULT result{};
        result.m_ui4LogReturnCode = code;
        result.m_ui4Severity = severity;
        return result;
    }

    std::unique_ptr<stZAV_PROVIDER> m_provider;
    std::vector<unsigned char> m_log;
    std::vector<unsigned char> m_counter;
    stZAV_REQUEST m_request{};
    stZAV_TEMP_CACHE m_temp{};
    char m_message[P_RETURNINFO_SIZE] = {};
};

// A success consults the success bits and a refusal the failure bits, and the bit must be that of
// the requested access. Code 6 with just the UNPROTECT bit is not written, because the request is
// for PROTECT. Codes 1 and 13 are written with no bit set.
TEST_F(Auditing, AccessEntryBitsDecideUnlessAlwaysAudited)
{
    struct Case
    {
        unsigned int code;
        uint8_t successBits;
        uint8_t failureBits;
        bool written;
    } cases[] = {
        {6, 0, ZAV_OP_PROTECT, false},
        {6, ZAV_OP_PROTECT, 0, true},
        {6, ZAV_OP_UNPROTECT, 0, false},
        {3, 0, 0, false},
        {3, 0, ZAV_OP_PROTECT, true},
        {1, 0, 0, true},
        {13, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        m_temp.m_userAuth.m_access.m_ui1AuditSuccess = c.successBits;
        m_temp.m_userAuth.m_access.m_ui1AuditFailure = c.failureBits;
        // The log keeps growing over the cases, so each one is judged by the difference.
        const unsigned int before = Records();
        const stZAV_ACTION_RESULT result = Result(c.code, 0);
        bool written = false;
        EXPECT_EQ(1,
                  GenerateAuditRecord(m_provider.get(), &m_request, &result, &m_temp, m_message, &written));
        EXPECT_EQ(c.written, written) << c.code;
        EXPECT_EQ(before + (c.written ? 1 : 0), Records()) << c.code;
    }
}

TEST_F(Auditing, RecordCarriesTheRequest)
{
    // The record stores vendor 15 as 3, while the request must keep its 15, which the last check
    // of this test confirms.
    m_request.m_ui4Vendor = 15;
    const unsigned char rowId[23] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    std::memcpy(m_request.m_abRowId, rowId, sizeof(rowId));
    m_request.m_ui4RowIdLength = 23;                                          // more than the record holds
    // With no terminator in the field, copying the address has to stop at the field's size and not
    // at a zero byte.
    std::memset(m_request.m_szClientIp, 'x', sizeof(m_request.m_szClientIp)); // not terminated
    // Code 1 is always audited, so the record is written although m_temp has no audit bits set.
    stZAV_ACTION_RESULT result = Result(1, 1);
    result.m_mask.m_ui1MaskCharacter = '#';
    ASSERT_EQ(1, GenerateAuditRecord(m_provider.get(), &m_request, &result, &m_temp, m_message));
    ASSERT_EQ(1u, Records());
    const stLogRecord r = Record(0);
    EXPECT_EQ(3, r.m_ui2Vendor);
    EXPECT_EQ(1, r.m_i4LogReturnCode);
    EXPECT_STREQ("alice", r.m_szUserName);
    // The stored length is cut along with the data: 23 bytes become 20, so a reader of the record
    // never runs past its field.
    EXPECT_EQ(20u, r.m_ui4RowIdLength);
    EXPECT_EQ(0, std::memcmp(r.m_abRowId, rowId, 20));
    EXPECT_EQ('#', r.m_ui1MaskCharacter);
    EXPECT_EQ(15u, m_request.m_ui4Vendor);
}

TEST_F(Auditing, CallRule)
{
    // With all bits set the access entry allows every record, so the outcome depends on the call
    // rule alone.
    m_temp.m_userAuth.m_access.m_ui1AuditSuccess = 0xFF;
    m_temp.m_userAuth.m_access.m_ui1AuditFailure = 0xFF;
    struct Case
    {
        // State 0 gets a record and state 1 does not, unless the flag is set or the severity is 2
        // or 3. Vendor 7 gets none for a plain success even in state 0, but the flag brings it
        // back.
        unsigned int firstCallState;
        unsigned int vendor;
        uint8_t flag;
        unsigned int code;
        unsigned int severity;
        bool written;
    } cases[] = {
        {0, 3, 0, 6, 0, true},  {1, 3, 0, 6, 0, false}, {1, 3, 1, 6, 0, true},
        {1, 3, 0, 12, 2, true}, {1, 3, 0, 3, 3, true},  {0, 7, 0, 6, 0, false},
        {0, 7, 1, 6, 0, true},  {0, 7, 0, 3, 1, true}, // a refusal of that client kind is still audited
    };
    for (const Case& c : cases)
    {
        m_request.m_ui4FirstCallState = c.firstCallState;
        m_request.m_ui4Vendor = c.vendor;
        m_request.m_ui1FirstCallFlag = c.flag;
        const unsigned int before = Records();
        const stZAV_ACTION_RESULT result = Result(c.code, c.severity);
        // A record written never turns the call's failure into success.
        EXPECT_EQ(-7, HandleAuditing(m_provider.get(), &m_request, nullptr, 0, -7, &result, false, &m_temp,
                                     m_message));
        EXPECT_EQ(before + (c.written ? 1 : 0), Records()) << c.vendor << " " << c.code;
    }
}

// A cached single call writes its per-item record when every call-out is
// logged, and nothing else; a warning, an error or a forced record still
// gets the call's own record.
TEST_F(Auditing, CachedSingleCallRecordsWithEveryCalloutLogged)
{
    m_temp.m_userAuth.m_access.m_ui1AuditSuccess = 0xFF;
    m_temp.m_userAuth.m_access.m_ui1AuditFailure = 0xFF;
    // State 3 is the cached single call.
    m_request.m_ui4FirstCallState = 3;
    struct Case
    {
        // Per-item records need exactly 1; the row with 2 writes none.
        unsigned int logAll;
        unsigned int count;
        uint8_t flag;
        unsigned int code;
        unsigned int severity;
        // The call's own record comes first and the item's, with code 45, after it. With the flag
        // set, a success under full logging gives {6, 45}. A refusal with severity 1 has no record
        // of its own, while one with severity 3 has.
        std::vector<int> written; // the codes of the records, in order
    } cases[] = {
        {0, 1, 0, 6, 0, {}},       {1, 0, 0, 6, 0, {}},         {1, 1, 0, 6, 0, {45}},
        {2, 1, 0, 6, 0, {}},       {1, 1, 0, 3, 1, {45}},       {0, 1, 0, 3, 1, {}},
        {1, 1, 1, 6, 0, {6, 45}},  {0, 1, 0, 12, 2, {12}},      {1, 1, 0, 12, 2, {12, 45}},
        {0, 1, 0, 3, 3, {3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.logAll << " " << c.count << " " << int(c.flag) << " " << c.code);
        m_provider->m_ui4LogAllCallouts = c.logAll;
        m_request.m_ui1FirstCallFlag = c.flag;
        auto items = Items({static_cast<int>(c.code)});
        const unsigned int before = Records();
        const stZAV_ACTION_RESULT result = Result(c.code, c.severity);
        EXPECT_EQ(1, HandleAuditing(m_provider.get(), &m_request, items.data(), c.count, 1, &result, false,
                                    &m_temp, m_message));
        // Fatal, because the loop below would otherwise read records that were never written.
        ASSERT_EQ(before + c.written.size(), Records());
        for (size_t i = 0; i < c.written.size(); ++i)
            EXPECT_EQ(c.written[i], Record(before + static_cast<unsigned int>(i)).m_i4LogReturnCode);
    }
}

// Three items give four records: first the call's own with code 6, then one for each item. Those
// carry 45 in place of the item's own code.
TEST_F(Auditing, PerItemRecordsCarryEachRowId)
{
    m_temp.m_userAuth.m_access.m_ui1AuditSuccess = 0xFF;
    m_temp.m_userAuth.m_access.m_ui1AuditFailure = 0xFF;
    m_provider->m_ui4LogAllCallouts = 1;
    auto items = Items({6, 6, 6});
    // The middle item gets no row id, to show what its record holds instead.
    const unsigned char ids[2] = {'a', 'c'};
    items[0].m_abRowId[0] = ids[0];
    items[0].m_ui4RowIdLength = 1;
    items[2].m_abRowId[0] = ids[1];
    items[2].m_ui4RowIdLength = 1;
    const stZAV_ACTION_RESULT result = Result(6, 0);
    EXPECT_EQ(1, HandleAuditing(m_provider.get(), &m_request, items.data(), 3, 1, &result, true, &m_temp,
                                m_message));
    ASSERT_EQ(4u, Records());
    EXPECT_EQ(6, Record(0).m_i4LogReturnCode);
    EXPECT_EQ(0u, Record(0).m_ui4RowIdLength);
    const unsigned char expected[3] = {'a', 'a', 'c'}; // an item without a row id keeps the one before
    for (unsigned int i = 1; i < 4; ++i)
    {
        EXPECT_EQ(45, Record(i).m_i4LogReturnCode);
        EXPECT_EQ(1u, Record(i).m_ui4RowIdLength);
        EXPECT_EQ(expected[i - 1], Record(i).m_abRowId[0]);
    }
    // The row ids of the items must not leak into the caller's request.
    EXPECT_EQ(0u, m_request.m_ui4RowIdLength);

    // A bulk call with an error gets only its own record.
    const stZAV_ACTION_RESULT failed = Result(12, 2);
    // Item logging is still on, so the total of 5 instead of 8 shows that the error suppresses the
    // item records. A cached single call with an error does keep its item record.
    HandleAuditing(m_provider.get(), &m_request, items.data(), 3, 1, &failed, true, &m_temp, m_message);
    EXPECT_EQ(5u, Records());
}

TEST_F(Auditing, FailedWriteIsReported)
{
    m_temp.m_userAuth.m_access.m_ui1AuditSuccess = 0xFF;
    // Without its semaphore the log can't be locked, so the write fails.
    semctl(m_provider->m_logSemaphore.m_i4Id, 0, IPC_RMID);
    const stZAV_ACTION_RESULT result = Result(6, 0);
    // A record that should have been written and was not turns a successful call, passed in as 1,
    // into a failed one.
    EXPECT_NE(1,
              HandleAuditing(m_provider.get(), &m_request, nullptr, 0, 1, &result, true, &m_temp, m_message));
    EXPECT_STREQ("Failed to generate audit log", m_message);
}

// Tracing into a private directory with no pauses between full-share
// retries, each retry a trace line; all undone at the end.
class CFullShareTrace
{
public:
    CFullShareTrace()
    {
        // The value is copied into a string, because the pointer from getenv need not stay valid
        // once setenv has run.
        const char* previous = getenv("VRXDIR");
        // Kept apart from the value, so that a variable that was set but empty is not confused
        // with one that was unset.
        m_hadPrevious = previous != nullptr;
        if (m_hadPrevious)
            m_previous = previous;
        // Set before tracing is switched on, so that the trace lands in the private directory
        // where FullAttempts looks for it.
        setenv("VRXDIR", m_dir.Path().c_str(), 1);
        zavSetLogRetryPause(0, 0);
        g_ui4TraceOn = 1;
    }
    ~CFullShareTrace()
    {
        // Tracing stops first. m_dir is destroyed after this body has run, so the directory still
        // exists until then.
        g_ui4TraceOn = 0;
        // Puts back fixed values, not ones saved by the constructor, so they have to match the
        // normal pauses.
        zavSetLogRetryPause(60, 10);
        if (m_hadPrevious)
            setenv("VRXDIR", m_previous.c_str(), 1);
        else
            unsetenv("VRXDIR");
    }
    // Each attempt that finds the share full leaves one line with -16, so the number of matching
    // lines is the number of attempts.
    unsigned int FullAttempts() const
    {
        std::ifstream in(m_dir.Path() + "/zav.trc");
        unsigned int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("Log record returned -16") != std::string::npos ? 1 : 0;
        return n;
    }

private:
    // As a member it is ready before the constructor body asks for its path.
    CZavTestTempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};

TEST_F(Auditing, FullShareIsWaitedOutOncePerCall)
{
    m_temp.m_userAuth.m_access.m_ui1AuditSuccess = 0xFF;
    m_provider->m_ui4LogAllCallouts = 1;
    // Whole records that fit behind the header; a remainder too small for another record is
    // dropped by the division.
    const uint32_t capacity = (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;
    // Count and used bytes both say full, so the header is consistent and the writer sees a full
    // log, not a damaged one.
    stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, capacity, capacity * ZAV_LOG_RECORD_SIZE};
    std::memcpy(m_log.data(), &header, sizeof(header));
    auto items = Items({6, 6, 6, 6, 6});
    const stZAV_ACTION_RESULT result = Result(6, 0);

    // Created right before the call, so that the trace holds nothing but its attempts.
    CFullShareTrace trace;
    EXPECT_EQ(-16, HandleAuditing(m_provider.get(), &m_request, items.data(), 5, 1, &result, true, &m_temp,
                                  m_message));
    // One writer's full retry, not one more per item record.
    EXPECT_EQ(100u, trace.FullAttempts());
    EXPECT_STREQ("Failed to generate audit log", m_message);
    // The count is unchanged, so no record was added past the end.
    EXPECT_EQ(capacity, Records());
}

TEST_F(Auditing, CountersTakeEverySuccessfulItem)
{
    auto items = Items({6, 21, 6, 21, 6});
    unsigned int processed = 5;
    stZAV_ACTION_RESULT result = Result(21, 1);
    // The call as a whole carries the code 21, yet the items are counted one by one: three have
    // code 6, so 3 of the 5 processed count.
    ASSERT_EQ(1, CountSuccesfulOperations(m_provider.get(), 1, &m_request, &result, items.data(), &processed,
                                          true, false));
    EXPECT_EQ(3, Counter(ZAV_COUNTER_PROTECT));

    // One error item does not drop the others' count.
    items = Items({8, 12, 8});
    processed = 3;
    m_request.m_ui4Action = ZAV_ACTION_UNPROTECT;
    result = Result(12, 2);
    // The 0 is what the bulk classification returns for a list with an error. The two items with
    // code 8 are still counted.
    ASSERT_EQ(1, CountSuccesfulOperations(m_provider.get(), 0, &m_request, &result, items.data(), &processed,
                                          true, false));
    EXPECT_EQ(2, Counter(ZAV_COUNTER_UNPROTECT));

    processed = 1;
    result = Result(6, 0);
    // With no item list the result's own code decides. The last argument sends the count to the
    // reprotect counter, although the action in the request is still unprotect.
    ASSERT_EQ(1, CountSuccesfulOperations(m_provider.get(), 1, &m_request, &result, nullptr, &processed,
                                          false, true));
    EXPECT_EQ(1, Counter(ZAV_COUNTER_REPROTECT));
    result = Result(3, 1);
    // A refusal returns 1 but adds nothing, so the running total stays at 1.
    ASSERT_EQ(1, CountSuccesfulOperations(m_provider.get(), 1, &m_request, &result, nullptr, &processed,
                                          false, true));
    EXPECT_EQ(1, Counter(ZAV_COUNTER_REPROTECT));

    m_request.m_ui4Action = ZAV_ACTION_CHECK_ACCESS;
    // With the last argument false the action picks the counter, and an access check has none,
    // hence the 0.
    EXPECT_EQ(0, CountSuccesfulOperations(m_provider.get(), 1, &m_request, &result, nullptr, &processed,
                                          false, false));
}

} // namespace
