// bench-libs: zav_provider zav_tokenization zav_cryptoapi zav_base
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/zavproviderenv.h"
#include "../tests/support/clogsharedrainer.h"
#include "cfpeblockcipher.h"
#include "czavhandler.h"
#include "pdigest.h"
#include "pff1.h"
#include "pcounter.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "psemaphore.h"
#include "zavcache.h"
#include "zavcontextpool.h"
#include "zavtokenprovider.h"

namespace
{

CZavProviderEnv& Provider()
{
    static CZavProviderEnv env(200);
    // The manager is made lazily and without a lock: make it here, once,
    // before the threads of a multi-threaded run borrow from it.
    static CZavManager* const manager = env.Manager();
    (void)manager;
    return env;
}

CLogShareDrainer& Drainer()
{
    static CLogShareDrainer drainer(Provider());
    return drainer;
}

CZavProviderEnv& Env()
{
    Drainer();
    return Provider();
}

CZavHandler* Borrow()
{
    CBaseHandler* base = nullptr;
    Env().Manager()->GetHandler(&base);
    return static_cast<CZavHandler*>(base);
}

// One protect through a borrowed handler: 1 and the output's length, or 0.
unsigned int ProtectOnce(CZavHandler* handler, unsigned int flags, const char* element, const std::string& value,
                         std::vector<unsigned char>& out)
{
    unsigned int length = static_cast<unsigned int>(out.size());
    unsigned int isNull = 0;
    stZAV_ACTION_RESULT result{};
    const int rc = handler->Protect(flags, 0, 0, "alice", 0, 1, element, nullptr, 0, nullptr, 0, nullptr,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<unsigned int>(value.size()), 0, out.data(), length, isNull, result,
                                    nullptr, 0);
    return rc == 1 && isNull == 0 ? length : 0;
}

// Follow-up calls (flags 0) or first calls (flags 1: the first-call flag as
// the client library sends it by default). Every answer must be the one the
// first call gave.
void Protect(benchmark::State& state, int element, const std::string& value, unsigned int flags = 0)
{
    CZavHandler* handler = Borrow();
    std::vector<unsigned char> out(16906);
    const unsigned int expectedLength = ProtectOnce(handler, flags, CZavProviderEnv::Name(element), value, out);
    const std::vector<unsigned char> expected(out.begin(), out.begin() + expectedLength);
    if (expectedLength == 0)
        state.SkipWithError("protect failed");
    for (auto _ : state)
    {
        const unsigned int length = ProtectOnce(handler, flags, CZavProviderEnv::Name(element), value, out);
        if (length != expectedLength || std::memcmp(out.data(), expected.data(), length) != 0)
        {
            state.SkipWithError("protect failed or changed its answer");
            break;
        }
    }
    Env().Manager()->GiveBackHandlerToOwner(handler);
}

// The first follow-up call after each publication of a new policy: the
// publication is not timed, the call is.
void ProtectAfterPublication(benchmark::State& state, int element, const std::string& value)
{
    static uint32_t timestamp = 2000;
    CZavHandler* handler = Borrow();
    std::vector<unsigned char> out(16906);
    const unsigned int expectedLength = ProtectOnce(handler, 0, CZavProviderEnv::Name(element), value, out);
    const std::vector<unsigned char> expected(out.begin(), out.begin() + expectedLength);
    for (auto _ : state)
    {
        if (!Env().Publish(++timestamp))
        {
            state.SkipWithError("publication failed");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        const unsigned int length = ProtectOnce(handler, 0, CZavProviderEnv::Name(element), value, out);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (expectedLength == 0 || length != expectedLength || std::memcmp(out.data(), expected.data(), length) != 0)
        {
            state.SkipWithError("protect failed or changed its answer");
            break;
        }
    }
    Env().Manager()->GiveBackHandlerToOwner(handler);
}

const std::string kAesValue = "0123456789abcdef";
const std::string kDigits = "0123456789012345";

void BM_HandlerProtectAes256(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eAes256, kAesValue);
}
BENCHMARK(BM_HandlerProtectAes256);

// The provider's own layers without a transform: the element without
// encryption answers the value as it came. The AES, FF1 and token rows pay
// about this over their floors.
void BM_HandlerProtectNoEnc(benchmark::State& state)
{
    CZavHandler* handler = Borrow();
    std::vector<unsigned char> out(16906);
    const unsigned int length = ProtectOnce(handler, 0, CZavProviderEnv::Name(CZavProviderEnv::eNoEnc), kAesValue, out);
    Env().Manager()->GiveBackHandlerToOwner(handler);
    if (length != kAesValue.size() || std::memcmp(out.data(), kAesValue.data(), length) != 0)
    {
        state.SkipWithError("the value did not come back as it was");
        return;
    }
    Protect(state, CZavProviderEnv::eNoEnc, kAesValue);
}
BENCHMARK(BM_HandlerProtectNoEnc);

void BM_HandlerProtectAes256FirstCall(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eAes256, kAesValue, 1);
}
BENCHMARK(BM_HandlerProtectAes256FirstCall);

