/*
 * Attaches System V shared memory segments and keeps id, address and requested size in a record.
 * Create and open run through P_initSharedMem, close and destroy through P_disposeSharedMem.
 * Whether a record holds a segment is decided by its address, not its id, and the access, owner
 * and size calls check that first. Disposing moves pending counter amounts into the segment, then
 * detaches, then removes, and empties the record whatever failed.
 */
#include "psharedmem.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "ppendingcounter.h"
#include "psyserror.h"

namespace
{
// Id 0 is a valid segment (the first one in a fresh IPC namespace): a record
// holds a segment while it is attached.
bool HoldsSegment(const stP_SHAREDMEM* shm)
{
    return shm != nullptr && shm->m_pAddress != nullptr;
}

int InvalidParameter(char* msg)
{
    if (msg != nullptr)
    {
        P_setInfoMessage("Invalid parameter!", msg);
    }
    return -1;
}
} // namespace

int P_initSharedMem(stP_SHAREDMEM* shm, unsigned int key, unsigned int size, void** address,
                    unsigned int* permission, long long* group, bool open, char* msg)
{
    if (shm == nullptr || address == nullptr || permission == nullptr || group == nullptr || key == 0 ||
        (!open && size == 0))
    {
        return InvalidParameter(msg);
    }
    if (msg != nullptr)
    {
        msg[0] = 0;
    }
    // Emptied before the first system call, so a failed attempt leaves a record that holds
    // nothing. The old address is overwritten without a detach; a record still attached has to be
    // disposed of before it is used again.
    shm->m_i4Id = -1;
    shm->m_pAddress = nullptr;
    shm->m_ui4Size = 0;
    *address = nullptr;

    const int flags = open ? 0 : static_cast<int>((*permission & 0777) | IPC_CREAT | IPC_EXCL);
    // The size counts for open as well: asking for 4096 bytes of a segment made with 1000 ends in
    // EINVAL.
    const int id = shmget(static_cast<key_t>(key), size, flags);
    if (id == -1)
    {
        const int err = errno;
        P_setSystemErrorText(err, msg);
        switch (err)
        {
        case EEXIST:
            return -5;
        case EINVAL:
            return -1;
        case EACCES:
            return -6;
        case ENOENT:
            return -8;
        default:
            return 0;
        }
    }

    // The kernel picks the address, which may differ from process to process, so a pointer stored
    // inside the segment means nothing to the others. Failure is marked by the address -1, not by
    // null.
    void* mem = shmat(id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1))
    {
        const int err = errno;
        P_setSystemErrorText(err, msg);
        if (!open)
        {
            // Nobody else has had a chance to rely on the segment just made, and left behind it
            // would make the next create fail with EEXIST. An opened segment belongs to others and
            // stays.
            shmctl(id, IPC_RMID, nullptr);
        }
        return err == EACCES ? -6 : 0;
    }
    // Id and address are set before the access call below, which refuses a record without an
    // address.
    shm->m_i4Id = id;
    shm->m_pAddress = mem;

    if (!open)
    {
        // Not fatal: the segment is usable with the kernel's group.
        P_setSharedMemAccess(shm, permission, group, msg);
    }
    else
    {
        struct shmid_ds ds;
        memset(&ds, 0, sizeof(ds));
        if (shmctl(id, IPC_STAT, &ds) == -1)
        {
            // The segment is attached, so the call still returns 1 although msg holds a text.
            // Callers have to go by the return code, not by an empty message.
            P_setSystemErrorText(errno, msg);
        }
        else
        {
            *group = ds.shm_perm.gid;
            *permission = ds.shm_perm.mode & 0xFFFF;
        }
    }
    // This is the size asked for, so opening with 0 records 0; P_getSharedMemSegmentSize gives the
    // real one.
    shm->m_ui4Size = size;
    *address = mem;
    return 1;
}

int P_createSharedMem(stP_SHAREDMEM* shm, unsigned int key, unsigned int size, void** address,
                      unsigned int* permission, long long* group, char* msg)
{
    return P_initSharedMem(shm, key, size, address, permission, group, false, msg);
}

