#pragma once

#include "psemaphore.h"
#include "pzavlog.h"

// Appends an audit record for a thread of this process: the process's
// writers hold the log share's unit together through the semaphore lease
// (psemaphore.h), so that a record costs no system call while records come,
// and each reserves its place in the share without a lock. To the log
// reader and to the writers of other processes the lease is one holder of
// the unit, given back when they wait for it. The record is in the share
// when this returns.
//
// 1, or the append's or the semaphore's code. A full share (-16) is left to
// the caller, which waits for room in its own pauses (zavLogPreparedRecord).
int ZavWriteLogRecord(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore);
