// The schedule form runs the low-level AES block function on the caller's
// expanded key, which the software provider keeps scrambled in memory.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/aes.h>

#include "pfce.h"
#include "pfcecore.h"

int P_FCECrypt(const AES_KEY* schedule, unsigned int direction, const unsigned char* in, unsigned int n,
               unsigned char* out, unsigned int* outLength)
{
    if (schedule == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return zavfce::crypt(
        [schedule](unsigned char* block)
        {
            AES_encrypt(block, block, schedule);
            return true;
        },
        direction, in, n, out, outLength);
}
