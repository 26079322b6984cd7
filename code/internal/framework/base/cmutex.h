#pragma once

#include <pthread.h>

// Recursive mutex: the thread that holds it may lock it again and must
// unlock it as often. Create before use; lock through CMutexGuard.
class CMutex
{
public:
    CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    virtual ~CMutex();

    // Marks the mutex alive (also when the initialisation fails) and
    // initialises it. 1, 0.
    int Create();
    int Lock();
    int UnLock();
    int Destroy();
    // alive = 1 between Create and Destroy, else 0. 1.
    int IsAlive(int& alive) const;

private:
    int m_i4State;
    pthread_mutex_t m_mutex;
};
