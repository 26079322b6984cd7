/*
 * Checks the checksum, hash, HMAC, key derivation, password record and file signature functions.
 * Expected values come from published vectors or from a second computation inside the test, such
 * as a bitwise CRC or a hash over a stream built by hand. Small helpers turn byte vectors into key
 * blobs, and the file tests write signed content to temporary files that are removed when their
 * objects go out of scope. Return codes are checked together with message texts, because several
 * different failures share the code -1.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pdigest.h"
#include "zavtesthex.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Copies without a bound check, so the bytes must fit m_abData; the longest key used here has 80.
// The rest of the blob stays zero.
stP_BLOB blob(const Bytes& bytes)
{
    stP_BLOB b{};
    b.m_ui4Length = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.m_abData);
    return b;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// outLength starts at 0 and P_HMAC only reports through it, so it is no capacity and out must be
// large enough beforehand. SHA-1 fills all 20 bytes and MD5 16, which gives 40 or 32 hex digits.
std::string hmacHex(const Bytes& key, int algorithm, const Bytes& data)
{
    stP_BLOB k = blob(key);
    unsigned char out[20];
    unsigned int outLength = 0;
    EXPECT_EQ(
        P_HMAC(&k, algorithm, static_cast<unsigned int>(data.size()), data.data(), &outLength, out, nullptr),
        1);
    return zavToHex(out, outLength);
}

// A file in the test's temporary folder, removed afterwards.
class TempFile
{
public:
    explicit TempFile(const Bytes& content)
    {
        // mkstemp overwrites the X characters in place, so this must be a writable array, and the
        // name is stored only after the call.
        char path[] = "/tmp/zavdigestXXXXXX";
        int fd = mkstemp(path);
        m_path = path;
        if (!content.empty())
        {
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        }
        // Closed here so that the functions under test open the file by its path themselves.
        close(fd);
    }
    ~TempFile() { unlink(m_path.c_str()); }
    const char* path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// Builds the layout the verifier expects: the content, then its raw 20-byte HMAC-SHA1 at the very
// end.
Bytes signedFile(const stP_BLOB& key, const Bytes& content)
{
    unsigned char mac[20];
    unsigned int macLength = 0;
    EXPECT_EQ(P_HMAC(&key, QID_SHA1_HMAC, static_cast<unsigned int>(content.size()),
                     content.empty() ? reinterpret_cast<const unsigned char*>("") : content.data(),
                     &macLength, mac, nullptr),
              1);
    Bytes file = content;
    file.insert(file.end(), mac, mac + macLength);
    return file;
}

} // namespace

TEST(Crc32, StandardCheckValueAndZeroLength)
{
    uint32_t crc = 1;
    ASSERT_EQ(P_calculateCRC32("123456789", 9, &crc), 1);
    EXPECT_EQ(crc, 0xCBF43926u);
    // crc still holds the previous result, so reading 0 afterwards proves that the call wrote it.
    ASSERT_EQ(P_calculateCRC32("x", 0, &crc), 1);
    EXPECT_EQ(crc, 0u);
    ASSERT_EQ(P_calculateCRC32("The quick brown fox jumps over the lazy dog", 43, &crc), 1);
    EXPECT_EQ(crc, 0x414FA339u);
    EXPECT_EQ(P_calculateCRC32(nullptr, 3, &crc), -1);
}

TEST(Crc32, AgreesWithTheBitwiseDefinitionForEveryLengthAndOffset)
{
    Bytes data(5100);
    uint32_t seed = 12345;
    for (unsigned char& b : data)
    {
        // A fixed seed gives the same bytes on each run, so a failure can be repeated. The byte is
        // taken from bit 16 upwards because the low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    // Start offsets 0 to 7 cover each alignment within eight bytes. The furthest read ends at 7 +
    // 5000 = 5007, inside the 5100 bytes.
    for (unsigned int offset = 0; offset < 8; ++offset)
    {
        std::vector<unsigned int> lengths;
        // A step of 7 gives 1, 8, 15 up to 295 and passes through every remainder modulo 8, so
        // leftover bytes of each count are met.
        for (unsigned int n = 1; n <= 300; n += 7)
        {
            lengths.push_back(n);
        }
        lengths.insert(lengths.end(), {1024, 1031, 5000});
        for (unsigned int n : lengths)
        {
            uint32_t reference = 0xFFFFFFFFu;
            for (unsigned int i = 0; i < n; ++i)
            {
                reference ^= data[offset + i];
                for (int k = 0; k < 8; ++k)
                {
                    // One bit per round, lowest first, with the CRC-32 polynomial in its
                    // bit-reversed form. The final inversion is left to the comparison below.
                    reference = (reference & 1) != 0 ? 0xEDB88320u ^ (reference >> 1) : reference >> 1;
                }
            }
            uint32_t crc = 0;
            ASSERT_EQ(P_calculateCRC32(data.data() + offset, n, &crc), 1);
            ASSERT_EQ(crc, ~reference) << offset << " " << n;
        }
    }
}

// The 80-byte keys exceed the 64-byte block of both hashes, so they take the path where the key is
// hashed first; the shorter keys are used as they are.
TEST(Hmac, Rfc2202Vectors)
{
    struct Row
    {
        int algorithm;
        Bytes key, data;
        const char* expected;
    };
    const Row rows[] = {
        {QID_SHA1_HMAC, Bytes(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {QID_SHA1_HMAC, text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {QID_SHA1_HMAC, Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {QID_SHA1_HMAC, Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {QID_MD5_HMAC, Bytes(16, 0x0b), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {QID_MD5_HMAC, text("Jefe"), text("what do ya want for nothing?"),
         "750c783e6ab0b503eaa86e310a5db738"},
        {QID_MD5_HMAC, Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {QID_MD5_HMAC, Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(hmacHex(r.key, r.algorithm, r.data), r.expected);
    }
    // An empty message with a valid pointer is the HMAC of the empty string.
    stP_BLOB k = blob(text("key"));
    unsigned char out[20];
    unsigned int outLength = 0;
    ASSERT_EQ(P_HMAC(&k, QID_SHA1_HMAC, 0, "", &outLength, out, nullptr), 1);
    EXPECT_EQ(zavToHex(out, 20), "f42bb0eeb018ebbd4597ae7213711ec60760843f");

    // An empty key protects nothing: refused, and nothing is written.
    stP_RETURNINFO msg{};
    stP_BLOB none = blob(Bytes());
    // 7 is a marker no HMAC here would produce, so finding it again shows that the refused call
    // left the length alone.
    outLength = 7;
    EXPECT_EQ(P_HMAC(&none, QID_SHA1_HMAC, 1, "a", &outLength, out, &msg), -1);
    EXPECT_EQ(outLength, 7u);
    EXPECT_STREQ(msg.m_szMessage, "Empty HMAC key");

    // A plain hash identifier is not accepted in place of its HMAC counterpart. This and the null
    // data below return -1 alike, so the message tells them apart.
    EXPECT_EQ(P_HMAC(&k, QID_SHA1, 3, "abc", &outLength, out, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Unsupported HMAC algorithm");
    EXPECT_EQ(P_HMAC(&k, QID_SHA1_HMAC, 3, nullptr, &outLength, out, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");
}

TEST(Digests, HashBySha1AndMd5)
{
    unsigned char out[64];
    unsigned int outLength = sizeof(out);
    ASSERT_EQ(P_Hash(QID_SHA1, "abc", 3, out, &outLength, nullptr), 1);
    EXPECT_EQ(zavToHex(out, outLength), "a9993e364706816aba3e25717850c26c9cd0d89d");
    outLength = sizeof(out);
    ASSERT_EQ(P_Hash(QID_MD5, "abc", 3, out, &outLength, nullptr), 1);
    EXPECT_EQ(zavToHex(out, outLength), "900150983cd24fb0d6963f7d28e17f72");

    stP_RETURNINFO msg{};
    outLength = 0;
    // A null output works as a size query: the call returns -16 but sets the length to 64. That is
    // an upper bound, not the 20 bytes of SHA-1, so callers must take the real size from the
    // actual call.
    EXPECT_EQ(P_Hash(QID_SHA1, "abc", 3, nullptr, &outLength, &msg), -16);
    EXPECT_EQ(outLength, 64u);
    for (int algorithm : {QID_CRC, QID_SHA1_HMAC})
    {
        outLength = sizeof(out);
        EXPECT_EQ(P_Hash(algorithm, "abc", 3, out, &outLength, &msg), -9);
        EXPECT_STREQ(msg.m_szMessage, "Not supported!");
    }
    // One byte less than a SHA-1 digest. Together with the 64 reported above, this shows where the
    // limit for a real call lies: at the digest size.
    outLength = 19;
    EXPECT_EQ(P_Hash(QID_SHA1, "abc", 3, out, &outLength, &msg), -16);
    EXPECT_STREQ(msg.m_szMessage, "Buffer too small!");

    EVP_MD_CTX* ctx = nullptr;
    ASSERT_EQ(P_SHA1_Init(&ctx), 1);
    // The input is split as "a" and "bc", and the digest must equal that of "abc" in one piece.
    P_SHA1_Update(ctx, "a", 1);
    P_SHA1_Update(ctx, "bc", 2);
    P_SHA1_Final(out, ctx);
    EXPECT_EQ(zavToHex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // With a null output P_SHA1 returns a pointer to a digest the caller supplied no room for.
    EXPECT_EQ(zavToHex(P_SHA1("abc", 3, nullptr), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Pbkdf2, Rfc6070VectorsAndTheFixedDerivation)
{
    struct Row
    {
        std::string password, salt;
        unsigned int iterations, length;
        const char* expected;
    };
    const Row rows[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Row& r : rows)
    {
        unsigned char out[64];
        ASSERT_EQ(P_PBKDF2HmacSha1(r.password.data(), static_cast<unsigned int>(r.password.size()),
                                   r.salt.data(), static_cast<unsigned int>(r.salt.size()), r.iterations, out,
                                   r.length),
                  1);
        EXPECT_EQ(zavToHex(out, r.length), r.expected);
    }

    stP_BLOB key{};
    ASSERT_EQ(P_PKCS5GetKey("alice", "secret", &key, nullptr), 1);
    EXPECT_EQ(key.m_ui4Length, 36u);
    unsigned char expected[36];
    // Spells out the fixed derivation: the first argument, "alice", is the salt, the second is the
    // password, with 32000 iterations and 36 bytes of output.
    ASSERT_EQ(P_PBKDF2HmacSha1("secret", 6, "alice", 5, 32000, expected, 36), 1);
    EXPECT_EQ(zavToHex(key.m_abData, 36), zavToHex(expected, 36));

    // An empty password is accepted and still gives a full key, whereas a null user is refused.
    stP_BLOB empty{};
    ASSERT_EQ(P_PKCS5GetKey("alice", "", &empty, nullptr), 1);
    EXPECT_EQ(empty.m_ui4Length, 36u);
    EXPECT_EQ(P_PKCS5GetKey(nullptr, "x", &key, nullptr), -1);
}

TEST(PasswordHash, RoundTripAndRefusal)
{
    unsigned char a[24];
    unsigned char b[24];
    unsigned int length = 24;
    stP_RETURNINFO msg{};
    ASSERT_EQ(P_GetPasswordHash("s3cret", 6, a, &length, &msg), 1);
    EXPECT_EQ(length, 24u);
    length = 24;
    ASSERT_EQ(P_GetPasswordHash("s3cret", 6, b, &length, &msg), 1);
    // Each record carries its own salt in its first 4 bytes, so the same password gives different
    // records, and both must verify.
    EXPECT_NE(zavToHex(a, 24), zavToHex(b, 24));
    EXPECT_EQ(P_VerifyPasswordHash("s3cret", 6, a, 24, &msg), 1);
    EXPECT_EQ(P_VerifyPasswordHash("s3cret", 6, b, 24, &msg), 1);
    // A wrong password gives 0, while a record of the wrong length gives -1. Callers must test for
    // 1, since -1 also counts as true.
    EXPECT_EQ(P_VerifyPasswordHash("s3cres", 6, a, 24, &msg), 0);
    EXPECT_STREQ(msg.m_szMessage, "Passwords do not match");
    EXPECT_EQ(P_VerifyPasswordHash("s3cret", 6, a, 20, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");

    // The record is one SHA-1 over 15000 copies of salt and password.
    std::string stream;
    for (int i = 0; i < 15000; ++i)
    {
        // Each copy is 4 salt bytes and 6 password bytes, so the stream has 150000 bytes. The
        // digest must equal bytes 4 to 23 of the record.
        stream.append(reinterpret_cast<const char*>(a), 4).append("s3cret");
    }
    unsigned char digest[20];
    P_SHA1(stream.data(), static_cast<unsigned int>(stream.size()), digest);
    EXPECT_EQ(zavToHex(digest, 20), zavToHex(a + 4, 20));

    length = 23;
    EXPECT_EQ(P_GetPasswordHash("s3cret", 6, a, &length, &msg), -16);
    EXPECT_STREQ(msg.m_szMessage, "Out buffer too small");
    length = 0;
    // Here a size query succeeds with 1, unlike P_Hash, which returns -16 for one.
    EXPECT_EQ(P_GetPasswordHash("s3cret", 6, nullptr, &length, &msg), 1);
    EXPECT_EQ(length, 24u);
    // length is 24 from the query, so the buffer is large enough and the empty password alone
    // causes the refusal.
    EXPECT_EQ(P_GetPasswordHash("s3cret", 0, a, &length, &msg), -1);
}

TEST(FileHmac, SignedFilesAndTheirChecks)
{
    const stP_BLOB key = blob(text("file key"));
    stP_RETURNINFO msg{};

    // Twenty bytes are the size of the signature alone and leave no content, so the result is 0
    // and not the -24 of a failed check.
    TempFile exact20(Bytes(20, 'x'));
    EXPECT_EQ(P_VerifyHMACForFile(exact20.path(), &key, &msg), 0);
    EXPECT_STREQ(msg.m_szMessage, "File is too small to have a signature");

    // 21 bytes: only the first byte is digested.
    Bytes one = signedFile(key, text("A"));
    TempFile signedOne(one);
    EXPECT_EQ(P_VerifyHMACForFile(signedOne.path(), &key, &msg), 1);

    Bytes content(1500);
    for (size_t i = 0; i < content.size(); ++i)
    {
        content[i] = static_cast<unsigned char>(i * 31);
    }
    Bytes good = signedFile(key, content);
    TempFile goodFile(good);
    EXPECT_EQ(P_VerifyHMACForFile(goodFile.path(), &key, &msg), 1);
    // The file has 1520 bytes. The positions are the first byte, both sides of offset 512, the
    // last content byte, and the first and last signature bytes; one flipped bit in any of them
    // must be noticed.
    for (size_t pos : {size_t(0), size_t(511), size_t(512), size_t(1499), size_t(1500), good.size() - 1})
    {
        Bytes bad = good;
        bad[pos] ^= 1;
        TempFile badFile(bad);
        EXPECT_EQ(P_VerifyHMACForFile(badFile.path(), &key, &msg), -24) << pos;
        EXPECT_STREQ(msg.m_szMessage, "Integrity check failed!");
    }

    unsigned char out[20];
    unsigned int outLength = 20;
    uint64_t size = 0;
    // With 0 as the third argument the HMAC covers the whole file, its trailing signature
    // included, and size reports those 1520 bytes.
    ASSERT_EQ(P_GetHMACForFileContents(goodFile.path(), &key, 0, out, &outLength, &size, &msg), 1);
    EXPECT_EQ(size, good.size());
    EXPECT_EQ(zavToHex(out, 20), hmacHex(text("file key"), QID_SHA1_HMAC, good));
    outLength = 20;
    ASSERT_EQ(P_GetHMACForFile(goodFile.path(), &key, out, &outLength, &msg), 1);

    outLength = 19;
    EXPECT_EQ(P_GetHMACForFile(goodFile.path(), &key, out, &outLength, &msg), -16);
    EXPECT_STREQ(msg.m_szMessage, "Buffer too small!");
    // Set back to 20 so that the missing path, not the buffer size, decides the result.
    outLength = 20;
    EXPECT_EQ(P_GetHMACForFile("/nonexistent/zav/file", &key, out, &outLength, &msg), -8);
    EXPECT_STREQ(msg.m_szMessage, "Not found!");
    EXPECT_EQ(P_GetHMACForFile("", &key, out, &outLength, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");
}
