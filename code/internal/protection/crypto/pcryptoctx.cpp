/*
 * Encrypts and decrypts values over a reusable context that holds the key schedule, the block size
 * and the chaining state. createCtx fills the context, and its direction then decides whether
 * runCipher encrypts or decrypts. P_EncryptCtx frames the value in the output buffer (copy, CRC,
 * padding) and runs the cipher over it in place; P_DecryptCtx runs the cipher first and then
 * undoes the framing from the end. Both reach cryptBlocks for the AES and DES ids, which picks a
 * chaining strategy by direction, length and buffer overlap and leaves the last ciphertext block
 * in m_abCurrentIv. P_Encrypt and P_Decrypt wrap the same routines in a temporary context.
 */
#include "pcryptoctx.h"

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "creturncode.h"
#include "pcryptoutil.h"
#include "pcusp.h"
#include "pdigest.h"
#include "pdtp2.h"

namespace
{

// Restarting an OpenSSL 3 context costs more than the cipher work on a short
// value. Decryption runs on an ECB context with the CBC chaining done here
// (all blocks in one call); encryption goes through a CBC context that is
// never restarted (chainEncrypt). Only a long decryption in place restarts
// the CBC context with the IV.
enum eCipherSlot
{
    AES128_ECB,
    AES256_ECB,
    DES3_ECB,
    AES128_CBC,
    AES256_CBC,
    DES3_CBC,
    CIPHER_SLOTS
};

// From this many blocks on, one restart of a CBC context is cheaper than
// chaining block by block.
constexpr unsigned int CHAIN_CTX_BLOCKS = 8;
// A one-shot call would also pay for making that context.
constexpr unsigned int ONE_SHOT_CHAIN_CTX_BYTES = 1024;

// Fetched once: an implicit fetch per init costs a lock and an allocation.
const EVP_CIPHER* fetchedCipher(eCipherSlot slot)
{
    // The slot is the index, so this list must stay in the order of eCipherSlot. The static is
    // initialised once, on the first call from any thread. A fetch that fails is stored as null
    // for the rest of the process and makes createCtx fail for the ids that need it.
    static EVP_CIPHER* const s_ciphers[CIPHER_SLOTS] = {
        EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr),
        EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr),
    };
    return s_ciphers[slot];
}

// These ids must come with a 24-byte key. QID_DES_CBC is among them because cipherFor runs it on
// the triple DES cipher too.
bool isDesId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_DES_CBC || a == QID_3DES_CBC || a == QID_3DES_ECB || a == QID_3DES_CUSP ||
           a == QID_3DES_DTP2;
}

// With isDesCipherId this selects the ids that runCipher handles directly. The CUSP and DTP2 ids
// use the same ciphers but go through their own routines, so they must not be added here.
bool isAesCipherId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_AES128_CBC || a == QID_AES256_CBC || a == QID_AES256_ECB || a == QID_AES128_ECB;
}

bool isDesCipherId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_DES_CBC || a == QID_3DES_CBC || a == QID_3DES_ECB;
}

bool isDtp2Id(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_AES128_DTP2 || a == QID_AES256_DTP2 || a == QID_3DES_DTP2 || a == QID_SHA1_DTP2;
}

// For these ids P_EncryptCtx skips the framing, and P_GetCiphertextLength gives a length that does
// not depend on the input.
bool isDigestId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_CRC || a == QID_MD5 || a == QID_SHA1 || a == QID_SHA1_HMAC || a == QID_MD5_HMAC;
}

// Gate for createCtx: an id that is not listed gets RC_NOT_SUPPORTED before its settings are
// looked at. QID_CRC and QID_MD5 are digest ids but are refused here.
bool isContextId(eP_CRYPTO_ALGORITHM a)
{
    switch (a)
    {
    case QID_AES128_CBC:
    case QID_AES128_CUSP:
    case QID_AES128_DTP2:
    case QID_AES256_CBC:
    case QID_AES256_ECB:
    case QID_AES256_CUSP:
    case QID_AES256_DTP2:
    case QID_AES128_ECB:
    case QID_DES_CBC:
    case QID_3DES_CBC:
    case QID_3DES_ECB:
    case QID_3DES_CUSP:
    case QID_3DES_DTP2:
    case QID_SHA1:
    case QID_SHA1_HMAC:
    case QID_MD5_HMAC:
    case QID_SHA1_DTP2:
    case QID_FPE:
        return true;
    default:
        return false;
    }
}

