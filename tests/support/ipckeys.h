#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

// System V keys private to one test process, so parallel test runs never
// meet each other's objects.
//
// A key holds the whole pid (Linux pids have at most 22 bits; many hosts
// allow pids up to 4194304), so no two live processes share a key: with
// only part of the pid, processes whose pids differ by a multiple of the
// part's range met and removed each other's objects. Bit 31 keeps the keys
// clear of the small keys the client library derives from communication
// ids. Bit 30 picks one of two blocks of 256 keys.
inline unsigned int TestIpcKeyOf(unsigned int block, unsigned int pid, unsigned int n)
{
    return 0x80000000u | ((block & 1u) << 30) | ((pid & 0x3FFFFFu) << 8) | (n & 0xFFu);
}

// Clears the block of keys of pid for use: removes what a dead process with
// that pid left behind. False when an object stays (another user's that
// this user may not remove).
inline bool ClaimTestIpcBlock(unsigned int block, unsigned int pid)
{
    bool free = true;
    for (unsigned int n = 0; n < 256; ++n)
    {
        const key_t key = static_cast<key_t>(TestIpcKeyOf(block, pid, n));
        const int shm = shmget(key, 0, 0);
        if (shm != -1 && shmctl(shm, IPC_RMID, nullptr) != 0)
        {
            free = false;
        }
        const int sem = semget(key, 0, 0);
        if (sem != -1 && semctl(sem, 0, IPC_RMID) != 0)
        {
            free = false;
        }
    }
    return free;
}

// The process's block, claimed on first use. A forked child that asks
// after its parent did keeps the parent's keys.
inline unsigned int TestIpcBlock()
{
    static const unsigned int block = []
    {
        const unsigned int pid = static_cast<unsigned int>(getpid());
        return ClaimTestIpcBlock(0, pid) ? 0u : ClaimTestIpcBlock(1, pid) ? 1u : 0u;
    }();
    return block;
}

inline unsigned int TestIpcKey(unsigned int n)
{
    static const unsigned int pid = static_cast<unsigned int>(getpid());
    return TestIpcKeyOf(TestIpcBlock(), pid, n);
}

// Removes the segments and semaphores of the test keys first .. first+count-1
// that a test left behind; they would outlive the test process otherwise.
inline void RemoveTestIpcObjects(unsigned int first, unsigned int count = 1)
{
    for (unsigned int n = first; n < first + count; ++n)
    {
        const key_t key = static_cast<key_t>(TestIpcKey(n));
        const int shm = shmget(key, 0, 0);
        if (shm != -1)
        {
            shmctl(shm, IPC_RMID, nullptr);
        }
        const int sem = semget(key, 0, 0);
        if (sem != -1)
        {
            semctl(sem, 0, IPC_RMID);
        }
    }
}
