/*
 * Refuses both direct paths by default, matching ReadsFields and WritesFields, which answer false
 * until a subclass overrides them.
 */
#include "cdirectbody.h"

#include "creturncode.h"

int CDirectBody::DecodeFields(const stField* /*fields*/, unsigned int /*read*/, CError& /*error*/)
{
    return RC_NOT_SUPPORTED;
}

int CDirectBody::EncodeFields(CByteBuffer& /*out*/)
{
    return RC_NOT_SUPPORTED;
}
