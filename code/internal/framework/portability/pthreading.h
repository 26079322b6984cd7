#pragma once

// Threads, mutexes and events of the plain-function layer, over POSIX threads.
// (Not named pthread.h: the layer folder is an include directory and would
// shadow the system header.)

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "preturninfo.h"

// Stack size of every thread the system starts.
constexpr size_t P_THREAD_STACK_SIZE = 1000000;
// Time-out of P_waitForEvent that waits without limit.
constexpr unsigned int P_INFINITE = 0xFFFFFFFF;

typedef void* (*P_THREAD_START)(void*);

// Event record: error-checking mutex, condition variable and the signalled
// flag (1 set, 0 clear). Owned by the caller, zero-filled before P_createEvent.
struct stP_EVENT
{
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int m_i4Signaled;
};

// Starts a detached thread with a 1,000,000-byte stack. The new thread starts
// with SIGINT, SIGTERM, SIGPIPE and SIGABRT blocked, so no stop signal can
// reach it before it runs. 1; -1 "Invalid parameter!" for a null start
// function or handle pointer; 0 with the system text when an attribute call
// or the creation fails. info may be null.
int P_createThreadEx(P_THREAD_START start, void* arg, pthread_t* handle, stP_RETURNINFO* info);
int P_createThread(P_THREAD_START start, void* arg, pthread_t* handle);
// Forgets the handle (threads are detached). 1; -1 on null.
int P_closeThread(pthread_t* handle);
// Adds SIGINT, SIGTERM, SIGPIPE and SIGABRT to the calling thread's mask. 1, 0.
int P_blockThreadSignals();
// The calling thread's slot of slots (non-zero): threads get slots in turn,
// so that per-thread counters and parking places spread over cache lines.
unsigned int P_threadSlot(unsigned int slots);
// Low 32 bits of the calling thread's handle. 1; -1 on null.
int P_getCurrentThreadId(unsigned int* id);
// A small number of the calling thread's own for its life: the lowest no
// other living thread holds when it first asks, free again when it ends.
// Spreads threads over per-thread counters and pools. Asked after its
// number went back (exit handlers that run after it), it answers
// kThreadNumberAfterEnd, which such threads share and no thread owns.
inline unsigned int P_threadNumber();
constexpr unsigned int kThreadNumberAfterEnd = 0x7fffffffu;

// Not for callers: the number plus one, 0 while the thread has none; and the
// first ask's slow path. __thread, not thread_local: a constant-initialised
// plain word needs no wrapper call, so the asks of a hot path (several per
// call) stay one load each.
extern __thread unsigned int g_ui4ThreadNumberPlusOne;
unsigned int P_takeThreadNumber();

inline unsigned int P_threadNumber()
{
    const unsigned int number = g_ui4ThreadNumberPlusOne;
    return number != 0 ? number - 1 : P_takeThreadNumber();
}

// Recursive and error-checking mutexes. 1, 0 on a failed call, -1 on null.
int P_createMutex(pthread_mutex_t* mutex);
int P_createMutexNonRecursive(pthread_mutex_t* mutex);
int P_lockMutex(pthread_mutex_t* mutex);
int P_unlockMutex(pthread_mutex_t* mutex);
int P_destroyMutex(pthread_mutex_t* mutex);

// Auto-reset event for one waiter. P_setEvent wakes at most one waiter and
// no longer touches the event once it returns, so the waiter may destroy it
// as soon as its wait returned. P_waitForEvent: 1 when the flag was or
// became set (also when it became set while the wait was timing out), -4 on
// time-out, 0 on another wait error, the lock result when locking fails; the
// flag is clear on return except after a failed lock. -1 on null.
int P_createEvent(stP_EVENT* event);
int P_setEvent(stP_EVENT* event);
int P_waitForEvent(stP_EVENT* event, unsigned int timeoutMs);
int P_destroyEvent(stP_EVENT* event);
// Absolute wall-clock deadline timeoutMs after now (microsecond resolution).
void P_eventDeadline(const struct timeval& now, unsigned int timeoutMs, struct timespec* deadline);

// Sleeps ms milliseconds. 1 when the time passed, 0 when a signal cut it short.
int P_sleep(int ms);