int P_openSharedMem(stP_SHAREDMEM* shm, unsigned int key, unsigned int size, void** address,
                    unsigned int* permission, long long* group, char* msg)
{
    return P_initSharedMem(shm, key, size, address, permission, group, true, msg);
}

// Each step runs even when the one before it failed, and one failure makes the result 0. A record
// that holds nothing skips them all and gives 1.
int P_disposeSharedMem(stP_SHAREDMEM* shm, bool remove, char* msg)
{
    if (shm == nullptr)
    {
        return InvalidParameter(msg);
    }
    int result = 1;
    bool detachFailed = false;
    const bool holds = HoldsSegment(shm);
    // Counts this process still holds for the segment go in while it is
    // mapped; moved later they would hit an unmapped address.
    if (shm->m_pAddress != nullptr)
    {
        P_drainPendingCounters(static_cast<stP_COUNTER_HEADER*>(shm->m_pAddress));
    }
    if (shm->m_pAddress != nullptr && shmdt(shm->m_pAddress) == -1)
    {
        P_setSystemErrorText(errno, msg);
        detachFailed = true;
        result = 0;
    }
    // Removal goes by the id and so works after the detach. The kernel keeps the memory until the
    // last process has detached.
    if (remove && holds && shmctl(shm->m_i4Id, IPC_RMID, nullptr) == -1)
    {
        // When both steps fail, the text of the detach, the first failure, is kept.
        if (!detachFailed)
        {
            P_setSystemErrorText(errno, msg);
        }
        result = 0;
    }
    shm->m_i4Id = -1;
    shm->m_pAddress = nullptr;
    shm->m_ui4Size = 0;
    return result;
}

int P_closeSharedMem(stP_SHAREDMEM* shm, char* msg)
{
    return P_disposeSharedMem(shm, false, msg);
}

int P_destroySharedMem(stP_SHAREDMEM* shm, char* msg)
{
    return P_disposeSharedMem(shm, true, msg);
}

int P_checkSharedMemOwner(const stP_SHAREDMEM* shm, char* msg)
{
    if (!HoldsSegment(shm))
    {
        return InvalidParameter(msg);
    }
    struct shmid_ds ds;
    if (shmctl(shm->m_i4Id, IPC_STAT, &ds) == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    return P_isOwnIpcObject(ds.shm_perm.uid, ds.shm_perm.cuid, msg);
}

int P_setSharedMemAccess(const stP_SHAREDMEM* shm, unsigned int* permission, long long* group, char* msg)
{
    if (!HoldsSegment(shm) || permission == nullptr || group == nullptr)
    {
        return InvalidParameter(msg);
    }
    struct shmid_ds ds;
    memset(&ds, 0, sizeof(ds));
    // IPC_SET also writes the owner, so the present values are loaded first and only group and
    // mode are changed.
    if (shmctl(shm->m_i4Id, IPC_STAT, &ds) == -1)
    {
        P_setSystemErrorText(errno, msg);
        return 0;
    }
    if (*group != -1)
    {
        ds.shm_perm.gid = static_cast<gid_t>(*group);
    }
    ds.shm_perm.mode = *permission & 0777;
    int result = 1;
    if (shmctl(shm->m_i4Id, IPC_SET, &ds) == -1)
    {
        const int err = errno;
        P_setSystemErrorText(err, msg);
        result = err == EPERM || err == EACCES ? -6 : 0;
    }
    // Done after a refused change as well, so that both parameters describe the segment as it is.
    if (shmctl(shm->m_i4Id, IPC_STAT, &ds) == 0)
    {
        *group = ds.shm_perm.gid;
        *permission = ds.shm_perm.mode & 0xFFFF;
    }
    return result;
}

unsigned long P_getSharedMemSegmentSize(const stP_SHAREDMEM* shm)
{
    if (!HoldsSegment(shm))
    {
        return 0;
    }
    struct shmid_ds ds;
    if (shmctl(shm->m_i4Id, IPC_STAT, &ds) == -1)
    {
        return 0;
    }
    // The size given when the segment was created, not rounded up to whole pages.
    return ds.shm_segsz;
}
