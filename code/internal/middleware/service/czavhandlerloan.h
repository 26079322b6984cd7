#pragma once

#include "cbasehandler.h"
#include "czavoperations.h"

class CServiceHandler;
class CServiceManager;

// One pooled provider handler (id 6) for the scope of the loan: borrowed by
// Borrow and given back on every path when the loan ends, so the pool holds
// after a request what it held before. The lent object must offer
// CZavOperations.
class CZavHandlerLoan
{
public:
    static constexpr unsigned int m_ui4HandlerId = 6;

    explicit CZavHandlerLoan(CServiceHandler& service);
    CZavHandlerLoan(const CZavHandlerLoan&) = delete;
    CZavHandlerLoan& operator=(const CZavHandlerLoan&) = delete;
    ~CZavHandlerLoan();

    // 1 with a handler that offers the provider operations; else the
    // borrowing code (0 when the lent object offers none, which then goes
    // back at once).
    int Borrow();
    CZavOperations* Operations() const { return m_pclOperations; }
    CBaseHandler* Handler() const { return m_pclHandler; }
    // The handler's last error text.
    PString LastMessage() const;

private:
    void giveBack();

    CServiceHandler& m_service;
    CServiceManager* m_pclManager;
    CBaseHandler* m_pclHandler;
    CZavOperations* m_pclOperations;
};
