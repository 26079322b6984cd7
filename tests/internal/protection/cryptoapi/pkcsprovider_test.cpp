/*
 * Drives the PKCS#11 provider against a SoftHSM token, partly through the library calls and partly
 * through the function table pkcsCptFuncs. The fixture makes a token with known PINs and holds the
 * parameters, the provider and the session that Open fills in, and TearDown closes what a test
 * leaves open. Key values exported from the token go to OpenSSL, whose result is compared with the
 * HSM's ciphertext. Return codes are compared as plain numbers: 1 is success, and refusals have
 * negative codes that tell the causes apart.
 */
#include "cpt.h"
#include "cptcrypt.h"
#include "cptlibenv.h"
#include "pkcs.h"
#include "softhsmtoken.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const char kSoPin[] = "so-secret-1";
const char kUserPin[] = "user-secret-2";

stCptKeyProps tokenKeyProps(uint32_t keyType, const char* label, const char* keyName,
                            uint32_t exportFormat = CPT_EXPORT_CLEAR)
{
    stCptKeyProps props;
    // Zeroing first gives the fields not set below a defined value. It also ends both strings,
    // since strncpy copies at most one byte less than the field holds; a longer label is cut.
    memset(&props, 0, sizeof(props));
    props.ui4KeyType = keyType;
    props.ui4ExportFormat = exportFormat;
    props.ui4IsKeyToken = 1;
    strncpy(props.szLabel, label, sizeof(props.szLabel) - 1);
    strncpy(props.szKeyId, keyName, sizeof(props.szKeyId) - 1);
    return props;
}

// OpenSSL's CBC without padding, as the reference for what the HSM computes.
std::vector<uint8_t> referenceCbc(uint32_t algId, const std::vector<uint8_t>& key,
                                  const std::vector<uint8_t>& iv, const std::vector<uint8_t>& data)
{
    // The ids are the library's algorithm numbers: 31 is triple DES, 1 is AES-128, and whatever
    // else is passed, here 11, falls through to AES-256.
    const EVP_CIPHER* cipher =
        algId == 31 ? EVP_des_ede3_cbc() : (algId == 1 ? EVP_aes_128_cbc() : EVP_aes_256_cbc());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(data.size() + 32);
    int len = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    // Must come before the data. With padding on, OpenSSL would add a whole block, making 64 bytes
    // out of 48, and the comparison with the HSM would fail. Without it the data has to be a
    // multiple of the block size, and the final call adds nothing.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len + tail);
    return out;
}

// A test that closes m_session or removes m_node itself has to set the pointer to null, or
// TearDown would do it a second time.
class PkcsProvider : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The slot number is known only once the token exists, so the parameters are filled in
        // afterwards.
        m_slot = m_store.InitToken("zavtoken", kSoPin, kUserPin);
        ASSERT_GE(m_slot, 0);
        SetParams(CSoftHsmStore::kModule, static_cast<int32_t>(m_slot), kUserPin);
    }

    void TearDown() override
    {
        // Both pointers are still null when a test never opened anything. The session goes first
        // because it was opened on the provider.
        if (m_session != nullptr)
        {
            EXPECT_EQ(cptCloseSession(m_session), 1);
        }
        if (m_node != nullptr)
        {
            EXPECT_EQ(cptRemoveProvider(m_node), 1);
        }
    }

    // Stores the pointers without copying the strings, so the module path and the PIN must stay
    // valid until the provider has been opened. Since m_pair points at m_params, a call changes
    // what the next cptInitProvider sees. The PIN length leaves out the terminating zero.
    void SetParams(const char* module, int32_t slot, const char* pin)
    {
        m_params = {module, slot, reinterpret_cast<const uint8_t*>(pin), static_cast<int32_t>(strlen(pin))};
        m_pair = {PKCS_PROV_CTX_TAG, &m_params};
    }

    // Uses whatever SetParams stored last, which lets a test replace the settings made in SetUp
    // before it opens.
    void Open()
    {
        ASSERT_EQ(cptInitProvider(CPT_PKCS11, &m_pair, &m_node), 1);
        ASSERT_EQ(cptOpenSession(m_node, &m_session), 1);
    }

    const stCptFuncs& Slots() const { return pkcsCptFuncs; }

    // Asks twice: with a null buffer the slot reports the length needed, then the second call
    // fills a buffer of that size. The result is cut to the length the second call gives back.
    std::vector<uint8_t> Export(stCptKeyNode* key)
    {
        uint32_t len = 0;
        EXPECT_EQ(Slots().ExpKeyValue(key, nullptr, &len), 1);
        std::vector<uint8_t> value(len);
        EXPECT_EQ(Slots().ExpKeyValue(key, value.data(), &len), 1);
        value.resize(len);
        return value;
    }

    // Members are destroyed in reverse order after TearDown has run, so the provider is closed
    // before the token store goes, and the store goes before the library is ended.
    CCptLibStart m_lib;
    CSoftHsmStore m_store;
    long m_slot = -1;
    stPkcsProvParams m_params{};
    stCptCtx m_pair{};
    stCptProvNode* m_node = nullptr;
    stCptSsnNode* m_session = nullptr;
};

