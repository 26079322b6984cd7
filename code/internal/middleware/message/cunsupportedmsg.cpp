/*
 * Computes only the id, 9016 giving 9017; both body steps succeed without doing anything.
 */
#include "cunsupportedmsg.h"

#include "creturncode.h"

CUnsupportedMsg::CUnsupportedMsg(const unsigned int& requestId) : CBaseMessage(requestId + 1u) {}

int CUnsupportedMsg::Encode()
{
    return RC_SUCCESS;
}

int CUnsupportedMsg::Decode(CError& /*error*/)
{
    return RC_SUCCESS;
}
