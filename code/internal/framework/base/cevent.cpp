/*
 * Hands each operation to the matching P_ event function and remembers in m_bCreated whether the
 * destructor still has an event to destroy.
 */
#include "cevent.h"

#include <cstring>

#include "creturncode.h"

CEvent::CEvent() : m_bCreated(false)
{
    memset(&m_event, 0, sizeof(m_event));
}

CEvent::~CEvent()
{
    if (m_bCreated)
    {
        Destroy();
    }
}

int CEvent::Create()
{
    const int rc = P_createEvent(&m_event);
    if (rc == RC_SUCCESS)
    {
        m_bCreated = true;
    }
    return rc;
}

int CEvent::Set()
{
    return P_setEvent(&m_event);
}

int CEvent::Wait(unsigned int timeoutMs)
{
    return P_waitForEvent(&m_event, timeoutMs);
}

int CEvent::Destroy()
{
    const int rc = P_destroyEvent(&m_event);
    if (rc == RC_SUCCESS)
    {
        // Stays true when destroying fails, so the destructor tries again.
        m_bCreated = false;
    }
    return rc;
}
