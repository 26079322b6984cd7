/*
 * Gathers seed material in one process-wide pool and passes it to a provider's seeding function.
 * cptiSeedRandom holds the lock for the whole call, adds clock and resource values, runs the fast
 * poll and hands over the pool; the slow poll follows when the mode asks for it. The pool and its
 * fill position carry over from one call to the next, whichever session is being seeded.
 */
#include "cpt.h"
#include "creturncode.h"
#include "randpoll.h"

#include <sys/resource.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

stCptRandomInfo g_randomInfo = {{0}, 0};
int32_t g_isSeeded = 0;

// Process-lifetime lock around the pool and g_isSeeded; recursive, so that a
// seeding function that seeds again cannot deadlock its own thread.
std::recursive_mutex g_seedLock;

// Takes no lock itself; cptiSeedRandom holds g_seedLock around its calls.
void cptiAddSeedBuffer(stCptPollCtx* pollCtx, const void* bytes, size_t count)
{
    if (pollCtx == nullptr || bytes == nullptr)
    {
        return;
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
    {
        // A full pool is handed over only when a further byte arrives, so input that just fills it
        // leaves the count at CPT_SEED_POOL_SIZE.
        if (g_randomInfo.ui4Count >= CPT_SEED_POOL_SIZE)
        {
            if (pollCtx->pfSeed != nullptr)
            {
                pollCtx->pfSeed(pollCtx->pvArg, g_randomInfo.aPool, CPT_SEED_POOL_SIZE);
            }
            g_randomInfo.ui4Count = 0;
        }
        // Adding modulo 256 mixes with what earlier rounds left instead of replacing it: 200 plus
        // 100 stores 44.
        g_randomInfo.aPool[g_randomInfo.ui4Count] =
            static_cast<uint8_t>(g_randomInfo.aPool[g_randomInfo.ui4Count] + in[i]);
        ++g_randomInfo.ui4Count;
    }
}

namespace
{

// A scratch area of defined values: several clocks, the thread and the
// process's resource usage. Never indeterminate memory.
void fillScratch(uint8_t (&scratch)[CPT_SEED_POOL_SIZE])
{
    memset(scratch, 0, sizeof(scratch));
    size_t pos = 0;
    auto put = [&](const void* p, size_t n)
    {
        // Cuts an item to the room left, so late items are shortened or dropped and never run past
        // the end.
        n = (n < sizeof(scratch) - pos) ? n : sizeof(scratch) - pos;
        memcpy(scratch + pos, p, n);
        pos += n;
    };
    const clockid_t clocks[] = {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID,
                                CLOCK_THREAD_CPUTIME_ID};
    for (clockid_t id : clocks)
    {
        timespec ts{};
        clock_gettime(id, &ts);
        put(&ts, sizeof(ts));
    }
    size_t tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
    put(&tid, sizeof(tid));
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    put(&usage, sizeof(usage));
}

} // namespace

int cptiSeedRandom(void* arg, int mode, CPT_SEED_FN seedFn)
{
    if (seedFn == nullptr || mode < 0 || mode > 2)
    {
        return RC_INVALID_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> guard(g_seedLock);
    stCptPollCtx pollCtx = {arg, seedFn};

    uint8_t scratch[CPT_SEED_POOL_SIZE];
    fillScratch(scratch);
    cptiAddSeedBuffer(&pollCtx, scratch, sizeof(scratch));

    fastPoll(&pollCtx);
    // Passes the whole pool whatever the fill position, so bytes that have not triggered a
    // handover also reach the provider.
    seedFn(arg, g_randomInfo.aPool, CPT_SEED_POOL_SIZE);

    // Mode 0 forces the slow poll, mode 1 skips it, and mode 2 runs it only until one has
    // completed in this process.
    if (mode == 0 || (mode == 2 && g_isSeeded == 0))
    {
        // Bounded: the poller kills and reaps its commands at its deadline.
        initRandomPolling();
        slowPoll(&pollCtx);
        waitforRandomCompletion(&pollCtx);
        seedFn(arg, g_randomInfo.aPool, CPT_SEED_POOL_SIZE);
        endRandomPolling();
        g_isSeeded = 1;
    }
    return RC_SUCCESS;
}