TEST_F(PkcsProvider, SessionsDrawRandomBytesAndTheProviderNamesItsAlgorithms)
{
    Open();
    EXPECT_EQ(m_node->pFuncs, &pkcsCptFuncs);
    uint8_t a[32] = {};
    uint8_t b[32] = {};
    ASSERT_EQ(Slots().GenRandomBytes(&m_session->ssnCtx, a, sizeof(a)), 1);
    ASSERT_EQ(Slots().GenRandomBytes(&m_session->ssnCtx, b, sizeof(b)), 1);
    // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so equality would mean a
    // constant source.
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(Slots().GenRandomBytes(&m_session->ssnCtx, nullptr, 4), -1);
    EXPECT_EQ(Slots().SeedRandom(&m_session->ssnCtx, a, sizeof(a)), 1);
    // A provider record is not a session record.
    EXPECT_EQ(Slots().GenRandomBytes(&m_node->provCtx, a, sizeof(a)), -1);

    uint32_t count = 0;
    // A null list asks for the count alone. The 3 agrees with the ids 31, 1 and 11 that the loop
    // below expects to be supported.
    ASSERT_EQ(cptGetProviderAlgorithms(m_node, nullptr, &count), 1);
    EXPECT_EQ(count, 3u);
    for (uint32_t alg : {31u, 1u, 11u, 21u, 116u})
    {
        // Starts at 9, which is neither answer, so a call that succeeds without writing the flag
        // is noticed.
        uint32_t flag = 9;
        ASSERT_EQ(cptSupportAlgorithm(m_node, alg, &flag), 1);
        EXPECT_EQ(flag, alg == 31 || alg == 1 || alg == 11 ? 1u : 0u) << alg;
    }
    uint32_t flag = 0;
    // The reverse mix-up: this slot wants the provider record and refuses the session's.
    EXPECT_EQ(Slots().SupportedAlgorithm(&m_session->ssnCtx, 1, &flag), -1);

    // A second session on the same provider works without a login of its own.
    stCptSsnNode* second = nullptr;
    ASSERT_EQ(cptOpenSession(m_node, &second), 1);
    EXPECT_EQ(Slots().GenRandomBytes(&second->ssnCtx, a, sizeof(a)), 1);
    EXPECT_EQ(cptCloseSession(second), 1);
}

