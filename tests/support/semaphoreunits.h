#pragma once

#include <sys/sem.h>

#include "csemaphorelease.h"
#include "psemaphore.h"

// The free units of a set as a writer in another process finds them once no
// call of this process is inside: the process's lease unit is given back
// first. A unit still held through the lease (a call that did not give it
// back) keeps the lease, so the count stays short.
inline int FreeUnitsWithoutLease(const stP_SEMAPHORE& sem)
{
    if (CSemaphoreLease::Inside(&sem) == 0)
        CSemaphoreLease::Revoke(&sem, nullptr);
    return semctl(sem.m_i4Id, 0, GETVAL);
}
