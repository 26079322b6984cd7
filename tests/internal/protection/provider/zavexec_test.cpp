#include <gtest/gtest.h>

#include <cstring>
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

namespace
{

using Env = CZavProviderEnv;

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
    int m_i4Rc = 0;
    std::string m_value;
    unsigned int m_ui4Null = 0;
    stZAV_ACTION_RESULT m_result{};
    std::string m_error;
    unsigned int m_ui4Records = 0;
    stLogRecord m_last{};
    long long m_i8Protects = 0;
    long long m_i8Unprotects = 0;
};

class CachedTokenCallTest : public CZavHandlerFixture
{
protected:
    CachedTokenCallTest() : CZavHandlerFixture(120) {}

    stSeen Call(const stCallCase& c)
    {
        stSeen s;
        const unsigned int recordsBefore = env->LogHeader().m_ui4Count;
        const long long protects = env->Counter(ZAV_COUNTER_PROTECT);
        const long long unprotects = env->Counter(ZAV_COUNTER_UNPROTECT);
        std::vector<unsigned char> out(16906, 0xA5);
        unsigned int length = static_cast<unsigned int>(out.size());
        const auto* iv = c.m_iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(c.m_iv.data());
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
        s.m_value.assign(reinterpret_cast<const char*>(out.data()), length <= out.size() ? length : 0);
        s.m_error = s.m_i4Rc == 1 ? "" : handler->GetErrorText().c_str();
        s.m_ui4Records = env->LogHeader().m_ui4Count - recordsBefore;
        if (s.m_ui4Records != 0)
            s.m_last = env->LogRecord(env->LogHeader().m_ui4Count - 1);
        s.m_i8Protects = env->Counter(ZAV_COUNTER_PROTECT) - protects;
        s.m_i8Unprotects = env->Counter(ZAV_COUNTER_UNPROTECT) - unprotects;
        return s;
    }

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
            const stSeen first = Call(c);
            const stSeen second = Call(c);
            const stSeen decision = Call(c);
            EXPECT_EQ(first.m_i4Rc, decision.m_i4Rc);
            EXPECT_EQ(first.m_value, decision.m_value);
            EXPECT_EQ(first.m_ui4Null, decision.m_ui4Null);
            EXPECT_EQ(first.m_result.m_ui4LogReturnCode, decision.m_result.m_ui4LogReturnCode);
            EXPECT_EQ(first.m_result.m_ui4Severity, decision.m_result.m_ui4Severity);
            EXPECT_EQ(second.m_i4Rc, decision.m_i4Rc);
            EXPECT_EQ(second.m_value, decision.m_value);
            EXPECT_EQ(second.m_ui4Null, decision.m_ui4Null);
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

    std::vector<stCallCase> Cases()
    {
        std::vector<stCallCase> cases;
        const std::string iv = "0123456789abcdef";
        for (int e : {Env::eTokNumeric, Env::eTokAlnum, Env::eTokShort, Env::eTokDecimal})
            for (size_t n : {0, 1, 2, 3, 4, 5, 6, 16, 38, 39, 40, 255, 256, 4095, 4096, 4097})
                cases.push_back({true, "alice", e, std::string(n, '7')});
        cases.push_back({true, "alice", Env::eTokDate, "2020-05-17"});
        cases.push_back({true, "alice", Env::eTokDate, "2020-05-17", false, "", 2});
        cases.push_back({true, "alice", Env::eTokIv, "123456789012", false, iv});
        cases.push_back({true, "alice", Env::eTokNumeric, "", true});
        cases.push_back({true, "alice", Env::eTokNumeric, "12ab34"});
        cases.push_back({true, "alice", Env::eTokNumeric, "123456", false, "", 4});
        cases.push_back({true, "mallory", Env::eTokNumeric, "123456"});
        const std::string token = Token(Env::eTokNumeric, "9876543210");
        for (const char* user : {"alice", "denied0", "denied1", "denied2", "denied3", "viewer", "mallory"})
        {
            cases.push_back({false, user, Env::eTokNumeric, token});
            cases.push_back({true, user, Env::eTokNumeric, "9876543210"});
        }
        cases.push_back({false, "alice", Env::eTokAlnum, Token(Env::eTokAlnum, "abc123XYZ")});
        cases.push_back({false, "alice", Env::eTokIv, Token(Env::eTokIv, "123456789012", iv), false, iv});
        cases.push_back({false, "alice", Env::eTokNumeric, "", false});
        // Other algorithms keep the whole load either way.
        cases.push_back({true, "alice", Env::eAes256, "secret value"});
        cases.push_back({true, "alice", Env::eFf1Numeric, "5555666677778888"});
        cases.push_back({false, "denied2", Env::eFf1Numeric, Token(Env::eFf1Numeric, "5555666677778888")});
        return cases;
    }

};

TEST_F(CachedTokenCallTest, CachedCallsAnswerAsWithTheWholeSlot)
{
    ExpectSameAnswers(Cases());
}

TEST_F(CachedTokenCallTest, AnswersMatchAfterARepublicationAndACodebookReload)
{
    ExpectSameAnswers({{true, "alice", Env::eTokNumeric, "1234567890"}});
    // Empty-string mode 1 with the next policy.
    ASSERT_TRUE(env->Publish(1100, 0, 1));
    ExpectSameAnswers(Cases());
    // New codebooks behind the same policy: the kept elements are resolved again.
    const std::string before = Token(Env::eTokNumeric, "1234567890");
    ASSERT_TRUE(env->PublishCodebooks(8));
    ExpectSameAnswers({{true, "alice", Env::eTokNumeric, "1234567890"},
                       {false, "alice", Env::eTokNumeric, before},
                       {true, "viewer", Env::eTokNumeric, "1234567890"}});
    // Tokenization switched off.
    ASSERT_TRUE(env->Publish(1300, 0, 0, 0));
    ExpectSameAnswers({{true, "alice", Env::eTokNumeric, "1234567890"}, {false, "alice", Env::eTokNumeric, before}});
}

} // namespace
