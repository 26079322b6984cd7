// bench-libs: zav_provider zav_tokenization zav_crypto zav_framework
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/zavproviderenv.h"
#include "cfpeblockcipher.h"
#include "czavhandler.h"
#include "pff1.h"
#include "psemaphore.h"
#include "zavcache.h"
#include "zavcontextpool.h"
#include "zavtokenprovider.h"

namespace
{

CZavProviderEnv& Env()
{
    static CZavProviderEnv env(200);
    // The manager is made lazily and without a lock: make it here, once,
    // before the threads of a multi-threaded run borrow from it.
    static CZavManager* const manager = env.Manager();
    (void)manager;
    return env;
}

CZavHandler* Borrow()
{
    CBaseHandler* base = nullptr;
    Env().Manager()->GetHandler(&base);
    return static_cast<CZavHandler*>(base);
}

void Protect(benchmark::State& state, int element, const std::string& value)
{
    CZavHandler* handler = Borrow();
    std::vector<unsigned char> out(16906);
    for (auto _ : state)
    {
        unsigned int length = static_cast<unsigned int>(out.size());
        unsigned int isNull = 0;
        stZAV_ACTION_RESULT result{};
        const int rc = handler->Protect(0, 0, 0, "alice", 0, 1, CZavProviderEnv::Name(element), nullptr, 0, nullptr,
                                        0, nullptr, reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<unsigned int>(value.size()), 0, out.data(), length, isNull, result,
                                        nullptr, 0);
        if (rc != 1)
            state.SkipWithError("protect failed");
        benchmark::DoNotOptimize(out.data());
    }
    Env().Manager()->GiveBackHandlerToOwner(handler);
}

void BM_HandlerProtectAes256(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eAes256, "0123456789abcdef");
}
BENCHMARK(BM_HandlerProtectAes256);

// Floor: the same 16 bytes framed (CRC-32 and a padding block) through a
// one-shot EVP AES-256-CBC context.
void BM_RawEvpAes256(benchmark::State& state)
{
    const std::vector<unsigned char> key = CZavProviderEnv::TestKey(32, CZavProviderEnv::eAes256 + 1);
    unsigned char iv[16] = {};
    unsigned char in[20] = "0123456789abcdef";
    unsigned char out[64];
    for (auto _ : state)
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
        EVP_EncryptUpdate(ctx, out, &n, in, sizeof(in));
        EVP_EncryptFinal_ex(ctx, out + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RawEvpAes256);

void BM_HandlerProtectFf1(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eFf1Numeric, "0123456789012345");
}
BENCHMARK(BM_HandlerProtectFf1);

// The same digits with separators kept in place, and a card with its clear
// parts and check digit: the wrapper's slower paths.
void BM_HandlerProtectFf1Separators(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eFf1Numeric, "0123-4567-8901-2345");
}
BENCHMARK(BM_HandlerProtectFf1Separators);

void BM_HandlerProtectFf1Card(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eFf1Card, "4111111111111111");
}
BENCHMARK(BM_HandlerProtectFf1Card);

