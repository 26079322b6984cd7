#include "cloghandler.h"

#include "cbaselogger.h"

int AuditLog(eLogLevelTag level, const PString& text, int code)
{
    return CBaseLogger::GetInstance()->Log(level, text, code);
}

CLogHandler::CLogHandler(CLogManager* owner)
    : m_pclOwner(owner), m_ui1Stop(0), m_ui4LogState(0), m_bEnded(false)
{
    m_clStopped.Create();
}

CLogHandler::~CLogHandler()
{
    m_clStopped.Destroy();
}

int CLogHandler::Terminate()
{
    return Stop();
}

int CLogHandler::WaitStopped()
{
    if (!IsCreated() || m_bEnded.load())
    {
        return 1;
    }
    const int result = m_clStopped.Wait(0xFFFFFFFF);
    m_bEnded = true;
    return result;
}

int CLogHandler::Stop()
{
    RequestStop();
    return WaitStopped();
}

int CLogHandler::SetLogState(unsigned int state)
{
    const unsigned int old = m_ui4LogState.load();
    if (state == old)
    {
        return 1;
    }
    m_ui4LogState.store(state);
    return OnLogState(state, old);
}
