/*
 * Pins down how metering records are signed, written as JSON, read back and kept in a file. The
 * record helper fixes time stamp, UID and key ID so that only the three counters vary, and hmacOf
 * computes the expected signature from plain text without going through CMetering::Sign. For a
 * file that verifies, a record must be signed, given the signature with SetHmac, and only then
 * written.
 */
#include "cmetering.h"
#include "cmeteringfile.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include <string>

#include "chmac.h"
#include "zavtesttempdir.h"

namespace
{
CByteBuffer testKey()
{
    CByteBuffer key(32u);
    // Bytes 1 to 32 are all different, so a shortened or shifted key would give another signature.
    for (unsigned char i = 0; i < 32; ++i)
    {
        key.Add(static_cast<unsigned char>(i + 1));
    }
    return key;
}

CMetering record(long long protect, long long unprotect, long long reprotect)
{
    CMetering m;
    m.SetTimeStamp("1700000000");
    m.SetUID("0123456789ABCDEF0123456789ABCDEF");
    m.SetDataStoreKeyID("K1");
    // Operations 0, 1 and 2 appear in the JSON as protect, unprotect and reprotect.
    m.AddMeteringValue(CMeteringValue(0, protect));
    m.AddMeteringValue(CMeteringValue(1, unprotect));
    m.AddMeteringValue(CMeteringValue(2, reprotect));
    return m;
}

PString hmacOf(const std::string& text)
{
    CByteBuffer out(64u);
    CHmac(QID_SHA1_HMAC, testKey()).Hmac(reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<unsigned int>(text.size()), out);
    PString hex;
    out.ToHex(hex);
    return hex;
}
} // namespace

TEST(CMetering, SignsTimeStampUidAndOperationDigitWithCount)
{
    struct Case
    {
        long long p, u, r;
        const char* tail;
    };
    // The tail is each operation digit followed directly by its count. For 5, 0, 2 the parts are
    // "05", "10" and "22", together "051022"; for -3, 10, 0 they are "0-3", "110" and "20".
    const Case cases[] = {{5, 0, 2, "051022"}, {-3, 10, 0, "0-311020"}};
    for (const Case& c : cases)
    {
        PString signature;
        ASSERT_EQ(record(c.p, c.u, c.r).Sign(testKey(), signature, nullptr), 1);
        // The data store key ID "K1" is not part of the signed text.
        EXPECT_EQ(signature, hmacOf(std::string("17000000000123456789ABCDEF0123456789ABCDEF") + c.tail)) << c.tail;
        // SHA-1 yields 20 bytes, which are 40 hex digits.
        EXPECT_EQ(signature.size(), 40u);
    }
}

TEST(CMetering, LocalFormListsMembersSortedWithQuotedCounters)
{
    CMetering m = record(5, 0, 2);
    m.SetHmac("AB");
    PString text;
    ASSERT_EQ(m.ToJSON(text), 1);
    // Object members are in alphabetical order, while the meterings array keeps the order in which
    // the values were added. The text ends in a newline.
    EXPECT_STREQ(text.c_str(),
                 "{\"datastorekeyid\":\"K1\",\"meterings\":[{\"counter\":\"5\",\"operation\":\"protect\"},"
                 "{\"counter\":\"0\",\"operation\":\"unprotect\"},{\"counter\":\"2\",\"operation\":\"reprotect\"}],"
                 "\"signature\":\"AB\",\"timestamp\":\"1700000000\",\"uid\":\"0123456789ABCDEF0123456789ABCDEF\"}\n");

    CMetering empty;
    ASSERT_EQ(empty.ToJSON(text), 1);
    // Without any values the member is written as null, not as an empty array.
    EXPECT_NE(std::string(text.c_str()).find("\"meterings\":null"), std::string::npos);

    CMetering bad;
    // Operation 7 has no name to write, so the conversion fails with -7.
    bad.AddMeteringValue(CMeteringValue(7, 1));
    EXPECT_EQ(bad.ToJSON(text), -7);
}

