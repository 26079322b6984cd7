/*
 * Exercises encryption, signing, random bytes, key wrapping and chunked streams of the crypto API
 * with GoogleTest, and checks part of the output against reference values made with OpenSSL. The
 * one-shot tests push deterministic plaintext through the Encrypt and Decrypt helpers, which hand
 * back a return code together with the bytes. The stream tests run an init, update, finish
 * sequence on the session and expect the same bytes as the one-shot path. A session holds one
 * active stream at a time, so a test has to finish or fail its stream before it starts the next.
 */
#include "cptcrypt.h"
#include "cptmasterkey.h"
#include "cptsessiontest.h"
#include "zavtestrandom.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Algorithm ids stay plain numbers in the tables below. Id 11 is compared with OpenSSL's
// AES-256-CBC, 13 is the AES-256 CFB setting, and 50 is RSA, which is accepted here only with
// P_RSA.
constexpr uint8_t P_NONE = CPT_PADDING_NONE;
constexpr uint8_t P_PKCS5 = CPT_PADDING_PKCS5;
constexpr uint8_t P_RSA = CPT_PADDING_RSA_PKCS1_V15;
constexpr uint8_t IV_NONE = CPT_IV_NONE;
constexpr uint8_t IV_APPEND = CPT_IV_SYSTEM_APPEND;
constexpr uint8_t CS_NONE = CPT_CHECKSUM_NONE;
constexpr uint8_t CS_CRC = CPT_CHECKSUM_CRC32;
constexpr uint8_t CS_BLOCK = CPT_CHECKSUM_CRC32_APPEND;

Bytes Pattern(size_t n, uint8_t seed = 1)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
    {
        // The step 13 is odd, so the values repeat only after 256 bytes. Two swapped or shifted
        // cipher blocks therefore show up as a difference. The cast wraps the sum modulo 256.
        out[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return out;
}

uint32_t Crc(const Bytes& data)
{
    // Bitwise IEEE 802.3 CRC-32, independent of the library's table.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data)
    {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
        {
            // Works on the lowest bit first, so the polynomial appears in its reflected form. The
            // conditional XOR applies only when the bit shifted out is 1.
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

// Puts the most significant byte first, the order in which the library stores its CRC: 0x01020304
// is appended as 01 02 03 04.
void AppendBe32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void AppendPadding(Bytes& out, size_t block)
{
    // The count is between 1 and block, never 0: 25 bytes with block 16 get 7 bytes of value 7,
    // while 16 bytes get a whole further block of value 16. That keeps the padding removable
    // without knowing the data length.
    const size_t c = block - out.size() % block;
    out.insert(out.end(), c, static_cast<uint8_t>(c));
}

// AES-256-CBC without padding, as a reference for the library's framing.
Bytes Aes256Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns Bytes.
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt), 1);
    // With padding off, OpenSSL neither adds nor strips bytes, so a decrypted body still shows the
    // library's own CRC and padding. The input must then be a whole number of 16-byte blocks, or
    // the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(in.size() + 16);
    int n = 0;
    int m = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m), 1);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Return code of a library call with its output; out is empty unless rc is 1. The codes expected
// in these tests are 1 for success, -1 for refused arguments, -16 for an output buffer that is too
// short, -202 for content that fails its check, -203 for an unusable length and -205 while a
// stream is active.
struct Result
{
    int rc;
    Bytes out;
};

// Calls cptEncrypt twice: first with a null output to learn the size, then with a buffer of that
// size. An error in the size query is returned as it is, so a test sees one code whichever call
// refused.
Result Encrypt(stCptKeyNode* key, const stCptEncPar& par, const Bytes& in, const Bytes& checked = {})
{
    // No checked data is passed as a null pointer with length 0, because checked data combined
    // with CS_NONE is refused with -1.
    const uint8_t* c = checked.empty() ? nullptr : checked.data();
    const uint32_t cl = static_cast<uint32_t>(checked.size());
    uint32_t need = 0;
    int rc =
        cptEncrypt(key, &par, nullptr, in.data(), static_cast<uint32_t>(in.size()), c, cl, nullptr, &need);
    if (rc != 1)
    {
        return {rc, {}};
    }
    // The extra byte keeps data() non-null when need is 0, as for the empty input with algorithm
    // 16; a null output would turn the second call into another size query. The capacity passed is
    // still exactly need.
    Bytes out(need + 1, 0xEE);
    uint32_t len = need;
    rc = cptEncrypt(key, &par, nullptr, in.data(), static_cast<uint32_t>(in.size()), c, cl, out.data(), &len);
    out.resize(rc == 1 ? len : 0);
    return {rc, out};
}

// Decrypts in a single call. The capacity is the ciphertext length, since cptDecrypt asks for that
// much room even when the plaintext turns out shorter; len then holds the real plaintext length.
Result Decrypt(stCptKeyNode* key, const stCptEncPar& par, const Bytes& in, const Bytes& checked = {})
{
    Bytes out(in.size() + 1);
    uint32_t len = static_cast<uint32_t>(in.size());
    int rc = cptDecrypt(key, &par, nullptr, in.data(), static_cast<uint32_t>(in.size()),
                        checked.empty() ? nullptr : checked.data(), static_cast<uint32_t>(checked.size()),
                        out.data(), &len);
    out.resize(rc == 1 ? len : 0);
    return {rc, out};
}

// Fixture for the one-shot tests, on top of the session and key helpers of CCptSessionTest. The
// AES-256 value is kept in a member so that a test can feed the same bytes to OpenSSL or set them
// under another session handle.
class CptCryptTest : public CCptSessionTest
{
protected:
    stCptKeyNode* Aes256() { return SetKey(CPT_KEY_AES256, m_aesValue); }

    const Bytes m_aesValue = Pattern(32, 7);
};

