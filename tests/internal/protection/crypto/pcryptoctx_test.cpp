/*
 * Tests encryption under policy keys: one-shot calls, reusable contexts, framing, padding, digests
 * and the key id header. Published vectors and OpenSSL's own CBC are the references. Framing
 * appends a CRC and padding to the value, encrypts the result and puts a fresh IV behind it, and
 * decryption undoes these steps in reverse. A context is made for one direction and starts each
 * value from its initial IV. The local helpers hand back an empty vector unless the call returned
 * 1, so tests of failures read the return code and message instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <openssl/evp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cryptotestkeys.h"
#include "pcryptoctx.h"
#include "pdigest.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Sixteen bytes of IV and four 16-byte blocks of plaintext, enough for chaining to show over
// several blocks.
const std::string kSp80038aIv = "000102030405060708090a0b0c0d0e0f";
const std::string kSp80038aPlain = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

// One known answer, used in both directions. The key made from it has no checksum, padding or IV
// setting, so the texts must be whole blocks.
struct Kat
{
    const char* m_name;
    eP_CRYPTO_ALGORITHM m_algorithm;
    std::string m_key;
    std::string m_iv; // empty: no IV
    std::string m_plain;
    std::string m_cipher;
};

// The triple DES chaining test reads entry 4, the three-block ECB vector, by index; a row added
// above it would change what that test works on.
const Kat kKats[] = {
    {"SP800-38A F.2.1 CBC-AES128", QID_AES128_CBC, kAes128Key, kSp80038aIv, kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"SP800-38A F.2.5 CBC-AES256", QID_AES256_CBC, kAes256Key, kSp80038aIv, kSp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"SP800-38A F.1.1 ECB-AES128", QID_AES128_ECB, kAes128Key, "", kSp80038aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"SP800-38A F.1.5 ECB-AES256", QID_AES256_ECB, kAes256Key, "", kSp80038aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"SP800-67 B.1 TDEA ECB", QID_3DES_ECB, kDes3Key, "",
     "5468652071756663 6B2062726F776E20 666F78206A756D70",
     "A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900"},
    // CBC with a zero IV: the first block is the ECB answer, each next block E(P xor C).
    {"SP800-67 TDEA CBC", QID_3DES_CBC, kDes3Key, "0000000000000000", "5468652071756663", "A826FD8CE53B855F"},
    {"SP800-67 TDEA as id 21", QID_DES_CBC, kDes3Key, "0000000000000000", "5468652071756663",
     "A826FD8CE53B855F"},
};

// Calls P_Encrypt with the whole of plain and returns the output cut to the reported length, or
// nothing on failure. An empty iv goes in as null with length 0. rc and text are optional and
// receive the return code and message.
Bytes encrypt(const stP_KEY& key, const Bytes& iv, const Bytes& plain, int* rc = nullptr,
              std::string* text = nullptr)
{
    // P_Encrypt overwrites the IV it is given, so it gets a copy and the caller can use iv again.
    Bytes ivCopy = iv;
    // The 64 spare bytes hold a checksum and padding, and also a digest that is longer than its
    // input.
    Bytes out(plain.size() + 64);
    unsigned int outLength = static_cast<unsigned int>(out.size());
    // Zeroed, so that a call that sets no message reads as the empty text some tests expect.
    stP_RETURNINFO msg{};
    int r =
        P_Encrypt(&key, ivCopy.empty() ? nullptr : ivCopy.data(), static_cast<unsigned int>(ivCopy.size()),
                  plain.data(), static_cast<unsigned int>(plain.size()), out.data(), &outLength, &msg);
    if (rc != nullptr)
    {
        *rc = r;
    }
    if (text != nullptr)
    {
        *text = msg.m_szMessage;
    }
    out.resize(r == 1 ? outLength : 0);
    return out;
}

// The counterpart of encrypt around P_Decrypt, with the same rules for an empty iv, for failure
// and for rc and text.
Bytes decrypt(const stP_KEY& key, const Bytes& iv, const Bytes& cipher, int* rc = nullptr,
              std::string* text = nullptr)
{
    Bytes ivCopy = iv;
    Bytes out(cipher.size() + 16);
    unsigned int outLength = static_cast<unsigned int>(out.size());
    stP_RETURNINFO msg{};
    int r =
        P_Decrypt(&key, ivCopy.empty() ? nullptr : ivCopy.data(), static_cast<unsigned int>(ivCopy.size()),
                  cipher.data(), static_cast<unsigned int>(cipher.size()), out.data(), &outLength, &msg);
    if (rc != nullptr)
    {
        *rc = r;
    }
    if (text != nullptr)
    {
        *text = msg.m_szMessage;
    }
    out.resize(r == 1 ? outLength : 0);
    return out;
}

// Owns a context for one scope. Zeroing it first lets the destructor run the cleanup also when
// creation was refused or an ASSERT left the test before creating it.
class CtxGuard
{
public:
    CtxGuard() { memset(&m_ctx, 0, sizeof(m_ctx)); }
    ~CtxGuard() { P_CleanupCryptoCtx(&m_ctx); }
    stP_CRYPTO_CTX* get() { return &m_ctx; }

private:
    stP_CRYPTO_CTX m_ctx;
};

} // namespace

TEST(CryptoKnownAnswers, EncryptAndDecryptMatchTheStandards)
{
    for (const Kat& k : kKats)
    {
        SCOPED_TRACE(k.m_name);
        stP_KEY key = zavMakeKey(k.m_algorithm, k.m_key);
        Bytes iv = zavHex(k.m_iv);
        // Both sides are decoded and printed again, so letter case and spacing in the table do not
        // matter and a mismatch shows as hex.
        EXPECT_EQ(zavToHex(encrypt(key, iv, zavHex(k.m_plain))), zavToHex(zavHex(k.m_cipher)));
        EXPECT_EQ(zavToHex(decrypt(key, iv, zavHex(k.m_cipher))), zavToHex(zavHex(k.m_plain)));
    }
}

TEST(CryptoKnownAnswers, TripleDesCbcChainsThroughTheEcbBlocks)
{
    const Bytes plain = zavHex(kKats[4].m_plain);
    const Bytes ecb = zavHex(kKats[4].m_cipher);
    stP_KEY cbc = zavMakeKey(QID_3DES_CBC, kDes3Key);
    stP_KEY ecbKey = zavMakeKey(QID_3DES_ECB, kDes3Key);
    // Three blocks of 8 bytes under a zero IV, without padding, so the ciphertext is 24 bytes like
    // the plaintext.
    Bytes cipher = encrypt(cbc, Bytes(8, 0), plain);
    ASSERT_EQ(cipher.size(), 24u);
    EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 8, cipher.begin()));
    for (size_t block = 1; block < 3; ++block)
    {
        Bytes mixed(8);
        for (size_t i = 0; i < 8; ++i)
        {
            // For block 1 this mixes plaintext bytes 8 to 15 with ciphertext bytes 0 to 7; the ECB
            // key then serves as the bare block cipher on the result.
            mixed[i] = plain[8 * block + i] ^ cipher[8 * (block - 1) + i];
        }
        Bytes expected = encrypt(ecbKey, {}, mixed);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cipher.begin() + 8 * block)) << block;
    }
    EXPECT_EQ(decrypt(cbc, Bytes(8, 0), cipher), plain);
}

TEST(CryptoOneShot, ReturnsTheLastCipherBlockAsIv)
{
    stP_KEY key = zavMakeKey(QID_AES128_CBC, kAes128Key);
    Bytes iv = zavHex(kSp80038aIv);
    Bytes plain = zavHex(kSp80038aPlain);
    Bytes out(64);
    unsigned int outLength = 64;
    ASSERT_EQ(P_Encrypt(&key, iv.data(), 16, plain.data(), 64, out.data(), &outLength, nullptr), 1);
    // The IV buffer is input and output: it now holds the last 16 bytes of the first vector's
    // ciphertext. A caller who needs the starting IV again must keep a copy.
    EXPECT_EQ(zavToHex(iv), "3ff1caa1681fac09120eca307586e1a7");
}

TEST(CryptoFraming, CiphertextLengthRule)
{
    struct Row
    {
        unsigned int n;
        eP_CRYPTO_ALGORITHM a;
        eP_IV_TYPE iv;
        eP_CHECKSUM_TYPE cs;
        eP_PADDING_TYPE pad;
        unsigned int expected;
    };
    // A CRC adds 4 bytes, padding fills up to the next whole block, or adds one if the length is
    // already aligned, and an appended IV adds one more block. So 5 + 4 = 9 gives 16, 12 + 4 = 16
    // gives 32, and with the IV 48. Triple DES counts in 8s: 5 gives 8, plus 8 for the IV. CUSP
    // needs no whole blocks, so 5 + 4 stays 9. Digests have a fixed length whatever the input.
    const Row rows[] = {
        {5, QID_AES256_CBC, IV_NONE, CHECKSUM_CRC32, PADDING_PKCS5, 16},
        {12, QID_AES256_CBC, IV_NONE, CHECKSUM_CRC32, PADDING_PKCS5, 32},
        {16, QID_AES256_CBC, IV_NONE, CHECKSUM_NONE, PADDING_PKCS5, 32},
        {5, QID_AES256_CBC, IV_SYSTEM_APPEND, CHECKSUM_CRC32, PADDING_PKCS5, 32},
        {12, QID_AES256_CBC, IV_SYSTEM_APPEND, CHECKSUM_CRC32, PADDING_PKCS5, 48},
        {16, QID_AES256_CBC, IV_SYSTEM_APPEND, CHECKSUM_NONE, PADDING_PKCS5, 48},
        {0, QID_AES128_CBC, IV_NONE, CHECKSUM_NONE, PADDING_PKCS5, 16},
        {32, QID_AES128_CBC, IV_NONE, CHECKSUM_NONE, PADDING_NONE, 32},
        {5, QID_3DES_CBC, IV_SYSTEM_APPEND, CHECKSUM_NONE, PADDING_PKCS5, 16},
        {5, QID_AES256_CUSP, IV_NONE, CHECKSUM_CRC32, PADDING_NONE, 9},
        {100, QID_SHA1, IV_NONE, CHECKSUM_NONE, PADDING_PKCS5, 20},
        {100, QID_MD5_HMAC, IV_NONE, CHECKSUM_NONE, PADDING_NONE, 16},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(P_GetCiphertextLength(r.n, r.a, r.iv, r.cs, r.pad, nullptr), r.expected)
            << r.n << " " << r.a;
    }
    stP_RETURNINFO msg{};
    // A result of 0 means failure: without padding, neither an empty value nor 17 bytes can fill
    // whole blocks. The message tells this apart from an algorithm without a known block size.
    EXPECT_EQ(P_GetCiphertextLength(0, QID_AES256_CBC, IV_NONE, CHECKSUM_NONE, PADDING_NONE, &msg), 0u);
    EXPECT_STREQ(msg.m_szMessage, "Input must be a multiple of the cipher's block size");
    EXPECT_EQ(P_GetCiphertextLength(17, QID_AES256_CBC, IV_NONE, CHECKSUM_NONE, PADDING_NONE, nullptr), 0u);
    EXPECT_EQ(P_GetCiphertextLength(5, QID_AES192_CBC, IV_NONE, CHECKSUM_NONE, PADDING_PKCS5, &msg), 0u);
    EXPECT_STREQ(msg.m_szMessage, "Failed to get cipher block size. Please check your encryption settings");
}

// Runs every mix of four ciphers, checksum, padding, IV setting and eight lengths, 256 in all.
// P_GetCiphertextLength supplies the expected size, so the length rule and the real framing must
// agree.
TEST(CryptoFraming, RealLengthsAndRoundTripsForEverySetting)
{
    const struct
    {
        eP_CRYPTO_ALGORITHM a;
        std::string key;
    } ciphers[] = {{QID_AES128_CBC, kAes128Key},
                   {QID_AES256_CBC, kAes256Key},
                   {QID_3DES_CBC, kDes3Key},
                   {QID_DES_CBC, kDes3Key}};
    for (const auto& c : ciphers)
    {
        for (eP_CHECKSUM_TYPE cs : {CHECKSUM_NONE, CHECKSUM_CRC32})
        {
            for (eP_PADDING_TYPE pad : {PADDING_NONE, PADDING_PKCS5})
            {
                for (eP_IV_TYPE ivType : {IV_NONE, IV_SYSTEM_APPEND})
                {
                    for (unsigned int n : {1u, 7u, 8u, 12u, 16u, 31u, 32u, 100u})
                    {
                        stP_KEY key = zavMakeKey(c.a, c.key, cs, pad, ivType);
                        const unsigned int need = P_GetCiphertextLength(n, c.a, ivType, cs, pad, nullptr);
                        // Three things make a mix invalid: a CRC without padding, padding under
                        // QID_DES_CBC, which the padding step does not support, and a length the
                        // rule refuses. Unpadded 8 bytes, for example, are one block for triple
                        // DES but half a block for AES, where need is 0.
                        const bool valid = !(cs == CHECKSUM_CRC32 && pad == PADDING_NONE) &&
                                           !(c.a == QID_DES_CBC && pad == PADDING_PKCS5) && need != 0;
                        Bytes plain(n);
                        for (unsigned int i = 0; i < n; ++i)
                        {
                            plain[i] = static_cast<unsigned char>(i * 7 + 1);
                        }
                        // need is 0 for a refused length; the spare bytes keep the buffer large
                        // enough, so that a failure comes from the settings and not from lack of
                        // space.
                        Bytes out(need + 64);
                        unsigned int outLength = static_cast<unsigned int>(out.size());
                        int rc =
                            P_EncryptWithFormatting(&key, plain.data(), n, out.data(), &outLength, nullptr);
                        SCOPED_TRACE(testing::Message() << c.a << " cs " << cs << " pad " << pad << " iv "
                                                        << ivType << " n " << n);
                        if (!valid)
                        {
                            // Only the refusal matters here; the creation and edge case tests pin
                            // exact codes and messages.
                            EXPECT_NE(rc, 1);
                            continue;
                        }
                        ASSERT_EQ(rc, 1);
                        EXPECT_EQ(outLength, need);
                        Bytes back(outLength);
                        unsigned int backLength = outLength;
                        ASSERT_EQ(P_DecryptWithFormatting(&key, out.data(), outLength, back.data(),
                                                          &backLength, nullptr),
                                  1);
                        back.resize(backLength);
                        EXPECT_EQ(back, plain);
                    }
                }
            }
        }
    }
}

TEST(CryptoFraming, LayoutIsPlaintextCrcPaddingThenIv)
{
    stP_KEY key = zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_CRC32, PADDING_PKCS5, IV_SYSTEM_APPEND);
    const Bytes plain = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Bytes out(64);
    unsigned int outLength = 64;
    ASSERT_EQ(P_EncryptWithFormatting(&key, plain.data(), 9, out.data(), &outLength, nullptr), 1);
    // 9 bytes of text and 4 of CRC make 13, padding adds 3 to reach 16, and the IV adds another
    // 16.
    ASSERT_EQ(outLength, 32u);
    // Undo the CBC by hand with the trailing IV and no framing checks.
    stP_KEY raw = zavMakeKey(QID_AES256_CBC, kAes256Key);
    Bytes iv(out.begin() + 16, out.begin() + 32);
    // The raw key asks for neither checksum nor padding, so the CRC and the padding bytes stay
    // visible in the result.
    Bytes framed = decrypt(raw, iv, Bytes(out.begin(), out.begin() + 16));
    // cbf43926 is the well-known CRC-32 of the digits 1 to 9, stored high byte first. The three
    // padding bytes each hold their count, 3.
    EXPECT_EQ(zavToHex(framed), zavToHex(plain) + "cbf43926" + "030303");
}

TEST(CryptoContext, OneContextGivesTheSameBytesForEveryCall)
{
    for (const std::string& ivHex : {std::string(), kSp80038aIv})
    {
        stP_KEY key = zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_CRC32, PADDING_PKCS5);
        Bytes iv = zavHex(ivHex);
        CtxGuard enc;
        CtxGuard dec;
        // The IV length stays 16 even when the pointer is null; the output must still equal that
        // of the one-shot call, which gets null and 0.
        ASSERT_EQ(P_CreateCryptoCtx(&key, 1, iv.empty() ? nullptr : iv.data(), 16, enc.get(), nullptr), 1);
        ASSERT_EQ(P_CreateCryptoCtx(&key, 0, iv.empty() ? nullptr : iv.data(), 16, dec.get(), nullptr), 1);
        const std::string a = "4111111111111111";
        const std::string b = "another value that is longer than one block";
        // Takes enc by reference, so the runs share one context and any state left by one value
        // would show in the next.
        auto run = [&](const std::string& value)
        {
            Bytes out(128);
            unsigned int outLength = 128;
            EXPECT_EQ(P_EncryptCtx(enc.get(), &key, value.data(), static_cast<unsigned int>(value.size()),
                                   out.data(), &outLength, nullptr),
                      1);
            out.resize(outLength);
            return out;
        };
        Bytes first = run(a);
        // A longer value in between moves the chain on. Without a return to the initial IV the
        // second run of a would start from its last block and differ.
        run(b);
        Bytes again = run(a);
        EXPECT_EQ(first, again);
        // The one-shot form sets up its cipher anew, so it shows what a first use gives.
        EXPECT_EQ(first, encrypt(key, iv, Bytes(a.begin(), a.end())));
        for (int round = 0; round < 2; ++round)
        {
            Bytes plain(128);
            unsigned int plainLength = 128;
            ASSERT_EQ(P_DecryptCtx(dec.get(), &key, first.data(), static_cast<unsigned int>(first.size()),
                                   plain.data(), &plainLength, nullptr),
                      1);
            EXPECT_EQ(std::string(plain.begin(), plain.begin() + plainLength), a);
        }
    }
}

// Encrypts one value twice under the same key. With IV_SYSTEM_APPEND the library draws the IV
// itself, so equal values must not give equal ciphertexts.
TEST(CryptoContext, SystemIvGivesFreshCiphertextsAndIvs)
{
    stP_KEY key = zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_NONE, PADDING_PKCS5, IV_SYSTEM_APPEND);
    const std::string value = "same value";
    Bytes c[2];
    for (Bytes& out : c)
    {
        out.resize(64);
        unsigned int outLength = 64;
        ASSERT_EQ(P_EncryptWithFormatting(&key, value.data(), 10, out.data(), &outLength, nullptr), 1);
        out.resize(outLength);
    }
    // 10 bytes pad to 16 and the IV adds 16.
    ASSERT_EQ(c[0].size(), 32u);
    // Bytes 0 to 15 are the encrypted value, 16 to 31 the IV. Both halves must differ: another IV
    // alone would not show that it was used.
    EXPECT_NE(Bytes(c[0].begin(), c[0].begin() + 16), Bytes(c[1].begin(), c[1].begin() + 16));
    EXPECT_NE(Bytes(c[0].begin() + 16, c[0].end()), Bytes(c[1].begin() + 16, c[1].end()));
    for (Bytes& out : c)
    {
        Bytes back(32);
        unsigned int backLength = 32;
        ASSERT_EQ(P_DecryptWithFormatting(&key, out.data(), 32, back.data(), &backLength, nullptr), 1);
        EXPECT_EQ(std::string(back.begin(), back.begin() + backLength), value);
    }
    stP_RETURNINFO msg{};
    Bytes back(64);
    unsigned int backLength = 64;
    // 31 bytes cannot be a whole number of blocks followed by a 16-byte IV.
    EXPECT_EQ(P_DecryptWithFormatting(&key, c[0].data(), 31, back.data(), &backLength, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Invalid parameter!");

    stP_BLOB iv{};
    // A length of 12 is refused, while 8, the block of triple DES, is served here and 16 in the
    // fork test.
    EXPECT_EQ(P_GetIV(12, &iv, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Invalid parameter!");
    ASSERT_EQ(P_GetIV(8, &iv, nullptr), 1);
    EXPECT_EQ(iv.m_ui4Length, 8u);
}

TEST(CryptoContext, CreationChecksTheKeySettings)
{
    struct Row
    {
        stP_KEY key;
        int rc;
        const char* text;
    };
    // Codes follow the kind of refusal: -9 for the algorithm, -201 for a triple DES key that is
    // not 24 bytes, here one of 16, and -1 for a setting. Texts are compared letter by letter,
    // spelling and trailing space included. The last three rows are accepted: CUSP may carry a CRC
    // without padding, since it needs no whole blocks, and HMAC and FPE ids pass creation, which
    // does not yet mean that encryption takes them.
    const Row rows[] = {
        {zavMakeKey(QID_AES192_CBC, kAes256Key), -9, "Unsupported algoritm"},
        {zavMakeKey(QID_AES256_FCE, kAes256Key), -9, "Unsupported algoritm"},
        {zavMakeKey(QID_3DES_CBC, kAes128Key), -201, "Invalid DES key(s) : wrong size "},
        {zavMakeKey(QID_DES_CBC, kAes128Key), -201, "Invalid DES key(s) : wrong size "},
        {zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_CRC32_APPEND), -1, "Invalid Checksum setting"},
        {zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_NONE, PADDING_PKCS5, static_cast<eP_IV_TYPE>(3)), -1,
         "Invalid IV setting"},
        {zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_NONE, PADDING_RSA_PKCS1_V15), -1,
         "Invalid Padding setting"},
        {zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_CRC32, PADDING_NONE), -1,
         "Cannot use Checksum whithout Padding"},
        {zavMakeKey(QID_AES256_CUSP, kAes256Key, CHECKSUM_CRC32, PADDING_NONE), 1, ""},
        {zavMakeKey(QID_MD5_HMAC, kAes256Key), 1, ""},
        {zavMakeKey(QID_FPE, kAes256Key), 1, ""},
    };
    for (const Row& r : rows)
    {
        CtxGuard ctx;
        stP_RETURNINFO msg{};
        // Creation gets neither IV nor IV length, so the outcome depends on the key settings
        // alone.
        EXPECT_EQ(P_CreateCryptoCtx(&r.key, 1, nullptr, 0, ctx.get(), &msg), r.rc) << r.text;
        EXPECT_STREQ(msg.m_szMessage, r.text);
    }
    stP_RETURNINFO msg{};
    EXPECT_EQ(P_CreateCryptoCtx(nullptr, 1, nullptr, 0, nullptr, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");
    stP_KEY key = zavMakeKey(QID_AES256_CBC, kAes256Key);
    // With a valid key the missing context alone is enough for the refusal; the call above lacked
    // both.
    EXPECT_EQ(P_CreateCryptoCtx(&key, 1, nullptr, 0, nullptr, &msg), -1);
}

TEST(CryptoContext, EdgeCasesOfEncryption)
{
    stP_RETURNINFO msg{};
    int rc = 0;
    std::string text;
    // An empty value with block padding is one whole block of padding.
    stP_KEY padded = zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_NONE, PADDING_PKCS5);
    Bytes one = encrypt(padded, {}, {}, &rc);
    ASSERT_EQ(rc, 1);
    // Decrypting with a key that has no padding setting leaves the padding in view: 16 bytes, each
    // with the value 16.
    EXPECT_EQ(decrypt(zavMakeKey(QID_AES256_CBC, kAes256Key), {}, one), Bytes(16, 16));

    // Without padding an empty value has no block to encrypt, so the same input that worked above
    // is refused.
    encrypt(zavMakeKey(QID_AES256_CBC, kAes256Key), {}, {}, &rc, &text);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(text, "Input must be a multiple of the cipher's block size");

    for (eP_CRYPTO_ALGORITHM a : {QID_AES256_CUSP, QID_AES128_CUSP, QID_AES256_DTP2, QID_FPE})
    {
        // For these ids an empty value gives -43 and no message, unlike the block cipher just
        // above, which gives -1 and a text.
        encrypt(zavMakeKey(a, kAes256Key), {}, {}, &rc, &text);
        EXPECT_EQ(rc, -43) << a;
        EXPECT_EQ(text, "") << a;
    }

    // The 24-byte key passes creation; the refusal comes from the padding step, as its message
    // shows.
    encrypt(zavMakeKey(QID_DES_CBC, kDes3Key, CHECKSUM_NONE, PADDING_PKCS5), {}, {1, 2, 3}, &rc, &text);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(text, "P_AddPadding called with unsupported algoritm");

    // Creation accepts this id, as the test above shows, so here it is the encryption that refuses
    // it.
    encrypt(zavMakeKey(QID_MD5_HMAC, kAes256Key), {}, {1, 2, 3}, &rc, &text);
    EXPECT_EQ(rc, -9);
    EXPECT_EQ(text, "Unsupported algorithm");

    // A digest cannot be turned back into its input. The 20 bytes have the right length for SHA-1,
    // and the call still fails, without a message.
    decrypt(zavMakeKey(QID_SHA1, kAes256Key), {}, Bytes(20, 1), &rc, &text);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(text, "");

    Bytes small(15);
    unsigned int smallLength = 15;
    stP_KEY key = zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_NONE, PADDING_PKCS5);
    // 3 bytes pad to 16, one more than the 15 offered. The check goes by the padded length, not by
    // that of the input.
    EXPECT_EQ(P_Encrypt(&key, nullptr, 0, "abc", 3, small.data(), &smallLength, &msg), -16);
    EXPECT_STREQ(msg.m_szMessage, "Buffer too small!");
}

TEST(CryptoContext, DigestsThroughTheContext)
{
    const std::string data = "what do ya want for nothing?";
    // Plain SHA-1 needs no key, so the key record has length 0. The result must equal that of the
    // direct P_SHA1 call.
    Bytes sha = encrypt(zavMakeKey(QID_SHA1, ""), {}, Bytes(data.begin(), data.end()));
    unsigned char expected[20];
    P_SHA1(data.data(), static_cast<unsigned int>(data.size()), expected);
    EXPECT_EQ(sha, Bytes(expected, expected + 20));
    // Key, data and result are the second HMAC-SHA-1 test case of RFC 2202, so the keyed form has
    // an outside reference.
    Bytes mac = encrypt(zavMakeKey(QID_SHA1_HMAC, "4a656665"), {}, Bytes(data.begin(), data.end()));
    EXPECT_EQ(zavToHex(mac), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

// Plants chosen bytes behind the cipher and decrypts them with a key that expects padding, and in
// some rows a CRC, to see which check answers and how.
TEST(CryptoContext, DecryptionChecksPaddingAndChecksum)
{
    struct Row
    {
        const char* name;
        std::string framedHex; // one block, encrypted without framing
        eP_CHECKSUM_TYPE cs;
        int rc;
        const char* text;
        unsigned int length;
    };
    // The last byte is the padding count. 0 is taken as no padding and leaves all 16 bytes, 0x20
    // is 32 and more than the block holds, and 03 02 03 breaks the rule that the padding bytes are
    // equal. In the fifth row 0x0d strips 13 bytes and leaves 3, too few for a 4-byte CRC, which
    // gives 0 and not -202. In the last row 16 - 3 - 4 leaves 9.
    const Row rows[] = {
        {"last byte 0 passes unchanged", "000102030405060708090a0b0c0d0e00", CHECKSUM_NONE, 1, "", 16},
        {"pad count above the length", "000102030405060708090a0b0c0d0e20", CHECKSUM_NONE, -202,
         "Padding error", 0},
        {"inconsistent pad bytes", "000102030405060708090a0b0c030203", CHECKSUM_NONE, -202, "Padding error",
         0},
        {"corrupted crc", "31323334353637383900000000030303", CHECKSUM_CRC32, -202, "Checksum error", 0},
        {"three bytes left", "6162630d0d0d0d0d0d0d0d0d0d0d0d0d", CHECKSUM_CRC32, 0,
         "Failed to calculate checksum", 0},
        {"good crc", "313233343536373839cbf43926030303", CHECKSUM_CRC32, 1, "", 9},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // This key has no checksum or padding setting, so the 16 bytes are encrypted exactly as
        // written in the row.
        Bytes cipher = encrypt(zavMakeKey(QID_AES256_CBC, kAes256Key), {}, zavHex(r.framedHex));
        ASSERT_EQ(cipher.size(), 16u);
        int rc = 0;
        std::string text;
        Bytes plain =
            decrypt(zavMakeKey(QID_AES256_CBC, kAes256Key, r.cs, PADDING_PKCS5), {}, cipher, &rc, &text);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(text, r.text);
        // decrypt returns nothing on failure, so the refused rows expect 0.
        EXPECT_EQ(plain.size(), r.length);
    }
}

TEST(CryptoPadding, AddAndRemove)
{
    // P_AddPadding is not told the buffer size; the caller must leave room for up to a whole block
    // behind the data.
    unsigned char buffer[32] = {1, 2, 3};
    unsigned int length = 3;
    ASSERT_EQ(P_AddPadding(QID_3DES_CBC, &length, buffer, nullptr), 1);
    EXPECT_EQ(length, 8u);
    // From 3 to 8 bytes takes five padding bytes, each with the value 5.
    EXPECT_EQ(buffer[7], 5);
    ASSERT_EQ(P_AddPadding(QID_3DES_CBC, &length, buffer, nullptr), 1);
    EXPECT_EQ(length, 16u); // aligned: a whole block
    // Removal gets no algorithm and goes by the last byte: it is 8 here, so 16 becomes 8 and the
    // padding of the first call stays.
    EXPECT_EQ(P_RemovePadding(&length, buffer), 1);
    EXPECT_EQ(length, 8u);
    stP_RETURNINFO msg{};
    EXPECT_EQ(P_AddPadding(QID_SHA1, &length, buffer, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "P_AddPadding called with unsupported algoritm");
    EXPECT_EQ(P_AddPadding(QID_AES128_CBC, nullptr, buffer, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");
    unsigned int zero = 0;
    // An empty buffer has no last byte to read a count from, so it is refused.
    EXPECT_EQ(P_RemovePadding(&zero, buffer), -1);
}

TEST(CiphertextHeader, WriteReadAndNames)
{
    unsigned char out[4] = {};
    unsigned int written = 0;
    stP_RETURNINFO msg{};
    ASSERT_EQ(P_CiphertextSetKeyId(1, 8191, out, 4, &written, &msg), 1);
    // The format sits in the top three bits and the key id in the 13 bits below: 8191 is 0x1FFF,
    // and format 1 adds 0x20 to its high byte, which gives 3F FF.
    EXPECT_EQ(out[0], 0x3F);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(written, 2u);
    // A capacity of exactly 2 is enough, since the header takes two bytes.
    ASSERT_EQ(P_CiphertextSetKeyId(1, 1, out, 2, &written, &msg), 1);
    EXPECT_EQ(out[0], 0x20);
    EXPECT_EQ(out[1], 0x01);

    struct SetRow
    {
        int format;
        unsigned int keyId, capacity;
        int rc;
        const char* text;
    };
    // Key ids run from 1 to 8191: 8192 would need a 14th bit and spill into the format, and 0 is
    // not a key id. A capacity of 1 is one byte short.
    for (const SetRow& r : {SetRow{1, 8192, 4, -1, "Invalid key ID - exceeds max nr of keys"},
                            SetRow{1, 0, 4, -1, "Invalid key ID"}, SetRow{0, 5, 4, -1, "Unsupported format"},
                            SetRow{1, 5, 1, -16, "Buffer too small!"}})
    {
        msg = {};
        EXPECT_EQ(P_CiphertextSetKeyId(r.format, r.keyId, out, r.capacity, &written, &msg), r.rc);
        EXPECT_STREQ(msg.m_szMessage, r.text);
    }

    struct GetRow
    {
        unsigned char b0, b1;
        int rc;
        unsigned int keyId;
        const char* text;
    };
    // 0x40 has 2 in its top three bits, which is no known format. 20 00 has a good format but key
    // id 0. The failing rows leave keyId at the 0 it was set to.
    for (const GetRow& r : {GetRow{0x3F, 0xFF, 1, 8191, ""}, GetRow{0x20, 0x07, 1, 7, ""},
                            GetRow{0x40, 0x01, -43, 0, "Invalid ciphertext format"},
                            GetRow{0x20, 0x00, -43, 0, "Invalid key ID"}})
    {
        msg = {};
        // The third byte stands for the ciphertext behind the header; it must not affect the key
        // id.
        unsigned char data[3] = {r.b0, r.b1, 0x55};
        unsigned int keyId = 0;
        EXPECT_EQ(P_CiphertextGetKeyId(data, 3, &keyId, &msg), r.rc);
        EXPECT_EQ(keyId, r.keyId);
        EXPECT_STREQ(msg.m_szMessage, r.text);
    }
    unsigned int keyId = 0;
    // One byte is less than a header, so the call fails whatever the byte holds.
    EXPECT_EQ(P_CiphertextGetKeyId(out, 1, &keyId, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Invalid parameter!");

    unsigned int size = 9;
    EXPECT_EQ(P_CiphertextGetHeaderSize(1, &size), 1);
    EXPECT_EQ(size, 2u);
    // An unsupported format also resets the size, so the 2 from the call before does not survive.
    EXPECT_EQ(P_CiphertextGetHeaderSize(0, &size), -43);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(P_CiphertextGetHeaderSize(1, nullptr), -1);

    char name[32];
    // The name has 25 letters and a terminating zero, so 26 is the smallest length that works. One
    // less gives the too-small code and sets the length to 0.
    unsigned int length = 25;
    EXPECT_EQ(P_CiphertextGetStringFromFormat(1, name, &length), -16);
    EXPECT_EQ(length, 0u);
    length = 26;
    EXPECT_EQ(P_CiphertextGetStringFromFormat(1, name, &length), 1);
    EXPECT_EQ(length, 26u);
    EXPECT_STREQ(name, "CT_HEADER_INSERT_KEYID_V1");
    // A null buffer gives the same code as a short one, but the length reads 26 afterwards, not 0.
    EXPECT_EQ(P_CiphertextGetStringFromFormat(1, nullptr, &length), -16);
    EXPECT_EQ(length, 26u);
    length = 0;
    // Format 0 with a length of 0 gives -1 and not the too-small code; a format without a name
    // gives -19.
    EXPECT_EQ(P_CiphertextGetStringFromFormat(0, name, &length), -1);
    EXPECT_EQ(P_CiphertextGetStringFromFormat(2, name, &length), -19);

    int format = 7;
    // Formats -1 and 0 have names that lead back to them, although writing a header with format 0
    // is refused above.
    for (int f : {-1, 0, 1})
    {
        // The call before replaced the length with that of its name, so the full capacity is set
        // again.
        length = sizeof(name);
        ASSERT_EQ(P_CiphertextGetStringFromFormat(f, name, &length), 1);
        EXPECT_EQ(P_CiphertextGetFormatFromString(name, &format), 1);
        EXPECT_EQ(format, f);
    }
    // The lookup distinguishes upper and lower case.
    EXPECT_EQ(P_CiphertextGetFormatFromString("ct_header_insert_keyid_v1", &format), -43);
    EXPECT_EQ(P_CiphertextGetFormatFromString(nullptr, &format), -1);
}

namespace
{

// OpenSSL's own CBC over the whole value, the reference for every length.
Bytes evpCbc(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, int enc)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(c, cipher, key.data(), iv.data(), enc, nullptr);
    // OpenSSL pads by default and would add a whole block to aligned input; switched off, the
    // output is as long as the input.
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes out(in.size() + 32);
    int n = 0;
    int f = 0;
    // f holds what the final step adds and n what came before, so the result is cut to their sum.
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &f);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + f));
    return out;
}

} // namespace

TEST(CryptoContext, EveryLengthMatchesOpensslCbcAlsoInPlace)
{
    const struct
    {
        eP_CRYPTO_ALGORITHM a;
        std::string key;
        const EVP_CIPHER* cipher;
        unsigned int block;
    } rows[] = {{QID_AES256_CBC, kAes256Key, EVP_aes_256_cbc(), 16},
                {QID_AES128_CBC, kAes128Key, EVP_aes_128_cbc(), 16},
                {QID_3DES_CBC, kDes3Key, EVP_des_ede3_cbc(), 8}};
    for (const auto& r : rows)
    {
        stP_KEY key = zavMakeKey(r.a, r.key);
        const Bytes ivAll = zavHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
        // The IV must be as long as the block: all 16 bytes for AES, the first 8 for triple DES.
        const Bytes iv(ivAll.begin(), ivAll.begin() + r.block);
        CtxGuard enc;
        CtxGuard dec;
        ASSERT_EQ(P_CreateCryptoCtx(&key, 1, iv.data(), r.block, enc.get(), nullptr), 1);
        ASSERT_EQ(P_CreateCryptoCtx(&key, 0, iv.data(), r.block, dec.get(), nullptr), 1);
        // The counts lie on and next to 8, 16 and 64 blocks, where code that works through several
        // blocks at a time may change its path.
        for (unsigned int blocks : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 40u, 64u, 65u})
        {
            SCOPED_TRACE(testing::Message() << r.a << " blocks " << blocks);
            Bytes plain(blocks * r.block);
            for (size_t i = 0; i < plain.size(); ++i)
            {
                // The block count enters the pattern, so different lengths do not merely start
                // with the same data.
                plain[i] = static_cast<unsigned char>(i * 5 + blocks);
            }
            const Bytes expected = evpCbc(r.cipher, zavHex(r.key), iv, plain, 1);
            Bytes work = plain;
            unsigned int length = static_cast<unsigned int>(work.size());
            // Input and output are the same buffer, and length is at once the input size, the
            // capacity and the result.
            ASSERT_EQ(P_EncryptCtx(enc.get(), &key, work.data(), length, work.data(), &length, nullptr), 1);
            EXPECT_EQ(work, expected);
            EXPECT_EQ(encrypt(key, iv, plain), expected);
            // CBC needs each ciphertext block again to decrypt the one after it. In place it is
            // overwritten by then, so the routine must have kept it.
            ASSERT_EQ(P_DecryptCtx(dec.get(), &key, work.data(), length, work.data(), &length, nullptr), 1);
            EXPECT_EQ(work, plain);
            EXPECT_EQ(decrypt(key, iv, expected), plain);
            // Into another buffer, twice: each value starts again from the initial IV.
            for (int again = 0; again < 2; ++again)
            {
                Bytes apart(expected.size());
                unsigned int apartLength = static_cast<unsigned int>(apart.size());
                ASSERT_EQ(P_DecryptCtx(dec.get(), &key, expected.data(), static_cast<unsigned int>(expected.size()),
                                       apart.data(), &apartLength, nullptr),
                          1);
                EXPECT_EQ(apart, plain);
            }
            // The one-shot forms hand back the last ciphertext block as the next IV.
            Bytes next = iv;
            Bytes out(plain.size());
            unsigned int outLength = static_cast<unsigned int>(out.size());
            ASSERT_EQ(P_Encrypt(&key, next.data(), r.block, plain.data(),
                                static_cast<unsigned int>(plain.size()), out.data(), &outLength, nullptr),
                      1);
            EXPECT_EQ(next, Bytes(expected.end() - r.block, expected.end()));
        }
    }
}

TEST(CryptoContext, BlockRoutinesWithTheCiphersOwnPadding)
{
    // A key asking for padding makes the block routines pad and strip themselves.
    stP_KEY key = zavMakeKey(QID_AES128_CBC, kAes128Key, CHECKSUM_NONE, PADDING_PKCS5);
    CtxGuard enc;
    CtxGuard dec;
    ASSERT_EQ(P_CreateCryptoCtx(&key, 1, nullptr, 0, enc.get(), nullptr), 1);
    ASSERT_EQ(P_CreateCryptoCtx(&key, 0, nullptr, 0, dec.get(), nullptr), 1);
    for (unsigned int n : {0u, 5u, 16u, 200u})
    {
        Bytes plain(n, 0x41);
        // n + 16 is the most that padding can need. The block routines take no capacity: outLength
        // is only a result here, unlike in P_EncryptCtx.
        Bytes out(n + 16);
        unsigned int outLength = 0;
        ASSERT_EQ(P_AESEncrypt(enc.get(), &key, n, plain.data(), &outLength, out.data(), nullptr), 1);
        // Padding adds at least one byte: 0 and 5 give 16, 16 gives 32 and 200 gives 208.
        EXPECT_EQ(outLength, n - n % 16 + 16);
        Bytes padded = plain;
        padded.insert(padded.end(), 16 - n % 16, static_cast<unsigned char>(16 - n % 16));
        // The reference gets the padding by hand and sixteen zero bytes as IV, which is what a
        // context made without an IV starts from.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength),
                  evpCbc(EVP_aes_128_cbc(), zavHex(kAes128Key), Bytes(16, 0), padded, 1));
        Bytes back(outLength);
        unsigned int backLength = 0;
        ASSERT_EQ(P_AESDecrypt(dec.get(), &key, outLength, out.data(), &backLength, back.data(), nullptr), 1);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
    }
    stP_KEY plainKey = zavMakeKey(QID_AES128_CBC, kAes128Key);
    unsigned char out[32];
    unsigned int outLength = 0;
    stP_RETURNINFO msg{};
    // The key passed to the call decides about padding, not the one the context was made with:
    // under plainKey five bytes are an incomplete block, and the call returns 0, not a negative
    // code.
    EXPECT_EQ(P_AESEncrypt(enc.get(), &plainKey, 5, out, &outLength, out, &msg), 0);
    EXPECT_STREQ(msg.m_szMessage, "Failed to do cipher_final");
}

// Crosses the two forms: what the context form writes the one-shot form reads, and the other way
// round, with and without an appended IV.
TEST(CryptoContext, FormattingOnAContextMatchesTheOneShotForms)
{
    for (eP_IV_TYPE ivType : {IV_NONE, IV_SYSTEM_APPEND})
    {
        stP_KEY key = zavMakeKey(QID_AES256_CBC, kAes256Key, CHECKSUM_CRC32, PADDING_PKCS5, ivType);
        CtxGuard enc;
        CtxGuard dec;
        ASSERT_EQ(P_CreateCryptoCtx(&key, 1, nullptr, 0, enc.get(), nullptr), 1);
        ASSERT_EQ(P_CreateCryptoCtx(&key, 0, nullptr, 0, dec.get(), nullptr), 1);
        for (unsigned int n : {1u, 16u, 300u})
        {
            SCOPED_TRACE(testing::Message() << "iv " << ivType << " n " << n);
            Bytes plain(n, 0x33);
            Bytes c(n + 64);
            unsigned int cLength = static_cast<unsigned int>(c.size());
            ASSERT_EQ(
                P_EncryptWithFormattingCtx(enc.get(), &key, plain.data(), n, c.data(), &cLength, nullptr), 1);
            EXPECT_EQ(cLength, P_GetCiphertextLength(n, key.m_eAlgorithm, ivType, key.m_eChecksumType,
                                                     key.m_ePaddingType, nullptr));
            // Either form reads what the other wrote.
            Bytes back(cLength);
            // The ciphertext length is enough as capacity, since the framing only adds bytes to
            // the plaintext.
            unsigned int backLength = cLength;
            ASSERT_EQ(P_DecryptWithFormatting(&key, c.data(), cLength, back.data(), &backLength, nullptr), 1);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
            Bytes c2(n + 64);
            unsigned int c2Length = static_cast<unsigned int>(c2.size());
            ASSERT_EQ(P_EncryptWithFormatting(&key, plain.data(), n, c2.data(), &c2Length, nullptr), 1);
            backLength = c2Length;
            ASSERT_EQ(P_DecryptWithFormattingCtx(dec.get(), &key, c2.data(), c2Length, back.data(),
                                                 &backLength, nullptr),
                      1);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
            // Compares two truth values: with a system IV the two ciphertexts must differ, and
            // with IV_NONE they must be equal.
            EXPECT_EQ(ivType == IV_SYSTEM_APPEND,
                      Bytes(c.begin(), c.begin() + cLength) != Bytes(c2.begin(), c2.begin() + c2Length));
        }
        // The context's own IV is back in place after a value with a fresh one.
        Bytes first(64);
        unsigned int firstLength = 64;
        ASSERT_EQ(P_EncryptCtx(enc.get(), &key, "abc", 3, first.data(), &firstLength, nullptr), 1);
        stP_KEY plainKey = key;
        // Without the system IV and with a null IV the one-shot call starts from zeros, as the
        // context did when it was made.
        plainKey.m_eIvType = IV_NONE;
        Bytes expected(64);
        unsigned int expectedLength = 64;
        ASSERT_EQ(P_Encrypt(&plainKey, nullptr, 0, "abc", 3, expected.data(), &expectedLength, nullptr), 1);
        // 3 bytes and the CRC make 7, padded to one block, so 16 bytes are the whole encrypted
        // value. A context still holding the last fresh IV would give others.
        EXPECT_EQ(Bytes(first.begin(), first.begin() + 16), Bytes(expected.begin(), expected.begin() + 16));
    }
}

TEST(CryptoContext, ForkedChildDrawsOtherIvsThanItsParent)
{
    stP_BLOB iv{};
    ASSERT_EQ(P_GetIV(16, &iv, nullptr), 1); // the pool now holds bytes for later IVs
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        stP_BLOB mine{};
        // The child's exit code covers both steps, drawing the IV and writing all 16 bytes; the
        // parent checks it below.
        int ok = P_GetIV(16, &mine, nullptr) == 1 && write(fds[1], mine.m_abData, 16) == 16;
        // _exit ends the child at once, so it does not go on to the remaining tests or run exit
        // handlers copied from the parent.
        _exit(ok ? 0 : 1);
    }
    stP_BLOB parent{};
    ASSERT_EQ(P_GetIV(16, &parent, nullptr), 1);
    unsigned char fromChild[16] = {};
    // Waits until the child has written, so the order in which the two processes draw their IVs
    // does not matter.
    ASSERT_EQ(read(fds[0], fromChild, 16), 16);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // fork copies the pool with its unused bytes. If the child did not notice and refill, both
    // would draw the same 16 bytes and reuse an IV under one key.
    EXPECT_NE(memcmp(fromChild, parent.m_abData, 16), 0);
}

TEST(CryptoContext, LengthPreservingModesThroughTheContext)
{
    const struct
    {
        eP_CRYPTO_ALGORITHM a;
        std::string key;
    } rows[] = {{QID_AES128_CUSP, kAes128Key}, {QID_AES256_CUSP, kAes256Key}, {QID_3DES_CUSP, kDes3Key}};
    for (const auto& r : rows)
    {
        for (eP_CHECKSUM_TYPE cs : {CHECKSUM_NONE, CHECKSUM_CRC32})
        {
            // The CRC is allowed without padding here, which a CBC key would be refused for.
            stP_KEY key = zavMakeKey(r.a, r.key, cs, PADDING_NONE);
            CtxGuard enc;
            CtxGuard dec;
            ASSERT_EQ(P_CreateCryptoCtx(&key, 1, nullptr, 0, enc.get(), nullptr), 1);
            ASSERT_EQ(P_CreateCryptoCtx(&key, 0, nullptr, 0, dec.get(), nullptr), 1);
            // 1 and 5 are less than one block, 16 is a whole AES block, and 37 leaves a partial
            // block at the end for both block sizes.
            for (unsigned int n : {1u, 5u, 16u, 37u})
            {
                SCOPED_TRACE(testing::Message() << r.a << " cs " << cs << " n " << n);
                Bytes plain(n, 0x61);
                Bytes out(n + 8);
                unsigned int outLength = static_cast<unsigned int>(out.size());
                ASSERT_EQ(P_EncryptCtx(enc.get(), &key, plain.data(), n, out.data(), &outLength, nullptr), 1);
                // The ciphertext is as long as the value, plus 4 bytes for the CRC if there is
                // one: 5 stays 5 or becomes 9.
                EXPECT_EQ(outLength, n + (cs == CHECKSUM_CRC32 ? 4 : 0));
                Bytes back(outLength);
                unsigned int backLength = outLength;
                ASSERT_EQ(
                    P_DecryptCtx(dec.get(), &key, out.data(), outLength, back.data(), &backLength, nullptr),
                    1);
                // Decryption checks the CRC and takes it off again, so the result has the original
                // n bytes in both settings.
                EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
            }
        }
    }
}
