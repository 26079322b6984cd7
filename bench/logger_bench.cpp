// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Written lines from many threads at once, as serving threads write their
// per-request lines at INFO. Every line must reach the file: counted after
// the run, once the output logger is gone.
CBaseLogger& threadsFront()
{
    static CBaseLogger front;
    return front;
}
std::atomic<long long> s_accepted{0};

std::string threadsFile()
{
    return "/tmp/zav_logger_bench_threads." + std::to_string(getpid()) + ".log";
}

void startThreadsLog(const benchmark::State&)
{
    CBaseLogger* out = new CBaseLogger();
    out->SetMaxFileSize(0xFFFFFFFFu);
    out->SetLevel(eLogLevelTag::CONFIG);
    out->SetFileName(PString(threadsFile().c_str()), 0);
    threadsFront().SetLogger(out);
    s_accepted = 0;
}

void checkThreadsLog(const benchmark::State&)
{
    threadsFront().SetLogger(nullptr);
    std::ifstream in(threadsFile());
    long long lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    unlink(threadsFile().c_str());
    if (lines != s_accepted.load())
    {
        fprintf(stderr, "logger_bench: %lld lines written of %lld\n", lines, s_accepted.load());
        std::abort();
    }
}

// Arg 0: the text as a PString; 1: as bytes and length, as the serving
// path hands in its per-request lines.
void BM_LogWrittenThreads(benchmark::State& state)
{
    static const char kText[] = "Received service request id: 9027";
    const PString text(kText);
    const bool bytes = state.range(0) != 0;
    long long accepted = 0;
    for (auto _ : state)
    {
        const int rc = bytes ? threadsFront().Log(eLogLevelTag::INFO, kText, sizeof(kText) - 1, 1)
                             : threadsFront().Log(eLogLevelTag::INFO, text);
        if (rc != 1)
        {
            state.SkipWithError("log failed");
            break;
        }
        ++accepted;
    }
    s_accepted += accepted;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrittenThreads)
    ->Arg(0)
    ->Arg(1)
    ->Setup(startThreadsLog)
    ->Teardown(checkThreadsLog)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime();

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
