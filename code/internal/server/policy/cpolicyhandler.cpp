/*
 * Pairs mutex creation with destruction, once the idle thread has stopped.
 */
#include "cpolicyhandler.h"

CPolicyHandler::CPolicyHandler(CPolicyManager* manager, CPolicyHost* host) : m_pManager(manager), m_pHost(host)
{
    m_clMutex.Create();
}

CPolicyHandler::~CPolicyHandler()
{
    Stop();
    m_clMutex.Destroy();
}
