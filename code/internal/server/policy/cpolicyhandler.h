#pragma once

#include "cbasehandler.h"
#include "cevent.h"
#include "cmutex.h"
#include "cthread.h"

class CPolicyHost;
class CPolicyManager;

// Base of the two publishers: a handler with an idle thread of its own that
// only waits for its stop request, and links to the manager and the host.
class CPolicyHandler : public CBaseHandler, public CThread
{
public:
    CPolicyHandler(CPolicyManager* manager, CPolicyHost* host);
    ~CPolicyHandler() override;
    CPolicyHandler(const CPolicyHandler&) = delete;
    CPolicyHandler& operator=(const CPolicyHandler&) = delete;

    int Terminate() override { return Stop(); }
    int Run() override;
    int Stop() override;

protected:
    CPolicyManager* m_pManager;
    CPolicyHost* m_pHost;
    CEvent m_clWakeEvent;
    CEvent m_clExitEvent;
    CMutex m_clMutex;
    volatile unsigned char m_ui1Stop = 0;
};
