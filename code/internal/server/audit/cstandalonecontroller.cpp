/*
 * Stores audit events in a local cache file without making the threads that log wait for the disk.
 * AddLog queues copies and sets the wake event; the thread in Run, or FlushLogs on its caller's
 * thread, drains the queue through ProcessQueue into the current file. A file that is full, idle
 * or found damaged at the start is moved to a free name and a new one is created. Where both
 * mutexes are held, m_fileMutex is taken before m_queueMutex.
 */
#include "cstandalonecontroller.h"

#include <cstring>
#include <ctime>

#include "cfile.h"
#include "pfile.h"
#include "ptime.h"

CStandaloneController::CStandaloneController(CLogManager* owner)
    : CLogHandler(owner), m_ui4IdleTimeout(0xFFFFFFFF)
{
    m_clWake.Create();
    SetThreadName("zavlogstandalone");
}

CStandaloneController::~CStandaloneController()
{
    // The thread must end first, because Run uses the file and closes it on its way out.
    Stop();
    m_pclFile.reset();
    m_clWake.Destroy();
}

int CStandaloneController::Initialize(const PString& workingDir, const PString& serviceName,
                                      CCipherHandler* cipher, unsigned int maxFileSize,
                                      unsigned int idleTimeout)
{
    m_pclFile.reset(new CCacheFile(cipher, maxFileSize));
    m_ui4IdleTimeout = idleTimeout;
    AuditLog(eLogLevelTag::CONFIG,
             "Max Cache size: " + PString(maxFileSize) + ", idle timeout(ms): " + PString(idleTimeout));
    if (serviceName.size() == 0)
    {
        return -1;
    }
    PString directory = workingDir;
    directory.TrimRight('/');
    // For example "/var/audit/" and "svc" give the base "/var/audit/svc", and the current file is
    // "/var/audit/svc.clf".
    m_sBasePath = directory.size() == 0 ? serviceName : directory + "/" + serviceName;
    unsigned int size = 0;
    // Only a file with content is opened and continued; a missing or empty one is created below.
    if (CFile::GetFileSize(GetCurrentPath(), size) == 1 && size != 0)
    {
        const int result = m_pclFile->Open(GetCurrentPath(), 1);
        if (result == -41)
        {
            // Whole records of the other mode: kept under a finished name.
            return StartNewCache();
        }
        if (result == -1 || result == -9 || result == -26 || result == -30 || result == -43)
        {
            // Torn or not a file of ours: set aside, and a new one started.
            return SetAsideCurrent(result);
        }
        // Any other failure leaves the file in place under its current name.
        return result;
    }
    return m_pclFile->Create(GetCurrentPath());
}

int CStandaloneController::GetTimeStamp(PString& stamp)
{
    stP_TIMEB now = {};
    P_getCurrentTimeB(&now);
    struct tm local = {};
    const int result = P_localtime(&now.m_i8Seconds, &local);
    if (result != 1)
    {
        return result;
    }
    char text[100] = {};
    strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    // The stamp is 14 digits of local time, a dot and the milliseconds without padding, so 7 ms
    // ends in ".7".
    stamp = PString(text) + "." + PString(static_cast<unsigned int>(now.m_ui2MilliSeconds));
    return 1;
}

int CStandaloneController::FreeName(const PString& suffix, PString& name) const
{
    PString stamp;
    const int result = GetTimeStamp(stamp);
    if (result != 1)
    {
        return result;
    }
    // Two moves within one millisecond get a running number.
    name = m_sBasePath + stamp + suffix;
    unsigned int size = 0;
    // Only -8 counts as a free name; any other result, even an error, moves on to the next number.
    // The plain name and then ".1" to ".999" are tried before -5 is returned.
    for (unsigned int n = 1; CFile::GetFileSize(name, size) != -8; ++n)
    {
        if (n == 1000)
        {
            return -5;
        }
        name = m_sBasePath + stamp + "." + PString(n) + suffix;
    }
    return 1;
}

int CStandaloneController::MoveCurrent(const PString& suffix, int reason)
{
    PString moved;
    int result = FreeName(suffix, moved);
    if (result != 1)
    {
        return result;
    }
    // Closed before the move, since the same object then creates the new file under the old path.
    m_pclFile->Close();
    result = P_moveFile(GetCurrentPath().c_str(), moved.c_str());
    if (result != 1)
    {
        return result;
    }
    // The reason is used only for this warning; a normal change of file passes 1 and logs nothing
    // here.
    if (suffix == PString(".err"))
    {
        AuditLog(eLogLevelTag::WARNING, "Damaged local audit file set aside as " + moved, reason);
    }
    return m_pclFile->Create(GetCurrentPath());
}

