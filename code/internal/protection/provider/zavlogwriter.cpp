#include "zavlogwriter.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "preturninfo.h"
#include "pthreading.h"
#include "pzavshmreader.h"

namespace
{

static_assert(offsetof(stLogShareHeader, m_ui4Bytes) == offsetof(stLogShareHeader, m_ui4Count) + 4 &&
                  offsetof(stLogShareHeader, m_ui4Count) % 8 == 0,
              "count and bytes form one aligned word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the count is the word's low half");

// Room for one record at the end of the share: the header moves on at once,
// the record is copied after. Nobody reads the share while a writer of this
// process is inside the hold (readers need the unit, which is given back
// only when the writers inside have left), so the copy needs no lock.
// Results as zavAppendLogRecord.
int Reserve(unsigned char* share, uint32_t* at, uint32_t* fullCount)
{
    auto* word = reinterpret_cast<uint64_t*>(share + offsetof(stLogShareHeader, m_ui4Count));
    uint64_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;)
    {
        const uint32_t count = static_cast<uint32_t>(seen);
        const uint32_t bytes = static_cast<uint32_t>(seen >> 32);
        // Other processes write these fields: never trust them further than
        // the share reaches.
        if (uint64_t(count) * ZAV_LOG_RECORD_SIZE != bytes || bytes > ZAV_LOG_SHM_SIZE)
            return -43;
        if (uint64_t(ZAV_LOG_HEADER_SIZE) + bytes + ZAV_LOG_RECORD_SIZE > ZAV_LOG_SHM_SIZE)
        {
            *fullCount = count;
            return -16;
        }
        const uint64_t next = (uint64_t(bytes + ZAV_LOG_RECORD_SIZE) << 32) | (count + 1);
        if (__atomic_compare_exchange_n(word, &seen, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        {
            *at = bytes;
            return 1;
        }
    }
}

int Append(const stLogRecord& record, unsigned char* share, uint32_t* fullCount)
{
    uint32_t at = 0;
    const int rc = Reserve(share, &at, fullCount);
    if (rc == 1)
        std::memcpy(share + ZAV_LOG_HEADER_SIZE + at, &record, sizeof(record));
    return rc;
}

// The hold: whether the unit is held and whether it is being given back,
// and the writers inside and their entries counted in shards (a line each),
// so that writers of different threads do not meet on one line. The log
// semaphore has a single unit, so a thread that cannot enter never takes a
// unit beside the hold: it waits in the kernel like any outsider, and the
// hold is given back by threads that wait for nothing.
constexpr int kHeld = 1;
constexpr int kGivingBack = 2;
// This process's log reader works on the share under the hold (m_mutex
// taken): writers stay out and wait for m_takes to move on.
constexpr int kBorrowed = 4;
constexpr int kShards = 16;
// An idle hold goes back after this many looks without a record: given back
// at the first idle look, a writer a little slower than a look took the unit
// again in the kernel every few records.
constexpr unsigned int kIdleLooks = 4;
// Every 32nd entry of a shard asks the kernel whether someone waits.
constexpr unsigned long kAskEvery = 32;

struct alignas(64) stShard
{
    std::atomic<long> m_inside;
    // Bumped with a plain load and store: a bump lost to another thread of
    // the shard still moves it.
    std::atomic<unsigned long> m_enters;
};

struct stHold
{
    alignas(64) std::atomic<int> m_state;
    // The set held, plus one; written before kHeld is set and after it is
    // cleared, both under m_mutex.
    std::atomic<int> m_key;
    stShard m_shards[kShards];
    alignas(64) pthread_mutex_t m_mutex; // taking and giving back the unit
    unsigned long m_seenEnters;          // the timer's, under m_mutex
    unsigned int m_idleLooks;            // the timer's, under m_mutex
    // A thread waits in the kernel for the unit (set under m_mutex); the
    // others wait for m_takes to move on, without m_mutex: queued on it
    // they would be let go one after the other. A borrow's end moves it on
    // as well.
    std::atomic<bool> m_taking;
    std::atomic<uint32_t> m_takes;
    std::atomic<int> m_waiters; // threads waiting for m_takes: a take wakes only them
    pthread_mutex_t m_timerMutex;
    pthread_cond_t m_timerCond; // the unit was taken
    bool m_timerStarted;        // under m_timerMutex
};

stHold g_hold;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

void InitLocks()
{
    pthread_mutex_init(&g_hold.m_mutex, nullptr);
    pthread_mutex_init(&g_hold.m_timerMutex, nullptr);
    pthread_cond_init(&g_hold.m_timerCond, nullptr);
}

// The child has no unit (the kernel's undo adjustments are not inherited),
// no timer, and none of the parent's other threads.
void ResetInChild()
{
    g_hold.m_state.store(0, std::memory_order_relaxed);
    g_hold.m_key.store(0, std::memory_order_relaxed);
    for (stShard& shard : g_hold.m_shards)
    {
        shard.m_inside.store(0, std::memory_order_relaxed);
        shard.m_enters.store(0, std::memory_order_relaxed);
    }
    g_hold.m_seenEnters = 0;
    g_hold.m_idleLooks = 0;
    g_hold.m_taking.store(false, std::memory_order_relaxed);
    g_hold.m_waiters.store(0, std::memory_order_relaxed);
    g_hold.m_timerStarted = false;
    InitLocks();
}

void Init()
{
    InitLocks();
    pthread_atfork(nullptr, nullptr, ResetInChild);
}

long Inside()
{
    long sum = 0;
    for (const stShard& shard : g_hold.m_shards)
        sum += shard.m_inside.load(std::memory_order_seq_cst);
    return sum;
}

unsigned long Enters()
{
    unsigned long sum = 0;
    for (const stShard& shard : g_hold.m_shards)
        sum += shard.m_enters.load(std::memory_order_relaxed);
    return sum;
}

// Under m_mutex with the unit held: sets the bit that keeps new writers
// out and waits for those inside. They only reserve and copy, so the wait
// is short and waits for nothing else.
void KeepWritersOut(int bit)
{
    // seq_cst pairs with a writer's entry: either it sees this, or this
    // sees it inside.
    g_hold.m_state.fetch_or(bit, std::memory_order_seq_cst);
    for (unsigned int spin = 0; Inside() != 0; ++spin)
    {
        if (spin >= 16)
            sched_yield();
    }
}

// Under m_mutex with the unit held.
int GiveBackLocked(char* msg)
{
    KeepWritersOut(kGivingBack);
    stP_SEMAPHORE unit{g_hold.m_key.load(std::memory_order_relaxed) - 1, 1};
    // A failed give means the set is gone: the hold is forgotten either way.
    const int rc = P_alterSemaphore(&unit, 1, msg);
    g_hold.m_key.store(0, std::memory_order_relaxed);
    g_hold.m_state.store(0, std::memory_order_release);
    return rc;
}

bool Held(int state)
{
    return state == kHeld;
}

// Whether a process or thread waits in the kernel for the unit; a look that
// fails (no read access, the set gone) counts as a waiter.
bool SomeoneWaits(int key)
{
    const stP_SEMAPHORE set{key - 1, 1};
    int waiting = 0;
    return P_getSemaphoreWaiters(&set, &waiting, nullptr) != 1 || waiting != 0;
}

void GiveBackIfHeld(int key)
{
    if (Held(g_hold.m_state.load(std::memory_order_acquire)) &&
        g_hold.m_key.load(std::memory_order_relaxed) == key)
        GiveBackLocked(nullptr);
}

// Looks at the hold while it is held: back when no record came for a few
// looks, or when someone waits. The first look comes kLogLeaseLookUs after a
// take; while nobody waits the looks grow apart up to kLogLeaseLookMaxUs:
// each is a system call and a wake-up, which at 80 us took a tenth of a
// core, and only writers of other processes wait for it (this process's
// reader borrows the hold, and busy writers ask every kAskEvery records).
void* TimerBody(void*)
{
    // The default slack would stretch each look by tens of microseconds.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    unsigned int lookUs = kLogLeaseLookUs;
    for (;;)
    {
        pthread_mutex_lock(&g_hold.m_timerMutex);
        if ((g_hold.m_state.load(std::memory_order_acquire) & kHeld) == 0)
            lookUs = kLogLeaseLookUs;
        while ((g_hold.m_state.load(std::memory_order_acquire) & kHeld) == 0)
            pthread_cond_wait(&g_hold.m_timerCond, &g_hold.m_timerMutex);
        pthread_mutex_unlock(&g_hold.m_timerMutex);

        const struct timespec look = {0, static_cast<long>(lookUs) * 1000};
        nanosleep(&look, nullptr);
        // Taken by another thread: it is being taken, given back or borrowed.
        if (pthread_mutex_trylock(&g_hold.m_mutex) != 0)
            continue;
        if (Held(g_hold.m_state.load(std::memory_order_acquire)))
        {
            const unsigned long enters = Enters();
            const bool idle = enters == g_hold.m_seenEnters && Inside() == 0;
            g_hold.m_seenEnters = enters;
            g_hold.m_idleLooks = idle ? g_hold.m_idleLooks + 1 : 0;
            if (g_hold.m_idleLooks >= kIdleLooks ||
                SomeoneWaits(g_hold.m_key.load(std::memory_order_relaxed)))
            {
                GiveBackLocked(nullptr);
                lookUs = kLogLeaseLookUs;
            }
            else
                lookUs = std::min(lookUs * 2, kLogLeaseLookMaxUs);
        }
        pthread_mutex_unlock(&g_hold.m_mutex);
    }
    return nullptr;
}

void WakeTimer()
{
    pthread_mutex_lock(&g_hold.m_timerMutex);
    if (!g_hold.m_timerStarted)
    {
        pthread_t thread;
        g_hold.m_timerStarted = P_createThread(TimerBody, nullptr, &thread) == 1;
    }
    pthread_cond_signal(&g_hold.m_timerCond);
    pthread_mutex_unlock(&g_hold.m_timerMutex);
}

enum eTake
{
    eTaken,     // this thread took the unit of this set for the hold
    eHeld,      // the hold had it already
    eBusy,      // another thread is taking a unit for the hold
    eOtherSet,  // the hold has another set's unit
    eTakeFailed // the semaphore call failed
};

// A take or a borrow ended: the writers waiting for it look again.
void LetWaitersGo()
{
    g_hold.m_takes.fetch_add(1, std::memory_order_seq_cst);
    if (g_hold.m_waiters.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, &g_hold.m_takes, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Under m_mutex: takes the unit for the hold unless it holds one or
// another thread is taking it (eBusy: wait for that take). The take waits
// in the kernel behind whoever holds the unit, never behind this
// process's hold, which is not held then, and without m_mutex.
eTake TakeLocked(int key, char* msg, int* rc)
{
    if ((g_hold.m_state.load(std::memory_order_acquire) & kHeld) != 0)
        return g_hold.m_key.load(std::memory_order_relaxed) == key ? eHeld : eOtherSet;
    if (g_hold.m_taking.load(std::memory_order_relaxed))
        return eBusy;
    g_hold.m_taking.store(true, std::memory_order_seq_cst);
    pthread_mutex_unlock(&g_hold.m_mutex);
    stP_SEMAPHORE unit{key - 1, 1};
    *rc = P_alterSemaphore(&unit, -1, msg);
    pthread_mutex_lock(&g_hold.m_mutex);
    if (*rc == 1)
    {
        g_hold.m_key.store(key, std::memory_order_relaxed);
        g_hold.m_seenEnters = Enters();
        g_hold.m_idleLooks = 0;
        g_hold.m_state.store(kHeld, std::memory_order_seq_cst);
    }
    g_hold.m_taking.store(false, std::memory_order_seq_cst);
    LetWaitersGo();
    return *rc == 1 ? eTaken : eTakeFailed;
}

// Until the take or the borrow that runs at seen has ended.
void WaitForTake(uint32_t seen)
{
    // Counted before the look: either the take's end sees this waiter, or
    // this waiter sees the take's end.
    g_hold.m_waiters.fetch_add(1, std::memory_order_seq_cst);
    while ((g_hold.m_taking.load(std::memory_order_seq_cst) ||
            (g_hold.m_state.load(std::memory_order_seq_cst) & kBorrowed) != 0) &&
           g_hold.m_takes.load(std::memory_order_seq_cst) == seen)
        syscall(SYS_futex, &g_hold.m_takes, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    g_hold.m_waiters.fetch_sub(1, std::memory_order_seq_cst);
}

// A unit of its own for a set the hold does not have; the writer alone
// holds the share then.
int WriteUnderOwnUnit(const stLogRecord& record, unsigned char* share, stP_SEMAPHORE* logSemaphore, char* msg,
                      uint32_t* fullCount)
{
    int rc = P_getSemaphore(logSemaphore, msg);
    if (rc != 1)
        return rc;
    rc = Append(record, share, fullCount);
    P_releaseSemaphore(logSemaphore, nullptr);
    return rc;
}

// ZavWriteLogRecord, with the count the share held when it was full.
int WriteThroughHold(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                     uint32_t* fullCount)
{
    if (logSemaphore == nullptr || logShare == nullptr)
        return -1;
    if (logSemaphore->m_i4Id < 0)
        return 0;
    auto* share = static_cast<unsigned char*>(logShare);
    const int key = logSemaphore->m_i4Id + 1;
    pthread_once(&g_once, Init);
    for (;;)
    {
        stShard& shard = g_hold.m_shards[P_threadNumber() % kShards];
        shard.m_inside.fetch_add(1, std::memory_order_seq_cst);
        const unsigned long enters = shard.m_enters.load(std::memory_order_relaxed) + 1;
        shard.m_enters.store(enters, std::memory_order_relaxed);
        if (Held(g_hold.m_state.load(std::memory_order_seq_cst)) &&
            g_hold.m_key.load(std::memory_order_relaxed) == key)
        {
            const int rc = Append(record, share, fullCount);
            shard.m_inside.fetch_sub(1, std::memory_order_release);
            if (enters % kAskEvery == 0 && SomeoneWaits(key) && pthread_mutex_trylock(&g_hold.m_mutex) == 0)
            {
                GiveBackIfHeld(key);
                pthread_mutex_unlock(&g_hold.m_mutex);
            }
            return rc;
        }
        shard.m_inside.fetch_sub(1, std::memory_order_release);

        // The take is a cancellation point; a thread cancelled in it must
        // not leave the mutex taken.
        int cancelState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        char msg[P_RETURNINFO_SIZE] = {};
        int rc = 1;
        const uint32_t takes = g_hold.m_takes.load(std::memory_order_seq_cst);
        eTake taken = eBusy;
        // Behind a borrow the hold stays: wait for its end, not for m_mutex.
        if (!g_hold.m_taking.load(std::memory_order_seq_cst) &&
            (g_hold.m_state.load(std::memory_order_seq_cst) & kBorrowed) == 0)
        {
            pthread_mutex_lock(&g_hold.m_mutex);
            taken = TakeLocked(key, msg, &rc);
            pthread_mutex_unlock(&g_hold.m_mutex);
        }
        if (taken == eBusy)
            WaitForTake(takes);
        if (taken == eTaken)
            WakeTimer();
        if (taken == eOtherSet)
            rc = WriteUnderOwnUnit(record, share, logSemaphore, msg, fullCount);
        pthread_setcancelstate(cancelState, nullptr);
        if (taken == eOtherSet || taken == eTakeFailed)
            return rc;
    }
}

// The reader's take of the share went through the hold (this thread's).
thread_local bool t_borrowed = false;

// Borrows the hold when it has this set's unit: m_mutex stays taken and
// the writers stay out until ZavGiveLogShare. false when it has not.
bool Borrow(int key)
{
    pthread_mutex_lock(&g_hold.m_mutex);
    if (Held(g_hold.m_state.load(std::memory_order_acquire)) &&
        g_hold.m_key.load(std::memory_order_relaxed) == key)
    {
        KeepWritersOut(kBorrowed);
        return true;
    }
    pthread_mutex_unlock(&g_hold.m_mutex);
    return false;
}

void EndBorrow()
{
    g_hold.m_state.fetch_and(~kBorrowed, std::memory_order_seq_cst);
    LetWaitersGo();
    pthread_mutex_unlock(&g_hold.m_mutex);
}

// A share that takes no record is traced as zavAppendLogRecord traces it.
int TracedWrite(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore, uint32_t* fullCount)
{
    const int rc = WriteThroughHold(record, logShare, logSemaphore, fullCount);
    if ((rc == -16 || rc == -43) && g_ui4TraceOn == 1)
        zavTraceRecord(12, rc, nullptr, nullptr);
    return rc;
}

} // namespace

int ZavWriteLogRecord(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore)
{
    uint32_t fullCount = 0;
    return TracedWrite(record, logShare, logSemaphore, &fullCount);
}

int ZavLogRecordThroughHold(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                            const stZAV_LOG_PAUSE* pause)
{
    return zavLogRecordRetrying(record, logShare, logSemaphore, pause, TracedWrite);
}

int ZavTakeLogShare(stP_SEMAPHORE* logSemaphore, char* msg)
{
    if (logSemaphore != nullptr && logSemaphore->m_i4Id >= 0 && !t_borrowed)
    {
        pthread_once(&g_once, Init);
        if (Borrow(logSemaphore->m_i4Id + 1))
        {
            t_borrowed = true;
            if (msg != nullptr)
                msg[0] = 0;
            return 1;
        }
    }
    return P_getSemaphore(logSemaphore, msg);
}

int ZavGiveLogShare(stP_SEMAPHORE* logSemaphore, char* msg)
{
    if (!t_borrowed)
        return P_releaseSemaphore(logSemaphore, msg);
    t_borrowed = false;
    EndBorrow();
    if (msg != nullptr)
        msg[0] = 0;
    return 1;
}

int ZavReturnLogUnit(const stP_SEMAPHORE* logSemaphore)
{
    if (logSemaphore == nullptr || logSemaphore->m_i4Id < 0)
        return 1;
    pthread_once(&g_once, Init);
    // A take under way ends first: what it takes goes back as well.
    WaitForTake(g_hold.m_takes.load(std::memory_order_seq_cst));
    int rc = 1;
    pthread_mutex_lock(&g_hold.m_mutex);
    if (Held(g_hold.m_state.load(std::memory_order_acquire)) &&
        g_hold.m_key.load(std::memory_order_relaxed) == logSemaphore->m_i4Id + 1)
        rc = GiveBackLocked(nullptr) == 1 ? 1 : 0;
    pthread_mutex_unlock(&g_hold.m_mutex);
    return rc;
}

bool ZavHoldsLogUnit(const stP_SEMAPHORE* logSemaphore)
{
    if (logSemaphore == nullptr || logSemaphore->m_i4Id < 0)
        return false;
    pthread_once(&g_once, Init);
    return (g_hold.m_state.load(std::memory_order_acquire) & kHeld) != 0 &&
           g_hold.m_key.load(std::memory_order_relaxed) == logSemaphore->m_i4Id + 1;
}