void BM_BareFf1(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = CZavProviderEnv::TestKey(32, CZavProviderEnv::eFf1Numeric + 1);
    stP_KEY key{};
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_ePaddingType = PADDING_NONE;
    key.m_key.m_ui4Length = 32;
    std::memcpy(key.m_key.m_abData, bytes.data(), 32);
    uint16_t numerals[16];
    for (int i = 0; i < 16; ++i)
        numerals[i] = static_cast<uint16_t>(i % 10);
    uint16_t out[16];
    uint32_t count = 0;
    for (auto _ : state)
    {
        stP_FF1_PARAMS params{&key, nullptr, 10, 10, 16, numerals, &count, out};
        stP_RETURNINFO info{};
        if (FF1Encrypt(&params, &info) != 1)
            state.SkipWithError("ff1 failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareFf1);

// The same FF1 call on a block cipher keyed once, as the provider's key
// contexts keep it.
void BM_BareFf1KeyContext(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = CZavProviderEnv::TestKey(32, CZavProviderEnv::eFf1Numeric + 1);
    stP_KEY key{};
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_ePaddingType = PADDING_NONE;
    key.m_key.m_ui4Length = 32;
    std::memcpy(key.m_key.m_abData, bytes.data(), 32);
    CFpeBlockCipher cipher;
    if (cipher.Init(CFpeBlockCipher::AES256, key.m_key.m_abData, nullptr) != 1)
        state.SkipWithError("cipher failed");
    uint16_t numerals[16];
    for (int i = 0; i < 16; ++i)
        numerals[i] = static_cast<uint16_t>(i % 10);
    uint16_t out[16];
    uint32_t count = 0;
    for (auto _ : state)
    {
        stP_FF1_PARAMS params{&key, nullptr, 10, 10, 16, numerals, &count, out};
        stP_RETURNINFO info{};
        if (FF1Encrypt(&params, cipher, &info) != 1)
            state.SkipWithError("ff1 failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareFf1KeyContext);

void BM_HandlerProtectToken(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eTokNumeric, "0123456789012345");
}
BENCHMARK(BM_HandlerProtectToken);

// Floor: the token provider link's own call on the same codebook share (one
// codebook unit and the driver).
void BM_BareTokenize(benchmark::State& state)
{
    stZAV_TOKEN_ATTRIBUTES attributes{};
    attributes.m_ui4CommunicationId = Env().CommunicationId();
    attributes.m_ui4TokenProcessing = 1;
    stZAV_TOKEN_PROVIDER link{};
    if (zavOpenTokenProvider(&attributes, &link, nullptr) != 1)
    {
        state.SkipWithError("link failed");
        return;
    }
    std::string value = "0123456789012345";
    std::vector<unsigned char> buffer(512);
    for (auto _ : state)
    {
        stP_DATA_ITEM in{};
        in.m_pData = reinterpret_cast<unsigned char*>(value.data());
        in.m_ui4Length = in.m_ui4Capacity = static_cast<uint32_t>(value.size());
        stP_DATA_ITEM out{};
        out.m_pData = buffer.data();
        out.m_ui4Capacity = static_cast<uint32_t>(buffer.size());
        unsigned int processed = 0;
        int errorIndex = -1;
        stZAV_ACTION_RESULT result{};
        if (zavTokenize(&link, CZavProviderEnv::TokenElement(CZavProviderEnv::eTokNumeric), nullptr, 0, 0, &in, 1,
                        &out, &processed, &errorIndex, &result) != 1)
            state.SkipWithError("tokenize failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    zavCloseTokenProvider(&link);
}
BENCHMARK(BM_BareTokenize);

// One unit of the policy semaphore taken in the kernel, as a call took it
// before the lease: under it a call compares the policy's time stamp and
// tests its lock.
void BM_PolicyUnit(benchmark::State& state)
{
    stP_SEMAPHORE* semaphore = Env().PolicySemaphore().GetHandle();
    for (auto _ : state)
    {
        P_getSemaphore(semaphore, nullptr);
        P_releaseSemaphore(semaphore, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolicyUnit)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// What a call pays instead: a reader's unit through the process's lease.
void BM_PolicyLease(benchmark::State& state)
{
    stP_SEMAPHORE* semaphore = Env().PolicySemaphore().GetHandle();
    for (auto _ : state)
    {
        P_getSharedSemaphore(semaphore, nullptr);
        P_releaseSharedSemaphore(semaphore, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolicyLease)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The manager without the lock its lazy maker takes on every call.
CZavManager* Pool()
{
    static CZavManager* const manager = Env().Manager();
    return manager;
}

CZavHandler* BorrowFromPool()
{
    CBaseHandler* base = nullptr;
    Pool()->GetHandler(&base);
    return static_cast<CZavHandler*>(base);
}

// One protect of a 16-byte value under AES-256; the handler's result.
int ProtectAes256(CZavHandler* handler, std::vector<unsigned char>& out)
{
    static const std::string value = "0123456789abcdef";
    unsigned int length = static_cast<unsigned int>(out.size());
    unsigned int isNull = 0;
    stZAV_ACTION_RESULT result{};
    const int rc = handler->Protect(0, 0, 0, "alice", 0, 1, "AES256", nullptr, 0, nullptr, 0, nullptr,
                                    reinterpret_cast<const unsigned char*>(value.data()), 16, 0, out.data(), length,
                                    isNull, result, nullptr, 0);
    benchmark::DoNotOptimize(out.data());
    return rc;
}

// Throughput of several threads protecting through one manager.
void BM_ManagerThreads(benchmark::State& state)
{
    CZavHandler* handler = BorrowFromPool();
    std::vector<unsigned char> out(16906);
    for (auto _ : state)
    {
        if (ProtectAes256(handler, out) != 1)
        {
            state.SkipWithError("protect failed");
            break;
        }
    }
    Pool()->GiveBackHandlerToOwner(handler);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerThreads)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// The same protects as BM_ManagerThreads, with the handler borrowed from the
// pool and given back around every call, as a served request does.
void BM_ManagerThreadsBorrowPerCall(benchmark::State& state)
{
    Pool();
    std::vector<unsigned char> out(16906);
    for (auto _ : state)
    {
        CZavHandler* handler = BorrowFromPool();
        const int rc = handler != nullptr ? ProtectAes256(handler, out) : 0;
        if (handler != nullptr)
        {
            Pool()->GiveBackHandlerToOwner(handler);
        }
        if (rc != 1)
        {
            state.SkipWithError("no handler or protect failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerThreadsBorrowPerCall)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// Only the borrow and the give-back, one thread after the other.
void BM_PoolBorrowGiveBack(benchmark::State& state)
{
    // The shares and the provider are made before the clock runs.
    Pool();
    for (auto _ : state)
    {
        CZavHandler* handler = BorrowFromPool();
        if (handler == nullptr || Pool()->GiveBackHandlerToOwner(handler) != 1)
        {
            state.SkipWithError("no handler");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolBorrowGiveBack)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// The first-call lookup over a full cache of sessions that differ only in
// the data element's name, the one asked for recorded last: the worst case
// a cached call pays before its slot is known.
void BM_FirstCallLookupFullCache(benchmark::State& state)
{
    auto cache = std::make_unique<stZAV_PROVIDER_CACHE>();
    std::memset(cache.get(), 0, sizeof(*cache));
    stZAV_TEMP_CACHE temp{};
    char message[P_RETURNINFO_SIZE] = {};
    stZAV_REQUEST request{};
    std::strcpy(request.m_szUserName, "alice");
    for (unsigned int s = 0; s < ZAV_CACHE_SLOTS; ++s)
    {
        const std::string name = "ELEMENT" + std::to_string(s);
        std::memset(request.m_szDataElementName, 0, sizeof(request.m_szDataElementName));
        std::memcpy(request.m_szDataElementName, name.data(), name.size());
        SetFirstCallInCache(cache.get(), &request, 0, message, &temp);
    }
    for (auto _ : state)
    {
        unsigned char found = 0;
        GetIfFirstCallFromCache(cache.get(), &request, 0, &found, &temp);
        if (found != 1)
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(temp.m_ui4CachePos);
    }
}
BENCHMARK(BM_FirstCallLookupFullCache);

// A cached call's take and give of its slot's pooled AES contexts.
void BM_SlotContextsTakeGive(benchmark::State& state)
{
    auto provider = std::make_unique<stZAV_PROVIDER>();
    std::memset(provider.get(), 0, sizeof(*provider));
    if (ZavCreateContextPool(&provider->m_pContextPool) != 1)
    {
        state.SkipWithError("pool failed");
        return;
    }
    const std::vector<unsigned char> bytes = CZavProviderEnv::TestKey(32, CZavProviderEnv::eAes256 + 1);
    stZAV_TEMP_CACHE temp{};
    temp.m_ui4CachePos = 1;
    stP_KEY& key = temp.m_keyCtx.m_key;
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = 32;
    std::memcpy(key.m_key.m_abData, bytes.data(), 32);
    for (auto _ : state)
    {
        temp.m_ui4PoolGeneration = ZavSlotGeneration(provider.get(), 1);
        temp.m_ui1PoolKeyLoaded = 1;
        if (ZavTakeSlotContexts(provider.get(), ZAV_ACTION_PROTECT, &temp) != 1)
            state.SkipWithError("take failed");
        ZavGiveSlotContexts(provider.get(), &temp);
    }
    ZavDestroyContextPool(&provider->m_pContextPool);
}
BENCHMARK(BM_SlotContextsTakeGive);

} // namespace

BENCHMARK_MAIN();
