#include "pthreading.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <queue>
#include <vector>

#include "creturncode.h"
#include "psystem.h"

namespace
{
void fillStopSignals(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGPIPE);
    sigaddset(set, SIGABRT);
}

int initMutex(pthread_mutex_t* mutex, int type)
{
    if (mutex == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
    {
        return RC_FAILED;
    }
    int rc = RC_FAILED;
    if (pthread_mutexattr_settype(&attr, type) == 0 && pthread_mutex_init(mutex, &attr) == 0)
    {
        rc = RC_SUCCESS;
    }
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int threadFailure(int err, stP_RETURNINFO* info)
{
    if (info != nullptr)
    {
        P_getReturnInfo(err, info);
    }
    return RC_FAILED;
}
} // namespace

int P_createThreadEx(P_THREAD_START start, void* arg, pthread_t* handle, stP_RETURNINFO* info)
{
    if (start == nullptr || handle == nullptr)
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Invalid parameter!", info->m_szMessage);
        }
        return RC_INVALID_PARAMETER;
    }
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
    {
        return threadFailure(err, info);
    }
    err = pthread_attr_setstacksize(&attr, P_THREAD_STACK_SIZE);
    if (err == 0)
    {
        err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    if (err == 0)
    {
        // The new thread inherits the creator's mask: block the stop signals
        // around the creation so they never land in a worker.
        sigset_t stop;
        sigset_t previous;
        fillStopSignals(&stop);
        const bool masked = pthread_sigmask(SIG_BLOCK, &stop, &previous) == 0;
        err = pthread_create(handle, &attr, start, arg);
        if (masked)
        {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    pthread_attr_destroy(&attr);
    return err == 0 ? RC_SUCCESS : threadFailure(err, info);
}

int P_createThread(P_THREAD_START start, void* arg, pthread_t* handle)
{
    return P_createThreadEx(start, arg, handle, nullptr);
}

int P_closeThread(pthread_t* handle)
{
    if (handle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *handle = 0;
    return RC_SUCCESS;
}

int P_blockThreadSignals()
{
    sigset_t stop;
    fillStopSignals(&stop);
    return pthread_sigmask(SIG_BLOCK, &stop, nullptr) == 0 ? RC_SUCCESS : RC_FAILED;
}

int P_getCurrentThreadId(unsigned int* id)
{
    if (id == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *id = static_cast<unsigned int>(pthread_self());
    return RC_SUCCESS;
}

int P_createMutex(pthread_mutex_t* mutex)
{
    return initMutex(mutex, PTHREAD_MUTEX_RECURSIVE);
}

int P_createMutexNonRecursive(pthread_mutex_t* mutex)
{
    return initMutex(mutex, PTHREAD_MUTEX_ERRORCHECK);
}

int P_lockMutex(pthread_mutex_t* mutex)
{
    if (mutex == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return pthread_mutex_lock(mutex) == 0 ? RC_SUCCESS : RC_FAILED;
}

int P_unlockMutex(pthread_mutex_t* mutex)
{
    if (mutex == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return pthread_mutex_unlock(mutex) == 0 ? RC_SUCCESS : RC_FAILED;
}

int P_destroyMutex(pthread_mutex_t* mutex)
{
    if (mutex == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return pthread_mutex_destroy(mutex) == 0 ? RC_SUCCESS : RC_FAILED;
}

int P_createEvent(stP_EVENT* event)
{
    if (event == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    event->m_i4Signaled = 0;
    const int rc = P_createMutexNonRecursive(&event->m_mutex);
    if (rc == RC_SUCCESS)
    {
        pthread_cond_init(&event->m_cond, nullptr);
    }
    return rc;
}

int P_setEvent(stP_EVENT* event)
{
    if (event == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (P_lockMutex(&event->m_mutex) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    event->m_i4Signaled = 1;
    // Signalled before the unlock: once the mutex is free a waiter may return
    // and its owner destroy the event (a finishing thread's last act), so the
    // event must not be touched after it.
    pthread_cond_signal(&event->m_cond);
    return P_unlockMutex(&event->m_mutex);
}

void P_eventDeadline(const struct timeval& now, unsigned int timeoutMs, struct timespec* deadline)
{
    deadline->tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
    long long nsec =
        static_cast<long long>(now.tv_usec) * 1000 + static_cast<long long>(timeoutMs % 1000) * 1000000;
    if (nsec >= 1000000000LL)
    {
        nsec -= 1000000000LL;
        deadline->tv_sec += 1;
    }
    deadline->tv_nsec = static_cast<long>(nsec);
}

int P_waitForEvent(stP_EVENT* event, unsigned int timeoutMs)
{
    if (event == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int locked = P_lockMutex(&event->m_mutex);
    if (locked != RC_SUCCESS)
    {
        return locked;
    }
    int rc = RC_SUCCESS;
    if (timeoutMs == P_INFINITE)
    {
        while (event->m_i4Signaled == 0 && rc == RC_SUCCESS)
        {
            const int err = pthread_cond_wait(&event->m_cond, &event->m_mutex);
            if (err != 0 && err != EINTR)
            {
                rc = err == ETIMEDOUT ? RC_TIMEOUT : RC_FAILED;
            }
        }
    }
    else
    {
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct timespec deadline;
        P_eventDeadline(now, timeoutMs, &deadline);
        while (event->m_i4Signaled == 0 && rc == RC_SUCCESS)
        {
            const int err = pthread_cond_timedwait(&event->m_cond, &event->m_mutex, &deadline);
            if (err != 0 && err != EINTR)
            {
                rc = err == ETIMEDOUT ? RC_TIMEOUT : RC_FAILED;
            }
        }
    }
    // A set that landed while the wait was timing out still counts: the flag
    // is tested under the mutex after the wait, whatever ended it.
    if (event->m_i4Signaled != 0)
    {
        rc = RC_SUCCESS;
    }
    event->m_i4Signaled = 0;
    P_unlockMutex(&event->m_mutex);
    return rc;
}

int P_destroyEvent(stP_EVENT* event)
{
    if (event == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    event->m_i4Signaled = 0;
    pthread_cond_destroy(&event->m_cond);
    return P_destroyMutex(&event->m_mutex);
}

int P_sleep(int ms)
{
    if (ms < 0)
    {
        ms = 0;
    }
    return poll(nullptr, 0, ms) == 0 ? RC_SUCCESS : RC_FAILED;
}

namespace
{

// Numbers of living threads. Threads come and go (connection threads, a
// benchmark's runs), so numbers handed out once each would soon leave two
// of a few busy threads on one shard of a table; a thread takes the lowest
// free number and gives it back when it ends. Never destroyed: threads may
// end after the statics are gone.
class CThreadNumbers
{
public:
    static CThreadNumbers& Instance()
    {
        static CThreadNumbers* const numbers = new CThreadNumbers();
        return *numbers;
    }

    unsigned int Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty())
            return m_ui4Next++;
        const unsigned int number = m_free.top();
        m_free.pop();
        return number;
    }

    void Give(unsigned int number)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push(number);
    }

private:
    std::mutex m_mutex;
    unsigned int m_ui4Next = 0;
    std::priority_queue<unsigned int, std::vector<unsigned int>, std::greater<unsigned int>> m_free;
};

struct stThreadNumber
{
    stThreadNumber() : m_ui4Number(CThreadNumbers::Instance().Take())
    {
        g_ui4ThreadNumberPlusOne = m_ui4Number + 1;
    }
    ~stThreadNumber()
    {
        // Later exit handlers of this thread (destructors of thread-locals
        // made before the number) still ask; they must not answer with a
        // number another thread may take now.
        g_ui4ThreadNumberPlusOne = kThreadNumberAfterEnd + 1;
        CThreadNumbers::Instance().Give(m_ui4Number);
    }
    const unsigned int m_ui4Number;
};

} // namespace

__thread unsigned int g_ui4ThreadNumberPlusOne = 0;

unsigned int P_takeThreadNumber()
{
    thread_local const stThreadNumber number;
    return number.m_ui4Number;
}

unsigned int P_threadSlot(unsigned int slots)
{
    static std::atomic<unsigned int> next{0};
    // Constant-initialised, so a call needs no guard of a dynamic
    // initialisation; numbered on first use.
    thread_local unsigned int mine = 0;
    if (mine == 0)
        mine = next.fetch_add(1, std::memory_order_relaxed) + 1;
    // Slot counts are mostly powers of two: a mask, not a division.
    return (slots & (slots - 1)) == 0 ? (mine - 1) & (slots - 1) : (mine - 1) % slots;
}
