// bench-libs: zav_framework
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "cbaselogger.h"

namespace
{

std::string benchFile()
{
    return "/tmp/zav_logger_bench." + std::to_string(getpid()) + ".log";
}

// A record below the configured level: the per-request case that must stay cheap.
void BM_LogFiltered(benchmark::State& state)
{
    static CBaseLogger front;
    if (state.thread_index() == 0)
        front.SetLogger(new CBaseLogger());
    const PString text("request for user alice on element ccn");
    for (auto _ : state)
        benchmark::DoNotOptimize(front.Log(eLogLevelTag::CONFIG, text));
}
BENCHMARK(BM_LogFiltered)->Threads(1)->Threads(4);

// A written and flushed line, against a plain formatted write and flush of
// the same bytes.
void BM_LogWritten(benchmark::State& state)
{
    CBaseLogger front;
    CBaseLogger* out = new CBaseLogger();
    out->SetMaxFileSize(0xFFFFFFFFu);
    out->SetFileName(PString(benchFile().c_str()), 0);
    front.SetLogger(out);
    const PString text("Service execute failed for message 9027");
    for (auto _ : state)
        benchmark::DoNotOptimize(front.Log(eLogLevelTag::SEVERE, text, -8));
    front.SetLogger(nullptr);
    unlink(benchFile().c_str());
}
BENCHMARK(BM_LogWritten);

void BM_BaselineFprintfFlush(benchmark::State& state)
{
    FILE* f = fopen(benchFile().c_str(), "w+");
    for (auto _ : state)
    {
        fprintf(f, "%s (%s) %s (Code=%d : %s)\n", "2026-12-21 18:00:00", "SEVERE",
                "Service execute failed for message 9027", -8, "Not found!");
        fflush(f);
    }
    fclose(f);
    unlink(benchFile().c_str());
}
BENCHMARK(BM_BaselineFprintfFlush);

} // namespace

BENCHMARK_MAIN();
