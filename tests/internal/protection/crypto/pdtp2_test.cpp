/*
 * Exercises the DTP2 calls, which replace the characters of an alphabet by others of the same
 * alphabet and leave bytes outside it where they are. An alphabet is a pair of tables, index to
 * byte and byte to index, fetched from the library or built at random, and one wrapper hands them
 * with a key record to the encrypt or decrypt call. The results of that wrapper are the yardstick
 * for the call that takes a ready keyed cipher and for the route through a crypto context.
 * Refusals are checked by return code and, in places, by message. The last test covers the
 * HMAC-SHA1 helpers on their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <vector>

#include "cfpeblockcipher.h"
#include "cryptotestkeys.h"
#include "palphabet.h"
#include "pcryptoctx.h"
#include "pdtp2.h"
#include "zavtesthex.h"
#include "zavtestrandom.h"

namespace
{

// Both directions of one alphabet: out turns an index into its byte, in turns a byte into its
// index, and in holds 0xFF for a byte outside. Only the first count entries of out are symbols. If
// out[3] is 'x', then in['x'] is 3. Index 255 has the same value as the outside mark, so a full
// alphabet of 256 has one symbol that reads as a separator.
struct stAlphabet
{
    unsigned char in[256];
    unsigned char out[256];
    unsigned int count = 0;
};

// Takes one of the library's P_alphabet functions, which fills both tables and the count. A
// failure is recorded by EXPECT and the alphabet is still returned, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
stAlphabet alphabet(int (*fn)(unsigned char*, unsigned char*, unsigned int, unsigned int*))
{
    stAlphabet a;
    EXPECT_EQ(1, fn(a.in, a.out, 256, &a.count));
    return a;
}

// r symbols drawn from the byte values in a shuffled order.
stAlphabet randomAlphabet(unsigned int r, CZavTestRandom& random)
{
    std::vector<unsigned char> bytes(256);
    for (int i = 0; i < 256; ++i)
    {
        bytes[i] = static_cast<unsigned char>(i);
    }
    // Shuffles from the top down, swapping place i with one of 0 to i. The vector stays a
    // permutation of the 256 byte values, so the first r entries are distinct and no symbol is
    // listed twice.
    for (int i = 255; i > 0; --i)
    {
        std::swap(bytes[i], bytes[random.Next() % (i + 1)]);
    }
    stAlphabet a;
    // Each byte starts as outside the alphabet, and the loop below then enters just the r drawn
    // symbols.
    memset(a.in, 0xFF, sizeof(a.in));
    memset(a.out, 0xFF, sizeof(a.out));
    for (unsigned int k = 0; k < r; ++k)
    {
        a.out[k] = bytes[k];
        // With r = 256 the last pass stores 255, which is 0xFF, so that byte still reads as
        // outside. randomText allows for this when it picks symbols.
        a.in[bytes[k]] = static_cast<unsigned char>(k);
    }
    a.count = r;
    return a;
}

// Return code and output of one call. The text has the input's length even after a refusal, so it
// means something only when rc is 1.
struct stResult
{
    int rc;
    std::string text;
};

// Runs one whole call with a null first argument, segment 1 and map size 256, and leaves chaining
// and shuffle to the caller. Refusals come back in rc and are not reported as failures here, so
// tests of bad input can use it as well.
stResult dtp2(bool encrypt, const stP_KEY& key, const stAlphabet& a, const std::string& in, int chaining = 1,
              int shuffle = 0)
{
    std::string out(in.size(), '\0');
    // One variable plays two parts: its value is the input size, and its address carries the
    // buffer's capacity in and the written size out.
    unsigned int length = static_cast<unsigned int>(out.size());
    stP_RETURNINFO msg{};
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    // For an empty input this is the address of the string's terminating null, so even then the
    // call gets a real pointer and the refusal is about the length.
    auto* dst = reinterpret_cast<unsigned char*>(&out[0]);
    const int rc = encrypt ? P_DTP2Encrypt(nullptr, &key, src, length, dst, &length, 1, shuffle, chaining,
                                           256, static_cast<int>(a.count), a.in, a.out, &msg)
                           : P_DTP2Decrypt(nullptr, &key, src, length, dst, &length, 1, shuffle, chaining,
                                           256, static_cast<int>(a.count), a.in, a.out, &msg);
    // The output must be as long as the input. This is asked only after success, since a refused
    // call has no output length to compare.
    if (rc == 1)
    {
        EXPECT_EQ(in.size(), length);
    }
    return {rc, out};
}

// One record for each algorithm under test. The HMAC record is built from the same key text as the
// AES-256 one, so the id is what sets the two apart.
const stP_KEY kAes128 = zavMakeKey(QID_AES128_DTP2, kAes128Key);
const stP_KEY kAes256 = zavMakeKey(QID_AES256_DTP2, kAes256Key);
const stP_KEY kDes3 = zavMakeKey(QID_3DES_DTP2, kDes3Key);
const stP_KEY kHmac = zavMakeKey(QID_SHA1_DTP2, kAes256Key);

// Builds n bytes that are all members of the alphabet. With count 256 the modulus is 255, so
// indexes 0 to 254 are drawn and the symbol that reads as outside stays out of the text.
std::string randomText(const stAlphabet& a, size_t n, CZavTestRandom& random)
{
    std::string s;
    // Symbol 255 reads as outside the alphabet, so it is never drawn.
    const unsigned int members = a.count < 256 ? a.count : 255;
    for (size_t i = 0; i < n; ++i)
    {
        s += static_cast<char>(a.out[random.Next() % members]);
    }
    return s;
}

} // namespace

TEST(Dtp2, CardNumberKeepsItsSeparators)
{
    const stAlphabet numeric = alphabet(P_alphabetNumeric);
    const std::string card = "4111-1111-1111-1111";
    for (const stP_KEY& key : {kAes128, kAes256, kDes3, kHmac})
    {
        const stResult c = dtp2(true, key, numeric, card);
        ASSERT_EQ(1, c.rc);
        for (size_t i = 0; i < card.size(); ++i)
        {
            // The separators of the card number stand at 4, 9 and 14, counting from zero, after
            // the digit groups 0 to 3, 5 to 8 and 10 to 13.
            if (i == 4 || i == 9 || i == 14)
            {
                EXPECT_EQ('-', c.text[i]);
            }
            else
            {
                EXPECT_TRUE(isdigit(static_cast<unsigned char>(c.text[i]))) << c.text;
            }
        }
        // This holds for these keys and this number. A permutation may map some value to itself,
        // so a new key or card number could fail here by chance.
        EXPECT_NE(card, c.text);
        EXPECT_EQ(c.text, dtp2(true, key, numeric, card).text) << "deterministic";
        EXPECT_EQ(card, dtp2(false, key, numeric, c.text).text);
    }
    // The key decides the result: the same number under two AES keys must not come out alike.
    EXPECT_NE(dtp2(true, kAes128, numeric, card).text, dtp2(true, kAes256, numeric, card).text);
}

TEST(Dtp2, RoundTripsAcrossRadicesLengthsAndForms)
{
    CZavTestRandom random(17);
    // Lengths around every chaining-form boundary: 2w and 2w + 1 for w = 8, 16, 20.
    const size_t lengths[] = {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 39, 40, 41, 47, 48, 49, 100, 333};
    // 2 is the smallest radix in this list, and 255 and 256 stand on either side of the point
    // where an index takes the value of the outside mark.
    const unsigned int radices[] = {2, 3, 10, 36, 62, 94, 128, 191, 255, 256};
    // The four keys bring in the three widths named above: 8 bytes is a triple DES block, 16 an
    // AES block and 20 a SHA-1 digest.
    for (const stP_KEY& key : {kAes128, kAes256, kDes3, kHmac})
    {
        for (unsigned int r : radices)
        {
            const stAlphabet a = randomAlphabet(r, random);
            for (size_t n : lengths)
            {
                // These are the accepted values of both switches; chaining 0 and shuffle 2 are
                // refused in RefusedArgumentsAndKeys. Decryption has to be given the same pair as
                // encryption.
                for (int chaining : {1, 2})
                {
                    for (int shuffle : {0, 1})
                    {
                        const std::string p = randomText(a, n, random);
                        const stResult c = dtp2(true, key, a, p, chaining, shuffle);
                        ASSERT_EQ(1, c.rc);
                        // The plain text holds members only, so no byte of the result may be a
                        // separator. With radix 256 this also rules out the byte at index 255,
                        // which decryption would leave in place.
                        for (char ch : c.text)
                        {
                            ASSERT_NE(0xFF, a.in[static_cast<unsigned char>(ch)]) << "stays in the alphabet";
                        }
                        ASSERT_EQ(p, dtp2(false, key, a, c.text, chaining, shuffle).text)
                            << "id " << key.m_eAlgorithm << " r " << r << " n " << n << " chaining "
                            << chaining << " shuffle " << shuffle;
                    }
                }
            }
        }
    }
}

// A block cipher keyed once per key gives what the call that keys its own
// gives, value after value; one that does not fit the id is refused.
TEST(Dtp2, PreparedCipherMatchesStandaloneCall)
{
    CZavTestRandom random(23);
    const stAlphabet a = alphabet(P_alphabetAlphaNumeric);
    // Pairs each key record with the cipher variant its id calls for. The HMAC id has no row
    // because it does not work through a block cipher; it is among the refusals below.
    const struct
    {
        const stP_KEY* key;
        CFpeBlockCipher::eCipher cipher;
    } cases[] = {{&kAes128, CFpeBlockCipher::AES128},
                 {&kAes256, CFpeBlockCipher::AES256},
                 {&kDes3, CFpeBlockCipher::DES3}};
    for (const auto& c : cases)
    {
        CFpeBlockCipher cipher;
        // Keyed once, outside the loop over lengths, so a state left behind by one value would
        // show in the next.
        ASSERT_EQ(1, cipher.Init(c.cipher, c.key->m_key.m_abData, nullptr));
        for (size_t n : {1, 16, 17, 41, 100})
        {
            const std::string p = randomText(a, n, random);
            const stResult expected = dtp2(true, *c.key, a, p);
            ASSERT_EQ(1, expected.rc);
            // Direction 1 encrypts and 0 decrypts. The decrypt pass starts from the standalone
            // call's result, so both directions are held to that call and not merely to each
            // other.
            for (int direction : {1, 0})
            {
                const std::string& in = direction == 1 ? p : expected.text;
                std::string out(in.size(), '\0');
                unsigned int length = static_cast<unsigned int>(out.size());
                stP_RETURNINFO msg{};
                ASSERT_EQ(1, P_DTP2CallCrypt(cipher, c.key, direction,
                                             reinterpret_cast<const unsigned char*>(in.data()), length,
                                             reinterpret_cast<unsigned char*>(&out[0]), &length, 1, 0, 1, 256,
                                             static_cast<int>(a.count), a.in, a.out, &msg))
                    << msg.m_szMessage;
                EXPECT_EQ(direction == 1 ? expected.text : p, out) << "id " << c.key->m_eAlgorithm << " n " << n;
            }
        }
    }
    CFpeBlockCipher aes128;
    // AES-128 takes the first 16 bytes of the longer key, so this cipher is properly keyed and
    // only its variant disagrees with the record's id.
    ASSERT_EQ(1, aes128.Init(CFpeBlockCipher::AES128, kAes256.m_key.m_abData, nullptr));
    const CFpeBlockCipher unkeyed;
    // A cipher that does not fit the record gives -1, while an id that has no block cipher at all
    // gives -9 even though the cipher passed with it is keyed.
    const struct
    {
        const stP_KEY* key;
        const CFpeBlockCipher* cipher;
        int rc;
    } refused[] = {{&kAes256, &aes128, -1}, {&kAes128, &unkeyed, -1}, {&kHmac, &aes128, -9}};
    for (const auto& r : refused)
    {
        unsigned char out[8];
        unsigned int length = sizeof(out);
        EXPECT_EQ(r.rc, P_DTP2CallCrypt(*r.cipher, r.key, 1, reinterpret_cast<const unsigned char*>("Ab3dE5gH"),
                                        8, out, &length, 1, 0, 1, 256, static_cast<int>(a.count), a.in, a.out,
                                        nullptr))
            << "id " << r.key->m_eAlgorithm;
    }
}

TEST(Dtp2, EdgesOfTheAlphabet)
{
    // Binary alphabet: byte 255 reads as outside and stays where it is.
    const stAlphabet binary = alphabet(P_alphabetBinary);
    // The literal is split because a hex escape takes in as many hex digits as follow it: written
    // in one piece, c and d would become part of the escape. The value is six bytes with 0xFF at 2
    // and 5.
    std::string v = "ab\xff"
                    "cd\xff";
    const stResult c = dtp2(true, kAes256, binary, v);
    ASSERT_EQ(1, c.rc);
    EXPECT_EQ('\xff', c.text[2]);
    EXPECT_EQ('\xff', c.text[5]);
    EXPECT_EQ(v, dtp2(false, kAes256, binary, c.text).text);
    // Every other byte value, many times: byte 255 must never be produced,
    // or decryption would take it for a separator.
    std::string all;
    // The remainder runs from 0 to 254, so 600 characters hold each of these values at least
    // twice, byte 0 included, and never 255.
    for (int i = 0; i < 600; ++i)
    {
        all += static_cast<char>(i % 255);
    }
    const stResult allC = dtp2(true, kAes256, binary, all);
    ASSERT_EQ(1, allC.rc);
    EXPECT_EQ(std::string::npos, allC.text.find('\xff'));
    EXPECT_EQ(all, dtp2(false, kAes256, binary, allC.text).text);

    // One symbol: every kept character maps to it.
    stAlphabet one = alphabet(P_alphabetNumeric);
    // With radix 1 the only index is 0, so both zeros can only come back as themselves and the
    // dash stays between them.
    one.count = 1;
    one.in['0'] = 0;
    EXPECT_EQ(1, dtp2(true, kAes256, one, "0-0").rc);
    EXPECT_EQ("0-0", dtp2(true, kAes256, one, "0-0").text);

    // A symbol listed twice takes its first index: with '1' at 0 and 1,
    // "1111" is the index string 0000, so it encrypts as "0000" does with
    // the plain list, '0' written as '1'.
    const stAlphabet numeric = alphabet(P_alphabetNumeric);
    stAlphabet twice = numeric;
    twice.out[0] = '1';
    std::string expected = dtp2(true, kAes256, numeric, "0000").text;
    // Index 0 is written '0' by the plain list and '1' by the altered one, while the other indexes
    // are written alike. A result such as 0312 would become 1312.
    for (char& ch : expected)
    {
        ch = ch == '0' ? '1' : ch;
    }
    EXPECT_EQ(expected, dtp2(true, kAes256, twice, "1111").text);
    // A member of the input map missing from the first r symbols is a parse error.
    EXPECT_EQ(-7, dtp2(true, kAes256, twice, "1001").rc);

    // Text made of separators alone has nothing to encrypt and gets its own code, apart from the
    // -1 of an empty input.
    EXPECT_EQ(-43, dtp2(true, kAes256, numeric, "----").rc);
    EXPECT_EQ(-1, dtp2(true, kAes256, numeric, "").rc);
}

TEST(Dtp2, RefusedArgumentsAndKeys)
{
    const stAlphabet a = alphabet(P_alphabetNumeric);
    const unsigned char in[] = "12345";
    unsigned char out[8];
    stP_RETURNINFO msg{};
    // Each row starts from the valid set 1, 0, 1, 256, 10 and spoils one value, so the refusal can
    // be traced to that argument.
    const struct
    {
        const char* what;
        int segment, shuffle, chaining, mapSize, r;
    } args[] = {{"segment 0", 0, 0, 1, 256, 10},  {"shuffle 2", 1, 2, 1, 256, 10},
                {"chaining 0", 1, 0, 0, 256, 10}, {"map size 255", 1, 0, 1, 255, 10},
                {"r 0", 1, 0, 1, 256, 0},         {"r 257", 1, 0, 1, 256, 257}};
    for (const auto& c : args)
    {
        unsigned int length = sizeof(out);
        EXPECT_EQ(-1, P_DTP2Encrypt(nullptr, &kAes256, in, 5, out, &length, c.segment, c.shuffle, c.chaining,
                                    c.mapSize, c.r, a.in, a.out, &msg))
            << c.what;
    }
    // Four bytes of room for five characters: the capacity is read through the same variable that
    // later returns the size.
    unsigned int length = 4;
    EXPECT_EQ(-16,
              P_DTP2Encrypt(nullptr, &kAes256, in, 5, out, &length, 1, 0, 1, 256, 10, a.in, a.out, &msg));
    EXPECT_STREQ("Buffer too small!", msg.m_szMessage);
    length = 5;
    EXPECT_EQ(1,
              P_DTP2Encrypt(nullptr, &kAes256, in, 5, out, &length, 1, 0, 1, 256, 10, a.in, a.out, nullptr))
        << "no message buffer needed";

    // Each record differs from a usable one in one respect, and code and message are both compared
    // exactly, down to the blank that ends the DES message. The short DES key is 32 hex digits, 16
    // bytes, while three DES keys take 24.
    const struct
    {
        const char* what;
        stP_KEY key;
        int rc;
        const char* message;
    } keys[] = {
        {"checksum", zavMakeKey(QID_AES256_DTP2, kAes256Key, CHECKSUM_CRC32), -1,
         "Cannot use Checksum whithout Padding"},
        {"padding 2", zavMakeKey(QID_AES256_DTP2, kAes256Key, CHECKSUM_NONE, PADDING_PKCS5), -16,
         "Buffer too small!"},
        {"short DES key", zavMakeKey(QID_3DES_DTP2, "0123456789ABCDEF23456789ABCDEF01"), -201,
         "Invalid DES key(s) : wrong size "},
        {"CBC id", zavMakeKey(QID_AES256_CBC, kAes256Key), -9,
         "Unsupported algorithm for this crypto operation"},
    };
    for (const auto& k : keys)
    {
        // Cleared so that the text compared below is the one set by this call and not left over
        // from the row before.
        memset(&msg, 0, sizeof(msg));
        length = sizeof(out);
        EXPECT_EQ(k.rc,
                  P_DTP2Encrypt(nullptr, &k.key, in, 5, out, &length, 1, 0, 1, 256, 10, a.in, a.out, &msg))
            << k.what;
        EXPECT_STREQ(k.message, msg.m_szMessage) << k.what;
    }
    // The AES variant refuses the triple DES id and the other way round.
    length = sizeof(out);
    EXPECT_EQ(-9,
              P_DTP2EnCryptAES(nullptr, &kDes3, in, 5, out, &length, 1, 0, 1, 256, 10, a.in, a.out, &msg));
    EXPECT_EQ(-9,
              P_DTP2EnCryptDES3(nullptr, &kAes128, in, 5, out, &length, 1, 0, 1, 256, 10, a.in, a.out, &msg));
    // The same record that the AES variant has just refused is accepted here, so the refusal was
    // about the id and not the key.
    EXPECT_EQ(1,
              P_DTP2EnCryptDES3(nullptr, &kDes3, in, 5, out, &length, 1, 0, 1, 256, 10, a.in, a.out, &msg));
}

TEST(Dtp2, ThroughTheCryptoContext)
{
    const stAlphabet a = alphabet(P_alphabetAlphaNumeric);
    const std::string p = "AB12-cd34-EF56";
    for (const stP_KEY& key : {kAes128, kAes256, kDes3, kHmac})
    {
        stP_CRYPTO_CTX enc{};
        stP_CRYPTO_CTX dec{};
        stP_RETURNINFO msg{};
        ASSERT_EQ(1, P_CreateCryptoCtx(&key, 1, nullptr, 0, &enc, &msg)) << msg.m_szMessage;
        // The second argument fixes the direction of a context, 1 for encryption and 0 for
        // decryption, so a round trip takes two.
        ASSERT_EQ(1, P_CreateCryptoCtx(&key, 0, nullptr, 0, &dec, &msg)) << msg.m_szMessage;
        std::string c(p.size(), '\0');
        unsigned int length = static_cast<unsigned int>(c.size());
        // Without the alphabet the context has nothing to run DTP2 with.
        EXPECT_EQ(-1, P_EncryptCtx(&enc, &key, p.data(), length, &c[0], &length, &msg));
        // These are the four values dtp2 passes directly: map size, number of symbols,
        // index-to-byte table and byte-to-index table. Only the addresses of the tables are
        // stored, so the alphabet must outlive both contexts.
        for (stP_CRYPTO_CTX* ctx : {&enc, &dec})
        {
            ctx->m_i4Dtp2A = 256;
            ctx->m_i4Dtp2B = static_cast<int32_t>(a.count);
            ctx->m_pDtp2P = const_cast<unsigned char*>(a.out);
            ctx->m_pDtp2Q = const_cast<unsigned char*>(a.in);
        }
        // The refused call above also had the address of this variable, so the capacity is set
        // again.
        length = static_cast<unsigned int>(c.size());
        ASSERT_EQ(1, P_EncryptCtx(&enc, &key, p.data(), length, &c[0], &length, &msg)) << msg.m_szMessage;
        // With its other settings as created, the context gives what dtp2 gives with chaining 1
        // and no shuffle.
        EXPECT_EQ(dtp2(true, key, a, p).text, c);
        std::string back(p.size(), '\0');
        length = static_cast<unsigned int>(back.size());
        ASSERT_EQ(1, P_DecryptCtx(&dec, &key, c.data(), length, &back[0], &length, &msg)) << msg.m_szMessage;
        EXPECT_EQ(p, back);
        P_CleanupCryptoCtx(&enc);
        P_CleanupCryptoCtx(&dec);
    }
}

TEST(Dtp2Hmac, KeySetupAndValue)
{
    SHA_CTX inner, outer;
    const std::vector<unsigned char> key(20, 0x0b);
    // The key is worked into two SHA-1 states once, and get_value then needs only those states and
    // the message. They can be used again, as the calls below do.
    ASSERT_EQ(1, HMAC_SHA1_set_key(key.data(), 20, &inner, &outer));
    const unsigned char hiThere[] = "Hi There";
    unsigned char mac[20];
    // One byte less than a SHA-1 digest, so the call must refuse and not write a cut value.
    unsigned int length = 19;
    EXPECT_EQ(-16, HMAC_SHA1_get_value(&inner, &outer, hiThere, 8, mac, &length));
    length = 20;
    ASSERT_EQ(1, HMAC_SHA1_get_value(&inner, &outer, hiThere, 8, mac, &length));
    EXPECT_EQ("b617318655057264e28bc0b6fb378c8ef146be00", zavToHex(mac, 20));
    EXPECT_EQ(-1, HMAC_SHA1_get_value(&inner, &outer, hiThere, 0, mac, &length));

    // A key longer than a SHA-1 block is hashed first.
    std::vector<unsigned char> longKey(100);
    // Bytes that all differ, so a key byte dropped or moved would change the value.
    for (size_t i = 0; i < longKey.size(); ++i)
    {
        longKey[i] = static_cast<unsigned char>(i);
    }
    ASSERT_EQ(1, HMAC_SHA1_set_key(longKey.data(), 100, &inner, &outer));
    ASSERT_EQ(1, HMAC_SHA1_get_value(&inner, &outer, hiThere, 8, mac, &length));
    unsigned char expected[20];
    unsigned int expectedLength = 0;
    // OpenSSL's own HMAC serves as the independent result. 100 bytes is more than the 64 of a
    // SHA-1 block, so the key is replaced by its digest.
    HMAC(EVP_sha1(), longKey.data(), 100, hiThere, 8, expected, &expectedLength);
    EXPECT_EQ(zavToHex(expected, 20), zavToHex(mac, 20));

    // 19 lies just below the length of 20 that worked above. For 129 the vector holds only 100
    // bytes, so the length has to be refused before the key is read.
    EXPECT_EQ(-1, HMAC_SHA1_set_key(longKey.data(), 19, &inner, &outer));
    EXPECT_EQ(-1, HMAC_SHA1_set_key(longKey.data(), 129, &inner, &outer));
    EXPECT_EQ(-1, HMAC_SHA1_set_key(nullptr, 20, &inner, &outer));
}