void BM_HandlerProtectAes256AfterPublication(benchmark::State& state)
{
    ProtectAfterPublication(state, CZavProviderEnv::eAes256, kAesValue);
}
BENCHMARK(BM_HandlerProtectAes256AfterPublication)->UseManualTime()->Iterations(200);

// The floor of the AES-256 data element (CRC-32, PKCS#5 padding, no IV):
// the same steps the crypto context takes on its kept, keyed context: the
// value and its CRC-32 into the output, the context restarted with its IV
// only, update and final. withCrc false: the bare cipher on the kept context.
class CAesFloor
{
public:
    explicit CAesFloor(bool withCrc) : m_bWithCrc(withCrc), m_pCtx(EVP_CIPHER_CTX_new())
    {
        const std::vector<unsigned char> key = CZavProviderEnv::TestKey(32, CZavProviderEnv::eAes256 + 1);
        m_bOk = m_pCtx != nullptr && EVP_EncryptInit_ex(m_pCtx, EVP_aes_256_cbc(), nullptr, key.data(), m_abIv) == 1;
    }
    ~CAesFloor() { EVP_CIPHER_CTX_free(m_pCtx); }
    CAesFloor(const CAesFloor&) = delete;
    CAesFloor& operator=(const CAesFloor&) = delete;

    bool Ok() const { return m_bOk; }
    const unsigned char* Out() const { return m_abOut; }

    // The output's length, or 0.
    int Once()
    {
        unsigned int length = 16;
        std::memcpy(m_abFramed, kAesValue.data(), 16);
        if (m_bWithCrc)
        {
            uint32_t crc = 0;
            if (P_calculateCRC32(m_abFramed, 16, &crc) != 1)
                return 0;
            m_abFramed[16] = static_cast<unsigned char>(crc >> 24);
            m_abFramed[17] = static_cast<unsigned char>(crc >> 16);
            m_abFramed[18] = static_cast<unsigned char>(crc >> 8);
            m_abFramed[19] = static_cast<unsigned char>(crc);
            length = 20;
        }
        int n = 0;
        int m = 0;
        if (EVP_EncryptInit_ex(m_pCtx, nullptr, nullptr, nullptr, m_abIv) != 1 ||
            EVP_EncryptUpdate(m_pCtx, m_abOut, &n, m_abFramed, static_cast<int>(length)) != 1 ||
            EVP_EncryptFinal_ex(m_pCtx, m_abOut + n, &m) != 1)
            return 0;
        return n + m;
    }

private:
    const bool m_bWithCrc;
    EVP_CIPHER_CTX* const m_pCtx;
    bool m_bOk = false;
    const unsigned char m_abIv[16] = {};
    unsigned char m_abFramed[20] = {};
    unsigned char m_abOut[64] = {};
};

void EvpKeptContext(benchmark::State& state, bool withCrc)
{
    CAesFloor floor(withCrc);
    if (!floor.Ok())
    {
        state.SkipWithError("no EVP context");
        return;
    }
    // With the CRC-32 the floor's bytes are the provider's own.
    std::vector<unsigned char> provider(16906);
    CZavHandler* handler = Borrow();
    const unsigned int providerLength =
        ProtectOnce(handler, 0, CZavProviderEnv::Name(CZavProviderEnv::eAes256), kAesValue, provider);
    Env().Manager()->GiveBackHandlerToOwner(handler);
    const int expected = floor.Once();
    if (expected != 32 || (withCrc && (providerLength != 32 || std::memcmp(floor.Out(), provider.data(), 32) != 0)))
        state.SkipWithError("floor and provider differ");
    for (auto _ : state)
    {
        if (floor.Once() != expected)
        {
            state.SkipWithError("EVP failed");
            break;
        }
        benchmark::DoNotOptimize(floor.Out());
    }
}

void BM_EvpAes256KeptContextCrc(benchmark::State& state)
{
    EvpKeptContext(state, true);
}
BENCHMARK(BM_EvpAes256KeptContextCrc);

void BM_EvpAes256KeptContext(benchmark::State& state)
{
    EvpKeptContext(state, false);
}
BENCHMARK(BM_EvpAes256KeptContext);

