/*
 * Checks CUSP encryption and decryption by rebuilding the expected ciphertext from single ECB
 * encryptions made directly with OpenSSL. The helpers slice and XOR the blocks, so the chaining
 * rules can be read as formulas in the test bodies. A context carries the direction and IV, and
 * the message calls take the key again beside it. Their length argument goes in as the buffer's
 * capacity and comes back as the output size. Later tests cover work in place, the general context
 * calls with and without a checksum, and the error codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "cryptotestkeys.h"
#include "pcryptoctx.h"
#include "pcusp.h"
#include "zavtesthex.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// A crypto context made for one key, direction and IV, freed at the end.
struct stCtx
{
    // Zeroed before creation, because a failed EXPECT does not stop the constructor and the
    // destructor still hands ctx to cleanup.
    stP_CRYPTO_CTX ctx{};
    // Direction 1 goes with encryption and 0 with decryption. An empty IV is sent as a null
    // pointer with length 0, which the tests expect to act as an IV of zeros.
    stCtx(const stP_KEY& key, int direction, const Bytes& iv = {})
    {
        stP_RETURNINFO msg{};
        EXPECT_EQ(1, P_CreateCryptoCtx(&key, direction, iv.empty() ? nullptr : iv.data(),
                                       static_cast<unsigned int>(iv.size()), &ctx, &msg))
            << msg.m_szMessage;
    }
    ~stCtx() { P_CleanupCryptoCtx(&ctx); }
};

// The block cipher alone, from the test's side.
Bytes ecb(const EVP_CIPHER* cipher, const stP_KEY& key, const Bytes& in)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
    EXPECT_EQ(1, EVP_EncryptInit_ex(c.get(), cipher, nullptr, key.m_key.m_abData, nullptr));
    // Callers pass whole blocks, so Update alone yields the full output and no Final call follows.
    // A partial block would stay buffered in OpenSSL and leave zeros at the end of out.
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    Bytes out(in.size());
    int len = 0;
    EXPECT_EQ(1, EVP_EncryptUpdate(c.get(), out.data(), &len, in.data(), static_cast<int>(in.size())));
    return out;
}

// The result has the length of a, which is what a tail needs: 4 bytes against a 16-byte key stream
// block give 4 bytes.
Bytes xorBytes(Bytes a, const Bytes& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    {
        a[i] ^= b[i];
    }
    return a;
}

// There is no range check, so from + length must not exceed b.size().
Bytes slice(const Bytes& b, size_t from, size_t length)
{
    return Bytes(b.begin() + from, b.begin() + from + length);
}

// Gives 5, 18, 31 and so on. As 13 is odd, the values repeat only after 256 bytes, so the blocks
// of one message differ and a swapped block would show.
Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
    {
        b[i] = static_cast<unsigned char>(i * 13 + 5);
    }
    return b;
}

Bytes cusp(bool encrypt, stP_CRYPTO_CTX* ctx, const stP_KEY& key, const Bytes& in)
{
    // One extra byte holds the marker 0xEE, which must survive the call. The capacity passed is
    // still n, not n + 1.
    Bytes out(in.size() + 1, 0xEE);
    unsigned int length = static_cast<unsigned int>(in.size());
    stP_RETURNINFO msg{};
    const int rc = encrypt ? P_CUSPEncrypt(ctx, &key, in.data(), length, out.data(), &length, &msg)
                           : P_CUSPDecrypt(ctx, &key, in.data(), length, out.data(), &length, &msg);
    EXPECT_EQ(1, rc) << msg.m_szMessage;
    EXPECT_EQ(in.size(), length);
    EXPECT_EQ(0xEE, out[in.size()]) << "nothing written past n";
    out.resize(in.size());
    return out;
}

const stP_KEY kCusp256 = zavMakeKey(QID_AES256_CUSP, kAes256Key);

} // namespace

TEST(Cusp, WholeBlocksAreCbcWithZeroIv)
{
    stCtx enc(kCusp256, 1);
    const Bytes p = pattern(32);
    const Bytes c = cusp(true, &enc.ctx, kCusp256, p);
    const Bytes c0 = ecb(EVP_aes_256_ecb(), kCusp256, slice(p, 0, 16));
    // The second block is E(P1 xor C0), ordinary CBC chaining.
    const Bytes c1 = ecb(EVP_aes_256_ecb(), kCusp256, xorBytes(slice(p, 16, 16), c0));
    EXPECT_EQ(zavToHex(c0) + zavToHex(c1), zavToHex(c));
}

TEST(Cusp, EveryBlockStepRestartsAtTheContextIv)
{
    const Bytes v = zavHex("000102030405060708090a0b0c0d0e0f");
    stCtx enc(kCusp256, 1, v);
    const Bytes p = pattern(32);
    const Bytes c = cusp(true, &enc.ctx, kCusp256, p);
    const Bytes c0 = ecb(EVP_aes_256_ecb(), kCusp256, xorBytes(slice(p, 0, 16), v));
    // The IV enters the second block again: C1 = E(P1 xor C0 xor V). Plain CBC would use V only in
    // the first block, and a zero IV cannot tell the two apart.
    const Bytes c1 = ecb(EVP_aes_256_ecb(), kCusp256, xorBytes(xorBytes(slice(p, 16, 16), c0), v));
    EXPECT_EQ(zavToHex(c0) + zavToHex(c1), zavToHex(c));
    stCtx dec(kCusp256, 0, v);
    EXPECT_EQ(p, cusp(false, &dec.ctx, kCusp256, c));
}

TEST(Cusp, TailAndShortMessages)
{
    stCtx enc(kCusp256, 1, zavHex("ffeeddccbbaa99887766554433221100"));
    // 20 bytes: one chained block, then the tail XOR E(C0).
    const Bytes p = pattern(20);
    const Bytes c = cusp(true, &enc.ctx, kCusp256, p);
    // The key stream for the tail is E(C0) without the IV, although this context has a nonzero
    // one.
    const Bytes e = ecb(EVP_aes_256_ecb(), kCusp256, slice(c, 0, 16));
    EXPECT_EQ(zavToHex(xorBytes(slice(p, 16, 4), e)), zavToHex(slice(c, 16, 4)));
    // Five bytes: XOR E(0), whatever the context (none at all here).
    const Bytes five = pattern(5);
    const Bytes e0 = ecb(EVP_aes_256_ecb(), kCusp256, Bytes(16, 0));
    EXPECT_EQ(zavToHex(xorBytes(five, e0)), zavToHex(cusp(true, nullptr, kCusp256, five)));
    EXPECT_EQ(cusp(true, &enc.ctx, kCusp256, five), cusp(true, nullptr, kCusp256, five));

    // Triple DES: 12 bytes are one block of 8 and a tail of 4.
    const stP_KEY des = zavMakeKey(QID_3DES_CUSP, kDes3Key);
    stCtx desEnc(des, 1);
    const Bytes d = pattern(12);
    const Bytes dc = cusp(true, &desEnc.ctx, des, d);
    const Bytes d0 = ecb(EVP_des_ede3_ecb(), des, slice(d, 0, 8));
    // The same rule with 8-byte blocks: d0 is encrypted once more and its first 4 bytes mask the
    // tail.
    const Bytes de = ecb(EVP_des_ede3_ecb(), des, d0);
    EXPECT_EQ(zavToHex(d0) + zavToHex(xorBytes(slice(d, 8, 4), de)), zavToHex(dc));
}

TEST(Cusp, RoundTripsInPlace)
{
    const Bytes iv = zavHex("0f0e0d0c0b0a09080706050403020100");
    const struct
    {
        stP_KEY key;
        size_t maxLength;
    } cases[] = {{zavMakeKey(QID_AES128_CUSP, kAes128Key), 48},
                 {kCusp256, 48},
                 {zavMakeKey(QID_3DES_CUSP, kDes3Key), 24}};
    for (const auto& c : cases)
    {
        stCtx enc(c.key, 1, iv);
        stCtx dec(c.key, 0, iv);
        // Up to three blocks of each cipher, so short messages, whole blocks and tails all occur.
        // The contexts are reused for all lengths, so a call must not leave chaining state behind
        // for the next one.
        for (size_t n = 1; n <= c.maxLength; ++n)
        {
            const Bytes p = pattern(n);
            Bytes buf = p;
            unsigned int length = static_cast<unsigned int>(n);
            ASSERT_EQ(1, P_CUSPEncrypt(&enc.ctx, &c.key, buf.data(), length, buf.data(), &length, nullptr));
            ASSERT_EQ(cusp(true, &enc.ctx, c.key, p), buf) << "in place equals separate buffers, n " << n;
            // Holds for these fixed keys and patterns. With n = 1 the ciphertext is the byte xor
            // the first byte of E(0), so a new key whose E(0) starts with 00 would fail here.
            ASSERT_NE(p, buf);
            ASSERT_EQ(1, P_CUSPDecrypt(&dec.ctx, &c.key, buf.data(), length, buf.data(), &length, nullptr));
            ASSERT_EQ(p, buf) << "n " << n;
        }
    }
}

TEST(Cusp, ThroughTheCryptoContext)
{
    const stP_KEY withCrc = zavMakeKey(QID_AES256_CUSP, kAes256Key, CHECKSUM_CRC32);
    for (const stP_KEY& key : {kCusp256, withCrc})
    {
        stCtx enc(key, 1);
        stCtx dec(key, 0);
        const Bytes p = pattern(37);
        Bytes c(64);
        unsigned int length = static_cast<unsigned int>(c.size());
        stP_RETURNINFO msg{};
        ASSERT_EQ(1, P_EncryptCtx(&enc.ctx, &key, p.data(), 37, c.data(), &length, &msg)) << msg.m_szMessage;
        // The CRC adds four bytes before encryption: 37 + 4 = 41.
        ASSERT_EQ(key.m_eChecksumType == CHECKSUM_CRC32 ? 41u : 37u, length);
        c.resize(length);
        if (key.m_eChecksumType == CHECKSUM_NONE)
        {
            EXPECT_EQ(cusp(true, &enc.ctx, key, p), c);
        }
        Bytes back(64);
        unsigned int backLength = static_cast<unsigned int>(back.size());
        ASSERT_EQ(1, P_DecryptCtx(&dec.ctx, &key, c.data(), length, back.data(), &backLength, &msg))
            << msg.m_szMessage;
        // Comparing vectors checks the size too, so the checksum bytes must be gone and 37 bytes
        // remain.
        back.resize(backLength);
        EXPECT_EQ(p, back);
    }
}

TEST(Cusp, RefusedInputs)
{
    stCtx enc(kCusp256, 1);
    const Bytes p = pattern(16);
    Bytes out(16);
    unsigned int length = 0;
    stP_RETURNINFO msg{};
    // An empty message succeeds, even with a capacity of 0.
    ASSERT_EQ(1, P_CUSPEncrypt(&enc.ctx, &kCusp256, p.data(), 0, out.data(), &length, &msg));
    EXPECT_EQ(0u, length);

    length = 15;
    EXPECT_EQ(-16, P_CUSPEncrypt(&enc.ctx, &kCusp256, p.data(), 16, out.data(), &length, &msg));
    EXPECT_STREQ("Buffer too small!", msg.m_szMessage);

    const stP_KEY cbc = zavMakeKey(QID_AES256_CBC, kAes256Key);
    length = 16;
    EXPECT_EQ(-9, P_CUSPEncrypt(&enc.ctx, &cbc, p.data(), 16, out.data(), &length, &msg));

    // Clears the earlier text, so that "Null input" can only come from the next call.
    memset(&msg, 0, sizeof(msg));
    // A full block needs a context, unlike the five-byte message above that went through with
    // none.
    EXPECT_EQ(-1, P_CUSPEncrypt(nullptr, &kCusp256, p.data(), 16, out.data(), &length, &msg));
    EXPECT_STREQ("Null input", msg.m_szMessage);
    EXPECT_EQ(-1, P_CUSPEncrypt(&enc.ctx, nullptr, p.data(), 16, out.data(), &length, &msg));

    const stP_KEY padded = zavMakeKey(QID_AES256_CUSP, kAes256Key, CHECKSUM_NONE, PADDING_PKCS5);
    // PKCS5 padding would take 16 bytes to 32, while length offers 16. The code is the same -16 as
    // for the short buffer.
    EXPECT_EQ(-16, P_CUSPEncrypt(&enc.ctx, &padded, p.data(), 16, out.data(), &length, &msg));
    // 32 hex digits make 16 bytes, short of the 24 that three DES keys take. Five bytes and no
    // context show that the key is checked on the short-message path too.
    const stP_KEY shortDes = zavMakeKey(QID_3DES_CUSP, "0123456789ABCDEF23456789ABCDEF01");
    EXPECT_EQ(-201, P_CUSPEncrypt(nullptr, &shortDes, p.data(), 5, out.data(), &length, &msg));
    EXPECT_EQ(16u, length) << "unchanged on failure";
}
