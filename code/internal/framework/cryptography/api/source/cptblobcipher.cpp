/*
 * The blob operations answer RC_NOT_SUPPORTED without looking at their arguments or writing to a
 * buffer or a length.
 */
#include "cptblobcipher.h"
#include "creturncode.h"

int cptiBlobCipherLen(stCptKeyNode*, const stCptEncPar*, uint32_t, uint32_t*)
{
    return RC_NOT_SUPPORTED;
}

int cptiBlobEncrypt(stCptKeyNode*, const stCptEncPar*, uint8_t*, uint32_t, uint32_t, uint32_t*)
{
    return RC_NOT_SUPPORTED;
}

int cptiBlobDecrypt(stCptKeyNode*, const stCptEncPar*, uint8_t*, uint32_t, uint32_t*)
{
    return RC_NOT_SUPPORTED;
}
