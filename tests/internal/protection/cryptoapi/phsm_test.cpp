/*
 * Drives the P_hsm client against a software token through opening, closing, AES by key label,
 * data objects, key creation and random bytes. SetUp makes a token with one imported AES key and
 * fills a configuration, but opens nothing, so a test calls Open before it uses m_hsm. Success is
 * 1; refusals are 0 or a negative code, often with text in the return-info record. TearDown closes
 * the handle that a test leaves behind. The last test runs the client and the PKCS#11 provider on
 * the same token in one process.
 */
#include "cpt.h"
#include "cptlibenv.h"
#include "phsm.h"
#include "pkcs.h"
#include "softhsmtoken.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const char kToken[] = "pooltoken";
const char kUserPin[] = "pool-user-7";
// Thirty-two bytes make an AES-256 key. The CBC test gives the same bytes to OpenSSL, so the
// imported key and the reference cannot drift apart.
const std::string kKeyBytes(32, '\x42');

class HsmClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_slot = m_store.InitToken(kToken, "pool-so-3", kUserPin);
        // Stops set-up before a negative slot is cast to an unsigned number for the configuration.
        ASSERT_GE(m_slot, 0);
        ASSERT_TRUE(m_store.ImportAesKey(kToken, kUserPin, "poolkey", kKeyBytes));
        m_config = Config(static_cast<uint32_t>(m_slot), kUserPin);
    }

    void TearDown() override
    {
        stP_RETURNINFO info{};
        // Holds for tests that never opened or already closed the handle too, because closing a
        // null handle returns 1.
        EXPECT_EQ(P_hsmClose(&m_hsm, &info), 1);
    }

    // The record is zeroed first and each copy stops one byte short of its field, so both strings
    // stay terminated even when a long path or PIN is cut.
    static stP_HSM_CONFIG Config(uint32_t slot, const char* pin, const char* module = CSoftHsmStore::kModule)
    {
        stP_HSM_CONFIG config;
        memset(&config, 0, sizeof(config));
        strncpy(config.m_szModulePath, module, sizeof(config.m_szModulePath) - 1);
        strncpy(config.m_szUserPin, pin, sizeof(config.m_szUserPin) - 1);
        config.m_ui4SlotId = slot;
        return config;
    }

    // A failed assertion here returns from Open only; the calling test is marked as failed but
    // carries on with its next line.
    void Open() { ASSERT_EQ(P_hsmOpen(&m_config, &m_hsm, &m_info), 1) << m_info.m_szMessage; }

    // The store is a member, so it is destroyed after TearDown has closed the handle and the token
    // outlives the session on it.
    CSoftHsmStore m_store;
    long m_slot = -1;
    stP_HSM_CONFIG m_config{};
    stP_HSM* m_hsm = nullptr;
    stP_RETURNINFO m_info{};
};

TEST_F(HsmClient, OpenFailuresNameTheStepAndLeaveNoHandle)
{
    const long freeSlot = m_store.SlotOf("");
    // The code tells which step failed: -8 for loading the module, -206 for opening a session on
    // the slot, -204 for the login.
    struct Case
    {
        const char* name;
        stP_HSM_CONFIG config;
        int expected;
        const char* text;
    } cases[] = {
        {"wrong PIN", Config(static_cast<uint32_t>(m_slot), "wrong"), -204,
         "Login failed. Please check the user password."},
        {"slot without token", Config(static_cast<uint32_t>(freeSlot), kUserPin), -206,
         "HSM session could not be opened. Please check your configuration, such as slotID."},
        {"missing module", Config(0, kUserPin, "/usr/lib/softhsm/none.so"), -8, nullptr},
    };
    for (const Case& c : cases)
    {
        stP_RETURNINFO info{};
        // Starts from a non-null value, since with null the check below would pass even if a
        // failed open never wrote the handle.
        stP_HSM* hsm = reinterpret_cast<stP_HSM*>(&info); // must be cleared
        EXPECT_EQ(P_hsmOpen(&c.config, &hsm, &info), c.expected) << c.name;
        EXPECT_EQ(hsm, nullptr) << c.name;
        // A null text means that only the code is compared, as for the missing module.
        if (c.text != nullptr)
        {
            EXPECT_STREQ(info.m_szMessage, c.text) << c.name;
        }
    }
    stP_RETURNINFO info{};
    EXPECT_EQ(P_hsmOpen(nullptr, &m_hsm, &info), -1);
    EXPECT_STREQ(info.m_szMessage, "Null input");
    Open(); // the failures finalised the module again
}

