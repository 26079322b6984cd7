/*
 * Exercises a file wrapper on real files in a temporary directory. One object is taken through
 * open, write, flush, seek, read and close, lines are read from it, and static helpers are run on
 * paths alone. The calls answer with integer codes: 1 is success, -8 a path that does not exist,
 * and -2 a read that met the end of the file, even if it delivered bytes first.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "cbytebuffer.h"
#include "cfile.h"
#include "pstring.h"
#include "zavtesttempdir.h"

TEST(File, OpenKeepsThePathAndCloseNeedsAStream)
{
    CZavTestTempDir dir;
    CFile file;
    EXPECT_EQ(0, file.IsOpen());
    // Without an open stream these four calls answer -1, whereas ReadLine on a closed file, tested
    // further down, answers 0.
    EXPECT_EQ(-1, file.Close());
    EXPECT_EQ(-1, file.Seek(0));
    EXPECT_EQ(-1, file.Rewind());
    EXPECT_EQ(-1, file.Flush());

    const std::string missing = dir / "missing";
    EXPECT_EQ(-8, file.Open(missing.c_str(), "rb"));
    // A failed open still records the name, so it can be used in an error message.
    EXPECT_STREQ(missing.c_str(), file.GetFileName().c_str());

    const std::string path = dir / "data";
    ASSERT_EQ(1, file.Open(path.c_str(), "wb"));
    EXPECT_EQ(1, file.IsOpen());
    unsigned int count = 0;
    EXPECT_EQ(1, file.Write(reinterpret_cast<const unsigned char*>("hello"), 5, &count));
    EXPECT_EQ(1, file.Flush());
    unsigned int size = 0;
    // The flush comes before the size is asked for, because the five bytes may sit in the stream's
    // buffer until then.
    EXPECT_EQ(1, file.GetFileSize(size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(1, file.Close());
    EXPECT_EQ(0, file.IsOpen());
    EXPECT_STREQ(path.c_str(), file.GetFileName().c_str());

    ASSERT_EQ(1, file.Open(path.c_str(), "rb"));
    ASSERT_EQ(1, file.Open(path.c_str(), "rb")); // the first stream is closed, not lost
    EXPECT_EQ(1, file.Seek(3));
    unsigned char buffer[8];
    // Offset 3 of "hello" leaves two bytes, so a request for eight ends at the end of the file:
    // -2, with count set to 2.
    EXPECT_EQ(-2, file.Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ("lo", std::string(reinterpret_cast<char*>(buffer), count));
}

TEST(File, ReadLineAppendsLinesAndTheUnterminatedTail)
{
    CZavTestTempDir dir;
    // A line this long must come back whole from one call, whatever chunk size the reader uses.
    const std::string longLine(1500, 'L');
    CFile file;
    ASSERT_EQ(1, file.Open(dir.Write("lines", "one\n" + longLine + "\n\nlast").c_str(), "rb"));
    struct
    {
        int rc;
        std::string text;
    } expected[] = {{1, "one\n"}, {1, longLine + "\n"}, {1, "\n"}, {-2, "last"}, {-2, ""}};
    for (const auto& e : expected)
    {
        // The prefix shows that ReadLine appends to the caller's string. The newline is kept,
        // "last" has none and comes with -2, and a further call adds nothing and repeats -2.
        PString line("prefix:");
        EXPECT_EQ(e.rc, file.ReadLine(line));
        EXPECT_EQ("prefix:" + e.text, std::string(line.c_str()));
    }
    file.Close();
    PString line;
    EXPECT_EQ(0, file.ReadLine(line));
}

TEST(File, SuffixOfTheName)
{
    // The suffix follows the last dot of the last path component: the dot in "a.d" does not count
    // for "file", and ".bashrc" is all suffix.
    const struct
    {
        const char* name;
        const char* suffix;
    } cases[] = {{"server.log", "log"}, {"a.tar.gz", "gz"},    {".bashrc", "bashrc"},    {"README", ""},
                 {"name.", ""},         {"/var/a.d/file", ""}, {"/var/a.d/f.cfg", "cfg"}};
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.suffix, CFile::GetFileSuffix(c.name).c_str()) << c.name;
    }
}

TEST(File, StaticCopyRenameRemoveAndProperties)
{
    CZavTestTempDir dir;
    const PString source(dir.Write("a", "contents").c_str());
    const PString copy((dir / "b").c_str());
    const PString moved((dir / "c").c_str());
    EXPECT_EQ(1, CFile::Copy(source, copy));
    EXPECT_EQ(1, CFile::Rename(copy, moved));
    EXPECT_EQ("contents", CZavTestTempDir::Read(moved.c_str()));
    EXPECT_EQ(1, CFile::SetProperties(moved, 0700));
    unsigned int size = 0;
    EXPECT_EQ(1, CFile::GetFileSize(moved, size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(1, CFile::Remove(moved));
    EXPECT_EQ(-8, CFile::Remove(moved));
}

TEST(File, ReadContentsFillsTheBuffer)
{
    CZavTestTempDir dir;
    const std::string big(5000, 'b');
    CByteBuffer buffer;
    ASSERT_EQ(1, CFile::ReadContents(dir.Write("big", big).c_str(), buffer));
    EXPECT_EQ(5000u, buffer.GetCount());
    EXPECT_EQ(big, std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount()));

    // A smaller file reuses the capacity; an empty one leaves the buffer.
    ASSERT_EQ(1, CFile::ReadContents(dir.Write("small", "xyz").c_str(), buffer));
    EXPECT_EQ(3u, buffer.GetCount());
    EXPECT_EQ(1, CFile::ReadContents(dir.Write("empty", "").c_str(), buffer));
    EXPECT_EQ(3u, buffer.GetCount());
    EXPECT_EQ(-8, CFile::ReadContents((dir / "none").c_str(), buffer));
}

// Bytes still buffered meet the full device only at the close.
TEST(File, CloseReportsDataThatCouldNotBeWritten)
{
    if (access("/dev/full", W_OK) != 0)
    {
        // /dev/full fails writes for lack of space and is not present on all systems, hence a skip
        // and not a failure.
        GTEST_SKIP() << "no writable /dev/full";
    }
    CFile file;
    ASSERT_EQ(1, file.Open("/dev/full", "wb"));
    unsigned int count = 0;
    EXPECT_EQ(1, file.Write(reinterpret_cast<const unsigned char*>("hello"), 5, &count));
    // Close reports the failed write with 0, yet the file counts as closed afterwards, so no
    // stream is left to retry on.
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(0, file.IsOpen());
}
