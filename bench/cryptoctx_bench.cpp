// bench-libs: zav_crypto
#include <benchmark/benchmark.h>

#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

#include "pcryptoctx.h"

// Per-value cost of the provider's symmetric path (one context per key and
// direction, AES-256-CBC with CRC-32 and block padding) beside raw EVP doing
// the bare cipher work on the same key and input: restart, update, final.

namespace
{

const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

stP_KEY policyKey()
{
    stP_KEY key;
    memset(&key, 0, sizeof(key));
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_eChecksumType = CHECKSUM_CRC32;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_eIvType = IV_NONE;
    key.m_key.m_ui4Length = 32;
    memcpy(key.m_key.m_abData, kKey, 32);
    return key;
}

std::vector<unsigned char> input(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        v[i] = static_cast<unsigned char>('0' + i % 10);
    }
    return v;
}

void BM_EncryptCtx(benchmark::State& state)
{
    const stP_KEY key = policyKey();
    stP_CRYPTO_CTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    if (P_CreateCryptoCtx(&key, 1, nullptr, 0, &ctx, nullptr) != 1)
    {
        state.SkipWithError("P_CreateCryptoCtx failed");
    }
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size() + 64);
    for (auto _ : state)
    {
        unsigned int outLength = static_cast<unsigned int>(out.size());
        if (P_EncryptCtx(&ctx, &key, in.data(), static_cast<unsigned int>(in.size()), out.data(), &outLength,
                         nullptr) != 1)
        {
            state.SkipWithError("P_EncryptCtx failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    P_CleanupCryptoCtx(&ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DecryptCtx(benchmark::State& state)
{
    const stP_KEY key = policyKey();
    stP_CRYPTO_CTX enc;
    stP_CRYPTO_CTX dec;
    memset(&enc, 0, sizeof(enc));
    memset(&dec, 0, sizeof(dec));
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> cipher(in.size() + 64);
    unsigned int cipherLength = static_cast<unsigned int>(cipher.size());
    if (P_CreateCryptoCtx(&key, 1, nullptr, 0, &enc, nullptr) != 1 ||
        P_CreateCryptoCtx(&key, 0, nullptr, 0, &dec, nullptr) != 1 ||
        P_EncryptCtx(&enc, &key, in.data(), static_cast<unsigned int>(in.size()), cipher.data(), &cipherLength,
                     nullptr) != 1)
    {
        state.SkipWithError("no ciphertext to decrypt");
    }
    std::vector<unsigned char> out(cipherLength);
    for (auto _ : state)
    {
        unsigned int outLength = cipherLength;
        if (P_DecryptCtx(&dec, &key, cipher.data(), cipherLength, out.data(), &outLength, nullptr) != 1)
        {
            state.SkipWithError("P_DecryptCtx failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    P_CleanupCryptoCtx(&enc);
    P_CleanupCryptoCtx(&dec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// IV type 6: a fresh random IV behind every value, one-shot and on a context.
void BM_EncryptWithFormatting(benchmark::State& state)
{
    stP_KEY key = policyKey();
    key.m_eIvType = IV_SYSTEM_APPEND;
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size() + 64);
    for (auto _ : state)
    {
        unsigned int outLength = static_cast<unsigned int>(out.size());
        if (P_EncryptWithFormatting(&key, in.data(), static_cast<unsigned int>(in.size()), out.data(), &outLength,
                                    nullptr) != 1)
        {
            state.SkipWithError("P_EncryptWithFormatting failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EncryptWithFormattingCtx(benchmark::State& state)
{
    stP_KEY key = policyKey();
    key.m_eIvType = IV_SYSTEM_APPEND;
    stP_CRYPTO_CTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    if (P_CreateCryptoCtx(&key, 1, nullptr, 0, &ctx, nullptr) != 1)
    {
        state.SkipWithError("P_CreateCryptoCtx failed");
    }
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size() + 64);
    for (auto _ : state)
    {
        unsigned int outLength = static_cast<unsigned int>(out.size());
        if (P_EncryptWithFormattingCtx(&ctx, &key, in.data(), static_cast<unsigned int>(in.size()), out.data(),
                                       &outLength, nullptr) != 1)
        {
            state.SkipWithError("P_EncryptWithFormattingCtx failed");
            break;
        }
    }
    P_CleanupCryptoCtx(&ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The baselines: the cipher's own padding and an explicit IV restart per
// value; randomIv draws a fresh IV per value as IV type 6 does, and
// contextPerValue makes and keys the context per value as a one-shot call does.
void rawEvp(benchmark::State& state, int enc, bool randomIv = false, bool contextPerValue = false)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {0};
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> cipherText(in.size() + 32);
    int n = 0;
    int f = 0;
    if (cipher == nullptr || ctx == nullptr || EVP_CipherInit_ex2(ctx, cipher, kKey, iv, 1, nullptr) != 1 ||
        EVP_CipherUpdate(ctx, cipherText.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, cipherText.data() + n, &f) != 1 ||
        EVP_CipherInit_ex2(ctx, cipher, kKey, iv, enc, nullptr) != 1)
    {
        state.SkipWithError("no EVP context");
    }
    const int cipherLength = n + f;
    const unsigned char* source = enc == 1 ? in.data() : cipherText.data();
    const int sourceLength = enc == 1 ? static_cast<int>(in.size()) : cipherLength;
    std::vector<unsigned char> out(in.size() + 32);
    for (auto _ : state)
    {
        int written = 0;
        int finalBytes = 0;
        if (randomIv && RAND_bytes(iv, sizeof(iv)) != 1)
        {
            state.SkipWithError("RAND_bytes failed");
            break;
        }
        EVP_CIPHER_CTX* c = contextPerValue ? EVP_CIPHER_CTX_new() : ctx;
        const bool ok = c != nullptr &&
                        EVP_CipherInit_ex2(c, contextPerValue ? cipher : nullptr, contextPerValue ? kKey : nullptr,
                                           iv, enc, nullptr) == 1 &&
                        EVP_CipherUpdate(c, out.data(), &written, source, sourceLength) == 1 &&
                        EVP_CipherFinal_ex(c, out.data() + written, &finalBytes) == 1;
        if (contextPerValue)
        {
            EVP_CIPHER_CTX_free(c);
        }
        if (!ok)
        {
            state.SkipWithError("EVP cipher failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawEvpEncrypt(benchmark::State& state)
{
    rawEvp(state, 1);
}

void BM_RawEvpDecrypt(benchmark::State& state)
{
    rawEvp(state, 0);
}

void BM_RawEvpEncryptRandomIv(benchmark::State& state)
{
    rawEvp(state, 1, true);
}

void BM_RawEvpEncryptRandomIvContextPerValue(benchmark::State& state)
{
    rawEvp(state, 1, true, true);
}

} // namespace

BENCHMARK(BM_RawEvpEncrypt)->Arg(16)->Arg(1024);
BENCHMARK(BM_EncryptCtx)->Arg(16)->Arg(1024);
BENCHMARK(BM_RawEvpDecrypt)->Arg(16)->Arg(1024);
BENCHMARK(BM_DecryptCtx)->Arg(16)->Arg(1024);
BENCHMARK(BM_RawEvpEncryptRandomIvContextPerValue)->Arg(16);
BENCHMARK(BM_EncryptWithFormatting)->Arg(16);
BENCHMARK(BM_RawEvpEncryptRandomIv)->Arg(16);
BENCHMARK(BM_EncryptWithFormattingCtx)->Arg(16);

BENCHMARK_MAIN();
