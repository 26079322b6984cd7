/*
 * Checks the KEK handler by its return codes, its error text and the bytes it hands back. The
 * tests store CKey records under a tag with SetKek and read them out with GetKek, either into
 * another CKey or into the flat stP_KEY structure that ToKeyStruct also fills. One test derives a
 * KEK from salt and password and compares it with a separate OpenSSL derivation. Each test builds
 * its own handler, so no stored tag carries over to the next.
 */
#include "ckekhandler.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Repeats one byte, so a test can tell keys apart by fill value and predict the content at any
// index. Algorithm, padding and the other settings keep the defaults of a new record.
CKey keyWithValue(unsigned int length, unsigned char fill)
{
    std::string value(length, static_cast<char>(fill));
    CKey key;
    key.SetKeyValue(CByteBuffer(reinterpret_cast<const unsigned char*>(value.data()), length));
    return key;
}

// Looks at the raw bytes of the whole structure, padding between members included. Clearing the
// members one by one may therefore not be enough to pass.
bool allZero(const stP_KEY& key)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&key);
    for (size_t i = 0; i < sizeof(key); ++i)
    {
        if (bytes[i] != 0)
        {
            return false;
        }
    }
    return true;
}

std::string hexOf(const CKey& key)
{
    PString hex;
    key.GetHexKeyValue(hex);
    return hex.c_str();
}
} // namespace

TEST(CKekHandler, StoredTagsAreNeverReplaced)
{
    CKekHandler handler(PString("kek"));
    CError error;
    ASSERT_EQ(handler.SetKek(CKekHandler::ePolicyInfoKek, keyWithValue(32, 1), error), 1);
    // The second key uses another fill value, so the read further down shows which of the two
    // survived the refusal.
    EXPECT_EQ(handler.SetKek(CKekHandler::ePolicyInfoKek, keyWithValue(32, 2), error), -5);
    EXPECT_EQ(error.GetErrorCode(), CError::eKeyHandler);
    PString text;
    error.GetMessage(text);
    // The search text has to match the handler's message letter for letter, spelling included.
    // Changing one without the other breaks this check.
    EXPECT_NE(std::string(text.c_str()).find("KEK Id alredy exists!"), std::string::npos);

    CKey read;
    ASSERT_EQ(handler.GetKek(CKekHandler::ePolicyInfoKek, read, error), 1);
    EXPECT_EQ(hexOf(read), hexOf(keyWithValue(32, 1)));
}

TEST(CKekHandler, AbsentTagIsAnError)
{
    CKekHandler handler(PString("kek"));
    CError error;
    handler.SetKek(CKekHandler::ePolicyInfoKek, keyWithValue(32, 1), error);
    handler.SetKek(CKekHandler::ePolicyKek, keyWithValue(32, 2), error);
    CKey read;
    // Two other tags are filled first, so -45 means that this tag is missing and not that the
    // handler is empty. The cast is needed because 3 is passed as a plain number.
    EXPECT_EQ(handler.GetKek(static_cast<CKekHandler::eKekIdTag>(3), read, error), -45);
    PString text;
    error.GetMessage(text);
    EXPECT_NE(std::string(text.c_str()).find("Failed to get the requested KEK!"), std::string::npos);
    stP_KEY flat;
    memset(&flat, 0xAA, sizeof(flat));
    EXPECT_EQ(handler.GetKek(static_cast<CKekHandler::eKekIdTag>(3), flat, error), -45);
}

TEST(CKekHandler, ReadingKeepsTheCallersExternalKeyId)
{
    CKekHandler handler(PString("kek"));
    CError error;
    CKey stored = keyWithValue(32, 3);
    stored.SetExternalKeyId(PString("plug-in id"));
    handler.SetKek(CKekHandler::ePolicyKek, stored, error);
    CKey read;
    // The stored record and the receiving record carry different external ids. "mine" must
    // survive, so GetKek may fill in the key but must not bring the stored id along.
    read.SetExternalKeyId(PString("mine"));
    ASSERT_EQ(handler.GetKek(CKekHandler::ePolicyKek, read, error), 1);
    EXPECT_STREQ(read.GetExternalKeyId().c_str(), "mine");
}