TEST(CMetering, ServerFormCarriesModifiedTimeAsNumber)
{
    PString text;
    ASSERT_EQ(record(5, 0, 2).ToJSONSentToVorn(text), 1);
    const std::string s = text.c_str();
    EXPECT_NE(s.find("\"meterings\":[{\"counter\":\"5\",\"operation\":\"protect\"},"), std::string::npos) << s;
    // The time stamp, quoted in the local form, is an unquoted number here.
    EXPECT_NE(s.find("\"modifiedtime\":1700000000,\"platform\":\"Linux_x64\""), std::string::npos) << s;
    EXPECT_EQ(s.find("signature"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // host name itself depends on the machine and is not compared.
    EXPECT_EQ(s.rfind("{\"hostname\":", 0), 0u);
}

TEST(CMetering, ReadingCases)
{
    struct Case
    {
        bool server;
        const char* text;
        int result;
        const char* message;
        size_t values;
    };
    // The values column shows what a failed read leaves behind: in the "encrypt" case the protect
    // value is already stored when the unknown operation stops the read, so one value remains. The
    // server form names its count meteringcount, the local form counter.
    const Case cases[] = {
        {false, "{\"timestamp\":\"1\",\"signature\":\"S\",\"datastorekeyid\":\"K\",\"meterings\":[]}", -7,
         "Invalid content. Expected \"uid\" element to", 0},
        {false, "{\"timestamp\":\"1\",\"uid\":\"U\",\"signature\":\"S\",\"datastorekeyid\":\"K\",\"meterings\":{}}", -7,
         "Invalid content. Expected \"meterings\" element to be array", 0},
        {false, "[]", -7, "Unexpected message structure", 0},
        {false, "", -7, "Failed to parse response: ", 0},
        {false,
         "{\"timestamp\":\"1\",\"uid\":\"U\",\"signature\":\"S\",\"datastorekeyid\":\"K\",\"meterings\":"
         "[{\"counter\":\"12x\",\"operation\":\"protect\"}]}",
         -7, "Invalid content.", 0},
        {true, "{\"meterings\":[]}", 1, "", 0},
        {true,
         "{\"meterings\":[{\"operation\":\"protect\",\"meteringcount\":\"12\"},"
         "{\"operation\":\"encrypt\",\"meteringcount\":\"3\"}]}",
         -7, "Invalid content. Operation not supported", 1},
        {true, "{\"other\":1}", -7, "Invalid content. Expected \"meterings\" element to be array", 0},
    };
    for (const Case& c : cases)
    {
        CMetering m;
        stP_RETURNINFO info = {};
        const int rc = c.server ? m.FromJSONRecievedFromVORN(c.text, &info) : m.FromJSON(c.text, &info);
        EXPECT_EQ(rc, c.result) << c.text;
        // Only the beginning of the message is compared. For the successful case the expected text
        // is empty and matches whatever is there.
        EXPECT_EQ(std::string(info.m_szMessage).rfind(c.message, 0), 0u) << c.text << ": " << info.m_szMessage;
        EXPECT_EQ(m.GetMeteringValues().size(), c.values) << c.text;
    }
}

TEST(CMeteringFile, SignedRecordVerifiesAndAnyTouchedSignedFieldFails)
{
    CZavTestTempDir dir;
    const PString path((dir / "metering.json").c_str());
    CMeteringFile file(path);
    CMetering m = record(5, 0, 2);
    PString signature;
    ASSERT_EQ(m.Sign(testKey(), signature, nullptr), 1);
    // Sign hands the signature back without storing it in the record; unless it is set here, the
    // file would not carry it.
    m.SetHmac(signature);
    stP_RETURNINFO info = {};
    ASSERT_EQ(file.Write(m, &info), 1) << info.m_szMessage;
    EXPECT_EQ(file.Verify(testKey(), &info), 1);

    CMetering back;
    ASSERT_EQ(file.Read(back, &info), 1);
    CMeteringValue value;
    ASSERT_EQ(back.GetMeteringValue(value, P_COUNTER_REPROTECT), 1);
    EXPECT_EQ(value.GetCounterValue(), 2);

    const std::string original = CZavTestTempDir::Read(path.c_str());
    struct Edit
    {
        const char* from;
        const char* to;
        int result;
    };
    // The edit table keeps pointers into this string and into signature, so both must stay alive
    // and unchanged while the loop runs.
    const std::string lowerSig = [&] {
        std::string s = signature.c_str();
        for (char& c : s)
        {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        return s;
    }();
    // Counter, time stamp and uid are covered by the signature and give -24 when changed. The key
    // ID is not covered, so that edit still verifies. The last edit shows that the hex digits are
    // compared with regard to case.
    const Edit edits[] = {
        {"\"counter\":\"5\"", "\"counter\":\"6\"", -24},
        {"\"timestamp\":\"1700000000\"", "\"timestamp\":\"1700000001\"", -24},
        {"\"uid\":\"0123", "\"uid\":\"1123", -24},
        {"\"datastorekeyid\":\"K1\"", "\"datastorekeyid\":\"K2\"", 1},
        {signature.c_str(), lowerSig.c_str(), -24},
    };
    for (const Edit& e : edits)
    {
        // Each edit starts from the original text, so the changes do not add up.
        std::string text = original;
        const size_t at = text.find(e.from);
        ASSERT_NE(at, std::string::npos) << e.from;
        text.replace(at, strlen(e.from), e.to);
        dir.Write("metering.json", text);
        EXPECT_EQ(file.Verify(testKey(), &info), e.result) << e.to;
    }
}

TEST(CMeteringFile, MissingFileIsMinusEightAndTheWriteLeavesNoTemporaryFile)
{
    CZavTestTempDir dir;
    CMeteringFile file(PString((dir / "metering.json").c_str()));
    CMetering m;
    stP_RETURNINFO info = {};
    EXPECT_EQ(file.Read(m, &info), -8);
    EXPECT_STREQ(info.m_szMessage, "Failed to stat meteringfile\n");
    EXPECT_EQ(file.Delete(&info), -8);

    ASSERT_EQ(file.Write(record(1, 2, 3), &info), 1);
    // Writes over the existing file, which must leave a single directory entry.
    ASSERT_EQ(file.Write(record(4, 5, 6), &info), 1);
    int entries = 0;
    if (DIR* folder = opendir(dir.Path().c_str()))
    {
        while (dirent* entry = readdir(folder))
        {
            // Skips "." and "..", which readdir also returns.
            entries += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(folder);
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(file.Read(m, &info), 1);

    // Write does not create the parent directory, so the result is -8.
    CMeteringFile nowhere(PString((dir / "missing/metering.json").c_str()));
    EXPECT_EQ(nowhere.Write(record(1, 2, 3), &info), -8);
    EXPECT_STREQ(info.m_szMessage, "Failed to open meteringfile\n");
}
