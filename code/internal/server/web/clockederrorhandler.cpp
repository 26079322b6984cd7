/*
 * Wraps the base class's error access in a lock held for the length of one base call. The mutex
 * isn't recursive, so a method here must not call another one while it holds the lock. Getting the
 * text and the error takes two locks, and a writer may come between them.
 */
#include "clockederrorhandler.h"

int CLockedErrorHandler::GetMessage(PString& out) const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return CBaseHandler::GetMessage(out);
}

PString CLockedErrorHandler::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return CBaseHandler::GetErrorText();
}

CError CLockedErrorHandler::GetError() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return CBaseHandler::GetError();
}

int CLockedErrorHandler::SetErrorInfo(const PString& message)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return CBaseHandler::SetErrorInfo(message);
}

int CLockedErrorHandler::SetErrorInfo(const stP_RETURNINFO& info)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return CBaseHandler::SetErrorInfo(info);
}

int CLockedErrorHandler::SetErrorInfo(const CError& error)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return CBaseHandler::SetErrorInfo(error);
}