TEST_F(PkcsProvider, OpeningFailuresGiveTheirCodesAndLeaveNothingOpen)
{
    const std::string copy = m_store.Dir() / "writable.so";
    {
        // The block closes the reading stream, and the writing stream is a temporary that closes
        // at the end of its statement, so the copy is complete before it is loaded. Its bytes
        // equal the real module's, so a refusal cannot come from the contents.
        std::ifstream in(CSoftHsmStore::kModule, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
    }
    // Set explicitly because the usual umask takes the group's write bit away from a new file, and
    // that bit is what this case is about.
    chmod(copy.c_str(), 0775);
    const long freeSlot = m_store.SlotOf("");
    struct Case
    {
        const char* name;
        const char* module;
        int32_t slot;
        const char* pin;
        int expected;
    } cases[] = {
        {"wrong PIN", CSoftHsmStore::kModule, static_cast<int32_t>(m_slot), "not-the-pin", -25},
        {"slot without token", CSoftHsmStore::kModule, static_cast<int32_t>(freeSlot), kUserPin, -206},
        {"missing module", "/usr/lib/softhsm/no-such-module.so", static_cast<int32_t>(m_slot), kUserPin, -8},
        {"group-writable module", copy.c_str(), static_cast<int32_t>(m_slot), kUserPin, -6},
    };
    for (const Case& c : cases)
    {
        SetParams(c.module, c.slot, c.pin);
        // A fresh null pointer in each round shows that a failed opening does not hand out a node.
        stCptProvNode* node = nullptr;
        EXPECT_EQ(cptInitProvider(CPT_PKCS11, &m_pair, &node), c.expected) << c.name;
        EXPECT_EQ(node, nullptr) << c.name;
    }
    // Each failure finalised the module again: the right settings still open.
    SetParams(CSoftHsmStore::kModule, static_cast<int32_t>(m_slot), kUserPin);
    Open();

    // Each entry spoils one thing and leaves the rest usable: the tag, the record, the PIN or the
    // path. All give -1, unlike the codes above, which come from well-formed parameters that fail
    // later.
    stCptCtx wrongSize = {16, &m_params};
    stCptCtx noRecord = {PKCS_PROV_CTX_TAG, nullptr};
    stPkcsProvParams noPin = {CSoftHsmStore::kModule, 0, nullptr, 0};
    stCptCtx noPinPair = {PKCS_PROV_CTX_TAG, &noPin};
    stPkcsProvParams noPath = {nullptr, 0, reinterpret_cast<const uint8_t*>(kUserPin), 4};
    stCptCtx noPathPair = {PKCS_PROV_CTX_TAG, &noPath};
    const stCptCtx* refused[] = {nullptr, &wrongSize, &noRecord, &noPinPair, &noPathPair};
    for (const stCptCtx* params : refused)
    {
        stCptProvNode* node = nullptr;
        EXPECT_EQ(cptInitProvider(CPT_PKCS11, params, &node), -1);
    }
    stCptCtx ctx = {0, nullptr};
    // Called directly, without the library call in between, so these two functions have to check
    // the missing output pointer and the empty context themselves.
    EXPECT_EQ(pkcsInitProvider(&m_pair, nullptr), -1);
    EXPECT_EQ(pkcsCloseProvider(&ctx), -1);
}

TEST_F(PkcsProvider, GeneratedTokenKeysAreFoundByLabelAndEncryptInTheHsm)
{
    Open();
    stCptKeyProps props = tokenKeyProps(CPT_KEY_AES256, "datakey", "dk-1");
    stCptKeyNode* key = nullptr;
    ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
    stCptKeyNode* again = nullptr;
    // Label and key name together identify a token key. Creating the pair again gives -207 instead
    // of a twin, which would make later lookups ambiguous.
    EXPECT_EQ(cptCreateKey(m_session, &props, &again), -207);

    stCptKeyNode* found = nullptr;
    ASSERT_EQ(cptGetKey(m_session, "datakey", "dk-1", &found), 1);
    EXPECT_EQ(found->props.ui4KeyType, static_cast<uint32_t>(CPT_KEY_AES256));
    EXPECT_EQ(found->props.ui4ExportFormat, 126u);
    stCptKeyNode* other = nullptr;
    EXPECT_EQ(cptGetKey(m_session, "datakey", "dk-2", &other), -208);

    const std::vector<uint8_t> value = Export(found);
    ASSERT_EQ(value.size(), 32u);
    // The created node and the found node are separate handles on one token object, so both must
    // export the same value.
    EXPECT_EQ(Export(key), value);

    std::vector<uint8_t> iv(16, 0x5A);
    std::vector<uint8_t> data(48);
    for (size_t i = 0; i < data.size(); ++i)
    {
        // The 48 bytes make three different blocks; the product wraps at a byte, so index 37 gives
        // 259 - 256 = 3.
        data[i] = static_cast<uint8_t>(i * 7);
    }
    // The slot encrypts in place, so data is kept apart as the plaintext for both comparisons.
    std::vector<uint8_t> buf = data;
    stCptBlob ivBlob = {16, iv.data()};
    stCptEncPar par = {11, CPT_PADDING_NONE, CPT_IV_NONE, CPT_CHECKSUM_NONE};
    // On entry the capacity of the buffer, on return the number of bytes written; without padding
    // 48 stays 48.
    uint32_t outLen = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(Slots().Encrypt(found, &par, &ivBlob, buf.data(), static_cast<uint32_t>(buf.size()), &outLen),
              1);
    EXPECT_EQ(outLen, 48u);
    EXPECT_EQ(buf, referenceCbc(11, value, iv, data));
    uint32_t len = outLen;
    // Encrypted through one node and decrypted through the other. Decrypt has a single length,
    // used for the input and for the result. The IV blob is used again as it is, so the encryption
    // must not have changed it.
    ASSERT_EQ(Slots().Decrypt(key, &par, &ivBlob, buf.data(), &len), 1);
    EXPECT_EQ(buf, data);

    // Each node needs its own cptDestroyKey, even though both stand for the same token object.
    EXPECT_EQ(cptDestroyKey(found, nullptr, nullptr), 1);
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
}

TEST_F(PkcsProvider, ImportedValuesComeBackThroughExportForEveryKeyType)
{
    Open();
    struct Case
    {
        uint32_t keyType;
        uint32_t algId;
        size_t keyLen;
        size_t block;
    } cases[] = {{CPT_KEY_DES3, 31, 24, 8}, {CPT_KEY_AES128, 1, 16, 16}, {CPT_KEY_AES256, 11, 32, 16}};
    for (const Case& c : cases)
    {
        // The type is part of the label, so the three keys do not collide on the token.
        const std::string label = "imported-" + std::to_string(c.keyType);
        std::vector<uint8_t> value(c.keyLen);
        for (size_t i = 0; i < value.size(); ++i)
        {
            // Adding the type gives each key its own value. No parity is adjusted for triple DES,
            // yet the export below has to match byte for byte.
            value[i] = static_cast<uint8_t>(0x31 + 13 * i + c.keyType);
        }
        stCptKeyProps props = tokenKeyProps(c.keyType, label.c_str(), "");
        stCptKeyNode* key = nullptr;
        ASSERT_EQ(
            cptSetKey(m_session, &props, value.data(), static_cast<uint32_t>(value.size()), nullptr, &key), 1)
            << label;
        EXPECT_EQ(Export(key), value) << label;

        // An empty key name stores the label as CKA_ID.
        stCptKeyNode* found = nullptr;
        ASSERT_EQ(cptGetKey(m_session, label.c_str(), label.c_str(), &found), 1) << label;
        EXPECT_EQ(found->props.ui4KeyType, c.keyType);

        std::vector<uint8_t> iv(c.block, 0x11);
        std::vector<uint8_t> data(4 * c.block, 0xC3);
        std::vector<uint8_t> buf = data;
        stCptBlob ivBlob = {static_cast<uint32_t>(iv.size()), iv.data()};
        stCptEncPar par = {c.algId, CPT_PADDING_NONE, CPT_IV_NONE, CPT_CHECKSUM_NONE};
        uint32_t outLen = static_cast<uint32_t>(buf.size());
        // outLen is both the data length and the capacity. The first is passed by value, so the
        // slot can overwrite the second while it works.
        ASSERT_EQ(Slots().Encrypt(found, &par, &ivBlob, buf.data(), outLen, &outLen), 1) << label;
        EXPECT_EQ(buf, referenceCbc(c.algId, value, iv, data)) << label;
        EXPECT_EQ(cptDestroyKey(found, nullptr, nullptr), 1);
        EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
    }

    // 16 bytes are a valid AES key, but not for the declared AES-256, so the length has to be
    // checked against the key type. The lookup afterwards shows that the refused import left no
    // object on the token.
    std::vector<uint8_t> shortValue(16, 1);
    stCptKeyProps props = tokenKeyProps(CPT_KEY_AES256, "short", "");
    stCptKeyNode* key = nullptr;
    EXPECT_EQ(cptSetKey(m_session, &props, shortValue.data(), 16, nullptr, &key), -1);
    EXPECT_EQ(cptGetKey(m_session, "short", "short", &key), -208);
}

// The library's framing (checksum, padding, appended IV) runs around the
// HSM's cipher: what one encryption gives, the next decryption reads back.
TEST_F(PkcsProvider, LibraryEncryptionRunsThroughTheHsm)
{
    Open();
    stCptKeyProps props = tokenKeyProps(CPT_KEY_AES256, "framed", "f");
    stCptKeyNode* key = nullptr;
    ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
    const stCptEncPar pars[] = {
        {11, CPT_PADDING_PKCS5, CPT_IV_NONE, CPT_CHECKSUM_CRC32},
        {11, CPT_PADDING_PKCS5, CPT_IV_SYSTEM_APPEND, CPT_CHECKSUM_NONE},
        {11, CPT_PADDING_PKCS5, CPT_IV_NONE, CPT_CHECKSUM_CRC32_APPEND},
    };
    // The 22 bytes are no multiple of the 16-byte block, so the padding is really needed. The
    // 128-byte buffers leave room for it as well as for a checksum and an appended IV.
    const std::string text = "a value of some length";
    for (const stCptEncPar& par : pars)
    {
        std::vector<uint8_t> cipher(128);
        uint32_t len = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(cptEncrypt(key, &par, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()), nullptr, 0, cipher.data(), &len),
                  1);
        std::vector<uint8_t> plain(128);
        uint32_t plainLen = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(cptDecrypt(key, &par, nullptr, cipher.data(), len, nullptr, 0, plain.data(), &plainLen), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()), plainLen), text);
        // Without a checksum a changed ciphertext can decrypt without an error, so that framing is
        // left out here.
        if (par.ui1Checksum != CPT_CHECKSUM_NONE)
        {
            // In CBC this garbles the first plaintext block and flips one bit in the first byte of
            // the second. The padding at the end stays intact, so it is the checksum that has to
            // catch the change.
            cipher[0] ^= 1;
            // The earlier decryption left the text length 22 here, while the next call needs the
            // capacity again.
            plainLen = static_cast<uint32_t>(plain.size());
            EXPECT_EQ(cptDecrypt(key, &par, nullptr, cipher.data(), len, nullptr, 0, plain.data(), &plainLen),
                      -202);
        }
    }
    uint8_t bytes[24] = {};
    EXPECT_EQ(cptGenRandomBytes(m_session, bytes, sizeof(bytes)), 1);
    EXPECT_NE(std::vector<uint8_t>(bytes, bytes + 24), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(cptDestroyKey(key, "DEL_TKEY", nullptr), 1);
}

