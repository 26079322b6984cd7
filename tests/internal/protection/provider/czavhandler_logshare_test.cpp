/*
 * Fills the shared audit log through handler calls and checks that a call whose record cannot be
 * stored fails and hands out no value. The first fixture adds a protect that asks for a record
 * each time; the second builds on it, protects a value during setup and folds four kinds of call
 * into one answer structure, so that the same checks fit them. The retry pause must be zero before
 * a call meets a full share, and teardown sets it to 60 and 10 again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "czavhandler.h"
#include "czavmanager.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "zavhandlerfixture.h"
#include "zavproviderenv.h"

namespace
{

using Env = CZavProviderEnv;

// Records the log share takes before a writer finds it full.
constexpr unsigned int kLogCapacity = (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;

class HandlerLogShareTest : public CZavHandlerFixture
{
protected:
    HandlerLogShareTest() : CZavHandlerFixture(130) {}

    void TearDown() override
    {
        // The pause is set through a free function and not held by the fixture, so a zero left by
        // a test body would outlive the fixture and reach later tests.
        zavSetLogRetryPause(60, 10);
        CZavHandlerFixture::TearDown();
    }

    // A protect with the first-call flag set: audited on every call.
    int FirstCallProtect(const std::string& value, std::string& out, stZAV_ACTION_RESULT& result)
    {
        // The length goes in as the room of the buffer, 256 bytes, and comes back as the size of
        // the result.
        std::vector<unsigned char> buffer(256);
        unsigned int length = static_cast<unsigned int>(buffer.size());
        unsigned int outNull = 0;
        result = stZAV_ACTION_RESULT{};
        const int rc = handler->Protect(1, 0, 0, "alice", 0, 1, Env::Name(Env::eAes256), nullptr, 0, nullptr, 0,
                                        nullptr, reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<unsigned int>(value.size()), 0, buffer.data(), length, outNull,
                                        result, "127.0.0.1", 9);
        // The length counts as a result size just when the call returned 1; after a failure the
        // text is emptied, so a caller cannot mistake leftover buffer bytes for a value.
        out.assign(reinterpret_cast<const char*>(buffer.data()), rc == 1 ? length : 0);
        return rc;
    }

};

TEST_F(HandlerLogShareTest, FirstCallRunFillsTheShareAndLeavesThePolicyIntact)
{
    std::string reference;
    stZAV_ACTION_RESULT result{};
    // This call supplies the reference output and the first record, which is why the loop below
    // starts at 2: call n must leave exactly n records.
    ASSERT_EQ(1, FirstCallProtect("4111111111111111", reference, result));
    ASSERT_EQ(1u, env->LogHeader().m_ui4Count);

    // Every call adds one record until the share holds all it can.
    for (unsigned int n = 2; n <= kLogCapacity; ++n)
    {
        std::string out;
        ASSERT_EQ(1, FirstCallProtect("4111111111111111", out, result)) << "call " << n;
        ASSERT_EQ(reference, out) << "call " << n;
        ASSERT_EQ(n, env->LogHeader().m_ui4Count) << "call " << n;
    }
    // The header is copied while the share is full, so that the count and byte total can be
    // compared again after the refused call.
    const stLogShareHeader full = env->LogHeader();
    EXPECT_EQ(kLogCapacity * ZAV_LOG_RECORD_SIZE, full.m_ui4Bytes);
    const stLogRecord last = env->LogRecord(kLogCapacity - 1);
    EXPECT_STREQ("alice", last.m_szUserName);
    EXPECT_STREQ("AES256", last.m_szDataElement);
    EXPECT_EQ(ZAV_LRC_PROTECT_OK, static_cast<unsigned int>(last.m_i4LogReturnCode));
    // The counter moves with the calls: one for the reference and kLogCapacity - 1 in the loop.
    EXPECT_EQ(static_cast<long long>(kLogCapacity), env->Counter(ZAV_COUNTER_PROTECT));

    // A full share takes nothing more, and a value whose record is lost
    // does not come out.
    zavSetLogRetryPause(0, 0);
    std::string out;
    // A record that finds no room turns the whole protect into -16, although the same value was
    // protected in the calls before.
    EXPECT_EQ(-16, FirstCallProtect("4111111111111111", out, result));
    EXPECT_EQ(ZAV_SEVERITY_ERROR, result.m_ui4Severity);
    EXPECT_EQ(full.m_ui4Count, env->LogHeader().m_ui4Count);
    EXPECT_EQ(full.m_ui4Bytes, env->LogHeader().m_ui4Bytes);
}

// What one audited call through the handler gave back.
struct stAnswer
{
    int m_i4Rc = 0;
    // An item flagged null is kept as an empty vector, whatever length it reports.
    std::vector<std::vector<unsigned char>> m_values; // one per output item handed out
    std::vector<unsigned int> m_nulls;
    stZAV_ACTION_RESULT m_result{};
    std::string m_error;
    bool m_bufferWiped = true; // the caller's output buffer holds no leftover bytes
};

// Picks the handler entry point that Call uses; the three single-value kinds share one output
// buffer, while bulk has its own item lists.
enum eCall
{
    eSingleProtect,
    eSingleUnprotect,
    eBulkProtect,
    eReprotect,
};

class HandlerAuditFailureTest : public HandlerLogShareTest
{
protected:
    void SetUp() override
    {
        HandlerLogShareTest::SetUp();
        // An ASSERT failing in the base SetUp leaves just that function, so its failure is looked
        // up here before the handler is used.
        if (HasFatalFailure())
            return;
        zavSetLogRetryPause(0, 0);
        const stAnswer p = Call(eSingleProtect, "4111111111111111");
        ASSERT_EQ(1, p.m_i4Rc) << p.m_error;
        // Later cases need input that unprotects, and it has to be made now, while the share still
        // takes records.
        protectedValue.assign(p.m_values.at(0).begin(), p.m_values.at(0).end());
    }

    // Every call carries the first-call flag, so its audit record is due.
    stAnswer Call(eCall call, const std::string& value)
    {
        stAnswer a;
        const auto* in = reinterpret_cast<const unsigned char*>(value.data());
        const auto inLength = static_cast<unsigned int>(value.size());
        // The buffer starts zeroed, so a nonzero byte past the returned length can only have been
        // written by the call.
        std::vector<unsigned char> buffer(256, 0);
        unsigned int length = static_cast<unsigned int>(buffer.size());
        unsigned int isNull = 0;
        const char* de = Env::Name(Env::eAes256);
        switch (call)
        {
        case eSingleProtect:
            a.m_i4Rc = handler->Protect(1, 0, 0, "alice", 0, 1, de, nullptr, 0, nullptr, 0, nullptr, in, inLength, 0,
                                        buffer.data(), length, isNull, a.m_result, "127.0.0.1", 9);
            break;
        case eSingleUnprotect:
            a.m_i4Rc = handler->UnProtect(1, 0, 0, "alice", 0, 1, de, nullptr, 0, nullptr, 0, nullptr, in, inLength,
                                          0, buffer.data(), length, isNull, a.m_result, "127.0.0.1", 9);
            break;
        case eReprotect:
            a.m_i4Rc = handler->ReProtect(1, 0, 0, "alice", 0, 1, Env::Name(Env::eAes256KeyId), de, nullptr, 0,
                                          nullptr, 0, nullptr, 0, nullptr, 0, nullptr, in, inLength, 0, buffer.data(),
                                          length, isNull, a.m_result, "127.0.0.1", 9);
            break;
        case eBulkProtect:
        {
            std::deque<stP_DATA_ITEM> items, out;
            for (int i = 0; i < 3; ++i)
            {
                stP_DATA_ITEM item{};
                item.m_pData = const_cast<unsigned char*>(in);
                item.m_ui4Length = inLength;
                item.m_ui4Capacity = inLength;
                items.push_back(item);
            }
            int failed = -1;
            // Bulk output is allocated by the handler, one buffer per item, and the loop below
            // copies each before freeing it.
            a.m_i4Rc = handler->BulkProtect(1, "alice", 0, 1, 0, 0, de, nullptr, 0, nullptr, 0, nullptr, items, out,
                                            failed, a.m_result, "127.0.0.1", 9, 1);
            for (auto& o : out)
            {
                a.m_values.emplace_back(o.m_pData, o.m_pData + (o.m_ui1IsNull != 0 ? 0 : o.m_ui4Length));
                a.m_nulls.push_back(o.m_ui1IsNull);
                std::free(o.m_pData);
            }
            a.m_error = handler->GetErrorText().c_str();
            // Bulk returns here because the shared buffer was not used; falling through would add
            // a 256-byte value that no call produced.
            return a;
        }
        }
        a.m_values.emplace_back(buffer.begin(), buffer.begin() + length);
        a.m_nulls.push_back(isNull);
        // With a returned length of 0 this scans all 256 bytes, so a failed call that left part of
        // its result behind is noticed.
        for (size_t i = length; i < buffer.size(); ++i)
            a.m_bufferWiped = a.m_bufferWiped && buffer[i] == 0;
        a.m_error = handler->GetErrorText().c_str();
        return a;
    }

    std::string protectedValue;
};

TEST_F(HandlerAuditFailureTest, CallWhoseRecordIsLostFails)
{
    const struct
    {
        eCall call;
        // Unprotect and reprotect need a value protected under AES256, the others start from clear
        // text.
        bool protectedInput;
    } cases[] = {{eSingleProtect, false}, {eSingleUnprotect, true}, {eBulkProtect, false}, {eReprotect, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        const std::string input = c.protectedInput ? protectedValue : "4111111111111111";
        // The same call goes through while the share takes records.
        env->EmptyLog();
        // The good run shows that the input and rights are in order, so the failure that follows
        // can come from the full share alone.
        const stAnswer fine = Call(c.call, input);
        ASSERT_EQ(1, fine.m_i4Rc) << fine.m_error;
        ASSERT_FALSE(fine.m_values.empty());
        ASSERT_FALSE(fine.m_values[0].empty());
        ASSERT_EQ(ZAV_SEVERITY_SUCCESS, fine.m_result.m_ui4Severity);

        env->FillLog();
        const stAnswer lost = Call(c.call, input);
        EXPECT_EQ(-16, lost.m_i4Rc);
        EXPECT_NE(std::string::npos, lost.m_error.find("Failed to generate audit log")) << lost.m_error;
        EXPECT_EQ(ZAV_LRC_INTERNAL, lost.m_result.m_ui4LogReturnCode);
        EXPECT_EQ(ZAV_SEVERITY_ERROR, lost.m_result.m_ui4Severity);
        // A failed bulk call may hand out no items at all; then the loop has nothing to check, and
        // the return code carries the verdict.
        for (size_t i = 0; i < lost.m_values.size(); ++i)
        {
            EXPECT_TRUE(lost.m_values[i].empty()) << i;
            EXPECT_EQ(1u, lost.m_nulls[i]) << i;
        }
        EXPECT_TRUE(lost.m_bufferWiped);
        // The count stays at the capacity, so the failed call neither added a record nor displaced
        // one.
        EXPECT_EQ(Env::kLogCapacity, env->LogHeader().m_ui4Count);
    }
}

} // namespace
