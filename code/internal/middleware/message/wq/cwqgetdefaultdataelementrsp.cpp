/*
 * Gives the response its id and a Decode that succeeds without reading.
 */
#include "cwqgetdefaultdataelementrsp.h"

#include "creturncode.h"

CWQGetDefaultDataelementRsp::CWQGetDefaultDataelementRsp() : CWQResponse(9015) {}

int CWQGetDefaultDataelementRsp::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
