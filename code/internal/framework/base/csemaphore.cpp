/*
 * Wraps the P_ semaphore calls around one handle: each wrapper passes it with a zeroed return
 * info, and Check records the message when the result is not 1, then hands the result on
 * unchanged. Create or Open comes first, since the other calls work on that handle, and the
 * destructor closes it. CSemaphoreGuard pairs a take in its constructor with the matching release
 * in its destructor.
 */
#include "csemaphore.h"

CSemaphore::CSemaphore() : m_stSemaphore{-1, 0} {}

CSemaphore::~CSemaphore()
{
    Close();
}

// Success leaves earlier error info in place, so read it only after a result other than 1.
int CSemaphore::Check(int result, const stP_RETURNINFO& info)
{
    if (result != 1)
    {
        SetErrorInfo(info);
    }
    return result;
}

int CSemaphore::Create(unsigned int key, int count, unsigned int* permission, long long* group)
{
    stP_RETURNINFO info{};
    // The P_ call is evaluated before Check's body runs, so info already holds its message when
    // Check reads it.
    return Check(P_createSemaphore(&m_stSemaphore, key, count, permission, group, info.m_szMessage), info);
}

int CSemaphore::Open(unsigned int key, int count)
{
    stP_RETURNINFO info{};
    // Only a count of 1 takes the single-semaphore call, which gets no count.
    const int result = count == 1 ? P_openSemaphore(&m_stSemaphore, key, info.m_szMessage)
                                  : P_openAllSemaphore(&m_stSemaphore, key, count, info.m_szMessage);
    return Check(result, info);
}

int CSemaphore::SetAccess(unsigned int* permission, long long* group)
{
    stP_RETURNINFO info{};
    return Check(P_setSemaphoreAccess(&m_stSemaphore, permission, group, info.m_szMessage), info);
}

int CSemaphore::Get()
{
    stP_RETURNINFO info{};
    return Check(P_getSemaphore(&m_stSemaphore, info.m_szMessage), info);
}

int CSemaphore::Release()
{
    stP_RETURNINFO info{};
    return Check(P_releaseSemaphore(&m_stSemaphore, info.m_szMessage), info);
}

int CSemaphore::GetAll()
{
    stP_RETURNINFO info{};
    return Check(P_getAllSemaphore(&m_stSemaphore, info.m_szMessage), info);
}

int CSemaphore::ReleaseAll()
{
    stP_RETURNINFO info{};
    return Check(P_releaseAllSemaphore(&m_stSemaphore, info.m_szMessage), info);
}

int CSemaphore::SetVal(int value)
{
    if (P_hasChangeSemaphoreCapability() != 1)
    {
        return 0;
    }
    stP_RETURNINFO info{};
    return Check(P_setSemaphoreValue(&m_stSemaphore, value, info.m_szMessage), info);
}

int CSemaphore::GetVal(int* value)
{
    stP_RETURNINFO info{};
    return Check(P_getSemaphoreValue(&m_stSemaphore, value, info.m_szMessage), info);
}

int CSemaphore::Close()
{
    stP_RETURNINFO info{};
    return Check(P_closeSemaphore(&m_stSemaphore, info.m_szMessage), info);
}

CSemaphoreGuard::CSemaphoreGuard(CSemaphore& semaphore, eMode mode)
    : m_clSemaphore(semaphore), m_eMode(mode),
      m_i4Result(mode == eWriter ? semaphore.GetAll() : semaphore.Get())
{
}

CSemaphoreGuard::~CSemaphoreGuard()
{
    // Gives back only what was taken: a release after a failed take would raise the count by units
    // never held.
    if (m_i4Result == 1)
    {
        if (m_eMode == eWriter)
        {
            m_clSemaphore.ReleaseAll();
        }
        else
        {
            m_clSemaphore.Release();
        }
    }
}
