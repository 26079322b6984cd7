/*
 * Forks and execs the daemon with its output on a pipe, which a reader thread drains into a string
 * the test polls for expected text. A claim object picks the communication id, and that id reaches
 * the daemon through the file Configure() writes, so Configure() comes before Start(). WaitFor()
 * and Stop() then follow the run, and destruction ends whatever is left. The process id is shared
 * state: whichever method reaps the child sets it to -1, which the others read as "not running".
 */
#pragma once

// Runs the daemon program as a process of its own for one test: a working
// folder with the key plug-in and a configuration, a communication id no
// other test or daemon uses, the output collected, the process always
// killed at the end.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zavtesttempdir.h"

// One communication id held for the test's lifetime through a lock file;
// an id is taken only when none of its share keys is in use.
class CCommunicationIdClaim
{
public:
    // Each key is a base plus the id, so id 7 gives 781735, 865613, 703403, 703703 and 789995. The
    // closest bases are 300 apart and ids stop at 255, so keys of different bases cannot meet.
    static constexpr int kBases[] = {781728, 865606, 703396, 703696, 789988};

    CCommunicationIdClaim()
    {
        // The process id is mixed with the clock so that tests started together try different ids.
        std::mt19937 random(static_cast<unsigned int>(getpid()) ^
                            static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // After 512 failed attempts the id stays -1, which Id() returns and the destructor takes
        // as nothing to release.
        for (int attempt = 0; attempt < 512 && m_i4Id < 0; ++attempt)
        {
            const int id = 1 + static_cast<int>(random() % 255);
            const std::string path = "/tmp/zavserver-systemtest-" + std::to_string(id) + ".lock";
            // O_CLOEXEC keeps the descriptor out of exec'd programs; an inherited copy would hold
            // the lock after this object closed its own.
            const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            // The lock is taken before the keys are checked, so two tests cannot both find the
            // same id free. LOCK_NB makes a held id fail at once instead of waiting.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !Free(id))
            {
                close(fd);
                continue;
            }
            m_i4Id = id;
            m_i4Lock = fd;
        }
    }
    ~CCommunicationIdClaim()
    {
        if (m_i4Id >= 0)
        {
            // Removal comes while the lock is still held; after the close another test could claim
            // the id and lose its new segments here.
            Remove(m_i4Id);
            close(m_i4Lock);
        }
    }
    CCommunicationIdClaim(const CCommunicationIdClaim&) = delete;
    CCommunicationIdClaim& operator=(const CCommunicationIdClaim&) = delete;

    int Id() const { return m_i4Id; }

    static bool Free(int id)
    {
        for (int base : kBases)
        {
            // Size 0 and no IPC_CREAT make these pure lookups that create nothing.
            if (shmget(base + id, 0, 0) != -1 || semget(base + id, 0, 0) != -1)
                return false;
        }
        return true;
    }
    static void Remove(int id)
    {
        for (int base : kBases)
        {
            const int shm = shmget(base + id, 0, 0);
            if (shm != -1)
                shmctl(shm, IPC_RMID, nullptr);
            const int sem = semget(base + id, 0, 0);
            if (sem != -1)
                semctl(sem, 0, IPC_RMID);
        }
    }

private:
    int m_i4Id = -1;
    int m_i4Lock = -1;
};

// Runs a program to its end; exit status (or -1) and its standard output.
inline int RunProgram(const std::vector<std::string>& args, std::string& output)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out[1], 1);
        // Standard error goes into the same pipe, so output holds both streams.
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    // Reads to end of file before waiting; a child that fills the pipe would otherwise block while
    // the parent waits for it. Text is appended to what output already held.
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CZavServerProcess
{
public:
    // The working folder is made fresh under base (a file system of the
    // test's choice).
    explicit CZavServerProcess(const std::string& base = "/tmp") : m_dir(base)
    {
        Copy(ZAV_KMI_INTERNAL_MODULE, "keyinternal.plm");
    }
    // The body runs before members are destroyed, so the process is gone and the reader joined
    // before the claim removes the keys and the folder object goes.
    ~CZavServerProcess() { Kill(); }
    CZavServerProcess(const CZavServerProcess&) = delete;
    CZavServerProcess& operator=(const CZavServerProcess&) = delete;

    const CZavTestTempDir& Dir() const { return m_dir; }
    int CommunicationId() const { return m_claim.Id(); }

    void Configure(const std::string& text) const
    {
        // The caller's text follows the id line, so settings before its first section header
        // belong to [application].
        const std::string path = m_dir.Write("zavserver.cfg", "[application]\ncommunicationid = " +
                                                                  std::to_string(m_claim.Id()) + "\n" + text);
        chmod(path.c_str(), 0600);
    }

    // Starts "zavserver -verbose -dir <folder>".
    bool Start()
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            const std::string program = ZAV_ZAVSERVER;
            const std::string dir = m_dir.Path();
            execl(program.c_str(), program.c_str(), "-verbose", "-dir", dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent must drop its write end, or the reader would never see end of file and Join()
        // would hang.
        close(out[1]);
        m_i4Out = out[0];
        // A previous reader must be joined before another Start(), since assigning over a joinable
        // thread terminates the program. Output from earlier runs is kept.
        m_reader = std::thread(
            [this]
            {
                char buffer[4096];
                ssize_t n;
                while ((n = read(m_i4Out, buffer, sizeof(buffer))) > 0)
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_sOutput.append(buffer, static_cast<size_t>(n));
                }
            });
        return m_pid > 0;
    }

    // True once the output holds text (count times), within the deadline.
    bool WaitFor(const std::string& text, int seconds = 60, int count = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (Count(text) >= count)
                return true;
            // An exited process ends the wait early, after one last count, instead of using up the
            // deadline.
            if (Exited())
                return Count(text) >= count;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int Count(const std::string& text)
    {
        const std::string output = Output();
        int n = 0;
        // The search moves on by one character, so overlapping matches count: "aa" is found twice
        // in "aaa".
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sOutput;
    }

    // Sends the signal and waits for the exit within the deadline; the exit
    // status, or -1 when it had to be killed.
    int Stop(int signal = SIGTERM, int seconds = 60)
    {
        // With no process running, this gives the status stored when the child was reaped, or -1
        // if none was.
        if (m_pid <= 0)
            return m_i4Status;
        kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline && !Exited())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!Exited())
        {
            Kill();
            return -1;
        }
        Join();
        return m_i4Status;
    }
    void Kill()
    {
        if (m_pid > 0 && !Exited())
        {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        // Runs even if the process had already exited, because Exited() reaps the child but leaves
        // the reader and pipe open.
        Join();
    }

private:
    bool Exited()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        // WNOHANG makes this a poll. A child can be reaped only once, so its status is saved here
        // and m_pid cleared; death by a signal is stored as -1.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_i4Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
            return true;
        }
        return false;
    }
    void Join()
    {
        // Joined before the descriptor is closed, as the reader still uses it. Safe to repeat:
        // both steps check for work first.
        if (m_reader.joinable())
            m_reader.join();
        if (m_i4Out >= 0)
        {
            close(m_i4Out);
            m_i4Out = -1;
        }
    }
    void Copy(const std::string& from, const std::string& name)
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(m_dir / name, std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod((m_dir / name).c_str(), 0700);
    }

    CZavTestTempDir m_dir;
    CCommunicationIdClaim m_claim;
    pid_t m_pid = -1;
    int m_i4Status = -1;
    int m_i4Out = -1;
    std::thread m_reader;
    // Guards m_sOutput, which the reader appends to while the test copies it through Output().
    std::mutex m_mutex;
    std::string m_sOutput;
};
