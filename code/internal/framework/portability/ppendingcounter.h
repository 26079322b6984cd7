#pragma once

#include "pcounter.h"

// Counts of this process on their way into a counter share.
//
// Every serving thread adding straight to the share would bounce its one
// cache line between the cores. Instead each thread gathers its counts in a
// block of its own, bound to one share at a time, and moves a counter type
// into the share with one atomic add once that type's pending count reaches
// P_PENDING_COUNTER_BOUND. The rest moves when the thread adds to another
// share, when the thread exits and on P_drainPendingCounters.
//
// A process killed without running its exit code leaves at most
// P_PENDING_COUNTER_BOUND - 1 counts per thread and counter type unmoved.
// Each move pulls the share's one line away from the other threads (some
// 150 ns in a busy process): at 64 that is a few ns per call, and a killed
// process with 8 serving threads loses at most 8 * 63 counts per type.
//
// Whoever frees or detaches a share drains it first: a thread's pending
// counts move into the share they were added for, later, from that thread.
constexpr long long P_PENDING_COUNTER_BOUND = 64;

// Adds the amount to the calling thread's pending count of the type for the
// share; a negative amount or one of at least the bound goes into the share
// at once, together with what is pending. -1 for a null share; -46 when the
// share's header gives no slot for the type (the amount is dropped, as it is
// when the header is found broken at the move); else 1.
int P_addPendingCounter(stP_COUNTER_HEADER* share, int type, long long amount);

// Moves every thread's pending counts for the share into it, each count
// exactly once even while the owners go on adding. Counts added before the
// call (in the happens-before sense) are in the share when it returns.
// Threads re-check the header of their share on their next add, so a share
// written anew at the same address is seen as such. -1 for a null share;
// else 1.
int P_drainPendingCounters(stP_COUNTER_HEADER* share);
