/*
 * Turns a code into its text through a switch generated from ZAV_RETURN_CODES, so two rows with
 * the same value stop the build.
 */
#include "creturncode.h"

const char* CReturnCode::Text(int code)
{
    switch (code)
    {
#define ZAV_RC_CASE(name, value, text)                                                                       \
    case (value):                                                                                            \
        return text;
        ZAV_RETURN_CODES(ZAV_RC_CASE)
#undef ZAV_RC_CASE
    default:
        return "Unknown";
    }
}

PString CReturnCode::ToString(int code)
{
    return PString(Text(code));
}
