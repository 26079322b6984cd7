/*
 * Passes start, stop, pause and resume of one job on to the CBatchThread that the constructor
 * allocates and the destructor stops and then deletes.
 */
#include "cbatchhandler.h"

CBatchHandler::CBatchHandler(CBaseApplication* application, const CActionEvent& event,
                             unsigned int intervalMs, unsigned char paused, unsigned char runAtStart)
    : m_pclThread(new CBatchThread(application, event, intervalMs, paused, runAtStart)), m_clEvent(event)
{
    m_pclThread->SetThreadName("zavbatch");
}

CBatchHandler::~CBatchHandler()
{
    // Stopping waits for the thread to leave its loop; a thread that never started or has already
    // ended does not hold this up.
    Terminate();
    delete m_pclThread;
}

int CBatchHandler::Initialize()
{
    return m_pclThread->Start();
}

int CBatchHandler::Terminate()
{
    m_pclThread->Stop();
    return 1;
}

int CBatchHandler::Pause()
{
    return m_pclThread->Pause();
}

int CBatchHandler::Resume()
{
    return m_pclThread->Resume();
}

int CBatchHandler::GetActionEvent(CActionEvent& event) const
{
    event = m_clEvent;
    return 1;
}
