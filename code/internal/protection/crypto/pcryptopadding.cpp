/*
 * Pads data to whole cipher blocks with bytes that each hold the pad length, and checks and strips
 * such padding again.
 */
#include "pcryptoctx.h"

#include <cstring>

#include "creturncode.h"
#include "pcryptoutil.h"

int P_AddPadding(eP_CRYPTO_ALGORITHM algorithm, unsigned int* length, unsigned char* buffer,
                 stP_RETURNINFO* msg)
{
    unsigned int block;
    switch (algorithm)
    {
    case QID_AES128_CBC:
    case QID_AES256_CBC:
    case QID_AES256_ECB:
    case QID_AES128_ECB:
        block = 16;
        break;
    case QID_3DES_CBC:
    case QID_3DES_ECB:
        block = 8;
        break;
    default:
        P_cryptoSetMsg(msg, "P_AddPadding called with unsupported algoritm");
        return RC_INVALID_PARAMETER;
    }
    if (length == nullptr || buffer == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    // A full block is added when the data already fits: with 16-byte blocks, length 20 gets 12
    // bytes and length 32 gets 16. The buffer needs that much room past *length.
    const unsigned int k = block - (*length % block);
    memset(buffer + *length, static_cast<int>(k), k);
    *length += k;
    return RC_SUCCESS;
}

int P_RemovePadding(unsigned int* length, unsigned char* buffer)
{
    if (length == nullptr || buffer == nullptr || *length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    const unsigned int k = buffer[*length - 1];
    if (k == 0)
    {
        return RC_SUCCESS;
    }
    // Keeps *length - k from wrapping below zero in the loop.
    if (k > *length)
    {
        return RC_FAILED;
    }
    unsigned char bad = 0;
    for (unsigned int i = *length - k; i < *length; ++i)
    {
        // Differences are gathered over all k bytes, without stopping at the first mismatch.
        bad |= static_cast<unsigned char>(buffer[i] ^ k);
    }
    if (bad != 0)
    {
        return RC_FAILED;
    }
    memset(buffer + *length - k, 0, k);
    *length -= k;
    return RC_SUCCESS;
}
