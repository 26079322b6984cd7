#pragma once

#include "ptokenzav.h"

// The result code of a ZAV token call and its failure text, shared by the
// files of those calls.
namespace ptokenzavresult
{
inline void SetCode(stZAV_ACTION_RESULT* result, unsigned int code)
{
    if (result != nullptr)
    {
        result->m_ui4LogReturnCode = code;
    }
}

inline int Fail(stP_RETURNINFO* info, stZAV_ACTION_RESULT* result, const char* text, int rc, unsigned int code)
{
    if (info != nullptr && text != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    SetCode(result, code);
    return rc;
}
} // namespace ptokenzavresult
