/*
 * Attach, Detach and Notify hold one mutex throughout, so a Detach from another thread waits for a
 * running notification to end. After that the subject no longer calls the observer, unless it was
 * attached more than once.
 */
#include "cbasesubject.h"

#include <algorithm>

#include "creturncode.h"

CBaseSubject::CBaseSubject() : m_ui4State(0)
{
    m_clMutex.Create();
}

CBaseSubject::~CBaseSubject() = default;

int CBaseSubject::Attach(CBaseObserver* observer)
{
    if (observer == nullptr)
        return RC_INVALID_PARAMETER;
    const int rc = m_clMutex.Lock();
    if (rc != RC_SUCCESS)
        return rc;
    m_observers.push_back(observer);
    m_clMutex.UnLock();
    return RC_SUCCESS;
}

int CBaseSubject::Detach(CBaseObserver* observer)
{
    if (observer == nullptr)
        return RC_INVALID_PARAMETER;
    const int rc = m_clMutex.Lock();
    if (rc != RC_SUCCESS)
        return rc;
    // With A, B, A in the list, detaching A leaves B, A; the second A needs its own Detach.
    const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    // Taken before the erase, which invalidates the iterator.
    const bool found = it != m_observers.end();
    if (found)
        m_observers.erase(it);
    m_clMutex.UnLock();
    return found ? RC_SUCCESS : RC_NOT_FOUND;
}

int CBaseSubject::Notify()
{
    const int rc = m_clMutex.Lock();
    if (rc != RC_SUCCESS)
        return rc;
    // By index: an Update that wrongly changes the list must not leave us
    // walking invalid iterators.
    for (size_t i = 0; i < m_observers.size(); ++i)
        m_observers[i]->Update(this);
    m_clMutex.UnLock();
    return RC_SUCCESS;
}