TEST_F(PkcsProvider, KeysThatMayNotLeaveStayInTheHsm)
{
    Open();
    stCptKeyProps props = tokenKeyProps(CPT_KEY_AES128, "sealed", "s1", CPT_EXPORT_NOTEXPORTABLE);
    stCptKeyNode* key = nullptr;
    ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
    stCptKeyNode* found = nullptr;
    ASSERT_EQ(cptGetKey(m_session, "sealed", "s1", &found), 1);
    EXPECT_EQ(found->props.ui4ExportFormat, CPT_EXPORT_NOTEXPORTABLE);
    // The first byte starts as 1, so the all-zero check below proves that the slot clears the
    // caller's buffer when it refuses.
    uint8_t out[16] = {1};
    uint32_t len = sizeof(out);
    EXPECT_NE(Slots().ExpKeyValue(found, out, &len), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(cptDestroyKey(found, nullptr, nullptr), 1);
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
}

TEST_F(PkcsProvider, KeyLookupRefusesBadLabelsAndAmbiguousKeys)
{
    Open();
    stCptKeyProps props = tokenKeyProps(CPT_KEY_AES256, "twice", "same");
    stCptKeyNode* key = nullptr;
    ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
    // A second object with the same label and name, made behind the provider's back.
    auto* ssn = static_cast<stPkcsSsnCtx*>(m_session->ssnCtx.pvData);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    uint8_t value[32] = {7};
    // Label and id are given without their terminating zeros, 5 and 4 bytes, to match what the
    // lookup searches for. CKA_TOKEN makes this a stored object like the first key. The count 8
    // passed below must follow the number of entries.
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                           {CKA_TOKEN, &yes, 1},           {CKA_PRIVATE, &yes, 1},
                           {CKA_SENSITIVE, &yes, 1},       {CKA_LABEL, (void*)"twice", 5},
                           {CKA_ID, (void*)"same", 4},     {CKA_VALUE, value, sizeof(value)}};
    CK_OBJECT_HANDLE twin = CK_INVALID_HANDLE;
    ASSERT_EQ(ssn->pFuncs->C_CreateObject(ssn->hSession, tmpl, 8, &twin), CKR_OK);

    // A label of 63 characters is still searched for and gives -208, while 64 characters, an empty
    // label or a query not marked as a token key are refused with -1. Two matching objects give
    // -201, so the lookup never picks one of them by chance.
    struct Case
    {
        std::string label;
        std::string name;
        uint32_t isToken;
        int expected;
    } cases[] = {
        {"twice", "same", 1, -201},
        {"absent", "same", 1, -208},
        {std::string(63, 'l'), "x", 1, -208},
        {std::string(64, 'l'), "x", 1, -1},
        {"", "x", 1, -1},
        {"twice", "same", 0, -1},
    };
    for (const Case& c : cases)
    {
        stCptKeyProps query;
        memset(&query, 0, sizeof(query));
        query.ui4IsKeyToken = c.isToken;
        // Unlike the strncpy below, this may use the last byte of the field, so a label that fills
        // it arrives without a terminating zero.
        memcpy(query.szLabel, c.label.data(), std::min(c.label.size(), sizeof(query.szLabel)));
        strncpy(query.szKeyId, c.name.c_str(), sizeof(query.szKeyId) - 1);
        stCptCtx ctx = {0, nullptr};
        // Calls the slot itself, because cptGetKey takes only a label and a name and offers no way
        // to clear the token flag.
        EXPECT_EQ(Slots().LoadKeyLabel(m_session, &ctx, &query), c.expected) << c.label.size() << c.label;
        EXPECT_EQ(ctx.pvData, nullptr);
    }
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
}

