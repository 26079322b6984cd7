/*
 * Checks a node identity made of a UID, a host id and a version, first in memory and as JSON, then
 * as a scrambled file. The UID differs between two identities, while the host id is a hash that
 * comes out the same again on the same machine. That repeatability is what lets the file be
 * verified: the stored host id is compared with one calculated afresh.
 */
#include "cnodeuid.h"
#include "cnodeuidfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "chash.h"
#include "cptlibenv.h"
#include "zavtesttempdir.h"

namespace
{
// The length counts characters, two per byte: 32 for a 16-byte UID and 40 for a 20-byte SHA-1
// digest. Lower-case digits fail.
bool upperHex(const PString& text, unsigned int length)
{
    if (text.size() != length)
    {
        return false;
    }
    for (unsigned int i = 0; i < text.size(); ++i)
    {
        const char c = text[static_cast<int>(i)];
        // isdigit is undefined for negative values, which a plain char may hold, hence the cast.
        if (!(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
        {
            return false;
        }
    }
    return true;
}
} // namespace

TEST(CNodeUID, NewIdentityIsVersionOneWithUpperCaseHexIds)
{
    CCptLibStart lib;
    CNodeUID identity;
    stP_RETURNINFO info = {};
    ASSERT_EQ(identity.SetUID(), 1);
    ASSERT_EQ(identity.SetHostID(&info), 1) << info.m_szMessage;
    EXPECT_EQ(identity.GetVersion(), PString("1"));
    EXPECT_TRUE(upperHex(identity.GetUID(), 32)) << identity.GetUID().c_str();
    EXPECT_TRUE(upperHex(identity.GetHostID(), 40)) << identity.GetHostID().c_str();

    CNodeUID other;
    ASSERT_EQ(other.SetUID(), 1);
    EXPECT_NE(other.GetUID(), identity.GetUID());
    PString again;
    ASSERT_EQ(CNodeUID::GenerateHostID(again, &info), 1);
    EXPECT_EQ(again, identity.GetHostID());
}

TEST(CNodeUID, HostIdHashesTheAddressAsAZeroPaddedField)
{
    // SHA-1 of "host" followed by "1.2.3.4" and zeros up to 512 bytes.
    PString id;
    ASSERT_EQ(CNodeUID::ComputeHostID("host", "1.2.3.4", id, nullptr), 1);
    PString other;
    ASSERT_EQ(CNodeUID::ComputeHostID("hosu", "1.2.3.4", other, nullptr), 1);
    EXPECT_NE(id, other);
    EXPECT_EQ(id.size(), 40u);
    std::string input = "host";
    std::string field(512, '\0');
    // Seven characters replace seven zeros, so the field keeps its 512 bytes and the hashed input
    // is 4 + 512 = 516 bytes long.
    field.replace(0, 7, "1.2.3.4");
    input += field;
    CByteBuffer digest(64u);
    CHash sha1(45);
    ASSERT_EQ(sha1.Hash(reinterpret_cast<const unsigned char*>(input.data()),
                        static_cast<unsigned int>(input.size()), digest),
              1);
    PString expected;
    // To match the 40-character id, the buffer must now hold the 20 digest bytes, not the 64 it
    // was created with.
    digest.ToHex(expected);
    EXPECT_EQ(id, expected);
}

TEST(CNodeUID, JsonIsOneCompactLineWithSortedMembers)
{
    CNodeUID identity;
    ASSERT_EQ(identity.FromJSON("{\"uid\":\"AB\",\"hostid\":\"CD\",\"version\":\"7\"}", nullptr), 1);
    PString text;
    ASSERT_EQ(identity.ToJSON(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"hostid\":\"CD\",\"uid\":\"AB\",\"version\":\"7\"}\n");
}

TEST(CNodeUID, FromJsonCases)
{
    struct Case
    {
        const char* text;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"[1,2]", -7, "Unexpected message structure"},
        {"{\"hostid\":\"A\",\"version\":\"1\"}", 1, ""},
        {"/* comment */ {\"uid\":\"U\"}", 1, ""},
        {"{\"uid\":", -7, "Failed to parse response: "},
        {"{\"uid\":5}", -7, "Unexpected message structure"},
    };
    for (const Case& c : cases)
    {
        CNodeUID identity;
        // Zeroed for each row, so a message left by an earlier row cannot satisfy this one.
        stP_RETURNINFO info = {};
        EXPECT_EQ(identity.FromJSON(c.text, &info), c.result) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The empty message of the accepted rows matches whatever text is there.
        EXPECT_EQ(std::string(info.m_szMessage).rfind(c.message, 0), 0u) << c.text << ": " << info.m_szMessage;
    }
}

TEST(CNodeUIDFile, WrittenOwnerOnlyReadBackAndVerifiedOnThisHost)
{
    CCptLibStart lib;
    CZavTestTempDir dir;
    const PString path((dir / "nodeuid.bin").c_str());
    CNodeUID identity;
    stP_RETURNINFO info = {};
    ASSERT_EQ(identity.SetUID(), 1);
    ASSERT_EQ(identity.SetHostID(&info), 1);
    CNodeUIDFile file(path);
    ASSERT_EQ(file.Write(identity, &info), 1) << info.m_szMessage;

    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Scrambled: the UID does not show in the file.
    EXPECT_EQ(CZavTestTempDir::Read(path.c_str()).find(identity.GetUID().c_str()), std::string::npos);

    // A fresh object, so equal ids can only have come out of the file.
    CNodeUID read;
    ASSERT_EQ(file.Read(read, &info), 1) << info.m_szMessage;
    EXPECT_EQ(read.GetUID(), identity.GetUID());
    EXPECT_EQ(read.GetHostID(), identity.GetHostID());
    EXPECT_EQ(file.VerifyHostID(&info), 1) << info.m_szMessage;
}

TEST(CNodeUIDFile, ForeignMissingAndDamagedFilesAreTold)
{
    CZavTestTempDir dir;
    const PString path((dir / "nodeuid.bin").c_str());
    CNodeUIDFile file(path);
    stP_RETURNINFO info = {};

    // Nothing is written yet: a missing file gives 0, which callers can tell from the -8 of a
    // foreign host.
    EXPECT_EQ(file.VerifyHostID(&info), 0);
    EXPECT_STREQ(info.m_szMessage, "Failed to stat nodeuidfile\n");

    CNodeUID foreign;
    // Four characters can never equal a calculated 40-character host id, so this record is foreign
    // on whatever machine runs the test.
    ASSERT_EQ(foreign.FromJSON("{\"hostid\":\"00AA\",\"uid\":\"0123\",\"version\":\"1\"}", nullptr), 1);
    ASSERT_EQ(file.Write(foreign, &info), 1);
    EXPECT_EQ(file.VerifyHostID(&info), -8);
    EXPECT_STREQ(info.m_szMessage,
                 "HostID in nodeuidfile did not match the calculated generated hostuid for the host");

    // Replaces the valid record at the same path, so reading and verifying both meet damaged
    // contents.
    dir.Write("nodeuid.bin", "not a scrambled record");
    CNodeUID read;
    EXPECT_NE(file.Read(read, &info), 1);
    EXPECT_NE(file.VerifyHostID(&info), 1);

    EXPECT_EQ(file.Delete(&info), 1);
    // The first call removed the file, so this one has nothing to remove and leaves the message
    // checked next.
    EXPECT_NE(file.Delete(&info), 1);
    EXPECT_STREQ(info.m_szMessage, "Failed to remove nodeuidfile!\n");
}