TEST_F(HsmClient, CloseChecksTheHandle)
{
    stP_RETURNINFO info{};
    stP_HSM* none = nullptr;
    // A handle that is already null counts as closed and gives 1, while a null pointer to the
    // handle is a bad parameter and gives -1.
    EXPECT_EQ(P_hsmClose(&none, &info), 1);
    EXPECT_EQ(P_hsmClose(nullptr, &info), -1);
    Open();
    // With a spoiled tag both close and random bytes refuse, each with its own message. The
    // refused close must leave m_hsm in place, as the lines after it still use it.
    m_hsm->m_ui4Tag = 31;
    EXPECT_EQ(P_hsmClose(&m_hsm, &info), -1);
    EXPECT_STREQ(info.m_szMessage, "Invalid parameter!");
    uint8_t byte = 0;
    EXPECT_EQ(P_hsmGetRandomBytes(m_hsm, &byte, 1, &info), -1);
    EXPECT_STREQ(info.m_szMessage, "Internal error - invalid context.");
    // Puts the tag back so that TearDown can really close the session.
    m_hsm->m_ui4Tag = P_HSM_VALID_TAG;
}

TEST_F(HsmClient, AesCbcWithTheLabelledKeyPadsAndUnpads)
{
    Open();
    // One full block, so padding adds a whole second block and 16 bytes become 32. The text also
    // ends like valid padding of seven 0x07 bytes: removing padding twice would leave 9 bytes.
    const std::vector<uint8_t> plain(16, 0x07);
    std::vector<uint8_t> cipher(64);
    unsigned int len = 0;
    // The length is capacity on entry and size on return: with no room the call gives -16 and
    // stores the 32 bytes needed. It must therefore be set again before each call.
    EXPECT_EQ(P_hsmEncrypt(m_hsm, "poolkey", nullptr, 0, plain.data(), 16, nullptr, &len, &m_info), -16);
    EXPECT_EQ(len, 32u);
    len = static_cast<unsigned int>(cipher.size());
    ASSERT_EQ(P_hsmEncrypt(m_hsm, "poolkey", nullptr, 0, plain.data(), 16, cipher.data(), &len, &m_info), 1)
        << m_info.m_szMessage;
    ASSERT_EQ(len, 32u);
    cipher.resize(len);

    // The same bytes as OpenSSL's AES-256-CBC with a zero IV and block padding.
    uint8_t ref[48];
    int refLen = 0;
    int tail = 0;
    const uint8_t zeroIv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const uint8_t*>(kKeyBytes.data()),
                       zeroIv);
    EVP_EncryptUpdate(ctx, ref, &refLen, plain.data(), 16);
    // EVP pads by default, so the update writes 16 bytes and this final call the 16 bytes of
    // padding.
    EVP_EncryptFinal_ex(ctx, ref + refLen, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // The token got a null IV and OpenSSL sixteen zero bytes, so equality shows that a null IV
    // stands for a zero one.
    EXPECT_EQ(cipher, std::vector<uint8_t>(ref, ref + refLen + tail));

    std::vector<uint8_t> back(32);
    len = static_cast<unsigned int>(back.size());
    ASSERT_EQ(P_hsmDecrypt(m_hsm, "poolkey", zeroIv, 16, cipher.data(), 32, back.data(), &len, &m_info), 1)
        << m_info.m_szMessage;
    back.resize(len);
    EXPECT_EQ(back, plain);

    len = 32;
    EXPECT_EQ(P_hsmDecrypt(m_hsm, "poolkey", zeroIv, 8, cipher.data(), 32, back.data(), &len, &m_info), -203);
    EXPECT_STREQ(m_info.m_szMessage, "Provided IV buffer is not the correct size.");
    // Room is judged by the ciphertext length, not by the plaintext that will come out: 16 bytes
    // would hold the result, yet 32 are asked for.
    len = 16;
    EXPECT_EQ(P_hsmDecrypt(m_hsm, "poolkey", nullptr, 0, cipher.data(), 32, back.data(), &len, &m_info), -16);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(P_hsmDecrypt(m_hsm, "absent", nullptr, 0, cipher.data(), 32, back.data(), &len, &m_info), -208);
    EXPECT_STREQ(m_info.m_szMessage, "The specified object label could not be found.");
    EXPECT_EQ(P_hsmDecrypt(m_hsm, "", nullptr, 0, cipher.data(), 32, back.data(), &len, &m_info), -1);

    // The refused calls left no operation open.
    len = 32;
    EXPECT_EQ(P_hsmDecrypt(m_hsm, "poolkey", nullptr, 0, cipher.data(), 32, back.data(), &len, &m_info), 1);

    // The token accepts two keys under one label, but a lookup needs exactly one match. This
    // refusal is 0, not a negative code.
    ASSERT_TRUE(m_store.ImportAesKey(kToken, kUserPin, "twinkey", kKeyBytes));
    ASSERT_TRUE(m_store.ImportAesKey(kToken, kUserPin, "twinkey", kKeyBytes));
    len = 32;
    EXPECT_EQ(P_hsmDecrypt(m_hsm, "twinkey", nullptr, 0, cipher.data(), 32, back.data(), &len, &m_info), 0);
    EXPECT_STREQ(m_info.m_szMessage, "Multiple objects with the same label was found. Expected only one.");
}