TEST_F(PkcsProvider, DestroyDeletesTheTokenObjectOnlyWhenAsked)
{
    Open();
    for (const char* label : {"kept", "deleted"})
    {
        stCptKeyProps props = tokenKeyProps(CPT_KEY_AES128, label, label);
        stCptKeyNode* key = nullptr;
        ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
        // The option has to match as a whole: DEL_TKEYS begins with DEL_TKEY, and a comparison by
        // prefix would delete the first key too. Both calls return 1, so only the lookups after
        // the loop tell whether the object is gone.
        EXPECT_EQ(cptDestroyKey(key, strcmp(label, "deleted") == 0 ? "DEL_TKEY" : "DEL_TKEYS", nullptr), 1);
    }
    stCptKeyNode* key = nullptr;
    ASSERT_EQ(cptGetKey(m_session, "kept", "kept", &key), 1);
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
    EXPECT_EQ(cptGetKey(m_session, "deleted", "deleted", &key), -208);
    // The tag and the record are those of provider parameters, so the slot must recognise that
    // this is no key before it deletes anything.
    stCptCtx notKey = {PKCS_PROV_CTX_TAG, &m_params};
    EXPECT_EQ(Slots().DestroyKey(&notKey, "DEL_TKEY", 0, nullptr), -1);
}