// Gives the ECB cipher even for the CBC ids, because cryptBlocks does the chaining on top of it.
// Ids without a cipher give null, so createCtx has to return for the digest ids before it calls
// this.
const EVP_CIPHER* cipherFor(eP_CRYPTO_ALGORITHM a)
{
    switch (a)
    {
    case QID_AES128_CBC:
    case QID_AES128_CUSP:
    case QID_AES128_DTP2:
    case QID_AES128_ECB:
        return fetchedCipher(AES128_ECB);
    case QID_AES256_CBC:
    case QID_AES256_CUSP:
    case QID_AES256_DTP2:
    case QID_AES256_ECB:
        return fetchedCipher(AES256_ECB);
    case QID_DES_CBC:
    case QID_3DES_CBC:
    case QID_3DES_CUSP:
    case QID_3DES_DTP2:
    case QID_3DES_ECB:
        return fetchedCipher(DES3_ECB);
    default:
        return nullptr;
    }
}

// Expects one of the three ECB slots; whatever is not an AES slot is taken as triple DES.
const EVP_CIPHER* chainCipherFor(eCipherSlot ecbSlot)
{
    return fetchedCipher(ecbSlot == AES128_ECB ? AES128_CBC : ecbSlot == AES256_ECB ? AES256_CBC : DES3_CBC);
}

bool isEcbId(eP_CRYPTO_ALGORITHM a)
{
    return a == QID_AES128_ECB || a == QID_AES256_ECB || a == QID_3DES_ECB;
}

inline void xorBlock(unsigned char* out, const unsigned char* a, const unsigned char* b, unsigned int n)
{
    // memcpy keeps the eight-byte steps free of alignment demands. A 16-byte AES block takes two
    // steps and an 8-byte DES block one, so the byte loop runs just for lengths that are not a
    // multiple of 8.
    unsigned int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Eight bytes per step; the byte loop is not vectorised, since the
        // ranges may overlap.
        uint64_t x;
        uint64_t y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x ^= y;
        memcpy(out + i, &x, 8);
    }
    for (; i < n; ++i)
    {
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
    }
}

bool ecb(EVP_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, unsigned int n)
{
    // n must be whole blocks. With padding off, a partial block would stay inside the context and
    // leak into the next call, and the length comparison reports that as a failure.
    int written = 0;
    return EVP_CipherUpdate(c, out, &written, in, static_cast<int>(n)) == 1 &&
           static_cast<unsigned int>(written) == n;
}

// CBC encryption of whole blocks from the IV in m_abCurrentIv, in one call
// on the chain context: E(P1 ^ IV) is E((P1 ^ IV ^ C) ^ C), where C is the
// context's own chaining value, so no restart is needed.
bool chainEncrypt(stP_CRYPTO_CTX* ctx, const unsigned char* data, unsigned int n, unsigned char* out)
{
    const unsigned int b = static_cast<unsigned int>(ctx->m_i4BlockLength);
    EVP_CIPHER_CTX* c = ctx->m_pChainCtx;
    unsigned char* chain = ctx->m_abCurrentIv;
    // Without a known chain value the context is restarted from the wanted IV. Both values are
    // then equal, the mask below is all zeros and the first block goes in unchanged.
    if (ctx->m_i4ChainIvKnown != 1)
    {
        if (EVP_CipherInit_ex2(c, nullptr, nullptr, chain, 1, nullptr) != 1)
        {
            return false;
        }
        memcpy(ctx->m_abChainIv, chain, b);
        ctx->m_i4ChainIvKnown = 1;
    }
    // The mask is applied to the first block in out, so the data is moved there first and the
    // caller's input stays as it was.
    if (out != data)
    {
        memmove(out, data, n);
    }
    // One byte traced: IV 0x0F and context chain 0xF0 give mask 0xFF. Plaintext 0x33 is fed as
    // 0xCC, the context XORs its 0xF0 in and the cipher sees 0x3C, which is 0x33 ^ 0x0F. Later
    // blocks chain inside the context and need no mask.
    unsigned char mask[P_CRYPTO_MAX_IV];
    xorBlock(mask, chain, ctx->m_abChainIv, b);
    xorBlock(out, out, mask, b);
    // Provided ciphers give the bytes written, or -1.
    if (EVP_Cipher(c, out, out, n) != static_cast<int>(n))
    {
        // After a failure the context's chain value is uncertain. Clearing the flag forces a
        // restart, where a stale value would corrupt the first block of the next encryption.
        ctx->m_i4ChainIvKnown = 0;
        return false;
    }
    // The context now chains from the last ciphertext block, so m_abChainIv must follow it after
    // each call. This reads a whole block back from the end, hence the caller's check that n is at
    // least b.
    memcpy(ctx->m_abChainIv, out + n - b, b);
    memcpy(chain, out + n - b, b);
    return true;
}