TEST_F(HsmClient, DataObjectsByLabel)
{
    Open();
    const uint8_t value[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(P_hsmWriteDataObject(m_hsm, "blob", value, sizeof(value), &m_info), 1) << m_info.m_szMessage;
    // A label in use is refused with -5 and the first value stays: the read below still finds five
    // bytes.
    EXPECT_EQ(P_hsmWriteDataObject(m_hsm, "blob", value, 2, &m_info), -5);
    EXPECT_EQ(P_hsmWriteDataObject(m_hsm, "", value, 2, &m_info), -1);
    EXPECT_STREQ(m_info.m_szMessage, "Label is empty");

    uint8_t buf[8] = {};
    unsigned int len = 2;
    EXPECT_EQ(P_hsmReadDataObject(m_hsm, "blob", buf, &len, &m_info), -16);
    EXPECT_EQ(len, 5u);
    len = sizeof(buf);
    ASSERT_EQ(P_hsmReadDataObject(m_hsm, "blob", buf, &len, &m_info), 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), std::vector<uint8_t>(value, value + 5));

    // Data objects are private.
    CK_BBOOL isPrivate = CK_FALSE;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ASSERT_EQ(P_hsmGetObjectHandle(m_hsm->m_pSession, CKO_DATA, "blob", &object, &m_info), 1);
    // Reads the attribute through the module's own function list. The flag starts as CK_FALSE, so
    // a query that wrote nothing would fail the check.
    CK_ATTRIBUTE query = {CKA_PRIVATE, &isPrivate, 1};
    ASSERT_EQ(
        m_hsm->m_pSession->m_pFuncs->C_GetAttributeValue(m_hsm->m_pSession->m_hSession, object, &query, 1),
        CKR_OK);
    EXPECT_EQ(isPrivate, CK_TRUE);

    ASSERT_EQ(P_hsmRemoveDataObject(m_hsm, "blob", &m_info), 1);
    EXPECT_EQ(P_hsmRemoveDataObject(m_hsm, "blob", &m_info), -208);
    EXPECT_EQ(P_hsmRemoveDataObject(m_hsm, "", &m_info), -1);
    EXPECT_STREQ(m_info.m_szMessage, "Error. No data object label was specified");
}

