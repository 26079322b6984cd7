#include "pff1.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cfpeblockcipher.h"
#include "creturncode.h"
#include "pcryptoutil.h"
#include "pff1core.h"

namespace zavff1
{

int checkAesKey(const stP_KEY* key, CFpeBlockCipher::eCipher* c, stP_RETURNINFO* msg)
{
    if (key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (!CFpeBlockCipher::AesCipherFor(key->m_eAlgorithm, c))
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm");
        return RC_NOT_SUPPORTED;
    }
    return CFpeBlockCipher::CheckBlockKey(key, *c, msg);
}

int initAesKey(const stP_KEY* key, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    CFpeBlockCipher::eCipher c;
    const int rc = checkAesKey(key, &c, msg);
    return rc != RC_SUCCESS ? rc : cipher.Init(c, key->m_key.m_abData, msg);
}

} // namespace zavff1

using namespace zavff1;

namespace
{

constexpr uint32_t kMaxRadix = 65536;
constexpr unsigned char kPRoundByte = 10; // P names ten rounds whatever the record's count

// The argument checks of both forms; 1 when the numerals may be run.
int checkParams(const stP_FF1_PARAMS* p, stP_RETURNINFO* msg)
{
    if (p == nullptr || p->m_pKey == nullptr || p->m_pOutputCount == nullptr ||
        ((p->m_pInput == nullptr || p->m_pOutput == nullptr) && p->m_ui4Count != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const uint32_t t = p->m_pTweak != nullptr ? p->m_pTweak->m_ui4Length : 0;
    if (t != 0 && p->m_pTweak->m_pData == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const uint32_t radix = p->m_ui4Radix;
    const uint16_t* x = p->m_pInput;
    const uint32_t count = p->m_ui4Count;
    // No early exit: one comparison per numeral and no branch. (The limit is
    // meaningless for a radix outside 2 to 65536, which is refused anyway.)
    uint32_t above = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Eight numerals per step: x >= radix exactly when x - (radix - 1),
    // saturated at 0, is not 0.
    const __m128i limit = _mm_set1_epi16(static_cast<short>(radix - 1));
    __m128i over = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8)
    {
        over = _mm_or_si128(over,
                            _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), limit));
    }
    above = uint32_t{_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF};
#endif
    for (; i < count; ++i)
    {
        above |= uint32_t{x[i] >= radix};
    }
    if (radix < 2 || radix > kMaxRadix || above != 0)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    return RC_SUCCESS;
}

// CIPH(P), the CBC-MAC state every round's PRF starts from. P depends only on
// the geometry (radix, u, n, t), so the keyed cipher remembers it from the
// last value (a cipher held as const only reads it).
template <typename Cipher>
bool encryptP(Cipher& cipher, uint32_t radix, uint32_t n, uint32_t u, uint32_t t, unsigned char* out)
{
    // Bytes 1, 2, 1, radix (3 bytes), 10, u mod 256, then n and t (4 bytes
    // each), all big-endian. Made as two words: the remembered block is
    // compared as two words, and a load cannot be forwarded from byte stores.
    const uint64_t w[2] = {__builtin_bswap64(uint64_t{0x010201} << 40 | uint64_t{radix & 0xFFFFFF} << 16 |
                                             uint64_t{kPRoundByte} << 8 | (u % 256)),
                           __builtin_bswap64(uint64_t{n} << 32 | t)};
    unsigned char p[kBlock];
    memcpy(p, w, kBlock);
    return cipher.EncryptRemembered(p, out);
}

template <typename Cipher>
int ff1Run(const stP_FF1_PARAMS* p, bool encrypt, Cipher& cipher, stP_RETURNINFO* msg)
{
    const uint32_t t = p->m_pTweak != nullptr ? p->m_pTweak->m_ui4Length : 0;
    const unsigned char* tweak = p->m_pTweak != nullptr ? p->m_pTweak->m_pData : nullptr;
    if (p->m_ui4Rounds == 0)
    {
        if (p->m_ui4Count != 0)
        {
            memmove(p->m_pOutput, p->m_pInput, p->m_ui4Count * sizeof(uint16_t));
        }
        *p->m_pOutputCount = p->m_ui4Count;
        return RC_SUCCESS;
    }
    const uint32_t n = p->m_ui4Count;
    unsigned char cipherP[kBlock];
    if (!encryptP(cipher, p->m_ui4Radix, n, n / 2, t, cipherP))
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    return ff1Rounds(p, encrypt, cipher, cipherP, tweak, t, msg);
}

int ff1Crypt(const stP_FF1_PARAMS* p, bool encrypt, stP_RETURNINFO* msg)
{
    int rc = checkParams(p, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CFpeBlockCipher cipher;
    rc = initAesKey(p->m_pKey, cipher, msg);
    return rc != RC_SUCCESS ? rc : ff1Run(p, encrypt, cipher, msg);
}

template <typename Cipher>
int ff1CryptPrepared(const stP_FF1_PARAMS* p, bool encrypt, Cipher& cipher, stP_RETURNINFO* msg)
{
    int rc = checkParams(p, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CFpeBlockCipher::eCipher c;
    rc = checkAesKey(p->m_pKey, &c, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (cipher.BlockLength() == 0 || cipher.Cipher() != c)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    return ff1Run(p, encrypt, cipher, msg);
}

// The prepared form without the key check: the caller checked the record's
// settings for the cipher's variant once (FF1CheckKey).
int ff1CryptCheckedKey(const stP_FF1_PARAMS* p, bool encrypt, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    const int rc = checkParams(p, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (cipher.BlockLength() == 0)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    return ff1Run(p, encrypt, cipher, msg);
}

} // namespace

int FF1CheckKey(const stP_KEY* key, stP_RETURNINFO* msg)
{
    CFpeBlockCipher::eCipher c;
    return checkAesKey(key, &c, msg);
}

int FF1EncryptCheckedKey(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptCheckedKey(params, true, cipher, msg);
}

int FF1DecryptCheckedKey(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptCheckedKey(params, false, cipher, msg);
}

int FF1Encrypt(const stP_FF1_PARAMS* params, stP_RETURNINFO* msg)
{
    return ff1Crypt(params, true, msg);
}

int FF1Decrypt(const stP_FF1_PARAMS* params, stP_RETURNINFO* msg)
{
    return ff1Crypt(params, false, msg);
}

int FF1Encrypt(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptPrepared(params, true, cipher, msg);
}

int FF1Decrypt(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptPrepared(params, false, cipher, msg);
}

int FF1Encrypt(const stP_FF1_PARAMS* params, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptPrepared(params, true, cipher, msg);
}

int FF1Decrypt(const stP_FF1_PARAMS* params, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptPrepared(params, false, cipher, msg);
}
