/*
 * Exercises the provider's handler through its public calls and checks that an answer served from
 * a cached session is the answer a fresh decision would give. The first fixture repeats one call
 * three times and compares what came back, what was audited and what was counted. The second runs
 * scripted sessions of mixed calls, where each step states its own expected answer, audit records
 * and counter change. Steps of a session share one provider, so their order matters: an earlier
 * step fills the caches that a later one must not be misled by.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "czavhandler.h"
#include "czavmanager.h"
#include "zavaudit.h"
#include "zavexec.h"
#include "zavhandlerfixture.h"
#include "zavproviderenv.h"
#include "pzavshmreader.h"

namespace
{

using Env = CZavProviderEnv;

// The inputs of one protect or unprotect call. The user name is held as a bare pointer, so it must
// outlive the case; the callers pass string literals, while the value and the IV are owned copies.
struct stCallCase
{
    stCallCase(bool protect, const char* user, int element, std::string value, bool isNull = false,
               std::string iv = "", unsigned int dataType = 0)
        : m_bProtect(protect), m_pUser(user), m_i4Element(element), m_value(std::move(value)), m_bNull(isNull),
          m_iv(std::move(iv)), m_ui4DataType(dataType)
    {
    }
    bool m_bProtect;
    const char* m_pUser;
    int m_i4Element;
    std::string m_value;
    bool m_bNull;
    std::string m_iv;
    unsigned int m_ui4DataType;
};

// Everything a caller and the audit share can see of one call.
struct stSeen
{
    // Starts at 0 so that a call that never ran is not taken for a success, which is 1.
    int m_i4Rc = 0;
    std::string m_value;
    unsigned int m_ui4Null = 0;
    stZAV_ACTION_RESULT m_result{};
    std::string m_error;
    unsigned int m_ui4Records = 0;
    // The newest audit record of the call. It stays zeroed when the call wrote none, so two silent
    // calls still compare equal.
    stLogRecord m_last{};
    long long m_i8Protects = 0;
    long long m_i8Unprotects = 0;
};

class CachedTokenCallTest : public CZavHandlerFixture
{
protected:
    CachedTokenCallTest() : CZavHandlerFixture(120) {}

    // Makes one call and gathers its visible effects. Audit records and counters are taken as
    // differences around the call, so what earlier calls of the test left there does not matter.
    stSeen Call(const stCallCase& c)
    {
        stSeen s;
        const unsigned int recordsBefore = env->LogHeader().m_ui4Count;
        const long long protects = env->Counter(ZAV_COUNTER_PROTECT);
        const long long unprotects = env->Counter(ZAV_COUNTER_UNPROTECT);
        // Filled with a non-zero pattern, so bytes the handler did not write do not look like an
        // empty result. The length goes in as the capacity and comes back as the size of the
        // answer.
        std::vector<unsigned char> out(16906, 0xA5);
        unsigned int length = static_cast<unsigned int>(out.size());
        // An empty IV is passed as a null pointer with length 0, which is how a case says it has
        // none.
        const auto* iv = c.m_iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(c.m_iv.data());
        // A null value and an empty one are different inputs: null gives a null pointer and flag
        // 1, while an empty string gives a valid pointer, length 0 and flag 0.
        const auto* in = c.m_bNull ? nullptr : reinterpret_cast<const unsigned char*>(c.m_value.data());
        const auto inLength = static_cast<unsigned int>(c.m_value.size());
        const auto ivLength = static_cast<unsigned int>(c.m_iv.size());
        const unsigned char isNull = c.m_bNull ? 1 : 0;
        s.m_i4Rc = c.m_bProtect
                       ? handler->Protect(0, 0, c.m_ui4DataType, c.m_pUser, 0, 1, Env::Name(c.m_i4Element), iv,
                                          ivLength, nullptr, 0, nullptr, in, inLength, isNull, out.data(), length,
                                          s.m_ui4Null, s.m_result, "127.0.0.1", 9)
                       : handler->UnProtect(0, 0, c.m_ui4DataType, c.m_pUser, 0, 1, Env::Name(c.m_i4Element), iv,
                                            ivLength, nullptr, 0, nullptr, in, inLength, isNull, out.data(), length,
                                            s.m_ui4Null, s.m_result, "127.0.0.1", 9);
        // A reported length beyond the buffer is read as an empty value, so the test fails on a
        // comparison instead of reading out of bounds.
        s.m_value.assign(reinterpret_cast<const char*>(out.data()), length <= out.size() ? length : 0);
        // Read directly after the call, before another call on the same handler can change the
        // text, and only when the call did not return 1.
        s.m_error = s.m_i4Rc == 1 ? "" : handler->GetErrorText().c_str();
        s.m_ui4Records = env->LogHeader().m_ui4Count - recordsBefore;
        // The count is one past the newest record, so with 12 records in the log the last one is
        // at index 11.
        if (s.m_ui4Records != 0)
            s.m_last = env->LogRecord(env->LogHeader().m_ui4Count - 1);
        s.m_i8Protects = env->Counter(ZAV_COUNTER_PROTECT) - protects;
        s.m_i8Unprotects = env->Counter(ZAV_COUNTER_UNPROTECT) - unprotects;
        return s;
    }

    // Protects a value as alice to get input for an unprotect case. This is a real call on the
    // handler, so it also leaves a session behind; a failure is reported here, yet the returned
    // value is still used.
    std::string Token(int element, const std::string& value, const std::string& iv = "")
    {
        const stSeen s = Call({true, "alice", element, value, false, iv});
        EXPECT_EQ(1, s.m_i4Rc) << s.m_error;
        return s.m_value;
    }

    // Each case once to record its session, then twice as a cached call.
    // The cached calls give the value, null flag, code and severity of the
    // first, and the same answer, records and counts as each other.
    void ExpectSameAnswers(const std::vector<stCallCase>& cases)
    {
        for (const stCallCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.m_bProtect ? "protect " : "unprotect ") + c.m_pUser + " " +
                         Env::Name(c.m_i4Element) + " length " + std::to_string(c.m_value.size()) +
                         (c.m_bNull ? " null" : "") + " type " + std::to_string(c.m_ui4DataType));
            // The three calls must follow each other directly, with the same input. The first may
            // still have to be decided and audited; the second and third should both find the
            // session.
            const stSeen first = Call(c);
            const stSeen second = Call(c);
            const stSeen decision = Call(c);
            // Only the answer is compared with the first call. Records and counts are left out,
            // because a first call may write an audit record that a cached call does not.
            EXPECT_EQ(first.m_i4Rc, decision.m_i4Rc);
            EXPECT_EQ(first.m_value, decision.m_value);
            EXPECT_EQ(first.m_ui4Null, decision.m_ui4Null);
            EXPECT_EQ(first.m_result.m_ui4LogReturnCode, decision.m_result.m_ui4LogReturnCode);
            EXPECT_EQ(first.m_result.m_ui4Severity, decision.m_result.m_ui4Severity);
            // Two cached calls have no reason to differ, so here the error text, the audit trail
            // and the counters are compared as well.
            EXPECT_EQ(second.m_i4Rc, decision.m_i4Rc);
            EXPECT_EQ(second.m_value, decision.m_value);
            EXPECT_EQ(second.m_ui4Null, decision.m_ui4Null);
            // Compares the whole result structure byte by byte, so a field added to it later is
            // covered without a change here.
            EXPECT_EQ(0, std::memcmp(&second.m_result, &decision.m_result, sizeof(second.m_result)));
            EXPECT_EQ(second.m_error, decision.m_error);
            EXPECT_EQ(second.m_ui4Records, decision.m_ui4Records);
            EXPECT_EQ(second.m_last.m_i4LogReturnCode, decision.m_last.m_i4LogReturnCode);
            EXPECT_EQ(second.m_last.m_ui2Operation, decision.m_last.m_ui2Operation);
            EXPECT_STREQ(second.m_last.m_szUserName, decision.m_last.m_szUserName);
            EXPECT_STREQ(second.m_last.m_szDataElement, decision.m_last.m_szDataElement);
            EXPECT_EQ(second.m_i8Protects, decision.m_i8Protects);
            EXPECT_EQ(second.m_i8Unprotects, decision.m_i8Unprotects);
        }
    }

    // Builds the list of calls to repeat. It needs a working policy when it is called, since the
    // tokens for the unprotect cases are made here, before the first case runs. The list holds 91
    // cases: 64 from the length loop, 7 single ones, 14 from the user loop and 6 at the end, which
    // makes 273 calls when each is run three times.
    std::vector<stCallCase> Cases()
    {
        std::vector<stCallCase> cases;
        const std::string iv = "0123456789abcdef";
        // Four token elements with 16 lengths each. The lengths start at empty and sit closely
        // around 39, 256 and 4096, so values just below and just above those sizes take both the
        // first and the cached route.
        for (int e : {Env::eTokNumeric, Env::eTokAlnum, Env::eTokShort, Env::eTokDecimal})
            for (size_t n : {0, 1, 2, 3, 4, 5, 6, 16, 38, 39, 40, 255, 256, 4095, 4096, 4097})
                cases.push_back({true, "alice", e, std::string(n, '7')});
        cases.push_back({true, "alice", Env::eTokDate, "2020-05-17"});
        cases.push_back({true, "alice", Env::eTokDate, "2020-05-17", false, "", 2});
        cases.push_back({true, "alice", Env::eTokIv, "123456789012", false, iv});
        cases.push_back({true, "alice", Env::eTokNumeric, "", true});
        // Letters in a value for the numeric element. Whether the call succeeds is not stated; the
        // cached calls just have to answer as the first did.
        cases.push_back({true, "alice", Env::eTokNumeric, "12ab34"});
        cases.push_back({true, "alice", Env::eTokNumeric, "123456", false, "", 4});
        cases.push_back({true, "mallory", Env::eTokNumeric, "123456"});
        // Made by alice and then handed to every user in the loop, so the users differ in their
        // rights and not in their input.
        const std::string token = Token(Env::eTokNumeric, "9876543210");
        // Each user does both operations on one element, one after the other, so an unprotect
        // decision and a protect decision for the same user and element are both in play.
        for (const char* user : {"alice", "denied0", "denied1", "denied2", "denied3", "viewer", "mallory"})
        {
            cases.push_back({false, user, Env::eTokNumeric, token});
            cases.push_back({true, user, Env::eTokNumeric, "9876543210"});
        }
        cases.push_back({false, "alice", Env::eTokAlnum, Token(Env::eTokAlnum, "abc123XYZ")});
        // The same IV goes into the protect and the unprotect, since the token was made with it.
        cases.push_back({false, "alice", Env::eTokIv, Token(Env::eTokIv, "123456789012", iv), false, iv});
        // Empty but not null, the counterpart of the null protect case above.
        cases.push_back({false, "alice", Env::eTokNumeric, "", false});
        // Other algorithms keep the whole load either way.
        cases.push_back({true, "alice", Env::eAes256, "secret value"});
        cases.push_back({true, "alice", Env::eFf1Numeric, "5555666677778888"});
        // The value is protected by alice and then unprotected by denied2, so this case covers a
        // user other than the one who made it.
        cases.push_back({false, "denied2", Env::eFf1Numeric, Token(Env::eFf1Numeric, "5555666677778888")});
        return cases;
    }

};

// One policy from start to end, so no cached decision is dropped by a new publication between the
// calls.
TEST_F(CachedTokenCallTest, CachedCallsAnswerAsWithTheWholeSlot)
{
    ExpectSameAnswers(Cases());
}

// Walks one provider through a new policy, then new codebooks, then tokenization switched off. The
// steps build on each other: each change arrives while sessions from the state before it still
// exist.
TEST_F(CachedTokenCallTest, AnswersMatchAfterARepublicationAndACodebookReload)
{
    // Fills the cache under the first policy, so the publication below has something to replace.
    ExpectSameAnswers({{true, "alice", Env::eTokNumeric, "1234567890"}});
    // Empty-string mode 1 with the next policy.
    ASSERT_TRUE(env->Publish(1100, 0, 1));
    // The case list is built again after the publication, so its tokens come from the policy now
    // in force.
    ExpectSameAnswers(Cases());
    // New codebooks behind the same policy: the kept elements are resolved again.
    const std::string before = Token(Env::eTokNumeric, "1234567890");
    // The token in before was made with the old codebooks and is unprotected with the new ones.
    // The comparison is among the three calls of a case, so it asks for a steady answer and not
    // for the clear value.
    ASSERT_TRUE(env->PublishCodebooks(8));
    ExpectSameAnswers({{true, "alice", Env::eTokNumeric, "1234567890"},
                       {false, "alice", Env::eTokNumeric, before},
                       {true, "viewer", Env::eTokNumeric, "1234567890"}});
    // Tokenization switched off.
    ASSERT_TRUE(env->Publish(1300, 0, 0, 0));
    // Uses the same two calls that were answered above, so an answer kept from the time
    // tokenization was on would be noticed.
    ExpectSameAnswers({{true, "alice", Env::eTokNumeric, "1234567890"}, {false, "alice", Env::eTokNumeric, before}});
}

} // namespace

namespace
{

// One call of a session as a client makes it, and what it must answer
// whatever the calls before it left in the provider's caches.
enum eKind
{
    // The kind picks both the handler method that Run calls and the counter it watches. HMAC calls
    // and access checks are measured on the protect counter.
    eProtect,
    eUnprotect,
    eHmacCall,
    eReprotect,
    eCheck,
    eBulkUnprotect,
};

// What the output must be: null, the clear value, a protected value (not
// empty, not the clear), or exactly m_expected.
enum eOut
{
    eNull,
    eClear,
    eProtected,
    // Compares the value alone; the null flag is not asked for.
    eExactly,
};

// One row of a session script. It is filled by position, so a new field belongs at the end, or the
// existing rows shift. For example, a row ending in eNull, -1, 0, 0, 8 means: null output, records
// not asked, nothing counted, no old element, access bits 8.
struct stStep
{
    const char* m_pWhat;
    eKind m_eKind;
    // A bare pointer, so a name built at run time must live until Run returns.
    const char* m_pUser;
    int m_i4Element;
    unsigned int m_ui4DataType;
    std::string m_input;
    int m_i4Rc;
    unsigned int m_ui4Code;
    unsigned int m_ui4Severity;
    eOut m_eOut;
    int m_i4Records; // audit records the call writes; -1: not asked
    long long m_i8Counted = 0; // added to the counter of the call's kind
    int m_i4OldElement = 0;    // reprotect: the element the value comes from
    unsigned int m_ui4Access = 0; // check access: the bits asked for; protect: the flags
    std::string m_expected = "";
};

// Runs scripted sessions against one provider and checks each step against the answer written in
// its row, so a wrong answer is caught even when first and later calls agree on it.
class DecisionTest : public CZavHandlerFixture
{
protected:
    DecisionTest() : CZavHandlerFixture(140) {}

    // The rows and the mask test rely on its form: 11 characters, of which the last four stay
    // readable under the mask.
    static constexpr const char* kClear = "secret 1234";
    static constexpr int kUnknown = -1; // a data element the policy lacks

    static const char* Named(int element) { return element == kUnknown ? "NOSUCHELEMENT" : Env::Name(element); }

    // Protects a value as alice, without an IV, to get input for later steps. The call also opens
    // a session for alice on that element, which some tests count on when they expect a later
    // protect to write no audit record.
    std::string Protected(int element, const std::string& clear)
    {
        std::vector<unsigned char> out(1024);
        unsigned int length = static_cast<unsigned int>(out.size());
        unsigned int isNull = 1;
        stZAV_ACTION_RESULT result{};
        EXPECT_EQ(1, handler->Protect(0, 0, 0, "alice", 0, 1, Env::Name(element), nullptr, 0, nullptr, 0, nullptr,
                                      reinterpret_cast<const unsigned char*>(clear.data()),
                                      static_cast<unsigned int>(clear.size()), 0, out.data(), length, isNull, result,
                                      nullptr, 0));
        return std::string(reinterpret_cast<char*>(out.data()), length);
    }

    // The counter share as the metering job reads it, nothing drained.
    long long RawCounter(int type) const
    {
        // The counters are 8 bytes each and start 16 bytes into the share, so type 2 is read at
        // offset 32. Run must have set the share pointer first. Copying the bytes avoids any
        // demand on alignment.
        long long v = 0;
        std::memcpy(&v, static_cast<unsigned char*>(m_pCounterShare) + 16 + 8 * type, sizeof(v));
        return v;
    }

    // Makes the calls in order and checks each one fully before the next. The clear value must not
    // be empty: an empty string is found in any text, which would fail the searches below. Tests
    // whose steps use different clear values call this once for each of them.
    void Run(const std::vector<stStep>& steps, const std::string& clear)
    {
        m_pCounterShare = env->ShmObjects().m_pCounterShare;
        for (const stStep& s : steps)
        {
            SCOPED_TRACE(s.m_pWhat);
            const unsigned int records = env->LogHeader().m_ui4Count;
            const int counter = s.m_eKind == eReprotect                               ? ZAV_COUNTER_REPROTECT
                                : s.m_eKind == eUnprotect || s.m_eKind == eBulkUnprotect ? ZAV_COUNTER_UNPROTECT
                                                                                          : ZAV_COUNTER_PROTECT;
            // Taken just before the call, so the difference at the end belongs to this step alone.
            const long long counted = RawCounter(counter);
            // The caller's buffer holds no clear byte before the call.
            std::vector<unsigned char> out(1024, 0xA5);
            unsigned int length = static_cast<unsigned int>(out.size());
            unsigned int isNull = 0;
            stZAV_ACTION_RESULT result{};
            const auto* in = reinterpret_cast<const unsigned char*>(s.m_input.data());
            const auto inLength = static_cast<unsigned int>(s.m_input.size());
            const char* name = Named(s.m_i4Element);
            int rc = 0;
            switch (s.m_eKind)
            {
            case eProtect:
                rc = handler->Protect(s.m_ui4Access, 0, s.m_ui4DataType, s.m_pUser, 0, 1, name, nullptr, 0, nullptr, 0,
                                      nullptr, in, inLength, 0, out.data(), length, isNull, result, nullptr, 0);
                break;
            case eUnprotect:
                rc = handler->UnProtect(0, 0, s.m_ui4DataType, s.m_pUser, 0, 1, name, nullptr, 0, nullptr, 0,
                                        nullptr, in, inLength, 0, out.data(), length, isNull, result, nullptr, 0);
                break;
            case eHmacCall:
                rc = handler->HmacProtect(s.m_ui4DataType, 0, s.m_pUser, 0, 1, name, in, inLength, out.data(), length,
                                          result, nullptr, 0);
                // An HMAC call has no null flag to fill, so an empty output stands for null and
                // the shared checks below can be used.
                isNull = length == 0 ? 1 : 0;
                break;
            case eReprotect:
                rc = handler->ReProtect(0, 0, s.m_ui4DataType, s.m_pUser, 0, 1, name, Named(s.m_i4OldElement),
                                        nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, in, inLength, 0,
                                        out.data(), length, isNull, result, nullptr, 0);
                break;
            case eCheck:
                rc = handler->CheckAccess(static_cast<unsigned char>(s.m_ui4Access), name,
                                          static_cast<unsigned int>(std::strlen(name)), s.m_pUser,
                                          static_cast<unsigned int>(std::strlen(s.m_pUser)), 1, result, nullptr, 0);
                // An access check returns no data. Setting an empty null answer lets its rows
                // expect eNull like any other refused call.
                length = 0;
                isNull = 1;
                break;
            case eBulkUnprotect:
            {
                // The input twice: the good value, then one that fails.
                std::deque<stP_DATA_ITEM> items(2);
                // Changing the last byte spoils the second item while the first stays good. The
                // input must not be empty, or there is no last byte to change.
                std::string bad = s.m_input;
                bad.back() = static_cast<char>(bad.back() ^ 0x5A);
                // The item type wants a writable pointer, though this one leads into the step's
                // own constant input, which must stay unchanged.
                items[0].m_pData = const_cast<unsigned char*>(in);
                items[1].m_pData = reinterpret_cast<unsigned char*>(&bad[0]);
                for (auto& i : items)
                    i.m_ui4Length = i.m_ui4Capacity = inLength;
                std::deque<stP_DATA_ITEM> answers;
                int failed = -1;
                rc = handler->BulkUnProtect(0, s.m_pUser, 0, 1, 0, s.m_ui4DataType, name, nullptr, 0, nullptr, 0,
                                            nullptr, items, answers, failed, result, nullptr, 0);
                length = 0;
                isNull = 1;
                // A bulk call must answer every item, also the one that failed. The good answer is
                // copied into the common buffer so the checks below treat it like a single call's
                // output.
                if (answers.size() == 2)
                {
                    std::memcpy(out.data(), answers[0].m_pData, answers[0].m_ui4Length);
                    length = answers[0].m_ui4Length;
                    isNull = answers[0].m_ui1IsNull;
                    // The spoiled item comes back as null with length 0, whatever became of the
                    // good one.
                    EXPECT_EQ(1u, answers[1].m_ui1IsNull);
                    EXPECT_EQ(0u, answers[1].m_ui4Length);
                }
                else
                    ADD_FAILURE() << "answers " << answers.size();
                // The answer buffers belong to the caller and are released here, also when their
                // number was wrong.
                for (auto& a : answers)
                    std::free(a.m_pData);
                break;
            }
            }
            // As in the other fixture, a length beyond the buffer gives an empty value instead of
            // a read past its end.
            const std::string value(reinterpret_cast<char*>(out.data()), length <= out.size() ? length : 0);
            EXPECT_EQ(s.m_i4Rc, rc) << handler->GetErrorText().c_str();
            EXPECT_EQ(s.m_ui4Code, result.m_ui4LogReturnCode);
            EXPECT_EQ(s.m_ui4Severity, result.m_ui4Severity);
            switch (s.m_eOut)
            {
            case eNull:
                EXPECT_EQ(1u, isNull);
                EXPECT_TRUE(value.empty());
                break;
            case eClear:
                EXPECT_EQ(0u, isNull);
                EXPECT_EQ(clear, value);
                break;
            case eProtected:
                EXPECT_EQ(0u, isNull);
                EXPECT_FALSE(value.empty());
                // Looks for the clear anywhere in the output, so a value that merely has bytes
                // added around it does not pass as protected.
                EXPECT_EQ(std::string::npos, value.find(clear));
                break;
            case eExactly:
                EXPECT_EQ(s.m_expected, value);
                break;
            }
            // Past the answer the caller's buffer holds none of the clear.
            const std::string rest(reinterpret_cast<char*>(out.data()) + value.size(), out.size() - value.size());
            // Searches for the first six characters only, so a partly erased value is found too:
            // for "secret 1234" it looks for "secret".
            EXPECT_EQ(std::string::npos, rest.find(clear.substr(0, 6)));
            if (s.m_i4Records >= 0)
            {
                EXPECT_EQ(static_cast<unsigned int>(s.m_i4Records), env->LogHeader().m_ui4Count - records);
            }
            // Checked for each step without exception. A cached call must still be counted even
            // when it writes no audit record, and a refused one must add nothing.
            EXPECT_EQ(s.m_i8Counted, RawCounter(counter) - counted);
        }
    }

    // Borrowed from the environment and set again at the start of each Run; null until then.
    void* m_pCounterShare = nullptr;
};

// A user with a mask never gets a value unmasked: text data types are
// masked, the integer's raw bytes are answered null, in any order of the
// session's calls.
TEST_F(DecisionTest, MasksCoverEveryDataType)
{
    const std::string aes = Protected(Env::eAes256, kClear);
    // The clear value has 11 characters: the first 7, "secret ", become asterisks and the last 4,
    // "1234", stay.
    const std::string masked = "*******1234";
    std::vector<stStep> steps;
    // Type 4 is placed between the text types and some types return later, so each kind of answer
    // follows the other for the same user and element. The two calls of type 4 must give null and
    // the other six the masked text.
    for (unsigned int type : {0u, 4u, 3u, 1u, 4u, 2u, 0u, 3u})
    {
        if (type == 4)
            steps.push_back({"raw integer bytes", eUnprotect, "viewer", Env::eAes256, 4, aes, 1,
                             ZAV_LRC_UNPROTECT_FAILED, ZAV_SEVERITY_ERROR, eNull, -1, 0});
        else
            steps.push_back({"text", eUnprotect, "viewer", Env::eAes256, type, aes, 1, ZAV_LRC_UNPROTECT_OK,
                             ZAV_SEVERITY_SUCCESS, eExactly, -1, 1, 0, 0, masked});
    }
    // The code and the warning come from the spoiled second item, while the good first item is
    // still answered masked and is the one unprotect counted.
    steps.push_back({"a bulk call", eBulkUnprotect, "viewer", Env::eAes256, 3, aes, 1, ZAV_LRC_INTEGRITY_FAILED,
                     ZAV_SEVERITY_WARNING, eExactly, -1, 1, 0, 0, masked});
    // Here the good item is refused as well, since its raw bytes cannot be masked, so nothing is
    // counted.
    steps.push_back({"a bulk call of raw bytes", eBulkUnprotect, "viewer", Env::eAes256, 4, aes, 1,
                     ZAV_LRC_UNPROTECT_FAILED, ZAV_SEVERITY_WARNING, eNull, -1, 0});
    Run(steps, kClear);
}

// A cached decision answers only a call that its first call would have
// decided alike: action, function, data type and the rights tested are
// part of the session, and a call refused by the fit checks is refused on
// every call.
TEST_F(DecisionTest, EveryCallIsDecidedAsItsFirstCallWouldBe)
{
    const std::string ff1Clear = "0123456789";
    const std::string ff1 = Protected(Env::eFf1Numeric, ff1Clear);
    const std::string aes = Protected(Env::eAes256, kClear);
    // The supported text call is repeated after the refused date type. It must still succeed, and
    // its 0 records show that it was answered from the session of the first row, while the counter
    // still rises by 1. The refused calls write a record each time.
    Run({
            {"ff1 text", eUnprotect, "alice", Env::eFf1Numeric, 0, ff1, 1, ZAV_LRC_UNPROTECT_OK, 0, eClear, -1, 1},
            {"ff1 date type", eUnprotect, "alice", Env::eFf1Numeric, 3, ff1, 1, ZAV_LRC_UNSUPPORTED,
             ZAV_SEVERITY_ERROR, eNull, 1, 0},
            {"ff1 date type again", eUnprotect, "alice", Env::eFf1Numeric, 3, ff1, 1, ZAV_LRC_UNSUPPORTED,
             ZAV_SEVERITY_ERROR, eNull, 1, 0},
            {"ff1 text again", eUnprotect, "alice", Env::eFf1Numeric, 0, ff1, 1, ZAV_LRC_UNPROTECT_OK, 0, eClear, 0,
             1},
            // A refused unprotect keeps its no-access answer after a check.
            {"check refused", eCheck, "denied2", Env::eFf1Numeric, 0, "", 1, ZAV_LRC_PERMISSION_DENIED,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 8},
            {"protected value answered", eUnprotect, "denied2", Env::eFf1Numeric, 0, ff1, 1,
             ZAV_LRC_PERMISSION_DENIED, ZAV_SEVERITY_SUCCESS, eExactly, 1, 0, 0, 0, ff1},
        },
        ff1Clear);
    // The order sets traps for a decision kept too broadly. An HMAC on the same element comes
    // between two protects, a protect that asks for another right comes between two reprotects,
    // and a check comes before each unprotect. After the granted check alice's unprotect must
    // still write its own record; only the repeat writes none.
    Run({
            {"aes protect", eProtect, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_PROTECT_OK, 0, eProtected, -1, 1},
            {"hmac of an aes element", eHmacCall, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_UNSUPPORTED,
             ZAV_SEVERITY_ERROR, eNull, 1, 0},
            {"hmac again", eHmacCall, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_UNSUPPORTED, ZAV_SEVERITY_ERROR,
             eNull, 1, 0},
            {"aes protect again", eProtect, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_PROTECT_OK, 0, eProtected,
             0, 1},
            // reader holds protect and unprotect, which a reprotect tests;
            // a protect that asks for the reprotect right tests that one.
            {"reprotect", eReprotect, "reader", Env::eAes256, 0, aes, 1, ZAV_LRC_PROTECT_OK, 0, eProtected, -1, 1,
             Env::eAes256},
            {"protect asking the reprotect right", eProtect, "reader", Env::eAes256, 0, kClear, 1,
             ZAV_LRC_PERMISSION_DENIED, ZAV_SEVERITY_ERROR, eNull, -1, 0, 0, 2},
            {"reprotect again", eReprotect, "reader", Env::eAes256, 0, aes, 1, ZAV_LRC_PROTECT_OK, 0, eProtected, -1,
             1, Env::eAes256},
            // A check of the unprotect right is no unprotect.
            {"check refused", eCheck, "denied1", Env::eAes256, 0, "", 1, ZAV_LRC_PERMISSION_DENIED,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 8},
            {"refused unprotect raises", eUnprotect, "denied1", Env::eAes256, 0, aes, 1, ZAV_LRC_PERMISSION_DENIED,
             ZAV_SEVERITY_REFUSED_EXCEPTION, eNull, 1, 0},
            {"check refused", eCheck, "denied2", Env::eAes256, 0, "", 1, ZAV_LRC_PERMISSION_DENIED,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 8},
            {"no protected value from a block cipher", eUnprotect, "denied2", Env::eAes256, 0, aes, -1,
             ZAV_LRC_PERMISSION_DENIED, ZAV_SEVERITY_WARNING, eNull, -1, 0},
            {"check granted", eCheck, "alice", Env::eAes256, 0, "", 1, ZAV_LRC_ACCESS_GRANTED, 0, eNull, -1, 0, 0,
             8},
            {"audited unprotect", eUnprotect, "alice", Env::eAes256, 0, aes, 1, ZAV_LRC_UNPROTECT_OK, 0, eClear, 1,
             1},
            {"cached unprotect", eUnprotect, "alice", Env::eAes256, 0, aes, 1, ZAV_LRC_UNPROTECT_OK, 0, eClear, 0,
             1},
        },
        kClear);
}

// A call that is evaluated but not recorded (a user name too long for the
// session key) saves its decision nowhere: the session in slot 0 keeps its
// own.
TEST_F(DecisionTest, UnrecordedCallsSaveNoDecision)
{
    const std::string aes = Protected(Env::eAes256, kClear); // the provider's first session: slot 0
    // Kept in a local string because the steps hold only a pointer to its characters.
    const std::string longUser(300, 'u');
    // Alice's protects expect 0 records since her session was opened by the call that made the
    // input. Had the refusal of the long name been stored in slot 0, she would get that refusal
    // instead of a protected value.
    Run({
            {"long user", eProtect, longUser.c_str(), Env::eAes256, 0, kClear, -18, ZAV_LRC_USER_NAME_TOO_LONG,
             ZAV_SEVERITY_ERROR, eNull, -1, 0},
            {"slot 0's session", eProtect, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_PROTECT_OK, 0, eProtected,
             0, 1},
            {"long user again", eUnprotect, longUser.c_str(), Env::eAes256, 0, aes, -18, ZAV_LRC_USER_NAME_TOO_LONG,
             ZAV_SEVERITY_ERROR, eNull, -1, 0},
            {"slot 0's session again", eProtect, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_PROTECT_OK, 0,
             eProtected, 0, 1},
        },
        kClear);
}

// A grant whose key did not load never transforms, on a single call or a
// reprotect, first or later.
TEST_F(DecisionTest, KeysThatDidNotLoadNeverTransform)
{
    // Made before the new policy is published, while the key is still there, so the reprotect
    // below has a valid source value.
    const std::string aes = Protected(Env::eAes256, kClear);
    // Both settings must be changed before Publish, so that the policy the steps run under carries
    // them.
    env->m_hmacKeyLength = 0;
    env->m_currentKeyId = 9; // the key-id element names a key the policy lacks
    ASSERT_TRUE(env->Publish(1001));
    const stStep hmac{"hmac", eHmacCall, "alice", Env::eHmac, 0, kClear, 1, ZAV_LRC_KEY_NOT_LOADED,
                      ZAV_SEVERITY_ERROR, eNull, 1, 0};
    const stStep keyId{"key-id element", eProtect, "alice", Env::eAes256KeyId, 0, kClear, 1, ZAV_LRC_KEY_NOT_LOADED,
                       ZAV_SEVERITY_ERROR, eNull, 1, 0};
    // The source element has its key and only the target lacks one, so the failure must come from
    // the target side.
    const stStep reprotect{"reprotect into it", eReprotect, "alice", Env::eAes256KeyId, 0, aes, 1,
                           ZAV_LRC_KEY_NOT_LOADED, ZAV_SEVERITY_ERROR, eNull, 1, 0, Env::eAes256};
    // Each call stands twice in a row, so the repeat meets the session the first one left. Both
    // must give the same error, write a record and count nothing. The last row shows that elements
    // with a loaded key still work under this policy.
    Run({hmac, hmac, keyId, keyId, reprotect, reprotect,
         {"a key that loads", eProtect, "alice", Env::eAes256, 0, kClear, 1, ZAV_LRC_PROTECT_OK, 0, eProtected, -1,
          1}},
        kClear);
    stP_KEY empty;
    std::memset(&empty, 0, sizeof(empty));
    unsigned char out[20];
    unsigned int length = 0;
    // Below the handler, the signing function itself must not report success for a blank key
    // structure. The 11 is the length of kClear.
    EXPECT_NE(1, zavSignData(&empty, kClear, 11, out, &length));
}

// A refusal or a warning is an answer with the provider's code; a bulk call
// with one bad item answers the good ones; a failed unprotect leaves no
// clear byte behind (checked for every step).
TEST_F(DecisionTest, RefusalsAreAnswers)
{
    const std::string aes = Protected(Env::eAes256, kClear);
    // Flips one bit of the last byte, so the length stays valid and the fault shows only when the
    // value is decrypted.
    std::string broken = aes;
    broken.back() = static_cast<char>(broken.back() ^ 0x01);
    // Apart from the bulk row, every step is a single call that returns 1 although it was refused
    // or failed, so callers have to look at the code and severity. The broken value is tried
    // twice: the repeat must fail, write its record and count nothing, just like the first.
    Run({
            {"check refused", eCheck, "reader", Env::eAes256, 0, "", 1, ZAV_LRC_PERMISSION_DENIED,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 4},
            {"unknown element", eProtect, "alice", kUnknown, 0, kClear, 1, ZAV_LRC_DATAELEMENT_UNKNOWN,
             ZAV_SEVERITY_ERROR, eNull, 1, 0},
            {"bulk with a bad item", eBulkUnprotect, "alice", Env::eAes256, 0, aes, 1, ZAV_LRC_INTEGRITY_FAILED,
             ZAV_SEVERITY_WARNING, eClear, -1, 1},
            {"broken padding", eUnprotect, "reader", Env::eAes256, 0, broken, 1, ZAV_LRC_INTEGRITY_FAILED,
             ZAV_SEVERITY_ERROR, eNull, 1, 0},
            {"broken padding again", eUnprotect, "reader", Env::eAes256, 0, broken, 1, ZAV_LRC_INTEGRITY_FAILED,
             ZAV_SEVERITY_ERROR, eNull, 1, 0},
        },
        kClear);
}

// A refused or failed reprotect leaves nothing a later call rides on: the
// sides it never decided are not kept, and a reprotect session is not an
// access check.
TEST_F(DecisionTest, FailedReprotectsLeaveNothingBehind)
{
    // The same clear value is protected under both elements, so a reprotect can run in either
    // direction and one search text serves all steps.
    const std::string tokenClear = "0123456789012345";
    const std::string token = Protected(Env::eTokNumeric, tokenClear);
    const std::string aes = Protected(Env::eAes256, tokenClear);
    // The failed first row shares its source element with the second and its user with the next
    // two, which must both succeed. For the unknown user the severity tells the calls apart: a
    // check answers with a warning and a reprotect with an error, so a check answered from the
    // reprotect's session would show the wrong one.
    Run({
            {"into an unknown element", eReprotect, "alice", kUnknown, 0, token, 1,
             ZAV_LRC_DATAELEMENT_UNKNOWN, ZAV_SEVERITY_ERROR, eNull, -1, 0, Env::eTokNumeric},
            {"from the token element", eReprotect, "alice", Env::eAes256, 0, token, 1, ZAV_LRC_PROTECT_OK, 0,
             eProtected, -1, 1, Env::eTokNumeric},
            {"into the token element", eReprotect, "alice", Env::eTokNumeric, 0, aes, 1, ZAV_LRC_PROTECT_OK, 0,
             eProtected, -1, 1, Env::eAes256},
            {"check the user unknown", eCheck, "nobody", Env::eAes256, 0, "", 1, ZAV_LRC_USER_UNKNOWN,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 4},
            {"reprotect by an unknown user", eReprotect, "nobody", Env::eAes256, 0, token, 1, ZAV_LRC_USER_UNKNOWN,
             ZAV_SEVERITY_ERROR, eNull, -1, 0, Env::eTokNumeric},
            {"check the user unknown again", eCheck, "nobody", Env::eTokNumeric, 0, "", 1, ZAV_LRC_USER_UNKNOWN,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 4},
            {"check the user unknown again", eCheck, "nobody", Env::eAes256, 0, "", 1, ZAV_LRC_USER_UNKNOWN,
             ZAV_SEVERITY_WARNING, eNull, -1, 0, 0, 4},
        },
        tokenClear);
}

} // namespace
