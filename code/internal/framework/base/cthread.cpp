/*
 * Starts a thread on StartRoutine with the object itself as argument; StartRoutine names the
 * thread and calls Run. Create keeps the handle for the destructor to close, while the thread id
 * is known only once Run calls ReportRunning.
 */
#include "cthread.h"

#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <string>

#include "creturncode.h"
#include "psystem.h"
#include "pthreading.h"

CThread::CThread() : m_bCreated(false), m_hThread(0), m_ui4ThreadId(0), m_szName("zavworker") {}

CThread::~CThread()
{
    if (m_bCreated)
    {
        P_closeThread(&m_hThread);
    }
}

void CThread::SetThreadName(const char* name)
{
    // Zeroing all 16 bytes and copying at most 15 keeps the name terminated; a null name leaves it
    // empty, and StartRoutine then sets none.
    memset(m_szName, 0, sizeof(m_szName));
    if (name != nullptr)
    {
        strncpy(m_szName, name, sizeof(m_szName) - 1);
    }
}

int CThread::Create(stP_RETURNINFO* info)
{
    const int rc = P_createThreadEx(&CThread::StartRoutine, this, &m_hThread, info);
    if (rc == RC_SUCCESS)
    {
        m_bCreated = true;
    }
    return rc;
}

int CThread::ReportRunning()
{
    unsigned int id = 0;
    m_ui4ThreadId = P_getCurrentThreadId(&id) == RC_SUCCESS ? id : 0;
    return P_blockThreadSignals();
}

void* CThread::StartRoutine(void* argument)
{
    if (argument == nullptr)
    {
        return nullptr;
    }
    CThread* thread = static_cast<CThread*>(argument);
    if (thread->m_szName[0] != 0)
    {
        pthread_setname_np(pthread_self(), thread->m_szName);
    }
    // An exception leaving a thread's start function would terminate the whole process, so it is
    // logged and only this thread ends.
    try
    {
        thread->Run();
    }
    catch (abi::__forced_unwind&)
    {
        // Thread cancellation unwinds through here and must go on.
        throw;
    }
    catch (const std::exception& e)
    {
        P_log(2, (std::string("Thread ended by an exception: ") + e.what()).c_str());
    }
    catch (...)
    {
        P_log(2, "Thread ended by an unknown exception");
    }
    return nullptr;
}
