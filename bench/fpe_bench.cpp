// bench-libs: zav_cryptoapi zav_base
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <openssl/evp.h>
#include <vector>

#include "cfpeblockcipher.h"
#include "palphabet.h"
#include "pdtp2.h"
#include "pfce.h"
#include "pff1.h"

// The format-preserving modes per value, beside the AES work they are made
// of: one AES-256 block on an initialised context, and making such a context.

namespace
{

const unsigned char kKey[32] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15,
                                0x88, 0x09, 0xCF, 0x4F, 0x3C, 0xEF, 0x43, 0x59, 0xD8, 0xD5, 0x80,
                                0xAA, 0x4F, 0x7F, 0x03, 0x6D, 0x6F, 0x04, 0xFC, 0x6A, 0x94};

stP_KEY makeKey(eP_CRYPTO_ALGORITHM algorithm)
{
    stP_KEY key;
    memset(&key, 0, sizeof(key));
    key.m_eAlgorithm = algorithm;
    key.m_ePaddingType = PADDING_NONE;
    key.m_key.m_ui4Length = sizeof(kKey);
    memcpy(key.m_key.m_abData, kKey, sizeof(kKey));
    return key;
}

// The AES blocks FF1 chains per value for n numerals of the radix and a
// tweak of t bytes (NIST SP 800-38G, Algorithm 7): each of the ten rounds
// MACs Q = tweak || pad || round || NUM(half), |Q| = t + b + 1 rounded up to
// whole blocks, and S needs ceil(d / 16) - 1 more blocks. CIPH(P) is not
// counted: a key context's cipher remembers it from the value before, and
// the standalone call pays it on top.
unsigned int ff1Blocks(unsigned int radix, unsigned int n, unsigned int t)
{
    const unsigned int v = n - n / 2;
    double bits = 0;
    for (unsigned int i = 0; i < v; ++i)
    {
        bits += std::log2(static_cast<double>(radix));
    }
    const unsigned int b = static_cast<unsigned int>(std::ceil(std::ceil(bits) / 8));
    const unsigned int d = 4 * ((b + 3) / 4) + 4;
    const unsigned int q = (t + b + 1 + 15) / 16;
    return 10 * (q + (d + 15) / 16 - 1);
}

// Chained AES-256 blocks on one initialised context: the floor of FF1.
void aesFloor(benchmark::State& state, unsigned int blocks)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || ctx == nullptr ||
        EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
    {
        state.SkipWithError("no AES context");
    }
    unsigned char block[16] = {1, 2, 3};
    for (auto _ : state)
    {
        for (unsigned int i = 0; i < blocks; ++i)
        {
            int len = 0;
            if (EVP_EncryptUpdate(ctx, block, &len, block, 16) != 1 || len != 16)
            {
                state.SkipWithError("EVP_EncryptUpdate failed");
                break;
            }
        }
        benchmark::DoNotOptimize(block);
    }
    state.counters["aes_blocks"] = blocks;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// Sixteen digits; Arg is the tweak length.
void BM_AesFloor(benchmark::State& state)
{
    aesFloor(state, ff1Blocks(10, 16, static_cast<unsigned int>(state.range(0))));
}
BENCHMARK(BM_AesFloor)->Arg(0)->Arg(8);

void BM_AesContextPerValue(benchmark::State& state)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    for (auto _ : state)
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr || EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1)
        {
            state.SkipWithError("EVP_EncryptInit_ex2 failed");
        }
        benchmark::DoNotOptimize(ctx);
        EVP_CIPHER_CTX_free(ctx);
    }
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_AesContextPerValue);

// One FF1 value from x into y, checked against a known answer made before
// timing: the first encryption, accepted only when it decrypts back to x.
class CFf1Value
{
public:
    CFf1Value(unsigned int radix, unsigned int n, const stP_FF1_TWEAK* tweak)
        : m_key(makeKey(QID_AES256_CBC)), m_x(n), m_y(n),
          m_expected(n), m_params{&m_key, tweak, 10, radix, n, m_x.data(), &m_count, m_y.data()}
    {
        for (unsigned int i = 0; i < n; ++i)
        {
            m_x[i] = static_cast<uint16_t>((7 * i + 3) % radix);
        }
    }

