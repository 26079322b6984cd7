#pragma once

#include "pcounter.h"

class CCryptographyManager;
class CWebManager;

// What the metering handler needs of the application object besides its
// node UID and audit events: the managers of keys and of the central
// server, and the counter share. The application implements it next to
// CBaseApplication; the handler finds it on the process's application
// object.
class CMeteringContext
{
public:
    virtual ~CMeteringContext() = default;

    // Null while the manager does not exist.
    virtual CWebManager* GetWebManager() = 0;
    virtual CCryptographyManager* GetCryptoManager() = 0;
    // 1 with the header of the counter share; a failure code and null
    // without a share.
    virtual int GetCounterShare(stP_COUNTER_HEADER** header) = 0;
};
