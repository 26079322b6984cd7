// bench-libs: zav_cryptoapi zav_base
// The crypto library's framed AES-256-CBC (CRC-32, PKCS#5 padding, random
// appended IV) one-shot and streamed, beside raw OpenSSL EVP doing the same
// cipher work with a random IV and padding on the same key and data.
#include "cpt.h"
#include "cptcrypt.h"
#include "randpoll.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace
{

const std::vector<uint8_t> kKey(32, 0x5A);
const stCptEncPar kFramed = {11, CPT_PADDING_PKCS5, CPT_IV_SYSTEM_APPEND, CPT_CHECKSUM_CRC32};
// Differs from kFramed in the IV mode alone, so the streamed row differs from the one-shot row in
// IV handling as well as in the calls it makes.
const stCptEncPar kStreamed = {11, CPT_PADDING_PKCS5, CPT_IV_NONE, CPT_CHECKSUM_CRC32};

struct Session
{
    // The order matters: the library starts first, the provider call fills node, the session is
    // opened on node, and the key is set in that session. The poll settings are handed over before
    // any of it.
    Session()
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 1000, 500};
        randSetPollConfig(&noCommands);
        cptAppInitCryptoLibrary(nullptr);
        cptInitProvider(CPT_PIP, nullptr, &node);
        cptOpenSession(node, &session);
        stCptKeyProps props = {};
        props.ui4KeyType = CPT_KEY_AES256;
        props.ui4ExportFormat = CPT_EXPORT_NOTEXPORTABLE;
        cptSetKey(session, &props, kKey.data(), 32, nullptr, &key);
    }
    stCptProvNode* node = nullptr;
    stCptSsnNode* session = nullptr;
    stCptKeyNode* key = nullptr;
};

Session& Shared()
{
    // One session and key serve every row that uses the crypto library, and setup happens on first
    // use, ahead of the timed loops.
    static Session s;
    return s;
}

void BM_CptEncryptFramed(benchmark::State& state)
{
    stCptKeyNode* key = Shared().key;
    const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x11);
    std::vector<uint8_t> out(in.size() + 64);
    for (auto _ : state)
    {
        // Passed by address as the room in out, so it is set afresh for each call rather than
        // carried over from the last.
        uint32_t len = static_cast<uint32_t>(out.size());
        benchmark::DoNotOptimize(cptEncrypt(key, &kFramed, nullptr, in.data(),
                                            static_cast<uint32_t>(in.size()), nullptr, 0, out.data(), &len));
    }
    // Throughput counts plaintext bytes only, in all three rows, so added IV, CRC and padding do
    // not inflate the figures.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CptEncryptStreamed(benchmark::State& state)
{
    Session& s = Shared();
    const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x11);
    std::vector<uint8_t> out(in.size() + 64);
    for (auto _ : state)
    {
        uint32_t len = 0;
        cptCryptInit(s.key, CPT_DIRECTION_ENCRYPT, &kStreamed, nullptr);
        cptCryptUpdate(s.session, in.data(), static_cast<uint32_t>(in.size()), out.data(), &len);
        // The finish call writes directly behind the update's output, so it is given only the room
        // that is left.
        uint32_t last = static_cast<uint32_t>(out.size()) - len;
        benchmark::DoNotOptimize(cptCryptFinish(s.session, out.data() + len, &last));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EvpAes256CbcRandomIv(benchmark::State& state)
{
    const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x11);
    std::vector<uint8_t> out(in.size() + 64);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Keyed once without an IV; each message supplies its own inside the loop.
    EVP_EncryptInit_ex2(ctx, cipher, kKey.data(), nullptr, nullptr);
    for (auto _ : state)
    {
        uint8_t iv[16];
        RAND_bytes(iv, sizeof(iv));
        int n = 0;
        int m = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        // EVP's default padding stays on, so the final call writes one more block: 16 bytes in
        // give 32 out, 1024 give 1040, within the 64 spare bytes.
        benchmark::DoNotOptimize(EVP_EncryptFinal_ex(ctx, out.data() + n, &m));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

} // namespace

BENCHMARK(BM_CptEncryptFramed)->Arg(16)->Arg(1024);
BENCHMARK(BM_CptEncryptStreamed)->Arg(16)->Arg(1024);
BENCHMARK(BM_EvpAes256CbcRandomIv)->Arg(16)->Arg(1024);
BENCHMARK_MAIN();