int CStandaloneController::StartNewCache()
{
    return MoveCurrent(".dlf", 1);
}

int CStandaloneController::SetAsideCurrent(int reason)
{
    return MoveCurrent(".err", reason);
}

int CStandaloneController::AddLog(const CLogEvent* events, unsigned int count)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (unsigned int i = 0; i < count; ++i)
        {
            m_queue.push_back(events[i]);
        }
    }
    // Set after the queue lock is released, so the woken thread does not run into it.
    m_clWake.Set();
    return 1;
}

bool CStandaloneController::IsQueueEmpty()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queue.empty();
}

int CStandaloneController::FlushLogs(unsigned int)
{
    // The time-out is not applied: the call lasts until the queue is drained or an event can be
    // neither stored nor set aside.
    const int result = ProcessQueue();
    return result == 1 && IsQueueEmpty() ? 1 : result;
}

int CStandaloneController::ProcessQueue()
{
    // Held for the whole pass. With a single drainer and AddLog adding only at the back, the event
    // read at the front is the one popped below.
    std::lock_guard<std::mutex> file(m_fileMutex);
    if (!m_pclFile)
    {
        return -1;
    }
    while (!IsQueueEmpty())
    {
        CLogEvent event;
        {
            // The event is copied under a short lock, so AddLog never waits for a disk write.
            std::lock_guard<std::mutex> lock(m_queueMutex);
            event = m_queue.front();
        }
        // The trial conversion runs on a copy, so the event itself reaches Save as it was queued.
        stLogEventRecord check = event.Record();
        if (CCacheFile::Convert(check, 1) != 1)
        {
            // It can never be stored: kept aside, so it holds back nothing.
            const int kept = SetAsideEvent(event);
            if (kept != 1)
            {
                return kept;
            }
        }
        else
        {
            unsigned int saved = 0;
            int result = m_pclFile->Save(&event.Record(), 1, saved);
            if (result == -16)
            {
                AuditLog(eLogLevelTag::INFO, "Cache reached maximum size, starting new file");
                const int rotated = StartNewCache();
                // -16 means the file is full, and saved tells whether this event still went in. If
                // it did, only the file changes; if not, it is saved again into the new file.
                if (saved == 0)
                {
                    result = rotated == 1 ? m_pclFile->Save(&event.Record(), 1, saved) : rotated;
                }
            }
            // What counts is saved, not result: an event that was not written must not be popped.
            // -31 stands in when result claims success although nothing was saved.
            if (saved == 0)
            {
                // A full disk or a failing file: the event stays queued for
                // the next pass.
                return result != 1 ? result : -31;
            }
        }
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Popped only once stored or set aside, so a failure keeps the event at the front and the
        // order intact.
        m_queue.pop_front();
    }
    return 1;
}

int CStandaloneController::SetAsideEvent(const CLogEvent& event)
{
    return CCacheFile::KeepRejectedEvent(m_sBasePath + "_rejected.err", event.Record());
}

int CStandaloneController::Stop()
{
    RequestStop();
    m_clWake.Set();
    return WaitStopped();
}

int CStandaloneController::Run()
{
    ReportRunning();
    int wait = 1;
    while (!IsStopRequested())
    {
        wait = m_clWake.Wait(m_ui4IdleTimeout);
        // 1 is a wake-up by AddLog or Stop and -4 is the idle time-out; anything else ends the
        // loop.
        if (wait != 1 && wait != -4)
        {
            AuditLog(eLogLevelTag::SEVERE, "Log cache internal error", wait);
            break;
        }
        ProcessQueue();
        // Taken only after ProcessQueue has returned, because that locks m_fileMutex itself and
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> file(m_fileMutex);
        // The record count is tested so that idle periods do not leave a trail of empty files.
        if (wait == -4 && m_pclFile && m_pclFile->GetHeader().m_ui4RecordCount != 0)
        {
            StartNewCache();
        }
    }
    // What is still queued is stored before the thread ends.
    ProcessQueue();
    {
        std::lock_guard<std::mutex> file(m_fileMutex);
        if (m_pclFile)
        {
            m_pclFile->Close();
        }
    }
    // Signalled last, since Stop may return from here on and the destructor then frees what this
    // thread uses.
    SignalStopped();
    return wait;
}