// Whole blocks only; out may be data itself. CBC keeps its chain in
// m_abCurrentIv, starting from startIv.
bool cryptBlocks(stP_CRYPTO_CTX* ctx, const unsigned char* startIv, const unsigned char* data, unsigned int n,
                 unsigned char* out)
{
    EVP_CIPHER_CTX* c = ctx->m_pCipherCtx;
    const unsigned int b = static_cast<unsigned int>(ctx->m_i4BlockLength);
    // An IV length of 0 marks the ECB ids: blocks are independent, and neither startIv nor
    // m_abCurrentIv is touched.
    if (ctx->m_i4IvLength == 0)
    {
        return n == 0 || ecb(c, out, data, n);
    }
    unsigned char* chain = ctx->m_abCurrentIv;
    // startIv may be m_abCurrentIv itself, when runCipher continues with the padded block, so this
    // has to be memmove.
    memmove(chain, startIv, b);
    if (ctx->m_i4Direction == 1 && ctx->m_pChainCtx != nullptr && n >= b)
    {
        return chainEncrypt(ctx, data, n, out);
    }
    // Compared as integers, since ordering pointers into unrelated buffers is not defined by the
    // language. For 32 bytes at address 100, an output at 132 counts as separate and one at 116 as
    // overlapping.
    const uintptr_t from = reinterpret_cast<uintptr_t>(data);
    const uintptr_t to = reinterpret_cast<uintptr_t>(out);
    if (ctx->m_i4Direction == 0 && n >= b && (to + n <= from || from + n <= to))
    {
        // Decryption into another buffer: all blocks in one ECB call, then
        // each XORed with the ciphertext before it, which is still there.
        // No restart, so no parameter lookups.
        if (!ecb(c, out, data, n))
        {
            return false;
        }
        // CBC decryption is P[i] = D(C[i]) ^ C[i-1]. The first block takes the IV, and the rest
        // take data shifted by one block. For a single block the second call has length 0.
        xorBlock(out, out, chain, b);
        xorBlock(out + b, out + b, data, n - b);
        memcpy(chain, data + n - b, b);
        return true;
    }
    // Reached by decryption whose buffers overlap, where the ciphertext would be gone before it
    // could be XORed. The threshold is 128 bytes for AES and 64 for triple DES.
    if (ctx->m_pChainCtx != nullptr && n >= CHAIN_CTX_BLOCKS * b)
    {
        // Padding was switched off once when the context was made; a restart
        // with the IV alone keeps it off and looks no parameter up.
        const unsigned char* last = ctx->m_i4Direction == 1 ? nullptr : data + n - b;
        unsigned char lastCipher[P_CRYPTO_MAX_IV];
        if (last != nullptr)
        {
            memcpy(lastCipher, last, b); // before out overwrites it
        }
        // Null cipher and key keep the key schedule already in the context; just the IV and
        // direction are set. Here the helper ecb runs on the CBC context, which does the chaining
        // itself.
        if (EVP_CipherInit_ex2(ctx->m_pChainCtx, nullptr, nullptr, chain, ctx->m_i4Direction, nullptr) != 1 ||
            !ecb(ctx->m_pChainCtx, out, data, n))
        {
            return false;
        }
        memcpy(chain, last != nullptr ? lastCipher : out + n - b, b);
        return true;
    }
    // Without a chain context each block needs the ciphertext of the one before, so the cipher is
    // called once per block. The XOR goes into a scratch block, which leaves data unmodified when
    // out is another buffer.
    if (ctx->m_i4Direction == 1)
    {
        unsigned char block[P_CRYPTO_MAX_IV];
        for (unsigned int off = 0; off < n; off += b)
        {
            xorBlock(block, data + off, chain, b);
            if (!ecb(c, out + off, block, b))
            {
                return false;
            }
            memcpy(chain, out + off, b);
        }
        return true;
    }
    // Decryption runs many blocks per call; the ciphertext of each chunk is
    // kept aside first, so that out may be the data itself.
    unsigned char saved[256];
    // 256 is a multiple of both block sizes, so every chunk is whole blocks: 304 bytes run as 256
    // and then 48.
    for (unsigned int off = 0; off < n; off += sizeof(saved))
    {
        const unsigned int chunk =
            n - off < sizeof(saved) ? n - off : static_cast<unsigned int>(sizeof(saved));
        memcpy(saved, data + off, chunk);
        if (!ecb(c, out + off, saved, chunk))
        {
            return false;
        }
        xorBlock(out + off, out + off, chain, b);
        xorBlock(out + off + b, out + off + b, saved, chunk - b);
        // The next chunk starts from the last ciphertext block of this one, taken from saved
        // because out may already have overwritten it.
        memcpy(chain, saved + chunk - b, b);
    }
    return true;
}

