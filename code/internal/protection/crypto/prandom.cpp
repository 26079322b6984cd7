/*
 * Hands out random bytes from OpenSSL's generator; P_RandGetBytes asks P_RandGetStatus first, so
 * an unseeded generator and a failed draw give different messages although both return RC_FAILED.
 */
#include "prandom.h"

#include <openssl/rand.h>

#include "creturncode.h"
#include "pcryptoutil.h"

int P_RandSeed()
{
    return 0;
}

int P_RandGetStatus(int* status, stP_RETURNINFO* msg)
{
    if (status == nullptr)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    *status = RAND_status() == 1 ? 1 : 0;
    return RC_SUCCESS;
}

int P_RandGetBytes(void* buffer, int count, stP_RETURNINFO* msg)
{
    // A count of 0 is refused like a negative one, so callers with nothing to fill must not call.
    if (buffer == nullptr || count <= 0)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    int seeded = 0;
    int rc = P_RandGetStatus(&seeded, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (seeded != 1)
    {
        P_cryptoSetMsg(msg, "Can't get random bytes. PRNG needs seeding");
        return RC_FAILED;
    }
    if (RAND_bytes(static_cast<unsigned char*>(buffer), count) != 1)
    {
        P_cryptoSetMsg(msg, "Failed to get random data from PRNG");
        return RC_FAILED;
    }
    return RC_SUCCESS;
}