// Checks the output length of each framing and that decryption restores the input. The order is
// data, optional 4-byte CRC, padding, optional CRC block, and last the IV in clear.
TEST_F(CptCryptTest, FramedLengthsAndRoundTrips)
{
    struct Case
    {
        uint32_t keyType;
        uint32_t alg;
        uint8_t padding, iv, checksum;
        size_t inLen;
        int rc;
        // Compared only when rc is 1; a refused row leaves it at 0.
        uint32_t outLen;
    };
    // Three rows traced: 100 bytes with CRC become 104, are padded to 112, and the 16-byte IV
    // makes 128. 33 bytes are padded to 48, the CRC block makes 64 and the IV 80. With DES3, 9
    // bytes and the CRC make 13, padding to the 8-byte block gives 16, and the 8-byte IV makes 24.
    const Case cases[] = {
        {CPT_KEY_AES256, 11, P_PKCS5, IV_APPEND, CS_CRC, 0, 1, 32}, // CRC and 12 pad bytes, then the IV
        {CPT_KEY_AES256, 11, P_PKCS5, IV_NONE, CS_NONE, 16, 1, 32}, // a whole padding block
        {CPT_KEY_AES256, 11, P_PKCS5, IV_NONE, CS_BLOCK, 16, 1, 48},
        {CPT_KEY_AES256, 11, P_NONE, IV_NONE, CS_NONE, 15, -203, 0},
        {CPT_KEY_AES256, 11, P_NONE, IV_NONE, CS_CRC, 12, 1, 16},
        {CPT_KEY_AES256, 11, P_PKCS5, IV_APPEND, CS_BLOCK, 33, 1, 80},
        {CPT_KEY_AES128, 1, P_PKCS5, IV_APPEND, CS_CRC, 100, 1, 128},
        {CPT_KEY_AES192, 6, P_NONE, IV_NONE, CS_NONE, 32, 1, 32},
        {CPT_KEY_AES256, 13, P_NONE, IV_APPEND, CS_NONE, 7, 1, 23}, // CFB keeps the length
        {CPT_KEY_AES128, 3, P_NONE, IV_APPEND, CS_CRC, 5, 1, 25},
        {CPT_KEY_DES3, 31, P_PKCS5, IV_APPEND, CS_CRC, 9, 1, 24},
        {CPT_KEY_DES3, 33, P_NONE, IV_APPEND, CS_NONE, 3, 1, 11},
        {CPT_KEY_DES, 21, P_PKCS5, IV_NONE, CS_NONE, 8, 1, 16},
        {CPT_KEY_DES, 23, P_NONE, IV_APPEND, CS_CRC, 1, 1, 13},
        {CPT_KEY_AES256, 16, P_NONE, IV_NONE, CS_NONE, 0, 1, 0}, // empty CUSP: nothing to do
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("alg " + std::to_string(c.alg) + " length " + std::to_string(c.inLen));
        // AES192 and DES3 both fall through to 24 bytes, so a new key type of another size needs
        // its own branch here.
        const size_t keyLen = c.keyType == CPT_KEY_DES      ? 8
                              : c.keyType == CPT_KEY_AES128 ? 16
                              : c.keyType == CPT_KEY_AES256 ? 32
                                                            : 24;
        stCptKeyNode* key = SetKey(c.keyType, Pattern(keyLen, 3));
        const stCptEncPar par = {c.alg, c.padding, c.iv, c.checksum};
        const Bytes plain = Pattern(c.inLen, 9);
        Result enc = Encrypt(key, par, plain);
        ASSERT_EQ(enc.rc, c.rc);
        if (c.rc != 1)
        {
            continue;
        }
        EXPECT_EQ(enc.out.size(), c.outLen);
        // Rows with empty input are checked for their length only and are not decrypted.
        if (c.inLen > 0)
        {
            Result dec = Decrypt(key, par, enc.out);
            EXPECT_EQ(dec.rc, 1);
            EXPECT_EQ(dec.out, plain);
        }
    }
}

TEST_F(CptCryptTest, CiphertextIsTheCipherOverTheFramedBytes)
{
    stCptKeyNode* key = Aes256();
    const Bytes plain = Pattern(21, 5);
    const Bytes checked = {'r', 'o', 'w', '7'};
    // With IV_NONE the library's result has to equal CBC started from 16 zero bytes, which makes
    // that ciphertext predictable and comparable.
    const Bytes zeroIv(16, 0);

    // CRC after the data (over data and checked bytes), then the padding.
    Bytes framed = plain;
    // The checked bytes enter the CRC but not the framed message. The reader has to supply them
    // again, and the ciphertext does not grow: 21 data bytes, 4 CRC bytes and 7 padding bytes make
    // 32.
    Bytes crcInput = plain;
    crcInput.insert(crcInput.end(), checked.begin(), checked.end());
    AppendBe32(framed, Crc(crcInput));
    AppendPadding(framed, 16);
    Result enc = Encrypt(key, {11, P_PKCS5, IV_NONE, CS_CRC}, plain, checked);
    ASSERT_EQ(enc.rc, 1);
    EXPECT_EQ(enc.out, Aes256Cbc(m_aesValue, zeroIv, framed, true));

    // The CRC block covers data and padding; the IV follows in clear.
    enc = Encrypt(key, {11, P_PKCS5, IV_APPEND, CS_BLOCK}, plain, checked);
    ASSERT_EQ(enc.rc, 1);
    // 21 bytes are padded to 32, then come 16 for the CRC block and 16 for the IV.
    ASSERT_EQ(enc.out.size(), 32u + 16u + 16u);
    // This IV is random, so the ciphertext cannot be computed in advance. The test takes the IV
    // from the end, decrypts the rest with OpenSSL and compares the framed plaintext instead.
    const Bytes iv(enc.out.end() - 16, enc.out.end());
    const Bytes body(enc.out.begin(), enc.out.end() - 16);
    Bytes expected = plain;
    AppendPadding(expected, 16);
    Bytes blockInput = expected;
    blockInput.insert(blockInput.end(), checked.begin(), checked.end());
    AppendBe32(expected, Crc(blockInput));
    // The CRC fills 4 bytes of its block and the other 12 are zero, which takes the framed text
    // from 36 to 48 bytes.
    expected.resize(expected.size() + 12, 0);
    EXPECT_EQ(Aes256Cbc(m_aesValue, iv, body, false), expected);
}

