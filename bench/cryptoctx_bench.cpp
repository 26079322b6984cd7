// bench-libs: zav_cryptoapi
#include <benchmark/benchmark.h>

#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

#include "pcryptoctx.h"
#include "pdigest.h"

// Per-value cost of the provider's symmetric path (one context per key and
// direction, AES-256-CBC with CRC-32 and block padding) beside raw EVP on a
// kept context doing the same steps (CRC-32, restart with the IV, update,
// final), and beside the bare cipher work alone.

namespace
{

// Both sides use this one AES-256 key: policyKey copies it into the provider's key and rawEvp
// hands it straight to EVP. That is what lets the two ciphertexts be compared byte for byte.
const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// Returns the key by value, so the IV type 6 benchmarks can change m_eIvType on their own copy
// without touching the others. The struct is zeroed first, so the fields not set here hold zero
// and not stack garbage.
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

// Repeats the digits 0 to 9, so n = 16 gives "0123456789012345". The same size must give the same
// bytes on every call, because the expected ciphertext is made from a separate call.
std::vector<unsigned char> input(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        v[i] = static_cast<unsigned char>('0' + i % 10);
    }
    return v;
}

// The crypto context's ciphertext of a value (no IV), made once.
std::vector<unsigned char> referenceCiphertext(const std::vector<unsigned char>& in)
{
    const stP_KEY key = policyKey();
    stP_CRYPTO_CTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    // The 64 spare bytes cover the CRC and the padding: a 16-byte value becomes 20 bytes with its
    // CRC and 32 after padding, a 1024-byte value 1028 and then 1040.
    std::vector<unsigned char> out(in.size() + 64);
    unsigned int length = static_cast<unsigned int>(out.size());
    // On failure the result is an empty vector. A padded ciphertext has at least one block, so a
    // caller comparing lengths sees the failure and can't take it for a match.
    if (P_CreateCryptoCtx(&key, 1, nullptr, 0, &ctx, nullptr) != 1 ||
        P_EncryptCtx(&ctx, &key, in.data(), static_cast<unsigned int>(in.size()), out.data(), &length, nullptr) != 1)
        length = 0;
    P_CleanupCryptoCtx(&ctx);
    out.resize(length);
    return out;
}

// IV type 6: a 16-byte IV ahead of the CRC-framed, padded value.
unsigned int formattedLength(size_t plain)
{
    // Padding adds at least one byte, so a framed length that is already a multiple of 16 gains a
    // whole block. For 16 bytes: 16 + 20 / 16 * 16 + 16 = 48; for 12 bytes the framed length is
    // exactly 16 and the result is 48 too.
    return static_cast<unsigned int>(16 + (plain + 4) / 16 * 16 + 16);
}

void BM_EncryptCtx(benchmark::State& state)
{
    const stP_KEY key = policyKey();
    stP_CRYPTO_CTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    if (P_CreateCryptoCtx(&key, 1, nullptr, 0, &ctx, nullptr) != 1)
    {
        // There is no return here: after SkipWithError the timed loop runs zero iterations, and
        // control still reaches the cleanup below.
        state.SkipWithError("P_CreateCryptoCtx failed");
    }
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size() + 64);
    const std::vector<unsigned char> expected = referenceCiphertext(in);
    for (auto _ : state)
    {
        // Reset for each value, because the call replaces the capacity passed in with the number
        // of bytes written.
        unsigned int outLength = static_cast<unsigned int>(out.size());
        // Getting the same bytes on every pass also shows that the context restarts its chain per
        // value; a CBC state carried over from the previous value would change the ciphertext.
        if (P_EncryptCtx(&ctx, &key, in.data(), static_cast<unsigned int>(in.size()), out.data(), &outLength,
                         nullptr) != 1 ||
            outLength != expected.size() || memcmp(out.data(), expected.data(), outLength) != 0)
        {
            state.SkipWithError("P_EncryptCtx failed or gave other bytes");
            break;
        }
    }
    P_CleanupCryptoCtx(&ctx);
    // Counts plain bytes only: a 16-byte value adds 16 although 32 bytes of ciphertext are
    // written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A context serves one direction, chosen by the second argument of P_CreateCryptoCtx (1 encrypts,
