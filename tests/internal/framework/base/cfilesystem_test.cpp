/*
 * Checks path joining and splitting, directory listing, and creating and removing directories. The
 * path functions are tested on text alone, the others on a real temporary directory. Listings and
 * splits deliver through reference parameters, and the tests fill these with leftovers first to
 * show that old content is replaced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cfilesystem.h"
#include "zavtesttempdir.h"

namespace
{
// A directory yields its entries in no fixed order, so names are sorted before they are compared.
std::vector<std::string> Sorted(const std::deque<PString>& names)
{
    std::vector<std::string> out;
    for (const auto& n : names)
    {
        out.push_back(n.c_str());
    }
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(FileSystem, ConstructPath)
{
    // Slashes at the joint collapse into one: "dir//" and "/name" give "dir/name". An empty
    // directory adds no separator, so "name" stays relative and "/abs" stays absolute.
    const struct
    {
        const char* directory;
        const char* name;
        const char* path;
    } cases[] = {
        {"dir//", "/name", "dir/name"}, {"", "name", "name"},    {"/", "etc", "/etc"},
        {"a/b", "c", "a/b/c"},          {"a", "//c/d", "a/c/d"}, {"", "/abs", "/abs"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.path, CFileSystem::ConstructPath(c.directory, c.name).c_str())
            << c.directory << " + " << c.name;
    }
    EXPECT_STREQ("/", CFileSystem::GetPathSeparator().c_str());
}

TEST(FileSystem, DirectoryFromPath)
{
    // The split is at the last slash, which belongs to neither part. "/file" is the exception: the
    // directory is empty and the name keeps its slash.
    const struct
    {
        const char* path;
        const char* directory;
        const char* name;
    } cases[] = {{"/var/log/server.log", "/var/log", "server.log"},
                 {"logs/a", "logs", "a"},
                 {"file", "", "file"},
                 {"/file", "", "/file"},
                 {"dir/", "dir", ""}};
    for (const auto& c : cases)
    {
        PString directory("x");
        PString name("y");
        EXPECT_EQ(1, CFileSystem::GetDirectoryFromPath(c.path, directory, name));
        EXPECT_STREQ(c.directory, directory.c_str()) << c.path;
        EXPECT_STREQ(c.name, name.c_str()) << c.path;
    }
}

TEST(FileSystem, ListsFilesByFilterAndDirectories)
{
    CZavTestTempDir dir;
    for (const char* name : {"server.log", "server.log.1", "other.txt", "log"})
    {
        dir.Write(name, "x");
    }
    // This name matches the filter too, but a directory must not appear among the files.
    mkdir((dir / "archive.log").c_str(), 0700);

    std::deque<PString> names = {PString("stale")};
    EXPECT_EQ(1, CFileSystem::ListFiles(dir.Path().c_str(), names, ".log"));
    // The filter may match anywhere in the name: "server.log.1" passes, while "log" lacks the dot
    // and is left out.
    EXPECT_EQ((std::vector<std::string>{"server.log", "server.log.1"}), Sorted(names));
    EXPECT_EQ(1, CFileSystem::ListFiles(dir.Path().c_str(), names, ""));
    EXPECT_EQ(4u, names.size());
    EXPECT_EQ(1, CFileSystem::ListDirectories(dir.Path().c_str(), names));
    EXPECT_EQ((std::vector<std::string>{".", "..", "archive.log"}), Sorted(names));

    // A missing directory gives 0 and still empties the list, so no earlier names survive.
    EXPECT_EQ(0, CFileSystem::ListFiles((dir / "missing").c_str(), names, ""));
    EXPECT_TRUE(names.empty());
}

TEST(FileSystem, CreateAndRemoveDirectories)
{
    CZavTestTempDir dir;
    const PString sub((dir / "sub").c_str());
    stP_RETURNINFO info{};
    EXPECT_EQ(1, CFileSystem::CreateDirectory(sub, &info));
    EXPECT_EQ(-5, CFileSystem::CreateDirectory(sub, &info));
    EXPECT_STRNE("", info.m_szMessage);
    EXPECT_EQ(1, CFileSystem::RemoveDirectory(sub, &info));
    // The info pointer is optional: null is accepted even when the call fails.
    EXPECT_EQ(-8, CFileSystem::RemoveDirectory(sub, nullptr));
    unsigned int size = 0;
    EXPECT_EQ(-8, CFileSystem::GetFileSize(sub, size));
}
