/*
 * Exercises the portable file layer on a real file system: calls that open, read, write, copy,
 * move and list run in temporary folders, and their integer results are compared with exact codes.
 * Most calls report success as 1, a missing path as -8 and an unusable argument as -1. Checks that
 * need dropped privileges or a lowered file size limit run in a child process, so the test process
 * keeps its own. The full-disk tests share one helper, pointed either at a full device or at a
 * size-limited file. Steps within a test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pfile.h"
#include "zavtesttempdir.h"

namespace
{
// Runs body in a child process without root's bypass of access checks.
template <typename Body> void AsUnprivileged(Body body)
{
    // Dropping root cannot be undone, hence the child. The group goes first, because after setuid
    // the process would no longer have the right to change it. The child's memory is invisible to
    // the parent, so the verdict of body travels only as an exit code.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            {
                // Code 2 keeps a failed privilege drop apart from a body that returned false.
                // _exit also skips the exit handlers and the flushing of stdio buffers inherited
                // from the parent.
                _exit(2);
            }
            _exit(body() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace

TEST(OpenFile, MapsMissingAndDeniedFiles)
{
    CZavTestTempDir dir;
    FILE* f = nullptr;
    // A failed open must leave the caller with a null stream as well as the code for a missing
    // file.
    EXPECT_EQ(-8, P_openFile(&f, (dir / "missing").c_str(), "rb"));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(-1, P_openFile(nullptr, "x", "rb"));
    EXPECT_EQ(-1, P_openFile(&f, nullptr, "rb"));
    EXPECT_EQ(-1, P_openFile(&f, "x", nullptr));

    const std::string secret = dir.Write("secret", "x");
    // Mode 0 denies the file itself, while 0755 on the folder lets another user pass through it,
    // so the refusal comes from the file and not from the path.
    chmod(secret.c_str(), 0);
    chmod(dir.Path().c_str(), 0755);
    AsUnprivileged(
        [&]
        {
            FILE* g = nullptr;
            return P_openFile(&g, secret.c_str(), "rb") == -6;
        });

    ASSERT_EQ(1, P_openFile(&f, dir.Write("plain", "x").c_str(), "rb"));
    // The descriptor must be marked close-on-exec, or programs started by this process would
    // inherit the open file.
    EXPECT_NE(0, fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(1, P_closeFile(&f));
    EXPECT_EQ(nullptr, f);
    // The first close has set f to null, and closing a null stream counts as success, so cleanup
    // code may call it twice.
    EXPECT_EQ(1, P_closeFile(&f));
}

TEST(ReadFile, EndOfFileEvenWithData)
{
    CZavTestTempDir dir;
    FILE* f = nullptr;
    ASSERT_EQ(1, P_openFile(&f, dir.Write("sixty", std::string(60, 'a')).c_str(), "rb"));
    unsigned char buffer[100];
    // Starts at a value that no read here delivers, so a call that forgets to set the count is
    // noticed.
    unsigned int count = 99;
    EXPECT_EQ(1, P_readFile(f, buffer, 10, &count));
    EXPECT_EQ(10u, count);
    // 50 of the 60 bytes are left, so a request for 100 delivers them together with the
    // end-of-file code -2. A caller must therefore use count even when the result is not 1.
    EXPECT_EQ(-2, P_readFile(f, buffer, 100, &count));
    EXPECT_EQ(50u, count);
    EXPECT_EQ(-2, P_readFile(f, buffer, 100, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(-1, P_readFile(f, buffer, 0, &count));
    EXPECT_EQ(-1, P_readFile(nullptr, buffer, 1, &count));

    // Seeking after the end was met must make the stream readable again: from offset 55 the
    // remaining 60 - 55 = 5 bytes arrive.
    EXPECT_EQ(1, P_seek(f, 55));
    EXPECT_EQ(-2, P_readFile(f, buffer, 100, &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(1, P_rewind(f));
    // Asking for exactly the 60 bytes present is a whole read and returns 1; the end is reported
    // only when a request goes beyond it.
    EXPECT_EQ(1, P_readFile(f, buffer, 60, &count));
    P_closeFile(&f);
}

TEST(WriteFile, WritesPrintsAndReopens)
{
    CZavTestTempDir dir;
    const std::string path = dir / "out";
    FILE* f = nullptr;
    ASSERT_EQ(1, P_openFile(&f, path.c_str(), "wb"));
    unsigned int count = 0;
    EXPECT_EQ(1, P_writeFile(f, "abc", 3, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(-1, P_writeFile(f, "abc", 0, &count));
    // Success is 0 here, unlike the 1 that the neighbouring calls return.
    EXPECT_EQ(0, P_fprintFile(f, "%d-%s\n", 42, "x"));
    EXPECT_EQ(-1, P_fprintFile(nullptr, "x"));
    // The text may still sit in the stream's buffer, so it has to be flushed before the file is
    // read through its path.
    EXPECT_EQ(1, P_flushFile(f));
    EXPECT_EQ("abc42-x\n", CZavTestTempDir::Read(path));

    const std::string other = dir / "other";
    EXPECT_EQ(1, P_freopen(nullptr, &f, other.c_str(), "w"));
    P_fprintFile(f, "moved");
    // A failed reopen returns 0 and leaves f null. The old stream is finished all the same: its
    // text is found in the file below without a flush in between.
    EXPECT_EQ(0, P_freopen(nullptr, &f, (dir / "no/such/folder").c_str(), "w"));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ("moved", CZavTestTempDir::Read(other));
}

namespace
{
// The call that first forces bytes out to the device. The numeric values also label failures and
// name the size-limited files.
enum class eFullStep
{
    Flush,
    Seek,
    Close,
    LargeWrite,
};

// Buffered bytes, then the step that has to meet the full file system: 0
// when every result tells the truth, else the number of the result that lied.
int FullDiskCase(const char* path, eFullStep step)
{
    FILE* f = nullptr;
    if (P_openFile(&f, path, "wb") != 1)
    {
        return 1;
    }
    // 65536 bytes are more than a usual stdio buffer holds, so a write of this size reaches the
    // device at once instead of waiting for a flush.
    static char data[1 << 16] = {};
    unsigned int count = 0;
    if (step == eFullStep::LargeWrite)
    {
        const int rc = P_writeFile(f, data, sizeof(data), &count);
        P_closeFile(&f);
        // A failed write must also admit a short count; claiming all 65536 bytes would hide the
        // loss.
        return rc == 0 && count < sizeof(data) ? 0 : 2;
    }
    // 100 bytes fit in the stream's buffer, so this write succeeds even on a full device and the
    // error is left for the chosen step to meet.
    if (P_writeFile(f, data, 100, &count) != 1 || count != 100)
    {
        P_closeFile(&f);
        return 3;
    }
    int rc = 1;
    switch (step)
    {
    case eFullStep::Flush:
        rc = P_flushFile(f);
        break;
    case eFullStep::Seek:
        // Moving the position first writes out the pending bytes, so the seek is where the lost
        // data has to show.
        rc = P_seek(f, 0);
        break;
    default:
        // Close is judged here and returns directly, since the shared cleanup below is meant for a
        // stream that is still open.
        rc = P_closeFile(&f);
        // The stream is gone, also after a failed close.
        return rc == 0 && f == nullptr ? 0 : 4;
    }
    // Only releases the stream. Its result is ignored because the verdict rests on the step that
    // ran before.
    P_closeFile(&f);
    return rc == 0 ? 0 : 5;
}

constexpr eFullStep kFullSteps[] = {eFullStep::Flush, eFullStep::Seek, eFullStep::Close,
                                    eFullStep::LargeWrite};
} // namespace

TEST(FullDisk, FlushSeekCloseAndWriteReportIt)
{
    // Writes to this Linux device fail as if the disk had no space left, which gives the error
    // without filling a real disk.
    if (access("/dev/full", W_OK) != 0)
    {
        GTEST_SKIP() << "no writable /dev/full";
    }
    for (const eFullStep step : kFullSteps)
    {
        EXPECT_EQ(0, FullDiskCase("/dev/full", step)) << static_cast<int>(step);
    }
}

TEST(FullDisk, FileSizeLimitIsReportedLikeAFullDisk)
{
    CZavTestTempDir dir;
    for (const eFullStep step : kFullSteps)
    {
        const std::string path = dir / ("limited" + std::to_string(static_cast<int>(step)));
        // The limit applies to a whole process, so it is set in a child. Ignoring SIGXFSZ turns
        // the overrun into a failed write instead of a fatal signal. With 16 bytes allowed,
        // neither the 100 buffered bytes nor the 65536-byte write can go out whole.
        EXPECT_EXIT(
            {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                limit.rlim_cur = 16;
                limit.rlim_max = 16;
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                {
                    // Differs from the codes 1 to 5 of FullDiskCase, so a limit that could not be
                    // set is told apart from a wrong result.
                    _exit(9);
                }
                _exit(FullDiskCase(path.c_str(), step));
            },
            ::testing::ExitedWithCode(0), "")
            << static_cast<int>(step);
    }
}

// The stream's error flag stays set after one failure; a later write that
// goes whole is still a success.
TEST(WriteFile, AnEarlierErrorDoesNotFailAWholeWrite)
{
    CZavTestTempDir dir;
    const std::string path = dir / "out";
    FILE* f = nullptr;
    ASSERT_EQ(1, P_openFile(&f, path.c_str(), "wb"));
    char buffer[4];
    unsigned int count = 0;
    // Reading a write-only stream fails and sets its error flag. The result is 0 and not -2, so an
    // error is not mistaken for the end of the file. The write below must then be judged by the
    // bytes it took, not by that flag.
    EXPECT_EQ(0, P_readFile(f, buffer, sizeof(buffer), &count));
    EXPECT_EQ(1, P_writeFile(f, "abc", 3, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1, P_closeFile(&f));
    EXPECT_EQ("abc", CZavTestTempDir::Read(path));
}

TEST(FileStatus, SizePropertiesReadOnlyAndUnlink)
{
    CZavTestTempDir dir;
    const std::string path = dir.Write("f", "12345");
    unsigned int size = 0;
    EXPECT_EQ(1, P_getFileSize(path.c_str(), &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(-8, P_getFileSize((dir / "none").c_str(), &size));

    // Only read and write bits are applied and execute bits are dropped: 0755 becomes 0644, 0777
    // becomes 0666, and 0111 leaves nothing.
    struct
    {
        unsigned int bits;
        mode_t mode;
    } modes[] = {{0755, 0644}, {0600, 0600}, {0777, 0666}, {0111, 0}};
    for (const auto& m : modes)
    {
        EXPECT_EQ(1, P_setFileProperties(path.c_str(), m.bits));
        struct stat st;
        stat(path.c_str(), &st);
        EXPECT_EQ(m.mode, st.st_mode & 0777) << std::oct << m.bits;
    }
    EXPECT_EQ(-8, P_setFileProperties((dir / "none").c_str(), 0600));

    unsigned char readOnly = 9;
    // The last row of the table left the file with mode 0, so it is made writable again before the
    // query.
    chmod(path.c_str(), 0644);
    EXPECT_EQ(1, P_isReadOnly(path.c_str(), &readOnly));
    EXPECT_EQ(0, readOnly);
    EXPECT_EQ(-8, P_isReadOnly((dir / "none").c_str(), &readOnly));
    // Root may write whatever the mode says, so the read-only answer can only be checked from an
    // unprivileged child, which again needs a folder it can enter.
    chmod(path.c_str(), 0444);
    chmod(dir.Path().c_str(), 0755);
    AsUnprivileged(
        [&]
        {
            unsigned char flag = 9;
            return P_isReadOnly(path.c_str(), &flag) == 1 && flag == 1;
        });

    EXPECT_EQ(-1, P_unlink(""));
    EXPECT_EQ(1, P_unlink(path.c_str()));
    // The file went with the call before, so a second unlink reports it missing.
    EXPECT_EQ(-8, P_unlink(path.c_str()));
}

TEST(CopyFile, ChunksAndEmptySources)
{
    CZavTestTempDir dir;
    // Sizes around the copy loop's edges: nothing at all, less than one chunk, exactly one chunk,
    // and two chunks with a 3-byte rest.
    struct Case
    {
        const char* name;
        size_t size;
    } cases[] = {{"empty", 0}, {"small", 17}, {"chunk", P_COPY_CHUNK}, {"more", 2 * P_COPY_CHUNK + 3}};
    for (const auto& c : cases)
    {
        std::string contents(c.size, 0);
        for (size_t i = 0; i < c.size; ++i)
        {
            // i * 7 alone repeats every 256 bytes, so mixed-up chunks could look alike. The i /
            // 1000 term shifts the pattern: offset 0 gives 0, while offset 1024 gives 7168 + 1,
            // which is 1 in the low byte.
            contents[i] = static_cast<char>(i * 7 + i / 1000);
        }
        const std::string source = dir.Write(c.name, contents);
        const std::string destination = dir / (std::string(c.name) + ".copy");
        // These 25 bytes are longer than the empty and the 17-byte source, so a copy that fails to
        // truncate would leave a tail behind.
        dir.Write(std::string(c.name) + ".copy", "old contents that must go");
        EXPECT_EQ(1, P_copyFile(source.c_str(), destination.c_str())) << c.name;
        EXPECT_EQ(contents, CZavTestTempDir::Read(destination)) << c.name;
    }
    EXPECT_EQ(-8, P_copyFile((dir / "none").c_str(), (dir / "dest").c_str()));
    // A missing source must not leave an empty destination file behind.
    EXPECT_NE(0, access((dir / "dest").c_str(), F_OK));
    EXPECT_EQ(-1, P_copyFile(nullptr, "x"));
    // Onto itself, also under another name: refused, contents kept.
    const std::string small = dir / "small";
    const std::string before = CZavTestTempDir::Read(small);
    EXPECT_EQ(-1, P_copyFile(small.c_str(), small.c_str()));
    // A hard link is the same file under a different path, so comparing path strings would not
    // detect it, and truncating the destination would wipe the source.
    ASSERT_EQ(0, link(small.c_str(), (dir / "hardlink").c_str()));
    EXPECT_EQ(-1, P_copyFile(small.c_str(), (dir / "hardlink").c_str()));
    EXPECT_EQ(before, CZavTestTempDir::Read(small));
    // The source exists this time: a missing destination folder gives the same -8.
    EXPECT_EQ(-8, P_copyFile((dir / "small").c_str(), (dir / "no/folder").c_str()));
}

TEST(MoveFile, RenamesOrCopiesAcrossFileSystems)
{
    CZavTestTempDir dir;
    const std::string source = dir.Write("a", "payload");
    EXPECT_EQ(1, P_moveFile(source.c_str(), (dir / "b").c_str()));
    EXPECT_EQ("payload", CZavTestTempDir::Read(dir / "b"));
    EXPECT_NE(0, access(source.c_str(), F_OK));
    EXPECT_EQ(-8, P_moveFile(source.c_str(), (dir / "c").c_str()));
    EXPECT_EQ(-1, P_moveFile(nullptr, "x"));

    // /dev/shm is another file system than /tmp here.
    CZavTestTempDir shm("/dev/shm");
    if (shm.Path().empty())
    {
        GTEST_SKIP() << "no /dev/shm";
    }
    // A rename cannot cross file systems, so the move has to copy the contents and then delete the
    // source.
    EXPECT_EQ(1, P_moveFile((dir / "b").c_str(), (shm / "b").c_str()));
    EXPECT_EQ("payload", CZavTestTempDir::Read(shm / "b"));
    EXPECT_NE(0, access((dir / "b").c_str(), F_OK));

    // A source that cannot be deleted: the copy and the source both stay.
    EXPECT_EQ(-3, P_moveFile("/proc/self/status", (dir / "status").c_str()));
    // The separate code -3 tells this half-done move from a plain failure: the data has arrived
    // and only the source is left over.
    EXPECT_EQ(0, access((dir / "status").c_str(), F_OK));
}

namespace
{
// The umask of the process for a scope.
class ScopedUmask
{
public:
    // umask() sets the new mask and returns the old one in the same call, so the saved value comes
    // straight from it. The mask is shared by the whole process, so it has to be put back at the
    // end of the scope.
    explicit ScopedUmask(mode_t mask) : m_saved(umask(mask)) {}
    ~ScopedUmask() { umask(m_saved); }
    // A copy would restore the mask a second time, at the wrong moment.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};

// A failed stat yields 07777, which matches no mode expected here, so a missing file cannot pass.
// The mask also keeps the set-id and sticky bits, so an unwanted one would show.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}
} // namespace

// A copy, and so a move across file systems, keeps the permission bits of
// the source whatever the umask and whatever mode an earlier destination had.
TEST(CopyFile, KeepsTheSourceMode)
{
    CZavTestTempDir dir;
    // With mask 0 a file created with default bits would end up 0666 rather than 0600. Mask 077
    // would cut 0755 down to 0700. Mode 0444 needs the data written although the finished copy is
    // not writable.
    struct Case
    {
        mode_t source;
        mode_t mask;
        bool destinationExists;
    } cases[] = {
        {0600, 0, false}, {0600, 0, true}, {0640, 022, false}, {0755, 077, true}, {0444, 0, false},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        ScopedUmask mask(c.mask);
        const std::string source = dir.Write("source" + std::to_string(n), "secret");
        // chmod ignores the umask, so the source gets exactly the mode of the table row.
        ASSERT_EQ(0, chmod(source.c_str(), c.source));
        const std::string destination = dir / ("copy" + std::to_string(n++));
        if (c.destinationExists)
        {
            // Write takes a name inside the folder, so the folder path and the slash after it are
            // cut off.
            dir.Write(destination.substr(dir.Path().size() + 1), "old");
            // Truncating an existing file keeps its mode, so this 0666 would survive unless the
            // copy sets the mode explicitly.
            ASSERT_EQ(0, chmod(destination.c_str(), 0666));
        }
        EXPECT_EQ(1, P_copyFile(source.c_str(), destination.c_str())) << destination;
        EXPECT_EQ(c.source, ModeOf(destination)) << std::oct << c.source << " mask " << c.mask;
        EXPECT_EQ("secret", CZavTestTempDir::Read(destination));
    }

    CZavTestTempDir shm("/dev/shm");
    if (shm.Path().empty())
    {
        GTEST_SKIP() << "no /dev/shm";
    }
    // A zero mask removes nothing, so 0600 can only come from the move carrying the mode over.
    ScopedUmask mask(0);
    const std::string secret = dir.Write("secret", "key");
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    ASSERT_EQ(1, P_moveFile(secret.c_str(), (shm / "secret").c_str()));
    EXPECT_EQ(0600u, ModeOf(shm / "secret"));
}

TEST(Basename, PartAfterTheLastSlash)
{
    // The capacity includes the terminator: "server.log" has 10 characters, so 10 is refused with
    // -16 and 11 is enough. A path that ends in a slash has no name and gives -1.
    struct Case
    {
        const char* path;
        unsigned int size;
        int rc;
        const char* name;
    } cases[] = {
        {"/var/log/server.log", 32, 1, "server.log"},
        {"server.log", 32, 1, "server.log"},
        {"/var/log/server.log", 10, -16, ""},
        {"/var/log/server.log", 11, 1, "server.log"},
        {"/var/log/", 32, -1, ""},
    };
    for (const auto& c : cases)
    {
        char out[32] = {};
        EXPECT_EQ(c.rc, P_basename(c.path, static_cast<unsigned int>(strlen(c.path)), out, c.size)) << c.path;
        if (c.rc == 1)
        {
            EXPECT_STREQ(c.name, out);
        }
    }
    char out[8];
    EXPECT_EQ(1, P_basename("/ab/cd/ef", 5, out, sizeof(out))); // only the first 5 bytes count
    // The length of 5 cuts the path to "/ab/c", which leaves "c" after its last slash.
    EXPECT_STREQ("c", out);
}

TEST(FileList, FlagsEntriesAndWorksInDeepFolders)
{
    CZavTestTempDir dir;
    // A folder whose path is far longer than 260 bytes.
    std::string deep = dir.Path();
    // Each level adds a slash and 60 letters, so six levels add 366 bytes while each single name
    // stays short enough for the file system.
    for (int i = 0; i < 6; ++i)
    {
        deep += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    }
    ASSERT_GT(deep.size(), 300u);
    std::ofstream(deep + "/file.txt") << "x";
    mkdir((deep + "/sub").c_str(), 0700);
    // Both targets are relative and resolve from the deep folder, not from the current directory.
    // Links are followed, so "link" counts as a regular file and "dirlink" does not.
    symlink("file.txt", (deep + "/link").c_str());
    symlink("sub", (deep + "/dirlink").c_str());

    // The count of 77 with no entries is stale on purpose; the call must overwrite it and not
    // build on it.
    stP_FILELIST list = {77, nullptr};
    ASSERT_EQ(1, P_getFileList(deep.c_str(), &list));
    // Folder order is unspecified, so entries are compared by name. The names are copied into the
    // map and outlive the list.
    std::map<std::string, unsigned int> flags;
    for (unsigned int i = 0; i < list.m_ui4Count; ++i)
    {
        flags[list.m_pEntries[i].m_szName] = list.m_pEntries[i].m_ui4NotRegularFile;
    }
    EXPECT_EQ(1, P_getFileListFree(&list));
    const std::map<std::string, unsigned int> expected = {{".", 1},   {"..", 1},   {"file.txt", 0},
                                                          {"sub", 1}, {"link", 0}, {"dirlink", 1}};
    EXPECT_EQ(expected, flags);

    // A folder that cannot be listed gives 0 and an empty list, which may still be passed to the
    // free call.
    EXPECT_EQ(0, P_getFileList((dir / "missing").c_str(), &list));
    EXPECT_EQ(0u, list.m_ui4Count);
    EXPECT_EQ(1, P_getFileListFree(&list));
    EXPECT_EQ(-1, P_getFileList(nullptr, &list));
}

TEST(FileList, GrowsPastItsFirstThousandEntries)
{
    CZavTestTempDir dir;
    for (int i = 0; i < 2100; ++i)
    {
        // The temporary stream creates an empty file and closes it at once, so no descriptors pile
        // up over the 2100 rounds.
        std::ofstream(dir / std::to_string(i));
    }
    stP_FILELIST list = {0, nullptr};
    ASSERT_EQ(1, P_getFileList(dir.Path().c_str(), &list));
    // The 2100 files plus "." and "..", which are listed but not counted as regular below.
    EXPECT_EQ(2102u, list.m_ui4Count);
    unsigned int regular = 0;
    for (unsigned int i = 0; i < list.m_ui4Count; ++i)
    {
        regular += list.m_pEntries[i].m_ui4NotRegularFile == 0 ? 1 : 0;
    }
    EXPECT_EQ(2100u, regular);
    P_getFileListFree(&list);
}

TEST(Directories, CreateRemoveChangeAndTest)
{
    CZavTestTempDir dir;
    stP_RETURNINFO info;
    const std::string sub = dir / "sub";
    // A successful call must clear a message left from earlier use.
    strcpy(info.m_szMessage, "stale");
    EXPECT_EQ(1, P_createDirectory(sub.c_str(), &info));
    EXPECT_STREQ("", info.m_szMessage);
    struct stat st;
    stat(sub.c_str(), &st);
    EXPECT_EQ(0700u, st.st_mode & 0777);

    struct Case
    {
        int (*call)(const char*, stP_RETURNINFO*);
        std::string path;
        int rc;
    } cases[] = {
        {P_createDirectory, sub, -5},
        {P_createDirectory, dir / "no/such", -8},
        {P_removeDirectory, dir / "none", -8},
        {P_removeDirectory, sub + "/.", -1},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so the non-empty message expected below must come from this very
        // call.
        memset(&info, 0, sizeof(info));
        EXPECT_EQ(c.rc, c.call(c.path.c_str(), &info)) << c.path;
        EXPECT_STRNE("", info.m_szMessage) << c.path;
    }
    std::ofstream(sub + "/f");
    EXPECT_EQ(0, P_removeDirectory(sub.c_str(), &info)); // not empty
    unlink((sub + "/f").c_str());
    // The message argument is optional: null is accepted.
    EXPECT_EQ(1, P_removeDirectory(sub.c_str(), nullptr));

    unsigned char isDir = 9;
    EXPECT_EQ(1, P_isDirectory(dir.Path().c_str(), &isDir));
    EXPECT_EQ(1, isDir);
    EXPECT_EQ(1, P_isDirectory(dir.Write("f", "").c_str(), &isDir));
    EXPECT_EQ(0, isDir);
    EXPECT_EQ(-8, P_isDirectory(sub.c_str(), &isDir));

    // The current directory belongs to the whole process, so it is saved here and restored below
    // before other code relies on relative paths.
    char cwd[4096];
    ASSERT_EQ(1, P_getCurrentDirectory(cwd, sizeof(cwd)));
    EXPECT_EQ(1, P_changeDirectory(dir.Path().c_str()));
    char now[4096];
    EXPECT_EQ(1, P_getCurrentDirectory(now, sizeof(now)));
    // Three bytes cannot hold this path with its terminator, so the call fails with 0.
    EXPECT_EQ(0, P_getCurrentDirectory(now, 3));
    EXPECT_EQ(1, P_changeDirectory(cwd));
    EXPECT_EQ(-8, P_changeDirectory((dir / "none").c_str()));
    EXPECT_EQ(-1, P_changeDirectory(""));
}