// One value: the cipher's own block padding only when asked for (the
// framing normally does it), then the blocks from the initial IV.
int runCipher(stP_CRYPTO_CTX* ctx, int padding, unsigned int dataLength, const unsigned char* data,
              unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    if (ctx == nullptr || ctx->m_pCipherCtx == nullptr || outLength == nullptr || out == nullptr ||
        (data == nullptr && dataLength != 0) || ctx->m_i4BlockLength <= 0)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int b = static_cast<unsigned int>(ctx->m_i4BlockLength);
    // Length of the full blocks: 37 bytes with 16-byte blocks give 32, leaving a tail of 5.
    const unsigned int whole = dataLength - dataLength % b;
    if (ctx->m_i4Direction == 1)
    {
        // With padding off a partial block cannot be encrypted, so it is refused before anything
        // is written.
        if (padding == 0 && whole != dataLength)
        {
            P_cryptoSetMsg(msg, "Failed to do cipher_final");
            return RC_FAILED;
        }
        unsigned char last[P_CRYPTO_MAX_IV];
        // Number of padding bytes, 1 to b. A tail of 5 gets 11 bytes of value 11, for 48 bytes in
        // total; an input of exactly 32 bytes gets a whole block of 16s, so that decryption can
        // always tell padding from data.
        const unsigned int k = b - (dataLength - whole);
        if (padding != 0)
        {
            if (dataLength != whole)
            {
                memcpy(last, data + whole, dataLength - whole);
            }
            memset(last + (dataLength - whole), static_cast<int>(k), k);
        }
        if (!cryptBlocks(ctx, ctx->m_abInitialIv, data, whole, out))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            return RC_FAILED;
        }
        unsigned int total = whole;
        if (padding != 0)
        {
            // The padded block continues the chain of the whole blocks.
            if (!cryptBlocks(ctx, whole != 0 ? ctx->m_abCurrentIv : ctx->m_abInitialIv, last, b, out + whole))
            {
                P_cryptoSetMsg(msg, "Failed to do cipher_final");
                return RC_FAILED;
            }
            total += b;
        }
        *outLength = total;
        return RC_SUCCESS;
    }
    // Padded ciphertext holds at least one block, so an empty input passes just when padding is
    // off.
    if (whole != dataLength || (padding != 0 && dataLength == 0))
    {
        P_cryptoSetMsg(msg, "Failed to do cipher_final");
        return RC_FAILED;
    }
    // The plaintext is in out before its padding is checked. On a padding failure out has been
    // written but *outLength keeps its old value.
    if (!cryptBlocks(ctx, ctx->m_abInitialIv, data, dataLength, out))
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    unsigned int total = dataLength;
    if (padding != 0)
    {
        // The last byte gives the padding length, and that many trailing bytes must all equal it.
        // A block ending in 3, 3, 3 loses three bytes, so 16 becomes 13; a last byte of 0 or above
        // the block size is an error.
        const unsigned int k = out[total - 1];
        bool ok = k >= 1 && k <= b;
        for (unsigned int i = 0; ok && i < k; ++i)
        {
            ok = out[total - 1 - i] == k;
        }
        if (!ok)
        {
            P_cryptoSetMsg(msg, "Failed to do cipher_final");
            return RC_FAILED;
        }
        total -= k;
    }
    *outLength = total;
    return RC_SUCCESS;
}

// Used by the P_AES and P_DES entry points, where runCipher does the padding itself. A null key
// counts as no padding.
int keyPadding(const stP_KEY* key)
{
    return key != nullptr && key->m_ePaddingType != PADDING_NONE ? 1 : 0;
}

} // namespace

