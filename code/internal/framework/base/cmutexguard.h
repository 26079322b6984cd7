#pragma once

#include "cmutex.h"

// Holds a CMutex for the guard's scope.
class CMutexGuard
{
public:
    explicit CMutexGuard(CMutex& mutex) : m_mutex(mutex), m_bLocked(mutex.Lock() == 1) {}
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;
    ~CMutexGuard()
    {
        if (m_bLocked)
        {
            m_mutex.UnLock();
        }
    }

    // False when the lock could not be taken.
    bool IsLocked() const { return m_bLocked; }

private:
    CMutex& m_mutex;
    bool m_bLocked;
};