// 0 decrypts), so two are needed. The encrypting one runs once, before timing, to make the input
// of the loop.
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
    // The plain text is shorter than its padded ciphertext, so cipherLength bytes are enough: 32
    // for a 16-byte value.
    std::vector<unsigned char> out(cipherLength);
    for (auto _ : state)
    {
        unsigned int outLength = cipherLength;
        // The length must come back as that of the value itself, which holds only when both the
        // padding and the four CRC bytes have been removed.
        if (P_DecryptCtx(&dec, &key, cipher.data(), cipherLength, out.data(), &outLength, nullptr) != 1 ||
            outLength != in.size() || memcmp(out.data(), in.data(), outLength) != 0)
        {
            state.SkipWithError("P_DecryptCtx failed or gave other bytes");
            break;
        }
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
        // The random IV makes every ciphertext different, so only the length can be checked: 48
        // bytes for a 16-byte value.
        if (P_EncryptWithFormatting(&key, in.data(), static_cast<unsigned int>(in.size()), out.data(), &outLength,
                                    nullptr) != 1 ||
            outLength != formattedLength(in.size()))
        {
            state.SkipWithError("P_EncryptWithFormatting failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Differs from the one-shot benchmark only in creating the context once before the loop, so the
// gap between the two is the cost of setting up a context per value.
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
                                       &outLength, nullptr) != 1 ||
            outLength != formattedLength(in.size()))
        {
            state.SkipWithError("P_EncryptWithFormattingCtx failed");
            break;
        }
    }
    P_CleanupCryptoCtx(&ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The baselines on one kept, keyed context restarted with the IV per value.
// withCrc takes the context's own steps: on encrypt the value and its CRC-32
// (big-endian) behind it, on decrypt the CRC-32 of the plain text checked;
// the padding is the cipher's own. randomIv draws a fresh IV per value as IV
// type 6 does, and contextPerValue makes and keys the context per value as a
// one-shot call does. Every answer is checked against the crypto context's.
void rawEvp(benchmark::State& state, int enc, bool withCrc, bool randomIv = false, bool contextPerValue = false)
{
    // Fetched once outside the loop, so the algorithm lookup is not timed, not even when a context
    // is made per value.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {0};
    const std::vector<unsigned char> in = input(static_cast<size_t>(state.range(0)));
    const std::vector<unsigned char> reference = referenceCiphertext(in);
    std::vector<unsigned char> plainFramed(in);
    if (withCrc)
    {
        uint32_t crc = 0;
        P_calculateCRC32(in.data(), static_cast<unsigned int>(in.size()), &crc);
        // Highest byte first: a CRC of 0x11223344 is appended as 11 22 33 44.
        for (int shift = 24; shift >= 0; shift -= 8)
            plainFramed.push_back(static_cast<unsigned char>(crc >> shift));
    }
    std::vector<unsigned char> cipherText(plainFramed.size() + 32);
    int n = 0;
    int f = 0;
    // Encrypts once whatever the direction, to get the ciphertext and its length, then keys the
    // context again for the direction asked for, so that the loop can restart it with an IV alone.
    // The bytes are compared with the reference only when withCrc is set, since without the CRC
    // the encrypted text is a different one.
    if (cipher == nullptr || ctx == nullptr || EVP_CipherInit_ex2(ctx, cipher, kKey, iv, 1, nullptr) != 1 ||
        EVP_CipherUpdate(ctx, cipherText.data(), &n, plainFramed.data(), static_cast<int>(plainFramed.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, cipherText.data() + n, &f) != 1 ||
        EVP_CipherInit_ex2(ctx, cipher, kKey, iv, enc, nullptr) != 1 ||
        (withCrc && (static_cast<size_t>(n + f) != reference.size() ||
                     memcmp(cipherText.data(), reference.data(), reference.size()) != 0)))
    {
        state.SkipWithError("no EVP context, or other bytes than the crypto context's");
    }
    const int cipherLength = n + f;
    // A decrypting update may need room for its input plus one block, and the ciphertext itself is
    // up to 16 bytes longer than the framed text, hence 32 spare bytes.
    std::vector<unsigned char> work(plainFramed.size() + 32);
    std::vector<unsigned char> out(plainFramed.size() + 32);
    const size_t expected = enc == 1 ? static_cast<size_t>(cipherLength) : in.size();
    for (auto _ : state)
    {
        int written = 0;
        int finalBytes = 0;
        // Overwrites the IV that cipherText was made with, so this suits encryption only; a
        // decryption would get a wrong first block and fail the check below.
        if (randomIv && RAND_bytes(iv, sizeof(iv)) != 1)
        {
            state.SkipWithError("RAND_bytes failed");
            break;
        }
        const unsigned char* source = cipherText.data();
        int sourceLength = cipherLength;
        if (enc == 1)
        {
            // The value copied into the output as the context frames it.
            memcpy(work.data(), in.data(), in.size());
            sourceLength = static_cast<int>(in.size());
            if (withCrc)
            {
                // Computed anew for each value although it never changes, because the checksum is
                // part of the cost being measured.
                uint32_t crc = 0;
                P_calculateCRC32(work.data(), static_cast<unsigned int>(in.size()), &crc);
                for (int i = 0; i < 4; ++i)
                    work[in.size() + static_cast<size_t>(i)] = static_cast<unsigned char>(crc >> (24 - 8 * i));
                sourceLength += 4;
            }
            source = work.data();
        }
        EVP_CIPHER_CTX* c = contextPerValue ? EVP_CIPHER_CTX_new() : ctx;
        // A null cipher and key keep the key schedule of the shared context and only restart it
        // with the IV. A context made for this value has no key yet and needs both.
        bool ok = c != nullptr &&
                  EVP_CipherInit_ex2(c, contextPerValue ? cipher : nullptr, contextPerValue ? kKey : nullptr, iv,
                                     enc, nullptr) == 1 &&
                  EVP_CipherUpdate(c, out.data(), &written, source, sourceLength) == 1 &&
                  EVP_CipherFinal_ex(c, out.data() + written, &finalBytes) == 1;
        // Freed before the result is checked, so the failure path needs no cleanup of its own; the
        // shared context is left for the end of the function.
        if (contextPerValue)
        {
            EVP_CIPHER_CTX_free(c);
        }
        size_t length = static_cast<size_t>(written + finalBytes);
        if (ok && enc == 0 && withCrc)
        {
            // The cipher has already removed the padding, so what remains is the value and its
            // CRC: 32 bytes of ciphertext give 20, and 16 after this step.
            length -= 4;
            uint32_t crc = 0;
            P_calculateCRC32(out.data(), static_cast<unsigned int>(length), &crc);
            ok = (static_cast<uint32_t>(out[length]) << 24 | static_cast<uint32_t>(out[length + 1]) << 16 |
                  static_cast<uint32_t>(out[length + 2]) << 8 | out[length + 3]) == crc;
        }
        // Encryption is checked by length here, as a random IV leaves no fixed bytes to compare;
        // decryption is also compared with the value.
        if (!ok || length != expected || (enc == 0 && memcmp(out.data(), in.data(), length) != 0))
        {
            state.SkipWithError("EVP cipher failed or gave other bytes");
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
    rawEvp(state, 1, false);
}

void BM_RawEvpEncryptCrc(benchmark::State& state)
{
    rawEvp(state, 1, true);
}

void BM_RawEvpDecrypt(benchmark::State& state)
{
    rawEvp(state, 0, false);
}

void BM_RawEvpDecryptCrc(benchmark::State& state)
{
    rawEvp(state, 0, true);
}

void BM_RawEvpEncryptRandomIv(benchmark::State& state)
{
    rawEvp(state, 1, true, true);
}

// The counterpart of BM_EncryptWithFormatting: CRC, fresh IV and a newly keyed context for each
// value.
void BM_RawEvpEncryptRandomIvContextPerValue(benchmark::State& state)
{
    rawEvp(state, 1, true, true, true);
}

} // namespace

// Registered so that each provider benchmark prints next to its baseline. At 16 bytes the fixed
// cost per call dominates, at 1024 the work per byte weighs more.
BENCHMARK(BM_RawEvpEncrypt)->Arg(16)->Arg(1024);
BENCHMARK(BM_RawEvpEncryptCrc)->Arg(16)->Arg(1024);
BENCHMARK(BM_EncryptCtx)->Arg(16)->Arg(1024);
BENCHMARK(BM_RawEvpDecrypt)->Arg(16)->Arg(1024);
BENCHMARK(BM_RawEvpDecryptCrc)->Arg(16)->Arg(1024);
BENCHMARK(BM_DecryptCtx)->Arg(16)->Arg(1024);
BENCHMARK(BM_RawEvpEncryptRandomIvContextPerValue)->Arg(16);
BENCHMARK(BM_EncryptWithFormatting)->Arg(16);
BENCHMARK(BM_RawEvpEncryptRandomIv)->Arg(16);
BENCHMARK(BM_EncryptWithFormattingCtx)->Arg(16);

BENCHMARK_MAIN();
