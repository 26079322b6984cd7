/*
 * Tests the pip provider by comparing its results with OpenSSL, with the FCE routine and with
 * known DES answers. The fixture starts the library, adds the provider and opens one session; keys
 * from SetKey and Pair are kept in m_keys and destroyed before that session closes. Crypt works in
 * place on the caller's buffer, and Value exports a key so that its stored bytes can be compared.
 * Most calls go straight to the pip functions, while keys and sessions pass through the cpt layer.
 */
#include "cpt.h"
#include "cptlibenv.h"
#include "pfce.h"
#include "pip.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte; a lone last digit is dropped, so "abc" gives the single byte 0xab.
Bytes Hex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Byte i is seed + 7i modulo 256, so seed 0x11 gives 11, 18, 1f. Since 7 is odd, no value repeats
// within 256 bytes, and swapped or shifted blocks show up in a comparison.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
    {
        out[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return out;
}

class PipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(cptInitProvider(CPT_PIP, nullptr, &m_node), 1);
        ASSERT_EQ(cptOpenSession(m_node, &m_session), 1);
    }
    // Takes things down in the reverse order of their making: keys, then the session, then the
    // provider.
    void TearDown() override
    {
        for (stCptKeyNode* key : m_keys)
        {
            EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
        }
        EXPECT_EQ(cptCloseSession(m_session), 1);
        EXPECT_EQ(cptRemoveProvider(m_node), 1);
    }

    // A null session means the fixture's own. The value goes in at its real size, which may differ
    // from the size of the type; KeyValuesAsStored depends on that. TearDown destroys the key, so
    // a test must not do it as well.
    stCptKeyNode* SetKey(uint32_t keyType, const Bytes& value, stCptSsnNode* session = nullptr)
    {
        stCptKeyProps props = {};
        props.ui4KeyType = keyType;
        props.ui4ExportFormat = CPT_EXPORT_PLAINTEXT;
        stCptKeyNode* key = nullptr;
        EXPECT_EQ(cptSetKey(session ? session : m_session, &props, value.data(),
                            static_cast<uint32_t>(value.size()), nullptr, &key),
                  1);
        if (key != nullptr)
        {
            m_keys.push_back(key);
        }
        return key;
    }

    std::pair<stCptKeyNode*, stCptKeyNode*> Pair(uint32_t privType)
    {
        stCptKeyProps priv = {};
        priv.ui4KeyType = privType;
        priv.ui4ExportFormat = CPT_EXPORT_PLAINTEXT;
        stCptKeyProps pub = priv;
        // The public type is the private type plus one. The RSA test uses the same step when it
        // sets public keys.
        pub.ui4KeyType = privType + 1;
        stCptKeyNode* a = nullptr;
        stCptKeyNode* b = nullptr;
        EXPECT_EQ(cptCreateKeyPair(m_session, &priv, &pub, &a, &b), 1);
        m_keys.push_back(a);
        m_keys.push_back(b);
        return {a, b};
    }

    static Bytes Value(stCptKeyNode* key)
    {
        // Large enough for the longest export here, the DER form of a 2048-bit RSA private key at
        // about 1200 bytes. The length goes in as room and comes back as the size used.
        Bytes out(2048);
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(pipExpKeyValue(key, out.data(), &len), 1);
        out.resize(len);
        return out;
    }

    // One call of the provider's cipher slot; the IV record is a copy.
    static int Crypt(stCptKeyNode* key, uint32_t alg, bool encrypt, Bytes& data, Bytes iv,
                     uint8_t padding = 1)
    {
        // Padding value 1 is no padding, which is why EvpEncrypt turns padding off for its
        // reference.
        stCptEncPar par = {alg, padding, 0, 0};
        stCptBlob ivRec = {static_cast<uint32_t>(iv.size()), iv.data()};
        // Encryption takes a data length and an output length, and both are the buffer's size
        // here. The returned length is dropped and the buffer never resized, so this helper suits
        // ciphers that keep the length; the RSA test calls the functions directly.
        uint32_t len = static_cast<uint32_t>(data.size());
        return encrypt ? pipEncrypt(key, &par, &ivRec, data.data(), len, &len)
                       : pipDecrypt(key, &par, &ivRec, data.data(), &len);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the library is up for
    // the provider's whole life.
    CCptLibStart m_start;
    stCptProvNode* m_node = nullptr;
    stCptSsnNode* m_session = nullptr;
    std::vector<stCptKeyNode*> m_keys;
};

