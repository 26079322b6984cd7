/*
 * Fills a caller's buffer with random bytes from the session's provider after mixing new seed into
 * the session context; if seeding fails, no bytes are requested.
 */
#include "cptcrypt.h"
#include "creturncode.h"

int cptGenRandomBytes(stCptSsnNode* session, uint8_t* buf, uint32_t count)
{
    if (session == nullptr || cptiIsPseudoSession(session) || buf == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    const stCptFuncs* funcs = session->pProvNode->pFuncs;
    int rc = cptiSeedRandom(&session->ssnCtx, 2, funcs->SeedRandom);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return funcs->GenRandomBytes(&session->ssnCtx, buf, count);
}
