// bench-libs: zav_cryptoapi zav_base
// The software provider's AES-256-CBC on a key kept scrambled in memory
// (unscrambled copy per call) beside raw OpenSSL EVP on the same key and data.
#include "cpt.h"
#include "pip.h"
#include "randpoll.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace
{

// 32 bytes, the key length of AES-256. Both benchmarks use this key, so they do the same cipher
// work.
const std::vector<uint8_t> kKey(32, 0x5A);

struct Library
{
    Library()
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 1000, 500};
        randSetPollConfig(&noCommands);
        cptAppInitCryptoLibrary(nullptr);
    }
};

// The two statics are initialised in this order on the first call: the library must be set up
// before cptSetKey runs. Later calls return the same key node.
stCptKeyNode* ScrambledKey()
{
    static Library library;
    static stCptKeyNode* key = []
    {
        stCptKeyProps props = {};
        props.ui4KeyType = CPT_KEY_AES256;
        props.ui4ExportFormat = CPT_EXPORT_NOTEXPORTABLE;
        stCptKeyNode* made = nullptr;
        cptSetKey(CPT_SSN_SCRAMBLED, &props, kKey.data(), 32, nullptr, &made);
        return made;
    }();
    return key;
}

void BM_PipAes256Cbc(benchmark::State& state)
{
    stCptKeyNode* key = ScrambledKey();
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x11);
    stCptEncPar par = {11, 1, 0, 0};
    for (auto _ : state)
    {
        // Fresh zeros in each pass, because the call gets the IV through a writable pointer; every
        // pass thus starts from the same IV.
        uint8_t iv[16] = {};
        stCptBlob ivRec = {16, iv};
        uint32_t len = static_cast<uint32_t>(data.size());
        // Encrypts in place, so each pass works on the output of the one before. The length goes
        // in by value and comes back through the last argument.
        benchmark::DoNotOptimize(pipEncrypt(key, &par, &ivRec, data.data(), len, &len));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EvpAes256Cbc(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x11);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[16] = {};
    // Sets the key once, outside the timed loop.
    EVP_EncryptInit_ex2(ctx, cipher, kKey.data(), iv, nullptr);
    // The sizes used are multiples of the 16-byte block. Without padding the update below puts out
    // all the data, and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state)
    {
        int n = 0;
        // Null for cipher and key keeps both as they are and resets only the IV, so key expansion
        // is not timed.
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
        benchmark::DoNotOptimize(
            EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

} // namespace

// 16 bytes is a single block and shows mostly the cost per call; 1024 bytes is 64 blocks, where
// the cipher itself weighs more.
BENCHMARK(BM_PipAes256Cbc)->Arg(16)->Arg(1024);
BENCHMARK(BM_EvpAes256Cbc)->Arg(16)->Arg(1024);
BENCHMARK_MAIN();
