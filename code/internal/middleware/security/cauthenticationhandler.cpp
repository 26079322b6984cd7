/*
 * Holds one module block and one plug-in session, and passes login calls on to the C layer with
 * them. Initialize sets both, and the password and role calls need both; UnLoad gives them back in
 * reverse order. Failure texts travel in a local info structure and become the handler's error.
 */
#include "cauthenticationhandler.h"

#include "authenticationinterface.h"
#include "creturncode.h"

CAuthenticationHandler::CAuthenticationHandler() : m_pModuleBlock(nullptr), m_pSession(nullptr) {}

CAuthenticationHandler::~CAuthenticationHandler()
{
    // In a destructor the virtual call runs this class's UnLoad, not an override.
    UnLoad();
}

int CAuthenticationHandler::Terminate()
{
    // Releases nothing; module and session stay until UnLoad.
    return RC_SUCCESS;
}

int CAuthenticationHandler::Initialize(const PString& modulePath, const PString& configurationName)
{
    if (m_pModuleBlock != nullptr)
    {
        // authLoad rejects a block pointer that is not null, so the old module has to go first.
        UnLoad();
    }
    stP_RETURNINFO info{};
    int rc = authLoad(&m_pModuleBlock, modulePath.c_str(), &info);
    if (rc == RC_SUCCESS)
    {
        rc = authOpen(m_pModuleBlock, &m_pSession, configurationName.c_str(), &info);
    }
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(info);
    }
    return rc;
}

int CAuthenticationHandler::UnLoad()
{
    if (m_pModuleBlock != nullptr)
    {
        // The session goes first because authClose calls into the module through the block that
        // authUnLoad frees.
        if (m_pSession != nullptr)
        {
            authClose(m_pModuleBlock, &m_pSession);
            // Cleared whatever authClose returned, so no later call can use the old session.
            m_pSession = nullptr;
        }
        authUnLoad(&m_pModuleBlock);
    }
    return RC_SUCCESS;
}

int CAuthenticationHandler::Verify(const PString& user, const PString& password)
{
    if (m_pModuleBlock == nullptr || m_pSession == nullptr)
    {
        return RC_FAILED;
    }
    stP_RETURNINFO info{};
    const int rc = authCheck(m_pModuleBlock, m_pSession, user.c_str(), password.c_str(), 0, &info);
    if (rc != RC_SUCCESS)
    {
        // Reached only on failure: a successful check leaves an earlier error in place.
        SetErrorInfo(info);
    }
    return rc;
}

int CAuthenticationHandler::GetRolesForUser(const PString& user, char* buffer, int size)
{
    if (m_pModuleBlock == nullptr || m_pSession == nullptr)
    {
        return RC_FAILED;
    }
    stP_RETURNINFO info{};
    const int rc = authGetRolesForUser(m_pModuleBlock, m_pSession, user.c_str(), buffer, size, &info);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(info);
    }
    return rc;
}

int CAuthenticationHandler::ChangePassword(const PString& user, const PString& first, const PString& second)
{
    if (m_pModuleBlock == nullptr || m_pSession == nullptr)
    {
        return RC_FAILED;
    }
    stP_RETURNINFO info{};
    const int rc =
        authChangePassword(m_pModuleBlock, m_pSession, user.c_str(), first.c_str(), second.c_str(), &info);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(info);
    }
    return rc;
}
