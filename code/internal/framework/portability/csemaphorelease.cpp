#include "csemaphorelease.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "preturninfo.h"
#include "pthreading.h"

namespace
{

constexpr int kSlots = 32;  // sets leased at once; more sets fall back to units of their own
// Reader counters, one cache line each: the first kOwnShards belong to the
// threads of those numbers alone (a thread number is unique among the
// living threads), the last is shared by all other threads.
constexpr int kOwnShards = 16;
constexpr int kShards = kOwnShards + 1;
constexpr unsigned int kHints = 4; // sets a thread finds without a look-up
constexpr int kHeld = 1;    // state bit: the process holds the lease unit
constexpr int kBlocker = 2; // state step: one revocation or in-process writer in progress

struct alignas(64) stShard
{
    std::atomic<long> m_count;
    // Takes through this shard, for the timer to tell a busy lease from an
    // idle one. Bumped with a plain load and store: the line is the taker's
    // already, and a bump lost to another thread of the shard still moves it.
    std::atomic<unsigned long> m_enters;
};

// One leased set. m_key is the set id plus one (0: free), so that a
// zero-filled slot is free.
struct stSlot
{
    std::atomic<int> m_key;
    std::atomic<int> m_state; // kHeld | blockers * kBlocker
    std::atomic<int64_t> m_takenNs; // when taken, then when the timer last kept it
    stShard m_shards[kShards];
    unsigned long m_seenEnters; // the timer's: the takes it saw at its last look
    pthread_mutex_t m_mutex; // taking the unit, revocations, binding
    pthread_cond_t m_cond;   // blockers went down
    int m_writers;           // in-process writers holding the full count (under m_mutex)
    bool m_timerBlocks;      // the timer's blocker is in place, its give-back pending (under m_mutex)
};

stSlot g_slots[kSlots];
pthread_mutex_t g_bindMutex;
pthread_mutex_t g_timerMutex;
pthread_cond_t g_timerCond;
bool g_timerStarted = false; // under g_timerMutex
bool g_timerKick = false;    // under g_timerMutex
pthread_once_t g_once = PTHREAD_ONCE_INIT;
std::atomic<bool> g_ready{false}; // set once Init ran: every take and give asks

// One thread-local record: the hot path finds all of it from one address.
struct stThreadLeases
{
    // The slots of the sets this thread took through a lease last, by set
    // id (key as the slot's, 0: none; a call may take several sets), and
    // the thread's shard: a call's take and give then skip the look-ups.
    // Only hints: the slot's own key is compared before one is used.
    int m_hintKey[kHints];
    int m_hintIndex[kHints];
    unsigned int m_shard;
    uint32_t m_heldTotal;    // the sum of m_held
    uint32_t m_held[kSlots]; // units this thread holds through each slot's lease
};
thread_local stThreadLeases t_leases;

int64_t NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void InitLocks()
{
    pthread_mutex_init(&g_bindMutex, nullptr);
    pthread_mutex_init(&g_timerMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_timerCond, &attr);
    pthread_condattr_destroy(&attr);
    for (stSlot& slot : g_slots)
    {
        pthread_mutex_init(&slot.m_mutex, nullptr);
        pthread_cond_init(&slot.m_cond, nullptr);
    }
}

// The child has no units of its own and none of the parent's other
// threads: every lease starts afresh, and locks another thread held at the
// fork are made anew.
void ResetInChild()
{
    for (int i = 0; i < kSlots; ++i)
    {
        stSlot& slot = g_slots[i];
        slot.m_key.store(0, std::memory_order_relaxed);
        slot.m_state.store(0, std::memory_order_relaxed);
        slot.m_takenNs.store(0, std::memory_order_relaxed);
        for (stShard& shard : slot.m_shards)
        {
            shard.m_count.store(0, std::memory_order_relaxed);
            shard.m_enters.store(0, std::memory_order_relaxed);
        }
        slot.m_seenEnters = 0;
        slot.m_writers = 0;
        slot.m_timerBlocks = false;
        t_leases.m_held[i] = 0;
    }
    t_leases.m_heldTotal = 0;
    for (int& key : t_leases.m_hintKey)
        key = 0;
    g_timerStarted = false;
    g_timerKick = false;
    InitLocks();
}

void Init()
{
    InitLocks();
    pthread_atfork(nullptr, nullptr, ResetInChild);
    g_ready.store(true, std::memory_order_release);
}

void EnsureInit()
{
    if (!g_ready.load(std::memory_order_acquire))
        pthread_once(&g_once, Init);
}

unsigned int Shard()
{
    const unsigned int number = P_threadNumber();
    return number < static_cast<unsigned int>(kOwnShards) ? number : kOwnShards;
}

int Find(int id)
{
    const int key = id + 1;
    for (int i = 0; i < kSlots; ++i)
        if (g_slots[i].m_key.load(std::memory_order_acquire) == key)
            return i;
    return -1;
}

int Bind(int id)
{
    pthread_mutex_lock(&g_bindMutex);
    int found = Find(id);
    for (int i = 0; found < 0 && i < kSlots; ++i)
    {
        if (g_slots[i].m_key.load(std::memory_order_relaxed) == 0)
        {
            g_slots[i].m_key.store(id + 1, std::memory_order_release);
            found = i;
        }
    }
    pthread_mutex_unlock(&g_bindMutex);
    return found;
}

long Readers(const stSlot& slot)
{
    long sum = 0;
    for (const stShard& shard : slot.m_shards)
        sum += shard.m_count.load(std::memory_order_acquire);
    return sum;
}

// Waits for the readers inside to leave; new ones see the blocker and stay
// out. They are inside for one read of a share, so this is short.
void Drain(const stSlot& slot)
{
    for (unsigned int spin = 0; Readers(slot) != 0; ++spin)
    {
        if (spin < 64)
            sched_yield();
        else
        {
            const struct timespec pause = {0, 20000};
            nanosleep(&pause, nullptr);
        }
    }
}

// Under the slot's mutex, by a thread that holds no unit through the slot.
// Leaves one blocker in place when keepBlocking. A give that fails means the
// set is gone: the slot is freed.
// Under the slot's mutex with a blocker in place and no reader inside:
// gives the unit back. The timer's pending give-back is done with it.
int GiveBackLocked(stSlot& slot, char* msg)
{
    int rc = 1;
    if ((slot.m_state.load(std::memory_order_relaxed) & kHeld) != 0)
    {
        stP_SEMAPHORE unit{slot.m_key.load(std::memory_order_relaxed) - 1, 1};
        rc = P_alterSemaphore(&unit, 1, msg);
        slot.m_state.fetch_and(~kHeld, std::memory_order_seq_cst);
        if (rc != 1)
            slot.m_key.store(0, std::memory_order_release);
    }
    if (slot.m_timerBlocks)
    {
        slot.m_timerBlocks = false;
        slot.m_state.fetch_sub(kBlocker, std::memory_order_seq_cst);
        pthread_cond_broadcast(&slot.m_cond);
    }
    return rc;
}

int RevokeLocked(int index, bool keepBlocking, char* msg)
{
    stSlot& slot = g_slots[index];
    slot.m_state.fetch_add(kBlocker, std::memory_order_seq_cst);
    Drain(slot);
    const int rc = GiveBackLocked(slot, msg);
    if (!keepBlocking)
    {
        slot.m_state.fetch_sub(kBlocker, std::memory_order_seq_cst);
        pthread_cond_broadcast(&slot.m_cond);
    }
    return rc;
}

int OwnUnit(int index, char* msg)
{
    if (t_leases.m_held[index] == 0)
        return 0;
    P_setInfoMessage("The calling thread holds a unit of the semaphore", msg);
    return 1;
}

// The slot leasing that semaphore, -1 for none (also for no semaphore or
// one without an id).
int LeasedIndex(const stP_SEMAPHORE* sem)
{
    if (sem == nullptr || sem->m_i4Id < 0)
        return -1;
    EnsureInit();
    return Find(sem->m_i4Id);
}

// The slot leasing that semaphore with its mutex taken, for a call that
// takes the leases back: 1 with `index`, or with -1 and nothing locked when
// no slot leases it; 0 (index -1) when the calling thread holds a unit of it.
int LockForRevoke(const stP_SEMAPHORE* sem, char* msg, int& index)
{
    index = LeasedIndex(sem);
    if (index < 0)
        return 1;
    if (OwnUnit(index, msg))
    {
        index = -1;
        return 0;
    }
    pthread_mutex_lock(&g_slots[index].m_mutex);
    return 1;
}

unsigned long Enters(const stSlot& slot)
{
    unsigned long sum = 0;
    for (const stShard& shard : slot.m_shards)
        sum += shard.m_enters.load(std::memory_order_relaxed);
    return sum;
}

// Under the slot's mutex, by the timer, for a lease held kHoldMs since it
// was taken or last kept: whether to give it back. A blocked semop on the
// set counts in GETNCNT; a failed look (no read access, the set gone) gives
// back as if someone waited.
bool GiveBackDue(stSlot& slot)
{
    // Idle: nobody inside and no take since the last look. A reader inside
    // keeps it busy, however long its take was ago.
    const unsigned long enters = Enters(slot);
    if (enters == slot.m_seenEnters && Readers(slot) == 0)
        return true;
    slot.m_seenEnters = enters;
    const stP_SEMAPHORE set{slot.m_key.load(std::memory_order_relaxed) - 1, 1};
    int waiting = 0;
    return P_getSemaphoreWaiters(&set, &waiting, nullptr) != 1 || waiting != 0;
}

// Gives back every lease held for kHoldMs that someone waits for or nobody
// uses, and keeps the others for another kHoldMs; the earliest deadline of
// the leases still held, or -1. The timer never waits for a set's readers:
// one inside a set for long (waiting for another set's unit, say) would
// hold up the give-backs of all sets. It puts a blocker in place and
// finishes once they have left.
int64_t RevokeDue()
{
    const int64_t holdNs = static_cast<int64_t>(CSemaphoreLease::kHoldMs) * 1000000;
    constexpr int64_t kDrainLookNs = 50000;
    int64_t next = -1;
    for (int i = 0; i < kSlots; ++i)
    {
        stSlot& slot = g_slots[i];
        if ((slot.m_state.load(std::memory_order_acquire) & kHeld) == 0)
            continue;
        const int64_t due = slot.m_takenNs.load(std::memory_order_relaxed) + holdNs;
        int64_t retry = due;
        if (NowNs() >= due)
        {
            // A taker blocked on an outside writer holds the mutex; come back.
            if (pthread_mutex_trylock(&slot.m_mutex) != 0)
                retry = NowNs() + 1000000;
            else
            {
                if (!slot.m_timerBlocks && (slot.m_state.load(std::memory_order_relaxed) & kHeld) != 0 &&
                    NowNs() >= slot.m_takenNs.load(std::memory_order_relaxed) + holdNs)
                {
                    if (GiveBackDue(slot))
                    {
                        slot.m_timerBlocks = true;
                        slot.m_state.fetch_add(kBlocker, std::memory_order_seq_cst);
                    }
                    else
                        slot.m_takenNs.store(NowNs(), std::memory_order_relaxed);
                }
                if (slot.m_timerBlocks && Readers(slot) == 0)
                    GiveBackLocked(slot, nullptr);
                if (slot.m_timerBlocks)
                    retry = NowNs() + kDrainLookNs;
                else
                    retry = (slot.m_state.load(std::memory_order_relaxed) & kHeld) != 0
                                ? slot.m_takenNs.load(std::memory_order_relaxed) + holdNs
                                : -1;
                pthread_mutex_unlock(&slot.m_mutex);
            }
        }
        if (retry >= 0 && (next < 0 || retry < next))
            next = retry;
    }
    return next;
}

void* TimerBody(void*)
{
    for (;;)
    {
        const int64_t next = RevokeDue();
        pthread_mutex_lock(&g_timerMutex);
        if (next < 0)
        {
            while (!g_timerKick)
                pthread_cond_wait(&g_timerCond, &g_timerMutex);
        }
        else if (!g_timerKick)
        {
            struct timespec deadline;
            deadline.tv_sec = static_cast<time_t>(next / 1000000000);
            deadline.tv_nsec = static_cast<long>(next % 1000000000);
            pthread_cond_timedwait(&g_timerCond, &g_timerMutex, &deadline);
        }
        g_timerKick = false;
        pthread_mutex_unlock(&g_timerMutex);
    }
    return nullptr;
}

// A lease was taken: make sure the timer runs and knows.
void KickTimer()
{
    pthread_mutex_lock(&g_timerMutex);
    if (!g_timerStarted)
    {
        pthread_t thread;
        g_timerStarted = P_createThread(TimerBody, nullptr, &thread) == 1;
    }
    g_timerKick = true;
    pthread_cond_signal(&g_timerCond);
    pthread_mutex_unlock(&g_timerMutex);
}

// A reader leaves its shard. A thread's own shard has no other writer: a
// plain release store does, without a locked instruction.
inline void Leave(stSlot& slot, unsigned int shardIndex)
{
    std::atomic<long>& count = slot.m_shards[shardIndex].m_count;
    if (shardIndex < static_cast<unsigned int>(kOwnShards))
        count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    else
        count.fetch_sub(1, std::memory_order_release);
}

// Registers the calling thread as a reader when the lease is held.
[[gnu::always_inline]] inline bool Enter(int index, int id, unsigned int shardIndex)
{
    stSlot& slot = g_slots[index];
    stShard& shard = slot.m_shards[shardIndex];
    std::atomic<long>& count = shard.m_count;
    count.fetch_add(1, std::memory_order_seq_cst);
    shard.m_enters.store(shard.m_enters.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // seq_cst pairs with the blocker's fetch_add in RevokeLocked: either
    // this reader sees the blocker, or the revoker sees this reader.
    if (slot.m_state.load(std::memory_order_seq_cst) == kHeld &&
        slot.m_key.load(std::memory_order_seq_cst) == id + 1)
    {
        ++t_leases.m_held[index];
        ++t_leases.m_heldTotal;
        return true;
    }
    count.fetch_sub(1, std::memory_order_release);
    return false;
}

// Waits while a revocation or an in-process writer blocks, and takes the
// lease unit when nobody holds it. 1 to try again; otherwise the failed
// semaphore call's result. Only for a thread that holds no unit through any
// lease: a revoker may be waiting for such a thread.
int SlowTake(int index, stP_SEMAPHORE* sem, char* msg)
{
    stSlot& slot = g_slots[index];
    pthread_mutex_lock(&slot.m_mutex);
    int rc = 1;
    for (;;)
    {
        if (slot.m_key.load(std::memory_order_relaxed) != sem->m_i4Id + 1)
            break; // forgotten meanwhile: look it up again
        const int state = slot.m_state.load(std::memory_order_seq_cst);
        if (state == kHeld)
            break;
        if (state >= kBlocker)
        {
            pthread_cond_wait(&slot.m_cond, &slot.m_mutex);
            continue;
        }
        stP_SEMAPHORE unit{sem->m_i4Id, 1};
        rc = P_alterSemaphore(&unit, -1, msg);
        if (rc != 1)
            break;
        slot.m_takenNs.store(NowNs(), std::memory_order_relaxed);
        slot.m_state.store(kHeld, std::memory_order_seq_cst);
        pthread_mutex_unlock(&slot.m_mutex);
        KickTimer();
        return 1;
    }
    pthread_mutex_unlock(&slot.m_mutex);
    return rc;
}

} // namespace

namespace
{

// Take without the thread's hint, or after its fast take failed.
__attribute__((noinline)) int TakeSlow(stP_SEMAPHORE* sem, char* msg)
{
    if (sem == nullptr || sem->m_i4Id < 0)
        return P_getSemaphore(sem, msg);
    EnsureInit();
    for (;;)
    {
        int index = Find(sem->m_i4Id);
        if (index < 0)
            index = Bind(sem->m_i4Id);
        if (index < 0)
            return P_getSemaphore(sem, msg); // every slot in use
        const unsigned int shard = Shard();
        if (Enter(index, sem->m_i4Id, shard))
        {
            const unsigned int hint = static_cast<unsigned int>(sem->m_i4Id) % kHints;
            t_leases.m_hintKey[hint] = sem->m_i4Id + 1;
            t_leases.m_hintIndex[hint] = index;
            t_leases.m_shard = shard;
            if (msg != nullptr)
                msg[0] = 0;
            return 1;
        }
        // A thread inside some lease never waits for a revoker, which may be
        // waiting for it: it takes a unit of its own.
        if (t_leases.m_heldTotal > 0)
            return P_getSemaphore(sem, msg);
        const int rc = SlowTake(index, sem, msg);
        if (rc != 1)
            return rc;
    }
}

__attribute__((noinline)) int GiveSlow(stP_SEMAPHORE* sem, char* msg)
{
    const int index = LeasedIndex(sem);
    if (index < 0 || t_leases.m_held[index] == 0)
        return P_releaseSemaphore(sem, msg);
    --t_leases.m_held[index];
    --t_leases.m_heldTotal;
    Leave(g_slots[index], Shard());
    if (msg != nullptr)
        msg[0] = 0;
    return 1;
}

} // namespace

// The common case in a few instructions: the set is the one this thread
// took last, its lease is held and nobody blocks it. A hint that no longer
// holds (the slot rebound, the id gone) fails Enter's key check and the
// slow path looks the set up.
int CSemaphoreLease::Take(stP_SEMAPHORE* sem, char* msg)
{
    stThreadLeases& own = t_leases;
    if (sem != nullptr && sem->m_i4Id >= 0)
    {
        const unsigned int hint = static_cast<unsigned int>(sem->m_i4Id) % kHints;
        if (own.m_hintKey[hint] == sem->m_i4Id + 1 && Enter(own.m_hintIndex[hint], sem->m_i4Id, own.m_shard))
        {
            if (msg != nullptr)
                msg[0] = 0;
            return 1;
        }
    }
    return TakeSlow(sem, msg);
}

// A unit this thread holds through the hinted slot keeps that slot bound
// to its set (a forget drains the readers first), so the hint is checked
// against the slot's key and the thread's own count only.
int CSemaphoreLease::Give(stP_SEMAPHORE* sem, char* msg)
{
    stThreadLeases& own = t_leases;
    if (sem != nullptr && sem->m_i4Id >= 0)
    {
        const unsigned int hint = static_cast<unsigned int>(sem->m_i4Id) % kHints;
        const int index = own.m_hintIndex[hint];
        stSlot& slot = g_slots[index];
        if (own.m_hintKey[hint] == sem->m_i4Id + 1 && own.m_held[index] != 0 &&
            slot.m_key.load(std::memory_order_relaxed) == sem->m_i4Id + 1)
        {
            --own.m_held[index];
            --own.m_heldTotal;
            Leave(slot, own.m_shard);
            if (msg != nullptr)
                msg[0] = 0;
            return 1;
        }
    }
    return GiveSlow(sem, msg);
}

int CSemaphoreLease::Revoke(const stP_SEMAPHORE* sem, char* msg)
{
    int index = -1;
    const int locked = LockForRevoke(sem, msg, index);
    if (index < 0)
        return locked;
    stSlot& slot = g_slots[index];
    const int rc =
        slot.m_key.load(std::memory_order_relaxed) == sem->m_i4Id + 1 ? RevokeLocked(index, false, msg) : 1;
    pthread_mutex_unlock(&slot.m_mutex);
    return rc;
}

int CSemaphoreLease::BeginWrite(const stP_SEMAPHORE* sem, char* msg)
{
    // A lease taken after this look-up is given back by the timer, which
    // the writer's full take then waits for.
    int index = -1;
    const int locked = LockForRevoke(sem, msg, index);
    if (index < 0)
        return locked;
    stSlot& slot = g_slots[index];
    if (slot.m_key.load(std::memory_order_relaxed) == sem->m_i4Id + 1)
    {
        // A failed give leaves the writer's own take to report the error.
        RevokeLocked(index, true, nullptr);
        if (slot.m_key.load(std::memory_order_relaxed) == sem->m_i4Id + 1)
            ++slot.m_writers;
        else
        {
            slot.m_state.fetch_sub(kBlocker, std::memory_order_seq_cst);
            pthread_cond_broadcast(&slot.m_cond);
        }
    }
    pthread_mutex_unlock(&slot.m_mutex);
    return 1;
}

void CSemaphoreLease::EndWrite(const stP_SEMAPHORE* sem)
{
    const int index = LeasedIndex(sem);
    if (index < 0)
        return;
    stSlot& slot = g_slots[index];
    pthread_mutex_lock(&slot.m_mutex);
    if (slot.m_writers > 0 && slot.m_key.load(std::memory_order_relaxed) == sem->m_i4Id + 1)
    {
        --slot.m_writers;
        slot.m_state.fetch_sub(kBlocker, std::memory_order_seq_cst);
        pthread_cond_broadcast(&slot.m_cond);
    }
    pthread_mutex_unlock(&slot.m_mutex);
}

void CSemaphoreLease::Forget(const stP_SEMAPHORE* sem)
{
    // Not under the binding mutex: a reader inside may be binding another set.
    const int index = LeasedIndex(sem);
    // A writer inside or a unit of this thread keeps the slot bound.
    if (index >= 0 && t_leases.m_held[index] == 0)
    {
        stSlot& slot = g_slots[index];
        pthread_mutex_lock(&slot.m_mutex);
        if (slot.m_writers == 0 && slot.m_key.load(std::memory_order_relaxed) == sem->m_i4Id + 1)
        {
            RevokeLocked(index, true, nullptr);
            slot.m_key.store(0, std::memory_order_release);
            slot.m_state.fetch_sub(kBlocker, std::memory_order_seq_cst);
            pthread_cond_broadcast(&slot.m_cond);
        }
        pthread_mutex_unlock(&slot.m_mutex);
    }
}

bool CSemaphoreLease::IsHeld(const stP_SEMAPHORE* sem)
{
    const int index = LeasedIndex(sem);
    return index >= 0 && (g_slots[index].m_state.load(std::memory_order_acquire) & kHeld) != 0;
}

long CSemaphoreLease::Inside(const stP_SEMAPHORE* sem)
{
    const int index = LeasedIndex(sem);
    return index >= 0 ? Readers(g_slots[index]) : 0;
}