TEST_F(CptCryptTest, EncryptionInPlace)
{
    stCptKeyNode* key = Aes256();
    const stCptEncPar par = {11, P_PKCS5, IV_APPEND, CS_CRC};
    const Bytes plain = Pattern(40, 2);
    Bytes buf = plain;
    // Input and output share this buffer, so it needs room for the framing as well: 40 bytes and
    // the CRC are padded to 48, and the IV makes 64. Resizing must come before data() is taken, as
    // it may move the storage.
    buf.resize(80);
    uint32_t len = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(cptEncrypt(key, &par, nullptr, buf.data(), 40, nullptr, 0, buf.data(), &len), 1);
    ASSERT_EQ(len, 48u + 16u);
    // len serves twice: its value 64 is the ciphertext length, and through the pointer it is the
    // capacity and then receives the plaintext length.
    ASSERT_EQ(cptDecrypt(key, &par, nullptr, buf.data(), len, nullptr, 0, buf.data(), &len), 1);
    buf.resize(len);
    EXPECT_EQ(buf, plain);
}

// Each row encrypts the same 16 bytes, damages the result or changes the checked data, and expects
// -202 when the content fails its check or -203 when the length alone rules the input out.
TEST_F(CptCryptTest, DamagedCiphertextIsRefused)
{
    stCptKeyNode* key = Aes256();
    const Bytes plain = Pattern(16, 4);
    const Bytes checked = {1, 2, 3};
    struct Case
    {
        const char* what;
        stCptEncPar par;
        void (*damage)(Bytes&);
        // Passed to Decrypt only. Whether encryption gets checked data is decided in the loop, so
        // a row can make the two sides disagree.
        Bytes checkedForDecrypt;
        int rc;
    };
    // Offsets for the 16-byte plaintext: data and a full padding block take bytes 0 to 31, so the
    // CRC block begins at 32, and a changed bit there garbles that whole block on decryption. In
    // the last row the message has 16 + 4 + 16 = 36 bytes; dropping 17 leaves 19, which is 3 bytes
    // ahead of the IV and fewer than the 4 a CRC needs.
    const Case cases[] = {
        {"crc block byte 0", {11, P_PKCS5, IV_NONE, CS_BLOCK}, [](Bytes& c) { c[32] ^= 1; }, {}, -202},
        {"crc block byte 3", {11, P_PKCS5, IV_NONE, CS_BLOCK}, [](Bytes& c) { c[35] ^= 0x80; }, {}, -202},
        {"checked data differs", {11, P_PKCS5, IV_APPEND, CS_CRC}, [](Bytes&) {}, {1, 2, 4}, -202},
        {"checked data missing", {11, P_PKCS5, IV_APPEND, CS_CRC}, [](Bytes&) {}, {}, -202},
        {"last block changed",
         {11, P_PKCS5, IV_NONE, CS_CRC},
         [](Bytes& c) { c[c.size() - 1] ^= 0x55; },
         {1, 2, 3},
         -202},
        {"not whole blocks", {11, P_PKCS5, IV_NONE, CS_NONE}, [](Bytes& c) { c.pop_back(); }, {}, -203},
        {"shorter than the iv", {13, P_NONE, IV_APPEND, CS_NONE}, [](Bytes& c) { c.resize(15); }, {}, -203},
        {"crc longer than data",
         {13, P_NONE, IV_APPEND, CS_CRC},
         [](Bytes& c) { c.erase(c.begin(), c.begin() + 17); },
         {1, 2, 3},
         -203},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // rfind with position 0 is a prefix test on the row's name. Rows starting with "crc block"
        // run without checked data on both sides, so the flipped bit is the only cause of failure.
        // Renaming such a row changes what it tests.
        const bool withChecked =
            c.par.ui1Checksum != CS_NONE && std::string(c.what).rfind("crc block", 0) != 0;
        Result enc = Encrypt(key, c.par, plain, withChecked ? checked : Bytes{});
        ASSERT_EQ(enc.rc, 1);
        c.damage(enc.out);
        EXPECT_EQ(Decrypt(key, c.par, enc.out, c.checkedForDecrypt).rc, c.rc);
    }
}

// Ciphertext comes from outside: arbitrary bytes of any length are refused
// with a code, never read past (the sanitizer build checks the reads).
TEST_F(CptCryptTest, ArbitraryCiphertextGetsACode)
{
    stCptKeyNode* key = Aes256();
    const stCptEncPar settings[] = {
        {11, P_PKCS5, IV_APPEND, CS_CRC},   {11, P_PKCS5, IV_NONE, CS_BLOCK},
        {11, P_PKCS5, IV_APPEND, CS_BLOCK}, {11, P_NONE, IV_NONE, CS_CRC},
        {13, P_NONE, IV_APPEND, CS_CRC},    {11, P_PKCS5, IV_NONE, CS_NONE},
    };
    CZavTestRandom random(20261221);
    for (const stCptEncPar& par : settings)
    {
        for (int round = 0; round < 200; ++round)
        {
            // Lengths run from 0 to 69, which covers empty input, less than an IV, whole blocks
            // and odd remainders.
            Bytes in(random.Next() % 70);
            for (uint8_t& b : in)
            {
                b = static_cast<uint8_t>(random.Next());
            }
            const int rc = Decrypt(key, par, in).rc;
            // Success has to be allowed: under CS_NONE only the padding can be checked, and random
            // bytes may decrypt to a block that ends in 1, which is valid padding.
            EXPECT_TRUE(rc == 1 || rc == -202 || rc == -203) << rc << " for " << in.size() << " bytes";
        }
    }
}

