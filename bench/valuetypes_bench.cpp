// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "cbytebuffer.h"
#include "pdigits.h"
#include "pstring.h"

// Binary values travel as hex text: every key id and ciphertext of a request.
static void BM_ByteBufferToHex(benchmark::State& state)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(state.range(0)), 0xA5);
    const CByteBuffer buffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
    // One hex object serves all iterations, whereas the std::string baseline constructs and frees
    // its string each time round.
    PString hex;
    for (auto _ : state)
    {
        buffer.ToHex(hex);
        benchmark::DoNotOptimize(hex.c_str());
    }
}
BENCHMARK(BM_ByteBufferToHex)->Arg(32)->Arg(4096);

// Baseline: the same text into a std::string.
static void BM_BaselineStdStringHex(benchmark::State& state)
{
    static const char digits[] = "0123456789ABCDEF";
    std::vector<unsigned char> bytes(static_cast<size_t>(state.range(0)), 0xA5);
    for (auto _ : state)
    {
        // Two characters per byte, sized up front so that the loop only stores: 32 bytes give 64
        // characters.
        std::string hex(2 * bytes.size(), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            // The high half of the byte comes first: 0xA5 >> 4 is 10, giving 'A', and 0xA5 & 15 is
            // 5, giving '5'.
            hex[2 * i] = digits[bytes[i] >> 4];
            hex[2 * i + 1] = digits[bytes[i] & 15];
        }
        benchmark::DoNotOptimize(hex.data());
    }
}
BENCHMARK(BM_BaselineStdStringHex)->Arg(32)->Arg(4096);

// Requests and responses copy their strings by value.
static void BM_StringCopy(benchmark::State& state)
{
    const PString text(std::string(static_cast<size_t>(state.range(0)), 'x').c_str());
    for (auto _ : state)
    {
        // The copy is made and destroyed inside the loop, so the time covers both.
        PString copy(text);
        benchmark::DoNotOptimize(copy.c_str());
    }
}
BENCHMARK(BM_StringCopy)->Arg(16)->Arg(1000);

static void BM_BaselineStdStringCopy(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state)
    {
        // With libstdc++ the 16-character case is one more than a string keeps inside the object,
        // so even the small size includes a heap allocation.
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_BaselineStdStringCopy)->Arg(16)->Arg(1000);

// Appending many small pieces pays a reallocation every 256 bytes.
static void BM_StringAppendPieces(benchmark::State& state)
{
    const PString piece("abcdefgh");
    for (auto _ : state)
    {
        PString text;
        for (int i = 0; i < state.range(0); ++i)
        {
            // 512 pieces of 8 bytes make 4096 bytes, so a 256-byte step means one reallocation for
            // about every 32 pieces.
            text += piece;
        }
        benchmark::DoNotOptimize(text.c_str());
    }
}
BENCHMARK(BM_StringAppendPieces)->Arg(512);

static void BM_BaselineStdStringAppendPieces(benchmark::State& state)
{
    const std::string piece("abcdefgh");
    for (auto _ : state)
    {
        std::string text;
        for (int i = 0; i < state.range(0); ++i)
        {
            // std::string usually grows by a factor rather than a fixed step, so the same 512
            // appends need far fewer reallocations.
            text += piece;
        }
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_BaselineStdStringAppendPieces)->Arg(512);

// Tokenizers move each value between alphabets: a 16-digit number from
// radix 10 to radix 62.
static void BM_BaseConvert(benchmark::State& state)
{
    static const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char map[256];
    // Bytes that are not decimal digits keep 0xFF. Only '0' to '9' get their values 0 to 9, taken
    // from the first ten symbols.
    memset(map, 0xFF, sizeof(map));
    for (unsigned char i = 0; i < 10; ++i)
    {
        map[static_cast<unsigned char>(symbols[i])] = i;
    }
    const auto* input = reinterpret_cast<const unsigned char*>("4111111111111111");
    unsigned char out[64];
    for (auto _ : state)
    {
        // The length is passed by address, so it is set back to the full buffer size before each
        // call.
        unsigned int len = sizeof(out);
        P_BaseConvert(10, 62, map, reinterpret_cast<const unsigned char*>(symbols), input, 16, out, &len);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BaseConvert);

// Baseline: the same number through 64-bit division.
static void BM_BaselineDivision(benchmark::State& state)
{
    static const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char out[64];
    for (auto _ : state)
    {
        unsigned long long v = 4111111111111111ull;
        // Hides the constant from the compiler, which could otherwise work out the divisions at
        // compile time and leave nothing to measure.
        benchmark::DoNotOptimize(v);
        int n = 0;
        while (v != 0)
        {
            // Digits come out lowest first and are not turned round afterwards: 125 would be
            // stored as "12", while its usual radix 62 form is "21". The value used here gives
            // nine digits, well within the 64 bytes.
            out[n++] = symbols[v % 62];
            v /= 62;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BaselineDivision);

BENCHMARK_MAIN();
