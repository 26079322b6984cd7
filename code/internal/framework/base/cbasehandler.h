#pragma once

#include "cbaseobject.h"

// Root of the worker objects that managers own and the application lends
// out by numeric id.
class CBaseHandler : public CBaseObject
{
public:
    CBaseHandler() = default;
    ~CBaseHandler() override;

    // Stops the handler's threads and releases what it holds, so that the
    // owner may delete it afterwards.
    virtual int Terminate() = 0;
};
