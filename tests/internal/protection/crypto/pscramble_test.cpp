/*
 * Tests the P_ scrambling functions at three levels: persistent records, which must be
 * interchangeable with those of the scr library, wrapped keys built on top of such records, and
 * the credentials file. The helpers wrap and unwrap make the round trip of a key, while rewrap
 * opens the inner record of a wrapped key, changes it and closes it again, so that damage gets
 * past the scrambling to the checks behind it. The file tests share a fixture with a temporary
 * directory of their own. A last test runs wrapping and unwrapping on several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pdigest.h"
#include "pscramble.h"
#include "scr.h"
#include "zavtesthex.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Asks for the size with a null output first and then writes into a buffer of that size. The code
// of the last call made goes to rc, and a failure yields an empty record.
Bytes wrap(const Bytes& key, int* rc = nullptr)
{
    unsigned int length = 0;
    int r = P_WrapScrambleKey(key.data(), static_cast<unsigned int>(key.size()), nullptr, &length, nullptr);
    Bytes out(length);
    if (r == 1)
    {
        r = P_WrapScrambleKey(key.data(), static_cast<unsigned int>(key.size()), out.data(), &length,
                              nullptr);
    }
    out.resize(r == 1 ? length : 0);
    if (rc != nullptr)
    {
        *rc = r;
    }
    return out;
}

int unwrap(const Bytes& record, Bytes& key, std::string* text = nullptr)
{
    stP_RETURNINFO msg{};
    unsigned char out[256];
    unsigned int length = sizeof(out);
    int rc =
        P_UnscrambleWrappedKey(record.data(), static_cast<unsigned int>(record.size()), out, &length, &msg);
    // The length describes the output only on success, so a failure leaves the key empty.
    key.assign(out, out + (rc == 1 ? length : 0));
    if (text != nullptr)
    {
        *text = msg.m_szMessage;
    }
    return rc;
}

Bytes key32()
{
    return zavHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
}

// Unscrambles a wrapped key's inner record, lets the test change it, and
// scrambles it back, so that only the changed field is wrong.
Bytes rewrap(const Bytes& record, void (*change)(Bytes& inner))
{
    Bytes inner(record.size());
    unsigned int length = static_cast<unsigned int>(inner.size());
    // The inner record starts after six bytes: two of version and four of export format.
    EXPECT_EQ(P_scrPersistentUnscramble(record.data() + 6, static_cast<unsigned int>(record.size() - 6),
                                        inner.data(), &length),
              1);
    inner.resize(length);
    change(inner);
    Bytes out(record.begin(), record.begin() + 6);
    // The 32 spare bytes cover the 12 that precede the ciphertext and up to 8 of padding.
    out.resize(6 + inner.size() + 32);
    length = static_cast<unsigned int>(out.size() - 6);
    EXPECT_EQ(P_scrPersistentScrambleFormat(inner.data(), static_cast<unsigned int>(inner.size()),
                                            out.data() + 6, &length, 203),
              1);
    out.resize(6 + length);
    return out;
}

} // namespace

TEST(TwinScramble, SameRecordFormatAsTheLibrary)
{
    const Bytes data = zavHex("00112233445566778899");
    for (int method : {200, 201, 203, 205, 230, 235})
    {
        unsigned int length = 64;
        Bytes twin(64);
        ASSERT_EQ(P_scrPersistentScrambleFormat(data.data(), 10, twin.data(), &length, method), 1);
        twin.resize(length);
        // Either library reads what the other wrote.
        Bytes back(64);
        unsigned int backLength = 64;
        ASSERT_EQ(scrPersistentUnscramble(twin.data(), length, back.data(), &backLength), 1) << method;
        EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), data);
        Bytes lib(64);
        length = 64;
        ASSERT_EQ(scrPersistentScramble(data.data(), 10, method, lib.data(), &length), 1);
        backLength = 64;
        ASSERT_EQ(P_scrPersistentUnscramble(lib.data(), length, back.data(), &backLength), 1) << method;
        EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), data);
        // These methods use no random IV, so equal input gives equal bytes and the two records can
        // be compared directly. For the lower methods the test relies on each side reading the
        // other's record.
        if (method >= 230)
        {
            lib.resize(length);
            EXPECT_EQ(lib, twin);
        }
    }
    unsigned int length = 0;
    ASSERT_EQ(P_PersistentScramble(data.data(), 10, nullptr, &length, nullptr), 1);
    // A 4-byte header, an 8-byte IV and the 10 data bytes padded to 16.
    EXPECT_EQ(length, 4u + 8u + 16u);
    Bytes record(length);
    ASSERT_EQ(P_PersistentScramble(data.data(), 10, record.data(), &length, nullptr), 1);
    // The method number sits in bytes 2 and 3, high byte first; this call takes no method and uses
    // 201.
    EXPECT_EQ(record[2] << 8 | record[3], 201);
    Bytes back(length);
    unsigned int backLength = length;
    ASSERT_EQ(P_PersistentUnscramble(record.data(), static_cast<int>(length), back.data(), &backLength), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), data);
    // The length is signed here, and a negative one must be refused rather than turn into a huge
    // unsigned size.
    EXPECT_EQ(P_PersistentUnscramble(record.data(), -1, back.data(), &backLength), -203);
}

TEST(WrappedKey, SizesAndRoundTrip)
{
    const Bytes key = key32();
    Bytes record = wrap(key);
    // The inner data is 19 bytes, the key and a 20-byte digest: 71 for a 32-byte key, padded to
    // 72. With 12 bytes of header and IV and the 6-byte prefix that makes 90.
    ASSERT_EQ(record.size(), 90u);
    // Version 1 in two bytes and export format 4 in four, both with the high byte first.
    EXPECT_EQ(zavToHex(Bytes(record.begin(), record.begin() + 6)), "000100000004");
    EXPECT_NE(wrap(key), record); // fresh IV every time

    unsigned int length = 0;
    stP_RETURNINFO msg{};
    ASSERT_EQ(P_UnscrambleWrappedKey(record.data(), 90, nullptr, &length, &msg), 1);
    EXPECT_EQ(length, 32u);
    unsigned char out[32];
    // One byte less than the key needs.
    length = 31;
    EXPECT_EQ(P_UnscrambleWrappedKey(record.data(), 90, out, &length, &msg), -16);
    EXPECT_STREQ(msg.m_szMessage, "Out buffer too small");
    Bytes back;
    ASSERT_EQ(unwrap(record, back), 1);
    EXPECT_EQ(back, key);

    for (unsigned int n : {1u, 16u, 24u, 200u})
    {
        Bytes k(n, static_cast<unsigned char>(n));
        Bytes r = wrap(k);
        // Padding adds 1 to 8 bytes, so a full last block gets another whole one. For n = 1 the
        // inner data is 40 bytes, padded to 48, and the record has 6 + 12 + 48 = 66.
        EXPECT_EQ(r.size(), 6 + 12 + (n + 39) + (8 - (n + 39) % 8)) << n;
        ASSERT_EQ(unwrap(r, back), 1) << n;
        EXPECT_EQ(back, k);
    }
}

TEST(WrappedKey, WriterRefusals)
{
    int rc = 0;
    unsigned int length = 0;
    EXPECT_EQ(P_WrapScrambleKey(key32().data(), 0, nullptr, &length, nullptr), -203);
    wrap(Bytes(10001, 1), &rc);
    EXPECT_EQ(rc, -203);
    // The key alone is within the limit of 10000 bytes, but with the 39 bytes around it the inner
    // data reaches 10001.
    wrap(Bytes(9962, 1), &rc);
    EXPECT_EQ(rc, -203);
    // One byte below the 90 that a 32-byte key takes.
    length = 89;
    unsigned char out[89];
    stP_RETURNINFO msg{};
    EXPECT_EQ(P_WrapScrambleKey(key32().data(), 32, out, &length, &msg), -16);
    EXPECT_STREQ(msg.m_szMessage, "Out buffer too small");
    EXPECT_EQ(P_WrapScrambleKey(nullptr, 32, out, &length, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");
}

TEST(WrappedKey, ReaderRefusesDamagedRecords)
{
    const Bytes good = wrap(key32());
    struct Row
    {
        const char* name;
        Bytes record;
        int rc;
        const char* text;
    };
    Bytes version = good;
    version[1] = 2;
    Bytes format = good;
    format[5] = 8;
    Bytes scrambled = good;
    // The ciphertext starts at 6 + 12 = 18, so byte 40 lies inside it.
    scrambled[40] ^= 1;
    // In the inner data bytes 4 and 5 give the key start and bytes 6 to 9 the key length; the key
    // begins at 19 and its digest at 19 + 32 = 51. The huge length 0xFFFFFFF0 added to 19 in 32
    // bits wraps to 3, which would pass a careless range check. With the length cut to 31 the
    // digest would be looked for at 50, one byte too early.
    const Row rows[] = {
        {"25 bytes", Bytes(good.begin(), good.begin() + 25), -1, "Invalid input length"},
        {"version", version, -43, "Invalid version"},
        {"export format 8", format, -43, "Unsupported export format"},
        // Caught by the padding or, when that survives, by the digest.
        {"ciphertext changed", scrambled, -43, nullptr},
        {"huge key length",
         rewrap(good,
                [](Bytes& inner) { inner[6] = 0xFF, inner[7] = 0xFF, inner[8] = 0xFF, inner[9] = 0xF0; }),
         -43, "Invalid key data"},
        {"key start past the end", rewrap(good, [](Bytes& inner) { inner[4] = 0xFF, inner[5] = 0xFF; }), -43,
         "Invalid key data"},
        {"key byte changed", rewrap(good, [](Bytes& inner) { inner[19] ^= 1; }), -43, "Invalid key data"},
        {"digest changed", rewrap(good, [](Bytes& inner) { inner[19 + 32] ^= 1; }), -43, "Invalid key data"},
        {"shorter key, digest not moved", rewrap(good, [](Bytes& inner) { inner[9] = 31; }), -43,
         "Invalid key data"},
    };
    for (const Row& r : rows)
    {
        Bytes key;
        std::string text;
        EXPECT_EQ(unwrap(r.record, key, &text), r.rc) << r.name;
        if (r.text != nullptr)
        {
            EXPECT_EQ(text, r.text) << r.name;
        }
    }
    // The properties word is not read, but the digest covers it; with the
    // digest recomputed the changed word is accepted.
    Bytes fixed =
        rewrap(good,
               [](Bytes& inner)
               {
                   inner[0] = 0x12;
                   // The digest runs over the six bytes of outer prefix as well, followed by the
                   // inner data up to the end of the key.
                   Bytes covered = zavHex("000100000004");
                   covered.insert(covered.end(), inner.begin(), inner.begin() + 19 + 32);
                   P_SHA1(covered.data(), static_cast<unsigned int>(covered.size()), inner.data() + 19 + 32);
               });
    Bytes key;
    EXPECT_EQ(unwrap(fixed, key), 1);
}

// Gives each test a fresh directory in which the credentials file does not exist yet, so tests can
// neither see each other's files nor miscount leftovers.
class UserPasswordFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char dir[] = "/tmp/zavcredXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/credentials.dat";
    }
    void TearDown() override
    {
        // The file goes first because rmdir removes only an empty directory. If the test wrote no
        // file, the failed unlink does no harm.
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    // Both buffers get the same size and are filled with 'x', so their content ends as a string
    // only where the reader put a terminator. On failure both results are empty.
    int read(std::string& user, std::string& password, std::string* text = nullptr, unsigned int size = 64)
    {
        std::vector<char> u(size, 'x');
        std::vector<char> p(size, 'x');
        stP_RETURNINFO msg{};
        int rc = P_UnscrambleUserPasswordFile(m_path.c_str(), u.data(), size, p.data(), size, &msg);
        user = rc == 1 ? u.data() : "";
        password = rc == 1 ? p.data() : "";
        if (text != nullptr)
        {
            *text = msg.m_szMessage;
        }
        return rc;
    }
    // Puts bytes into the file without the library's writer, for content that the writer would not
    // produce. The stream closes on return, before a test reads the file.
    void writeRaw(const Bytes& content)
    {
        std::ofstream f(m_path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    Bytes scrambled(const std::string& text)
    {
        unsigned int length = 0;
        P_scrPersistentScramble(text.data(), static_cast<unsigned int>(text.size()), nullptr, &length);
        Bytes out(length);
        EXPECT_EQ(
            P_scrPersistentScramble(text.data(), static_cast<unsigned int>(text.size()), out.data(), &length),
            1);
        return out;
    }

    std::string m_dir;
    std::string m_path;
};

TEST_F(UserPasswordFile, WrittenOwnerOnlyAndReadBack)
{
    // An existing group-readable file does not keep its mode.
    writeRaw(Bytes(3, 'x'));
    chmod(m_path.c_str(), 0644);
    ASSERT_EQ(P_ScrambleUserPasswordFile(m_path.c_str(), "u", 1, "p", 1, nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // User, line feed and password make 3 bytes, padded to 8, behind a 4-byte header and an 8-byte
    // IV.
    EXPECT_EQ(st.st_size, 4 + 8 + 8);
    std::string user, password;
    ASSERT_EQ(read(user, password), 1);
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p");

    // The content is split at the first line feed, so a password may contain one.
    ASSERT_EQ(P_ScrambleUserPasswordFile(m_path.c_str(), "admin", 5, "pa\nss", 5, nullptr), 1);
    ASSERT_EQ(read(user, password), 1);
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "pa\nss");
    // No temporary file is left behind.
    EXPECT_EQ(system(("test $(ls " + m_dir + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(UserPasswordFile, RefusalsAndMessages)
{
    std::string user, password, text;
    EXPECT_EQ(read(user, password, &text), -8);
    EXPECT_EQ(text, "The specified file could not be found.");
    EXPECT_EQ(P_ScrambleUserPasswordFile(m_path.c_str(), "", 0, "p", 1, nullptr), -1);

    // The second content has its line feed but nothing after it: an empty password is refused just
    // like a missing separator.
    for (const std::string& content : {std::string("no line feed"), std::string("user\n")})
    {
        writeRaw(scrambled(content));
        EXPECT_EQ(read(user, password, &text), -7) << content;
        EXPECT_EQ(text, "Could not parse file contents.");
    }
    // Twenty bytes is a legal record size, so this is refused for its content and not for its
    // length.
    writeRaw(Bytes(20, 0x33));
    EXPECT_EQ(read(user, password, &text), -202);
    EXPECT_EQ(text, "Could not unscramble file contents.");

    // The 16-character user name cannot fit into the 8-byte buffer.
    writeRaw(scrambled("a-long-user-name\npassword"));
    EXPECT_EQ(read(user, password, &text, 8), -16);

    std::vector<char> buf(8);
    stP_RETURNINFO msg{};
    EXPECT_EQ(P_UnscrambleUserPasswordFile(m_path.c_str(), buf.data(), 0, buf.data(), 8, &msg), -1);
    EXPECT_STREQ(msg.m_szMessage, "Null input");
}

TEST(WrappedKey, ConcurrentWritersAndReaders)
{
    // Key preparation is shared between threads; every thread must read back its own keys.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
    {
        // t is copied because the loop goes on changing it; failures is shared by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back(
            [t, &failures]()
            {
                for (int i = 0; i < 100; ++i)
                {
                    // The cast keeps the value modulo 256. At the same i the four threads still
                    // use different keys, as their offsets 0, 100, 200 and 300 come to 0, 100, 200
                    // and 44.
                    Bytes key(32, static_cast<unsigned char>(t * 100 + i));
                    Bytes back;
                    if (unwrap(wrap(key), back) != 1 || back != key)
                    {
                        ++failures;
                    }
                }
            });
    }
    for (std::thread& th : threads)
    {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}