// What EVP gives for the same key, IV and input, without padding.
Bytes EvpEncrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    // With padding on, CBC would add a block and 64 bytes would become 80, while the provider's
    // in-place result stays at 64. With it off, the final call fails on a partial block, so CBC
    // input must be whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

TEST_F(PipTest, EncryptionEqualsEvp)
{
    struct Case
    {
        uint32_t alg;
        uint32_t keyType;
        size_t keyLen;
        size_t ivLen;
        const EVP_CIPHER* cipher;
        size_t dataLen;
    };
    // CBC rows use whole blocks, and CFB rows end inside one: 37 is two AES blocks and 5 bytes, 13
    // is one triple-DES block and 5. In the last two rows the id and the key type disagree, and
    // the expected cipher follows the key.
    const Case cases[] = {
        {1, CPT_KEY_AES128, 16, 16, EVP_aes_128_cbc(), 64},
        {6, CPT_KEY_AES192, 24, 16, EVP_aes_192_cbc(), 48},
        {11, CPT_KEY_AES256, 32, 16, EVP_aes_256_cbc(), 32},
        {3, CPT_KEY_AES128, 16, 16, EVP_aes_128_cfb128(), 37},
        {8, CPT_KEY_AES192, 24, 16, EVP_aes_192_cfb128(), 5},
        {13, CPT_KEY_AES256, 32, 16, EVP_aes_256_cfb128(), 70},
        {31, CPT_KEY_DES3, 24, 8, EVP_des_ede3_cbc(), 40},
        {33, CPT_KEY_DES3, 24, 8, EVP_des_ede3_cfb64(), 13},
        // A key runs at its own type's size whatever size the id names.
        {11, CPT_KEY_AES128, 16, 16, EVP_aes_128_cbc(), 32},
        {1, CPT_KEY_AES256, 32, 16, EVP_aes_256_cbc(), 32},
    };
    // The same table runs for each way of holding the key, as the ciphertext must not depend on
    // how the context is stored.
    for (stCptSsnNode* session : {m_session, CPT_SSN_CLEAR, CPT_SSN_SCRAMBLED})
    {
        for (const Case& c : cases)
        {
            // Odd parity already, so the stored triple-DES bytes are the schedule's.
            Bytes keyBytes = Pattern(c.keyLen, 0x11);
            for (uint8_t& b : keyBytes)
            {
                // Sets the low bit so that each byte has an odd number of ones: 0x11 keeps 0x10,
                // one bit, and becomes 0x10; 0x18 has two bits and becomes 0x19. AES keys are
                // changed too, which does no harm since EVP gets the same bytes.
                b = static_cast<uint8_t>((b & 0xFE) | (__builtin_parity(b & 0xFE) ? 0 : 1));
            }
            stCptKeyNode* key = SetKey(c.keyType, keyBytes, session);
            const Bytes iv = Pattern(c.ivLen, 0x90);
            const Bytes plain = Pattern(c.dataLen, 0x33);
            Bytes data = plain;
            ASSERT_EQ(Crypt(key, c.alg, true, data, iv), 1) << c.alg;
            EXPECT_EQ(data, EvpEncrypt(c.cipher, keyBytes, iv, plain)) << c.alg;
            ASSERT_EQ(Crypt(key, c.alg, false, data, iv), 1);
            EXPECT_EQ(data, plain) << c.alg;
        }
    }
}

