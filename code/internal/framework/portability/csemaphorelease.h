#pragma once

#include "psemaphore.h"

// A process's reader lease on a readers-writer semaphore set.
//
// A semaphore operation is a system call, and every reader taking a unit of
// its own makes all threads of a process meet in the kernel on one set. The
// lease takes one unit (SEM_UNDO) for all in-process readers instead and
// keeps it while calls come; a reader then only registers in a sharded
// counter. To everyone outside the process the lease is one reader's unit.
//
// The unit is given back
// - before an in-process writer takes the full count (BeginWrite, which
//   P_getAllSemaphore runs): new readers wait until the writer has given
//   the count back (EndWrite, from P_releaseAllSemaphore), those inside are
//   waited for;
// - by a timer thread, which looks at a lease every kHoldMs and gives it
//   back when someone waits for the set (semctl GETNCNT: a writer in
//   another process blocked on the full count), when no reader is inside
//   and none came since the last look, or when it cannot tell. A writer
//   waits at most kHoldMs plus the longest call inside, and an idle lease
//   goes back at most 2 * kHoldMs after its last call. A busy lease nobody waits for is kept: every give-back stops all
//   readers of the process until the unit is taken again, which on a loaded
//   machine (a woken thread waits for a core) cost a third of the calls;
// - on Revoke and when the set is closed or destroyed in this process.
// A reader that finds a lease being given back while it already holds a
// unit through a lease (a nested take) takes a unit of its own instead of
// waiting, so it cannot wait for itself. Readers give back in the thread
// that took. A forked child starts without leases (the kernel's undo
// adjustments are not inherited).
class CSemaphoreLease
{
public:
    static constexpr unsigned int kHoldMs = 3;

    CSemaphoreLease() = delete;

    // A reader's unit: 1; 0 with the system text when the unit could not be
    // taken; 0 without text for an empty record; -1 for a null record.
    static int Take(stP_SEMAPHORE* sem, char* msg);
    // Gives back a unit taken with Take: 1, 0, -1 as Take.
    static int Give(stP_SEMAPHORE* sem, char* msg);

    // Gives the lease unit back now (waits for the readers inside). 1; 0
    // when the calling thread itself holds a unit through the lease (it
    // would wait for itself) or the give failed.
    static int Revoke(const stP_SEMAPHORE* sem, char* msg);
    // Before an in-process writer takes the full count, and after it gave
    // it back (or failed to take it). BeginWrite: 1; 0 as Revoke.
    static int BeginWrite(const stP_SEMAPHORE* sem, char* msg);
    static void EndWrite(const stP_SEMAPHORE* sem);
    // The set is closed or removed in this process: give back and forget.
    static void Forget(const stP_SEMAPHORE* sem);

    // Whether this process holds the lease unit of the set now, and how many
    // readers are inside it.
    static bool IsHeld(const stP_SEMAPHORE* sem);
    static long Inside(const stP_SEMAPHORE* sem);
};
