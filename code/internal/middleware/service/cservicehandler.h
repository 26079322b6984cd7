#pragma once

#include <cstddef>
#include <deque>
#include <new>

#include "cbasehandler.h"
#include "cbytebuffer.h"
#include "crequest.h"
#include "cresponse.h"
#include "pstring.h"

class CCommunicationHandler;
class CServiceManager;

// Base of every service: one object serves one request and is destroyed.
// The forwards reach the owning manager and give 0 without one.
class CServiceHandler : public CBaseHandler
{
public:
    explicit CServiceHandler(CServiceManager* manager) : m_pclServiceManager(manager) {}
    ~CServiceHandler() override = default;

    // A service is made and deleted for every request: the memory of ones
    // of this size deleted on this thread is used again.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, std::size_t size);
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Serves one request into the response: 1 when an answer (possibly an
    // error answer) is in it, else a failure code.
    virtual int Execute(const CRequest& request, CResponse& response) = 0;

    CServiceManager* GetServiceManager() const { return m_pclServiceManager; }
    int GetHandler(unsigned int id, CBaseHandler** out);
    int GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler);
    int OnServiceLogin(const PString& user, const std::deque<PString>& roles, CByteBuffer& session);
    int OnServiceLogout(CByteBuffer& session);

    // The peer address of the connection a request came in on; empty for
    // a request handed over inside the process. Valid while the request is
    // being served.
    static const PString& ClientAddressOf(const CRequest& request);
    // The same, without looking the connection up again when the request
    // came in on the one this service was made for.
    const PString& ClientAddress(const CRequest& request) const;
    // The connection the request being served came in on; null for one
    // handed over inside the process. Set by the manager that made the
    // service.
    CCommunicationHandler* GetConnection() const { return m_pclConnection; }
    void SetConnection(CCommunicationHandler* connection) { m_pclConnection = connection; }

private:
    CServiceManager* m_pclServiceManager;
    CCommunicationHandler* m_pclConnection = nullptr;
};