    // False, with the benchmark skipped, when no known answer can be made.
    bool Prepare(benchmark::State& state, CFpeBlockCipher* cipher)
    {
        std::vector<uint16_t> back(m_x.size());
        stP_FF1_PARAMS dec = m_params;
        dec.m_pInput = m_y.data();
        dec.m_pOutput = back.data();
        if (!Encrypt(cipher) ||
            (cipher != nullptr ? FF1Decrypt(&dec, *cipher, nullptr) : FF1Decrypt(&dec, nullptr)) != 1 ||
            back != m_x || m_y == m_x)
        {
            state.SkipWithError("no FF1 known answer");
            return false;
        }
        m_expected = m_y;
        return true;
    }

    // One timed value; false when it fails or differs from the known answer.
    bool Run(CFpeBlockCipher* cipher)
    {
        m_count = 0;
        return Encrypt(cipher) && m_y == m_expected;
    }

    const uint16_t* Output() const { return m_y.data(); }

private:
    bool Encrypt(CFpeBlockCipher* cipher)
    {
        const int rc =
            cipher != nullptr ? FF1Encrypt(&m_params, *cipher, nullptr) : FF1Encrypt(&m_params, nullptr);
        return rc == 1 && m_count == m_x.size();
    }

    stP_KEY m_key;
    std::vector<uint16_t> m_x;
    std::vector<uint16_t> m_y;
    std::vector<uint16_t> m_expected;
    uint32_t m_count = 0;
    stP_FF1_PARAMS m_params;
};

// Keyed once, as a key context keeps it.
bool keyCipher(benchmark::State& state, CFpeBlockCipher& cipher)
{
    if (cipher.Init(CFpeBlockCipher::AES256, kKey, nullptr) != 1)
    {
        state.SkipWithError("no block cipher");
        return false;
    }
    return true;
}

void timeValues(benchmark::State& state, CFf1Value& value, CFpeBlockCipher* cipher)
{
    for (auto _ : state)
    {
        if (!value.Run(cipher))
        {
            state.SkipWithError("FF1Encrypt failed or gave another answer");
            break;
        }
        benchmark::DoNotOptimize(value.Output());
    }
}

// Sixteen digits; Arg is the tweak length. The standalone call keys a block
// cipher per value; with a key context the key's prepared one is used.
void ff1Bench(benchmark::State& state, bool keyContext)
{
    CFpeBlockCipher prepared;
    if (keyContext && !keyCipher(state, prepared))
    {
        return;
    }
    const unsigned char tweakBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const stP_FF1_TWEAK tweak = {static_cast<uint32_t>(state.range(0)), tweakBytes};
    CFf1Value value(10, 16, &tweak);
    CFpeBlockCipher* cipher = keyContext ? &prepared : nullptr;
    if (value.Prepare(state, cipher))
    {
        timeValues(state, value, cipher);
    }
    state.counters["aes_blocks"] =
        ff1Blocks(10, 16, static_cast<unsigned int>(state.range(0))) + (keyContext ? 0 : 1);
}

void BM_Ff1Encrypt16Digits(benchmark::State& state)
{
    ff1Bench(state, false);
}
BENCHMARK(BM_Ff1Encrypt16Digits)->Arg(0)->Arg(8);

void BM_Ff1Encrypt16DigitsKeyContext(benchmark::State& state)
{
    ff1Bench(state, true);
}
BENCHMARK(BM_Ff1Encrypt16DigitsKeyContext)->Arg(0)->Arg(8);

// Sixteen numerals of the radix Arg on a key context, ten rounds, beside the
// AES floor of the same number of blocks: the overhead of FF1 at radix 10,
// 26 and 62.
void BM_Ff1KeyContextRadix(benchmark::State& state)
{
    const unsigned int radix = static_cast<unsigned int>(state.range(0));
    CFpeBlockCipher prepared;
    CFf1Value value(radix, 16, nullptr);
    if (keyCipher(state, prepared) && value.Prepare(state, &prepared))
    {
        timeValues(state, value, &prepared);
    }
    state.counters["aes_blocks"] = ff1Blocks(radix, 16, 0);
}
BENCHMARK(BM_Ff1KeyContextRadix)->Arg(10)->Arg(26)->Arg(62);

