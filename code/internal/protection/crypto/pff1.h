#pragma once

#include <cstdint>
#include <openssl/types.h>

#include "palgorithm.h"
#include "preturninfo.h"

class CFpeBlockCipher;

// FF1 format-preserving encryption (NIST SP 800-38G, Algorithms 7 and 8) over
// AES, on numeral strings of 16-bit numerals, and the helpers around it.

struct stP_FF1_TWEAK
{
    uint32_t m_ui4Length;         // t, may be 0
    const unsigned char* m_pData; // t tweak bytes
};

struct stP_FF1_PARAMS
{
    const stP_KEY* m_pKey;         // AES key: algorithm 1, 11, 14 or 18; IV 0, checksum 0, padding 1
    const stP_FF1_TWEAK* m_pTweak; // null: empty tweak
    uint32_t m_ui4Rounds;          // Feistel rounds to run; 10 is FF1
    uint32_t m_ui4Radix;           // 2 to 65536
    uint32_t m_ui4Count;           // n
    const uint16_t* m_pInput;      // n numerals, most significant first, each below the radix
    uint32_t* m_pOutputCount;      // receives n on success
    uint16_t* m_pOutput;           // room for n numerals; may be m_pInput
};

// 1, or the code of the failing step with its message: -1 a null pointer, a
// radix outside 2 to 65536 or a numeral not below the radix; -9
// "Unsupported algorithm" for a key that is not AES; the key-setting codes of
// the crypto context (-1, -16 for padding 2 or IV setting 6); -1 when a half
// does not fit its length after an odd round count; 0 when the big-number
// library fails. On failure the output count is unchanged and the output
// numerals must not be used.
int FF1Encrypt(const stP_FF1_PARAMS* params, stP_RETURNINFO* msg);
int FF1Decrypt(const stP_FF1_PARAMS* params, stP_RETURNINFO* msg);

// The same on a block cipher already keyed with the key record's AES key
// (for instance the one a key context keeps, see ZavBlockCipher), so no key
// schedule is made per value. The key record is still checked as above and
// must ask for the cipher's AES variant; a cipher that is not initialised
// or of another variant gives -1 "Invalid parameter!". Same output as the
// forms above for the same key. The cipher keeps CIPH(P) of the last
// geometry for the next value (CFpeBlockCipher::EncryptRemembered): it is
// changed, and so belongs to the calling thread.
int FF1Encrypt(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg);
int FF1Decrypt(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg);
// For a cipher held as const: the same output, with CIPH(P) encrypted anew
// unless the cipher already keeps it.
int FF1Encrypt(const stP_FF1_PARAMS* params, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg);
int FF1Decrypt(const stP_FF1_PARAMS* params, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg);

// The key record check of the forms above, alone: 1 when the record's
// algorithm and settings let FF1 run on a cipher of its AES variant, else
// the code and message those forms give for it.
int FF1CheckKey(const stP_KEY* key, stP_RETURNINFO* msg);
// The keyed-cipher forms for a record whose algorithm names the cipher's
// variant and whose settings FF1CheckKey passed: the same output, without
// the key check per value. The numerals and the cipher are still checked.
int FF1EncryptCheckedKey(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg);
int FF1DecryptCheckedKey(const stP_FF1_PARAMS* params, CFpeBlockCipher& cipher, stP_RETURNINFO* msg);

// number = NUM_radix(numerals). 1; -1 null numerals, context or output, or
// a radix below 2; 0 when the big-number library fails.
int P_NumRadix(const uint16_t* numerals, unsigned int count, unsigned int radix, BN_CTX* bnCtx,
               BIGNUM* number);

// Writes number as m numerals (most significant first) and leaves it at 0.
// *capacity: in the room in numerals, out m. 1; -1 null number or output, a
// radix below 2, or a number not below radix^m; -16 capacity below m; 0 when
// no temporary number can be had.
int P_StrRadix(BIGNUM* number, unsigned int m, unsigned int radix, BN_CTX* bnCtx, uint32_t* capacity,
               uint16_t* out);

// CBC-MAC over the whole 16-byte blocks of data under the AES key, started
// from the 16-byte start block: the PRF of FF1. 1; 0 when data holds no
// whole block (out = start); -1 null input; -9 a key that is not AES; else
// the key-setting code (see FF1Encrypt).
int P_PseudoRandomFunction(const stP_KEY* key, const unsigned char* data, unsigned int length,
                           const unsigned char* start, unsigned char* out, stP_RETURNINFO* msg);
