// bench-libs: zav_keymanagement zav_cryptoapi zav_base
#include <benchmark/benchmark.h>

#include "ccipherhandler.h"
#include "ccryptoprovider.h"
#include "cptcrc.h"
#include "randpoll.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

// One audit cache record through the shared handler (slot lending, framing,
// hexadecimal text), beside raw EVP on the same framed length with a context
// of the caller's own.
namespace
{
// 200 bytes without a NUL, so the text row, which goes through c_str(), encrypts the same length
// as the byte rows.
const std::string kRecord(200, 'r');

// Built once on first use, even when several benchmark threads arrive together, because
// initialization of a function-local static is serialized. The handler is not deleted, so every
// row and thread in the process shares this one instance. Some rows call this just to have the
// crypto library started before they create handlers of their own.
CCipherHandler& Handler()
{
    static CCipherHandler* handler = []
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 2000, 500};
        // The poll settings go in before InitializeCryptoLibrary. The struct is static, so its
        // address stays valid after this lambda returns.
        randSetPollConfig(&noCommands);
        CCryptoProvider::InitializeCryptoLibrary();
        CByteBuffer key(32u);
        // Key bytes 0, 1, ... 31, the same as in stRawRecordCipher and BenchKey. The byte
        // comparisons between handler and raw EVP output hold only while all these copies agree.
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
        // The handler reports success as 1. SkipWithError marks the run as failed but does not
        // leave the loop, so the break has to follow it.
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
    // Both buffers belong to one thread and are reused by its iterations; across threads just the
    // handler and the constant input are shared.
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
    // Length after framing: 4 bytes of CRC plus 1 to 16 bytes of padding, rounded to whole blocks.
    // For 200 bytes, 204 / 16 is 12, plus 1 is 13 blocks, so 208 bytes.
    const size_t framed = 16 * ((kRecord.size() + 4) / 16 + 1);
    std::string in(framed, 'r');
    std::string out(framed, '\0');
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
    // The input is already whole blocks, so EVP's own padding is off and a single update yields
    // the full output without a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state)
    {
        int n = 0;
        // Null cipher and key keep the key schedule set before the loop; just the IV is reset, so
        // the row does not time key expansion.
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawEvpSameLength)->Threads(1)->Threads(8);

// One stored audit record (1236 bytes) appended to a cache chunk through the
// handler, first call on a fresh handler (its slot keys the kept context)
// beside the calls after it, against the same steps on a kept EVP context
// of the caller's own: the CRC-32, the padding and AES-256 CBC from the
// zero IV. Both check their bytes against each other once.
namespace
{
// Plaintext length. Framed, it becomes 16 * (1240 / 16 + 1) = 16 * 78 = 1248 bytes, 12 more, which
// fits the 16 spare bytes the buffers below allow per record. Framing can add from 5 to 20 bytes
// depending on the length, so recheck that allowance when changing this value.
constexpr unsigned int kStoredRecord = 1236;
const std::string kAuditRecord(kStoredRecord, 'a');

struct stRawRecordCipher
{
    EVP_CIPHER* m_pCipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* m_pCtx = EVP_CIPHER_CTX_new();
    // The member initializers have already fetched the cipher and made the context when this body
    // runs. Keying happens once here; Append later restarts the context with the IV alone.
    stRawRecordCipher()
    {
        unsigned char key[32];
        for (unsigned char i = 0; i < 32; ++i)
        {
            key[i] = i;
        }
        const unsigned char iv[16] = {};
        EVP_EncryptInit_ex2(m_pCtx, m_pCipher, key, iv, nullptr);
        EVP_CIPHER_CTX_set_padding(m_pCtx, 0);
    }
    ~stRawRecordCipher()
    {
        EVP_CIPHER_CTX_free(m_pCtx);
        EVP_CIPHER_free(m_pCipher);
    }
    // Appends the stored form of in to out; false when EVP fails.
    bool Append(std::string& out, const std::string& in)
    {
        static const unsigned char iv[16] = {};
        // out may already hold earlier records, so encryption must begin at the old end and leave
        // them untouched.
        const size_t start = out.size();
        const size_t total = 16 * ((in.size() + 4) / 16 + 1);
        out.append(in);
        unsigned char crc[4];
        // The running CRC is complemented to give the final CRC-32 and stored big-endian right
        // after the data, the order in which CheckFraming reads it back.
        cptiPutBe32(crc,
                    ~cptiCrc32Update(CPT_CRC32_INIT, reinterpret_cast<const uint8_t*>(in.data()), in.size()));
        out.append(reinterpret_cast<const char*>(crc), 4);
        // Each padding byte holds the padding length. For 1236 bytes that is 1248 - 1236 - 4 = 8,
        // so eight bytes of value 8.
        out.append(total - in.size() - 4, static_cast<char>(total - in.size() - 4));
        // Taken after the last append, since growing the string may move its storage and leave an
        // earlier pointer dangling.
        auto* data = reinterpret_cast<unsigned char*>(&out[start]);
        int n = 0;
        // Encrypts in place, which EVP allows when input and output start at the same address.
        // Restarting from the zero IV makes each record's stored form independent of those before
        // it, so equal records give equal bytes.
        return EVP_EncryptInit_ex2(m_pCtx, nullptr, nullptr, iv, nullptr) == 1 &&
               EVP_EncryptUpdate(m_pCtx, data, &n, data, static_cast<int>(total)) == 1 &&
               static_cast<size_t>(n) == total;
    }
};

bool SameStoredForm(const CByteBuffer& handler, const std::string& raw)
{
    // The lengths are compared first, so memcmp does not read past the shorter buffer.
    return handler.GetCount() == raw.size() && memcmp(handler.GetData(), raw.data(), raw.size()) == 0;
}
} // namespace

static void BM_HandlerAppendRecordFirstCall(benchmark::State& state)
{
    // Called for its side effect: the crypto library must be running before the loop creates
    // handlers.
    Handler();
    CByteBuffer key(32u);
    for (unsigned char i = 0; i < 32; ++i)
    {
        key.Add(i);
    }
    const auto* in = reinterpret_cast<const unsigned char*>(kAuditRecord.data());
    stRawRecordCipher raw;
    std::string expected;
    raw.Append(expected, kAuditRecord);
    for (auto _ : state)
    {
        // Construction, keying through Initialize, the output buffer, the comparison and the
        // delete stay outside the timer, leaving just the first EncryptAppend measured.
        state.PauseTiming();
        auto* handler = new CCipherHandler();
        const bool made = handler->Initialize("bench", key) == 1;
        CByteBuffer out(kStoredRecord + 16);
        state.ResumeTiming();
        const bool ok = made && handler->EncryptAppend(out, in, kStoredRecord) == 1;
        state.PauseTiming();
        const bool same = SameStoredForm(out, expected);
        delete handler;
        // The timer must run again before the iteration ends, because the next one opens with
        // PauseTiming, which expects a running timer.
        state.ResumeTiming();
        if (!ok || !same)
        {
            state.SkipWithError("first record not stored as the raw steps store it");
            break;
        }
    }
}
BENCHMARK(BM_HandlerAppendRecordFirstCall)->Unit(benchmark::kMicrosecond);

static void BM_HandlerAppendRecord(benchmark::State& state)
{
    CCipherHandler& handler = Handler();
    const auto* in = reinterpret_cast<const unsigned char*>(kAuditRecord.data());
    CByteBuffer chunk(64 * (kStoredRecord + 16));
    stRawRecordCipher raw;
    std::string expected;
    raw.Append(expected, kAuditRecord);
    // This untimed append checks the stored form once, so the loop needs to test just the return
    // value. It also takes this thread's first call out of the measurement.
    if (handler.EncryptAppend(chunk, in, kStoredRecord) != 1 || !SameStoredForm(chunk, expected))
    {
        state.SkipWithError("record not stored as the raw steps store it");
        return;
    }
    for (auto _ : state)
    {
        // Empties the chunk while there is still room for one more record. The limit is 63 * 1252
        // = 78876: after 63 records the count is 78624 and another fits, after 64 it is 79872 and
        // the chunk restarts, within its 80128 bytes.
        if (chunk.GetCount() > 63 * (kStoredRecord + 16))
        {
            chunk.SetCount(0);
        }
        if (handler.EncryptAppend(chunk, in, kStoredRecord) != 1)
        {
            state.SkipWithError("encrypt failed");
            break;
        }
    }
    benchmark::DoNotOptimize(chunk.GetData());
}
BENCHMARK(BM_HandlerAppendRecord);

static void BM_RawEvpAppendRecord(benchmark::State& state)
{
    stRawRecordCipher raw;
    std::string chunk;
    // Reserved up front and emptied at the same fill level as the handler's chunk, so string
    // growth does not enter the timing.
    chunk.reserve(64 * (kStoredRecord + 16));
    for (auto _ : state)
    {
        if (chunk.size() > 63 * (kStoredRecord + 16))
        {
            chunk.clear();
        }
        if (!raw.Append(chunk, kAuditRecord))
        {
            state.SkipWithError("encrypt failed");
            break;
        }
    }
    benchmark::DoNotOptimize(chunk.data());
}
BENCHMARK(BM_RawEvpAppendRecord);

// One stored audit record decrypted as the audit reader does, into a buffer
// it keeps (first call on a fresh handler beside the calls after it), and
// the same steps on raw EVP (a kept context chained on as the handler does,
// one restarted with the zero IV, or a new context per record), each
// checking padding, CRC-32 and every plaintext byte.
namespace
{
const std::string& StoredRecord()
{
    // Encrypted once and then only read, so threads can share it, and pointers from StoredBytes
    // stay valid for the rest of the run.
    static const std::string stored = []
    {
        stRawRecordCipher raw;
        std::string out;
        raw.Append(out, kAuditRecord);
        return out;
    }();
    return stored;
}

const unsigned char* StoredBytes()
{
    return reinterpret_cast<const unsigned char*>(StoredRecord().data());
}

unsigned int StoredLength()
{
    return static_cast<unsigned int>(StoredRecord().size());
}

bool IsRecord(const unsigned char* plain, unsigned int length)
{
    return length == kStoredRecord && memcmp(plain, kAuditRecord.data(), kStoredRecord) == 0;
}

// Padding and CRC-32 of a decrypted stored form; the value's length, or -1.
long CheckFraming(const unsigned char* plain, unsigned int total)
{
    // The last byte gives the padding length, so total must be at least 1. For the stored record
    // it is 8, and the value's length is 1248 - 8 - 4 = 1236.
    const unsigned int pad = plain[total - 1];
    // Also guards the unsigned subtraction below, which would wrap if padding and CRC together
    // were longer than the input.
    if (pad == 0 || pad > 16 || total < pad + 4)
    {
        return -1;
    }
    const unsigned int length = total - pad - 4;
    return ~cptiCrc32Update(CPT_CRC32_INIT, plain, length) == cptiGetBe32(plain + length) ? length : -1;
}

// A null cipher and key restart a context that was keyed by an earlier call; a new context needs
// both.
bool RawDecrypt(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key, unsigned char* out)
{
    static const unsigned char iv[16] = {};
    int n = 0;
    // Padding must be off: with it on, EVP holds back the last block for a final call, and the
    // update would return 1232 bytes instead of 1248.
    const bool ok = EVP_DecryptInit_ex2(ctx, cipher, key, iv, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, out, &n, StoredBytes(), static_cast<int>(StoredLength())) == 1 &&
                    static_cast<unsigned int>(n) == StoredLength();
    const long length = ok ? CheckFraming(out, StoredLength()) : -1;
    return length >= 0 && IsRecord(out, static_cast<unsigned int>(length));
}

void BenchKey(unsigned char* key)
{
    for (unsigned char i = 0; i < 32; ++i)
    {
        key[i] = i;
    }
}
} // namespace

static void BM_HandlerDecryptRecordFirstCall(benchmark::State& state)
{
    Handler();
    CByteBuffer key(32u);
    for (unsigned char i = 0; i < 32; ++i)
    {
        key.Add(i);
    }
    CByteBuffer plain(StoredLength());
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* handler = new CCipherHandler();
        const bool made = handler->Initialize("bench", key) == 1;
        state.ResumeTiming();
        const bool ok = made && handler->Decrypt(plain, StoredBytes(), StoredLength()) == 1;
        // The comparison runs with the timer stopped here, unlike in the kept-handler and raw
        // rows, where it is part of each timed iteration.
        state.PauseTiming();
        delete handler;
        const bool same = IsRecord(plain.GetData(), plain.GetCount());
        state.ResumeTiming();
        if (!ok || !same)
        {
            state.SkipWithError("first record not decrypted to what was stored");
            break;
        }
    }
}
BENCHMARK(BM_HandlerDecryptRecordFirstCall)->Unit(benchmark::kMicrosecond);

