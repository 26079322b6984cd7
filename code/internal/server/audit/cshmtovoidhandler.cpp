/*
 * Keeps the log share empty by discarding what writers put there. Run polls the share and calls
 * Pass when it holds records; Pass works on the header under the semaphore and wakes the writers
 * afterwards. Stop sets the wake event so that a waiting loop sees the request at once.
 */
#include "cshmtovoidhandler.h"

#include <cstring>

#include "ccommunicationhandler.h"
#include "csemaphore.h"
#include "pzavlog.h"

CShmToVoidHandler::CShmToVoidHandler(CLogManager* owner, CCommunicationHandler* connection,
                                     CSemaphore* semaphore)
    : CLogHandler(owner), m_pclConnection(connection), m_pclSemaphore(semaphore), m_clShare(0u),
      m_ui4Discarded(0)
{
    m_clWake.Create();
    SetThreadName("zavlogvoid");
}

CShmToVoidHandler::~CShmToVoidHandler()
{
    // The connection is owned here; the semaphore is not and must outlive the handler's thread.
    delete m_pclConnection;
    m_clWake.Destroy();
}

int CShmToVoidHandler::Stop()
{
    RequestStop();
    m_clWake.Set();
    return WaitStopped();
}

bool CShmToVoidHandler::ExistsLogs()
{
    // Only a hint for Run: Pass reads the header again once it holds the semaphore.
    return ShareHoldsRecords(m_pclConnection);
}

int CShmToVoidHandler::Pass()
{
    if (m_pclConnection == nullptr)
    {
        AuditLog(eLogLevelTag::WARNING, "Reader handler null in log to void!\n", 0);
        return 0;
    }
    if (m_pclSemaphore == nullptr || TakeShare(m_pclSemaphore) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to get semaphore in log to void!\n", 0);
        return -3;
    }
    stLogShareHeader header{};
    int result = ReadShareHeader(m_pclConnection, header, "Failed to read data in log to void!\n");
    // Remembered separately, because result is reused for the write below. An empty share skips
    // the write and still gives 1.
    const bool emptied = result == 1 && header.m_ui4Count != 0;
    if (emptied)
    {
        // Only the header matters: the records are not looked at.
        m_ui4Discarded += header.m_ui4Count;
        result = WriteEmptyShareHeader(m_pclConnection);
    }
    if (GiveShare(m_pclSemaphore) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to release semaphore in log to void!\n", 0);
    }
    // Writers are woken after the semaphore is given back, so they do not wake just to wait for
    // it, and only if the empty header was written.
    if (emptied && result == 1)
    {
        WakeShareWriters(m_pclConnection);
    }
    return result;
}

int CShmToVoidHandler::Run()
{
    ReportRunning();
    AuditLog(eLogLevelTag::INFO, "Log reader running");
    for (;;)
    {
        if (IsStopRequested())
        {
            const int set = SignalStopped();
            AuditLog(eLogLevelTag::INFO, "Log from ZAV to void stopped");
            return set;
        }
        if (!ExistsLogs())
        {
            m_clWake.Wait(100);
            continue;
        }
        if (Pass() != 1)
        {
            // A failure waits longer than an empty share, 500 ms against 100, so a lasting fault
            // does not flood the log. After a good pass the share is checked again at once.
            m_clWake.Wait(500);
        }
    }
}