TEST_F(CptCryptTest, ShortOutputsAndSizeQueries)
{
    stCptKeyNode* key = Aes256();
    const stCptEncPar par = {11, P_PKCS5, IV_APPEND, CS_CRC};
    const Bytes plain = Pattern(10);
    // One byte short of what is needed: 10 data bytes, 4 of CRC and 2 of padding make 16, and the
    // IV makes 32. The call must report 32 through len and leave the filler bytes untouched.
    Bytes out(31, 0xEE);
    uint32_t len = 31;
    EXPECT_EQ(cptEncrypt(key, &par, nullptr, plain.data(), 10, nullptr, 0, out.data(), &len), -16);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(out, Bytes(31, 0xEE));
    // A size query needs no input bytes.
    len = 0;
    EXPECT_EQ(cptEncrypt(key, &par, nullptr, nullptr, 1000, nullptr, 0, nullptr, &len), 1);
    // 1000 bytes and the CRC make 1004, padded to 1008, plus the 16-byte IV.
    EXPECT_EQ(len, 1008u + 16u);
    Result enc = Encrypt(key, par, plain);
    len = 0;
    EXPECT_EQ(cptDecrypt(key, &par, nullptr, enc.out.data(), 32, nullptr, 0, nullptr, &len), 1);
    // The query answers with the ciphertext length, not the 10 bytes of plaintext, because the
    // padding is unknown until the data is decrypted. A caller has to allocate this upper bound,
    // and 31 bytes are refused below although 10 would be written.
    EXPECT_EQ(len, 32u);
    len = 31;
    EXPECT_EQ(cptDecrypt(key, &par, nullptr, enc.out.data(), 32, nullptr, 0, out.data(), &len), -16);
}