// Its floor is BM_BareFf1KeyContext: the provider runs FF1 on its key
// context, not on a cipher keyed per value (BM_BareFf1).
void BM_HandlerProtectFf1(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eFf1Numeric, kDigits);
}
BENCHMARK(BM_HandlerProtectFf1);

void BM_HandlerProtectFf1FirstCall(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eFf1Numeric, kDigits, 1);
}
BENCHMARK(BM_HandlerProtectFf1FirstCall);

void BM_HandlerProtectFf1AfterPublication(benchmark::State& state)
{
    ProtectAfterPublication(state, CZavProviderEnv::eFf1Numeric, kDigits);
}
BENCHMARK(BM_HandlerProtectFf1AfterPublication)->UseManualTime()->Iterations(200);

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

// Whether bare FF1 over the digits of kDigits gives the provider's answer,
// so that the floor does the provider's cipher work.
bool SameAsProviderFf1(stP_KEY& key, CFpeBlockCipher* cipher)
{
    uint16_t numerals[16];
    uint16_t digits[16];
    for (int i = 0; i < 16; ++i)
        numerals[i] = static_cast<uint16_t>(kDigits[i] - '0');
    uint32_t count = 0;
    stP_FF1_PARAMS params{&key, nullptr, 10, 10, 16, numerals, &count, digits};
    stP_RETURNINFO info{};
    if ((cipher != nullptr ? FF1Encrypt(&params, *cipher, &info) : FF1Encrypt(&params, &info)) != 1 || count != 16)
        return false;
    std::vector<unsigned char> out(16906);
    CZavHandler* handler = Borrow();
    const unsigned int length =
        ProtectOnce(handler, 0, CZavProviderEnv::Name(CZavProviderEnv::eFf1Numeric), kDigits, out);
    Env().Manager()->GiveBackHandlerToOwner(handler);
    if (length != 16)
        return false;
    for (int i = 0; i < 16; ++i)
        if (out[i] != '0' + digits[i])
            return false;
    return true;
}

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
    const bool same = SameAsProviderFf1(key, nullptr);
    for (auto _ : state)
    {
        stP_FF1_PARAMS params{&key, nullptr, 10, 10, 16, numerals, &count, out};
        stP_RETURNINFO info{};
        if (!same || FF1Encrypt(&params, &info) != 1 || count != 16)
        {
            state.SkipWithError("ff1 failed or differs from the provider");
            break;
        }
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
    const bool same = SameAsProviderFf1(key, &cipher);
    for (auto _ : state)
    {
        stP_FF1_PARAMS params{&key, nullptr, 10, 10, 16, numerals, &count, out};
        stP_RETURNINFO info{};
        if (!same || FF1Encrypt(&params, cipher, &info) != 1 || count != 16)
        {
            state.SkipWithError("ff1 failed or differs from the provider");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareFf1KeyContext);

void BM_HandlerProtectToken(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eTokNumeric, kDigits);
}
BENCHMARK(BM_HandlerProtectToken);

void BM_HandlerProtectTokenFirstCall(benchmark::State& state)
{
    Protect(state, CZavProviderEnv::eTokNumeric, kDigits, 1);
}
BENCHMARK(BM_HandlerProtectTokenFirstCall);

void BM_HandlerProtectTokenAfterPublication(benchmark::State& state)
{
    ProtectAfterPublication(state, CZavProviderEnv::eTokNumeric, kDigits);
}
BENCHMARK(BM_HandlerProtectTokenAfterPublication)->UseManualTime()->Iterations(200);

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
    std::string value = kDigits;
    std::vector<unsigned char> buffer(512);
    // The floor's token must be the provider's.
    std::vector<unsigned char> expected(16906);
    CZavHandler* handler = Borrow();
    expected.resize(ProtectOnce(handler, 0, CZavProviderEnv::Name(CZavProviderEnv::eTokNumeric), kDigits, expected));
    Env().Manager()->GiveBackHandlerToOwner(handler);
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
                        &out, &processed, &errorIndex, &result) != 1 ||
            processed != 1 || out.m_ui4Length != expected.size() ||
            std::memcmp(buffer.data(), expected.data(), expected.size()) != 0)
        {
            state.SkipWithError("tokenize failed or differs from the provider");
            break;
        }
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

