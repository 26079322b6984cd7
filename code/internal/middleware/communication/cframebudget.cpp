/*
 * Limits the bytes that large frames hold together: Take waits for room and Give makes it. Each
 * successful Take needs a Give of the same size.
 */
#include "cframebudget.h"

#include <chrono>

#include "creturncode.h"

void CFrameBudget::SetLimit(unsigned long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ui8Limit = bytes;
    // A higher limit may let waiting calls through.
    m_freed.notify_all();
}

unsigned long long CFrameBudget::GetLimit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ui8Limit;
}

int CFrameBudget::Take(unsigned long long bytes, unsigned int waitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Could never fit, so it fails without waiting. With limit 100 and 70 used, 101 fails here
    // while 40 waits.
    if (bytes > m_ui8Limit)
    {
        return RC_TIMEOUT;
    }
    ++m_ui4Waiting;
    const bool room = m_freed.wait_for(lock, std::chrono::milliseconds(waitMs),
                                       [&] { return m_ui8Used + bytes <= m_ui8Limit; });
    --m_ui4Waiting;
    if (!room)
    {
        return RC_TIMEOUT;
    }
    m_ui8Used += bytes;
    return RC_SUCCESS;
}

void CFrameBudget::Give(unsigned long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stops at zero instead of wrapping.
    m_ui8Used = bytes < m_ui8Used ? m_ui8Used - bytes : 0;
    m_freed.notify_all();
}

unsigned long long CFrameBudget::InUse()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ui8Used;
}

unsigned int CFrameBudget::Waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ui4Waiting;
}
