/*
 * Gives the owner of a periodic job one object to start, pause, resume and stop it by, with the
 * event it was made for.
 */
#pragma once

#include "cactionevent.h"
#include "cbasehandler.h"
#include "cbatchthread.h"

class CBaseApplication;

// One periodic job: owns its timer thread.
class CBatchHandler : public CBaseHandler
{
public:
    CBatchHandler(CBaseApplication* application, const CActionEvent& event, unsigned int intervalMs,
                  unsigned char paused, unsigned char runAtStart);
    // A copy would delete the same thread object twice.
    CBatchHandler(const CBatchHandler&) = delete;
    CBatchHandler& operator=(const CBatchHandler&) = delete;
    ~CBatchHandler() override;

    // Starts the timer thread; 1 on success.
    int Initialize();
    // Waits for a running action to return, so a call from the job's own thread would wait for
    // itself.
    int Terminate() override;
    int Pause();
    int Resume();
    int GetActionEvent(CActionEvent& event) const;
    // Ownership stays here: the pointer is dead once the handler is deleted.
    CBatchThread* GetThread() { return m_pclThread; }

private:
    CBatchThread* m_pclThread;
    CActionEvent m_clEvent;
};