TEST_F(PipTest, FceEqualsTheProtectionRoutine)
{
    const Bytes keyBytes = Pattern(32, 0x27);
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, keyBytes, CPT_SSN_SCRAMBLED);
    // The reference call gets the key in a hand-filled record, zeroed first so that fields not set
    // here hold no stack contents.
    stP_KEY record;
    memset(&record, 0, sizeof(record));
    record.m_eAlgorithm = QID_AES256_FCE;
    record.m_key.m_ui4Length = 32;
    memcpy(record.m_key.m_abData, keyBytes.data(), 32);
    const std::string digits = "4111111111111111";
    Bytes expected(digits.size());
    unsigned int expectedLen = static_cast<unsigned int>(expected.size());
    stP_RETURNINFO msg;
    ASSERT_EQ(P_FCEEncrypt(&record, reinterpret_cast<const uint8_t*>(digits.data()),
                           static_cast<unsigned int>(digits.size()), expected.data(), &expectedLen, &msg),
              1);

    Bytes data(digits.begin(), digits.end());
    // Id 15 runs FCE. A one-byte IV record is enough for it, while AES-CBC refuses even 15 bytes.
    ASSERT_EQ(Crypt(key, 15, true, data, Bytes(1)), 1);
    EXPECT_EQ(data, expected);
    // Equality with the routine alone would also hold if both had left the digits unchanged.
    EXPECT_NE(std::string(data.begin(), data.end()), digits);
    ASSERT_EQ(Crypt(key, 15, false, data, Bytes(1)), 1);
    EXPECT_EQ(std::string(data.begin(), data.end()), digits);
    // FCE's own refusal: too few digits.
    Bytes shortInput = {'1', '2', '3'};
    EXPECT_EQ(Crypt(key, 15, true, shortInput, Bytes(1)), -43);
}

