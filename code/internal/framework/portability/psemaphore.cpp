/*
 * Keeps a one-semaphore System V set behind a record that carries its id and full count. Create
 * and open share P_initSemaphore, which has to fill the record before the other calls can use it.
 * Plain takes and gives all end in P_alterSemaphore; the writer's calls wrap it in CSemaphoreLease
 * so that readers of this process stand aside, and a shared unit goes through the lease alone.
 * Failures return a code and put the system's text into the optional message buffer. Closing or
 * destroying sets the id to -1, which P_alterSemaphore answers with 0.
 */
#include "psemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csemaphorelease.h"
#include "psyserror.h"

namespace
{
// Fourth argument of semctl, which the Linux headers leave to the program to define. The command
// decides which member is read: val for SETVAL, buf for IPC_STAT and IPC_SET.
union SemArg
{
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int InvalidParameter(char* msg)
{
    if (msg != nullptr)
    {
        P_setInfoMessage("Invalid parameter!", msg);
    }
    return -1;
}

void ClearMessage(char* msg)
{
    if (msg != nullptr)
    {
        msg[0] = 0;
    }
}
} // namespace

int P_initSemaphore(stP_SEMAPHORE* sem, unsigned int key, int count, unsigned int* permission,
                    long long* group, bool open, char* msg)
{
    if (sem == nullptr || key == 0 || permission == nullptr || group == nullptr)
    {
        return InvalidParameter(msg);
    }
    ClearMessage(msg);
    // On open the count is only recorded, not compared with the set. P_getAllSemaphore takes
    // exactly this many units, so an opener that wants to shut out all readers has to pass the
    // creator's count.
    sem->m_i4Count = count;

    // IPC_EXCL turns an existing set into EEXIST instead of quietly joining it. Open passes no
    // flags and a set size of 0, which asks for no minimum number of semaphores.
    const int flags = open ? 0 : static_cast<int>((*permission & 0777) | IPC_CREAT | IPC_EXCL);
    const int id = semget(static_cast<key_t>(key), open ? 0 : 1, flags);
    sem->m_i4Id = id;
    if (id == -1)
    {
        const int err = errno;
        P_setSystemErrorText(err, msg);
        if (err == EEXIST || err == EINVAL)
        {
            return -5;
        }
        return err == EACCES ? -6 : 0;
    }

    struct semid_ds ds;
    memset(&ds, 0, sizeof(ds));
    SemArg arg;
    if (open)
    {
        // A set whose data cannot be read still counts as opened; group and permission then keep
        // the values passed in.
        arg.buf = &ds;
        if (semctl(id, 0, IPC_STAT, arg) == 0)
        {
            *group = ds.sem_perm.gid;
            *permission = ds.sem_perm.mode & 0xFFFF;
        }
        return 1;
    }

    arg.val = count;
    if (semctl(id, 0, SETVAL, arg) == -1)
    {
        P_setSystemErrorText(errno, msg);
        // A set without its start value is taken away again, otherwise the next create with this
        // key would fail with EEXIST.
        semctl(id, 0, IPC_RMID);
        sem->m_i4Id = -1;
        return 0;
    }
    P_setSemaphoreAccess(sem, permission, group, nullptr); // not fatal: the set works with the kernel's group
    return 1;
}

int P_setSemaphoreAccess(const stP_SEMAPHORE* sem, unsigned int* permission, long long* group, char* msg)
{
    if (sem == nullptr || sem->m_i4Id < 0 || permission == nullptr || group == nullptr)
    {
        return InvalidParameter(msg);
    }
    struct semid_ds ds;
    memset(&ds, 0, sizeof(ds));
    SemArg arg;
    arg.buf = &ds;
    // IPC_SET writes owner, group and mode together, so the current values are read first and only
    // group and mode are replaced; the owner goes back unchanged.
    if (semctl(sem->m_i4Id, 0, IPC_STAT, arg) == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    if (*group != -1)
    {
        ds.sem_perm.gid = static_cast<gid_t>(*group);
    }
    ds.sem_perm.mode = *permission & 0777;
    int result = 1;
    if (semctl(sem->m_i4Id, 0, IPC_SET, arg) == -1)
    {
        const int err = errno;
        P_setSystemErrorText(err, msg);
        result = err == EPERM || err == EACCES ? -6 : 0;
    }
    // Read back after a refused change too, so the caller sees what the set really has and not
    // what was asked for.
    if (semctl(sem->m_i4Id, 0, IPC_STAT, arg) == 0)
    {
        *group = ds.sem_perm.gid;
        *permission = ds.sem_perm.mode & 0xFFFF;
    }
    return result;
}

int P_createSemaphore(stP_SEMAPHORE* sem, unsigned int key, int count, unsigned int* permission,
                      long long* group, char* msg)
{
    return P_initSemaphore(sem, key, count, permission, group, false, msg);
}

int P_openSemaphore(stP_SEMAPHORE* sem, unsigned int key, char* msg)
{
    return P_openAllSemaphore(sem, key, 1, msg);
}

int P_openAllSemaphore(stP_SEMAPHORE* sem, unsigned int key, int count, char* msg)
{
    // Values for the in/out parameters of P_initSemaphore; what the set reports in them is
    // dropped.
    unsigned int permission = 0;
    long long group = -1;
    return P_initSemaphore(sem, key, count, &permission, &group, true, msg);
}

// Does one semop on semaphore 0 and repeats it when it was interrupted. With a full count of 10 a
// writer passes -10, waits until the value is at least 10 and leaves 0, while the kernel notes 10
// units to give back if the process dies.
int P_alterSemaphore(stP_SEMAPHORE* sem, int amount, char* msg)
{
    ClearMessage(msg);
    if (sem == nullptr)
    {
        return InvalidParameter(msg);
    }
    if (sem->m_i4Id == -1)
    {
        return 0;
    }
    struct sembuf op;
    op.sem_num = 0;
    // sem_op is a short, so the amount, and with it the full count, has to fit that range.
    op.sem_op = static_cast<short>(amount);
    op.sem_flg = SEM_UNDO;
    if (semop(sem->m_i4Id, &op, 1) == 0)
    {
        return 1;
    }
    int err = errno;
    if (err != EINTR && err != EAGAIN)
    {
        P_setSystemErrorText(err, msg);
        return 0;
    }
    // A signal can end the wait early. Up to three repeats follow the first attempt; a fourth
    // interruption in a row is reported as a failure, and any other error ends the loop at once.
    for (int retry = 0; retry < 3; ++retry)
    {
        if (semop(sem->m_i4Id, &op, 1) == 0)
        {
            return 1;
        }
        err = errno;
        if (err != EINTR && err != EAGAIN)
        {
            break;
        }
    }
    P_setSystemErrorText(err, msg);
    return 0;
}

int P_getSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    return P_alterSemaphore(sem, -1, msg);
}

int P_releaseSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    return P_alterSemaphore(sem, 1, msg);
}

