// bench-libs: zav_framework
#include <benchmark/benchmark.h>

#include "pcounter.h"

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

BENCHMARK_MAIN();
