#include "czavhandlerloan.h"

#include "creturncode.h"
#include "cservicehandler.h"

CZavHandlerLoan::CZavHandlerLoan(CServiceHandler& service)
    : m_service(service), m_pclHandler(nullptr), m_pclOperations(nullptr)
{
}

CZavHandlerLoan::~CZavHandlerLoan()
{
    if (m_pclHandler != nullptr)
    {
        m_service.GiveBackHandlerToOwner(m_ui4HandlerId, m_pclHandler);
    }
}

int CZavHandlerLoan::Borrow()
{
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
    m_pclHandler = handler;
    m_pclOperations = dynamic_cast<CZavOperations*>(handler);
    if (m_pclOperations == nullptr)
    {
        CZavHandler* provider = dynamic_cast<CZavHandler*>(handler);
        if (provider != nullptr)
        {
            m_adapter.emplace(*provider);
            m_pclOperations = &*m_adapter;
        }
    }
    return m_pclOperations != nullptr ? RC_SUCCESS : RC_FAILED;
}

PString CZavHandlerLoan::LastMessage() const
{
    PString text;
    if (m_pclHandler != nullptr)
    {
        m_pclHandler->GetMessage(text);
    }
    return text;
}
