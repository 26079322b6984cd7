/*
 * Succeeds in both directions without a translator; Decode leaves `error` as it was.
 */
#include "cgetserverinforeq.h"

#include "creturncode.h"

CGetServerInfoReq::CGetServerInfoReq() : CBaseMessage(3524) {}

int CGetServerInfoReq::Encode()
{
    return RC_SUCCESS;
}

int CGetServerInfoReq::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
