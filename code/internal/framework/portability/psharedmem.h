#pragma once

#include "preturninfo.h"

// One System V shared-memory segment, attached read-write.
struct stP_SHAREDMEM
{
    int m_i4Id;             // segment id, valid while m_pAddress is set (0 is a valid id)
    void* m_pAddress;       // attached address; null when not attached
    unsigned int m_ui4Size; // size given to create or open
};

// Common body of create and open; see psemaphore.h for permission and
// group. Create: -5 exists, -1 EINVAL, -6 EACCES, 0 other. Open: -8 no
// segment, -1 existing one smaller than size (0 accepts any size).
int P_initSharedMem(stP_SHAREDMEM* shm, unsigned int key, unsigned int size, void** address,
                    unsigned int* permission, long long* group, bool open, char* msg);
int P_createSharedMem(stP_SHAREDMEM* shm, unsigned int key, unsigned int size, void** address,
                      unsigned int* permission, long long* group, char* msg);
int P_openSharedMem(stP_SHAREDMEM* shm, unsigned int key, unsigned int size, void** address,
                    unsigned int* permission, long long* group, char* msg);

// Detaches (and removes when remove is set); the record is emptied in every
// case. 1 when every step succeeded.
int P_disposeSharedMem(stP_SHAREDMEM* shm, bool remove, char* msg);
int P_closeSharedMem(stP_SHAREDMEM* shm, char* msg);
int P_destroySharedMem(stP_SHAREDMEM* shm, char* msg);

// 1 when the segment was created by and belongs to the effective user (or
// root); -6 when another user owns or created it; 0 when it cannot be read.
int P_checkSharedMemOwner(const stP_SHAREDMEM* shm, char* msg);
// Applies the access mode (permission & 0777) and, unless group is -1, the
// group to an open segment; both return what the segment has afterwards. An
// existing segment keeps whatever mode it was made with otherwise. 1; -6
// when the caller may not change it; 0 on other failures.
int P_setSharedMemAccess(const stP_SHAREDMEM* shm, unsigned int* permission, long long* group, char* msg);
// The segment's real size in bytes, or 0 when it cannot be read.
unsigned long P_getSharedMemSegmentSize(const stP_SHAREDMEM* shm);
