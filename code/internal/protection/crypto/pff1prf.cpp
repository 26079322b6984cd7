/*
 * Chains data through the block cipher: each 16-byte block is XORed into a running block, which is
 * then encrypted, and the last result is the output. The chain begins from the caller's start
 * block, so one call's output can serve as the start of the next.
 */
#include <cstring>

#include "creturncode.h"
#include "pcryptoutil.h"
#include "pff1core.h"

using zavff1::initAesKey;
using zavff1::kBlock;

int P_PseudoRandomFunction(const stP_KEY* key, const unsigned char* data, unsigned int length,
                           const unsigned char* start, unsigned char* out, stP_RETURNINFO* msg)
{
    if (key == nullptr || (data == nullptr && length != 0) || start == nullptr || out == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    unsigned char y[kBlock];
    memcpy(y, start, kBlock);
    if (length < kBlock)
    {
        memcpy(out, y, kBlock);
        return RC_FAILED;
    }
    CFpeBlockCipher cipher;
    const int rc = initAesKey(key, cipher, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Only whole blocks count: with length 40, the blocks at 0 and 16 are used and the last 8
    // bytes are left out.
    for (unsigned int p = 0; p + kBlock <= length; p += kBlock)
    {
        for (unsigned int i = 0; i < kBlock; ++i)
        {
            y[i] ^= data[p + i];
        }
        if (!cipher.Encrypt(y, y, kBlock))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            return RC_FAILED;
        }
    }
    memcpy(out, y, kBlock);
    return RC_SUCCESS;
}
