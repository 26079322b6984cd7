// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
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
// per-request lines at INFO. Every line must reach the file whole, and each
// thread's lines in the order it logged them: checked after the run, once
// the output logger is gone.
CBaseLogger& threadsFront()
{
    static CBaseLogger front;
    return front;
}
std::atomic<long long> s_accepted{0};
const char kThreadsText[] = "Received service request id: 9027 t";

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

// Each line "<stamp> (INFO) <text>t<thread> n<number>", numbers of a thread from 0 up.
bool everyLineInOrder(std::ifstream& in, int threads, long long& lines)
{
    const std::string head = std::string(" (INFO) ") + kThreadsText;
    std::vector<long long> next(static_cast<size_t>(threads), 0);
    lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
    {
        const size_t at = line.find(head);
        if (at == std::string::npos)
            return false;
        char* end = nullptr;
        const long thread = strtol(line.c_str() + at + head.size(), &end, 10);
        if (thread < 0 || thread >= threads || strncmp(end, " n", 2) != 0)
            return false;
        const long long number = strtoll(end + 2, &end, 10);
        if (*end != 0 || number != next[static_cast<size_t>(thread)])
            return false;
        ++next[static_cast<size_t>(thread)];
    }
    return true;
}

void checkThreadsLog(const benchmark::State& state)
{
    threadsFront().SetLogger(nullptr);
    std::ifstream in(threadsFile());
    long long lines = 0;
    const bool ordered = everyLineInOrder(in, state.threads(), lines);
    unlink(threadsFile().c_str());
    if (!ordered || lines != s_accepted.load())
    {
        fprintf(stderr, "logger_bench: %lld lines written of %lld%s\n", lines, s_accepted.load(),
                ordered ? "" : ", a line wrong or out of its thread's order");
        std::abort();
    }
}

// Arg 0: the text as a PString; 1: as bytes and length, as the serving
// path hands in its per-request lines.
void BM_LogWrittenThreads(benchmark::State& state)
{
    const bool bytes = state.range(0) != 0;
    char text[64];
    const size_t fixed = sizeof(kThreadsText) - 1;
    memcpy(text, kThreadsText, fixed);
    char* const numbers = text + fixed;
    const std::string thread = std::to_string(state.thread_index()) + " n";
    memcpy(numbers, thread.data(), thread.size());
    char* const number = numbers + thread.size();
    long long accepted = 0;
    for (auto _ : state)
    {
        char* const end = std::to_chars(number, text + sizeof(text) - 1, accepted).ptr;
        *end = 0;
        const auto length = static_cast<unsigned int>(end - text);
        const int rc = bytes ? threadsFront().Log(eLogLevelTag::INFO, text, length, 1)
                             : threadsFront().Log(eLogLevelTag::INFO, PString(text));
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
