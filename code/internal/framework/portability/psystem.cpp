/*
 * Wraps Linux calls for system facts, child processes and shared libraries behind return codes,
 * with an optional message record for the reason of a failure. Failures that carry a text leave
 * through fail(), which stores a given text, or failErrno(), which has P_getReturnInfo turn an
 * error number into one. Module work has an order: P_loadLoadModule checks and opens a library,
 * P_getFuncAddress needs the handle it stored, and P_unloadLoadModule closes and clears it. The
 * log hook is shared by the whole process, so it must be installed before the first load if that
 * load's lines are to be seen.
 */
#include "psystem.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "creturncode.h"
#include "pchar.h"

extern char** environ;

namespace
{
// Atomic because one thread may install or replace the hook while another is logging.
std::atomic<P_LOG_HOOK> g_logHook{nullptr};

constexpr char kPlatformName[] = "Linux_x64";
constexpr unsigned int kHostNameSize = 512;
constexpr unsigned int kUserNameSize = 256;
constexpr unsigned int kAddressSize = 16;
constexpr int kLevelSevere = 2;
constexpr int kLevelInfo = 4;

void setMessage(stP_RETURNINFO* info, const char* text)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
}

int fail(stP_RETURNINFO* info, int rc, const char* text)
{
    setMessage(info, text);
    return rc;
}

// The error number is a parameter, so callers can pass errno as well as the numbers that some
// calls return directly.
int failErrno(stP_RETURNINFO* info, int rc, int err)
{
    P_getReturnInfo(err, info);
    return rc;
}

// dlerror() hands out its text once and then clears it, so the result is kept in a variable
// instead of calling it a second time.
const char* loaderError(const char* fallback)
{
    const char* text = dlerror();
    return text != nullptr && text[0] != 0 ? text : fallback;
}

// Why a module file or folder may not be loaded; empty when it may.
std::string moduleRefusal(const char* what, const struct stat& st)
{
    const uid_t self = geteuid();
    if (st.st_uid != 0 && st.st_uid != self)
    {
        return std::string(what) + " belongs to uid " + std::to_string(st.st_uid);
    }
    // Mode 0755 passes; 0775 carries the group write bit and is refused, even when the group has
    // no other members.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        return std::string(what) + " is writable by group or others";
    }
    return std::string();
}

int refuseModule(stP_RETURNINFO* info, const std::string& path, const std::string& reason)
{
    const std::string text = "Refused to load module " + path + ": " + reason;
    // Logged before the message is stored, so a refusal leaves a trace even when the caller passes
    // no info.
    P_log(kLevelSevere, text.c_str());
    return fail(info, RC_ACCESS_DENIED, text.c_str());
}
} // namespace

