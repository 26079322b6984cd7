#pragma once

#include <atomic>

#include "cactionevent.h"
#include "cevent.h"
#include "cmutex.h"
#include "cthread.h"

class CBaseApplication;

// Timer thread of one periodic job: waits the interval, then hands the event
// to the application's OnActionEvent unless paused. The period is the
// interval plus the action's own time.
class CBatchThread : public CThread
{
public:
    CBatchThread(CBaseApplication* application, const CActionEvent& event, unsigned int intervalMs,
                 unsigned char paused, unsigned char runAtStart);
    ~CBatchThread() override;

    int Run() override;
    // Wakes the thread and waits until it has left its loop; 1 at once when
    // it is not running.
    int Stop() override;
    // Starts the thread; the running flag is set before the thread exists,
    // so a Stop right after Start always waits for it.
    int Start();

    int Pause();
    int Resume();
    int SetInterval(unsigned int intervalMs);
    unsigned int GetInterval();
    int SetLastReturnCode(int code);
    int GetLastReturnCode();

private:
    CMutex m_clMutex;
    CEvent m_clWakeUp;
    CEvent m_clFinished;
    CBaseApplication* m_pclApplication;
    CActionEvent m_clEvent;
    unsigned int m_ui4Interval;
    int m_i4LastReturnCode;
    unsigned char m_ui1RunAtStart;
    std::atomic<unsigned char> m_ui1Paused;
    std::atomic<unsigned int> m_ui4Running;
};