void BM_AesFloorRadix(benchmark::State& state)
{
    aesFloor(state, ff1Blocks(static_cast<unsigned int>(state.range(0)), 16, 0));
}
BENCHMARK(BM_AesFloorRadix)->Arg(10)->Arg(26)->Arg(62);

// What the first value on a key context pays beyond its key schedule: every
// value here has another geometry than the one before (16 and 15 numerals by
// turns, the same AES blocks per round), so the thread's derived geometry
// and the cipher's remembered CIPH(P) never serve it. Its floor has the one
// block of CIPH(P) on top.
void BM_Ff1KeyContextRadixNewGeometry(benchmark::State& state)
{
    const unsigned int radix = static_cast<unsigned int>(state.range(0));
    CFpeBlockCipher prepared;
    CFf1Value values[2] = {{radix, 16, nullptr}, {radix, 15, nullptr}};
    if (ff1Blocks(radix, 15, 0) != ff1Blocks(radix, 16, 0))
    {
        state.SkipWithError("the two lengths run different blocks");
        return;
    }
    if (!keyCipher(state, prepared) || !values[0].Prepare(state, &prepared) ||
        !values[1].Prepare(state, &prepared))
    {
        return;
    }
    unsigned int turn = 0;
    for (auto _ : state)
    {
        CFf1Value& value = values[turn];
        turn ^= 1;
        if (!value.Run(&prepared))
        {
            state.SkipWithError("FF1Encrypt failed or gave another answer");
            break;
        }
        benchmark::DoNotOptimize(value.Output());
    }
    state.counters["aes_blocks"] = ff1Blocks(radix, 16, 0) + 1;
}
BENCHMARK(BM_Ff1KeyContextRadixNewGeometry)->Arg(10)->Arg(26)->Arg(62);

void BM_AesFloorRadixNewGeometry(benchmark::State& state)
{
    aesFloor(state, ff1Blocks(static_cast<unsigned int>(state.range(0)), 16, 0) + 1);
}
BENCHMARK(BM_AesFloorRadixNewGeometry)->Arg(10)->Arg(26)->Arg(62);

// Beyond 64-bit halves: 40 digits run on big numbers.
void BM_Ff1Encrypt40Digits(benchmark::State& state)
{
    const stP_KEY key = makeKey(QID_AES256_CBC);
    uint16_t x[40] = {};
    uint32_t count = 0;
    stP_FF1_PARAMS p = {&key, nullptr, 10, 10, 40, x, &count, x};
    for (auto _ : state)
    {
        if (FF1Encrypt(&p, nullptr) != 1)
        {
            state.SkipWithError("FF1Encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_Ff1Encrypt40Digits);

void BM_Dtp2Encrypt16Alphanumeric(benchmark::State& state)
{
    const stP_KEY key = makeKey(QID_AES256_DTP2);
    unsigned char in[256], out[256];
    unsigned int count = 0;
    P_alphabetAlphaNumeric(in, out, 256, &count);
    unsigned char value[16];
    memcpy(value, "Ab3dE5gH9jK1mN0p", 16);
    for (auto _ : state)
    {
        unsigned int length = 16;
        if (P_DTP2Encrypt(nullptr, &key, value, 16, value, &length, 1, 0, 1, 256, static_cast<int>(count), in,
                          out, nullptr) != 1)
        {
            state.SkipWithError("P_DTP2Encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.counters["aes_blocks"] = 18; // two chaining steps, one keystream step per character
}
BENCHMARK(BM_Dtp2Encrypt16Alphanumeric);

void BM_FceEncrypt16Digits(benchmark::State& state)
{
    const stP_KEY key = makeKey(QID_AES256_FCE);
    unsigned char value[16];
    memcpy(value, "4111111111111111", 16);
    for (auto _ : state)
    {
        unsigned int length = 16;
        if (P_FCEEncrypt(&key, value, 16, value, &length, nullptr) != 1)
        {
            state.SkipWithError("P_FCEEncrypt failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FceEncrypt16Digits);

} // namespace

BENCHMARK_MAIN();
