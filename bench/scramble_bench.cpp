// bench-libs: zav_cryptoapi
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pscramble.h"

// Reading a data-element key back from its wrapped form: what the provider
// pays on every key-cache miss. The baseline is the same record's triple-DES
// pass alone, through the same routines, with the key already prepared.

namespace
{

std::vector<unsigned char> wrapped()
{
    unsigned char key[32];
    memset(key, 0x42, sizeof(key));
    unsigned int length = 128;
    std::vector<unsigned char> out(length);
    P_WrapScrambleKey(key, 32, out.data(), &length, nullptr);
    out.resize(length);
    return out;
}

void BM_UnscrambleWrappedKey(benchmark::State& state)
{
    const std::vector<unsigned char> record = wrapped();
    unsigned char key[256];
    for (auto _ : state)
    {
        unsigned int length = sizeof(key);
        int rc = P_UnscrambleWrappedKey(record.data(), static_cast<unsigned int>(record.size()), key, &length,
                                        nullptr);
        benchmark::DoNotOptimize(rc);
    }
}

void BM_Des3PassAlone(benchmark::State& state)
{
    const std::vector<unsigned char> record = wrapped();
    unsigned char prepared[24];
    P_scrPrepKeys202to205(203, prepared);
    unsigned char out[128];
    for (auto _ : state)
    {
        unsigned char key[24];
        memcpy(key, prepared, sizeof(key));
        int rc = P_scrDes3Encrypt(record.data() + 18, out, static_cast<unsigned int>(record.size() - 18), key,
                                  key + 8, key + 16, record.data() + 10, 0);
        benchmark::DoNotOptimize(rc);
    }
}

} // namespace

BENCHMARK(BM_Des3PassAlone);
BENCHMARK(BM_UnscrambleWrappedKey);

BENCHMARK_MAIN();
