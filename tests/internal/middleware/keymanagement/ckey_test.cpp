/*
 * Pins down how a CKey record stores, names, copies and encodes its key. Settings go in by number
 * or by name, and the key value goes in and out as bytes, hex, Base64 or the scrambled hex form;
 * the tests check the return code and also what a failed call leaves in the record or the output
 * string. The scrambled form has its own fixture, which keeps a CCptLibStart object alive around
 * each test. Small helpers build keys and read the value back as hex, so most comparisons are on
 * text.
 */
#include "ckey.h"

#include <gtest/gtest.h>

#include <string>

#include "cptlibenv.h"

namespace
{
// Takes the length from the string object, so zero bytes inside the text would be kept.
CByteBuffer bytesOf(const std::string& text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned int>(text.size()));
}

// The preset text comes back when the getter writes nothing. That is how the tests recognise a
// record with an empty value.
std::string hexOf(const CKey& key)
{
    PString hex("untouched");
    key.GetHexKeyValue(hex);
    return hex.c_str();
}

// The text is used as the value whatever its length; nothing here demands the 32 bytes that
// AES-256 needs.
CKey aesKey(const std::string& value)
{
    CKey key;
    key.SetAlgorithm(QID_AES256_CBC);
    key.SetPadding(PADDING_PKCS5);
    key.SetKeyValue(bytesOf(value));
    return key;
}
} // namespace

TEST(CKey, NewRecordDefaults)
{
    CKey key;
    // A new record is not empty: it holds two bytes, 0x20 and 0x00. Tests that expect an emptied
    // value rely on this difference.
    EXPECT_EQ(hexOf(key), "2000");
    PString name("untouched");
    // The default padding has no name, so the lookup gives 0 and leaves the string alone.
    // Checksum, IV and algorithm defaults do have names.
    EXPECT_EQ(key.GetPadding(name), 0);
    EXPECT_STREQ(name.c_str(), "untouched");
    EXPECT_EQ(key.GetCheckSum(name), 1);
    EXPECT_STREQ(name.c_str(), "CHECKSUM_NONE");
    EXPECT_EQ(key.GetIV(name), 1);
    EXPECT_STREQ(name.c_str(), "IV_NONE");
    EXPECT_EQ(key.GetAlgorithm(name), 1);
    EXPECT_STREQ(name.c_str(), "QID_NONE");
    eP_KEY_STATE state = static_cast<eP_KEY_STATE>(0);
    key.GetKeyState(state);
    EXPECT_EQ(state, KEY_STATE_UNSET);
    int type = 0;
    key.GetKeyType(type);
    EXPECT_EQ(type, 2);
}

TEST(CKey, NameFormsUseTheRecordsOwnTables)
{
    const struct
    {
        const char* name;
        int result;
        int id;
    } algorithms[] = {
        {"QID_NONE", 1, 0},
        {"QID_AES128_CBC", 1, 1},
        {"QID_AES128_CUSP", 1, 4},
        {"QID_AES128_DTP2", 1, 5},
        {"QID_AES256_CBC", 1, 11},
        {"QID_AES256_FCE", 1, 15},
        {"QID_AES256_CUSP", 1, 16},
        {"QID_AES256_DTP2", 1, 17},
        {"QID_DES_CBC", 1, 21},
        {"QID_3DES_CBC", 1, 31},
        {"QID_3DES_CUSP", 1, 35},
        {"QID_3DES_DTP2", 1, 36},
        {"QID_SHA1_HMAC", 1, 46},
        {"QID_SHA1_DTP2", 1, 48},
        {"QID_FPE", 1, 116},
        // names of the wider vocabularies that the record does not know
        {"qid_aes128_cbc", 0, 31},
        {"QID_DES_EDE3_CBC", 0, 31},
        {"QID_AES128_DTP", 0, 31},
        {"QID_TOKEN", 0, 31},
    };
    for (const auto& c : algorithms)
    {
        CKey key;
        // Starts from a known id, so a refused name can be seen to change nothing. For example
        // "QID_TOKEN" gives 0 and the id is still 31, while "QID_FPE" gives 1 and moves it to 116.
        key.SetAlgorithm(31u);
        EXPECT_EQ(key.SetAlgorithm(PString(c.name)), c.result) << c.name;
        eP_CRYPTO_ALGORITHM id = QID_NONE;
        key.GetAlgorithm(id);
        EXPECT_EQ(id, c.id) << c.name;
        // An accepted name must also come back unchanged, so the tables for both directions have
        // to agree.
        if (c.result == 1)
        {
            PString back;
            EXPECT_EQ(key.GetAlgorithm(back), 1);
            EXPECT_STREQ(back.c_str(), c.name);
        }
    }

    CKey key;
    EXPECT_EQ(key.SetCheckSum(PString("CHECKSUM_CRC32_APPEND")), 0);
    // The numeric setter takes a value that the name table lacks. Reading its name then gives 0
    // and leaves the output untouched, and the same holds for QID_TOKEN below.
    key.SetCheckSum(CHECKSUM_CRC32_APPEND);
    PString name("untouched");
    EXPECT_EQ(key.GetCheckSum(name), 0);
    EXPECT_STREQ(name.c_str(), "untouched");
    EXPECT_EQ(key.SetPadding(PString("PADDING_RSA_PKCS1_V15")), 1);
    EXPECT_EQ(key.SetIV(PString("IV_SYSTEM_APPEND")), 1);
    EXPECT_EQ(key.SetIV(PString("IV_SYSTEM")), 0);
    key.SetAlgorithm(QID_TOKEN);
    EXPECT_EQ(key.GetAlgorithm(name), 0);
    EXPECT_STREQ(name.c_str(), "untouched");
    // Both start at other values than expected. The IV check also shows that the refused
    // "IV_SYSTEM" did not overwrite the IV type set just before it.
    eP_PADDING_TYPE padding = PADDING_NONE;
    eP_IV_TYPE iv = IV_NONE;
    key.GetPadding(padding);
    key.GetIV(iv);
    EXPECT_EQ(padding, PADDING_RSA_PKCS1_V15);
    EXPECT_EQ(iv, IV_SYSTEM_APPEND);
}

