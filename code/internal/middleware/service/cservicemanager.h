#pragma once

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "cbaseapplication.h"
#include "cbasemanager.h"
#include "cservicehandler.h"
#include "cservicerequest.h"

// Answers every request, from a listener connection or from inside the
// process: finds the first registration of the request's message id, runs a
// fresh service object for this one request and makes sure an answer
// exists. Registrations are written by Initialize only, before any request,
// and read without a lock afterwards.
//
// Message ids that change the daemon's own state (4306, loading the
// codebook) are served only for requests handed over inside the process; a
// request of such an id from a connection gets the unsupported answer.
class CServiceManager : public CBaseManager
{
public:
    using RegistrationFunction = int (*)(std::deque<CServiceRequest>&);

    explicit CServiceManager(CBaseApplication* application);
    ~CServiceManager() override;

    // The table the application registers (without 3524, which Initialize
    // appends itself); null keeps the protector services of this layer.
    void SetRegistrationFunction(RegistrationFunction function) { m_pfnRegistrations = function; }
    // Appends the protector services in the order the daemon registers them
    // (without 4306, which belongs to policy management). 1.
    static int GetProtectorServices(std::deque<CServiceRequest>& registrations);

    // Registrations, the version of the server-information service and its
    // registration. 1.
    int Initialize();
    // 1 with an answer in the response; otherwise the code of encoding the
    // error answer.
    int OnServiceRequest(const CRequest& request, CResponse& response);
    // A new service object for the request, owned by the caller; an
    // unregistered (or, from a connection, an in-process-only) id gives the
    // unsupported service.
    CServiceHandler* GetHandler(const CRequest& request);
    int GetHandler(unsigned int id, CBaseHandler** out);
    int GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler);
    int OnServiceLogin(const PString& user, const std::deque<PString>& roles, CByteBuffer& session);
    int OnServiceLogout(CByteBuffer& session);
    int AddService(unsigned int id, CServiceHandler* service);
    int GetService(unsigned int id, CBaseHandler** out);
    int Terminate() override;

    const std::deque<CServiceRequest>& GetRegistrations() const { return m_registrations; }
    static bool IsInProcessOnly(unsigned int messageId);

private:
    CBaseApplication* m_pclApplication;
    std::deque<CServiceRequest> m_registrations;
    // The first registration of each id, sorted by id; made by Initialize
    // from the registrations, so a request costs one binary search.
    std::vector<std::pair<unsigned int, CServiceRequest::CreateFunction>> m_table;
    std::map<unsigned int, CServiceHandler*> m_services;
    RegistrationFunction m_pfnRegistrations;
};