TEST_F(PkcsProvider, CipherSlotsCheckAlgorithmIvAndCapacity)
{
    Open();
    stCptKeyProps props = tokenKeyProps(CPT_KEY_AES256, "cipher", "c");
    stCptKeyNode* key = nullptr;
    ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
    uint8_t iv16[16] = {};
    uint8_t data[32] = {};
    // The key is AES-256 throughout. The short output row needs 32 bytes and offers 16; the
    // partial block row has 20 bytes and no padding to complete them. The last row succeeds
    // although id 1 names AES-128, since the key object's own length decides the cipher.
    struct Case
    {
        const char* name;
        uint32_t algId;
        uint32_t ivLen;
        uint32_t dataLen;
        uint32_t capacity;
        int expected;
    } cases[] = {
        {"single DES", 21, 8, 32, 32, -1},
        {"8-byte IV for AES", 11, 8, 32, 32, -1},
        {"short output", 11, 16, 32, 16, -16},
        {"partial block", 11, 16, 20, 32, -203},
        {"AES-128 id on any AES key", 1, 16, 32, 32, 1},
    };
    // All rows share one session, and PKCS#11 allows one active encryption in it. The last row can
    // therefore succeed only if the refused rows before it left none running.
    for (const Case& c : cases)
    {
        stCptBlob iv = {c.ivLen, iv16};
        stCptEncPar par = {c.algId, CPT_PADDING_NONE, CPT_IV_NONE, CPT_CHECKSUM_NONE};
        // Set anew in each round, because the slot reads it as the capacity and may write the
        // length back.
        uint32_t outLen = c.capacity;
        EXPECT_EQ(Slots().Encrypt(key, &par, &iv, data, c.dataLen, &outLen), c.expected) << c.name;
    }
    // After a refused call the session still runs the next operation.
    stCptBlob iv = {16, iv16};
    stCptEncPar par = {11, CPT_PADDING_NONE, CPT_IV_NONE, CPT_CHECKSUM_NONE};
    uint32_t len = 32;
    EXPECT_EQ(Slots().Decrypt(key, &par, &iv, data, &len), 1);
    EXPECT_EQ(Slots().Decrypt(key, &par, nullptr, data, &len), -1);
    EXPECT_EQ(cptDestroyKey(key, "DEL_TKEY", nullptr), 1);
}

