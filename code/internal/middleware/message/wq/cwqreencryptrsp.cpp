/*
 * Gives the response its id and a Decode without input.
 */
#include "cwqreencryptrsp.h"

#include "creturncode.h"

CWQReencryptRsp::CWQReencryptRsp() : CWQResponse(9005) {}

int CWQReencryptRsp::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
