#pragma once

#include "cbasehandler.h"
#include "cconnectionresource.h"
#include "czavhandleroperations.h"
#include "czavoperations.h"

#include <optional>

class CServiceHandler;
class CServiceManager;

// One pooled provider handler (id 6) for the scope of the loan. A CZavHandler
// is reached through its operations; any other lent object must offer
// CZavOperations itself.
//
// A service serving a request of a connection uses the handler that
// connection keeps, borrowing it on the connection's first request; the
// connection gives it back when it ends. Otherwise the handler is borrowed
// for this loan and given back on every path. Handlers share the provider
// and its published images, so a kept one sees a new image on its next call.
class CZavHandlerLoan
{
public:
    static constexpr unsigned int m_ui4HandlerId = 6;

    explicit CZavHandlerLoan(CServiceHandler& service);
    CZavHandlerLoan(const CZavHandlerLoan&) = delete;
    CZavHandlerLoan& operator=(const CZavHandlerLoan&) = delete;
    ~CZavHandlerLoan();

    // 1 with a handler that offers the provider operations; else the
    // borrowing code (0 when the lent object offers none).
    int Borrow();
    CZavOperations* Operations() const { return m_pclOperations; }
    CBaseHandler* Handler() const { return m_pclHandler; }
    // The handler's last error text.
    PString LastMessage() const;

private:
    // A handler and its operations, as one loan or one connection holds it.
    class CLent : public CConnectionResource
    {
    public:
        // Gives the handler back through the manager, when there is one.
        ~CLent() override;
        int Take(CServiceManager* manager, CBaseHandler* handler);
        CBaseHandler* Handler() const { return m_pclHandler; }
        CZavOperations* Operations() const { return m_pclOperations; }

    private:
        CServiceManager* m_pclManager = nullptr;
        CBaseHandler* m_pclHandler = nullptr;
        CZavOperations* m_pclOperations = nullptr;
        std::optional<CZavHandlerOperations> m_adapter;
    };

    CServiceHandler& m_service;
    CBaseHandler* m_pclHandler;
    CZavOperations* m_pclOperations;
    // Set when this loan borrowed for itself; empty for a kept handler.
    std::optional<CLent> m_own;
};
