/*
 * Borrows a handler for a service and sees that it goes back. With a connection and a manager, the
 * handler is kept on the connection in a CLent, and later loans there reuse it without asking the
 * manager. Otherwise the loan holds the CLent itself and returns the handler when it ends. In both
 * cases CLent's destructor does the giving back.
 */
#include "czavhandlerloan.h"

#include <memory>
#include <new>

#include "ccommunicationhandler.h"
#include "creturncode.h"
#include "cservicehandler.h"
#include "cservicemanager.h"

CZavHandlerLoan::CLent::~CLent()
{
    if (m_pclHandler != nullptr && m_pclManager != nullptr)
    {
        m_pclManager->GiveBackHandlerToOwner(m_ui4HandlerId, m_pclHandler);
    }
}

int CZavHandlerLoan::CLent::Take(CServiceManager* manager, CBaseHandler* handler)
{
    // Both pointers are stored before the casts, so the destructor returns the handler even when
    // Take fails.
    m_pclManager = manager;
    m_pclHandler = handler;
    m_pclOperations = dynamic_cast<CZavOperations*>(handler);
    if (m_pclOperations == nullptr)
    {
        CZavHandler* provider = dynamic_cast<CZavHandler*>(handler);
        if (provider != nullptr)
        {
            // The adapter lives inside this object and m_pclOperations points to it, so a CLent
            // must stay at one address after Take.
            m_adapter.emplace(*provider);
            m_pclOperations = &*m_adapter;
        }
    }
    return m_pclOperations != nullptr ? RC_SUCCESS : RC_FAILED;
}

CZavHandlerLoan::CZavHandlerLoan(CServiceHandler& service)
    : m_service(service), m_pclHandler(nullptr), m_pclOperations(nullptr)
{
}

CZavHandlerLoan::~CZavHandlerLoan() = default;

int CZavHandlerLoan::Borrow()
{
    CCommunicationHandler* connection = m_service.GetConnection();
    CServiceManager* manager = m_service.GetServiceManager();
    const bool keep = connection != nullptr && manager != nullptr;
    if (keep)
    {
        // Only this class keeps anything under the handler id.
        const CLent* kept = static_cast<const CLent*>(connection->GetResource(m_ui4HandlerId));
        if (kept != nullptr)
        {
            // These pointers belong to what the connection keeps, so the loan is usable only while
            // the connection holds it.
            m_pclHandler = kept->Handler();
            m_pclOperations = kept->Operations();
            return RC_SUCCESS;
        }
    }
    CBaseHandler* handler = nullptr;
    int result = m_service.GetHandler(m_ui4HandlerId, &handler);
    // Success without a handler counts as failure, so the code below can rely on the pointer.
    if (result == RC_SUCCESS && handler == nullptr)
    {
        result = RC_FAILED;
    }
    if (result != RC_SUCCESS)
    {
        return result;
    }
    if (!keep)
    {
        m_own.emplace();
        result = m_own->Take(manager, handler);
        m_pclHandler = handler;
        m_pclOperations = m_own->Operations();
        return result;
    }
    std::unique_ptr<CLent> lent(new (std::nothrow) CLent());
    if (lent == nullptr)
    {
        // No CLent exists yet to return the handler, so it is given back by hand.
        m_service.GiveBackHandlerToOwner(m_ui4HandlerId, handler);
        return RC_OUT_OF_MEMORY;
    }
    // A handler without the operations goes back at once, as lent goes.
    result = lent->Take(manager, handler);
    if (result == RC_SUCCESS)
    {
        // Read before the move, which leaves lent null; the CLent itself stays where it is on the
        // heap.
        m_pclHandler = handler;
        m_pclOperations = lent->Operations();
        connection->KeepResource(m_ui4HandlerId, std::move(lent));
    }
    return result;
}

PString CZavHandlerLoan::LastMessage() const
{
    PString text;
    // Without a successful Borrow there may be no handler, and the text stays empty.
    if (m_pclHandler != nullptr)
    {
        m_pclHandler->GetMessage(text);
    }
    return text;
}
