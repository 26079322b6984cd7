// bench-libs: zav_keymanagement zav_cryptoapi zav_base
#include <benchmark/benchmark.h>

#include "ccipherhandler.h"
#include "ccryptoprovider.h"
#include "randpoll.h"

#include <openssl/evp.h>

#include <string>

// One audit cache record through the shared handler (slot lending, framing,
// hexadecimal text), beside raw EVP on the same framed length with a context
// of the caller's own.
namespace
{
const std::string kRecord(200, 'r');

CCipherHandler& Handler()
{
    static CCipherHandler* handler = []
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 2000, 500};
        randSetPollConfig(&noCommands);
        CCryptoProvider::InitializeCryptoLibrary();
        CByteBuffer key(32u);
        for (unsigned char i = 0; i < 32; ++i)
        {
            key.Add(i);
        }
        auto* made = new CCipherHandler();
        made->Initialize("bench", key);
        return made;
    }();
    return *handler;
}
} // namespace

static void BM_HandlerEncryptText(benchmark::State& state)
{
    CCipherHandler& handler = Handler();
    const PString text(kRecord.c_str());
    PString hex;
    for (auto _ : state)
    {
        if (handler.Encrypt(hex, text) != 1)
        {
            state.SkipWithError("encrypt failed");
            break;
        }
    }
    benchmark::DoNotOptimize(hex.c_str());
}
BENCHMARK(BM_HandlerEncryptText)->Threads(1)->Threads(8)->Threads(32);

static void BM_HandlerRoundTripBytes(benchmark::State& state)
{
    CCipherHandler& handler = Handler();
    const CByteBuffer in(reinterpret_cast<const unsigned char*>(kRecord.data()),
                         static_cast<unsigned int>(kRecord.size()));
    CByteBuffer cipher, back;
    for (auto _ : state)
    {
        if (handler.Encrypt(cipher, in) != 1 || handler.Decrypt(back, cipher) != 1)
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    benchmark::DoNotOptimize(back.GetData());
}
BENCHMARK(BM_HandlerRoundTripBytes)->Threads(1)->Threads(8);

static void BM_RawEvpSameLength(benchmark::State& state)
{
    unsigned char key[32] = {};
    const unsigned char iv[16] = {};
    const size_t framed = 16 * ((kRecord.size() + 4) / 16 + 1);
    std::string in(framed, 'r');
    std::string out(framed, '\0');
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state)
    {
        int n = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawEvpSameLength)->Threads(1)->Threads(8);

BENCHMARK_MAIN();