int P_getAllSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    if (sem == nullptr)
    {
        return InvalidParameter(msg);
    }
    // Has to come before the take: a unit kept by this process's own lease would hold the value
    // below the full count, and the writer would wait for its own process.
    if (CSemaphoreLease::BeginWrite(sem, msg) != 1)
    {
        return 0;
    }
    const int rc = P_alterSemaphore(sem, -sem->m_i4Count, msg);
    if (rc != 1)
    {
        // The take failed, so the write phase begun above is ended here; otherwise readers of this
        // process would go on waiting for a writer that holds nothing.
        CSemaphoreLease::EndWrite(sem);
    }
    return rc;
}

int P_releaseAllSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    if (sem == nullptr)
    {
        return InvalidParameter(msg);
    }
    const int rc = P_alterSemaphore(sem, sem->m_i4Count, msg);
    // Ended after the units are back, and also when giving them back failed, so that readers of
    // this process are let in again either way.
    CSemaphoreLease::EndWrite(sem);
    return rc;
}

int P_getSharedSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    return CSemaphoreLease::Take(sem, msg);
}

int P_releaseSharedSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    return CSemaphoreLease::Give(sem, msg);
}

int P_revokeSemaphoreLease(stP_SEMAPHORE* sem, char* msg)
{
    if (sem == nullptr)
    {
        return InvalidParameter(msg);
    }
    return CSemaphoreLease::Revoke(sem, msg);
}

