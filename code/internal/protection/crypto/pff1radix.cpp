/*
 * Converts between arrays of numerals, most significant first, and OpenSSL big numbers, taking as
 * many digits per big-number step as fit one machine word. P_StrRadix undoes P_NumRadix but uses
 * up its input: it divides the number in place until zero is left.
 */
#include <openssl/bn.h>

#include "creturncode.h"
#include "pff1core.h"

using zavff1::BnCtxPtr;

namespace
{

constexpr BN_ULONG kWordMax = static_cast<BN_ULONG>(-1);

} // namespace

int P_NumRadix(const uint16_t* numerals, unsigned int count, unsigned int radix, BN_CTX* bnCtx,
               BIGNUM* number)
{
    if ((numerals == nullptr && count != 0) || bnCtx == nullptr || number == nullptr || radix < 2)
    {
        return RC_INVALID_PARAMETER;
    }
    BN_zero(number);
    // Numerals are gathered into a machine word while it can take another
    // digit, then folded into the number: one big multiply per word, not per numeral.
    BN_ULONG chunk = 0;
    BN_ULONG scale = 1;
    for (unsigned int i = 0; i < count; ++i)
    {
        // Tested by division, as scale * radix itself could wrap. With radix 10 and a 64-bit word,
        // scale is 10^19 after 19 numerals, so the 20th starts a new word.
        if (scale > kWordMax / radix)
        {
            if (BN_mul_word(number, scale) != 1 || BN_add_word(number, chunk) != 1)
            {
                return RC_FAILED;
            }
            chunk = 0;
            scale = 1;
        }
        chunk = chunk * radix + numerals[i];
        scale *= radix;
    }
    if (BN_mul_word(number, scale) != 1 || BN_add_word(number, chunk) != 1)
    {
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int P_StrRadix(BIGNUM* number, unsigned int m, unsigned int radix, BN_CTX* bnCtx, uint32_t* capacity,
               uint16_t* out)
{
    if (number == nullptr || (out == nullptr && m != 0) || capacity == nullptr || radix < 2)
    {
        return RC_INVALID_PARAMETER;
    }
    if (*capacity < m)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    BnCtxPtr own;
    if (bnCtx == nullptr)
    {
        own.reset(BN_CTX_new());
        bnCtx = own.get();
        if (bnCtx == nullptr)
        {
            return RC_FAILED;
        }
    }
    else
    {
        BN_CTX_start(bnCtx);
    }
    // BnCtxPtr calls BN_CTX_end before freeing, so an owned context needs a matching start; a
    // borrowed one is ended by hand below.
    if (own)
    {
        BN_CTX_start(bnCtx);
    }
    BIGNUM* limit = BN_CTX_get(bnCtx);
    BIGNUM* base = BN_CTX_get(bnCtx);
    BIGNUM* e = BN_CTX_get(bnCtx);
    int rc = RC_SUCCESS;
    // Once BN_CTX_get fails, later calls fail too, so testing e covers all three.
    if (e == nullptr || BN_set_word(base, radix) != 1 || BN_set_word(e, m) != 1 ||
        BN_exp(limit, base, e, bnCtx) != 1)
    {
        rc = RC_FAILED;
    }
    else if (BN_is_negative(number) || BN_cmp(number, limit) >= 0)
    {
        // With radix 10 and m = 3, 999 passes and 1000 does not.
        rc = RC_INVALID_PARAMETER;
    }
    if (!own)
    {
        BN_CTX_end(bnCtx);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Largest run of numerals whose radix power fits a machine word.
    unsigned int perWord = 0;
    BN_ULONG wordScale = 1;
    while (wordScale <= kWordMax / radix)
    {
        wordScale *= radix;
        ++perWord;
    }
    unsigned int left = m;
    // Fills out from its end: with 64-bit words, 25 decimal numerals go to out[6..24] first, then
    // out[0..5], with leading zeros for small values.
    while (left > 0)
    {
        const unsigned int take = left < perWord ? left : perWord;
        BN_ULONG divisor = 1;
        for (unsigned int i = 0; i < take; ++i)
        {
            divisor *= radix;
        }
        BN_ULONG rem = BN_div_word(number, divisor);
        // A true remainder is below divisor, so it can never equal the largest word; that value
        // means an error.
        if (rem == static_cast<BN_ULONG>(-1))
        {
            return RC_FAILED;
        }
        for (unsigned int i = 0; i < take; ++i)
        {
            out[left - 1 - i] = static_cast<uint16_t>(rem % radix);
            rem /= radix;
        }
        left -= take;
    }
    *capacity = m;
    return RC_SUCCESS;
}