namespace
{

int createCtx(const stP_KEY* key, int direction, const void* iv, stP_CRYPTO_CTX* ctx, bool withChainCtx,
              stP_RETURNINFO* msg)
{
    if (key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const eP_CRYPTO_ALGORITHM a = key->m_eAlgorithm;
    if (!isContextId(a))
    {
        P_cryptoSetMsg(msg, "Unsupported algoritm");
        return RC_NOT_SUPPORTED;
    }
    // The last flag exempts the CUSP ids from the rule that a checksum needs padding.
    const int settings = P_cryptoCheckKeySettings(key, isDesId(a), !P_IsCUSPEncryption(a), msg);
    if (settings != RC_SUCCESS)
    {
        return settings;
    }
    // Returns before the ctx test, so a null ctx is accepted for this id and an existing one is
    // left untouched.
    if (a == QID_FPE)
    {
        return RC_SUCCESS; // FF1 keeps its own state
    }
    if (ctx == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    // Frees what an earlier use of ctx left behind. This is why a new ctx must be zeroed first:
    // stray pointer values would be freed here.
    P_CleanupCryptoCtx(ctx);
    ctx->m_pCipherCtx = EVP_CIPHER_CTX_new();
    if (ctx->m_pCipherCtx == nullptr)
    {
        P_cryptoSetMsg(msg, "Out of memory!");
        return RC_OUT_OF_MEMORY;
    }
    // The cipher context stays empty and the block and IV lengths are not set. In a zeroed ctx
    // they remain 0, which makes runCipher refuse it.
    if (a == QID_SHA1 || a == QID_SHA1_HMAC || a == QID_MD5_HMAC || a == QID_SHA1_DTP2)
    {
        return RC_SUCCESS; // no cipher behind these
    }
    const EVP_CIPHER* cipher = cipherFor(a);
    if (cipher == nullptr)
    {
        P_cryptoSetMsg(msg, direction == 1 ? "Failed to set encrypt key" : "Failed to set decrypt key");
        return RC_ENCRYPT_FAILED;
    }
    ctx->m_i4Direction = direction == 1 ? 1 : 0;
    ctx->m_i4BlockLength = EVP_CIPHER_get_block_size(cipher);
    // Taken from the id, since the cipher behind the CBC ids is the ECB one and reports no IV
    // length of its own.
    ctx->m_i4IvLength = isEcbId(a) ? 0 : ctx->m_i4BlockLength;
    memset(ctx->m_abInitialIv, 0, sizeof(ctx->m_abInitialIv));
    if (iv != nullptr && ctx->m_i4IvLength > 0)
    {
        memcpy(ctx->m_abInitialIv, iv, static_cast<size_t>(ctx->m_i4IvLength));
    }
    memcpy(ctx->m_abCurrentIv, ctx->m_abInitialIv, sizeof(ctx->m_abCurrentIv));
    // Padding must be off: with it on, OpenSSL holds back the last block of a decryption, and the
    // length check in ecb would fail.
    bool ok = EVP_CipherInit_ex2(ctx->m_pCipherCtx, cipher, key->m_key.m_abData, nullptr, ctx->m_i4Direction,
                                 nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx->m_pCipherCtx, 0) == 1;
    if (ok && ctx->m_i4IvLength > 0 && withChainCtx)
    {
        // Finds the slot again by comparing pointers, which works because fetchedCipher returns
        // the same pointer for a slot each time.
        const EVP_CIPHER* chainCipher = chainCipherFor(cipher == fetchedCipher(AES128_ECB)   ? AES128_ECB
                                                       : cipher == fetchedCipher(AES256_ECB) ? AES256_ECB
                                                                                             : DES3_ECB);
        ctx->m_pChainCtx = EVP_CIPHER_CTX_new();
        // Passed as a parameter, not by EVP_CIPHER_CTX_set_padding: that one
        // marks the context so that every later restart sets it again.
        unsigned int pad = 0;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_PADDING, &pad),
                               OSSL_PARAM_construct_end()};
        ok = ctx->m_pChainCtx != nullptr &&
             EVP_CipherInit_ex2(ctx->m_pChainCtx, chainCipher, key->m_key.m_abData, ctx->m_abInitialIv,
                                ctx->m_i4Direction, params) == 1;
        memcpy(ctx->m_abChainIv, ctx->m_abInitialIv, sizeof(ctx->m_abChainIv));
        // The fresh context stands at the initial IV, so the first encryption already goes through
        // without a restart.
        ctx->m_i4ChainIvKnown = ok ? 1 : 0;
    }
    // The contexts made so far stay in ctx on this path; P_CleanupCryptoCtx frees them, or the
    // next createCtx on the same ctx.
    if (!ok)
    {
        P_cryptoSetMsg(msg,
                       ctx->m_i4Direction == 1 ? "Failed to set encrypt key" : "Failed to set decrypt key");
        return RC_ENCRYPT_FAILED;
    }
    return RC_SUCCESS;
}

} // namespace

// key must not be null; createCtx tests it beforehand. The checks run in a fixed order, and the
// first one that fails decides the code and message.
int P_cryptoCheckKeySettings(const stP_KEY* key, bool tripleDes, bool checksumNeedsPadding,
                             stP_RETURNINFO* msg)
{
    if (tripleDes && key->m_key.m_ui4Length != 24)
    {
        P_cryptoSetMsg(msg, "Invalid DES key(s) : wrong size ");
        return RC_INVALID_KEY_DATA;
    }
    if (key->m_eChecksumType != CHECKSUM_NONE && key->m_eChecksumType != CHECKSUM_CRC32)
    {
        P_cryptoSetMsg(msg, "Invalid Checksum setting");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_eIvType != IV_NONE && key->m_eIvType != IV_SYSTEM_APPEND)
    {
        P_cryptoSetMsg(msg, "Invalid IV setting");
        return RC_INVALID_PARAMETER;
    }
    if (key->m_ePaddingType != PADDING_NONE && key->m_ePaddingType != PADDING_PKCS5)
    {
        P_cryptoSetMsg(msg, "Invalid Padding setting");
        return RC_INVALID_PARAMETER;
    }
    // The four CRC bytes break the block alignment: 16 bytes become 20, and it takes padding to
    // bring them to 32.
    if (key->m_eChecksumType == CHECKSUM_CRC32 && key->m_ePaddingType == PADDING_NONE && checksumNeedsPadding)
    {
        P_cryptoSetMsg(msg, "Cannot use Checksum whithout Padding");
        return RC_INVALID_PARAMETER;
    }
    return RC_SUCCESS;
}