static void BM_HandlerDecryptRecordToBuffer(benchmark::State& state)
{
    CCipherHandler& handler = Handler();
    CByteBuffer plain(StoredLength());
    for (auto _ : state)
    {
        if (handler.Decrypt(plain, StoredBytes(), StoredLength()) != 1 ||
            !IsRecord(plain.GetData(), plain.GetCount()))
        {
            state.SkipWithError("record not decrypted to what was stored");
            break;
        }
    }
}
BENCHMARK(BM_HandlerDecryptRecordToBuffer)->Threads(1)->Threads(8);

// What the raw EVP rows share: the key, the fetched cipher, a kept context
// and room for one record's plaintext.
struct stRawEvpRecord
{
    stRawEvpRecord() : plain(StoredLength(), '\0')
    {
        BenchKey(key);
        // Points into plain's storage, so plain must not be resized afterwards.
        out = reinterpret_cast<unsigned char*>(&plain[0]);
    }
    ~stRawEvpRecord()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    // A copy would free the same context and cipher twice, and its out would still point into the
    // source's plain.
    stRawEvpRecord(const stRawEvpRecord&) = delete;
    stRawEvpRecord& operator=(const stRawEvpRecord&) = delete;

    unsigned char key[32];
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string plain;
    unsigned char* out = nullptr;
};