TEST_F(CptCryptTest, RefusedArgumentsAndCombinations)
{
    stCptKeyNode* aes = Aes256();
    stCptKeyNode* hmac = SetKey(CPT_KEY_HMAC32, Pattern(32));
    stCptKeyNode* rsaPriv = nullptr;
    stCptKeyNode* rsaPub = nullptr;
    Pair(CPT_KEY_RSA1024_PRIVATE, &rsaPriv, &rsaPub);
    // Built by hand with a key type that fits algorithm 11, so a type mismatch cannot be what
    // causes the refusal.
    stCptKeyNode master = {};
    master.i4IsMasterKey = 1;
    master.pProvNode = m_node;
    master.props.ui4KeyType = CPT_KEY_AES256;
    const Bytes in = Pattern(16);
    const Bytes checked = {9};
    struct Case
    {
        const char* what;
        stCptKeyNode* key;
        stCptEncPar par;
        bool withChecked;
    };
    // Most rows change one thing in a setting that works elsewhere in these tests, so the -1 can
    // be traced to that change. When the library gains a new padding, IV or checksum value, the
    // "unknown" rows using 3 and 2 have to be looked at again.
    const Case cases[] = {
        {"master key", &master, {11, P_PKCS5, IV_NONE, CS_NONE}, false},
        {"unknown algorithm", aes, {99, P_PKCS5, IV_NONE, CS_NONE}, false},
        {"aes key with des", aes, {31, P_PKCS5, IV_NONE, CS_NONE}, false},
        {"aes256 key with aes128", aes, {1, P_PKCS5, IV_NONE, CS_NONE}, false},
        {"checked data without checksum", aes, {11, P_PKCS5, IV_NONE, CS_NONE}, true},
        {"cfb with padding", aes, {13, P_PKCS5, IV_APPEND, CS_NONE}, false},
        {"cfb without iv", aes, {13, P_NONE, IV_NONE, CS_NONE}, false},
        {"cfb with crc block", aes, {13, P_NONE, IV_APPEND, CS_BLOCK}, false},
        {"rsa padding on aes", aes, {11, P_RSA, IV_NONE, CS_NONE}, false},
        {"unknown padding", aes, {11, 3, IV_NONE, CS_NONE}, false},
        {"unknown iv setting", aes, {11, P_PKCS5, 2, CS_NONE}, false},
        {"unknown checksum", aes, {11, P_PKCS5, IV_NONE, 2}, false},
        {"hmac key with aes", hmac, {11, P_PKCS5, IV_NONE, CS_NONE}, false},
        {"rsa without its padding", rsaPub, {50, P_NONE, IV_NONE, CS_NONE}, false},
        {"rsa with an iv", rsaPub, {50, P_RSA, IV_APPEND, CS_NONE}, false},
        {"rsa private key encrypts", rsaPriv, {50, P_RSA, IV_NONE, CS_NONE}, false},
        {"aes key with rsa", aes, {50, P_RSA, IV_NONE, CS_NONE}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An AES row would need 32 bytes here, so 64 rules out a short buffer as the reason. An
        // RSA-1024 row would need 128, so its -1 also shows that the setting is judged before the
        // output size.
        Bytes out(64);
        uint32_t len = 64;
        EXPECT_EQ(cptEncrypt(c.key, &c.par, nullptr, in.data(), 16, c.withChecked ? checked.data() : nullptr,
                             c.withChecked ? 1 : 0, out.data(), &len),
                  -1);
    }
    const stCptEncPar par = {11, P_PKCS5, IV_NONE, CS_NONE};
    Bytes out(64);
    uint32_t len = 64;
    int reserved = 0;
    EXPECT_EQ(cptEncrypt(aes, &par, &reserved, in.data(), 16, nullptr, 0, out.data(), &len), -1);
    // A null input with a length is refused once an output buffer is given; the same null is
    // accepted in a pure size query.
    EXPECT_EQ(cptEncrypt(aes, &par, nullptr, nullptr, 16, nullptr, 0, out.data(), &len), -1);
    // Nothing to read: an empty input may come without a buffer.
    EXPECT_EQ(cptEncrypt(aes, &par, nullptr, nullptr, 0, nullptr, 0, out.data(), &len), 1);
    // Even an empty input yields a block, made of 16 padding bytes.
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(cptEncrypt(aes, &par, nullptr, in.data(), 16, nullptr, 0, out.data(), nullptr), -1);
    EXPECT_EQ(cptEncrypt(nullptr, &par, nullptr, in.data(), 16, nullptr, 0, out.data(), &len), -1);
    const stCptEncPar rsaPar = {50, P_RSA, IV_NONE, CS_NONE};
    len = 128;
    EXPECT_EQ(cptDecrypt(rsaPub, &rsaPar, nullptr, out.data(), 128, nullptr, 0, out.data(), &len), -1);
}

TEST_F(CptCryptTest, SystemIvsAreRandomAndTravelWithTheCiphertext)
{
    // Keys of a session and of both built-in handles.
    stCptKeyNode* keys[] = {Aes256(), SetKey(CPT_KEY_AES256, m_aesValue, 126, CPT_SSN_CLEAR),
                            SetKey(CPT_KEY_AES256, m_aesValue, 126, CPT_SSN_SCRAMBLED)};
    const stCptEncPar par = {11, P_PKCS5, IV_APPEND, CS_CRC};
    const Bytes plain = Pattern(20);
    // Collects nine IVs, three from each key, to compare every pair below. A repeat within one key
    // or across the session handles fails the test.
    std::vector<Bytes> ivs;
    for (stCptKeyNode* key : keys)
    {
        for (int round = 0; round < 3; ++round)
        {
            Result enc = Encrypt(key, par, plain);
            ASSERT_EQ(enc.rc, 1);
            ivs.emplace_back(enc.out.end() - 16, enc.out.end());
            // Any of the keys opens it: they share the value.
            Result dec = Decrypt(keys[(round + 1) % 3], par, enc.out);
            ASSERT_EQ(dec.rc, 1);
            EXPECT_EQ(dec.out, plain);
        }
    }
    for (size_t i = 0; i < ivs.size(); ++i)
    {
        for (size_t j = i + 1; j < ivs.size(); ++j)
        {
            EXPECT_NE(ivs[i], ivs[j]);
        }
    }
    // The built-in session value is not consumed for IVs.
    EXPECT_EQ(Bytes(pipSsnNode.aSessionValue, pipSsnNode.aSessionValue + 16), Bytes(16, 0));
}

TEST_F(CptCryptTest, RsaThroughTheLibrary)
{
    struct Case
    {
        uint32_t privType;
        uint32_t modulus;
    };
    for (const Case& c : {Case{CPT_KEY_RSA1024_PRIVATE, 128}, Case{CPT_KEY_RSA2048_PRIVATE, 256}})
    {
        SCOPED_TRACE(c.modulus);
        stCptKeyNode* priv = nullptr;
        stCptKeyNode* pub = nullptr;
        Pair(c.privType, &priv, &pub);
        const stCptEncPar par = {50, P_RSA, IV_NONE, CS_NONE};
        // PKCS #1 v1.5 padding takes at least 11 bytes, so a 128-byte modulus carries at most 117
        // bytes and a 256-byte one 245. One byte more is refused below with -203.
        const Bytes most = Pattern(c.modulus - 11);
        Result enc = Encrypt(pub, par, most);
        ASSERT_EQ(enc.rc, 1);
        EXPECT_EQ(enc.out.size(), c.modulus);
        Result dec = Decrypt(priv, par, enc.out);
        ASSERT_EQ(dec.rc, 1);
        EXPECT_EQ(dec.out, most);
        EXPECT_EQ(Encrypt(pub, par, Pattern(c.modulus - 10)).rc, -203);
        // An RSA ciphertext is exactly as long as the modulus, so 127 bytes instead of 128 are a
        // length error.
        enc.out.pop_back();
        EXPECT_EQ(Decrypt(priv, par, enc.out).rc, -203);
    }
}

TEST_F(CptCryptTest, EncryptedKeyBlobsRoundTrip)
{
    stCptKeyNode* aes = Aes256();
    stCptKeyNode* other = SetKey(CPT_KEY_AES256, Pattern(32, 99));
    stCptKeyNode* priv = nullptr;
    stCptKeyNode* pub = nullptr;
    Pair(CPT_KEY_RSA1024_PRIVATE, &priv, &pub);
    stCptKeyNode* key = SetKey(CPT_KEY_DES3, Pattern(24, 1), CPT_EXPORT_ENCRYPTED);
    struct Case
    {
        const char* what;
        stCptKeyNode* wrap;
        stCptKeyNode* unwrap;
        stCptEncPar par;
        uint32_t blobLen;
    };
    // The first row is 16 bytes longer than the second because the IV travels inside the blob. The
    // RSA row carries a single block of the modulus size, 128 bytes, whatever the length of the
    // wrapped content.
    const Case cases[] = {
        {"aes, crc and iv", aes, aes, {11, P_PKCS5, IV_APPEND, CS_CRC}, 33 + 80 + 16},
        {"aes, crc block", aes, aes, {11, P_PKCS5, IV_NONE, CS_BLOCK}, 33 + 80},
        {"rsa", pub, priv, {50, P_RSA, IV_NONE, CS_NONE}, 30 + 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const stCptExportPar exportPar = {CPT_EXPORT_ENCRYPTED, c.wrap, &c.par};
        // A null pData makes the first export a size query; the second call fills the buffer
        // allocated from ui4Len.
        stCptBlob blob = {0, nullptr};
        ASSERT_EQ(cptExportKey(key, &exportPar, &blob, 1), 1);
        Bytes bytes(blob.ui4Len);
        blob.pData = bytes.data();
        ASSERT_EQ(cptExportKey(key, &exportPar, &blob, 1), 1);
        EXPECT_EQ(blob.ui4Len, c.blobLen);

        stCptImportPar importPar = {};
        importPar.pUnwrapKey = c.unwrap;
        stCptKeyNode* back = nullptr;
        ASSERT_EQ(cptImportKey(m_session, &blob, 1, &importPar, nullptr, &back), 1);
        Keep(back);
        EXPECT_EQ(Value(back), Value(key));
        // For the AES rows this key has the right type but another value, for the RSA row it has
        // the wrong type. The failures may carry different codes, so the test only requires that
        // the import does not succeed.
        importPar.pUnwrapKey = other;
        EXPECT_NE(cptImportKey(m_session, &blob, 1, &importPar, nullptr, &back), 1);
    }
}

// Adds a driver that runs a whole init, update, finish sequence on the fixture's session, so that
// chunked results can be compared with Encrypt and Decrypt.
class CptStreamTest : public CptCryptTest
{
protected:
    // Streams the input in chunks of the given sizes (cycled); the released
    // lengths of every call go to released when given.
    Result Stream(stCptKeyNode* key, uint32_t direction, const stCptEncPar& par, const Bytes& in,
                  const std::vector<size_t>& chunks, std::vector<uint32_t>* released = nullptr)
    {
        int rc = cptCryptInit(key, direction, &par, nullptr);
        if (rc != 1)
        {
            return {rc, {}};
        }
        Bytes out;
        size_t pos = 0;
        // The chunk list must not be empty and needs at least one non-zero size, or pos never
        // reaches the end. Empty input skips the update and goes straight to the finish call.
        for (size_t i = 0; pos < in.size(); ++i)
        {
            const size_t n = std::min(chunks[i % chunks.size()], in.size() - pos);
            // An update can release bytes held back from earlier calls, so its output may be
            // longer than its own chunk; the 40 spare bytes cover that. Here len starts at 0 and
            // the call still succeeds, so it only reports a length and does not limit the output.
            Bytes buf(n + 40);
            uint32_t len = 0;
            rc = cptCryptUpdate(m_session, in.data() + pos, static_cast<uint32_t>(n), buf.data(), &len);
            if (rc != 1)
            {
                return {rc, {}};
            }
            if (released != nullptr)
            {
                released->push_back(len);
            }
            out.insert(out.end(), buf.begin(), buf.begin() + len);
            pos += n;
        }
        uint32_t len = 0;
        // A size query leaves the stream open, and the second finish call then ends it. Unlike in
        // the update, len is the buffer's capacity here.
        rc = cptCryptFinish(m_session, nullptr, &len);
        if (rc != 1)
        {
            return {rc, {}};
        }
        Bytes buf(len + 1); // a buffer even for nothing, else it is a size query
        rc = cptCryptFinish(m_session, buf.data(), &len);
        if (released != nullptr)
        {
            released->push_back(len);
        }
        buf.resize(rc == 1 ? len : 0);
        out.insert(out.end(), buf.begin(), buf.end());
        return {rc, out};
    }
};

TEST_F(CptStreamTest, StreamReleasesWholeBlocksAndEqualsOneShot)
{
    stCptKeyNode* key = Aes256();
    const stCptEncPar par = {11, P_PKCS5, IV_NONE, CS_CRC};
    const Bytes plain = Pattern(30);
    std::vector<uint32_t> released;
    Result streamed = Stream(key, CPT_DIRECTION_ENCRYPT, par, plain, {10}, &released);
    ASSERT_EQ(streamed.rc, 1);
    // Three chunks of 10: after the first, 10 bytes are held; after the second, 16 of 20 go out
    // and 4 stay; after the third, 14 are held. The finish call adds the CRC to make 18 and pads
    // to 32.
    EXPECT_EQ(released, (std::vector<uint32_t>{0, 16, 0, 32}));
    EXPECT_EQ(streamed.out, Encrypt(key, par, plain).out);
}

// Every setting uses IV_NONE, because a random IV would make the streamed and one-shot ciphertexts
// differ. Decryption streams the one-shot output, so each direction is checked independently.
TEST_F(CptStreamTest, AnyChunkingGivesTheOneShotBytes)
{
    struct Case
    {
        uint32_t keyType;
        size_t keyLen;
        stCptEncPar par;
    };
    const Case settings[] = {
        {CPT_KEY_AES256, 32, {11, P_PKCS5, IV_NONE, CS_CRC}},
        {CPT_KEY_AES128, 16, {1, P_PKCS5, IV_NONE, CS_NONE}},
        {CPT_KEY_AES192, 24, {6, P_NONE, IV_NONE, CS_NONE}},
        {CPT_KEY_DES3, 24, {31, P_PKCS5, IV_NONE, CS_CRC}},
        {CPT_KEY_DES, 8, {21, P_NONE, IV_NONE, CS_CRC}},
    };
    // Covers single bytes, chunks that straddle blocks, exact blocks, several blocks at once, and
    // an empty update in mid-stream: 50 bytes with the last list arrive as 5, 0, 40, 5.
    const std::vector<std::vector<size_t>> chunkings = {{1}, {3, 17}, {16}, {64}, {5, 0, 40}};
    for (const Case& s : settings)
    {
        stCptKeyNode* key = SetKey(s.keyType, Pattern(s.keyLen, 11));
        const size_t block = s.keyType == CPT_KEY_DES || s.keyType == CPT_KEY_DES3 ? 8 : 16;
        const size_t crc = s.par.ui1Checksum == CS_CRC ? 4 : 0;
        for (size_t len : {size_t{0}, size_t{1}, size_t{4}, size_t{12}, size_t{16}, size_t{50}, size_t{100}})
        {
            // Without padding, data and CRC have to fill whole blocks by themselves. For the DES
            // row that leaves lengths 4, 12 and 100, for the AES192 row 0 and 16.
            if (s.par.ui1Padding == P_NONE && (len + crc) % block != 0)
            {
                continue;
            }
            const Bytes plain = Pattern(len, 21);
            Result oneShot = Encrypt(key, s.par, plain);
            ASSERT_EQ(oneShot.rc, 1);
            for (const auto& chunks : chunkings)
            {
                SCOPED_TRACE("alg " + std::to_string(s.par.ui4AlgId) + " length " + std::to_string(len) +
                             " first chunk " + std::to_string(chunks[0]));
                Result enc = Stream(key, CPT_DIRECTION_ENCRYPT, s.par, plain, chunks);
                ASSERT_EQ(enc.rc, 1);
                EXPECT_EQ(enc.out, oneShot.out);
                Result dec = Stream(key, CPT_DIRECTION_DECRYPT, s.par, oneShot.out, chunks);
                ASSERT_EQ(dec.rc, 1);
                EXPECT_EQ(dec.out, plain);
            }
        }
    }
}

TEST_F(CptStreamTest, OneStreamPerSession)
{
    stCptKeyNode* key = Aes256();
    stCptKeyNode* second = SetKey(CPT_KEY_AES128, Pattern(16));
    const stCptEncPar par = {11, P_PKCS5, IV_NONE, CS_NONE};
    const stCptEncPar par128 = {1, P_PKCS5, IV_NONE, CS_NONE};
    ASSERT_EQ(cptCryptInit(key, CPT_DIRECTION_ENCRYPT, &par, nullptr), 1);
    const Bytes plain = Pattern(20);
    Bytes out(64);
    uint32_t len = 0;
    ASSERT_EQ(cptCryptUpdate(m_session, plain.data(), 20, out.data(), &len), 1);
    // The second key and its setting fit each other, so the refusal comes from the stream already
    // running. Neither this call nor the attempt to destroy the active key disturbs that stream,
    // as the finished output shows.
    EXPECT_EQ(cptCryptInit(second, CPT_DIRECTION_ENCRYPT, &par128, nullptr), -205);
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), -205);
    // The finish call writes behind the bytes already released, so it gets only the remaining
    // capacity: 64 - 16 = 48.
    uint32_t last = 64 - len;
    ASSERT_EQ(cptCryptFinish(m_session, out.data() + len, &last), 1);
    out.resize(len + last);
    EXPECT_EQ(out, Encrypt(key, par, plain).out);
    EXPECT_EQ(m_session->stream.pActiveKey, nullptr);
}