TEST_F(HsmClient, CreatedKeysAreSealedAndRandomBytesFlow)
{
    Open();
    ASSERT_EQ(P_hsmCreateKey(m_hsm, "sealed", &m_info), 1) << m_info.m_szMessage;
    EXPECT_EQ(P_hsmCreateKey(m_hsm, "sealed", &m_info), -5);
    EXPECT_EQ(P_hsmCreateKey(m_hsm, "", &m_info), -1);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(P_hsmGetObjectHandle(m_hsm->m_pSession, CKO_SECRET_KEY, "sealed", &key, &m_info), 1);
    // Each flag starts as the opposite of what is expected, so an attribute that is not filled in
    // shows up.
    CK_BBOOL isPrivate = CK_FALSE;
    CK_BBOOL sensitive = CK_FALSE;
    CK_BBOOL extractable = CK_TRUE;
    CK_ATTRIBUTE query[] = {
        {CKA_PRIVATE, &isPrivate, 1}, {CKA_SENSITIVE, &sensitive, 1}, {CKA_EXTRACTABLE, &extractable, 1}};
    ASSERT_EQ(m_hsm->m_pSession->m_pFuncs->C_GetAttributeValue(m_hsm->m_pSession->m_hSession, key, query, 3),
              CKR_OK);
    EXPECT_EQ(isPrivate, CK_TRUE);
    EXPECT_EQ(sensitive, CK_TRUE);
    EXPECT_EQ(extractable, CK_FALSE);

    // The new key works.
    const uint8_t plain[3] = {9, 9, 9};
    // Three bytes pad to one block, so 16 bytes of room are exactly enough.
    uint8_t out[16];
    unsigned int len = sizeof(out);
    EXPECT_EQ(P_hsmEncrypt(m_hsm, "sealed", nullptr, 0, plain, 3, out, &len, &m_info), 1);

    uint8_t bytes[32] = {};
    EXPECT_EQ(P_hsmGetRandomBytes(m_hsm, bytes, sizeof(bytes), &m_info), 1);
    EXPECT_NE(std::vector<uint8_t>(bytes, bytes + 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(P_hsmGetRandomBytes(m_hsm, bytes, 0, &m_info), -1);
    EXPECT_EQ(P_hsmGetRandomBytes(nullptr, bytes, 1, &m_info), -1);
    EXPECT_STREQ(m_info.m_szMessage, "Null input");
}

// The random pool and the crypto library's provider may use the same token
// in one process: each keeps working while the other opens and closes.
TEST_F(HsmClient, SharesTheModuleWithTheCryptoProvider)
{
    // Ends with the test body, before TearDown closes the client's handle, so that close must work
    // after the library object is gone.
    CCptLibStart lib;
    stPkcsProvParams params = {CSoftHsmStore::kModule, static_cast<int32_t>(m_slot),
                               reinterpret_cast<const uint8_t*>(kUserPin),
                               static_cast<int32_t>(strlen(kUserPin))};
    stCptCtx pair = {PKCS_PROV_CTX_TAG, &params};
    stCptProvNode* node = nullptr;
    ASSERT_EQ(cptInitProvider(CPT_PKCS11, &pair, &node), 1);
    stCptSsnNode* session = nullptr;
    ASSERT_EQ(cptOpenSession(node, &session), 1);

    Open();
    uint8_t bytes[8];
    EXPECT_EQ(P_hsmGetRandomBytes(m_hsm, bytes, sizeof(bytes), &m_info), 1);
    EXPECT_EQ(P_hsmClose(&m_hsm, &m_info), 1);
    // First order: the client opened and closed inside the provider's lifetime, and the provider's
    // session must still work.
    EXPECT_EQ(pkcsCptFuncs.GenRandomBytes(&session->ssnCtx, bytes, sizeof(bytes)), 1);

    // Second order: the provider goes away while the client is open, session before provider, and
    // the client must still reach the token.
    Open();
    EXPECT_EQ(cptCloseSession(session), 1);
    EXPECT_EQ(cptRemoveProvider(node), 1);
    EXPECT_EQ(P_hsmGetRandomBytes(m_hsm, bytes, sizeof(bytes), &m_info), 1);
}

} // namespace
