#pragma once

#include "cerror.h"
#include "preturninfo.h"
#include "pstring.h"

// Root of objects that report failures through their last error: a call
// returns a result code, and the caller reads the reason from GetError.
class CBaseObject
{
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject& other) = default;
    CBaseObject& operator=(const CBaseObject& other) = default;
    virtual ~CBaseObject() = default;

    // The text of the last error as CError::GetMessage forms it; that call's result.
    int GetMessage(PString& out) const { return m_clError.GetMessage(out); }
    PString GetErrorText() const { return m_clError.ToString(); }
    CError GetError() const { return m_clError; }

    // Free-text error (class 1200); parameters and return code stay. 1.
    int SetErrorInfo(const PString& message);
    int SetErrorInfo(const stP_RETURNINFO& info);
    int SetErrorInfo(const CError& error);

protected:
    CError m_clError;
};