TEST_F(CptStreamTest, FailuresEndTheStream)
{
    stCptKeyNode* key = Aes256();
    const stCptEncPar par = {11, P_PKCS5, IV_NONE, CS_CRC};
    Result enc = Encrypt(key, par, Pattern(40));
    // The message has 48 bytes: 40 of data, 4 of CRC, 4 of padding. Byte 28 lies in the second
    // block, so that block decrypts to garbage, and CBC flips the same bit at byte 44, where the
    // first padding byte turns from 4 into 5.
    enc.out[enc.out.size() - 20] ^= 1; // garbles a block, changes the padding
    EXPECT_EQ(Stream(key, CPT_DIRECTION_DECRYPT, par, enc.out, {7}).rc, -202);
    EXPECT_EQ(m_session->stream.pActiveKey, nullptr);

    // Input that is no whole number of blocks.
    enc.out.pop_back();
    EXPECT_EQ(Stream(key, CPT_DIRECTION_DECRYPT, par, enc.out, {7}).rc, -203);
    EXPECT_EQ(m_session->stream.pActiveKey, nullptr);

    // A short final output ends the stream; a size query does not.
    ASSERT_EQ(cptCryptInit(key, CPT_DIRECTION_ENCRYPT, &par, nullptr), 1);
    uint32_t len = 0;
    ASSERT_EQ(cptCryptFinish(m_session, nullptr, &len), 1);
    // No data was fed in, so only the 4-byte CRC and 12 padding bytes remain to be written.
    EXPECT_EQ(len, 16u);
    Bytes out(15);
    len = 15;
    EXPECT_EQ(cptCryptFinish(m_session, out.data(), &len), -16);
    EXPECT_EQ(m_session->stream.pActiveKey, nullptr);
    // After the short output the session has no stream left. A caller cannot retry the finish call
    // with a larger buffer and has to start again from init.
    EXPECT_EQ(cptCryptUpdate(m_session, out.data(), 1, out.data(), &len), -1);

    ASSERT_EQ(cptCryptInit(key, CPT_DIRECTION_ENCRYPT, &par, nullptr), 1);
    // A refused update also ends the stream, so one bad call discards the data fed in so far.
    EXPECT_EQ(cptCryptUpdate(m_session, nullptr, 1, out.data(), &len), -1);
    EXPECT_EQ(m_session->stream.pActiveKey, nullptr);
}

