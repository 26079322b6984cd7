#pragma once

#include <deque>

#include "cservicerequest.h"

// The request registration table of the daemon: the protector services and
// the load-codebook service (4306), which the service manager serves only
// inside the process. The server-information service (3524) is appended
// by the service manager itself.
class CServiceRegistration
{
public:
    CServiceRegistration() = delete;

    // Appends the ten registrations in table order. 1.
    static int GetRegistredServices(std::deque<CServiceRequest>& registrations);
};
