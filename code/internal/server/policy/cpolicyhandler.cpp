#include "cpolicyhandler.h"

CPolicyHandler::CPolicyHandler(CPolicyManager* manager, CPolicyHost* host) : m_pManager(manager), m_pHost(host)
{
    m_clWakeEvent.Create();
    m_clExitEvent.Create();
    m_clMutex.Create();
}

CPolicyHandler::~CPolicyHandler()
{
    Stop();
    m_clExitEvent.Destroy();
    m_clWakeEvent.Destroy();
    m_clMutex.Destroy();
}

int CPolicyHandler::Run()
{
    ReportRunning();
    while (m_ui1Stop == 0)
    {
        if (m_clWakeEvent.Wait(0xFFFFFFFFu) != 1 && m_ui1Stop == 0)
            continue;
    }
    m_clExitEvent.Set();
    return 1;
}

int CPolicyHandler::Stop()
{
    if (!IsCreated())
        return 1;
    if (m_ui1Stop == 1)
        return 1;
    m_ui1Stop = 1;
    m_clWakeEvent.Set();
    return m_clExitEvent.Wait(0xFFFFFFFFu);
}
