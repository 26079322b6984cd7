/*
 * Fixes the answer's id at 9030; Decode succeeds without touching anything.
 */
#include "cwqunprotectrsp.h"

#include "creturncode.h"

CWQUnProtectRsp::CWQUnProtectRsp() : CWQResponse(9030) {}

int CWQUnProtectRsp::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
