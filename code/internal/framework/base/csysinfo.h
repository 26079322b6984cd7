#pragma once

#include "cerror.h"
#include "pstring.h"

// The platform name and the host's IPv4 address as strings, failures as
// class-1200 errors.
class CSysInfo
{
public:
    virtual ~CSysInfo() = default;

    static int GetPlatformName(PString& name, CError& error);
    // Address of the host's own name.
    static int GetHostIPAddress(PString& address, CError& error);
};
