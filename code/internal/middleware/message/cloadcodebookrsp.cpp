/*
 * Has no fields to carry, so both directions succeed without using the translator or the error.
 */
#include "cloadcodebookrsp.h"

#include "creturncode.h"

CLoadCodebookRsp::CLoadCodebookRsp(const unsigned int& messageId) : CBaseMessage(messageId) {}

int CLoadCodebookRsp::Encode()
{
    return RC_SUCCESS;
}

int CLoadCodebookRsp::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