int P_CreateCryptoCtx(const stP_KEY* key, int direction, const void* iv, unsigned int ivLength,
                      stP_CRYPTO_CTX* ctx, stP_RETURNINFO* msg)
{
    (void)ivLength;
    // A context meant for reuse gets its chain context at once for the CBC ids, whatever the
    // length of the values to come.
    return createCtx(key, direction, iv, ctx, true, msg);
}

int P_CleanupCryptoCtx(stP_CRYPTO_CTX* ctx, stP_RETURNINFO* msg)
{
    (void)msg;
    // Freeing null is allowed in OpenSSL, so half-built contexts are fine here. Setting the
    // pointers to null makes a second call harmless.
    if (ctx != nullptr)
    {
        EVP_CIPHER_CTX_free(ctx->m_pCipherCtx);
        EVP_CIPHER_CTX_free(ctx->m_pChainCtx);
        ctx->m_pCipherCtx = nullptr;
        ctx->m_pChainCtx = nullptr;
        ctx->m_i4ChainIvKnown = 0;
        OPENSSL_cleanse(ctx->m_abChainIv, sizeof(ctx->m_abChainIv));
    }
    return RC_SUCCESS;
}

unsigned int P_GetCiphertextLength(unsigned int n, eP_CRYPTO_ALGORITHM algorithm, eP_IV_TYPE ivType,
                                   eP_CHECKSUM_TYPE checksumType, eP_PADDING_TYPE paddingType,
                                   stP_RETURNINFO* msg)
{
    // 64-bit sums, so that a length near the 32-bit limit does not wrap before the UINT32_MAX test
    // below.
    const uint64_t b = P_GetCryptoBlockLength(algorithm);
    const uint64_t v = P_GetCryptoIVLength(algorithm);
    if (b == 0)
    {
        P_cryptoSetMsg(msg, "Failed to get cipher block size. Please check your encryption settings");
        return 0;
    }
    // For a digest the block length serves as the output size; checksum, padding and IV settings
    // are ignored.
    if (isDigestId(algorithm))
    {
        return static_cast<unsigned int>(b);
    }
    // Looks at the plaintext alone, before any checksum is added. An empty input is refused too,
    // since 0 is the error result.
    if (paddingType == PADDING_NONE && (n == 0 || n % b != 0))
    {
        P_cryptoSetMsg(msg, "Input must be a multiple of the cipher's block size");
        return 0;
    }
    uint64_t l = n;
    if (checksumType == CHECKSUM_CRC32)
    {
        l += 4;
    }
    if (b > 1 && paddingType == PADDING_PKCS5)
    {
        // Adds 1 to b bytes. With 16-byte blocks, 20 bytes plus CRC make 24 and grow to 32, while
        // a sum of exactly 32 grows to 48.
        l += b - (l % b);
    }
    if (ivType == IV_SYSTEM_APPEND)
    {
        l += v;
    }
    if (l > UINT32_MAX)
    {
        P_cryptoSetMsg(msg, "Input too long");
        return 0;
    }
    return static_cast<unsigned int>(l);
}

