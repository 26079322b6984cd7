/*
 * Lends a service one pooled handler and returns it through the service manager. Borrow takes the
 * handler and finds its provider operations; giveBack, run by Borrow and the destructor, ends the
 * loan.
 */
#include "czavhandlerloan.h"

#include "creturncode.h"
#include "rememberedcast.h"
#include "cservicehandler.h"
#include "cservicemanager.h"

CZavHandlerLoan::CZavHandlerLoan(CServiceHandler& service)
    : m_service(service), m_pclManager(nullptr), m_pclHandler(nullptr), m_pclOperations(nullptr)
{
}

CZavHandlerLoan::~CZavHandlerLoan()
{
    giveBack();
}

void CZavHandlerLoan::giveBack()
{
    if (m_pclHandler != nullptr && m_pclManager != nullptr)
    {
        m_pclManager->GiveBackHandlerToOwner(m_ui4HandlerId, m_pclHandler);
    }
    // Cleared so that a later giveBack, such as the destructor's, does not return the same handler
    // twice.
    m_pclHandler = nullptr;
    m_pclOperations = nullptr;
}

int CZavHandlerLoan::Borrow()
{
    giveBack();
    m_pclManager = m_service.GetServiceManager();
    CBaseHandler* handler = nullptr;
    int result = m_service.GetHandler(m_ui4HandlerId, &handler);
    if (result == RC_SUCCESS && handler == nullptr)
    {
        result = RC_FAILED;
    }
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Stored before the cast, because giveBack needs it to return a handler that offers no
    // operations.
    m_pclHandler = handler;
    m_pclOperations = RememberedCast<CZavOperations>(handler);
    if (m_pclOperations == nullptr)
    {
        giveBack();
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

PString CZavHandlerLoan::LastMessage() const
{
    PString text;
    // Without a loan the text is empty, so read the message before the handler goes back.
    if (m_pclHandler != nullptr)
    {
        m_pclHandler->GetMessage(text);
    }
    return text;
}
