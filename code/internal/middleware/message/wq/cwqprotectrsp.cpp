/*
 * Gives the response its id and a Decode without input.
 */
#include "cwqprotectrsp.h"

#include "creturncode.h"

CWQProtectRsp::CWQProtectRsp() : CWQResponse(9028) {}

int CWQProtectRsp::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