int P_setSemaphoreValue(stP_SEMAPHORE* sem, int value, char* msg)
{
    if (sem == nullptr)
    {
        return InvalidParameter(msg);
    }
    if (P_hasChangeSemaphoreCapability() != 1)
    {
        P_setInfoMessage("Not supported!", msg);
        return -9;
    }
    SemArg arg;
    arg.val = value;
    // SETVAL replaces the value whatever is taken at the moment and clears the kernel's undo notes
    // for this semaphore in all processes. The record's full count follows it below; records of
    // the same set elsewhere keep theirs.
    if (semctl(sem->m_i4Id, 0, SETVAL, arg) == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    sem->m_i4Count = value;
    return 1;
}

int P_getSemaphoreValue(stP_SEMAPHORE* sem, int* value, char* msg)
{
    if (sem == nullptr || value == nullptr)
    {
        return InvalidParameter(msg);
    }
    if (P_hasChangeSemaphoreCapability() != 1)
    {
        P_setInfoMessage("Not supported!", msg);
        return -9;
    }
    // A semaphore value cannot be negative, so -1 is unmistakably the failure.
    const int v = semctl(sem->m_i4Id, 0, GETVAL);
    if (v == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    *value = v;
    return 1;
}

int P_getSemaphoreWaiters(const stP_SEMAPHORE* sem, int* waiters, char* msg)
{
    if (sem == nullptr || waiters == nullptr)
    {
        return InvalidParameter(msg);
    }
    const int n = semctl(sem->m_i4Id, 0, GETNCNT);
    if (n == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    *waiters = n;
    return 1;
}

int P_hasChangeSemaphoreCapability()
{
    return 1;
}

int P_disposeSemaphore(stP_SEMAPHORE* sem, bool remove, char* msg)
{
    if (sem == nullptr)
    {
        return InvalidParameter(msg);
    }
    // The lease is dropped while the record still has its id and the set still exists; after the
    // steps below neither need be true.
    CSemaphoreLease::Forget(sem);
    int result = 1;
    // Id 0 is a valid set. A record with -1 skips the removal, so disposing of it twice returns 1.
    if (remove && sem->m_i4Id >= 0 && semctl(sem->m_i4Id, 0, IPC_RMID) == -1)
    {
        P_setSystemErrorText(errno, msg);
        result = 0;
    }
    sem->m_i4Id = -1;
    return result;
}

int P_closeSemaphore(stP_SEMAPHORE* sem, char* msg)
{
    return P_disposeSemaphore(sem, false, msg);
}

int P_destroySemaphore(stP_SEMAPHORE* sem, char* msg)
{
    return P_disposeSemaphore(sem, true, msg);
}

int P_checkSemaphoreOwner(const stP_SEMAPHORE* sem, char* msg)
{
    if (sem == nullptr || sem->m_i4Id < 0)
    {
        return InvalidParameter(msg);
    }
    struct semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    if (semctl(sem->m_i4Id, 0, IPC_STAT, arg) == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    // Owner and creator are both passed on: IPC_SET can give the set another owner, but the
    // creator stays as it was.
    return P_isOwnIpcObject(ds.sem_perm.uid, ds.sem_perm.cuid, msg);
}