int P_EncryptCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data, unsigned int dataLength,
                 void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (ctx == nullptr || key == nullptr || outLength == nullptr || (data == nullptr && dataLength != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const eP_CRYPTO_ALGORITHM a = key->m_eAlgorithm;
    // These ids have no result for an empty value; this return sets no message.
    if (dataLength == 0 && (P_IsFPEEncryption(a) || P_IsCUSPEncryption(a)))
    {
        return RC_INVALID_FORMAT;
    }
    unsigned int need = 0;
    const bool cipherId = isAesCipherId(a) || isDesCipherId(a);
    if (cipherId && key->m_eIvType == IV_NONE && key->m_ePaddingType == PADDING_PKCS5)
    {
        // The length rule of P_GetCiphertextLength for these ids, without
        // its table look-ups.
        const uint64_t b = isDesId(a) ? 8 : 16;
        uint64_t l = uint64_t(dataLength) + (key->m_eChecksumType == CHECKSUM_CRC32 ? 4 : 0);
        l += b - l % b;
        // A length that does not fit leaves need at 0, so the general function below runs and sets
        // the error message.
        if (l <= UINT32_MAX)
        {
            need = static_cast<unsigned int>(l);
        }
    }
    if (need == 0)
    {
        // The IV type counts here, so an appended IV raises the required capacity. For the AES and
        // DES ids no IV is written by this function, and *outLength reports the ciphertext alone.
        need = P_GetCiphertextLength(dataLength, a, key->m_eIvType, key->m_eChecksumType, key->m_ePaddingType, msg);
    }
    if (need == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    const unsigned int capacity = *outLength;
    // A null out serves as a size query: *outLength receives the required size along with
    // RC_BUFFER_TOO_SMALL. Passing this test is what lets the framing below write past the
    // plaintext.
    if (out == nullptr || capacity < need)
    {
        *outLength = need;
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    unsigned char* o = static_cast<unsigned char*>(out);
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned int framed = dataLength;
    int rc = RC_SUCCESS;
    // Digests read the caller's data directly and must not have it framed.
    if (!isDigestId(a))
    {
        if (dataLength != 0 && o != in)
        {
            memmove(o, in, dataLength);
        }
        // The CRC covers the plaintext and is placed before the padding, because P_DecryptCtx
        // strips the padding first and then expects the CRC in the last four bytes.
        if (key->m_eChecksumType == CHECKSUM_CRC32)
        {
            uint32_t crc = 0;
            rc = P_calculateCRC32(o, dataLength, &crc);
            if (rc != RC_SUCCESS)
            {
                P_cryptoSetMsg(msg, "Failed to calculate checksum");
                return rc;
            }
            P_cryptoPutBe32(o + framed, crc);
            framed += 4;
        }
        if (key->m_ePaddingType == PADDING_PKCS5)
        {
            // P_AddPadding's rule in line for the ids it pads.
            const unsigned int b = isAesCipherId(a) ? 16 : a == QID_3DES_CBC || a == QID_3DES_ECB ? 8 : 0;
            if (b != 0)
            {
                // For 24 framed bytes and 16-byte blocks this appends 8 bytes of value 8. A full
                // block is added when framed is already a multiple.
                const unsigned int k = b - framed % b;
                memset(o + framed, static_cast<int>(k), k);
                framed += k;
            }
            else
            {
                rc = P_AddPadding(a, &framed, o, msg);
                if (rc != RC_SUCCESS)
                {
                    return rc;
                }
            }
        }
    }
    if (cipherId)
    {
        rc = runCipher(ctx, 0, framed, o, outLength, o, msg); // the framing did the padding
    }
    else if (P_IsCUSPEncryption(a))
    {
        *outLength = capacity;
        rc = P_CUSPEncrypt(ctx, key, o, framed, o, outLength, msg);
    }
    else if (isDtp2Id(a))
    {
        *outLength = capacity;
        rc = P_DTP2Encrypt(ctx, key, in, dataLength, o, outLength, 1, 0, 1, ctx->m_i4Dtp2A, ctx->m_i4Dtp2B,
                           ctx->m_pDtp2Q, ctx->m_pDtp2P, msg);
    }
    else if (a == QID_SHA1)
    {
        *outLength = capacity;
        // in can be null when dataLength is 0; o then stands in as a valid pointer from which no
        // bytes are needed.
        rc = P_Hash(QID_SHA1, in != nullptr ? in : o, dataLength, o, outLength, msg);
    }
    else if (a == QID_SHA1_HMAC)
    {
        *outLength = capacity;
        rc = P_HMAC(&key->m_key, QID_SHA1_HMAC, dataLength, in != nullptr ? in : o, outLength, o, msg);
    }
    else
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm");
        rc = RC_NOT_SUPPORTED;
    }
    return rc;
}

int P_DecryptCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data, unsigned int dataLength,
                 void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (ctx == nullptr || key == nullptr || outLength == nullptr || out == nullptr ||
        (data == nullptr && dataLength != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int capacity = *outLength;
    // The whole decrypted block run, padding and CRC included, lands in out before it is trimmed.
    // A 32-byte ciphertext needs 32 bytes of room even if the plaintext has 20. *outLength is not
    // changed here.
    if (capacity < dataLength)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    const eP_CRYPTO_ALGORITHM a = key->m_eAlgorithm;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned char* o = static_cast<unsigned char*>(out);
    int rc;
    if (isAesCipherId(a) || isDesCipherId(a))
    {
        // runCipher follows the direction stored in the context, so ctx must have been made for
        // decryption. Padding is passed as 0 because it is removed below, with its own error code.
        rc = runCipher(ctx, 0, dataLength, in, outLength, o, msg);
    }
    else if (P_IsCUSPEncryption(a))
    {
        rc = P_CUSPDecrypt(ctx, key, in, dataLength, o, outLength, msg);
    }
    else if (isDtp2Id(a))
    {
        rc = P_DTP2Decrypt(ctx, key, in, dataLength, o, outLength, 1, 0, 1, ctx->m_i4Dtp2A, ctx->m_i4Dtp2B,
                           ctx->m_pDtp2Q, ctx->m_pDtp2P, msg);
    }
    else
    {
        rc = RC_INVALID_PARAMETER;
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // P_RemovePadding shortens *outLength, and the CRC step relies on that new length to find the
    // checksum.
    if (key->m_ePaddingType == PADDING_PKCS5 && P_RemovePadding(outLength, o) != RC_SUCCESS)
    {
        P_cryptoSetMsg(msg, "Padding error");
        return RC_DATA_INTEGRITY_FAILED;
    }
    if (key->m_eChecksumType == CHECKSUM_CRC32)
    {
        // Fewer than four bytes cannot hold a CRC, and the unsigned subtraction below would wrap.
        if (*outLength < 4)
        {
            P_cryptoSetMsg(msg, "Failed to calculate checksum");
            return RC_FAILED;
        }
        const unsigned int plain = *outLength - 4;
        uint32_t crc = 0;
        P_calculateCRC32(o, plain, &crc);
        // With 24 bytes left, the CRC of the first 20 is compared with the last four. On a
        // mismatch *outLength still counts those four bytes.
        if (crc != P_cryptoGetBe32(o + plain))
        {
            P_cryptoSetMsg(msg, "Checksum error");
            return RC_DATA_INTEGRITY_FAILED;
        }
        *outLength = plain;
    }
    return RC_SUCCESS;
}

namespace
{

using CryptoOp = int (*)(stP_CRYPTO_CTX*, const stP_KEY*, const void*, unsigned int, void*, unsigned int*,
                         stP_RETURNINFO*);

int oneShot(int direction, CryptoOp op, const stP_KEY* key, void* iv, unsigned int ivLength, const void* data,
            unsigned int dataLength, void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    stP_CRYPTO_CTX ctx;
    // createCtx starts by freeing the pointers in ctx, so they have to be null.
    memset(&ctx, 0, sizeof(ctx));
    // A one-shot context makes the chain context only when the value is long enough to use it.
    int rc = createCtx(key, direction, iv, &ctx, dataLength >= ONE_SHOT_CHAIN_CTX_BYTES, msg);
    if (rc == RC_SUCCESS)
    {
        rc = op(&ctx, key, data, dataLength, out, outLength, msg);
    }
    // The IV is handed back even when op failed, as long as a cipher context exists. The copy is
    // limited to the smaller of ivLength and the cipher's IV length; ECB ids and digests have
    // length 0 here and leave iv alone.
    if (ctx.m_pCipherCtx != nullptr && iv != nullptr && ivLength != 0 && ctx.m_i4IvLength > 0)
    {
        const unsigned int n = ivLength < static_cast<unsigned int>(ctx.m_i4IvLength)
                                   ? ivLength
                                   : static_cast<unsigned int>(ctx.m_i4IvLength);
        memcpy(iv, ctx.m_abCurrentIv, n);
    }
    // Runs on every path, so a context that createCtx left half built is freed as well.
    P_CleanupCryptoCtx(&ctx);
    return rc;
}

} // namespace

// iv is both input and output: passing the returned one to the next call continues the CBC chain
// across calls.
int P_Encrypt(const stP_KEY* key, void* iv, unsigned int ivLength, const void* data, unsigned int dataLength,
              void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    return oneShot(1, P_EncryptCtx, key, iv, ivLength, data, dataLength, out, outLength, msg);
}

// Here iv comes back as the last ciphertext block, so a long ciphertext can be decrypted in
// successive calls when padding and checksum are off.
int P_Decrypt(const stP_KEY* key, void* iv, unsigned int ivLength, const void* data, unsigned int dataLength,
              void* out, unsigned int* outLength, stP_RETURNINFO* msg)
{
    return oneShot(0, P_DecryptCtx, key, iv, ivLength, data, dataLength, out, outLength, msg);
}

// Unlike P_EncryptCtx this adds no CRC, and runCipher does the padding. With padding on, out needs
// room for up to one block more than the data.
int P_AESEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, keyPadding(key), dataLength, data, outLength, out, msg);
}

// Bad padding gives RC_FAILED here, where P_DecryptCtx gives RC_DATA_INTEGRITY_FAILED.
int P_AESDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, keyPadding(key), dataLength, data, outLength, out, msg);
}

// The same call as for AES; the block length in ctx makes the difference. Five bytes with padding
// become 8 on a triple DES context.
int P_DESEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, keyPadding(key), dataLength, data, outLength, out, msg);
}

// The direction comes from ctx and not from this function, so ctx must have been made for
// decryption.
int P_DESDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg)
{
    return runCipher(ctx, keyPadding(key), dataLength, data, outLength, out, msg);
}
