/*
 * Tests the scr library: scrambling in memory, scrambling with a salt, persistent records and the
 * replacement of the key material behind them. The helpers scramble and unscramble ask for the
 * size first and then do the work, and pattern supplies repeatable data. Key material is shared by
 * the whole process, so a test that replaces it has to call scrResetKeyMaterial, or later tests
 * would run under other keys. Several tests compare against a method 230 record made beforehand,
 * because that method gives the same bytes for the same data and keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cconfigfile.h"
#include "scr.h"
#include "scrcore.h"
#include "scrsetting.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Values are taken modulo 256; as 13 is odd, none repeats within 256 bytes. With seed 1 the data
// begins 1, 14, 27, 40.
Bytes pattern(unsigned int n, unsigned int seed = 1)
{
    Bytes b(n);
    for (unsigned int i = 0; i < n; ++i)
    {
        b[i] = static_cast<unsigned char>(i * 13 + seed);
    }
    return b;
}

// The code of the last call made goes to rc, and a failure gives an empty record.
Bytes scramble(const Bytes& data, int method, int* rc = nullptr)
{
    unsigned int length = 0;
    int r =
        scrPersistentScramble(data.data(), static_cast<unsigned int>(data.size()), method, nullptr, &length);
    Bytes out(r == 1 ? length : 0);
    if (r == 1)
    {
        r = scrPersistentScramble(data.data(), static_cast<unsigned int>(data.size()), method, out.data(),
                                  &length);
        out.resize(r == 1 ? length : 0);
    }
    if (rc != nullptr)
    {
        *rc = r;
    }
    return out;
}

// A failed size query returns at once and leaves data as it was, while a failed read empties it.
// The size query only sizes the buffer; the length set by the second call decides how much is
// kept.
int unscramble(const Bytes& record, Bytes& data)
{
    unsigned int length = 0;
    int rc =
        scrPersistentUnscramble(record.data(), static_cast<unsigned int>(record.size()), nullptr, &length);
    if (rc != 1)
    {
        return rc;
    }
    data.assign(length, 0);
    rc = scrPersistentUnscramble(record.data(), static_cast<unsigned int>(record.size()), data.data(),
                                 &length);
    data.resize(rc == 1 ? length : 0);
    return rc;
}

// Gives 0, the exit code the test expects, if both calls refuse with -1 and the first byte is
// unchanged.
int refusedBeforeInit()
{
    unsigned char b[4] = {1, 2, 3, 4};
    return scrMemScramble(b, 4, 1) == -1 && scrMemUnscramble(b, 4, 1) == -1 && b[0] == 1 ? 0 : 1;
}

} // namespace

TEST(MemScramble, RefusesBeforeInitialisation)
{
    // The threadsafe style re-runs the binary, so the child starts uninitialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(refusedBeforeInit()), testing::ExitedWithCode(0), "");
}

TEST(MemScramble, RoundTripsAndChaining)
{
    ASSERT_EQ(scrInitLibrary(), 1);
    // The sizes lie on both sides of 4 and of 128, so that whole and partial groups are covered.
    for (unsigned int n : {1u, 3u, 4u, 5u, 8u, 127u, 128u, 129u, 1000u})
    {
        Bytes data = pattern(n);
        Bytes work = data;
        ASSERT_EQ(scrMemScramble(work.data(), n, 1), 1);
        // Each byte is XORed with random key bytes, which are zero for one
        // position in 256: only longer values are certain to change.
        if (n >= 4)
        {
            EXPECT_NE(work, data) << n;
        }
        ASSERT_EQ(scrMemUnscramble(work.data(), n, 1), 1);
        EXPECT_EQ(work, data) << n;
    }
    Bytes a = pattern(8);
    Bytes b = a;
    scrMemScramble(a.data(), 8, 1);
    scrMemScramble(b.data(), 8, 1);
    // Within one process the same data scrambles to the same bytes.
    EXPECT_EQ(a, b);
    Bytes c = pattern(8);
    // Changing byte 0 changes outputs 0 and 4 but not 1 and 5, so the chaining runs between bytes
    // four apart.
    c[0] ^= 0x40;
    scrMemScramble(c.data(), 8, 1);
    EXPECT_NE(c[0], a[0]);
    EXPECT_NE(c[4], a[4]);
    EXPECT_EQ(c[1], a[1]);
    EXPECT_EQ(c[5], a[5]);

    unsigned char x[2] = {9, 9};
    EXPECT_EQ(scrMemScramble(x, 2, 2), -1);
    // A length of zero counts as success and leaves the buffer alone.
    EXPECT_EQ(scrMemScramble(x, 0, 1), 1);
    EXPECT_EQ(x[0], 9);
}

TEST(ShMemScramble, SaltMatters)
{
    const Bytes data = pattern(61);
    const std::string salt1 = "fourteen bytes", salt2 = "fourteen bytez";
    Bytes a = data;
    Bytes b = data;
    ASSERT_EQ(scrShMemScramble(a.data(), 61, salt1.data(), 14, 1), 1);
    ASSERT_EQ(scrShMemScramble(b.data(), 61, salt2.data(), 14, 1), 1);
    EXPECT_NE(a, b);
    Bytes wrong = a;
    // A wrong salt is not reported: the call still returns 1 and the data simply comes out wrong.
    ASSERT_EQ(scrShMemUnscramble(wrong.data(), 61, salt2.data(), 14, 1), 1);
    EXPECT_NE(wrong, data);
    ASSERT_EQ(scrShMemUnscramble(a.data(), 61, salt1.data(), 14, 1), 1);
    EXPECT_EQ(a, data);
    EXPECT_EQ(scrShMemScramble(a.data(), 61, salt1.data(), 14, 0), -1);
    EXPECT_EQ(scrShMemScramble(a.data(), 0, salt1.data(), 14, 1), 1);
}

TEST(PersistentScramble, RecordSizesAndLimits)
{
    struct Row
    {
        unsigned int n;
        int method, rc;
        unsigned int length;
    };
    // Methods 200 to 205 put 12 bytes before the ciphertext and 230 to 235 only 4. Padding adds 1
    // to 8 bytes, so with method 201 one byte gives 12 + 8 = 20 and eight give 12 + 16 = 28. Data
    // must be 1 to 10000 bytes long, else the answer is -203; method numbers outside the two
    // ranges give -1.
    const Row rows[] = {
        {1, 201, 1, 20},        {8, 201, 1, 28}, {7, 200, 1, 20},   {10000, 231, 1, 10012},
        {10000, 205, 1, 10020}, {1, 235, 1, 12}, {0, 201, -203, 0}, {10001, 201, -203, 0},
        {5, 206, -1, 0},        {5, 229, -1, 0}, {5, 236, -1, 0},
    };
    for (const Row& r : rows)
    {
        int rc = 0;
        Bytes record = scramble(pattern(r.n), r.method, &rc);
        EXPECT_EQ(rc, r.rc) << r.n << " " << r.method;
        EXPECT_EQ(record.size(), r.length) << r.n << " " << r.method;
        if (rc == 1)
        {
            EXPECT_EQ(record[0], 0x00);
            EXPECT_EQ(record[1], 0x01);
            EXPECT_EQ(record[2] << 8 | record[3], r.method);
            Bytes back;
            ASSERT_EQ(unscramble(record, back), 1);
            EXPECT_EQ(back, pattern(r.n));
        }
    }
    // The stated length of 5 counts, not the 19 bytes really there.
    unsigned int length = 5;
    Bytes small(19);
    EXPECT_EQ(scrPersistentScramble("a", 1, 201, small.data(), &length), -16);
    EXPECT_EQ(scrPersistentScramble(nullptr, 1, 201, small.data(), &length), -1);
    EXPECT_EQ(scrPersistentScramble("a", 1, 201, nullptr, nullptr), -1);
}

TEST(PersistentScramble, IvMethodsDifferFixedMethodsRepeat)
{
    const Bytes data = pattern(24);
    EXPECT_NE(scramble(data, 201), scramble(data, 201));
    EXPECT_EQ(scramble(data, 230), scramble(data, 230));
    // The two methods differ in their keys, so the same data gives different records.
    EXPECT_NE(scramble(data, 230), scramble(data, 231));
    // The data may already lie in the output buffer.
    Bytes inPlace(40);
    std::copy(data.begin(), data.end(), inPlace.begin());
    unsigned int length = 40;
    // The record's header takes the first 4 bytes of the output, just where the data lies, so the
    // data must be moved or read before the header is written.
    ASSERT_EQ(scrPersistentScramble(inPlace.data(), 24, 230, inPlace.data(), &length), 1);
    inPlace.resize(length);
    EXPECT_EQ(inPlace, scramble(data, 230));
}

TEST(PersistentScramble, MalformedRecords)
{
    Bytes good = scramble(pattern(16), 200);
    Bytes back;
    // 11 is one below the smallest record (4 + 8) and 10021 one above the largest (12 + 10008).
    // The length is refused with -203, damaged content below with -202.
    EXPECT_EQ(unscramble(Bytes(11, 0), back), -203);
    EXPECT_EQ(unscramble(Bytes(10021, 0), back), -203);

    Bytes version = good;
    version[1] = 0x02;
    EXPECT_EQ(unscramble(version, back), -202);
    Bytes method = good;
    method[3] = 0xCE; // 206
    EXPECT_EQ(unscramble(method, back), -202);

    // Method 200 with a 4-byte data part: a size query answers, a real read does not.
    Bytes shortPart(good.begin(), good.begin() + 16);
    unsigned int length = 0;
    EXPECT_EQ(scrPersistentUnscramble(shortPart.data(), 16, nullptr, &length), 1);
    EXPECT_EQ(length, 4u);
    unsigned char out[64];
    length = sizeof(out);
    EXPECT_EQ(scrPersistentUnscramble(shortPart.data(), 16, out, &length), -16);

    // A partial trailing block is refused, not decrypted past the buffer.
    Bytes partial(good.begin(), good.end() - 3);
    // The 36-byte record is cut to 33, which leaves 21 bytes of ciphertext: two blocks and 5
    // bytes. The stated output size is exactly those 21.
    length = static_cast<unsigned int>(partial.size()) - 12;
    EXPECT_EQ(
        scrPersistentUnscramble(partial.data(), static_cast<unsigned int>(partial.size()), out, &length),
        -202);

    // Dropping the padding block of a record leaves the data's last byte as
    // the pad count; the decrypted data block must not stay in the output.
    for (unsigned char lastByte : {0x00, 0x09})
    {
        Bytes data = pattern(8);
        data[7] = lastByte;
        Bytes record = scramble(data, 201);
        record.resize(record.size() - 8);
        unsigned char plain[8];
        length = sizeof(plain);
        EXPECT_EQ(
            scrPersistentUnscramble(record.data(), static_cast<unsigned int>(record.size()), plain, &length),
            -202)
            << int(lastByte);
        // The buffer was not initialised, so the zeros have to come from the failed call.
        EXPECT_EQ(Bytes(plain, plain + 8), Bytes(8, 0)) << int(lastByte);
    }

    // With method 230 the damaged record is the same on each run. Under a random IV a changed last
    // block could now and then decrypt to valid padding.
    Bytes tampered = scramble(pattern(16), 230);
    tampered.back() ^= 0x55;
    EXPECT_EQ(unscramble(tampered, back), -202);
}

TEST(PersistentScramble, KeyMaterialCanBeReplaced)
{
    const Bytes data = pattern(9);
    Bytes underBuiltIn = scramble(data, 230);
    std::string hex(2 * SCR_KEY_MATERIAL_SIZE, 'a');
    ASSERT_EQ(scrSetKeyMaterialHex(hex.c_str()), 1);
    Bytes underOther = scramble(data, 230);
    EXPECT_NE(underOther, underBuiltIn);
    Bytes back;
    // Wrong keys may by chance leave valid padding and return 1, so the test rules out only a
    // success that also gives the right data.
    EXPECT_FALSE(unscramble(underBuiltIn, back) == 1 && back == data);
    scrResetKeyMaterial();
    EXPECT_EQ(scramble(data, 230), underBuiltIn);
    EXPECT_EQ(scrSetKeyMaterialHex("abcd"), -1);
    // The length is right this time, so the refusal is for the character that is not a hex digit.
    hex[7] = 'x';
    EXPECT_EQ(scrSetKeyMaterialHex(hex.c_str()), -1);
    // A refused call must leave the material in use as it was.
    EXPECT_EQ(scramble(data, 230), underBuiltIn);
}

namespace
{

// A triple-DES step that fails without touching the data, as a library
// failure would.
int failingDes3(const unsigned char*, unsigned char*, unsigned int, unsigned char*, unsigned char*,
                unsigned char*, const unsigned char*, int)
{
    // Zero reports failure, and the test below expects the scrambler to pass it on as its own
    // result.
    return 0;
}

} // namespace

TEST(PersistentScramble, FailedScrambleLeavesNoClearDataInTheOutput)
{
    const Bytes secret = pattern(32, 7);
    for (int method : {201, 203, 230})
    {
        // In place, the secret is already in the output buffer when the step fails, so not copying
        // it there is not enough; it has to be wiped.
        for (bool inPlace : {false, true})
        {
            Bytes out(128, 0xEE);
            const unsigned char* data = secret.data();
            if (inPlace)
            {
                std::copy(secret.begin(), secret.end(), out.begin());
                data = out.data();
            }
            unsigned int length = static_cast<unsigned int>(out.size());
            EXPECT_EQ(scrPersistentScrambleWith(failingDes3, data, static_cast<unsigned int>(secret.size()),
                                                method, out.data(), &length),
                      0)
                << method << " " << inPlace;
            // Searches the whole buffer, since the data may have been shifted to make room for the
            // header.
            EXPECT_EQ(std::search(out.begin(), out.end(), secret.begin(), secret.end()), out.end())
                << method << " " << inPlace;
        }
    }
}

TEST(PersistentScramble, ResetWipesTheReplacedMaterial)
{
    ASSERT_EQ(scrSetKeyMaterialHex(std::string(2 * SCR_KEY_MATERIAL_SIZE, 'a').c_str()), 1);
    // Kept across the reset to look at the old bytes afterwards, so the test depends on that
    // storage staying readable.
    const unsigned char* replaced = scrKeyMaterial();
    ASSERT_EQ(replaced[0], 0xAA);
    scrResetKeyMaterial();
    ASSERT_NE(scrKeyMaterial(), replaced);
    EXPECT_EQ(std::count(replaced, replaced + SCR_KEY_MATERIAL_SIZE, 0xAA), 0);
}

// Each function treats a method it does not know like the last of its range: 999 gives the keys of
// 205, and 1 those of 235.
TEST(PersistentScramble, KeyPreparationIsDeterministicPerMethod)
{
    unsigned char a[24], b[24], c[24];
    prepKeys202to205(203, a);
    prepKeys202to205(203, b);
    prepKeys202to205(202, c);
    EXPECT_EQ(memcmp(a, b, 24), 0);
    EXPECT_NE(memcmp(a, c, 24), 0);
    prepKeys202to205(205, a);
    prepKeys202to205(999, b);
    EXPECT_EQ(memcmp(a, b, 24), 0);
    prepKeys230to235(235, a);
    prepKeys230to235(1, b);
    EXPECT_EQ(memcmp(a, b, 24), 0);
    prepKeys200(a);
    prepKeys201(b);
    EXPECT_NE(memcmp(a, b, 24), 0);
}

namespace
{

// Returns the path of a new file, which the caller must unlink.
std::string writeMaterialFile(const std::string& content, mode_t mode)
{
    char path[] = "/tmp/zavscrkeyXXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Setting the mode on the open file makes it exact; the umask has no say in it.
    fchmod(fd, mode);
    close(fd);
    return path;
}

} // namespace

TEST(ScrambleKeySetting, MaterialFromAnOwnerOnlyFile)
{
    const Bytes data = pattern(9);
    const Bytes builtIn = scramble(data, 230);
    const std::string hex(2 * SCR_KEY_MATERIAL_SIZE, '5');
    struct Row
    {
        std::string content;
        mode_t mode;
        int rc;
    };
    // One line feed after the digits and a read-only mode are accepted. Read permission for the
    // group gives -6, and two digits too few or too many give -7.
    for (const Row& r : {Row{hex + "\n", 0600, 1}, Row{hex, 0400, 1}, Row{hex, 0640, -6},
                         Row{hex.substr(2), 0600, -7}, Row{hex + "00", 0600, -7}})
    {
        std::string path = writeMaterialFile(r.content, r.mode);
        EXPECT_EQ(scrLoadKeyMaterialFile(path.c_str()), r.rc) << r.content.size() << " " << r.mode;
        // The material must change on success and stay as it was on a refusal.
        EXPECT_EQ(scramble(data, 230) != builtIn, r.rc == 1);
        // Resets after each row, or a row that is refused would be compared under the material of
        // the one before.
        scrResetKeyMaterial();
        unlink(path.c_str());
    }
    EXPECT_EQ(scrLoadKeyMaterialFile("/nonexistent/zav/keys"), -8);
    EXPECT_EQ(scramble(data, 230), builtIn);
}

TEST(ScrambleKeySetting, ReadFromTheConfiguration)
{
    const Bytes data = pattern(9);
    const Bytes builtIn = scramble(data, 230);
    std::string keyFile = writeMaterialFile(std::string(2 * SCR_KEY_MATERIAL_SIZE, 'c'), 0600);
    char cfgPath[] = "/tmp/zavscrcfgXXXXXX";
    // mkstemp is used just to reserve the name; the streams below open the file again and replace
    // its content.
    close(mkstemp(cfgPath));
    {
        // The inner block closes the stream, so the text is in the file before Load reads it.
        std::ofstream cfg(cfgPath);
        cfg << "[general]\nother=1\n";
    }
    CConfigFile without;
    ASSERT_EQ(without.Load(cfgPath), 1);
    // Without the setting the call succeeds and the built-in material stays in use.
    EXPECT_EQ(scrApplyKeyMaterialSetting(without), 1);
    EXPECT_EQ(scramble(data, 230), builtIn);
    {
        std::ofstream cfg(cfgPath);
        cfg << "[security]\nscramblekeyfile=" << keyFile << "\n";
    }
    CConfigFile with;
    ASSERT_EQ(with.Load(cfgPath), 1);
    EXPECT_EQ(scrApplyKeyMaterialSetting(with), 1);
    EXPECT_NE(scramble(data, 230), builtIn);
    scrResetKeyMaterial();
    unlink(keyFile.c_str());
    // The configuration is still loaded but its key file is gone. The file is opened when the
    // setting is applied, so the call now fails with -8.
    EXPECT_EQ(scrApplyKeyMaterialSetting(with), -8);
    unlink(cfgPath);
}
