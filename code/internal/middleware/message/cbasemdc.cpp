/*
 * Answers each form of encoding and decoding with RC_NOT_SUPPORTED, so a container overrides just
 * the forms it can provide.
 */
#include "cbasemdc.h"

#include "creturncode.h"

int CBaseMdc::Encode(CMessageAttributeList& /*list*/)
{
    return RC_NOT_SUPPORTED;
}

int CBaseMdc::Encode(CMessageTranslator* /*translator*/)
{
    return RC_NOT_SUPPORTED;
}

int CBaseMdc::Decode(CMessageAttributeList& /*list*/, CError& /*error*/)
{
    return RC_NOT_SUPPORTED;
}

int CBaseMdc::Decode(CMessageAttributeList& /*list*/, CError& /*error*/, CMessageTranslator* /*translator*/)
{
    return RC_NOT_SUPPORTED;
}