TEST_F(PkcsProvider, SlotsWithoutAnHsmOperationAnswerNotSupported)
{
    const stCptFuncs& f = Slots();
    // The null arguments show that these slots answer before they look at anything, and no session
    // is open. Every slot called here holds a function, not a null pointer, so a caller gets -9
    // instead of a crash.
    EXPECT_EQ(f.CreMasterKey(nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(f.ExportMasterKey(nullptr, nullptr, 0, nullptr, 0, nullptr), -9);
    EXPECT_EQ(f.ImportMasterKey(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), -9);
    EXPECT_EQ(f.DestroyMasterKey(nullptr, nullptr), -9);
    EXPECT_EQ(f.WrapMasterKey(nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(f.UnwrapMasterKey(nullptr, nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(f.CreateKeyPair(nullptr, nullptr, nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(f.CreatePwdKey(nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -9);
    EXPECT_EQ(f.CryptInit(nullptr, 0, nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(f.CryptUpdate(nullptr, nullptr, 0), -9);
    EXPECT_EQ(f.CryptFinish(nullptr), -9);
    EXPECT_EQ(f.Sign(nullptr, 0, nullptr, 0, nullptr, nullptr), -9);
    EXPECT_EQ(f.Verify(nullptr, 0, nullptr, 0, nullptr, 0, nullptr), -9);
    EXPECT_EQ(f.InitHSM(), -9);
}

TEST_F(PkcsProvider, TokenInitialisationThroughTheLibrary)
{
    const long freeSlot = m_store.SlotOf("");
    ASSERT_GE(freeSlot, 0);
    const auto* so = reinterpret_cast<const uint8_t*>("new-so-pin");
    const auto* user = reinterpret_cast<const uint8_t*>("new-user-pin");
    const auto slot = static_cast<uint32_t>(freeSlot);
    // Each refused call spoils one argument: a null user PIN, an officer PIN of length 0, a label
    // of length 0, then 33 characters where a PKCS#11 token label holds 32. The good lengths are
    // 5, 10 and 12, without terminating zeros.
    EXPECT_EQ(cptInitHSM(CSoftHsmStore::kModule, nullptr, slot, "fresh", 5, so, 10, nullptr, 12), -1);
    EXPECT_EQ(cptInitHSM(CSoftHsmStore::kModule, nullptr, slot, "fresh", 5, so, 0, user, 12), -1);
    EXPECT_EQ(cptInitHSM(CSoftHsmStore::kModule, nullptr, slot, "fresh", 0, so, 10, user, 12), -1);
    EXPECT_EQ(
        cptInitHSM(CSoftHsmStore::kModule, nullptr, slot, std::string(33, 'x').c_str(), 33, so, 10, user, 12),
        -1);
    // The fixture's token already has this label, so a new token may not take it. The slot has to
    // stay untouched, since the next call initialises it.
    EXPECT_EQ(cptInitHSM(CSoftHsmStore::kModule, nullptr, slot, "zavtoken", 8, so, 10, user, 12), -5);
    ASSERT_EQ(cptInitHSM(CSoftHsmStore::kModule, nullptr, slot, "fresh", 5, so, 10, user, 12), 1);

    // SoftHSM can give a token another slot number once it is initialised, so the slot is looked
    // up again by label.
    const long freshSlot = m_store.SlotOf("fresh");
    ASSERT_GE(freshSlot, 0);
    SetParams(CSoftHsmStore::kModule, static_cast<int32_t>(freshSlot), "new-user-pin");
    // Opening logs in with the new user PIN, which proves that the initialisation set the PIN as
    // well as the label.
    Open();
}

// Both PKCS#11 users of one process share the module: neither refuses the
// other's initialisation, and closing one leaves the other working.
TEST_F(PkcsProvider, TwoProvidersShareOneInitialisedModule)
{
    Open();
    stCptProvNode* second = nullptr;
    ASSERT_EQ(cptInitProvider(CPT_PKCS11, &m_pair, &second), 1);
    stCptSsnNode* session = nullptr;
    ASSERT_EQ(cptOpenSession(second, &session), 1);
    EXPECT_EQ(cptCloseSession(m_session), 1);
    // Cleared, like m_node below, so that TearDown does not close it again.
    m_session = nullptr;
    EXPECT_EQ(cptRemoveProvider(m_node), 1);
    m_node = nullptr;
    uint8_t bytes[16];
    // C_Finalize ends the module for the whole process. Had removing the first provider called it,
    // this session would be dead.
    EXPECT_EQ(pkcsCptFuncs.GenRandomBytes(&session->ssnCtx, bytes, sizeof(bytes)), 1);
    EXPECT_EQ(cptCloseSession(session), 1);
    EXPECT_EQ(cptRemoveProvider(second), 1);
}

TEST_F(PkcsProvider, AModuleInitialisedElsewhereIsNotFinalisedByTheProvider)
{
    // Loading the same path gives the same library instance, so this test and the provider share
    // one initialisation state.
    void* module = dlopen(CSoftHsmStore::kModule, RTLD_NOW);
    ASSERT_NE(module, nullptr);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST* funcs = nullptr;
    ASSERT_EQ(getList(&funcs), CKR_OK);
    // Done before Open, so the provider's own C_Initialize finds the module already initialised,
    // and the module is not the provider's to finalise.
    ASSERT_EQ(funcs->C_Initialize(nullptr), CKR_OK);

    Open();
    EXPECT_EQ(cptCloseSession(m_session), 1);
    m_session = nullptr;
    EXPECT_EQ(cptRemoveProvider(m_node), 1);
    m_node = nullptr;
    CK_INFO info;
    // A finalised module would answer CKR_CRYPTOKI_NOT_INITIALIZED, so CKR_OK shows that the
    // provider left it running. The test, which initialised it, then ends it before unloading.
    EXPECT_EQ(funcs->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(funcs->C_Finalize(nullptr), CKR_OK);
    dlclose(module);
}

} // namespace
