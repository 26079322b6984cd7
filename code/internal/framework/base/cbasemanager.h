#pragma once

#include "cbaseobject.h"

// Root of the objects that create and own handlers.
class CBaseManager : public CBaseObject
{
public:
    CBaseManager() = default;
    ~CBaseManager() override;

    // Stops the manager's threads and releases its handlers, so that the
    // owner may delete it afterwards.
    virtual int Terminate() = 0;
};
