#pragma once

#include "cbasehandler.h"
#include "cmutex.h"
#include "cpolicyidlethread.h"

class CPolicyHost;
class CPolicyManager;

// Base of the two publishers: a handler with an idle thread of its own that
// only waits for its stop request, and links to the manager and the host.
class CPolicyHandler : public CBaseHandler, public CPolicyIdleThread
{
public:
    CPolicyHandler(CPolicyManager* manager, CPolicyHost* host);
    ~CPolicyHandler() override;
    CPolicyHandler(const CPolicyHandler&) = delete;
    CPolicyHandler& operator=(const CPolicyHandler&) = delete;

    int Terminate() override { return Stop(); }

protected:
    CPolicyManager* m_pManager;
    CPolicyHost* m_pHost;
    CMutex m_clMutex;
};
