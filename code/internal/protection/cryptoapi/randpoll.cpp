/*
 * Gathers seed material from the system and passes it to cptiAddSeedBuffer. fastPoll adds cheap
 * values at once. slowPoll reads /dev/urandom, some /proc files and an EGD socket, then starts a
 * set of system commands and returns without waiting for them; waitforRandomCompletion collects
 * their output within a time limit and stops the rest. The started commands live in globals
 * without a lock, so calls must not overlap. g_running stays true from start to collection, and a
 * second slowPoll in that time does nothing.
 */
#include "randpoll.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <vector>

extern char** environ;

namespace
{

// slowPoll tests only the first entry for read access and skips the whole list when that fails.
const char* const procSources[] = {"/proc/interrupts", "/proc/loadavg", "/proc/locks",
                                   "/proc/meminfo",    "/proc/stat",    "/proc/net/tcp",
                                   "/proc/net/udp",    "/proc/net/dev", "/proc/net/ipx"};

const char* const egdSources[] = {"/var/run/egd-pool", "/dev/egd-pool", "/etc/egd-pool"};

// These macros expand to braced lists of the places where a tool may live. They are tried in
// order, and the first one that starts is used.
#define VMSTAT                                                                                               \
    {                                                                                                        \
        "/bin/vmstat", "/usr/bin/vmstat"                                                                     \
    }
#define NETSTAT                                                                                              \
    {                                                                                                        \
        "/usr/ucb/netstat", "/usr/bin/netstat", "/usr/sbin/netstat", "/bin/netstat", "/usr/etc/netstat"      \
    }
#define PSTAT                                                                                                \
    {                                                                                                        \
        "/etc/pstat", "/bin/pstat"                                                                           \
    }
#define SNMP                                                                                                 \
    {                                                                                                        \
        "/usr/sbin/snmp_request"                                                                             \
    }

// Each row holds paths, argument and weight. Only a positive weight earns credit: one point per
// that many bytes of output, so 2048 bytes at weight 512 count as 4. Rows with zero or negative
// weight still add their output, but no credit. Unused path places are null, which ends the search
// in randStartCommands.
const stRandCommand dataSources[] = {
    {VMSTAT, "-s", -341},
    {VMSTAT, "-c", -341},
    {{"/usr/bin/pfstat"}, nullptr, -512},
    {VMSTAT, "-i", -512},
    {NETSTAT, "-s", 512},
    {{"/usr/bin/nfsstat"}, nullptr, 512},
    {NETSTAT, "-m", -1024},
    {NETSTAT, "-in", -1024},
    {{"/usr/sbin/ntptrace"}, "-r2 -t1 -nv", -1024},
    {SNMP, "localhost public get 1.3.6.1.2.1.7.1.0", -1024},
    {SNMP, "localhost public get 1.3.6.1.2.1.7.4.0", -1024},
    {SNMP, "localhost public get 1.3.6.1.2.1.4.3.0", -1024},
    {SNMP, "localhost public get 1.3.6.1.2.1.6.10.0", -1024},
    {SNMP, "localhost public get 1.3.6.1.2.1.6.11.0", -1024},
    {SNMP, "localhost public get 1.3.6.1.2.1.6.13.0", -1024},
    {{"/usr/bin/mpstat"}, nullptr, 1024},
    {{"/usr/bin/w", "/usr/bsd/w"}, nullptr, 1024},
    {{"/usr/bin/df", "/bin/df"}, nullptr, 1024},
    {{"/usr/sbin/portstat"}, nullptr, 1024},
    {{"/usr/bin/iostat"}, nullptr, 0},
    {{"/usr/bin/uptime", "/usr/bsd/uptime"}, nullptr, 0},
    {VMSTAT, "-f", 0},
    {VMSTAT, nullptr, 0},
    {NETSTAT, "-n", 2048},
    {{"/usr/ucb/ps", "/usr/bin/ps", "/bin/ps"}, "aux", 3413},
    {{"/usr/bin/ipcs", "/bin/ipcs"}, "-a", 2048},
    {PSTAT, "-p", 2048},
    {PSTAT, "-S", 5120},
    {PSTAT, "-v", 5120},
    {PSTAT, "-x", 5120},
    {PSTAT, "-t", 10240},
    {{"/usr/sbin/sar"}, "-AR", 20480},
    {{"/usr/bin/last", "/usr/bsd/last"}, "-n 50", 3413},
    {{"/usr/sbin/psrinfo"}, nullptr, 0},
    {{"/usr/local/bin/lsof"}, "-lnwP", 3413},
    {SNMP, "localhost public get 1.3.6.1.2.1.5.1.0", 10240},
    {SNMP, "localhost public get 1.3.6.1.2.1.5.3.0", 10240},
    {{"/etc/arp", "/usr/etc/arp", "/usr/bin/arp", "/usr/sbin/arp"}, "-a", 10240},
    {{"/usr/sbin/ripquery"}, "-nw 1 127.0.0.1", 10240},
    {{"/bin/lpstat", "/usr/bin/lpstat", "/usr/ucb/lpstat"}, "-t", 10240},
    {{"/usr/bin/tcpdump"}, "-c 5 -efvvx", 1024},
    {{"/usr/sbin/advfsstat"}, "-b usr_domain", 0},
    {{"/usr/sbin/advfsstat"}, "-l 2 usr_domain", 2048},
    {{"/usr/sbin/advfsstat"}, "-p usr_domain", 0},
};

#undef VMSTAT
#undef NETSTAT
#undef PSTAT
#undef SNMP

const stRandPollConfig kDefaultConfig = {dataSources, sizeof(dataSources) / sizeof(dataSources[0]), 30000,
                                         10000};
// Only the pointer is kept, so a configuration set by a caller must stay alive and unchanged while
// it is in use.
const stRandPollConfig* g_config = &kDefaultConfig;

// One started command.
struct stRandRun
{
    // fd and pid end separately: output may stop before the process exits. A run is finished only
    // when fd is -1 and pid is 0.
    int fd;    // read end of its output pipe, -1 once closed
    pid_t pid; // 0 once reaped
    int32_t weight;
    // Bytes as read, counted before randSqueezeRuns shortens them.
    uint32_t produced;
};

std::vector<stRandRun> g_runs;
bool g_running = false;
int64_t g_startMs = 0;
// Killed commands that had not ended by the reap deadline; tried again later.
std::vector<pid_t> g_unreaped;

// Deadlines use the monotonic clock, so setting the system time neither stretches nor cuts them.
int64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void addBytes(stCptPollCtx* pollCtx, const void* bytes, size_t count)
{
    cptiAddSeedBuffer(pollCtx, bytes, count);
}

// ECHILD means that the process is no longer ours to wait for, so it leaves the list as well. The
// index moves on only when nothing was erased, because an erase shifts the next pid into its
// place.
void reapLeftovers()
{
    for (size_t i = 0; i < g_unreaped.size();)
    {
        pid_t r = waitpid(g_unreaped[i], nullptr, WNOHANG);
        if (r == g_unreaped[i] || (r < 0 && errno == ECHILD))
        {
            g_unreaped.erase(g_unreaped.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
        {
            ++i;
        }
    }
}

// The command account when running as root; false when it does not exist.
bool lookupNobody(uid_t& uid, gid_t& gid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    // An entry too large for the buffer makes the call fail, which counts the same as a missing
    // account.
    if (getpwnam_r("nobody", &pw, buf, sizeof(buf), &found) != 0 || found == nullptr)
    {
        return false;
    }
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

// Starts one command with its output on writeFd. As root the child drops to
// the command account with raw system calls; it runs nothing that could take
// a lock another thread of this process held at fork time.
pid_t spawnCommand(const char* path, char* const argv[], int writeFd, bool asNobody, uid_t uid, gid_t gid)
{
    // Commands get this fixed environment and not that of the process, so the caller's PATH and
    // language settings do not reach them.
    static char envPath[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    static char envLang[] = "LC_ALL=C";
    char* envp[] = {envPath, envLang, nullptr};
    if (!asNobody)
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (posix_spawn_file_actions_init(&actions) != 0)
        {
            return -1;
        }
        if (posix_spawnattr_init(&attr) != 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The command must not inherit blocked or ignored signals: exec keeps both, and either
        // could change how it ends.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // The copy on standard output does not carry the close-on-exec flag of writeFd, so it
        // survives the exec. It has to be made before the action that closes everything from
        // descriptor 3 up.
        posix_spawn_file_actions_adddup2(&actions, writeFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, path, &actions, &attr, argv, envp);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        // When the start is reported as failed, -1 lets randStartCommands try the command's next
        // location.
        return rc == 0 ? pid : -1;
    }
    pid_t pid = fork();
    // In the parent this returns the child's pid, or -1 when fork failed.
    if (pid != 0)
    {
        return pid;
    }
    // Child: async-signal-safe calls only, then exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(writeFd, STDOUT_FILENO) < 0)
    {
        _exit(127);
    }
    int nullIn = open("/dev/null", O_RDONLY);
    int nullOut = open("/dev/null", O_WRONLY);
    if (nullIn < 0 || nullOut < 0 || dup2(nullIn, STDIN_FILENO) < 0 || dup2(nullOut, STDERR_FILENO) < 0)
    {
        _exit(127);
    }
    // Runs after the dup2 calls, since it closes their source descriptors along with everything
    // else above standard error.
    syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0);
    // The order matters: groups and gid go first, because once the uid is dropped the child may no
    // longer change them. If one step fails the child exits, so the command never runs with root's
    // identity.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setregid, gid, gid) != 0 ||
        syscall(SYS_setreuid, uid, uid) != 0)
    {
        _exit(127);
    }
    execve(path, argv, envp);
    // Reached only when exec fails. The parent already has a pid by then, so it sees a command
    // that ends without output and earns no credit.
    _exit(127);
}

// Kills what still runs and reaps it within a short grace period.
void stopRuns()
{
    // All commands are killed before the first wait, so they end side by side and share the one
    // second of grace.
    for (stRandRun& run : g_runs)
    {
        if (run.fd >= 0)
        {
            close(run.fd);
            run.fd = -1;
        }
        if (run.pid > 0)
        {
            kill(run.pid, SIGKILL);
        }
    }
    const int64_t graceEnd = monotonicMs() + 1000;
    for (stRandRun& run : g_runs)
    {
        while (run.pid > 0)
        {
            pid_t r = waitpid(run.pid, nullptr, WNOHANG);
            // Any error but EINTR means that there is nothing left to wait for, so the pid is
            // dropped.
            if (r == run.pid || (r < 0 && errno != EINTR))
            {
                run.pid = 0;
            }
            else if (monotonicMs() >= graceEnd)
            {
                // Handed to reapLeftovers, which the next randStartCommands calls, so a stuck
                // process cannot hold up the caller beyond the grace period.
                g_unreaped.push_back(run.pid);
                run.pid = 0;
            }
            else
            {
                usleep(1000);
            }
        }
    }
    g_runs.clear();
    g_running = false;
}

// Reaps a command whose output has ended; false while it still runs.
bool tryReap(stRandRun& run)
{
    pid_t r;
    do
    {
        r = waitpid(run.pid, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
    {
        return false;
    }
    bool reaped = (r == run.pid);
    run.pid = 0;
    return reaped;
}

} // namespace

// Null brings back the default. Commands are read at the start but time limits during collection,
// so a change between the two applies to commands already running.
void randSetPollConfig(const stRandPollConfig* config)
{
    g_config = (config != nullptr) ? config : &kDefaultConfig;
}

const stRandPollConfig* randGetDefaultPollConfig()
{
    return &kDefaultConfig;
}

uint32_t randGathererBufSize()
{
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
    {
        page = 4096;
    }
    // The division comes first and drops the remainder. With 4096-byte pages it gives 12 * 4097 =
    // 49164 bytes.
    return static_cast<uint32_t>((49152 / page) * (page + 1));
}

time_t getTime()
{
    time_t now = time(nullptr);
    // A failed time() returns -1, which is below the floor and so becomes 0 as well.
    return (now < 883008000) ? 0 : now;
}

void addRandomLong(stCptPollCtx* pollCtx, int64_t value)
{
    addBytes(pollCtx, &value, sizeof(value));
}

// Nothing to set up: the globals start out ready for use.
void initRandomPolling() {}

void endRandomPolling() {}

// Makes a few quick system calls and starts no process, so it can be called often. It may run
// while commands are active, since it does not touch their state.
void fastPoll(stCptPollCtx* pollCtx)
{
    addRandomLong(pollCtx, getpid());
    timeval tv{};
    gettimeofday(&tv, nullptr);
    addRandomLong(pollCtx, tv.tv_sec);
    addRandomLong(pollCtx, tv.tv_usec);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    addBytes(pollCtx, &usage, sizeof(usage));
}

// Works in place and returns the new length. A run of equal bytes becomes one byte holding its
// length, a lone byte stays as it is: "aaab" turns into 3 and 'b', length 2. Only the low eight
// bits of the length are kept, so a run of 256 gives 0. Each run writes one byte, so the output
// never overtakes the input.
size_t randSqueezeRuns(uint8_t* buf, size_t len)
{
    size_t out = 0;
    size_t i = 0;
    while (i < len)
    {
        size_t run = 1;
        while (i + run < len && buf[i + run] == buf[i])
        {
            ++run;
        }
        buf[out++] = (run >= 2) ? static_cast<uint8_t>(run & 0xFF) : buf[i];
        i += run;
    }
    return out;
}

// Tries the paths in order and talks to the first daemon that accepts. Nothing is added unless the
// whole announced reply arrives.
void randPollEgd(stCptPollCtx* pollCtx, const char* const* paths, size_t count)
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        return;
    }
    // A daemon that does not answer must not stall the seeding.
    timeval limit{1, 0};
    // The limit holds for each single call, not for the exchange as a whole, so a daemon that
    // sends in small pieces can take longer than a second.
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    bool connected = false;
    for (size_t i = 0; i < count && !connected; ++i)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Leaves room for the terminator that strcpy writes; a longer path is skipped, not cut.
        if (strlen(paths[i]) >= sizeof(addr.sun_path))
        {
            continue;
        }
        strcpy(addr.sun_path, paths[i]);
        connected = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    if (connected)
    {
        // Asks for 128 bytes, the size of buf below. The reply starts with one byte giving the
        // count that follows.
        const uint8_t request[2] = {0x01, 128};
        uint8_t announced = 0;
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that could end
        // the process. The count can be as high as 255, so it is checked against the buffer before
        // reading.
        if (send(sock, request, sizeof(request), MSG_NOSIGNAL) == 2 && recv(sock, &announced, 1, 0) == 1 &&
            announced <= 128)
        {
            uint8_t buf[128];
            size_t got = 0;
            while (got < announced)
            {
                // A stream socket may deliver the reply in pieces, hence the loop.
                ssize_t n = recv(sock, buf + got, announced - got, 0);
                if (n <= 0)
                {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            if (got == announced)
            {
                addBytes(pollCtx, buf, got);
            }
            OPENSSL_cleanse(buf, sizeof(buf));
        }
    }
    close(sock);
}

bool randCommandsRunning()
{
    return g_running;
}

// Starts at most one process per table row and returns without reading output. The caller must
// follow up with randCollectCommands, which reads the pipes and reaps the processes.
void randStartCommands()
{
    if (g_running)
    {
        return;
    }
    reapLeftovers();
    uid_t uid = 0;
    gid_t gid = 0;
    const bool asNobody = (geteuid() == 0);
    // Running as root without a nobody account starts nothing, and g_running stays false.
    if (asNobody && !lookupNobody(uid, gid))
    {
        return;
    }
    g_runs.clear();
    for (size_t c = 0; c < g_config->nCommands; ++c)
    {
        const stRandCommand& cmd = g_config->pCommands[c];
        for (const char* path : cmd.apszPaths)
        {
            if (path == nullptr)
            {
                break;
            }
            if (access(path, X_OK) != 0)
            {
                continue;
            }
            int fds[2];
            // Close-on-exec keeps pipe ends out of commands started later. A command holding a
            // copy of another's write end would delay the end of that one's output.
            if (pipe2(fds, O_CLOEXEC) != 0)
            {
                continue;
            }
            // A null pszArg simply ends the list after the path.
            char* argv[3] = {const_cast<char*>(path), const_cast<char*>(cmd.pszArg), nullptr};
            pid_t pid = spawnCommand(path, argv, fds[1], asNobody, uid, gid);
            // The parent must give up its own write end, or the read end would never report the
            // end of the output.
            close(fds[1]);
            if (pid <= 0)
            {
                close(fds[0]);
                continue;
            }
            // Lets randCollectCommands read from whichever pipe is ready without getting stuck on
            // one.
            fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
            g_runs.push_back({fds[0], pid, cmd.i4Weight, 0});
            break; // the other locations of this command are not run
        }
    }
    // Set even if no command could be started; collecting then finds nothing to wait for and
    // returns just the header.
    g_running = true;
    g_startMs = monotonicMs();
}

// Fills buf with an 8-byte header followed by squeezed output and resource usage records. The
// header holds the credit and then the used length, which is also returned and includes the
// header. Reading stops when the buffer is full, all commands are done, the time is up or poll
// fails; whatever still runs is then killed.
uint32_t randCollectCommands(uint8_t* buf, uint32_t size)
{
    const uint32_t header = 8;
    if (!g_running || buf == nullptr || size < header)
    {
        // An unusable buffer still ends the run, so processes and g_running are not left behind.
        if (g_running)
        {
            stopRuns();
        }
        return 0;
    }
    memset(buf, 0, size);
    uint32_t pos = header;
    uint32_t quality = 0;
    // Counted from the start of the commands, so time spent between starting and collecting uses
    // up the limit.
    const int64_t deadline = g_startMs + g_config->ui4GatherLimitMs;
    std::vector<pollfd> fds;
    // owners[k] is the index in g_runs that belongs to fds[k]; the two differ once a run with a
    // closed pipe is left out.
    std::vector<size_t> owners;
    while (pos < size)
    {
        fds.clear();
        owners.clear();
        bool waiting = false;
        for (size_t i = 0; i < g_runs.size(); ++i)
        {
            if (g_runs[i].fd >= 0)
            {
                fds.push_back({g_runs[i].fd, POLLIN, 0});
                owners.push_back(i);
            }
            waiting = waiting || g_runs[i].pid > 0;
        }
        if (!waiting && fds.empty())
        {
            break;
        }
        const int64_t left = deadline - monotonicMs();
        if (left <= 0)
        {
            break;
        }
        int64_t wait = (left < g_config->ui4WaitLimitMs) ? left : g_config->ui4WaitLimitMs;
        if (fds.empty() && wait > 10)
        {
            // poll cannot see a process exit, so with all pipes closed it serves as a short sleep
            // between checks.
            wait = 10; // only exits to wait for
        }
        int n = poll(fds.data(), fds.size(), static_cast<int>(wait));
        if (n < 0 && errno != EINTR)
        {
            break;
        }
        for (size_t k = 0; n > 0 && k < fds.size() && pos < size; ++k)
        {
            // A hang-up counts as ready too: the read then returns what is left, and finally 0.
            if (fds[k].revents == 0)
            {
                continue;
            }
            stRandRun& run = g_runs[owners[k]];
            ssize_t got = read(run.fd, buf + pos, size - pos);
            if (got > 0)
            {
                // Only the squeezed length moves pos, so the next read overwrites the raw bytes
                // left behind it.
                pos += static_cast<uint32_t>(randSqueezeRuns(buf + pos, static_cast<size_t>(got)));
                run.produced += static_cast<uint32_t>(got);
            }
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            {
                close(run.fd);
                run.fd = -1;
            }
        }
        // Credit every command whose output ended and which has exited.
        for (stRandRun& run : g_runs)
        {
            if (run.fd >= 0 || run.pid <= 0 || !tryReap(run))
            {
                continue;
            }
            // Whole points only: 3000 bytes at weight 1024 give 2. Commands killed at the end
            // never get here, so they add output but no credit.
            if (run.weight > 0)
            {
                quality += run.produced / static_cast<uint32_t>(run.weight);
                rusage usage{};
                // RUSAGE_CHILDREN covers only children already waited for, so it is read after
                // tryReap.
                getrusage(RUSAGE_CHILDREN, &usage);
                // The extra byte keeps pos below size, so that a usage record alone cannot fill
                // the buffer and end the loop while other commands still have output.
                if (size - pos >= sizeof(usage) + 1)
                {
                    memcpy(buf + pos, &usage, sizeof(usage));
                    pos += static_cast<uint32_t>(sizeof(usage));
                }
            }
        }
    }
    stopRuns();
    memcpy(buf, &quality, sizeof(quality));
    memcpy(buf + 4, &pos, sizeof(pos));
    return pos;
}

// Leaves commands running on return, so each call needs a later waitforRandomCompletion to gather
// their output and free their processes.
void slowPoll(stCptPollCtx* pollCtx)
{
    if (g_running)
    {
        return;
    }
    uint8_t buf[1024];

    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        memset(buf, 0, 128);
        // After a short read the rest of the block is zeros, and all 128 bytes are added all the
        // same.
        if (read(fd, buf, 128) > 0)
        {
            addBytes(pollCtx, buf, 128);
        }
        OPENSSL_cleanse(buf, 128);
        close(fd);
    }

    if (access(procSources[0], R_OK) == 0)
    {
        for (const char* path : procSources)
        {
            int pfd = open(path, O_RDONLY | O_CLOEXEC);
            if (pfd < 0)
            {
                continue;
            }
            // One read per file, so at most its first 1024 bytes are used; results of 16 bytes or
            // fewer are dropped.
            ssize_t got = read(pfd, buf, sizeof(buf));
            if (got > 16)
            {
                addBytes(pollCtx, buf, static_cast<size_t>(got));
            }
            OPENSSL_cleanse(buf, sizeof(buf));
            close(pfd);
        }
    }

    randPollEgd(pollCtx, egdSources, sizeof(egdSources) / sizeof(egdSources[0]));

    // Children are reaped by pid, which needs the default disposition.
    struct sigaction dfl
    {
    };
    struct sigaction old
    {
    };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // With SIGCHLD ignored, the kernel would discard exited children itself, waitpid would fail
    // with ECHILD and tryReap would deny them credit. The default therefore has to stay in force
    // until the commands are collected.
    if (sigaction(SIGCHLD, &dfl, &old) != 0)
    {
        fprintf(stderr, "cryptlib: sigaction failed, errno = %d, file = %s, line = %d.\n", errno, __FILE__,
                __LINE__);
        abort();
    }
    // Default and ignore can be replaced without harm to a handler; anything else means that other
    // code in the process was watching its children, so a message is printed and the work goes on.
    if ((old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
    {
        fprintf(stderr,
                "cryptlib: Conflicting SIGCHLD handling detected in randomness polling code, file = %s, "
                "line = %d.\n",
                __FILE__, __LINE__);
    }

    randStartCommands();
}

// Blocks until the commands are done or their time limit is reached, then adds what was gathered.
// Without started commands it returns at once.
void waitforRandomCompletion(stCptPollCtx* pollCtx)
{
    if (!g_running)
    {
        return;
    }
    const uint32_t size = randGathererBufSize();
    auto* buf = static_cast<uint8_t*>(malloc(size));
    if (buf == nullptr)
    {
        // Without a buffer the output is lost, but the processes still have to be ended and
        // g_running cleared, or later slowPoll calls would do nothing.
        stopRuns();
        return;
    }
    uint32_t used = randCollectCommands(buf, size);
    // The header goes in together with the output.
    addBytes(pollCtx, buf, used);
    // Wipes the full size and not just the used part, since squeezing can leave raw output beyond
    // it.
    OPENSSL_cleanse(buf, size);
    free(buf);
}
