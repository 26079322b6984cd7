#include "cbaseobject.h"

#include <cstring>

#include "creturncode.h"

int CBaseObject::SetErrorInfo(const PString& message)
{
    return m_clError.SetMessage(CError::eFreeText, message);
}

int CBaseObject::SetErrorInfo(const stP_RETURNINFO& info)
{
    // The record may come from a caller that never terminated it.
    PString text;
    text.Append(static_cast<unsigned int>(strnlen(info.m_szMessage, P_RETURNINFO_SIZE)), info.m_szMessage);
    return SetErrorInfo(text);
}

int CBaseObject::SetErrorInfo(const CError& error)
{
    m_clError = error;
    return RC_SUCCESS;
}
