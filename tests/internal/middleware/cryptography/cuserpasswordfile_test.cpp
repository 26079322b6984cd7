/*
 * Tests the file that keeps a user name and password in scrambled form. Pairs are saved and loaded
 * back, and hand-made records go through the same scrambler to reach contents that Save would
 * refuse to write. The plain form is the name, a line feed and the password, which explains most
 * of the refused values. Load also checks who may read the file, so files prepared here for a
 * later check get mode 0600 first.
 */
#include "cpersistentscramble.h"
#include "cuserpasswordfile.h"
#include "pscramble.h"
#include "zavtesttempdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace
{

// Every test starts with an empty directory of its own.
class UserPasswordFileTest : public ::testing::Test
{
protected:
    // A credentials file with the given plain content, as a writer of the
    // format would leave it.
    std::string WriteRecord(const std::string& name, const std::string& plain)
    {
        CByteBuffer in(reinterpret_cast<const unsigned char*>(plain.data()),
                       static_cast<unsigned int>(plain.size()));
        CByteBuffer record;
        EXPECT_EQ(CPersistentScramble(SCR_METHOD_201).Scramble(in, record), 1);
        const std::string path = m_dir.Write(
            name, std::string(reinterpret_cast<const char*>(record.GetData()), record.GetCount()));
        // Load refuses a file that others can read, so without this the content would not be
        // reached.
        chmod(path.c_str(), 0600);
        return path;
    }

    // The error's own text, without the code that follows it.
    static std::string ErrorText(const CUserPasswordFile& file)
    {
        const std::string text = file.GetErrorText().c_str();
        // Without a " [" in the text, find returns npos and the whole text is kept.
        return text.substr(0, text.find(" ["));
    }

    CZavTestTempDir m_dir;
};

TEST_F(UserPasswordFileTest, SavedPairLoadsBackFromAnOwnerOnlyFile)
{
    CUserPasswordFile writer;
    writer.SetUsername("db admin");
    writer.SetPassword("p@ss word!");
    const std::string path = m_dir / "dbup.bin";
    ASSERT_EQ(writer.Save(path.c_str()), 1);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CUserPasswordFile reader;
    ASSERT_EQ(reader.Load(path.c_str()), 1);
    EXPECT_STREQ(reader.GetUsername().c_str(), "db admin");
    EXPECT_STREQ(reader.GetPassword().c_str(), "p@ss word!");

    // Save() goes to the remembered file; the replacement leaves no temporary behind.
    reader.SetPassword("changed");
    // Load remembered the path, so no argument is needed. Unlike a fresh object, this one has a
    // file to go to, and it may replace that file.
    ASSERT_EQ(reader.Save(), 1);
    CUserPasswordFile again;
    ASSERT_EQ(again.Load(path.c_str()), 1);
    EXPECT_STREQ(again.GetPassword().c_str(), "changed");
    DIR* dir = opendir(m_dir.Path().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] != '.')
        {
            // Copied into a string, as the entry may be overwritten by the next readdir.
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    // Comparing the whole list makes an additional listed name fail the test.
    EXPECT_EQ(names, std::vector<std::string>{"dbup.bin"});
}

TEST_F(UserPasswordFileTest, ReadsFilesOfTheProtectionLayerWriter)
{
    const std::string path = m_dir / "pin.bin";
    // The lengths 8 and 6 count the characters without a terminator. The mode is not adjusted
    // afterwards, so the file as this writer leaves it has to pass Load's permission check.
    ASSERT_EQ(P_ScrambleUserPasswordFile(path.c_str(), "slotuser", 8, "123456", 6, nullptr), 1);
    CUserPasswordFile reader;
    ASSERT_EQ(reader.Load(path.c_str()), 1);
    EXPECT_STREQ(reader.GetUsername().c_str(), "slotuser");
    EXPECT_STREQ(reader.GetPassword().c_str(), "123456");
}

TEST_F(UserPasswordFileTest, SaveRefusesWhatCouldNotBeReadBack)
{
    struct Case
    {
        const char* user;
        const char* password;
    };
    // The line feed separates the two fields in the file, so neither may contain one, not even at
    // the end of the password. Empty fields are refused as well.
    const Case cases[] = {
        {"admin", ""}, {"", "secret"}, {"ad\nmin", "secret"}, {"admin", "sec\nret"}, {"admin", "secret\n"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.user) + "|" + c.password);
        CUserPasswordFile file;
        file.SetUsername(c.user);
        file.SetPassword(c.password);
        const std::string path = m_dir / "refused.bin";
        EXPECT_EQ(file.Save(path.c_str()), -1);
        struct stat st;
        // The refusal comes before a file is created, so nothing is left at the path.
        EXPECT_NE(stat(path.c_str(), &st), 0);
    }
    CUserPasswordFile noPath;
    noPath.SetUsername("a");
    noPath.SetPassword("b");
    EXPECT_EQ(noPath.Save(), -1);
    EXPECT_EQ(ErrorText(noPath), "Error. No filename was provided");
    // With both fields valid and a path given, the missing folder is the remaining reason to fail.
    EXPECT_EQ(noPath.Save((m_dir / "no/such/folder/file.bin").c_str()), -8);
    EXPECT_EQ(ErrorText(noPath), "Failed to open user/password file");
}

