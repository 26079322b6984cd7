#pragma once

#include <mutex>

#include "cbasehandler.h"
#include "cerror.h"
#include "pstring.h"

// A handler whose last error is written by its own thread (or several
// callers' threads) while others read it: every access to the error goes
// through one mutex. Hides the unguarded forms of the base.
class CLockedErrorHandler : public CBaseHandler
{
public:
    CLockedErrorHandler() = default;
    CLockedErrorHandler(const CLockedErrorHandler&) = delete;
    CLockedErrorHandler& operator=(const CLockedErrorHandler&) = delete;

    int GetMessage(PString& out) const;
    PString GetErrorText() const;
    CError GetError() const;

    int SetErrorInfo(const PString& message);
    int SetErrorInfo(const stP_RETURNINFO& info);
    int SetErrorInfo(const CError& error);

private:
    mutable std::mutex m_errorMutex;
};
