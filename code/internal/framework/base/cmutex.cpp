#include "cmutex.h"

#include <cstring>

#include "creturncode.h"
#include "pthreading.h"

CMutex::CMutex() : m_i4State(0)
{
    memset(&m_mutex, 0, sizeof(m_mutex));
}

CMutex::~CMutex()
{
    Destroy();
}

int CMutex::Create()
{
    m_i4State = 1;
    return P_createMutex(&m_mutex);
}

int CMutex::Lock()
{
    return P_lockMutex(&m_mutex);
}

int CMutex::UnLock()
{
    return P_unlockMutex(&m_mutex);
}

int CMutex::Destroy()
{
    m_i4State = 0;
    const int rc = P_destroyMutex(&m_mutex);
    // A destroyed mutex left as all zero bytes is safe to destroy again.
    memset(&m_mutex, 0, sizeof(m_mutex));
    return rc;
}

int CMutex::IsAlive(int& alive) const
{
    alive = m_i4State == 1 ? 1 : 0;
    return RC_SUCCESS;
}
