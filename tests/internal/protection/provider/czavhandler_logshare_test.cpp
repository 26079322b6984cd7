#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "czavhandler.h"
#include "czavmanager.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "zavproviderenv.h"

namespace
{

using Env = CZavProviderEnv;

// Records the log share takes before a writer finds it full.
constexpr unsigned int kLogCapacity = (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;

class HandlerLogShareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = std::make_unique<Env>(130);
        ASSERT_TRUE(env->Ok());
        ASSERT_NE(nullptr, env->Manager());
        CBaseHandler* base = nullptr;
        ASSERT_EQ(1, env->Manager()->GetHandler(&base));
        handler = dynamic_cast<CZavHandler*>(base);
        ASSERT_NE(nullptr, handler);
    }

    void TearDown() override
    {
        zavSetLogRetryPause(60, 10);
        if (handler != nullptr)
            env->Manager()->GiveBackHandlerToOwner(handler);
        env.reset();
    }

    // A protect with the first-call flag set: audited on every call.
    int FirstCallProtect(const std::string& value, std::string& out, stZAV_ACTION_RESULT& result)
    {
        std::vector<unsigned char> buffer(256);
        unsigned int length = static_cast<unsigned int>(buffer.size());
        unsigned int outNull = 0;
        result = stZAV_ACTION_RESULT{};
        const int rc = handler->Protect(1, 0, 0, "alice", 0, 1, Env::Name(Env::eAes256), nullptr, 0, nullptr, 0,
                                        nullptr, reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<unsigned int>(value.size()), 0, buffer.data(), length, outNull,
                                        result, "127.0.0.1", 9);
        out.assign(reinterpret_cast<const char*>(buffer.data()), rc == 1 ? length : 0);
        return rc;
    }

    std::unique_ptr<Env> env;
    CZavHandler* handler = nullptr;
};

TEST_F(HandlerLogShareTest, FirstCallRunFillsTheShareAndLeavesThePolicyIntact)
{
    std::string reference;
    stZAV_ACTION_RESULT result{};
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
    const stLogShareHeader full = env->LogHeader();
    EXPECT_EQ(kLogCapacity * ZAV_LOG_RECORD_SIZE, full.m_ui4Bytes);
    const stLogRecord last = env->LogRecord(kLogCapacity - 1);
    EXPECT_STREQ("alice", last.m_szUserName);
    EXPECT_STREQ("AES256", last.m_szDataElement);
    EXPECT_EQ(ZAV_LRC_PROTECT_OK, static_cast<unsigned int>(last.m_i4LogReturnCode));
    EXPECT_EQ(static_cast<long long>(kLogCapacity), env->Counter(ZAV_COUNTER_PROTECT));

    // A full share takes nothing more, and the value still comes out right.
    zavSetLogRetryPause(0, 0);
    std::string out;
    FirstCallProtect("4111111111111111", out, result);
    EXPECT_EQ(reference, out);
    EXPECT_EQ(full.m_ui4Count, env->LogHeader().m_ui4Count);
    EXPECT_EQ(full.m_ui4Bytes, env->LogHeader().m_ui4Bytes);
}

} // namespace