TEST(CKey, CopiesLeaveTheExternalKeyIdBehind)
{
    CKey source = aesKey("0123456789abcdef0123456789abcdef");
    source.SetExternalKeyId(PString("ext-1"));
    source.SetKeyId(7);
    source.SetDescription(PString("d"));
    source.SetMAC(PString("m"));
    source.SetKeyLength(32);

    CKey copy(source);
    // A copy made by the constructor starts without an external id, while assignment below leaves
    // the target's own id in place. In neither case does "ext-1" travel with the key.
    EXPECT_STREQ(copy.GetExternalKeyId().c_str(), "");
    EXPECT_EQ(hexOf(copy), hexOf(source));
    int id = 0, length = 0;
    PString text;
    copy.GetKeyId(id);
    copy.GetKeyLength(length);
    copy.GetMAC(text);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(length, 32);
    EXPECT_STREQ(text.c_str(), "m");

    CKey target;
    target.SetExternalKeyId(PString("kept"));
    target = source;
    EXPECT_STREQ(target.GetExternalKeyId().c_str(), "kept");
    EXPECT_EQ(hexOf(target), hexOf(source));

    // Deep copy: changing the source's value leaves the copy alone.
    source.SetKeyValue(bytesOf("other"));
    EXPECT_NE(hexOf(target), hexOf(source));

    // Assigns the record to itself through a reference. The value must survive, and copy serves as
    // the reference because it was taken before source changed.
    CKey& alias = target;
    target = alias;
    EXPECT_STREQ(target.GetExternalKeyId().c_str(), "kept");
    EXPECT_EQ(hexOf(target), hexOf(copy));
}

TEST(CKey, HexForms)
{
    // Hex of either case is accepted and read back in upper case. An empty text or an odd number
    // of digits gives 0, and an even number of characters that are not all hex gives -43.
    const struct
    {
        const char* text;
        int result;
        const char* hex;
    } cases[] = {
        {"00ff10", 1, "00FF10"}, {"ABCDEF", 1, "ABCDEF"},  {"", 0, "untouched"},
        {"abc", 0, "untouched"}, {"zz", -43, "untouched"}, {"0g", -43, "untouched"},
    };
    for (const auto& c : cases)
    {
        CKey key;
        EXPECT_EQ(key.SetHexKeyValue(PString(c.text)), c.result) << c.text;
        // The record held 2000 before the call, so "untouched" proves that a refused text empties
        // the value instead of keeping the old one.
        EXPECT_EQ(hexOf(key), c.hex) << c.text;
    }
    CKey empty;
    empty.SetHexKeyValue(PString(""));
    PString hex("untouched");
    EXPECT_EQ(empty.GetHexKeyValue(hex), -1);
}