TEST_F(UserPasswordFileTest, ContentIsSplitAtTheLastLineFeed)
{
    struct Case
    {
        std::string plain;
        const char* user;
        const char* password;
    };
    // In the first case the trailing line feeds are dropped before the split, otherwise the
    // password would be empty. The second shows that Load accepts a line feed in the name,
    // although Save would not write it. In the third the password ends at the zero byte; the
    // length 14 is needed to carry the bytes behind it.
    const Case cases[] = {
        {"user\npass\n\n", "user", "pass"},
        {"first\nsecond\npass", "first\nsecond", "pass"},
        {std::string("user\npass\0junk", 14), "user", "pass"},
    };
    for (const Case& c : cases)
    {
        CUserPasswordFile file;
        ASSERT_EQ(file.Load(WriteRecord("split.bin", c.plain).c_str()), 1);
        EXPECT_STREQ(file.GetUsername().c_str(), c.user);
        EXPECT_STREQ(file.GetPassword().c_str(), c.password);
    }
}

TEST_F(UserPasswordFileTest, LoadFailuresKeepTheFields)
{
    const std::string empty = m_dir.Write("empty.bin", "");
    chmod(empty.c_str(), 0600);
    // The content is valid, so the mode 0644 is the sole reason for its refusal.
    const std::string open = WriteRecord("open.bin", "user\npass");
    chmod(open.c_str(), 0644);
    const std::string garbage = m_dir.Write("garbage.bin", std::string(24, 'z'));
    chmod(garbage.c_str(), 0600);
    // Far larger than a real record. It shares its text with the garbage case, so just the code
    // tells the two apart.
    const std::string huge = m_dir.Write("huge.bin", std::string(20000, 'z'));
    chmod(huge.c_str(), 0600);

    struct Case
    {
        std::string path;
        int code;
        const char* text;
    };
    // The last three records decode correctly and fail on their content: no line feed, nothing
    // before it, or nothing after it.
    const Case cases[] = {
        {m_dir / "missing.bin", -8, "Failed to stat user/password file"},
        {empty, -1, "Failed to read user/password file"},
        {open, -6, "User/password file may be read by others or belongs to another user"},
        {garbage, -202, "Failed to decode user/password file contents"},
        {huge, -203, "Failed to decode user/password file contents"},
        {WriteRecord("noseparator.bin", "justoneword"), -7, "Failed to parse user/password file contents"},
        {WriteRecord("leading.bin", "\npassword"), -7, "Failed to parse user/password file contents"},
        {WriteRecord("emptypassword.bin", "user\n"), -7, "Failed to parse user/password file contents"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        CUserPasswordFile file;
        // Values that appear in none of the files, so a partly applied Load would be noticed.
        file.SetUsername("kept");
        file.SetPassword("kept too");
        EXPECT_EQ(file.Load(c.path.c_str()), c.code);
        EXPECT_EQ(ErrorText(file), c.text);
        EXPECT_STREQ(file.GetUsername().c_str(), "kept");
        EXPECT_STREQ(file.GetPassword().c_str(), "kept too");
    }
}

} // namespace

namespace
{

// Tries every shortened form of a valid record and every single-byte change, which makes two
// damaged files per byte of the record.
TEST_F(UserPasswordFileTest, DamagedFilesGiveCodesNotCrashes)
{
    CUserPasswordFile writer;
    writer.SetUsername("operator");
    writer.SetPassword("correct horse");
    const std::string good = m_dir / "good.bin";
    ASSERT_EQ(writer.Save(good.c_str()), 1);
    const std::string record = CZavTestTempDir::Read(good);

    std::vector<std::string> damaged;
    // Starts with the empty file and stops one byte short of the full record, so the intact one is
    // not among them.
    for (size_t length = 0; length < record.size(); ++length)
    {
        damaged.push_back(record.substr(0, length));
    }
    for (size_t at = 0; at < record.size(); ++at)
    {
        std::string flipped = record;
        // XOR with a nonzero value always changes the byte, so each of these contents differs from
        // the record.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        damaged.push_back(flipped);
    }
    for (const std::string& content : damaged)
    {
        const std::string path = m_dir.Write("damaged.bin", content);
        chmod(path.c_str(), 0600);
        CUserPasswordFile reader;
        const int rc = reader.Load(path.c_str());
        // A flip inside the data may still decode; the pair then differs, never crashes.
        if (rc == 1)
        {
            // One changed field is enough; just the exact original pair counts as a failure.
            EXPECT_FALSE(reader.GetUsername() == PString("operator") &&
                         reader.GetPassword() == PString("correct horse") && content != record);
        }
        else
        {
            // A refusal has to come with a text, whatever its code is.
            EXPECT_NE(ErrorText(reader), "");
        }
    }
}

} // namespace