static void BM_RawEvpDecryptRecordKeptContext(benchmark::State& state)
{
    stRawEvpRecord raw;
    // Keyed once; each record restarts it with the IV only.
    const bool ok = RawDecrypt(raw.ctx, raw.cipher, raw.key, raw.out);
    for (auto _ : state)
    {
        if (!ok || !RawDecrypt(raw.ctx, nullptr, nullptr, raw.out))
        {
            state.SkipWithError("record not decrypted to what was stored");
            break;
        }
    }
}
BENCHMARK(BM_RawEvpDecryptRecordKeptContext)->Threads(1)->Threads(8);

// The handler's own steps on raw EVP: a kept context never restarted, each
// record's first block unmasked with the block the context chained on from.
static void BM_RawEvpDecryptRecordChainedContext(benchmark::State& state)
{
    stRawEvpRecord raw;
    EVP_CIPHER_CTX* const ctx = raw.ctx;
    unsigned char* const out = raw.out;
    unsigned char chain[16] = {};
    bool ok = RawDecrypt(ctx, raw.cipher, raw.key, out);
    // After a CBC decrypt the context keeps the last ciphertext block as the next IV; this is the
    // caller's copy of it.
    memcpy(chain, StoredBytes() + StoredLength() - 16, 16);
    for (auto _ : state)
    {
        int n = 0;
        ok = ok && EVP_DecryptUpdate(ctx, out, &n, StoredBytes(), static_cast<int>(StoredLength())) == 1 &&
             static_cast<unsigned int>(n) == StoredLength();
        for (unsigned int i = 0; ok && i < 16; ++i)
        {
            // The context XORed the first block with chain, while the record was encrypted from
            // the zero IV. XORing with chain again cancels that and leaves the plaintext. Later
            // blocks depend on ciphertext within the record and need no change.
            out[i] ^= chain[i];
        }
        memcpy(chain, StoredBytes() + StoredLength() - 16, 16);
        const long length = ok ? CheckFraming(out, StoredLength()) : -1;
        if (length < 0 || !IsRecord(out, static_cast<unsigned int>(length)))
        {
            state.SkipWithError("record not decrypted to what was stored");
            break;
        }
    }
}
BENCHMARK(BM_RawEvpDecryptRecordChainedContext)->Threads(1)->Threads(8);

static void BM_RawEvpDecryptRecordFreshContext(benchmark::State& state)
{
    stRawEvpRecord raw;
    for (auto _ : state)
    {
        // Allocation, key setup and release are all timed here, while the cipher fetch is not, as
        // raw holds the fetched cipher.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const bool ok = ctx != nullptr && RawDecrypt(ctx, raw.cipher, raw.key, raw.out);
        EVP_CIPHER_CTX_free(ctx);
        if (!ok)
        {
            state.SkipWithError("record not decrypted to what was stored");
            break;
        }
    }
}
BENCHMARK(BM_RawEvpDecryptRecordFreshContext)->Threads(1)->Threads(8);

BENCHMARK_MAIN();
