#include "cbatchthread.h"

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "cmutexguard.h"

CBatchThread::CBatchThread(CBaseApplication* application, const CActionEvent& event, unsigned int intervalMs,
                           unsigned char paused, unsigned char runAtStart)
    : m_pclApplication(application), m_clEvent(event), m_ui4Interval(intervalMs), m_i4LastReturnCode(0),
      m_ui1RunAtStart(runAtStart), m_ui1Paused(paused), m_ui4Running(0)
{
    m_clMutex.Create();
    m_clWakeUp.Create();
    m_clFinished.Create();
}

CBatchThread::~CBatchThread()
{
    Stop();
    m_clWakeUp.Destroy();
    m_clFinished.Destroy();
    m_clMutex.Destroy();
}

int CBatchThread::Start()
{
    m_ui4Running = 1;
    const int result = Create();
    if (result != 1)
    {
        m_ui4Running = 0;
    }
    return result;
}

int CBatchThread::Run()
{
    m_ui4Running = 1;
    ReportRunning();
    if (m_ui1RunAtStart == 1 && m_pclApplication != nullptr)
    {
        m_pclApplication->OnActionEvent(m_clEvent);
    }
    for (;;)
    {
        const int waited = m_clWakeUp.Wait(GetInterval());
        if (waited != -4)
        {
            break;
        }
        if (m_ui1Paused.load() == 1)
        {
            continue;
        }
        if (m_pclApplication == nullptr)
        {
            CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE,
                                            PString("Batch event failed! :") + m_clEvent.ToString());
            break;
        }
        m_pclApplication->OnActionEvent(m_clEvent);
    }
    {
        CMutexGuard guard(m_clMutex);
        m_ui4Running = 0;
        m_clFinished.Set();
    }
    return 1;
}

int CBatchThread::Stop()
{
    if (m_ui4Running.load() == 0)
    {
        // The thread clears the flag and sets the finished event under the
        // mutex: taking it once lets a thread that just ended leave the
        // event before the caller may destroy it.
        CMutexGuard guard(m_clMutex);
        return 1;
    }
    m_clWakeUp.Set();
    const int result = m_clFinished.Wait(P_INFINITE);
    // Taking the mutex once more lets the thread finish its last statement
    // that touches this object before the caller may delete it.
    CMutexGuard guard(m_clMutex);
    return result;
}

int CBatchThread::Pause()
{
    CMutexGuard guard(m_clMutex);
    m_ui1Paused = 1;
    return 1;
}

int CBatchThread::Resume()
{
    CMutexGuard guard(m_clMutex);
    m_ui1Paused = 0;
    return 1;
}

int CBatchThread::SetInterval(unsigned int intervalMs)
{
    CMutexGuard guard(m_clMutex);
    m_ui4Interval = intervalMs;
    return 1;
}

unsigned int CBatchThread::GetInterval()
{
    CMutexGuard guard(m_clMutex);
    return m_ui4Interval;
}

int CBatchThread::SetLastReturnCode(int code)
{
    CMutexGuard guard(m_clMutex);
    m_i4LastReturnCode = code;
    return 1;
}

int CBatchThread::GetLastReturnCode()
{
    CMutexGuard guard(m_clMutex);
    return m_i4LastReturnCode;
}
