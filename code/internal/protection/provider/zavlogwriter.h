#pragma once

#include "psemaphore.h"
#include "pzavlog.h"

// Appends an audit record for a thread of this process: the process's
// writers hold the log share's one unit together (one semaphore take for
// many records) and each reserves its place in the share without a lock.
// To the log reader and to the writers of other processes the writers are
// one holder of the unit, which they hand over soon after someone waits for
// it: a look at the semaphore's waiters every few dozen records and by a
// timer, kLogLeaseLookUs after the take and then further apart up to
// kLogLeaseLookMaxUs, and back when no record came for a few looks. The
// log reader of this process borrows the hold instead (ZavTakeLogShare).
// The record is in the share when this returns.
//
// 1, or the append's or the semaphore's code. A full share (-16) is left to
// the caller, which waits for room in its own pauses (zavLogPreparedRecord).
int ZavWriteLogRecord(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore);

// ZavWriteLogRecord, and a full share waited out as zavLogPreparedRecord
// does (its pauses, its end, what pause names let go of around each).
int ZavLogRecordThroughHold(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                            const stZAV_LOG_PAUSE* pause = nullptr);

// The log reader's take of the whole share, for a look at its header or a
// removal. While this process's writers hold the unit the reader borrows
// their hold: they wait in the process until ZavGiveLogShare, without the
// unit going through the kernel and back (writers of other processes wait
// for the unit as before). Otherwise it takes the unit of its own. Give
// back in the thread that took, without taking again in between. Results
// as P_getSemaphore and P_releaseSemaphore.
int ZavTakeLogShare(stP_SEMAPHORE* logSemaphore, char* msg);
int ZavGiveLogShare(stP_SEMAPHORE* logSemaphore, char* msg);

// Gives the writers' unit of that semaphore back now, when they hold it.
// 1; 0 when the give failed (the set is gone: the hold is forgotten).
int ZavReturnLogUnit(const stP_SEMAPHORE* logSemaphore);

// Whether this process's writers hold the unit of that semaphore.
bool ZavHoldsLogUnit(const stP_SEMAPHORE* logSemaphore);

constexpr unsigned int kLogLeaseLookUs = 80;
constexpr unsigned int kLogLeaseLookMaxUs = 640;
