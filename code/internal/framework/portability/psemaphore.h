#pragma once

#include "preturninfo.h"

// One System V semaphore (set of one) used as a readers-writer lock: a reader
// takes one unit, a writer takes the full count. Every operation carries
// SEM_UNDO, so the kernel returns the units of a process that dies.
struct stP_SEMAPHORE
{
    int m_i4Id;    // set id; -1 when the record holds no semaphore
    int m_i4Count; // full count: the units a writer takes
};

// Common body of create and open. permission and group are in/out: passed
// in on create, they return the object's access mode and group. Group -1
// keeps the kernel's choice. -5 when the set exists (create), -6 access,
// 0 other failures; -1 for invalid arguments.
int P_initSemaphore(stP_SEMAPHORE* sem, unsigned int key, int count, unsigned int* permission,
                    long long* group, bool open, char* msg);
int P_createSemaphore(stP_SEMAPHORE* sem, unsigned int key, int count, unsigned int* permission,
                      long long* group, char* msg);
int P_openSemaphore(stP_SEMAPHORE* sem, unsigned int key, char* msg);
int P_openAllSemaphore(stP_SEMAPHORE* sem, unsigned int key, int count, char* msg);

// Applies the access mode (permission & 0777) and, unless group is -1, the
// group to an open set; both return what the set has afterwards. An existing
// set keeps whatever mode it was made with otherwise. 1; -6 when the caller
// may not change it; 0 on other failures.
int P_setSemaphoreAccess(const stP_SEMAPHORE* sem, unsigned int* permission, long long* group, char* msg);

// Adds amount to the value; a negative amount blocks until the units are
// there. 0 without a message for an empty record.
int P_alterSemaphore(stP_SEMAPHORE* sem, int amount, char* msg);
int P_getSemaphore(stP_SEMAPHORE* sem, char* msg);
int P_releaseSemaphore(stP_SEMAPHORE* sem, char* msg);
// The writer's full count. In-process readers of a lease (below) are
// waited for and the lease unit is given back first; they wait until the
// count is given back. 0 also when the calling thread holds a unit of the
// set through its lease (it would wait for itself).
int P_getAllSemaphore(stP_SEMAPHORE* sem, char* msg);
int P_releaseAllSemaphore(stP_SEMAPHORE* sem, char* msg);

// A reader's unit through the process's lease on the set (see
// csemaphorelease.h): no system call while the lease is held. Give back in
// the thread that took. Results as P_getSemaphore.
int P_getSharedSemaphore(stP_SEMAPHORE* sem, char* msg);
int P_releaseSharedSemaphore(stP_SEMAPHORE* sem, char* msg);
// Gives the process's lease unit of the set back now. 1; 0 when the calling
// thread holds a unit through it or the give failed.
int P_revokeSemaphoreLease(stP_SEMAPHORE* sem, char* msg);

int P_setSemaphoreValue(stP_SEMAPHORE* sem, int value, char* msg);
int P_getSemaphoreValue(stP_SEMAPHORE* sem, int* value, char* msg);
int P_hasChangeSemaphoreCapability();
// How many operations are blocked waiting for the value to rise (GETNCNT):
// a writer waiting for the full count, or readers while a writer holds it.
// 1; 0 with the system text (no read access, the set gone); -1 on null.
int P_getSemaphoreWaiters(const stP_SEMAPHORE* sem, int* waiters, char* msg);

// Forgets the set (the record's id becomes -1) and gives back this
// process's lease on it; removes it from the system only when remove is set.
int P_disposeSemaphore(stP_SEMAPHORE* sem, bool remove, char* msg);
int P_closeSemaphore(stP_SEMAPHORE* sem, char* msg);
int P_destroySemaphore(stP_SEMAPHORE* sem, char* msg);

// 1 when the set was created by and belongs to the effective user (or
// root); -6 when another user owns or created it; 0 when it cannot be read.
int P_checkSemaphoreOwner(const stP_SEMAPHORE* sem, char* msg);
