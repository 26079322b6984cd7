#include "cservicehandler.h"

#include "ccommunicationhandler.h"
#include "creturncode.h"
#include "cservicemanager.h"

int CServiceHandler::GetHandler(unsigned int id, CBaseHandler** out)
{
    return m_pclServiceManager != nullptr ? m_pclServiceManager->GetHandler(id, out) : RC_FAILED;
}

int CServiceHandler::GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler)
{
    return m_pclServiceManager != nullptr ? m_pclServiceManager->GiveBackHandlerToOwner(id, handler) : RC_FAILED;
}

int CServiceHandler::OnServiceLogin(const PString& user, const std::deque<PString>& roles, CByteBuffer& session)
{
    if (m_pclServiceManager == nullptr)
    {
        return RC_FAILED;
    }
    const int result = m_pclServiceManager->OnServiceLogin(user, roles, session);
    if (result != RC_SUCCESS)
    {
        SetErrorInfo(m_pclServiceManager->GetError());
    }
    return result;
}

int CServiceHandler::OnServiceLogout(CByteBuffer& session)
{
    return m_pclServiceManager != nullptr ? m_pclServiceManager->OnServiceLogout(session) : RC_FAILED;
}

const PString& CServiceHandler::ClientAddressOf(const CRequest& request)
{
    static const PString none;
    const CCommunicationHandler* connection = dynamic_cast<const CCommunicationHandler*>(request.GetHandlerSource());
    return connection != nullptr ? connection->Session().ClientIpAddress() : none;
}

const PString& CServiceHandler::ClientAddress(const CRequest& request) const
{
    if (m_pclConnection != nullptr && request.GetHandlerSource() == m_pclConnection)
    {
        return m_pclConnection->Session().ClientIpAddress();
    }
    return ClientAddressOf(request);
}