TEST(CKey, Base64FormsAreBounded)
{
    CKey key;
    // Base64 turns 3 bytes into 4 characters, so 1536 bytes give exactly 2048 characters, the
    // longest text returned here. One more byte would need 2052.
    std::string raw(1536, '\x5a');
    key.SetKeyValue(bytesOf(raw));
    PString text;
    EXPECT_EQ(key.GetBase64KeyValue(text), 1);
    EXPECT_EQ(text.size(), 2048u);

    key.SetKeyValue(bytesOf(raw + "x"));
    EXPECT_EQ(key.GetBase64KeyValue(text), -1);
    // On this failure the output is cleared, unlike the name getters, which leave the caller's
    // string as it was.
    EXPECT_EQ(text.size(), 0u);

    CKey fresh;
    EXPECT_EQ(fresh.SetBase64KeyValue(PString("AAEC/w==")), 1);
    EXPECT_EQ(hexOf(fresh), "000102FF");
    fresh.GetBase64KeyValue(text);
    EXPECT_STREQ(text.c_str(), "AAEC/w==");

    // A new record's buffer holds 256 bytes: a longer text is refused.
    CKey bounded;
    EXPECT_EQ(bounded.SetBase64KeyValue(PString(std::string(256, 'A').c_str())), 1);
    // 256 and 260 are both multiples of four, so the longer text is refused for its length and not
    // for its shape. The value stored by the call before is lost as well.
    EXPECT_EQ(bounded.SetBase64KeyValue(PString(std::string(260, 'A').c_str())), -1);
    EXPECT_EQ(hexOf(bounded), "untouched");
    EXPECT_EQ(bounded.SetBase64KeyValue(PString("A*==")), 0);
    EXPECT_EQ(hexOf(bounded), "untouched");
}

// Creates the library object anew for each test, before the test body runs, and destroys it after
// the body ends.
class CKeyScrambled : public ::testing::Test
{
protected:
    CCptLibStart m_library;
};

TEST_F(CKeyScrambled, ExportFormReadsBackToTheClearValue)
{
    const std::string clear = "0123456789abcdef0123456789ABCDEF";
    CKey key = aesKey(clear);
    PString scrambled;
    ASSERT_EQ(key.GetJexHexKeyValue(scrambled), 1);
    // The clear value must not show up as hex anywhere in the exported text.
    EXPECT_EQ(std::string(scrambled.c_str()).find(hexOf(key)), std::string::npos);

    CKey back;
    // The receiving record is given its algorithm before the import; the key value itself comes
    // from the text.
    back.SetAlgorithm(QID_AES256_CBC);
    ASSERT_EQ(back.SetJexHexKeyValue(scrambled), 1);
    EXPECT_EQ(hexOf(back), hexOf(key));

    // Two exports of one value both read back, whatever the blob bytes.
    PString again;
    ASSERT_EQ(key.GetJexHexKeyValue(again), 1);
    ASSERT_EQ(back.SetJexHexKeyValue(again), 1);
    EXPECT_EQ(hexOf(back), hexOf(key));
}

TEST_F(CKeyScrambled, FailuresLeaveAnEmptyValue)
{
    CKey key = aesKey("0123456789abcdef0123456789ABCDEF");
    PString scrambled;
    ASSERT_EQ(key.GetJexHexKeyValue(scrambled), 1);
    // A marker for the table, not a return code. The code for a damaged blob is left open, and the
    // test only requires that it is not 1.
    constexpr int kAnyFailure = 2;
    std::string tampered = scrambled.c_str();
    // Swaps one digit in the middle for another valid hex digit: '0' becomes '1' and anything else
    // becomes '0'. The text stays hex of even length, so the failure has to come from the blob's
    // content.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == '0' ? '1' : '0';

    const struct
    {
        std::string hex;
        int result;
    } cases[] = {
        {"00112233445566778899", -201}, // hex, but not a key blob
        {tampered, kAnyFailure},
        {"not hex", -43},
        {scrambled.c_str() + std::string("0"), 0}, // odd length
    };
    for (const auto& c : cases)
    {
        // The target starts with a value, so the check after the call shows that a failed import
        // removes it.
        CKey target = aesKey("will be emptied");
        const int rc = target.SetJexHexKeyValue(PString(c.hex.c_str()));
        if (c.result == kAnyFailure)
        {
            EXPECT_NE(rc, 1) << c.hex;
        }
        else
        {
            EXPECT_EQ(rc, c.result) << c.hex;
        }
        EXPECT_EQ(hexOf(target), "untouched") << c.hex;
    }
}

TEST_F(CKeyScrambled, SettingsWithoutNamesFail)
{
    // Each of the three keys differs from a working one in a single setting, so the 0 from the
    // export can be traced to that setting.
    CKey iv = aesKey("0123456789abcdef0123456789ABCDEF");
    iv.SetIV(static_cast<eP_IV_TYPE>(3));
    CKey checksum = aesKey("0123456789abcdef0123456789ABCDEF");
    checksum.SetCheckSum(CHECKSUM_CRC32_APPEND);
    CKey algorithm = aesKey("0123456789abcdef0123456789ABCDEF");
    algorithm.SetAlgorithm(QID_AES256_CFB);
    for (CKey* key : {&iv, &checksum, &algorithm})
    {
        PString out("untouched");
        EXPECT_EQ(key->GetJexHexKeyValue(out), 0);
        EXPECT_STREQ(out.c_str(), "untouched");
    }
    // A record without a key type cannot be put in a blob.
    CKey none;
    PString out;
    // Here only the sign is checked. A setting without a name gives 0, as in the loop above, but
    // this failure must be negative.
    EXPECT_LT(none.GetJexHexKeyValue(out), 0);
}
