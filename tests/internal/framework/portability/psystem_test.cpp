/*
 * Checks the system calls behind psystem.h: error texts, platform, host, user and group lookups,
 * disk space, running commands, and loading modules. The tests compare results with what the
 * operating system reports directly, and pin return codes at the exact buffer sizes where they
 * change. Return code 1 means success; zero and negative codes separate the ways of failing, and
 * the message record carries the reason. The module tests work on files in a temporary folder, and
 * one of them routes log output through a hook into a shared list, which must be emptied before
 * each load it examines.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "psystem.h"
#include "zavtesttempdir.h"

namespace
{
// Filled by collectLog while it is installed as the log hook. Each entry starts with the level, so
// the first character of an entry tells the level as long as it is a single digit.
std::vector<std::string> g_logLines;
void collectLog(int level, const char* text)
{
    g_logLines.push_back(std::to_string(level) + " " + text);
}

// Puts a private copy of the test module into dir, so a test can change its mode and owner without
// touching the built file. The stream is a temporary that closes at the end of its statement, so
// all bytes are on file before the mode is set. The explicit chmod makes the mode 0755 whatever
// the umask is.
std::string copyModuleTo(const CZavTestTempDir& dir, const std::string& name)
{
    const std::string path = dir / name;
    const std::string bytes = CZavTestTempDir::Read(ZAV_TEST_MODULE);
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), 0755);
    return path;
}
} // namespace

TEST(ReturnInfo, SystemTextOfAnErrorNumber)
{
    stP_RETURNINFO info;
    EXPECT_EQ(1, P_getReturnInfo(ENOENT, &info));
    EXPECT_STREQ(strerror(ENOENT), info.m_szMessage);
    // A number without a system error of its own still counts as success and yields some text.
    EXPECT_EQ(1, P_getReturnInfo(123456, &info));
    EXPECT_STRNE("", info.m_szMessage);
    EXPECT_EQ(-1, P_getReturnInfo(ENOENT, nullptr));
}

TEST(SystemInfo, PlatformName)
{
    char buffer[16];
    unsigned int size = 0;
    stP_RETURNINFO info{};
    // A null buffer turns the call into a size query: it answers -16 and stores the bytes needed.
    // "Linux_x64" has 9 characters, so with the terminator that is 10.
    EXPECT_EQ(-16, P_getPlatformName(nullptr, &size, &info));
    EXPECT_EQ(10u, size);
    // One byte short: the text would fit but its terminator would not.
    size = 9;
    EXPECT_EQ(-16, P_getPlatformName(buffer, &size, &info));
    EXPECT_STREQ("Buffer too small!", info.m_szMessage);
    size = 10;
    EXPECT_EQ(1, P_getPlatformName(buffer, &size, &info));
    EXPECT_STREQ("Linux_x64", buffer);
    EXPECT_EQ(-1, P_getPlatformName(buffer, nullptr, &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
}

TEST(SystemInfo, HostAndUserNames)
{
    std::vector<char> buffer(512);
    // Linux host names have at most 64 characters, so 100 bytes would hold the name. The call
    // still answers -16: the size offered is judged, not the length of the actual name.
    EXPECT_EQ(-16, P_getHostName(buffer.data(), 100));
    EXPECT_EQ(-1, P_getHostName(nullptr, 512));
    EXPECT_EQ(-1, P_getHostName(buffer.data(), 0));
    ASSERT_EQ(1, P_getHostName(buffer.data(), 512));
    char expected[512] = {};
    gethostname(expected, sizeof(expected));
    EXPECT_STREQ(expected, buffer.data());

    // 256 is the smallest size accepted; 255 is refused however short the user's name is.
    EXPECT_EQ(-16, P_getUserName(buffer.data(), 255));
    EXPECT_EQ(-1, P_getUserName(nullptr, 256));
    ASSERT_EQ(1, P_getUserName(buffer.data(), 256));
    // The expected name belongs to the effective user, which differs from the real one in a
    // process that switched ids.
    const struct passwd* self = getpwuid(geteuid());
    ASSERT_NE(nullptr, self);
    EXPECT_STREQ(self->pw_name, buffer.data());
}

TEST(SystemInfo, UserWithoutANameEntryGivesItsId)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to take an unnamed uid";
    }
    // The statement runs in a child process, because setuid cannot be undone there and would strip
    // root from the tests that follow. The child exits with 2 if the id has a name or cannot be
    // taken, 1 if the answer is wrong and 0 if the name is the id in decimal.
    EXPECT_EXIT(
        {
            if (getpwuid(54321) != nullptr || setuid(54321) != 0)
            {
                _exit(2);
            }
            char name[256];
            _exit(P_getUserName(name, sizeof(name)) == 1 && strcmp(name, "54321") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SystemInfo, AddressOfAHost)
{
    stP_RETURNINFO info{};
    char buffer[16];
    unsigned int size = 0;
    EXPECT_EQ(-1, P_getIpAddressForHost("", buffer, &size, &info));
    EXPECT_STREQ("Null input", info.m_szMessage);
    EXPECT_EQ(-1, P_getIpAddressForHost(nullptr, buffer, &size, &info));
    EXPECT_EQ(-1, P_getIpAddressForHost("localhost", buffer, nullptr, &info));
    EXPECT_EQ(-16, P_getIpAddressForHost("localhost", nullptr, &size, &info));
    EXPECT_EQ(16u, size);
    size = sizeof(buffer);
    EXPECT_EQ(1, P_getIpAddressForHost("localhost", buffer, &size, &info));
    EXPECT_STREQ("127.0.0.1", buffer);
    size = 9;
    EXPECT_EQ(-16, P_getIpAddressForHost("127.0.0.1", buffer, &size, &info));
    // Clears the earlier message, so the text found below must come from the failed lookup. The
    // .invalid domain is reserved and never resolves.
    memset(&info, 0, sizeof(info));
    size = sizeof(buffer);
    EXPECT_EQ(-12, P_getIpAddressForHost("no-such-host.invalid", buffer, &size, &info));
    EXPECT_STRNE("", info.m_szMessage);
}

TEST(SystemInfo, GroupIdsAndDiskSpace)
{
    stP_RETURNINFO info{};
    // Starts at a value that is neither 0 nor -1, so both results below prove that the call wrote
    // it.
    long long gid = 7;
    // The name of group 0 is looked up because it is not the same on every system.
    const struct group* root = getgrgid(0);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(1, P_getGroupIdFromName(root->gr_name, &gid, &info));
    EXPECT_EQ(0, gid);
    EXPECT_EQ(-8, P_getGroupIdFromName("no-such-group-zav", &gid, &info));
    EXPECT_EQ(-1, gid);
    EXPECT_STREQ("Not found!", info.m_szMessage);
    EXPECT_EQ(-1, P_getGroupIdFromName(nullptr, &gid, &info));

    unsigned int mb = 0;
    ASSERT_EQ(1, P_getDiskFreeSpace("/tmp", &mb));
    struct statvfs st;
    statvfs("/tmp", &st);
    // Blocks open to unprivileged users times the fragment size gives bytes, and the shift turns
    // them into MiB: 262144 blocks of 4096 bytes are 1024.
    const unsigned long long expected = (static_cast<unsigned long long>(st.f_bavail) * st.f_frsize) >> 20;
    // Other processes may write to /tmp between the two readings, hence the tolerance of 64 MiB.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(mb), 64.0);
    EXPECT_EQ(0, P_getDiskFreeSpace("/no/such/path", &mb));
    EXPECT_EQ(-1, P_getDiskFreeSpace(nullptr, &mb));
}

TEST(SystemInfo, PathToExecutableAndPid)
{
    stP_RETURNINFO info{};
    char buffer[4096];
    ASSERT_EQ(1, P_getPathToExecutable(buffer, sizeof(buffer), &info));
    EXPECT_EQ('/', buffer[0]);
    // Ties the test to the name of its executable: renaming the binary breaks this line.
    EXPECT_NE(nullptr, strstr(buffer, "test_framework_portability"));
    EXPECT_EQ(-16, P_getPathToExecutable(buffer, 4, &info));
    EXPECT_EQ(-1, P_getPathToExecutable(nullptr, 10, &info));
    EXPECT_STREQ("Null input", info.m_szMessage);
    EXPECT_EQ(static_cast<int>(getpid()), P_getpid());
}

TEST(Execute, ExitStatusesAndMessages)
{
    CZavTestTempDir dir;
    const std::string marker = dir / "ran";
    // Exit status 0 gives 1, another status gives 0 with a message, and a command the shell cannot
    // find gives -8. A shell that kills itself by signal also gives 0, but with an empty message.
    const struct
    {
        std::string command;
        int rc;
        const char* message;
    } cases[] = {
        {"true", 1, ""},
        {"false", 0, "Executed process terminated with error"},
        {"zav-no-such-command-here", -8, "Executable not found"},
        {"kill -TERM $$", 0, ""},
        {"touch '" + marker + "' && exit 0", 1, ""},
    };
    for (const auto& c : cases)
    {
        stP_RETURNINFO info;
        // The stale text must be gone afterwards even on success, so callers never read a message
        // left by an earlier call.
        strcpy(info.m_szMessage, "stale");
        EXPECT_EQ(c.rc, P_execute(c.command.c_str(), static_cast<unsigned int>(c.command.size()), &info))
            << c.command;
        EXPECT_STREQ(c.message, info.m_szMessage) << c.command;
    }
    EXPECT_EQ(0, access(marker.c_str(), F_OK));

    // The command starts with nothing blocked or ignored, whatever the
    // calling thread blocks and the process ignores.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t block;
    sigset_t oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    // SIGPIPE is bit 0x1000 of the ignored set, SIGTERM 0x4000 of the blocked one.
    const std::string clean = "i=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
                              "b=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/self/status); "
                              "[ $((0x$i & 0x1000)) -eq 0 ] && [ $((0x$b & 0x4000)) -eq 0 ]";
    // The shell script exits with 0 only if both bits are clear; an inherited mask or ignored
    // signal would turn the result into 0.
    EXPECT_EQ(1, P_execute(clean.c_str(), static_cast<unsigned int>(clean.size()), nullptr));
    // Mask and handler belong to the test process, so both are put back before other tests run.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
    // Only the given length counts.
    EXPECT_EQ(1, P_execute("true; false", 4, nullptr));

    stP_RETURNINFO info{};
    EXPECT_EQ(-1, P_execute(nullptr, 4, &info));
    EXPECT_STREQ("Null input", info.m_szMessage);
    EXPECT_EQ(-1, P_execute("true", 0, &info));
}

TEST(Modules, LoadLookUpAndUnload)
{
    stP_RETURNINFO info{};
    void* module = nullptr;
    ASSERT_EQ(1, P_loadLoadModule(&module, ZAV_TEST_MODULE, &info)) << info.m_szMessage;
    void* address = nullptr;
    ASSERT_EQ(1, P_getFuncAddress(&module, &address, "zavTestModuleAnswer", &info));
    // The address is valid only while the module stays loaded, so it is called before the unload
    // below.
    EXPECT_EQ(42, reinterpret_cast<int (*)()>(address)());

    char path[4096];
    EXPECT_EQ(1, P_getPathToLoadModule("zavtestmodule", address, path, sizeof(path), &info));
    char resolved[4096];
    // The reported path has links resolved, so the expected one must be resolved too.
    ASSERT_NE(nullptr, realpath(ZAV_TEST_MODULE, resolved));
    EXPECT_STREQ(resolved, path);
    // The address still lies in the module, but the name does not match its file, and both must
    // agree.
    EXPECT_EQ(0, P_getPathToLoadModule("othername", address, path, sizeof(path), &info));
    EXPECT_STREQ("The specified module could not be found", info.m_szMessage);
    EXPECT_EQ(-16, P_getPathToLoadModule("zavtestmodule", address, path, 8, &info));
    EXPECT_STREQ("Buffer too small!", info.m_szMessage);
    EXPECT_EQ(-1, P_getPathToLoadModule("", address, path, sizeof(path), &info));
    EXPECT_STREQ("Null input", info.m_szMessage);

    memset(&info, 0, sizeof(info));
    EXPECT_EQ(0, P_getFuncAddress(&module, &address, "noSuchSymbol", &info));
    EXPECT_NE(nullptr, strstr(info.m_szMessage, "noSuchSymbol"));
    EXPECT_EQ(-1, P_getFuncAddress(&module, &address, "", &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);

    EXPECT_EQ(1, P_unloadLoadModule(&module, &info));
    EXPECT_EQ(nullptr, module);
    // Unloading clears the handle, and unloading a cleared handle succeeds, so cleanup code may
    // call it twice. A null pointer to the handle is refused instead.
    EXPECT_EQ(1, P_unloadLoadModule(&module, &info));
    EXPECT_EQ(-46, P_getFuncAddress(&module, &address, "zavTestModuleAnswer", &info));
    EXPECT_STREQ("Object is not initialized!", info.m_szMessage);
    EXPECT_EQ(-1, P_unloadLoadModule(nullptr, &info));
}

TEST(Modules, BadPathsAndFiles)
{
    CZavTestTempDir dir;
    stP_RETURNINFO info{};
    void* module = nullptr;
    EXPECT_EQ(-1, P_loadLoadModule(nullptr, ZAV_TEST_MODULE, &info));
    EXPECT_EQ(-1, P_loadLoadModule(&module, "", &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    EXPECT_EQ(-8, P_loadLoadModule(&module, (dir / "missing.plm").c_str(), &info));
    const std::string junk = dir.Write("junk.plm", "not a library");
    chmod(junk.c_str(), 0755);
    // File and folder get modes that pass the permission check, so the load fails on the content
    // with 0 and not with -6.
    chmod(dir.Path().c_str(), 0755);
    EXPECT_EQ(0, P_loadLoadModule(&module, junk.c_str(), &info));
    EXPECT_STRNE("", info.m_szMessage);
    EXPECT_EQ(nullptr, module);
}

// Modules that others could have changed are refused, and the resolved path
// goes to the log.
TEST(Modules, RefusesFilesOthersCouldChange)
{
    CZavTestTempDir dir;
    chmod(dir.Path().c_str(), 0755);
    // Without root this is the caller's own id, but then the foreign-owner case is skipped and the
    // value goes unused.
    const uid_t other = geteuid() == 0 ? 12345 : geteuid();
    // Each refused row breaks one condition and keeps the rest acceptable: 0775 lets the group
    // write, 0757 lets everyone write, and a writable folder counts like a writable file because
    // its entries can be replaced.
    struct Case
    {
        const char* name;
        mode_t fileMode;
        mode_t folderMode;
        bool foreignOwner;
        int rc;
    } cases[] = {
        {"fine.plm", 0755, 0755, false, 1},           {"groupwritable.plm", 0775, 0755, false, -6},
        {"worldwritable.plm", 0757, 0755, false, -6}, {"folder-group.plm", 0755, 0775, false, -6},
        {"folder-world.plm", 0755, 0757, false, -6},  {"foreign.plm", 0755, 0755, true, -6},
    };
    P_setLogHook(collectLog);
    for (const auto& c : cases)
    {
        if (c.foreignOwner && geteuid() != 0)
        {
            continue; // only root can hand a file to another user
        }
        const std::string path = copyModuleTo(dir, c.name);
        // Must follow the copy, which sets 0755 itself.
        chmod(path.c_str(), c.fileMode);
        if (c.foreignOwner)
        {
            // A group of -1 leaves the file's group as it is.
            ASSERT_EQ(0, chown(path.c_str(), other, static_cast<gid_t>(-1)));
        }
        chmod(dir.Path().c_str(), c.folderMode);
        g_logLines.clear();
        stP_RETURNINFO info{};
        void* module = nullptr;
        // Through a relative-looking detour, so the logged path is resolved.
        const std::string detour = dir.Path() + "/./" + c.name;
        EXPECT_EQ(c.rc, P_loadLoadModule(&module, detour.c_str(), &info))
            << c.name << " " << info.m_szMessage;
        // Stops the test on a mismatch, since the lines below index the first entry.
        ASSERT_EQ(1u, g_logLines.size()) << c.name;
        EXPECT_NE(std::string::npos, g_logLines[0].find(path)) << g_logLines[0];
        // A successful load logs at level 4, a refusal at level 2.
        EXPECT_EQ(c.rc == 1 ? '4' : '2', g_logLines[0][0]);
        if (c.rc != 1)
        {
            EXPECT_NE(nullptr, strstr(info.m_szMessage, path.c_str())) << info.m_szMessage;
        }
        P_unloadLoadModule(&module, nullptr);
        // Restores the folder, so the next row is judged by its own modes alone.
        chmod(dir.Path().c_str(), 0755);
    }
    // A bare name would be searched along the library path: refused.
    g_logLines.clear();
    void* module = nullptr;
    EXPECT_EQ(-6, P_loadLoadModule(&module, "libc.so.6", nullptr));
    EXPECT_EQ(1u, g_logLines.size());
    // Takes the hook out again, so loads in other tests no longer add to the list.
    P_setLogHook(nullptr);
}
