#pragma once

#include "pthreading.h"

// Auto-reset event for one waiter: Set wakes at most one Wait, and the Wait
// that returns clears the flag. Several Sets before a Wait count as one; a
// Set before the Wait is kept for it.
class CEvent
{
public:
    CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    virtual ~CEvent();

    int Create();
    int Set();
    // 1 when set, -4 on time-out, 0 on another failure; P_INFINITE
    // (0xFFFFFFFF) waits without limit.
    int Wait(unsigned int timeoutMs);
    int Destroy();

private:
    stP_EVENT m_event;
    bool m_bCreated;
};