// Throughput of several threads protecting through one manager; flags 1
// sends the first-call flag on every call.
void ManagerThreads(benchmark::State& state, unsigned int flags, const char* element = "AES256",
                    const std::string& value = kAesValue)
{
    if (state.thread_index() == 0)
        Drainer().ResetWaits();
    CZavHandler* handler = BorrowFromPool();
    std::vector<unsigned char> out(16906);
    const unsigned int expected = ProtectOnce(handler, flags, element, value, out);
    const std::vector<unsigned char> first(out.begin(), out.begin() + expected);
    for (auto _ : state)
    {
        const unsigned int length = ProtectOnce(handler, flags, element, value, out);
        if (expected == 0 || length != expected || std::memcmp(out.data(), first.data(), length) != 0)
        {
            state.SkipWithError("protect failed or changed its answer");
            break;
        }
    }
    Pool()->GiveBackHandlerToOwner(handler);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        // How long the log reader waited for the unit the writers share.
        const CLogShareDrainer::stWaits waits = Drainer().Waits();
        state.counters["reader_waits"] = static_cast<double>(waits.m_count);
        state.counters["reader_wait_mean_us"] = waits.m_meanUs;
        state.counters["reader_wait_max_us"] = waits.m_maxUs;
    }
}

void BM_ManagerThreads(benchmark::State& state)
{
    ManagerThreads(state, 0);
}
BENCHMARK(BM_ManagerThreads)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// FF1 threads also share the slot's kept FF1 properties and block ciphers.
void BM_ManagerThreadsFf1(benchmark::State& state)
{
    ManagerThreads(state, 0, CZavProviderEnv::Name(CZavProviderEnv::eFf1Numeric), kDigits);
}
BENCHMARK(BM_ManagerThreadsFf1)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_ManagerThreadsFirstCall(benchmark::State& state)
{
    ManagerThreads(state, 1);
}
BENCHMARK(BM_ManagerThreadsFirstCall)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// The AES floor by threads, each value followed by the add every provider
// call makes to the node-wide counter word: on one counter share all threads
// write (as the provider's calls do), or on a share of the thread's own.
// Against BM_ManagerThreads: how much of the threads' shortfall is that one
// shared line, which the provider cannot avoid.
alignas(64) unsigned char g_sharedCounters[P_COUNTER_SHARE_SIZE];

void FloorThreads(benchmark::State& state, bool shared)
{
    // The shared word is written once, never reset: a reset by one thread
    // could drop adds another thread already made.
    static const int sharedReady = P_initCounterShare(g_sharedCounters, sizeof(g_sharedCounters));
    alignas(64) unsigned char own[P_COUNTER_SHARE_SIZE];
    unsigned char* share = shared ? g_sharedCounters : own;
    if (!shared)
        P_initCounterShare(own, sizeof(own));
    else if (sharedReady != 1)
        state.SkipWithError("no counter share");
    CAesFloor floor(true);
    const int expected = floor.Ok() ? floor.Once() : 0;
    for (auto _ : state)
    {
        if (expected != 32 || floor.Once() != expected || zavAddCounter(share, ZAV_COUNTER_PROTECT, 1) != 1)
        {
            state.SkipWithError("EVP or the counter failed");
            break;
        }
        benchmark::DoNotOptimize(floor.Out());
    }
    long long count = 0;
    P_readCounter(P_locateCounter(reinterpret_cast<stP_COUNTER_HEADER*>(share), ZAV_COUNTER_PROTECT), &count);
    // A thread's own word holds exactly its adds; the shared one at least
    // this thread's too.
    if (shared ? count < static_cast<long long>(state.iterations())
               : count != static_cast<long long>(state.iterations()))
        state.SkipWithError("counts lost");
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorThreadsSharedCounter(benchmark::State& state)
{
    FloorThreads(state, true);
}
BENCHMARK(BM_FloorThreadsSharedCounter)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_FloorThreadsOwnCounter(benchmark::State& state)
{
    FloorThreads(state, false);
}
BENCHMARK(BM_FloorThreadsOwnCounter)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The same protects as BM_ManagerThreads, with the handler borrowed from the
// pool and given back around every call, as a served request does.
void BM_ManagerThreadsBorrowPerCall(benchmark::State& state)
{
    Pool();
    std::vector<unsigned char> out(16906);
    std::vector<unsigned char> first;
    for (auto _ : state)
    {
        CZavHandler* handler = BorrowFromPool();
        const unsigned int length = handler != nullptr ? ProtectOnce(handler, 0, "AES256", kAesValue, out) : 0;
        if (handler != nullptr)
        {
            Pool()->GiveBackHandlerToOwner(handler);
        }
        if (first.empty())
        {
            first.assign(out.begin(), out.begin() + length);
        }
        if (length == 0 || length != first.size() || std::memcmp(out.data(), first.data(), length) != 0)
        {
            state.SkipWithError("no handler, or protect failed or changed its answer");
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