TEST(CKekHandler, FlatKeyStructure)
{
    CKekHandler handler(PString("kek"));
    CError error;
    stP_KEY flat;

    // The 0xAA pattern makes the zero check meaningful: the structure can only be zero afterwards
    // if the failing call cleared it.
    memset(&flat, 0xAA, sizeof(flat));
    // 257 bytes is one more than the largest value accepted below, so this is the smallest key
    // that gives -16.
    EXPECT_EQ(handler.ToKeyStruct(keyWithValue(257, 7), flat, error), -16);
    EXPECT_TRUE(allZero(flat));
    PString text;
    error.GetMessage(text);
    EXPECT_NE(std::string(text.c_str()).find("Key buffer too small!"), std::string::npos);

    // 256 bytes is the exact limit. Index 255 is the last byte of the value and must still hold
    // the fill value 7.
    CKey key = keyWithValue(256, 7);
    key.SetKeyId(5);
    key.SetAlgorithm(QID_AES256_CBC);
    key.SetIV(IV_SYSTEM_APPEND);
    key.SetCheckSum(CHECKSUM_CRC32);
    key.SetPadding(PADDING_PKCS5);
    key.SetKeySourceIdHSM();
    ASSERT_EQ(handler.ToKeyStruct(key, flat, error), 1);
    EXPECT_EQ(flat.m_ui4KeyId, 5u);
    EXPECT_EQ(flat.m_eAlgorithm, QID_AES256_CBC);
    EXPECT_EQ(flat.m_eIvType, IV_SYSTEM_APPEND);
    EXPECT_EQ(flat.m_eChecksumType, CHECKSUM_CRC32);
    EXPECT_EQ(flat.m_ePaddingType, PADDING_PKCS5);
    EXPECT_EQ(flat.m_key.m_ui4Length, 256u);
    EXPECT_EQ(flat.m_key.m_abData[255], 7);

    // The structure still holds 256 bytes of value 7 from the step before. After a 32 byte key is
    // read into it, index 31 is the last key byte and index 32 must be 0, so nothing of the longer
    // key remains behind the shorter one.
    handler.SetKek(CKekHandler::ePolicyInfoKek, keyWithValue(32, 9), error);
    ASSERT_EQ(handler.GetKek(CKekHandler::ePolicyInfoKek, flat, error), 1);
    EXPECT_EQ(flat.m_key.m_ui4Length, 32u);
    EXPECT_EQ(flat.m_key.m_abData[31], 9);
    EXPECT_EQ(flat.m_key.m_abData[32], 0);
}

TEST(CKekHandler, KeyOperationsAreNotSupported)
{
    CKekHandler handler(PString("kek"));
    CKeySession session;
    CError error;
    // An earlier error is put in place so that the test can show that the four refused operations
    // return -9 without touching the caller's error object.
    error.SetMessage(CError::eFreeText, PString("earlier"));
    CKey key;
    EXPECT_EQ(handler.CreateKey(session, key, error, 1), -9);
    EXPECT_EQ(handler.GetKey(session, key, error), -9);
    EXPECT_EQ(handler.SetKey(session, key, error), -9);
    EXPECT_EQ(handler.DeleteKey(session, key, error), -9);
    PString text;
    error.GetMessage(text);
    EXPECT_STREQ(text.c_str(), "earlier");
    EXPECT_EQ(error.GetErrorCode(), CError::eFreeText);
    // Loading and opening a session succeed even though the key operations do not, so a caller can
    // run the same start-up steps as for other key handlers.
    EXPECT_EQ(handler.Load(), 1);
    EXPECT_EQ(handler.OpenSession(session, PString(""), error), 1);
}

TEST(CKekHandler, PasswordKekReplacesTagZero)
{
    CKekHandler handler(PString("kek"));
    ASSERT_EQ(handler.Initialize(PString("salt"), PString("password")), 1);
    unsigned char expected[36];
    // Derives the expected value independently: 8 password bytes, 4 salt bytes, 32000 rounds, 36
    // bytes of output. A change to any of these inputs in the handler, or swapping salt and
    // password, makes the comparison fail.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 32000,
                                     sizeof(expected), expected),
              1);
    CError error;
    CKey read;
    ASSERT_EQ(handler.GetKek(CKekHandler::ePasswordKek, read, error), 1);
    CByteBuffer value;
    read.GetKeyValue(value);
    // The count is asserted before memcmp, which would otherwise read past a shorter value.
    ASSERT_EQ(value.GetCount(), 36u);
    EXPECT_EQ(memcmp(value.GetData(), expected, 36), 0);
    // Both variables start with values other than the expected ones, so a getter that writes
    // nothing is noticed.
    eP_CRYPTO_ALGORITHM algorithm = QID_NONE;
    eP_PADDING_TYPE padding = PADDING_NONE;
    read.GetAlgorithm(algorithm);
    read.GetPadding(padding);
    EXPECT_EQ(algorithm, QID_AES256_CBC);
    EXPECT_EQ(padding, PADDING_PKCS5);

    // Initialize may run again and replaces the password KEK, whereas SetKek answers -5 for a tag
    // that is taken. Only the salt differs here, and that alone must change the derived key.
    ASSERT_EQ(handler.Initialize(PString("other salt"), PString("password")), 1);
    CKey replaced;
    handler.GetKek(CKekHandler::ePasswordKek, replaced, error);
    EXPECT_NE(hexOf(replaced), hexOf(read));
}