// Streams accept less than one-shot calls: the CRC block and the appended IV work in Encrypt with
// the same key but are refused here, as are an IV from the caller and a key under a built-in
// session handle.
TEST_F(CptStreamTest, RefusedStarts)
{
    stCptKeyNode* key = Aes256();
    stCptKeyNode* builtIn = SetKey(CPT_KEY_AES256, m_aesValue, 126, CPT_SSN_SCRAMBLED);
    const Bytes iv(16);
    const stCptBlob ivRecord = {16, const_cast<uint8_t*>(iv.data())};
    struct Case
    {
        const char* what;
        stCptKeyNode* key;
        uint32_t direction;
        stCptEncPar par;
        const stCptBlob* iv;
    };
    const Case cases[] = {
        {"direction 2", key, 2, {11, P_PKCS5, IV_NONE, CS_NONE}, nullptr},
        {"built-in key", builtIn, 1, {11, P_PKCS5, IV_NONE, CS_NONE}, nullptr},
        {"cfb", key, 1, {13, P_NONE, IV_NONE, CS_NONE}, nullptr},
        {"crc block", key, 1, {11, P_PKCS5, IV_NONE, CS_BLOCK}, nullptr},
        {"system iv", key, 1, {11, P_PKCS5, IV_APPEND, CS_NONE}, nullptr},
        {"given iv", key, 1, {11, P_PKCS5, IV_NONE, CS_NONE}, &ivRecord},
        {"unknown algorithm", key, 1, {99, P_PKCS5, IV_NONE, CS_NONE}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cptCryptInit(c.key, c.direction, &c.par, c.iv), -1);
    }
    // A refused start must leave the session free, otherwise a later init would be answered with
    // -205.
    EXPECT_EQ(m_session->stream.pActiveKey, nullptr);
    uint32_t len = 0;
    EXPECT_EQ(cptCryptUpdate(CPT_SSN_CLEAR, iv.data(), 1, nullptr, &len), -1);
    EXPECT_EQ(cptCryptFinish(nullptr, nullptr, &len), -1);
}

