#pragma once

#include <deque>

#include "cbaseobserver.h"
#include "cmutex.h"

// The notifying side of the observer pattern. Observers are borrowed, kept
// in attachment order (duplicates allowed) and called one at a time under
// the subject's recursive mutex, in the thread that calls Notify.
class CBaseSubject
{
public:
    CBaseSubject();
    virtual ~CBaseSubject();
    CBaseSubject(const CBaseSubject&) = delete;
    CBaseSubject& operator=(const CBaseSubject&) = delete;

    // -1 for null; the mutex's failure passes through; 1.
    virtual int Attach(CBaseObserver* observer);
    // Removes the first entry of this observer; -1 for null, -8 when absent.
    virtual int Detach(CBaseObserver* observer);
    // Calls every observer's Update in list order, ignoring their results.
    virtual int Notify();

    unsigned int GetSubjectState() const { return m_ui4State; }
    void SetSubjectState(unsigned int state) { m_ui4State = state; }

private:
    std::deque<CBaseObserver*> m_observers;
    CMutex m_clMutex;
    unsigned int m_ui4State;
};
