/*
 * Builds the daemon's service table by appending the codebook loader after the protector services
 * in the caller's list.
 */
#include "cserviceregistration.h"

#include "cloadcodebookrequestservice.h"
#include "creturncode.h"
#include "cservicemanager.h"

int CServiceRegistration::GetRegistredServices(std::deque<CServiceRequest>& registrations)
{
    CServiceManager::GetProtectorServices(registrations);
    registrations.emplace_back(4306, &CLoadCodebookRequestService::Create);
    return RC_SUCCESS;
}