TEST_F(CptCryptTest, HmacSignaturesVerify)
{
    const Bytes value = Pattern(32, 17);
    stCptKeyNode* key = SetKey(CPT_KEY_HMAC32, value);
    const Bytes data = Pattern(100, 3);
    const uint32_t alg = CPT_SIG_SHA1_HMAC;
    uint32_t len = 0;
    ASSERT_EQ(cptSign(key, &alg, data.data(), 100, nullptr, &len), 1);
    ASSERT_EQ(len, 20u);
    Bytes sig(20);
    ASSERT_EQ(cptSign(key, &alg, data.data(), 100, sig.data(), &len), 1);
    Bytes expected(20);
    unsigned int n = 0;
    HMAC(EVP_sha1(), value.data(), 32, data.data(), data.size(), expected.data(), &n);
    EXPECT_EQ(sig, expected);

    // Starts at a value that is neither 0 nor 1, so the check below proves that cptVerify wrote
    // its verdict.
    uint32_t verified = 7;
    EXPECT_EQ(cptVerify(key, &alg, data.data(), 100, sig.data(), 20, &verified), 1);
    EXPECT_EQ(verified, 1u);
    sig[19] ^= 1;
    // A wrong signature is not an error: the call returns 1 and reports 0 in verified. Callers
    // must test both, while a signature of the wrong length, 19 instead of 20, is refused with
    // -203.
    EXPECT_EQ(cptVerify(key, &alg, data.data(), 100, sig.data(), 20, &verified), 1);
    EXPECT_EQ(verified, 0u);
    EXPECT_EQ(cptVerify(key, &alg, data.data(), 100, sig.data(), 19, &verified), -203);

    len = 19;
    EXPECT_EQ(cptSign(key, &alg, data.data(), 100, sig.data(), &len), -16);
    // Empty data has a code of its own, -43, instead of the -1 used for refused arguments.
    EXPECT_EQ(cptSign(key, &alg, data.data(), 0, sig.data(), &len), -43);
    const uint32_t rsaAlg = CPT_SIG_MD5_RSA;
    len = 20;
    EXPECT_EQ(cptSign(key, &rsaAlg, data.data(), 100, sig.data(), &len), -1);
    EXPECT_EQ(cptSign(key, nullptr, data.data(), 100, sig.data(), &len), -1);
}

TEST_F(CptCryptTest, RsaSignaturesVerify)
{
    stCptKeyNode* priv = nullptr;
    stCptKeyNode* pub = nullptr;
    Pair(CPT_KEY_RSA2048_PRIVATE, &priv, &pub);
    const Bytes data = Pattern(77, 5);
    // Both hash variants give a signature as long as the modulus, 256 bytes for RSA-2048, so the
    // hash in use does not show in the length.
    for (uint32_t alg : {CPT_SIG_MD5_RSA, CPT_SIG_SHA1_RSA})
    {
        SCOPED_TRACE(alg);
        Bytes sig(256);
        uint32_t len = 256;
        ASSERT_EQ(cptSign(priv, &alg, data.data(), 77, sig.data(), &len), 1);
        EXPECT_EQ(len, 256u);
        uint32_t verified = 0;
        EXPECT_EQ(cptVerify(pub, &alg, data.data(), 77, sig.data(), 256, &verified), 1);
        EXPECT_EQ(verified, 1u);
        sig[100] ^= 4;
        EXPECT_EQ(cptVerify(pub, &alg, data.data(), 77, sig.data(), 256, &verified), 1);
        EXPECT_EQ(verified, 0u);
        // Keys sign and verify only on their own side.
        EXPECT_EQ(cptSign(pub, &alg, data.data(), 77, sig.data(), &len), -1);
        EXPECT_EQ(cptVerify(priv, &alg, data.data(), 77, sig.data(), 256, &verified), -1);
        // The signature must match the modulus length: 128 bytes against a 2048-bit key are
        // refused before any verdict.
        EXPECT_EQ(cptVerify(pub, &alg, data.data(), 77, sig.data(), 128, &verified), -203);
    }
}

TEST_F(CptCryptTest, RandomBytes)
{
    Bytes a(64, 0);
    Bytes b(64, 0);
    ASSERT_EQ(cptGenRandomBytes(m_session, a.data(), 64), 1);
    ASSERT_EQ(cptGenRandomBytes(m_session, b.data(), 64), 1);
    // Two independent 64-byte draws coincide with a chance of 1 in 2^512, so equality means the
    // generator repeated itself or wrote nothing.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(64, 0));
    // Random bytes need a real session: the built-in handle is refused, although keys under it can
    // encrypt with system IVs.
    EXPECT_EQ(cptGenRandomBytes(CPT_SSN_CLEAR, a.data(), 64), -1);
    EXPECT_EQ(cptGenRandomBytes(m_session, nullptr, 64), -1);
}

} // namespace
