#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

// System V keys private to one test process, so parallel test runs never
// meet each other's objects.
inline unsigned int TestIpcKey(unsigned int n)
{
    return 0x5A000000u | ((static_cast<unsigned int>(getpid()) & 0xFFFFu) << 8) | (n & 0xFFu);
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
