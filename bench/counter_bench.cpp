// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include "pcounter.h"
#include "ppendingcounter.h"

// One locked add per protect call: the cost every protector pays.
static void BM_AddCounter(benchmark::State& state)
{
    alignas(8) static long long counter = 0;
    for (auto _ : state)
    {
        P_addCounter(&counter, 1);
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_AddCounter)->Threads(1)->Threads(4);

// Adds of one item each through the per-thread pending blocks into one
// share, against the same adds made straight into the share's slot.
alignas(64) static unsigned char g_share[P_COUNTER_SHARE_SIZE];

static void BM_AddPendingCounter(benchmark::State& state)
{
    auto* share = reinterpret_cast<stP_COUNTER_HEADER*>(g_share);
    if (state.thread_index() == 0)
    {
        P_initCounterShare(g_share, sizeof(g_share));
    }
    for (auto _ : state)
    {
        P_addPendingCounter(share, P_COUNTER_PROTECT, 1);
    }
    P_drainPendingCounters(share);
}
BENCHMARK(BM_AddPendingCounter)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

static void BM_AddCounterToShare(benchmark::State& state)
{
    auto* share = reinterpret_cast<stP_COUNTER_HEADER*>(g_share);
    if (state.thread_index() == 0)
    {
        P_initCounterShare(g_share, sizeof(g_share));
    }
    for (auto _ : state)
    {
        P_addCounter(P_locateCounter(share, P_COUNTER_PROTECT), 1);
    }
}
BENCHMARK(BM_AddCounterToShare)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
