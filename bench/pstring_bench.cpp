// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include <string>

#include "pstring.h"

// Messages and services declare strings first and fill them later, or never.
static void BM_StringDefaultConstructAssign(benchmark::State& state)
{
    const PString text("value of a field");
    for (auto _ : state)
    {
        PString s;
        s = text;
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_StringDefaultConstructAssign);

static void BM_BaselineStdStringDefaultConstructAssign(benchmark::State& state)
{
    // Longer than the small-string room, so it allocates like ours.
    const std::string text("value of a field, longer than sixteen");
    for (auto _ : state)
    {
        std::string s;
        s = text;
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_BaselineStdStringDefaultConstructAssign);

static void BM_StringConstructDestroy(benchmark::State& state)
{
    for (auto _ : state)
    {
        PString s;
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_StringConstructDestroy);

static void BM_StringEmptyTextConstructDestroy(benchmark::State& state)
{
    for (auto _ : state)
    {
        PString s("");
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_StringEmptyTextConstructDestroy);

static void BM_BaselineStdStringConstructDestroy(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s;
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_BaselineStdStringConstructDestroy);

// Optional fields are copied whether or not they were ever set.
static void BM_StringCopyEmpty(benchmark::State& state)
{
    const PString empty;
    for (auto _ : state)
    {
        PString copy(empty);
        benchmark::DoNotOptimize(copy.c_str());
    }
}
BENCHMARK(BM_StringCopyEmpty);

// Assigning into a string that already holds text reuses its storage.
static void BM_StringAssignIntoText(benchmark::State& state)
{
    const PString text("value of a field");
    PString s("previous value");
    for (auto _ : state)
    {
        s = text;
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_StringAssignIntoText);

BENCHMARK_MAIN();