int P_getReturnInfo(int errnum, stP_RETURNINFO* info)
{
    if (info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    char text[P_RETURNINFO_SIZE];
    // This strerror_r returns the text and may point to a constant string instead of filling the
    // local array, so only the returned pointer may be used.
    const char* message = strerror_r(errnum, text, sizeof(text));
    // A text that cannot be stored leaves an empty message rather than an old one, and the
    // function still reports success.
    if (P_setInfoMessage(message, info->m_szMessage) != RC_SUCCESS)
    {
        memset(info->m_szMessage, 0, P_RETURNINFO_SIZE);
    }
    return RC_SUCCESS;
}

void P_setLogHook(P_LOG_HOOK hook)
{
    g_logHook.store(hook);
}

void P_log(int level, const char* text)
{
    // Loaded once, so the pointer that is tested is also the one called, even if the hook is
    // replaced in between.
    const P_LOG_HOOK hook = g_logHook.load();
    if (hook != nullptr && text != nullptr)
    {
        hook(level, text);
    }
}

int P_getPlatformName(char* buffer, unsigned int* size, stP_RETURNINFO* info)
{
    if (size == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    // A null buffer is a size query and leaves info untouched; a short buffer also gets the
    // message. Both report 10: nine characters of "Linux_x64" and the terminating zero.
    if (buffer == nullptr || *size < sizeof(kPlatformName))
    {
        const bool asked = buffer == nullptr;
        *size = sizeof(kPlatformName);
        return asked ? RC_BUFFER_TOO_SMALL
                     : fail(info, RC_BUFFER_TOO_SMALL, CReturnCode::Text(RC_BUFFER_TOO_SMALL));
    }
    memcpy(buffer, kPlatformName, sizeof(kPlatformName));
    return RC_SUCCESS;
}

int P_getHostName(char* buffer, unsigned int size)
{
    if (buffer == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (size < kHostNameSize)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    if (gethostname(buffer, size) != 0)
    {
        return RC_FAILED;
    }
    // gethostname() need not terminate a name it had to cut, so the last byte is forced to zero.
    buffer[size - 1] = 0;
    return RC_SUCCESS;
}

int P_getUserName(char* buffer, unsigned int size)
{
    if (buffer == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (size < kUserNameSize)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    const uid_t uid = geteuid();
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 when the system names no limit; 16384 bytes is then the starting size.
    std::vector<char> scratch(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int err;
    // ERANGE means the scratch space was too small for the entry, so it doubles until the lookup
    // fits. The strings in entry point into scratch, which must therefore outlive the copy of
    // pw_name.
    while ((err = getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found)) == ERANGE)
    {
        scratch.resize(scratch.size() * 2);
    }
    if (found != nullptr)
    {
        return P_strncpy(buffer, size, entry.pw_name, static_cast<unsigned int>(strlen(entry.pw_name)));
    }
    // Lookups may report a missing user with one of these numbers instead of 0. They fall through
    // to the numeric id, so uid 1000 without an entry yields "1000"; other errors fail.
    if (err != 0 && err != EPERM && err != ENOENT && err != EBADF && err != ESRCH)
    {
        return RC_FAILED;
    }
    const std::string id = std::to_string(uid);
    return P_strncpy(buffer, size, id.c_str(), static_cast<unsigned int>(id.size()));
}

int P_getIpAddressForHost(const char* host, char* buffer, unsigned int* size, stP_RETURNINFO* info)
{
    if (host == nullptr || host[0] == 0 || size == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    if (buffer == nullptr)
    {
        *size = kAddressSize;
        return RC_BUFFER_TOO_SMALL;
    }
    struct addrinfo hints = {};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    const int err = getaddrinfo(host, nullptr, &hints, &found);
    if (err != 0 || found == nullptr)
    {
        return fail(info, RC_UNREACHABLE, err != 0 ? gai_strerror(err) : "Host not found");
    }
    char text[INET_ADDRSTRLEN] = {};
    // The address lies inside the resolver's list, so it is converted to text before the list is
    // freed.
    const bool converted =
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr, text,
                  sizeof(text)) != nullptr;
    freeaddrinfo(found);
    if (!converted)
    {
        return fail(info, RC_FAILED, "Could not convert host address to string");
    }
    const int rc = P_strncpy(buffer, *size, text, static_cast<unsigned int>(strlen(text)));
    if (rc == RC_BUFFER_TOO_SMALL)
    {
        setMessage(info, CReturnCode::Text(RC_BUFFER_TOO_SMALL));
    }
    return rc;
}

int P_getGroupIdFromName(const char* name, long long* gid, stP_RETURNINFO* info)
{
    if (name == nullptr || gid == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    *gid = -1;
    long bufferSize = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> scratch(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    struct group entry;
    struct group* found = nullptr;
    int err;
    // Same growing scratch space as in P_getUserName. Afterwards only found decides, so a failed
    // lookup is answered like an unknown group and gid stays -1.
    while ((err = getgrnam_r(name, &entry, scratch.data(), scratch.size(), &found)) == ERANGE)
    {
        scratch.resize(scratch.size() * 2);
    }
    if (found == nullptr)
    {
        return fail(info, RC_NOT_FOUND, CReturnCode::Text(RC_NOT_FOUND));
    }
    *gid = static_cast<long long>(entry.gr_gid);
    return RC_SUCCESS;
}

int P_getDiskFreeSpace(const char* path, unsigned int* megabytes)
{
    if (path == nullptr || megabytes == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    struct statvfs st;
    if (statvfs(path, &st) != 0)
    {
        return RC_FAILED;
    }
    // Widened before multiplying so that large volumes do not overflow. 1000000 free blocks of
    // 4096 bytes are 4096000000 bytes, which the shift rounds down to 3906; less than one megabyte
    // gives 0, and results beyond the output type are capped.
    const unsigned long long mb =
        (static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize)) >> 20;
    *megabytes = mb > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(mb);
    return RC_SUCCESS;
}

int P_getPathToExecutable(char* buffer, unsigned int size, stP_RETURNINFO* info)
{
    if (buffer == nullptr || size == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    char resolved[PATH_MAX];
    if (realpath("/proc/self/exe", resolved) == nullptr)
    {
        return failErrno(info, RC_FAILED, errno);
    }
    return P_strncpy(buffer, size, resolved, static_cast<unsigned int>(strlen(resolved)));
}

int P_getpid()
{
    return static_cast<int>(getpid());
}

int P_execute(const char* command, unsigned int length, stP_RETURNINFO* info)
{
    if (command == nullptr || length == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    // Emptied first, so that success or an end by signal does not leave a text from an earlier
    // call.
    if (info != nullptr)
    {
        memset(info->m_szMessage, 0, P_RETURNINFO_SIZE);
    }
    // The command need not be zero-terminated; the copy stops at length or at an earlier zero and
    // supplies the terminator the shell needs.
    const std::string line(command, strnlen(command, length));
    // Spawned instead of system(): system() ignores SIGINT and SIGQUIT for the
    // whole process while the command runs, which would swallow a stop
    // request. The shell starts with an empty mask and default dispositions,
    // whatever this thread blocks or the process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGABRT, SIGQUIT, SIGCHLD})
    {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set stored above take effect only when these flags are set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(line.c_str()), nullptr};
    pid_t child = 0;
    // posix_spawn() returns the error number itself, so err is used for the text and not errno.
    const int err = posix_spawn(&child, shell, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0)
    {
        return failErrno(info, RC_FAILED, err);
    }
    int status = 0;
    pid_t waited;
    // A signal handler in this process can interrupt the wait. Without the retry the exit status
    // would be lost and the child left unreaped.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR)
    {
    }
    if (waited < 0)
    {
        return failErrno(info, RC_FAILED, errno);
    }
    if (WIFEXITED(status))
    {
        switch (WEXITSTATUS(status))
        {
        case 0:
            return RC_SUCCESS;
        // 127 is the shell's status for a command it cannot find; a program that itself exits with
        // 127 is reported the same way.
        case 127:
            return fail(info, RC_NOT_FOUND, "Executable not found");
        default:
            return fail(info, RC_FAILED, "Executed process terminated with error");
        }
    }
    // Reached when a signal ended the shell itself. If only a command under it was killed, the
    // shell usually exits with 128 plus the signal number, such as 137, and takes the default
    // branch above.
    return RC_FAILED;
}

int P_loadLoadModule(void** module, const char* path, stP_RETURNINFO* info)
{
    if (module == nullptr || path == nullptr || path[0] == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    if (strchr(path, '/') == nullptr)
    {
        // A bare name would be searched for along the library path, outside
        // the checks below.
        return refuseModule(info, path, "the path names no folder");
    }
    char resolved[PATH_MAX];
    // Links are resolved first, and the checks, the log lines and dlopen() then all use the
    // resolved name, so a link is judged by its target.
    if (realpath(path, resolved) == nullptr)
    {
        // Saved once, so the return code and the message describe the same failure.
        const int err = errno;
        return failErrno(info, err == ENOENT ? RC_NOT_FOUND : RC_FAILED, err);
    }
    struct stat file;
    if (stat(resolved, &file) != 0)
    {
        return failErrno(info, RC_FAILED, errno);
    }
    if (!S_ISREG(file.st_mode))
    {
        return refuseModule(info, resolved, "not a regular file");
    }
    std::string reason = moduleRefusal("the file", file);
    if (reason.empty())
    {
        // The folder counts as well because whoever may write to it can replace the file, whatever
        // the file's own mode.
        const char* slash = strrchr(resolved, '/');
        // "/opt/m/x.so" gives "/opt/m"; for "/x.so" the slash is the first character and the cut
        // would be empty, so the root is named explicitly.
        const std::string folder =
            slash == resolved ? std::string("/") : std::string(resolved, slash - resolved);
        struct stat dir;
        if (stat(folder.c_str(), &dir) != 0)
        {
            return failErrno(info, RC_FAILED, errno);
        }
        reason = moduleRefusal("its folder", dir);
    }
    if (!reason.empty())
    {
        return refuseModule(info, resolved, reason);
    }
    // Drops any older loader error, so that a text read after dlopen() belongs to this load.
    dlerror();
    void* handle = dlopen(resolved, RTLD_NOW);
    if (handle == nullptr)
    {
        return fail(info, RC_FAILED, loaderError("Failed to load library"));
    }
    P_log(kLevelInfo, (std::string("Loaded module ") + resolved).c_str());
    *module = handle;
    return RC_SUCCESS;
}

int P_getFuncAddress(void** module, void** address, const char* symbol, stP_RETURNINFO* info)
{
    if (module == nullptr || address == nullptr || symbol == nullptr || symbol[0] == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    if (*module == nullptr)
    {
        return fail(info, RC_NOT_INITIALIZED, CReturnCode::Text(RC_NOT_INITIALIZED));
    }
    // Cleared beforehand because a null result from dlsym() alone does not prove an error; the
    // dlerror() call after it tells the two apart. A symbol whose address is null is still treated
    // as a failure here.
    dlerror();
    void* found = dlsym(*module, symbol);
    const char* err = dlerror();
    if (err != nullptr || found == nullptr)
    {
        return fail(info, RC_FAILED, err != nullptr ? err : "Symbol not found");
    }
    *address = found;
    return RC_SUCCESS;
}

int P_unloadLoadModule(void** module, stP_RETURNINFO* info)
{
    if (module == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    // A null handle is accepted, so a second unload does nothing. Addresses taken from the module
    // must not be used once it is unmapped.
    if (*module != nullptr)
    {
        dlclose(*module);
        *module = nullptr;
    }
    return RC_SUCCESS;
}

int P_getPathToLoadModule(const char* pattern, const void* address, char* buffer, unsigned int size,
                          stP_RETURNINFO* info)
{
    if (pattern == nullptr || pattern[0] == 0 || address == nullptr || buffer == nullptr || size == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    Dl_info found;
    if (dladdr(address, &found) == 0 || found.dli_fname == nullptr)
    {
        // dladdr() does not set errno, so a fixed error number supplies the message.
        return failErrno(info, RC_FAILED, ENOENT);
    }
    // The pattern may match anywhere in the name, folders included: "lib" is found in
    // "/usr/lib/x.so".
    if (strstr(found.dli_fname, pattern) == nullptr)
    {
        return fail(info, RC_FAILED, "The specified module could not be found");
    }
    const int rc =
        P_strncpy(buffer, size, found.dli_fname, static_cast<unsigned int>(strlen(found.dli_fname)));
    if (rc == RC_BUFFER_TOO_SMALL)
    {
        setMessage(info, CReturnCode::Text(RC_BUFFER_TOO_SMALL));
    }
    return rc;
}