// Single DES is not in OpenSSL 3's default provider: FIPS 81 answers instead.
TEST_F(PipTest, SingleDesKnownAnswers)
{
    stCptKeyNode* key = SetKey(CPT_KEY_DES, Hex("0123456789abcdef"));
    const Bytes iv = Hex("1234567890abcdef");
    // Twenty-four characters are three DES blocks, so the text needs no padding.
    const std::string text = "Now is the time for all ";
    struct Case
    {
        uint32_t alg;
        std::string cipher;
    };
    // Id 21 must give the CBC answer and id 23 the 64-bit CFB answer for the same key, IV and
    // text.
    for (const Case& c : {Case{21, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
                          Case{23, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"}})
    {
        Bytes data(text.begin(), text.end());
        ASSERT_EQ(Crypt(key, c.alg, true, data, iv), 1);
        EXPECT_EQ(data, Hex(c.cipher)) << c.alg;
        ASSERT_EQ(Crypt(key, c.alg, false, data, iv), 1);
        EXPECT_EQ(std::string(data.begin(), data.end()), text);
    }
}

TEST_F(PipTest, KeyValuesAsStored)
{
    // DES gets its parity bits; triple DES keeps the caller's bytes.
    const Bytes noParity = Hex("0000000000000000");
    // Seven zero bits have even parity, so the low bit of each byte is set and 00 is exported as
    // 01.
    EXPECT_EQ(Value(SetKey(CPT_KEY_DES, noParity)), Hex("0101010101010101"));
    const Bytes des3 = Hex("000102030405060708090a0b0c0d0e0f1011121314151617");
    EXPECT_EQ(Value(SetKey(CPT_KEY_DES3, des3)), des3);
    // A short value is the key's effective length; the schedule is zero-extended.
    stCptKeyNode* shortKey = SetKey(CPT_KEY_AES256, Pattern(16, 1));
    EXPECT_EQ(Value(shortKey), Pattern(16, 1));
    Bytes data = Pattern(16, 5);
    const Bytes iv(16, 0);
    Bytes extended = Pattern(16, 1);
    // The cipher still runs as AES-256, with the 16 given bytes followed by 16 zeros, although the
    // export returns only the 16 given.
    extended.resize(32, 0);
    const Bytes expected = EvpEncrypt(EVP_aes_256_cbc(), extended, iv, data);
    ASSERT_EQ(Crypt(shortKey, 11, true, data, iv), 1);
    EXPECT_EQ(data, expected);
    // A longer value is cut to the type's length.
    EXPECT_EQ(Value(SetKey(CPT_KEY_AES128, Pattern(40, 9))), Pattern(16, 9));
}

TEST_F(PipTest, ScrambledContextsHideTheKey)
{
    const Bytes value = Pattern(32, 0x61);
    for (stCptSsnNode* session : {m_session, CPT_SSN_CLEAR, CPT_SSN_SCRAMBLED})
    {
        stCptKeyNode* key = SetKey(CPT_KEY_AES256, value, session);
        // Looks at the raw context memory for the key as one unbroken run of bytes.
        const auto* ctx = static_cast<const uint8_t*>(key->keyCtx.pvData);
        const uint8_t* end = ctx + key->keyCtx.ui4Size;
        // The run may be found only with CPT_SSN_CLEAR; a key in the ordinary session counts as
        // hidden too. The export on the next line must give the true value in all three cases.
        EXPECT_EQ(std::search(ctx, end, value.begin(), value.end()) != end, session == CPT_SSN_CLEAR);
        EXPECT_EQ(Value(key), value);
    }
}

TEST_F(PipTest, RefusedCombinations)
{
    stCptKeyNode* aes = SetKey(CPT_KEY_AES128, Pattern(16, 1));
    Bytes data(16);
    // An AES key with a DES id; ids reported as supported that the slot does not run.
    EXPECT_EQ(Crypt(aes, 21, true, data, Bytes(8)), -1);
    uint32_t flag = 0;
    // A set flag here does not mean that the cipher functions accept the id: 32 is reported as
    // supported, yet encrypting with it is refused below.
    EXPECT_EQ(pipSupportedAlgorithm(nullptr, 32, &flag), 1);
    EXPECT_EQ(flag, 1u);
    stCptKeyNode* des3 = SetKey(CPT_KEY_DES3, Pattern(24, 1));
    EXPECT_EQ(Crypt(des3, 32, true, data, Bytes(8)), -1);
    for (uint32_t alg : {2u, 4u, 5u})
    {
        EXPECT_EQ(Crypt(aes, alg, true, data, Bytes(16)), -1) << alg;
    }
    EXPECT_EQ(Crypt(aes, 99, true, data, Bytes(16)), -1);
    // Short IV records; partial blocks of a block mode.
    EXPECT_EQ(Crypt(aes, 1, true, data, Bytes(15)), -1);
    // A short IV has a different code in each direction, -1 for encryption and -201 for
    // decryption.
    EXPECT_EQ(Crypt(aes, 1, false, data, Bytes(15)), -201);
    Bytes partial(20);
    EXPECT_EQ(Crypt(aes, 1, true, partial, Bytes(16)), -203);
    // The output length must equal the data length.
    stCptEncPar par = {1, 1, 0, 0};
    Bytes iv(16);
    stCptBlob ivRec = {16, iv.data()};
    // More room than data is refused as well, so for these ciphers the length is not a mere
    // capacity. RSA differs: its output is longer than its input.
    uint32_t outLen = 32;
    EXPECT_EQ(pipEncrypt(aes, &par, &ivRec, data.data(), 16, &outLen), -1);
    EXPECT_EQ(pipLoadKeyLabel(nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(pipInitHSM(), -9);
}

TEST_F(PipTest, StreamingChainsLikeOneCall)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, Pattern(32, 3));
    const Bytes plain = Pattern(64, 8);
    Bytes oneShot = plain;
    ASSERT_EQ(Crypt(key, 11, true, oneShot, Bytes(16, 0)), 1);

    stCptEncPar par = {11, 1, 0, 0};
    Bytes zeroIv(16, 0);
    stCptBlob ivRec = {16, zeroIv.data()};
    stCptCtx stream = {0, nullptr};
    Bytes shortIv(8);
    stCptBlob badIv = {8, shortIv.data()};
    // A refused start must leave the stream record fit for the next call, which uses it again.
    EXPECT_EQ(pipCryptInit(key, 1, &par, &badIv, &stream), -1);
    // The 1 selects encryption, as the result has to equal the one-call encryption above.
    ASSERT_EQ(pipCryptInit(key, 1, &par, &ivRec, &stream), 1);
    Bytes data = plain;
    // Twenty bytes are not whole blocks. The refusal must change neither the data nor the chaining
    // state, because the same stream and buffer go on to give the one-call result.
    EXPECT_EQ(pipCryptUpdate(&stream, data.data(), 20), 0);
    EXPECT_EQ(pipCryptUpdate(&stream, data.data(), 0), 1);
    ASSERT_EQ(pipCryptUpdate(&stream, data.data(), 16), 1);
    // This part must chain from the last ciphertext block of the part before; if that state were
    // lost, the bytes from 16 on would differ.
    ASSERT_EQ(pipCryptUpdate(&stream, data.data() + 16, 48), 1);
    EXPECT_EQ(data, oneShot);
    // Shares the real context pointer but gives a size one too large. The refusal must not free
    // that memory, since the proper finish comes next.
    stCptCtx wrong = {stream.ui4Size + 1, stream.pvData};
    EXPECT_EQ(pipCryptFinish(&wrong), -1);
    EXPECT_EQ(pipCryptFinish(&stream), 1);
    EXPECT_EQ(stream.pvData, nullptr);
}

TEST_F(PipTest, HmacSignAndVerify)
{
    const Bytes keyBytes = Pattern(32, 0x44);
    stCptKeyNode* key = SetKey(CPT_KEY_HMAC32, keyBytes);
    const std::string msg = "what do ya want for nothing?";
    const auto* data = reinterpret_cast<const uint8_t*>(msg.data());
    uint8_t expected[20];
    unsigned int expectedLen = 0;
    HMAC(EVP_sha1(), keyBytes.data(), 32, data, msg.size(), expected, &expectedLen);

    Bytes sig(20);
    // One byte short of the 20 that HMAC-SHA1 produces, so signing gives -16.
    uint32_t sigLen = 19;
    EXPECT_EQ(pipSign(key, 46, data, static_cast<uint32_t>(msg.size()), sig.data(), &sigLen), -16);
    sigLen = 20;
    ASSERT_EQ(pipSign(key, 46, data, static_cast<uint32_t>(msg.size()), sig.data(), &sigLen), 1);
    EXPECT_EQ(sig, Bytes(expected, expected + 20));

    // The result says whether the check could be made and the flag whether the signature matches.
    // After the bit flip below the result is still 1 and only the flag drops to 0, so a caller has
    // to look at both.
    uint32_t ok = 0;
    EXPECT_EQ(pipVerify(key, 46, data, static_cast<uint32_t>(msg.size()), sig.data(), 20, &ok), 1);
    EXPECT_EQ(ok, 1u);
    sig[3] ^= 1;
    EXPECT_EQ(pipVerify(key, 46, data, static_cast<uint32_t>(msg.size()), sig.data(), 20, &ok), 1);
    EXPECT_EQ(ok, 0u);
    // An HMAC key is refused for id 70, which the RSA test signs with.
    EXPECT_EQ(pipSign(key, 70, data, 4, sig.data(), &sigLen), -1);
}

TEST_F(PipTest, RsaKeysFromEitherPathWork)
{
    for (uint32_t privType : {CPT_KEY_RSA1024_PRIVATE, CPT_KEY_RSA2048_PRIVATE})
    {
        auto [genPriv, genPub] = Pair(privType);
        const Bytes privDer = Value(genPriv);
        const Bytes pubDer = Value(genPub);
        // Keys set from the stored DER encode back to the same bytes.
        stCptKeyNode* setPriv = SetKey(privType, privDer);
        stCptKeyNode* setPub = SetKey(privType + 1, pubDer);
        EXPECT_EQ(Value(setPriv), privDer);
        EXPECT_EQ(Value(setPub), pubDer);
        // The modulus in bytes, 1024 / 8 = 128 or 2048 / 8 = 256, is also the length of each
        // ciphertext and signature.
        const uint32_t modulus = privType == CPT_KEY_RSA1024_PRIVATE ? 128 : 256;

        // Each pair mixes a generated key with one set from DER, so a set key must match its
        // generated partner and not merely another set key.
        for (auto [pub, priv] : {std::pair{genPub, setPriv}, std::pair{setPub, genPriv}})
        {
            // This padding needs at least 11 bytes, so 117 is the most that a 128-byte modulus can
            // carry; 118 is refused further down.
            const Bytes plain = Pattern(modulus - 11, 2);
            Bytes data = plain;
            // Encryption works in place and fills a whole modulus, so the buffer has to grow past
            // the plaintext first.
            data.resize(modulus);
            stCptEncPar par = {50, 6, 0, 0};
            uint32_t len = modulus;
            ASSERT_EQ(pipEncrypt(pub, &par, nullptr, data.data(), modulus - 11, &len), 1);
            EXPECT_NE(Bytes(data.begin(), data.begin() + 20), Bytes(plain.begin(), plain.begin() + 20));
            // The length goes in as the ciphertext's size and comes back as the plaintext's, for
            // example 128 and then 117.
            ASSERT_EQ(pipDecrypt(priv, &par, nullptr, data.data(), &len), 1);
            EXPECT_EQ(len, modulus - 11);
            EXPECT_EQ(Bytes(data.begin(), data.begin() + len), plain);

            len = modulus;
            EXPECT_EQ(pipEncrypt(pub, &par, nullptr, data.data(), modulus - 10, &len), -1);
            // Decryption wants exactly one modulus of data, so 127 bytes for a 128-byte key give
            // -203.
            len = modulus - 1;
            EXPECT_EQ(pipDecrypt(priv, &par, nullptr, data.data(), &len), -203);
            // Padding value 1, which the block ciphers run with, is refused for RSA.
            stCptEncPar noPad = {50, 1, 0, 0};
            len = modulus;
            EXPECT_EQ(pipEncrypt(pub, &noPad, nullptr, data.data(), 16, &len), -1);

            for (uint32_t alg : {70u, 72u})
            {
                const std::string msg = "metering record";
                const auto* m = reinterpret_cast<const uint8_t*>(msg.data());
                Bytes sig(modulus);
                uint32_t sigLen = modulus;
                ASSERT_EQ(pipSign(priv, alg, m, static_cast<uint32_t>(msg.size()), sig.data(), &sigLen), 1);
                EXPECT_EQ(sigLen, modulus);
                uint32_t ok = 0;
                EXPECT_EQ(pipVerify(pub, alg, m, static_cast<uint32_t>(msg.size()), sig.data(), sigLen, &ok),
                          1);
                EXPECT_EQ(ok, 1u);
                // Checked and not matching: result 1, flag 0.
                sig[10] ^= 0x40;
                EXPECT_EQ(pipVerify(pub, alg, m, static_cast<uint32_t>(msg.size()), sig.data(), sigLen, &ok),
                          1);
                EXPECT_EQ(ok, 0u);
                // Flips the same bit back, so that the next check fails because of the other id
                // and not because of a damaged signature.
                sig[10] ^= 0x40;
                const uint32_t other = alg == 70 ? 72 : 70;
                EXPECT_EQ(
                    pipVerify(pub, other, m, static_cast<uint32_t>(msg.size()), sig.data(), sigLen, &ok), 1);
                EXPECT_EQ(ok, 0u);
            }
        }
    }
    // A value that is no DER key.
    stCptKeyProps props = {};
    props.ui4KeyType = CPT_KEY_RSA1024_PUBLIC;
    props.ui4ExportFormat = 2;
    stCptKeyNode* key = nullptr;
    // 0x30 is the DER tag of a sequence, so the junk begins like a key. The outer sequence claims
    // 48 bytes; the one inside claims 48 as well, where only 46 are left.
    const Bytes junk(64, 0x30);
    EXPECT_EQ(cptSetKey(m_session, &props, junk.data(), 64, nullptr, &key), 0);
}

TEST_F(PipTest, PasswordKeys)
{
    stCptKeyProps props = {};
    props.ui4KeyType = CPT_KEY_AES256;
    props.ui4ExportFormat = CPT_EXPORT_PLAINTEXT;
    const std::string pwd = "secret";
    const std::string salt = "NaCl-salt";
    // Calls the provider directly, so it yields a bare context and no key node, and TearDown knows
    // nothing of it.
    auto derive = [&](uint32_t method, uint32_t iterations, const std::string& s, stCptCtx* ctx)
    {
        return pipCreatePwdKey(m_session, method, iterations, reinterpret_cast<const uint8_t*>(pwd.data()),
                               static_cast<uint32_t>(pwd.size()), reinterpret_cast<const uint8_t*>(s.data()),
                               static_cast<uint32_t>(s.size()), &props, ctx);
    };
    // Puts the context into a temporary node so that Value can export it, then frees the context.
    // Each successful derive therefore needs exactly one call of this, and the context is dead
    // afterwards.
    auto value = [&](stCptCtx ctx)
    {
        stCptKeyNode node = {};
        node.props = props;
        node.pSession = m_session;
        node.keyCtx = ctx;
        Bytes out = Value(&node);
        EXPECT_EQ(pipDestroyKey(&ctx, nullptr, props.ui4KeyType, nullptr), 1);
        return out;
    };
    stCptCtx ctx = {0, nullptr};
    EXPECT_EQ(derive(CPT_PBE_PKCS5V2, 99, salt, &ctx), -1);
    EXPECT_EQ(derive(90, 1000, salt, &ctx), -1);

    ASSERT_EQ(derive(CPT_PBE_PKCS5V2, 32000, salt, &ctx), 1);
    // PBKDF2 output does not depend on the length asked for, so the first 32 of these 36 bytes are
    // the AES-256 key. SHA-1 yields 20 bytes at a time, so the key spans two blocks.
    uint8_t pbkdf2[36];
    PKCS5_PBKDF2_HMAC_SHA1(pwd.data(), static_cast<int>(pwd.size()),
                           reinterpret_cast<const uint8_t*>(salt.data()), static_cast<int>(salt.size()),
                           32000, 36, pbkdf2);
    EXPECT_EQ(value(ctx), Bytes(pbkdf2, pbkdf2 + 32));

    // The provider's own scheme: deterministic, salted, iteration-dependent.
    ASSERT_EQ(derive(CPT_PBE_PIP, 100, salt, &ctx), 1);
    const Bytes a = value(ctx);
    ASSERT_EQ(derive(CPT_PBE_PIP, 100, salt, &ctx), 1);
    EXPECT_EQ(value(ctx), a);
    // Salt and iteration count are changed one at a time against the same baseline, so each must
    // affect the key by itself.
    ASSERT_EQ(derive(CPT_PBE_PIP, 100, "other", &ctx), 1);
    EXPECT_NE(value(ctx), a);
    ASSERT_EQ(derive(CPT_PBE_PIP, 101, salt, &ctx), 1);
    EXPECT_NE(value(ctx), a);
    EXPECT_EQ(a.size(), 32u);
}

// Sessions, key creation (which seeds through the shared pool) and ciphers
// from several threads at once.
TEST_F(PipTest, ThreadsWorkSideBySide)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the counts are read after
    // the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // The threads share the provider node, but each opens a session of its own.
                stCptSsnNode* session = nullptr;
                if (cptOpenSession(m_node, &session) != 1)
                {
                    ++failures[t];
                    return;
                }
                for (int i = 0; i < 50; ++i)
                {
                    stCptKeyProps props = {};
                    // Odd rounds use AES-128 with id 3, CFB, and even rounds AES-256 with id 11,
                    // CBC. The 48 bytes of data are three whole blocks, which suits both.
                    props.ui4KeyType = (i % 2) ? CPT_KEY_AES128 : CPT_KEY_AES256;
                    props.ui4ExportFormat = CPT_EXPORT_PLAINTEXT;
                    stCptKeyNode* key = nullptr;
                    if (cptCreateKey(session, &props, &key) != 1)
                    {
                        ++failures[t];
                        continue;
                    }
                    const Bytes plain = Pattern(48, static_cast<uint8_t>(i));
                    Bytes data = plain;
                    if (Crypt(key, (i % 2) ? 3 : 11, true, data, Bytes(16, 1)) != 1 ||
                        Crypt(key, (i % 2) ? 3 : 11, false, data, Bytes(16, 1)) != 1 || data != plain)
                    {
                        ++failures[t];
                    }
                    // These keys are not in m_keys, so the thread destroys them itself, before it
                    // closes their session.
                    cptDestroyKey(key, nullptr, nullptr);
                }
                cptCloseSession(session);
            });
    }
    for (std::thread& th : threads)
    {
        // The threads hold references to locals and to the fixture, so they must end before the
        // test body returns.
        th.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Uses no fixture: the random functions must work with a null session context and with no provider
// added by the test.
TEST(PipRandom, Slots)
{
    EXPECT_EQ(pipSeedRandom(nullptr, nullptr, 4), -1);
    EXPECT_EQ(pipGenRandomBytes(nullptr, nullptr, 4), -1);
    Bytes a(32);
    Bytes b(32);
    ASSERT_EQ(pipGenRandomBytes(nullptr, a.data(), 32), 1);
    ASSERT_EQ(pipGenRandomBytes(nullptr, b.data(), 32), 1);
    // Two independent 32-byte draws are equal with a chance of 1 in 2^256, so a match would mean a
    // generator that repeats itself.
    EXPECT_NE(a, b);
    EXPECT_EQ(pipSupportedAlgorithm(nullptr, 1, nullptr), -1);
}

} // namespace
