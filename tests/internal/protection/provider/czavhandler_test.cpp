/*
 * Drives the handler's value operations against a policy published by the test environment, and
 * checks values, null flags, result codes, audit records and counters. Many tests are tables of
 * cases run through one helper that protects or unprotects and returns what came back; output of a
 * protect is usually fed to an unprotect. Handlers keep sessions cached between calls, so tests
 * repeat a call to reach the cached path and publish a new policy to see the caches dropped. A
 * change to an environment setting counts from the publication that follows it. The last tests
 * cover the handler pool and the record form of the operations.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "czavhandler.h"
#include "czavmanager.h"
#include "pcryptoctx.h"
#include "zavaudit.h"
#include "zavhandlerfixture.h"
#include "zavprovider.h"
#include "zavproviderenv.h"

namespace
{

using Env = CZavProviderEnv;

// What one Run gave back. The return code alone does not tell success: a refused value often
// returns 1 and carries its refusal in the severity and log return code of the result.
struct stOutcome
{
    int m_i4Rc = 0;
    std::string m_value;
    unsigned int m_ui4Null = 0;
    stZAV_ACTION_RESULT m_result{};
};

class HandlerTest : public CZavHandlerFixture
{
protected:
    HandlerTest() : CZavHandlerFixture(120) {}

    // Sends one value through Protect or UnProtect with the first flag at 0, so whether an audit
    // record is written depends on the session and the outcome, not on the caller asking for one.
    stOutcome Run(bool protect, const char* user, int element, const std::string& value, bool isNull = false,
                  const char* encoding = nullptr, const std::string& iv = "", unsigned int dataType = 0)
    {
        stOutcome o;
        // The size matters to EdgeValuesAndLimits: its value of 17000 bytes is longer than these
        // 16906, and the protect is answered with ZAV_LRC_BUFFER_TOO_SMALL.
        std::vector<unsigned char> out(16906);
        unsigned int length = static_cast<unsigned int>(out.size());
        // An empty IV is handed over as a null pointer with length 0, the same as a caller who has
        // none.
        const auto* ivBytes = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
        // A null value has both a null pointer and the null flag; an empty one that is not null
        // keeps a real pointer with length 0. The edge tests rely on that difference.
        const auto* in = isNull ? nullptr : reinterpret_cast<const unsigned char*>(value.data());
        const unsigned char nullFlag = isNull ? 1 : 0;
        const unsigned int ivLength = static_cast<unsigned int>(iv.size());
        const unsigned int inLength = static_cast<unsigned int>(value.size());
        o.m_i4Rc = protect ? handler->Protect(0, 0, dataType, user, 0, 1, Env::Name(element), ivBytes, ivLength, nullptr, 0,
                                              encoding, in, inLength, nullFlag, out.data(), length, o.m_ui4Null,
                                              o.m_result, "127.0.0.1", 9)
                           : handler->UnProtect(0, 0, dataType, user, 0, 1, Env::Name(element), ivBytes, ivLength, nullptr,
                                                0, encoding, in, inLength, nullFlag, out.data(), length, o.m_ui4Null,
                                                o.m_result, "127.0.0.1", 9);
        // The length is applied whatever the return code, so a test that expects an empty value
        // after a refusal also proves that the call brought the length down from 16906 to 0.
        o.m_value.assign(reinterpret_cast<const char*>(out.data()), length);
        return o;
    }

};

// Protects a value under each listed element and unprotects the result, with checks on the shape
// of the protected value in between. The IV, where a case has one, has to be the same both ways.
TEST_F(HandlerTest, EveryFamilyRoundTrips)
{
    struct Case
    {
        int element;
        std::string value;
        // Set where the protected value must have the length of the clear one, with digits where
        // digits were. The AES elements do not keep the length, so they leave it out.
        bool keepsFormat;
        const char* iv;
    };
    const Case cases[] = {
        {Env::eNoEnc, "plain value", true, ""},
        {Env::eAes256, "4111111111111111", false, ""},
        {Env::eAes256KeyId, "hello key id", false, ""},
        {Env::eAes128Iv, "fresh iv per value", false, ""},
        {Env::eDtp2, "1234567890123456", true, ""},
        {Env::eFf1Numeric, "0123456789012345", true, ""},
        {Env::eFf1Card, "4111111111111111", true, ""},
        {Env::eFf1Lower, "hello", true, ""},
        // The IV is mixed in over the alphabet's own numerals (radix 26).
        {Env::eFf1Lower, "helloworld", true, "ABC123"},
        {Env::eFf1Numeric, "9876543210", true, "123"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Env::Name(c.element)) + " " + c.value);
        const stOutcome p = Run(true, "alice", c.element, c.value, false, nullptr, c.iv);
        ASSERT_EQ(1, p.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(0u, p.m_ui4Null);
        EXPECT_EQ(ZAV_LRC_PROTECT_OK, p.m_result.m_ui4LogReturnCode);
        // The element without encryption returns its input, so a protected value that differs is
        // asked of the others alone.
        if (c.element != Env::eNoEnc)
        {
            EXPECT_NE(c.value, p.m_value);
        }
        if (c.keepsFormat)
        {
            // The loop below indexes the protected value by positions of the clear one; a shorter
            // value has to stop the test here.
            ASSERT_EQ(c.value.size(), p.m_value.size());
            for (size_t i = 0; i < c.value.size(); ++i)
            {
                EXPECT_EQ(std::isdigit(c.value[i]) != 0, std::isdigit(p.m_value[i]) != 0) << p.m_value;
            }
        }
        if (c.element == Env::eFf1Lower)
            for (char ch : p.m_value)
            {
                EXPECT_TRUE(ch >= 'a' && ch <= 'z') << p.m_value;
            }
        if (c.element == Env::eFf1Card)
        {
            // For the 16 digits of the card, this compares the first six and the last four,
            // "411111|1111", with the separator keeping the two parts apart. The six digits at
            // index 6 to 11 are free to change.
            EXPECT_EQ(c.value.substr(0, 6) + "|" + c.value.substr(12), p.m_value.substr(0, 6) + "|" + p.m_value.substr(12));
        }
        // The unprotect is given the protected value and not the clear one, so a pass shows that
        // the output alone, with the case's IV, is enough to get the value back.
        const stOutcome u = Run(false, "alice", c.element, p.m_value, false, nullptr, c.iv);
        ASSERT_EQ(1, u.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(c.value, u.m_value);
        EXPECT_EQ(ZAV_LRC_UNPROTECT_OK, u.m_result.m_ui4LogReturnCode);
    }
}

// Values with an IV of their own run on the slot's kept contexts: each gets
// a fresh IV, and what comes out is what the one-shot form reads.
TEST_F(HandlerTest, IvValuesOnKeptContextsReadWithTheOneShotForm)
{
    // The same key bytes are built here as the environment uses for this element; with others the
    // one-shot decrypt below could not read the handler's output.
    const std::vector<unsigned char> bytes = Env::TestKey(16, static_cast<unsigned char>(Env::eAes128Iv + 1));
    stP_KEY key{};
    key.m_eAlgorithm = QID_AES128_CBC;
    // No IV is passed to the decrypt call: with this type it travels with the value. The checksum
    // and padding types must match the element as well, since the decrypt takes the format from
    // this key structure.
    key.m_eIvType = IV_SYSTEM_APPEND;
    key.m_eChecksumType = CHECKSUM_CRC32;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = 16;
    std::memcpy(key.m_key.m_abData, bytes.data(), bytes.size());
    std::vector<std::string> seen;
    // The first two values are equal on purpose: with a reused IV they would give the same output.
    // The last one has 17 bytes, one more than an AES block, so padding has to fill a second
    // block.
    for (const std::string value : {"fresh iv per value", "fresh iv per value", "x", "0123456789abcdef0"})
    {
        const stOutcome p = Run(true, "alice", Env::eAes128Iv, value);
        ASSERT_EQ(1, p.m_i4Rc) << handler->GetErrorText().c_str();
        // Each output is compared with all earlier ones, not just the one before, so an IV that
        // comes round again for the same clear text would be noticed.
        for (const std::string& before : seen)
            EXPECT_NE(before, p.m_value) << "an IV served twice";
        seen.push_back(p.m_value);
        // The protected form holds the IV, checksum and padding besides the data, so a buffer of
        // its size has room for the clear value.
        std::vector<unsigned char> back(p.m_value.size());
        unsigned int length = static_cast<unsigned int>(back.size());
        stP_RETURNINFO info{};
        ASSERT_EQ(1, P_DecryptWithFormatting(&key, p.m_value.data(), static_cast<unsigned int>(p.m_value.size()),
                                             back.data(), &length, &info))
            << info.m_szMessage;
        EXPECT_EQ(value, std::string(reinterpret_cast<const char*>(back.data()), length));
        // The handler then reads its own output too, so both readers agree on one protected value.
        const stOutcome u = Run(false, "alice", Env::eAes128Iv, p.m_value);
        ASSERT_EQ(1, u.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(value, u.m_value);
    }
}

// Tokenizes values of different shapes and turns them back. The cases cover separators between
// digits, mixed letters and spaces, a single digit, a signed decimal, a full date with time, and
// the IV element both with and without an IV.
TEST_F(HandlerTest, EveryTokenTypeRoundTrips)
{
    struct Case
    {
        int element;
        std::string value;
        const char* iv;
    };
    const Case cases[] = {
        {Env::eTokNumeric, "1234567890", ""},
        {Env::eTokNumeric, "4111-1111-1111", ""},
        {Env::eTokAlnum, "Hello World 42", ""},
        {Env::eTokShort, "7", ""},
        {Env::eTokShort, "12345678901234", ""},
        {Env::eTokDecimal, "-1234567.89", ""},
        {Env::eTokDate, "2020-05-17 10:20:30", ""},
        {Env::eTokIv, "5555555555", "customer-9"},
        {Env::eTokIv, "123456", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Env::Name(c.element)) + " " + c.value);
        const stOutcome p = Run(true, "alice", c.element, c.value, false, nullptr, c.iv);
        ASSERT_EQ(1, p.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(0u, p.m_ui4Null);
        EXPECT_EQ(ZAV_LRC_PROTECT_OK, p.m_result.m_ui4LogReturnCode);
        // The algorithm in the result shows that the value went through tokenization and was not
        // answered by a cipher.
        EXPECT_EQ(unsigned(QID_TOKEN), p.m_result.m_ui4Algorithm);
        EXPECT_NE(c.value, p.m_value);
        const stOutcome u = Run(false, "alice", c.element, p.m_value, false, nullptr, c.iv);
        ASSERT_EQ(1, u.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(c.value, u.m_value);
        EXPECT_EQ(ZAV_LRC_UNPROTECT_OK, u.m_result.m_ui4LogReturnCode);
    }
}

// Covers values at the limits of tokenization, then the empty-string mode, then what users without
// the right to unprotect get. The parts run in this order because the publication in the middle
// changes how an empty value is answered.
TEST_F(HandlerTest, TokenEdgeValuesAndRefusals)
{
    struct Case
    {
        const char* user;
        int element;
        std::string value;
        bool isNull;
        unsigned int dataType;
        bool ok;
        // A code of 0 in a case means that no particular code is asked: the check is then just
        // that the returned one is not a success code.
        unsigned int code;
        unsigned int outNull;
    };
    const Case cases[] = {
        {"alice", Env::eTokNumeric, "", false, 0, true, ZAV_LRC_PROTECT_OK, 1}, // empty-string mode 0: null
        {"alice", Env::eTokNumeric, "", true, 0, true, ZAV_LRC_PROTECT_OK, 1},
        {"alice", Env::eTokNumeric, "12", false, 0, false, 0, 1},                 // below the minimum length
        {"alice", Env::eTokNumeric, std::string(5000, '1'), false, 0, false, 0, 1}, // above the maximum
        {"alice", Env::eTokDecimal, std::string(39, '1'), false, 0, false, 0, 1},
        {"alice", Env::eTokNumeric, "123456", false, 4, false, ZAV_LRC_UNSUPPORTED, 1}, // integer data type
        {"alice", Env::eTokDate, "2020-05-17", false, 2, false, ZAV_LRC_UNSUPPORTED, 1},
        {"mallory", Env::eTokNumeric, "123456", false, 0, false, ZAV_LRC_USER_UNKNOWN, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.user) + " " + Env::Name(c.element) + " length " + std::to_string(c.value.size()) +
                     " type " + std::to_string(c.dataType));
        // In these cases the output is null and without bytes even where the protect succeeds, as
        // with the empty value under mode 0; the null flag and the length are checked separately.
        const stOutcome p = Run(true, c.user, c.element, c.value, c.isNull, nullptr, "", c.dataType);
        // A refusal is an answer: the class is in the result.
        EXPECT_EQ(c.ok, p.m_i4Rc == 1 && p.m_result.m_ui4Severity == ZAV_SEVERITY_SUCCESS)
            << handler->GetErrorText().c_str();
        // The exact code is compared for a success and for refusals with a code of their own, such
        // as an unknown user or a data type the element does not take.
        if (c.code != 0)
        {
            EXPECT_EQ(c.code, p.m_result.m_ui4LogReturnCode);
        }
        else
        {
            EXPECT_FALSE(IsSucessfulLogReturnCode(p.m_result.m_ui4LogReturnCode));
        }
        EXPECT_EQ(c.outNull, p.m_ui4Null);
        EXPECT_TRUE(p.m_value.empty());
    }

    // Empty-string mode 1: an empty value comes back empty, not null; a
    // failed one stays null.
    ASSERT_TRUE(env->Publish(1100, 0, 1));
    // With the third argument of Publish at 1, an empty value must come back with the null flag at
    // 0. The same value gave a null flag of 1 in the first case above.
    const stOutcome empty = Run(true, "alice", Env::eTokNumeric, "");
    EXPECT_EQ(1, empty.m_i4Rc);
    EXPECT_EQ(0u, empty.m_ui4Null);
    // Two characters are below the minimum length. The return code is still 1, so the severity
    // tells the failure, and the null flag shows that mode 1 does not turn failures into empty
    // values.
    const stOutcome failed = Run(true, "alice", Env::eTokNumeric, "12");
    EXPECT_EQ(1, failed.m_i4Rc);
    EXPECT_EQ(ZAV_SEVERITY_ERROR, failed.m_result.m_ui4Severity);
    EXPECT_EQ(1u, failed.m_ui4Null);

    // No right to unprotect: never the clear value.
    const stOutcome token = Run(true, "alice", Env::eTokNumeric, "9876543210");
    ASSERT_EQ(1, token.m_i4Rc);
    // These users get different answers, so the check asks for the one thing they share: the clear
    // value must not come out. The fourth denied user follows on its own, since that answer is the
    // token itself.
    for (const char* user : {"denied0", "denied1", "denied3"})
    {
        SCOPED_TRACE(user);
        const stOutcome u = Run(false, user, Env::eTokNumeric, token.m_value);
        EXPECT_NE("9876543210", u.m_value);
    }
    // No-access operation 2 hands the token back as it came.
    EXPECT_EQ(token.m_value, Run(false, "denied2", Env::eTokNumeric, token.m_value).m_value);
    // A mask over the detokenized value.
    const stOutcome masked = Run(false, "viewer", Env::eTokNumeric, token.m_value);
    // Ten characters come back as six mask characters and the last four, so "9876543210" reads
    // "******3210".
    ASSERT_EQ(1, masked.m_i4Rc) << handler->GetErrorText().c_str();
    EXPECT_EQ("******3210", masked.m_value);
}

// A token given as UTF-16LE to an unprotect of this client kind is read one
// byte a character; text that is not such is refused before the token link.
// The first call and the cached ones that follow go the same way, and the
// caller's input is never written.
TEST_F(HandlerTest, WideTokenInputOfAnUnprotectIsNarrowed)
{
    // The token is made in its plain form, one byte a character, and widened by hand below.
    const stOutcome token = Run(true, "alice", Env::eTokNumeric, "9876543210");
    ASSERT_EQ(1, token.m_i4Rc);
    // Each token byte is followed by a zero byte, low byte first as UTF-16LE wants it, so a token
    // of n bytes gives 2n bytes.
    std::string wide;
    for (char c : token.m_value)
        wide += std::string(1, c) + '\0';
    std::string highByte = wide;
    // Index 3 is the second half of the second character, which must be zero for text of one byte
    // a character.
    highByte[3] = 'x';
    struct Case
    {
        const char* what;
        std::string value;
        // The return code is 1 for the refused texts as well; the log return code separates them
        // from the good token.
        int rc;
        unsigned int code;
    };
    const Case cases[] = {
        {"wide token", wide, 1, ZAV_LRC_UNPROTECT_OK},
        {"odd length", wide.substr(0, wide.size() - 1), 1, ZAV_LRC_INPUT_INVALID},
        {"a high byte set", highByte, 1, ZAV_LRC_INPUT_INVALID},
    };
    // The second round repeats the same inputs on sessions that are cached by then, so both paths
    // have to narrow and refuse alike.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
            // The handler gets a pointer into this copy, and the comparison after the call with
            // the untouched case value shows a write into the input.
            const std::string value = c.value;
            const stOutcome u = Run(false, "alice", Env::eTokNumeric, value, false, "UTF-16LE");
            EXPECT_EQ(c.value, value);
            EXPECT_EQ(c.rc, u.m_i4Rc) << handler->GetErrorText().c_str();
            EXPECT_EQ(c.code, u.m_result.m_ui4LogReturnCode);
            if (IsSucessfulLogReturnCode(c.code))
                EXPECT_EQ("9876543210", u.m_value);
            else
                EXPECT_TRUE(u.m_value.empty());
        }
}

// Unprotects three items in one bulk call, a good token, one that is too short and a null, and
// checks that the bad one does not take the good one down with it.
TEST_F(HandlerTest, TokenBulkClassifiesEachItem)
{
    const stOutcome good = Run(true, "alice", Env::eTokNumeric, "1234567890");
    ASSERT_EQ(1, good.m_i4Rc);
    const std::string tooShort = "12";
    std::deque<stP_DATA_ITEM> in;
    // The item holds a bare pointer into the string, so the string must live until the bulk call
    // is over. The temporary "" below is no problem: a null item takes no pointer.
    auto item = [](const std::string& v, bool isNull)
    {
        stP_DATA_ITEM i{};
        i.m_pData = isNull ? nullptr : reinterpret_cast<unsigned char*>(const_cast<char*>(v.data()));
        i.m_ui4Length = static_cast<uint32_t>(v.size());
        i.m_ui4Capacity = i.m_ui4Length;
        i.m_ui1IsNull = isNull ? 1 : 0;
        return i;
    };
    in.push_back(item(good.m_value, false));
    in.push_back(item(tooShort, false));
    in.push_back(item("", true));
    std::deque<stP_DATA_ITEM> out;
    int failed = -1;
    stZAV_ACTION_RESULT result{};
    // The outcome is read from the items and the overall severity, since a call with both good and
    // bad items has no single answer.
    handler->BulkUnProtect(0, "alice", 0, 1, 0, 0, Env::Name(Env::eTokNumeric), nullptr, 0, nullptr, 0, nullptr, in,
                           out, failed, result, nullptr, 0);
    // The items are read by index below, so a list of another size has to stop the test. Outputs
    // stand in the order of the inputs.
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ("1234567890", std::string(reinterpret_cast<char*>(out[0].m_pData), out[0].m_ui4Length));
    EXPECT_EQ(ZAV_LRC_UNPROTECT_OK, out[0].m_i4LogReturnCode);
    EXPECT_EQ(1, out[1].m_ui1IsNull);
    EXPECT_FALSE(IsSucessfulLogReturnCode(static_cast<unsigned int>(out[1].m_i4LogReturnCode)));
    EXPECT_EQ(1, out[2].m_ui1IsNull);
    // One failed item is enough to keep the overall severity from being a success, even though the
    // first item was answered in full.
    EXPECT_NE(ZAV_SEVERITY_SUCCESS, result.m_ui4Severity);
    // The output buffers are the caller's to free, those of failed and null items included; free
    // accepts a null pointer.
    for (auto& o : out)
        std::free(o.m_pData);
}

// A new policy empties the caches and closes the token link; the next call
// opens it again and reads the codebooks then published.
TEST_F(HandlerTest, RepublishedCodebooksAreReadAfterANewPolicy)
{
    // This call opens the token link with the first codebooks and leaves the session cached, so
    // the later call has something old to let go of.
    const stOutcome first = Run(true, "alice", Env::eTokNumeric, "1234567890");
    ASSERT_EQ(1, first.m_i4Rc) << handler->GetErrorText().c_str();
    // The codebooks go out before the policy: the next call sees the new policy, opens the link
    // again and reads what is published at that moment. In the other order a call in between could
    // still read the old ones.
    ASSERT_TRUE(env->PublishCodebooks(8));
    ASSERT_TRUE(env->Publish(1200));
    const stOutcome second = Run(true, "alice", Env::eTokNumeric, "1234567890");
    ASSERT_EQ(1, second.m_i4Rc) << handler->GetErrorText().c_str();
    // The clear value is unchanged, so a different token can only come from the new codebooks.
    EXPECT_NE(first.m_value, second.m_value);
    EXPECT_EQ("1234567890", Run(false, "alice", Env::eTokNumeric, second.m_value).m_value);
    // Tokenization switched off by the next policy.
    ASSERT_TRUE(env->Publish(1300, 0, 0, 0));
    // With the last argument of Publish at 0, the token element can no longer be served. Unlike
    // the refusal of a single value, this one does not return 1, and the null flag is set.
    const stOutcome off = Run(true, "alice", Env::eTokNumeric, "1234567890");
    EXPECT_NE(1, off.m_i4Rc);
    EXPECT_EQ(1u, off.m_ui4Null);
    EXPECT_EQ(ZAV_LRC_UNSUPPORTED, off.m_result.m_ui4LogReturnCode);
}

// Checks null, empty, too short and too long values for a block cipher and for FF1 elements, then
// a user the policy does not know. In all these cases the call itself returns 1 and the result
// carries the class.
TEST_F(HandlerTest, EdgeValuesAndLimits)
{
    struct Case
    {
        int element;
        std::string value;
        bool isNull;
        int rc;
        unsigned int code;
        unsigned int outNull;
    };
    // The limits are met from outside: 65 digits are too long and one digit too short for the
    // numeric element. For the card element, six digits on the left and four on the right stay
    // clear, so a value of four digits has nothing left to encrypt.
    const Case cases[] = {
        {Env::eAes256, "", false, 1, ZAV_LRC_PROTECT_OK, 1},          // empty-string mode 0: null
        {Env::eAes256, "", true, 1, ZAV_LRC_PROTECT_OK, 1},           // null stays null
        {Env::eFf1Numeric, "", true, 1, ZAV_LRC_PROTECT_OK, 1},
        {Env::eFf1Numeric, std::string(65, '1'), false, 1, ZAV_LRC_TOO_LONG, 1},
        {Env::eFf1Numeric, "1", false, 1, ZAV_LRC_TOO_SHORT, 1},
        {Env::eFf1Card, "4111", false, 1, ZAV_LRC_TOO_SHORT, 1},      // clear parts longer than the value
        {Env::eAes256, std::string(17000, 'x'), false, 1, ZAV_LRC_BUFFER_TOO_SMALL, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Env::Name(c.element)) + " length " + std::to_string(c.value.size()));
        const stOutcome p = Run(true, "alice", c.element, c.value, c.isNull);
        EXPECT_EQ(c.rc, p.m_i4Rc);
        EXPECT_EQ(c.code, p.m_result.m_ui4LogReturnCode);
        // Ties the two parts of the result together: the severity is a success exactly when the
        // log return code is one.
        EXPECT_EQ(IsSucessfulLogReturnCode(c.code), p.m_result.m_ui4Severity == ZAV_SEVERITY_SUCCESS);
        EXPECT_EQ(c.outNull, p.m_ui4Null);
        if (c.outNull == 1)
        {
            EXPECT_TRUE(p.m_value.empty());
        }
    }
    // An unknown user is refused through the result, with the return code still at 1 and no bytes
    // handed out.
    const stOutcome unknown = Run(true, "mallory", Env::eAes256, "x");
    EXPECT_EQ(ZAV_LRC_USER_UNKNOWN, unknown.m_result.m_ui4LogReturnCode);
    EXPECT_EQ(1, unknown.m_i4Rc);
    EXPECT_EQ(ZAV_SEVERITY_ERROR, unknown.m_result.m_ui4Severity);
    EXPECT_TRUE(unknown.m_value.empty());
}

// The names of a request are bounded by their fields, whichever entry point
// hands them in: terminated texts of the single-value calls or texts with
// lengths of the common path.
TEST_F(HandlerTest, RequestNamesAreBoundedByTheirFields)
{
    using Call = std::function<int(CZavHandler*, stZAV_ACTION_RESULT&)>;
    // Returns a call to be made later. The strings are captured by value because the parameters
    // are gone by the time the table's calls run.
    const auto protect = [](std::string user, std::string element, std::string clientIp = "")
    {
        return [=](CZavHandler* h, stZAV_ACTION_RESULT& r)
        {
            unsigned char out[64];
            unsigned int length = sizeof(out);
            unsigned int isNull = 0;
            // The user and element go in as terminated texts without a length, while the client
            // address comes with one; an empty address is passed with length 0.
            return h->Protect(0, 0, 0, user.c_str(), 0, 1, element.c_str(), nullptr, 0, nullptr, 0, nullptr,
                              reinterpret_cast<const unsigned char*>("value"), 5, 0, out, length, isNull, r,
                              clientIp.c_str(), static_cast<unsigned int>(clientIp.size()));
        };
    };
    // Varies the old element alone and keeps the new one valid, so that a name error can only be
    // about the old side. The input need not be a real protected value, because these cases fail
    // on the name.
    const auto reprotect = [](std::string oldElement)
    {
        return [=](CZavHandler* h, stZAV_ACTION_RESULT& r)
        {
            unsigned char out[64];
            unsigned int length = sizeof(out);
            unsigned int isNull = 0;
            return h->ReProtect(0, 0, 0, "alice", 0, 1, "AES256", oldElement.c_str(), nullptr, 0, nullptr, 0,
                                nullptr, 0, nullptr, 0, nullptr, reinterpret_cast<const unsigned char*>("value"), 5,
                                0, out, length, isNull, r, nullptr, 0);
        };
    };
    // Texts with lengths: the length decides, and a terminator inside it is refused.
    const auto common = [](std::string user, unsigned int userLength)
    {
        return [=](CZavHandler* h, stZAV_ACTION_RESULT& r)
        {
            // The input is a writable array because the item's data pointer is not const.
            unsigned char in[] = "value";
            unsigned char out[64];
            stP_DATA_ITEM input{};
            input.m_pData = in;
            input.m_ui4Capacity = input.m_ui4Length = 5;
            stP_DATA_ITEM output{};
            output.m_pData = out;
            output.m_ui4Capacity = sizeof(out);
            unsigned int processed = 0;
            int failed = -1;
            // The user is given by pointer and length, so the length can disagree with the text:
            // "alicex" with length 5 is read as "alice", and "al", a zero byte and "ce" with
            // length 5 is refused.
            return h->WQServerProvider(0, 2, 1, 0, 0, 0, 1, "AES256", 6, nullptr, 0, user.data(), userLength,
                                       nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &input, 1, &output,
                                       processed, failed, r, 0, nullptr, 0);
        };
    };
    struct Case
    {
        const char* what;
        Call call;
        int rc;
        const char* error; // part of the handler's last error; null: none asked
        // An expected code of 0 means that the call ended before a log return code was set; the
        // result is zeroed before each case.
        unsigned int code;
    };
    // The longest text that fits with its terminator. One more character makes it exactly the size
    // of the field, which is too long.
    const std::string longest(ZAV_USER_NAME_SIZE - 1, 'u');
    // Empty names give -1 and names too long for their field give -16. A name that just fits
    // passes this check and is judged later: a user of that length ends in -18, an element of that
    // length returns 1 with the code for an unknown element, and a client address of that length
    // lets the protect succeed.
    const Case cases[] = {
        {"empty user", protect("", "AES256"), -1, "The user name is too long", 0},
        {"user one past its field", protect(longest + "u", "AES256"), -16, "The user name is too long", 0},
        {"user filling its field", protect(longest, "AES256"), -18, "Username too long.", ZAV_LRC_USER_NAME_TOO_LONG},
        {"empty element", protect("alice", ""), -1, "The data element name is too long", 0},
        {"element one past its field", protect("alice", std::string(P_DATAELEMENT_NAME_SIZE, 'E')), -16,
         "The data element name is too long", 0},
        {"element filling its field", protect("alice", std::string(P_DATAELEMENT_NAME_SIZE - 1, 'E')), 1,
         nullptr, ZAV_LRC_DATAELEMENT_UNKNOWN},
        {"client address one past its field", protect("alice", "AES256", std::string(ZAV_CLIENT_IP_SIZE, '1')),
         -16, "The user Ip is too long", 0},
        {"client address filling its field", protect("alice", "AES256", std::string(ZAV_CLIENT_IP_SIZE - 1, '1')),
         1, nullptr, ZAV_LRC_PROTECT_OK},
        {"empty old element", reprotect(""), -1, "No reprotect data element specified", ZAV_LRC_INPUT_LIMITS},
        {"old element one past its field", reprotect(std::string(P_DATAELEMENT_NAME_SIZE, 'E')), -16,
         "The old data element name is too long", 0},
        {"terminator inside the length", common(std::string("al\0ce", 5), 5), -1, "The user name is too long", 0},
        {"length shorter than the text", common("alicex", 5), 1, nullptr, ZAV_LRC_PROTECT_OK},
        {"length longer than the field", common(longest + "u", ZAV_USER_NAME_SIZE), -16,
         "The user name is too long", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        stZAV_ACTION_RESULT result{};
        EXPECT_EQ(c.rc, c.call(handler, result));
        EXPECT_EQ(c.code, result.m_ui4LogReturnCode);
        if (c.error != nullptr)
        {
            // The error is searched as a part of the text, so wording around it may change without
            // breaking the case.
            EXPECT_NE(std::string::npos, std::string(handler->GetErrorText().c_str()).find(c.error))
                << handler->GetErrorText().c_str();
        }
    }
}

// The caller tag of the audit record follows the client kind.
TEST_F(HandlerTest, AuditRecordsCarryTheCallerTag)
{
    // Client kind 15 is recorded as "dbp", kinds 1 and 7 as "deder". Two kinds share a tag, so the
    // tag alone does not identify the kind.
    const struct
    {
        unsigned int vendor;
        int element;
        const char* tag;
    } cases[] = {{15, Env::eAes256, "dbp"}, {1, Env::eAes128Iv, "deder"}, {7, Env::eNoEnc, "deder"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        // The count before the call is also the index of the record the call is about to add, as
        // records are numbered from 0.
        const unsigned int before = env->LogHeader().m_ui4Count;
        unsigned char out[64];
        unsigned int length = sizeof(out);
        unsigned int isNull = 0;
        stZAV_ACTION_RESULT result{};
        // Flag 1 asks for a record whatever the session.
        ASSERT_EQ(1, handler->Protect(1, 0, 0, "alice", 0, c.vendor, Env::Name(c.element), nullptr, 0, nullptr, 0,
                                      nullptr, reinterpret_cast<const unsigned char*>("value"), 5, 0, out, length,
                                      isNull, result, nullptr, 0))
            << handler->GetErrorText().c_str();
        // Exactly one new record must exist before it is read; otherwise the index would point
        // past the records written.
        ASSERT_EQ(before + 1, env->LogHeader().m_ui4Count);
        const stLogRecord r = env->LogRecord(before);
        // The terminator is compared as well: for "dbp" that is four bytes, so a longer tag that
        // merely starts the same would not pass.
        EXPECT_EQ(0, std::memcmp(c.tag, r.m_szProductId, std::strlen(c.tag) + 1));
        EXPECT_STREQ("alice", r.m_szUserName);
        EXPECT_STREQ(Env::Name(c.element), r.m_szDataElement);
    }
}

// A terminated name of any length reaches the record whole, and a name that
// ends on the last byte of a page is read without touching the next one.
TEST_F(HandlerTest, TerminatedNamesReachTheRecordWhole)
{
    const auto protect = [&](const char* user, unsigned char* out, unsigned int& length)
    {
        unsigned int isNull = 0;
        stZAV_ACTION_RESULT result{};
        // Flag 1 asks for a record whatever the session.
        return handler->Protect(1, 0, 0, user, 0, 1, Env::Name(Env::eAes256), nullptr, 0, nullptr, 0, nullptr,
                                reinterpret_cast<const unsigned char*>("value"), 5, 0, out, length, isNull, result,
                                nullptr, 0);
    };
    // The lengths lie on both sides of 16 and 32 bytes, where code that copies or scans in blocks
    // changes its path, with a very short and a long name added.
    for (const size_t n : {1, 5, 15, 16, 17, 31, 32, 33, 47, 200})
    {
        const std::string user(n, 'u');
        SCOPED_TRACE(n);
        const unsigned int before = env->LogHeader().m_ui4Count;
        unsigned char out[64];
        unsigned int length = sizeof(out);
        // The return value is left aside: a name made of the letter u need not be a user of the
        // policy, and a refused call is audited too. What counts is the record.
        protect(user.c_str(), out, length);
        ASSERT_EQ(before + 1, env->LogHeader().m_ui4Count);
        EXPECT_EQ(user, env->LogRecord(before).m_szUserName);
    }

    // Two pages are mapped and the second is closed to any access, so reading a single byte past
    // the end of the first stops the process.
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pages);
    ASSERT_EQ(0, mprotect(static_cast<char*>(pages) + page, page, PROT_NONE));
    // "alice" and its terminator take six bytes, so starting six bytes before the page end puts
    // the terminator on the last readable byte.
    char* user = static_cast<char*>(pages) + page - 6;
    std::memcpy(user, "alice", 6);
    unsigned char atEnd[64];
    unsigned int atEndLength = sizeof(atEnd);
    unsigned char plain[64];
    unsigned int plainLength = sizeof(plain);
    EXPECT_EQ(1, protect(user, atEnd, atEndLength)) << handler->GetErrorText().c_str();
    // The same name from ordinary memory serves as the reference: AES256 gives the same output for
    // the same value here, so the two results must match byte for byte.
    EXPECT_EQ(1, protect("alice", plain, plainLength));
    EXPECT_EQ(std::vector<unsigned char>(plain, plain + plainLength),
              std::vector<unsigned char>(atEnd, atEnd + atEndLength));
    // Unmapped last, since the name passed to the first call lies in these pages.
    munmap(pages, 2 * page);
}

// Unprotects as users who lack the right and differ in the answer configured for them: null, an
// exception, the protected value or a no-access value. Whatever the answer, the result carries the
// code for a denied permission.
TEST_F(HandlerTest, NoAccessAnswersNeverGiveClearData)
{
    // The inputs are made by a user who has the right to protect, so the refusals below concern
    // the unprotect and not a malformed value.
    const stOutcome aes = Run(true, "alice", Env::eAes256, "secret value");
    const stOutcome ff1 = Run(true, "alice", Env::eFf1Numeric, "5555666677778888");
    ASSERT_EQ(1, aes.m_i4Rc);
    ASSERT_EQ(1, ff1.m_i4Rc);
    struct Case
    {
        const char* user;
        const stOutcome* input;
        int element;
        int rc;
        unsigned int severity;
        // True for the one case where the protected value is handed back unchanged; in the others
        // no bytes may come out.
        bool returnsInput;
    };
    const Case cases[] = {
        {"denied0", &aes, Env::eAes256, 1, ZAV_SEVERITY_SUCCESS, false},            // null
        {"denied1", &aes, Env::eAes256, 1, ZAV_SEVERITY_REFUSED_EXCEPTION, false},  // exception
        {"denied2", &ff1, Env::eFf1Numeric, 1, ZAV_SEVERITY_SUCCESS, true},        // protected value
        {"denied2", &aes, Env::eAes256, -1, ZAV_SEVERITY_WARNING, false},           // not for a block cipher
        {"denied3", &aes, Env::eAes256, -1, ZAV_SEVERITY_WARNING, false},           // no-access value
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.user) + " " + Env::Name(c.element));
        const stOutcome u = Run(false, c.user, c.element, c.input->m_value);
        // The code stays the same even where the severity is a success, as for a user answered
        // with null. A caller who reads the severity alone would not see the refusal.
        EXPECT_EQ(ZAV_LRC_PERMISSION_DENIED, u.m_result.m_ui4LogReturnCode);
        EXPECT_EQ(c.severity, u.m_result.m_ui4Severity);
        if (c.returnsInput)
        {
            // The numeric FF1 value can be returned as it came; the same user asking for the
            // AES256 value gets a warning and nothing else.
            EXPECT_EQ(c.rc, u.m_i4Rc);
            EXPECT_EQ(c.input->m_value, u.m_value);
        }
        else
        {
            EXPECT_TRUE(u.m_value.empty());
            EXPECT_NE(std::string("secret value"), u.m_value);
        }
        if (c.rc == 1 && !c.returnsInput && c.severity == ZAV_SEVERITY_SUCCESS)
        {
            EXPECT_EQ(1, u.m_i4Rc);
        }
        if (c.severity == ZAV_SEVERITY_REFUSED_EXCEPTION)
        {
            EXPECT_EQ(1, u.m_i4Rc);
        }
    }
}

// Single-value calls start on the thread's temp without zeroing it: every
// kind of call, first or cached, answered, refused or failed, must leave it
// all zero, key bytes included.
TEST_F(HandlerTest, EveryKindOfCallLeavesTheThreadTempClear)
{
    // Made before the cases, so there is a protected value to unprotect and a session of alice
    // that is already cached. The first case uses another user to get a first call.
    const stOutcome aes = Run(true, "alice", Env::eAes256, "temp value");
    ASSERT_EQ(1, aes.m_i4Rc);
    // Runs two items that point to the same bytes, which is enough to take the bulk path, and
    // frees the outputs whatever the return code is.
    const auto bulk = [this](bool protect, const char* user, int element, const std::string& value)
    {
        std::deque<stP_DATA_ITEM> in(2);
        for (auto& i : in)
        {
            i.m_pData = reinterpret_cast<unsigned char*>(const_cast<char*>(value.data()));
            i.m_ui4Length = i.m_ui4Capacity = static_cast<uint32_t>(value.size());
        }
        std::deque<stP_DATA_ITEM> out;
        int failed = -1;
        stZAV_ACTION_RESULT result{};
        const int rc = protect ? handler->BulkProtect(0, user, 0, 1, 0, 0, Env::Name(element), nullptr, 0, nullptr, 0,
                                                      nullptr, in, out, failed, result, nullptr, 0, 1)
                               : handler->BulkUnProtect(0, user, 0, 1, 0, 0, Env::Name(element), nullptr, 0, nullptr,
                                                        0, nullptr, in, out, failed, result, nullptr, 0);
        for (auto& o : out)
            std::free(o.m_pData);
        return rc;
    };
    struct Case
    {
        const char* what;
        // Held as a function and not as a result, so that each call runs inside the loop, directly
        // before the temp is examined.
        std::function<int()> call;
        int rc;
    };
    const Case cases[] = {
        {"aes first", [&] { return Run(true, "viewer", Env::eAes256, "v").m_i4Rc; }, 1},
        {"aes cached", [&] { return Run(true, "alice", Env::eAes256, "v").m_i4Rc; }, 1},
        {"aes unprotect", [&] { return Run(false, "alice", Env::eAes256, aes.m_value).m_i4Rc; }, 1},
        {"masked unprotect", [&] { return Run(false, "viewer", Env::eAes256, aes.m_value).m_i4Rc; }, 1},
        {"iv", [&] { return Run(true, "alice", Env::eAes128Iv, "v", false, nullptr, "0123456789abcdef").m_i4Rc; }, 1},
        {"ff1", [&] { return Run(true, "alice", Env::eFf1Numeric, "0123456789").m_i4Rc; }, 1},
        {"ff1 cached", [&] { return Run(true, "alice", Env::eFf1Numeric, "0123456789").m_i4Rc; }, 1},
        {"dtp2", [&] { return Run(true, "alice", Env::eDtp2, "1234567890123456").m_i4Rc; }, 1},
        {"token", [&] { return Run(true, "alice", Env::eTokNumeric, "0123456789012345").m_i4Rc; }, 1},
        {"token cached", [&] { return Run(true, "alice", Env::eTokNumeric, "0123456789012345").m_i4Rc; }, 1},
        {"token refused value", [&] { return Run(true, "alice", Env::eTokNumeric, "12ab").m_i4Rc; }, 1},
        {"refused exception", [&] { return Run(false, "denied1", Env::eAes256, aes.m_value).m_i4Rc; }, 1},
        {"no-access value", [&] { return Run(false, "denied3", Env::eAes256, aes.m_value).m_i4Rc; }, 1},
        {"unknown user", [&] { return Run(true, "nobody", Env::eAes256, "v").m_i4Rc; }, 1},
        {"unknown element",
         [&]
         {
             // Called directly because Run takes its element from the environment's list and so
             // cannot name one that does not exist.
             unsigned char out[64] = {};
             unsigned int length = sizeof(out);
             unsigned int isNull = 0;
             stZAV_ACTION_RESULT result{};
             return handler->Protect(0, 0, 0, "alice", 0, 1, "NOSUCHELEMENT", nullptr, 0, nullptr, 0, nullptr,
                                     reinterpret_cast<const unsigned char*>("v"), 1, 0, out, length, isNull, result,
                                     nullptr, 0);
         },
         1},
        {"bad ciphertext", [&] { return Run(false, "alice", Env::eAes256, std::string(32, 'g')).m_i4Rc; }, 1},
        {"bulk protect", [&] { return bulk(true, "alice", Env::eAes256, "bulk"); }, 1},
        {"bulk token", [&] { return bulk(true, "alice", Env::eTokNumeric, "0123456789"); }, 1},
        {"bulk refused", [&] { return bulk(false, "denied1", Env::eAes256, aes.m_value); }, 1},
        {"reprotect",
         [&]
         {
             std::vector<unsigned char> out(1024);
             unsigned int length = static_cast<unsigned int>(out.size());
             unsigned int isNull = 1;
             stZAV_ACTION_RESULT result{};
             return handler->ReProtect(0, 0, 0, "alice", 0, 1, Env::Name(Env::eAes256KeyId), Env::Name(Env::eAes256),
                                       nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                       reinterpret_cast<const unsigned char*>(aes.m_value.data()),
                                       static_cast<unsigned int>(aes.m_value.size()), 0, out.data(), length, isNull,
                                       result, nullptr, 0);
         },
         1},
        {"hmac",
         [&]
         {
             unsigned char out[64] = {};
             unsigned int length = sizeof(out);
             stZAV_ACTION_RESULT result{};
             const unsigned char value[] = "hash me";
             // The length 7 leaves out the terminator of the array, which is not part of the
             // value.
             return handler->HmacProtect(0, 0, "alice", 0, 1, Env::Name(Env::eHmac), value, 7, out, length, result,
                                         nullptr, 0);
         },
         1},
        {"check access",
         [&]
         {
             stZAV_ACTION_RESULT result{};
             const char* name = Env::Name(Env::eAes256);
             // Both names come with explicit lengths here, 5 for "alice".
             return handler->CheckAccess(2, name, static_cast<unsigned int>(std::strlen(name)), "alice", 5, 1, result,
                                         nullptr, 0);
         },
         1},
    };
    // The starting state is checked first; without this, a leftover from the setup call would be
    // blamed on the first case.
    ASSERT_EQ(1, ZavThreadTempIsClear());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int rc = c.call();
        EXPECT_EQ(c.rc == 1, rc == 1) << rc << " " << handler->GetErrorText().c_str();
        // Looked at after each case, so a leftover is reported under the name of the call that
        // made it and before another call can overwrite it.
        EXPECT_EQ(1, ZavThreadTempIsClear());
    }
}

// The viewer may protect but sees clear values masked. The value is unprotected in full and
// covered afterwards: of ten characters, six become asterisks and "7890" remains.
TEST_F(HandlerTest, MaskShowsOnlyTheLastCharacters)
{
    const stOutcome p = Run(true, "viewer", Env::eAes256, "1234567890");
    ASSERT_EQ(1, p.m_i4Rc);
    const stOutcome u = Run(false, "viewer", Env::eAes256, p.m_value);
    ASSERT_EQ(1, u.m_i4Rc) << handler->GetErrorText().c_str();
    EXPECT_EQ("******7890", u.m_value);
    // The mask is also described in the result, not just applied to the value.
    EXPECT_EQ('*', u.m_result.m_mask.m_ui1MaskCharacter);
}

// A hash cannot be turned back, so the test protects a value and then expects the unprotect of its
// output to be refused.
TEST_F(HandlerTest, HmacProtectsOneWay)
{
    unsigned char out[64] = {};
    unsigned int length = sizeof(out);
    stZAV_ACTION_RESULT result{};
    const unsigned char value[] = "hash me";
    ASSERT_EQ(1, handler->HmacProtect(0, 0, "alice", 0, 1, Env::Name(Env::eHmac), value, 7, out, length, result,
                                      nullptr, 0))
        << handler->GetErrorText().c_str();
    // Seven bytes go in and 20 come out: the output size does not follow the input size.
    EXPECT_EQ(20u, length);
    // The refusal is told by the severity and the code for an unsupported operation, while the
    // return code is 1.
    const stOutcome u = Run(false, "alice", Env::eHmac, std::string(reinterpret_cast<char*>(out), 20));
    EXPECT_EQ(1, u.m_i4Rc);
    EXPECT_EQ(ZAV_SEVERITY_ERROR, u.m_result.m_ui4Severity);
    EXPECT_TRUE(u.m_value.empty());
    EXPECT_EQ(ZAV_LRC_UNSUPPORTED, u.m_result.m_ui4LogReturnCode);
}

// Moves a value from AES256 to the key-id element in one call, then reads it under the new
// element. The clear text is not handed to the caller on the way.
TEST_F(HandlerTest, ReprotectMovesAValueToAnotherElement)
{
    const stOutcome p = Run(true, "alice", Env::eAes256, "move me");
    ASSERT_EQ(1, p.m_i4Rc);
    std::vector<unsigned char> out(1024);
    unsigned int length = static_cast<unsigned int>(out.size());
    // Starts at 1, so the 0 expected afterwards shows that the call wrote the flag.
    unsigned int isNull = 1;
    stZAV_ACTION_RESULT result{};
    // The new element comes before the old one in the argument list; swapping them would read the
    // input as a key-id value.
    ASSERT_EQ(1, handler->ReProtect(0, 0, 0, "alice", 0, 1, Env::Name(Env::eAes256KeyId), Env::Name(Env::eAes256),
                                    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                    reinterpret_cast<const unsigned char*>(p.m_value.data()),
                                    static_cast<unsigned int>(p.m_value.size()), 0, out.data(), length, isNull, result,
                                    nullptr, 0))
        << handler->GetErrorText().c_str();
    EXPECT_EQ(ZAV_LRC_PROTECT_OK, result.m_ui4LogReturnCode);
    EXPECT_EQ(0u, isNull);
    const stOutcome u = Run(false, "alice", Env::eAes256KeyId, std::string(reinterpret_cast<char*>(out.data()), length));
    ASSERT_EQ(1, u.m_i4Rc) << handler->GetErrorText().c_str();
    EXPECT_EQ("move me", u.m_value);
    // The move adds one to the reprotect counter.
    EXPECT_EQ(1, env->Counter(ZAV_COUNTER_REPROTECT));
}

// Reprotects into one element from old elements that are cached or not:
// the new side found cached while the old one is a first call makes both be
// looked up again, and every value arrives whole.
TEST_F(HandlerTest, ReprotectMixesCachedAndFirstSides)
{
    // The protected form under the old element is made once and serves as input for several of the
    // cases below.
    const stOutcome p = Run(true, "alice", Env::eAes256, "move me");
    ASSERT_EQ(1, p.m_i4Rc);
    struct Case
    {
        int oldElement;
        std::string value;
        std::string clear;
    };
    // The order of the cases is the test: each relies on the sessions the earlier ones left in the
    // cache. The third, for instance, finds the new side cached by the first two while its old
    // element appears for the first time. Sorting or dropping cases changes what is covered.
    const Case cases[] = {
        {Env::eAes256, p.m_value, "move me"}, // both sides first
        {Env::eAes256, p.m_value, "move me"}, // both cached
        {Env::eNoEnc, "plain", "plain"},      // new side cached, old side first
        {Env::eNoEnc, "plain", "plain"},      // both cached
        {Env::eAes256, p.m_value, "move me"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Env::Name(c.oldElement));
        std::vector<unsigned char> out(1024);
        unsigned int length = static_cast<unsigned int>(out.size());
        unsigned int isNull = 1;
        stZAV_ACTION_RESULT result{};
        ASSERT_EQ(1, handler->ReProtect(0, 0, 0, "alice", 0, 1, Env::Name(Env::eAes256KeyId),
                                        Env::Name(c.oldElement), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                        nullptr, reinterpret_cast<const unsigned char*>(c.value.data()),
                                        static_cast<unsigned int>(c.value.size()), 0, out.data(), length, isNull,
                                        result, nullptr, 0))
            << handler->GetErrorText().c_str();
        // Always read back under the new element, whichever old one the value came from.
        const stOutcome u =
            Run(false, "alice", Env::eAes256KeyId, std::string(reinterpret_cast<char*>(out.data()), length));
        EXPECT_EQ(c.clear, u.m_value);
    }
}

// The old side of a reprotect is granted by the reprotect or the unprotect
// right, but to a user who sees the old values masked only by the
// reprotect right.
TEST_F(HandlerTest, ReprotectOldSideNeedsTheReprotectRightUnderAMask)
{
    // One protected value serves the three users, so a different outcome can only come from their
    // rights.
    const stOutcome p = Run(true, "alice", Env::eAes256, "4111111111111111");
    ASSERT_EQ(1, p.m_i4Rc);
    struct Case
    {
        const char* user;
        bool granted;
    };
    // Alice and the reader are let through. The viewer sees values masked, and moving one to
    // another element must not become a way round that.
    const Case cases[] = {{"alice", true}, {"reader", true}, {"viewer", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.user);
        std::vector<unsigned char> out(1024);
        unsigned int length = static_cast<unsigned int>(out.size());
        unsigned int isNull = 0;
        stZAV_ACTION_RESULT result{};
        // The outcome is read from the result code, the null flag and the length, which tell a
        // granted call from a denied one.
        handler->ReProtect(0, 0, 0, c.user, 0, 1, Env::Name(Env::eAes256KeyId), Env::Name(Env::eAes256), nullptr, 0,
                           nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                           reinterpret_cast<const unsigned char*>(p.m_value.data()),
                           static_cast<unsigned int>(p.m_value.size()), 0, out.data(), length, isNull, result, nullptr,
                           0);
        if (c.granted)
        {
            EXPECT_EQ(ZAV_LRC_PROTECT_OK, result.m_ui4LogReturnCode) << handler->GetErrorText().c_str();
            // The output may be read as a value only if it is not null, so the test stops here
            // otherwise.
            ASSERT_EQ(0u, isNull);
            const std::string moved(reinterpret_cast<char*>(out.data()), length);
            EXPECT_EQ("4111111111111111", Run(false, "alice", Env::eAes256KeyId, moved).m_value);
        }
        else
        {
            EXPECT_EQ(ZAV_LRC_PERMISSION_DENIED, result.m_ui4LogReturnCode);
            EXPECT_EQ(1u, isNull);
            // The length went in as 1024, so 0 shows that the refused call reset it and left no
            // size for a caller to trust.
            EXPECT_EQ(0u, length);
        }
    }
}

// What a slot copied of an FF1 element (its clear parts here) is taken
// anew from the next policy.
TEST_F(HandlerTest, Ff1SettingsFollowARepublication)
{
    const std::string card = "4111111111111111";
    // Fills the slot with the settings of the first policy, six clear digits on the left, so there
    // is an old copy for the next policy to replace.
    const stOutcome six = Run(true, "alice", Env::eFf1Card, card);
    ASSERT_EQ(1, six.m_i4Rc) << handler->GetErrorText().c_str();
    EXPECT_EQ(card.substr(0, 6), six.m_value.substr(0, 6));
    // The new setting takes effect through the publication that follows; until then calls go on
    // with six clear digits.
    env->m_cardClearLeft = 2;
    ASSERT_TRUE(env->Publish(1400));
    // Collected over both rounds and checked once after them, as the clear left part is now two
    // digits and the next four should no longer be kept.
    bool changedInClearPart = false;
    for (int round = 0; round < 2; ++round) // first call, then the cached one
    {
        const stOutcome two = Run(true, "alice", Env::eFf1Card, card);
        ASSERT_EQ(1, two.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(card.substr(0, 2), two.m_value.substr(0, 2));
        // Compares the digits at index 2 to 5, "1111" in the card, which the first policy kept
        // clear and the second encrypts.
        changedInClearPart = changedInClearPart || two.m_value.substr(2, 4) != card.substr(2, 4);
        EXPECT_EQ(card, Run(false, "alice", Env::eFf1Card, two.m_value).m_value);
    }
    EXPECT_TRUE(changedInClearPart) << "digits 3 to 6 are no longer kept clear";
}

// A cached session whose element gets a new key in the next policy
// protects under the new key from the first call after the publication on,
// also on the thread whose own cipher contexts hold the old one.
TEST_F(HandlerTest, NewKeyOfAPublicationServesTheVeryNextCall)
{
    // The repeated value makes outputs comparable: AES256 gives the same output for the same key
    // and value here, so a change in output means a change of key.
    const std::string value = "0123456789abcdef";
    std::string before;
    // Several calls on one thread make sure that the session is cached and the thread's own
    // contexts hold the old key before the policy changes.
    for (int call = 0; call < 3; ++call)
    {
        const stOutcome o = Run(true, "alice", Env::eAes256, value);
        ASSERT_EQ(1, o.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_TRUE(before.empty() || before == o.m_value);
        before = o.m_value;
    }
    // The seed decides the key bytes of this element in the next publication; the key in use stays
    // as it is until then.
    env->m_aes256KeySeed = 77;
    ASSERT_TRUE(env->Publish(2100));
    std::string after;
    for (int call = 0; call < 3; ++call)
    {
        const stOutcome o = Run(true, "alice", Env::eAes256, value);
        ASSERT_EQ(1, o.m_i4Rc) << handler->GetErrorText().c_str();
        // Checked from call 0 on, since a single value protected under the old key after the
        // publication would be one too many.
        EXPECT_NE(before, o.m_value) << "call " << call << " protected under the old key";
        EXPECT_TRUE(after.empty() || after == o.m_value);
        after = o.m_value;
        // Each new output is read back at once, so protect and unprotect must have moved to the
        // new key together.
        const stOutcome back = Run(false, "alice", Env::eAes256, o.m_value);
        ASSERT_EQ(1, back.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ(value, back.m_value);
    }
    // Just the value is checked: with the wrong key the call may fail in more than one way, but
    // the clear text must not appear.
    const stOutcome old = Run(false, "alice", Env::eAes256, before);
    EXPECT_NE(value, old.m_value) << "the old key still unprotects";
}

// Protects under key id 3, makes 5 the current id and checks that the older value can still be
// read, with a code that tells the caller its key is no longer the active one.
TEST_F(HandlerTest, InactiveKeyIdStillUnprotects)
{
    env->m_currentKeyId = 3;
    ASSERT_TRUE(env->Publish(2000));
    const stOutcome old = Run(true, "alice", Env::eAes256KeyId, "rotated");
    ASSERT_EQ(1, old.m_i4Rc);
    // The protected value starts with two bytes in front of the data, 0x20 and then the key id,
    // here 3. The unprotect can therefore find the right key from the value itself.
    EXPECT_EQ(0x20, static_cast<unsigned char>(old.m_value[0]));
    EXPECT_EQ(3, old.m_value[1]);
    env->m_currentKeyId = 5;
    ASSERT_TRUE(env->Publish(3000));
    // A first call of any session notices the new time stamp and empties the
    // caches for every session.
    ASSERT_EQ(1, Run(true, "alice", Env::eNoEnc, "x").m_i4Rc);
    // The same clear text now carries id 5 in its second byte, which shows that new values take
    // the current key.
    const stOutcome fresh = Run(true, "alice", Env::eAes256KeyId, "rotated");
    EXPECT_EQ(5, fresh.m_value[1]);
    for (int round = 0; round < 2; ++round) // loaded, then from the key-id cache
    {
        const stOutcome u = Run(false, "alice", Env::eAes256KeyId, old.m_value);
        ASSERT_EQ(1, u.m_i4Rc) << handler->GetErrorText().c_str();
        EXPECT_EQ("rotated", u.m_value);
        // A success code of its own: the value comes back whole in both rounds, whether the older
        // key was loaded for this call or taken from the cache.
        EXPECT_EQ(ZAV_LRC_UNPROTECT_INACTIVE_KEY, u.m_result.m_ui4LogReturnCode);
    }
}

// The cipher counterpart of the token bulk test: a good value, 32 bytes of garbage and a null in
// one call, each answered on its own.
TEST_F(HandlerTest, BulkClassifiesEachItem)
{
    const stOutcome good = Run(true, "alice", Env::eAes256, "bulk one");
    ASSERT_EQ(1, good.m_i4Rc);
    // 32 bytes are two full AES blocks, so the length alone gives no reason to refuse it and the
    // failure has to come from decrypting.
    std::string garbage(32, 'g');
    std::deque<stP_DATA_ITEM> in;
    // The item points into the string without copying it, so the good and garbage values are kept
    // in variables that outlive the call.
    auto item = [](const std::string& v, bool isNull)
    {
        stP_DATA_ITEM i{};
        i.m_pData = isNull ? nullptr : reinterpret_cast<unsigned char*>(const_cast<char*>(v.data()));
        i.m_ui4Length = static_cast<uint32_t>(v.size());
        i.m_ui4Capacity = i.m_ui4Length;
        i.m_ui1IsNull = isNull ? 1 : 0;
        return i;
    };
    in.push_back(item(good.m_value, false));
    in.push_back(item(garbage, false));
    in.push_back(item("", true));
    std::deque<stP_DATA_ITEM> out;
    int failed = -1;
    stZAV_ACTION_RESULT result{};
    // Read just before the bulk call, because counters add up over the life of the environment.
    const long long before = env->Counter(ZAV_COUNTER_UNPROTECT);
    handler->BulkUnProtect(0, "alice", 0, 1, 0, 0, Env::Name(Env::eAes256), nullptr, 0, nullptr, 0, nullptr, in, out,
                           failed, result, nullptr, 0);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ("bulk one", std::string(reinterpret_cast<char*>(out[0].m_pData), out[0].m_ui4Length));
    EXPECT_EQ(ZAV_LRC_UNPROTECT_OK, out[0].m_i4LogReturnCode);
    EXPECT_EQ(1, out[1].m_ui1IsNull);
    EXPECT_FALSE(IsSucessfulLogReturnCode(static_cast<unsigned int>(out[1].m_i4LogReturnCode)));
    EXPECT_EQ(1, out[2].m_ui1IsNull);
    EXPECT_NE(ZAV_SEVERITY_SUCCESS, result.m_ui4Severity);
    // Three items raise the counter by two, so it does not simply follow the number of items
    // handed in.
    EXPECT_EQ(before + 2, env->Counter(ZAV_COUNTER_UNPROTECT));
    for (auto& o : out)
        std::free(o.m_pData);
}

// Follows one session: its first call writes a record, the next is merely counted, and a refusal
// is recorded again.
TEST_F(HandlerTest, AuditRecordsAndCounters)
{
    const stLogShareHeader before = env->LogHeader();
    const stOutcome p = Run(true, "alice", Env::eAes256, "audited");
    ASSERT_EQ(1, p.m_i4Rc);
    const stLogShareHeader after = env->LogHeader();
    // Compared with the count taken before the call, so that records written during setup would
    // not matter.
    ASSERT_EQ(before.m_ui4Count + 1, after.m_ui4Count);
    // Records are numbered from 0, so the newest stands at the count minus one.
    const stLogRecord r = env->LogRecord(after.m_ui4Count - 1);
    EXPECT_STREQ("alice", r.m_szUserName);
    EXPECT_STREQ("AES256", r.m_szDataElement);
    EXPECT_EQ(ZAV_LRC_PROTECT_OK, static_cast<unsigned int>(r.m_i4LogReturnCode));
    EXPECT_EQ(1, env->Counter(ZAV_COUNTER_PROTECT));
    // The follow-up call of the same session writes no record.
    Run(true, "alice", Env::eAes256, "audited");
    EXPECT_EQ(after.m_ui4Count, env->LogHeader().m_ui4Count);
    // The counter moves although no record was written, so it and the number of records may drift
    // apart in normal use.
    EXPECT_EQ(2, env->Counter(ZAV_COUNTER_PROTECT));
    // A refusal is audited.
    Run(false, "denied1", Env::eAes256, p.m_value);
    // Refused calls are recorded even with the first flag at 0, so the count rises by one here.
    EXPECT_EQ(after.m_ui4Count + 1, env->LogHeader().m_ui4Count);
}

// Locks the policy after one session has been served and then asks for an element that session did
// not use.
TEST_F(HandlerTest, LockedPolicyRefusesNewSessions)
{
    // Shows that the policy serves calls before the lock, so the refusal below is due to the lock.
    ASSERT_EQ(1, Run(true, "alice", Env::eAes256, "x").m_i4Rc);
    ASSERT_TRUE(env->Publish(1000, 1));
    // Another element means another session, one that has to be looked up under the locked policy.
    const stOutcome locked = Run(true, "alice", Env::eAes128Iv, "x");
    EXPECT_EQ(ZAV_LRC_POLICY_LOCKED, locked.m_result.m_ui4LogReturnCode);
    // A locked policy fails the call as a whole, where the refusal of a single value would return
    // 1.
    EXPECT_NE(1, locked.m_i4Rc);
    EXPECT_TRUE(locked.m_value.empty());
}

// Four threads protect and unprotect without a pause while the policy is published 20 times with
// unchanged keys. No call may fail or return a wrong value because the policy changed under it.
TEST_F(HandlerTest, RepublicationWhileCallsRun)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    CZavManager* manager = env->Manager();
    for (int t = 0; t < 4; ++t)
    {
        // The thread number is captured by value because the loop variable moves on; the rest is
        // captured by reference and outlives the threads, which are joined before the test ends.
        threads.emplace_back(
            [&, t]
            {
                CBaseHandler* base = nullptr;
                // Each thread takes a handler of its own from the pool, so no handler is shared
                // between running threads.
                if (manager->GetHandler(&base) != 1)
                {
                    ++failures;
                    return;
                }
                auto* h = static_cast<CZavHandler*>(base);
                // A value per thread makes a mix-up between threads visible: text of another
                // thread would not match.
                const std::string value = "thread " + std::to_string(t);
                while (!stop)
                {
                    unsigned char out[256];
                    unsigned int length = sizeof(out);
                    unsigned int isNull = 0;
                    stZAV_ACTION_RESULT r{};
                    if (h->Protect(0, 0, 0, "alice", 0, 1, "AES256", nullptr, 0, nullptr, 0, nullptr,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<unsigned int>(value.size()), 0, out, length, isNull, r, nullptr,
                                   0) != 1)
                        ++failures;
                    unsigned char back[256];
                    unsigned int backLength = sizeof(back);
                    // The comparison with the clear value comes after the return code, so the
                    // output is looked at just when the call succeeded.
                    if (h->UnProtect(0, 0, 0, "alice", 0, 1, "AES256", nullptr, 0, nullptr, 0, nullptr, out, length,
                                     0, back, backLength, isNull, r, nullptr, 0) != 1 ||
                        std::string(reinterpret_cast<char*>(back), backLength) != value)
                        ++failures;
                }
                manager->GiveBackHandlerToOwner(h);
            });
    }
    // Each stamp differs from the one before, from 5000 to 5019, so each publication counts as a
    // new policy.
    for (uint32_t stamp = 5000; stamp < 5020; ++stamp)
    {
        ASSERT_TRUE(env->Publish(stamp));
    }
    // Has to come before the joins, as the threads loop until they see it.
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
}

// Looks up the default element of a policy by name. A name that is not found gives -8, "Bare" is
// told apart from that with -45, and in both cases the name handed back is empty.
TEST_F(HandlerTest, DefaultDataElementOfAPolicy)
{
    struct Case
    {
        const char* policy;
        int rc;
        const char* name;
    };
    const Case cases[] = {
        {"Cards", 1, "AES256"},
        {"Bare", -45, ""},
        {"Missing", -8, ""},
        {"Card", -8, ""}, // names match whole
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.policy);
        // Starts with a text, so the empty name expected after a failure shows that the call
        // cleared it.
        PString name("stale");
        EXPECT_EQ(c.rc, handler->GetDefaultDataElement(PString(c.policy), name));
        EXPECT_STREQ(c.name, name.c_str());
    }
    int units = 0;
    // Read after all lookups, the failed ones included: a path that returned without releasing its
    // unit would leave fewer than 10.
    ASSERT_EQ(1, env->InfoSemaphore().GetVal(&units));
    EXPECT_EQ(10, units) << "the policy-info unit is given back";
}

// Follows the number of idle handlers as they are taken and returned, and checks that the one
// returned last is the next to be handed out.
TEST(ZavManagerTest, PoolGrowsByTenAndHandsOutTheLastReturned)
{
    Env env(140);
    ASSERT_TRUE(env.Ok());
    CZavManager* manager = env.Manager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(10u, manager->PoolSize());
    // Taking ten empties the pool, so the next request has to make it grow.
    std::vector<CBaseHandler*> taken(10);
    for (auto& h : taken)
    {
        ASSERT_EQ(1, manager->GetHandler(&h));
    }
    CBaseHandler* eleventh = nullptr;
    ASSERT_EQ(1, manager->GetHandler(&eleventh));
    // Growth adds ten handlers and one of them goes to the caller at once, which leaves nine.
    EXPECT_EQ(9u, manager->PoolSize());
    // Returned in the order 0, 1 and handed out as 1, 0. The two must be given back again at the
    // end.
    ASSERT_EQ(1, manager->GiveBackHandlerToOwner(taken[0]));
    ASSERT_EQ(1, manager->GiveBackHandlerToOwner(taken[1]));
    CBaseHandler* next = nullptr;
    ASSERT_EQ(1, manager->GetHandler(&next));
    EXPECT_EQ(taken[1], next);
    ASSERT_EQ(1, manager->GetHandler(&next));
    EXPECT_EQ(taken[0], next);
    // A missing place for the handler is refused with -1 and not dereferenced.
    EXPECT_EQ(-1, manager->GetHandler(nullptr));
    EXPECT_EQ(0, manager->SetIpcObjects(4, nullptr, nullptr));
    manager->GiveBackHandlerToOwner(taken[0]);
    manager->GiveBackHandlerToOwner(taken[1]);
    // Starts at 2 because the first two have just been returned; giving a handler back twice would
    // put it into the pool twice.
    for (size_t i = 2; i < taken.size(); ++i)
        manager->GiveBackHandlerToOwner(taken[i]);
    manager->GiveBackHandlerToOwner(eleventh);
}

// A manager built without the policy-info objects must refuse to initialize and must not fill its
// pool.
TEST(ZavManagerTest, InitializeNeedsThePolicyInfoObjects)
{
    CConfigFile config;
    CZavManager manager(nullptr, config);
    EXPECT_EQ(-1, manager.Initialize(0));
    EXPECT_EQ(0u, manager.PoolSize());
}

} // namespace

namespace
{
// The services' record form of each value operation against the form with
// the values one by one: a field of the record taken for another (IV for old
// IV, data element for old data element) changes the output.
TEST_F(HandlerTest, RecordFormGivesTheArgumentForm)
{
    const std::string iv = "ABC123";
    // Differs from the old IV in content and length, so either one used in place of the other
    // shows up in the output.
    const std::string newIv = "XYZ";
    // Protected under the first IV; unprotect and reprotect both start from this value, so that IV
    // is their way back to the clear text.
    const stOutcome base = Run(true, "alice", Env::eFf1Lower, "helloworld", false, nullptr, iv);
    ASSERT_EQ(1, base.m_i4Rc);
    struct Case
    {
        const char* name;
        unsigned int operation; // 0 protect, 1 unprotect, 2 reprotect
        const std::string value;
    };
    const Case cases[] = {
        {"protect", 0, "helloworld"},
        {"unprotect", 1, base.m_value},
        {"reprotect", 2, base.m_value},
    };
    // The two helpers give pointer and length of a string. They do not copy, so the string must
    // outlive the call or the request that refers to it.
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    const auto size = [](const std::string& s) { return static_cast<unsigned int>(s.size()); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const char* element = Env::Name(Env::eFf1Lower);
        // A reprotect writes under the new IV and reads under the old one, while the other two
        // operations know a single IV.
        const std::string& valueIv = c.operation == 2 ? newIv : iv;
        std::vector<unsigned char> argumentOut(1024);
        unsigned int argumentLength = static_cast<unsigned int>(argumentOut.size());
        unsigned int argumentNull = 0;
        stZAV_ACTION_RESULT argumentResult{};
        int argumentRc = 0;
        switch (c.operation)
        {
        case 0:
            argumentRc = handler->Protect(0, 0, 0, "alice", 0, 1, element, bytes(iv), size(iv), nullptr, 0, nullptr,
                                          bytes(c.value), size(c.value), 0, argumentOut.data(), argumentLength,
                                          argumentNull, argumentResult, "127.0.0.1", 9);
            break;
        case 1:
            argumentRc = handler->UnProtect(0, 0, 0, "alice", 0, 1, element, bytes(iv), size(iv), nullptr, 0,
                                            nullptr, bytes(c.value), size(c.value), 0, argumentOut.data(),
                                            argumentLength, argumentNull, argumentResult, "127.0.0.1", 9);
            break;
        default:
            // New IV first, then the old one. The record below has to carry them the same way
            // round, or its output differs.
            argumentRc = handler->ReProtect(0, 0, 0, "alice", 0, 1, element, element, bytes(newIv), size(newIv),
                                            bytes(iv), size(iv), nullptr, 0, nullptr, 0, nullptr, bytes(c.value),
                                            size(c.value), 0, argumentOut.data(), argumentLength, argumentNull,
                                            argumentResult, "127.0.0.1", 9);
            break;
        }
        // The argument form has to succeed first: two calls failing alike would also agree, but
        // would prove nothing about the fields.
        ASSERT_EQ(1, argumentRc);

        // Fields not set below keep their defaults, which have to mean the same as the zeros and
        // null pointers passed one by one above.
        CZavOperations::stRequest request;
        request.m_pszUser = "alice";
        request.m_ui4Vendor = 1;
        request.m_pszDataElement = element;
        request.m_iv = {bytes(valueIv), size(valueIv)};
        // The old side is filled in for a reprotect alone, as the other operations have no old
        // element or IV.
        if (c.operation == 2)
        {
            request.m_pszOldDataElement = element;
            request.m_oldIv = {bytes(iv), size(iv)};
        }
        request.m_data = {bytes(c.value), size(c.value)};
        request.m_pszClientIp = "127.0.0.1";
        request.m_ui4ClientIpLength = 9;
        std::vector<unsigned char> recordOut(1024);
        CZavOperations::stOutput output;
        output.m_pData = recordOut.data();
        // Works both ways: the room in the buffer before the call, the size of the value after it.
        output.m_ui4Length = static_cast<unsigned int>(recordOut.size());
        stZAV_ACTION_RESULT recordResult{};
        // Called through the base class, so that name lookup starts there and finds the overloads
        // taking a request, whatever overloads of the same names the handler declares.
        CZavOperations& operations = *handler;
        const int recordRc = c.operation == 0   ? operations.Protect(request, output, recordResult)
                             : c.operation == 1 ? operations.UnProtect(request, output, recordResult)
                                                : operations.ReProtect(request, output, recordResult);
        EXPECT_EQ(argumentRc, recordRc);
        // Compares the bytes up to the returned lengths, so a difference in length fails as well,
        // and the unused rest of the buffers plays no part.
        EXPECT_EQ(std::string(argumentOut.begin(), argumentOut.begin() + argumentLength),
                  std::string(recordOut.begin(), recordOut.begin() + output.m_ui4Length));
        EXPECT_EQ(argumentNull, output.m_ui4Null);
        EXPECT_EQ(argumentResult.m_ui4Severity, recordResult.m_ui4Severity);
        EXPECT_EQ(argumentResult.m_ui4LogReturnCode, recordResult.m_ui4LogReturnCode);
    }
}
} // namespace
