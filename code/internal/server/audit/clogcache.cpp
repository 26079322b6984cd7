/*
 * Queues audit events in memory and moves them to numbered files, on the cache's own thread or on
 * that of a caller that stores or flushes. AddLog fills the queue and wakes Run; Store and Flush
 * try a save pass themselves first. m_saveMutex admits one pass at a time and is taken before
 * m_queueMutex, never the other way round. Large batches of records are cut into parts that
 * encryption workers and the waiting thread claim from a shared counter, and FinishStage joins the
 * outcomes in record order.
 */
#include "clogcache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include <pthread.h>

#include <openssl/crypto.h>

#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "ckeydownloader.h"
#include "cloghandler.h"
#include "pthreading.h"

CLogCache::CLogCache(const PString& name, const PString& suffix, CKeyDownloader* webManager,
                     CCryptographyManager* cryptoManager)
    : m_sName(name), m_sSuffix(suffix), m_pclCipher(nullptr), m_ui4MaxFileSize(0),
      m_pclWebManager(webManager), m_pclCryptoManager(cryptoManager), m_bStop(false), m_bSaving(false),
      m_ui4Rejected(0), m_bRunning(false)
{
    m_clStarted.Create();
    m_clStopped.Create();
    m_clWakeUp.Create();
    SetThreadName("zavlogcache");
}

CLogCache::~CLogCache()
{
    // The cache thread ends first, since its last pass may still post work to the encryption
    // workers. The events go last because Stop waits on one of them.
    Stop();
    StopEncryptWorkers();
    m_clStarted.Destroy();
    m_clStopped.Destroy();
    m_clWakeUp.Destroy();
}

int CLogCache::Initialize(const PString& basePath, CCipherHandler* handler, unsigned int maxFileSize)
{
    if (basePath.size() == 0 || maxFileSize == 0)
    {
        return -1;
    }
    m_sBasePath = basePath;
    // A null handler is allowed: StageRecords then leaves the records unencrypted and packs them
    // at their plain size.
    m_pclCipher = handler;
    m_ui4MaxFileSize = maxFileSize;
    return CheckCacheFiles();
}

int CLogCache::Start()
{
    m_bStop = false;
    const int result = Create();
    if (result != 1)
    {
        return result;
    }
    m_bRunning = true;
    return m_clStarted.Wait(0xFFFFFFFF);
}

int CLogCache::Stop()
{
    if (!m_bRunning)
    {
        return 1;
    }
    // Set before the wake-up, so that the thread finds the flag when it returns to the top of its
    // loop.
    m_bStop = true;
    m_clWakeUp.Set();
    const int result = m_clStopped.Wait(0xFFFFFFFF);
    m_bRunning = false;
    return result;
}

int CLogCache::Run()
{
    ReportRunning();
    m_clStarted.Set();
    for (;;)
    {
        if (m_bStop)
        {
            // Store what is still queued before the cache goes.
            size_t before = GetQueueSize();
            // Passes repeat only while they shrink the queue, so a full disk cannot hold up the
            // stop for good. With 500 events queued, a pass that leaves 200 is followed by
            // another; if that also leaves 200, the loss is logged and the loop ends.
            while (before != 0)
            {
                SaveQueued();
                const size_t after = GetQueueSize();
                if (after >= before)
                {
                    AuditLog(eLogLevelTag::SEVERE, "Audit events left unstored at stop in log cache " +
                                                       m_sName + ": " +
                                                       PString(static_cast<unsigned int>(after)));
                    break;
                }
                before = after;
            }
            {
                std::lock_guard<std::mutex> lock(m_queueMutex);
                m_queueChanged.notify_all();
            }
            return m_clStopped.Set();
        }
        const int wait = m_clWakeUp.Wait(0xFFFFFFFF);
        // A wait that fails outright would return at once every time, so the pause keeps this loop
        // from spinning.
        if (wait != 1 && wait != -4)
        {
            P_sleep(30000);
            continue;
        }
        SaveQueued();
    }
}

int CLogCache::SaveQueued()
{
    std::lock_guard<std::mutex> save(m_saveMutex);
    m_bSaving = true;
    const int result = SaveLogs();
    m_bSaving = false;
    // m_bSaving changes outside this lock. Taking it before the notification means a Flush that
    // has just tested the flag is already asleep and gets woken, instead of missing the signal.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queueChanged.notify_all();
    return result;
}

int CLogCache::AddLog(const CLogEvent* events, unsigned int count)
{
    if (events == nullptr && count != 0)
    {
        return -1;
    }
    {
        // One lock for the whole batch keeps its events next to each other in the queue when
        // several threads add at once.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (unsigned int i = 0; i < count; ++i)
        {
            m_queue.push_back(events[i]);
        }
    }
    m_clWakeUp.Set();
    return 1;
}

int CLogCache::Store(const CLogEvent* events, unsigned int count, unsigned int timeoutMs)
{
    if (events == nullptr && count != 0)
    {
        return -1;
    }
    {
        std::lock_guard<std::mutex> save(m_saveMutex);
        m_bSaving = true;
        // What is queued is older: it goes first.
        if (GetQueueSize() != 0)
        {
            SaveLogs();
        }
        bool kept = false;
        // Events go straight to the files only if the pass above emptied the queue. If older ones
        // are left, these line up behind them, which keeps the stored order.
        if (GetQueueSize() == 0)
        {
            kept = SaveEvents(events, count);
        }
        else
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_queue.insert(m_queue.end(), events, events + count);
        }
        m_bSaving = false;
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queueChanged.notify_all();
        if (kept)
        {
            return 1;
        }
    }
    // Reached with m_saveMutex released, which matters because Flush locks it again through
    // SaveQueued and the mutex is not recursive.
    m_clWakeUp.Set();
    return Flush(timeoutMs);
}

int CLogCache::TakeQueue(std::deque<CLogEvent>& events)
{
    // After a pass that may be writing them.
    std::lock_guard<std::mutex> save(m_saveMutex);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (CLogEvent& event : m_queue)
    {
        events.push_back(event);
    }
    m_queue.clear();
    m_queueChanged.notify_all();
    return 1;
}

size_t CLogCache::GetQueueSize()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queue.size();
}

int CLogCache::Flush(unsigned int timeoutMs)
{
    if (!m_bRunning)
    {
        // Nothing writes for a cache without its thread: store here.
        while (GetQueueSize() != 0)
        {
            const size_t before = GetQueueSize();
            SaveQueued();
            // A pass that took nothing off the queue would most likely do no better when repeated,
            // so the caller gets 0 and the events stay queued.
            if (GetQueueSize() >= before)
            {
                return 0;
            }
        }
        return 1;
    }
    SaveQueued();
    std::unique_lock<std::mutex> lock(m_queueMutex);
    if (m_queue.empty() && !m_bSaving)
    {
        return 1;
    }
    lock.unlock();
    m_clWakeUp.Set();
    // The time starts after the caller's own pass, so timeoutMs limits the waiting and not the
    // writing done above.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    lock.lock();
    while (!m_queue.empty() || m_bSaving)
    {
        if (m_queueChanged.wait_until(lock, deadline) == std::cv_status::timeout)
        {
            return (!m_queue.empty() || m_bSaving) ? -4 : 1;
        }
        // A pass has ended and left events behind, so the thread is woken for another try. This
        // repeats until the queue is empty or the deadline passes. The lock is dropped around the
        // signal, and the loop tests everything afresh afterwards.
        if (!m_queue.empty() && !m_bSaving)
        {
            lock.unlock();
            m_clWakeUp.Set();
            lock.lock();
        }
    }
    return 1;
}

PString CLogCache::GetFileName(unsigned int file) const
{
    return m_sBasePath + PString(file) + m_sSuffix;
}

PString CLogCache::Directory() const
{
    PString directory;
    PString name;
    // The base path ends in a file name prefix, not in a directory: "/data/audit/log" gives
    // "/data/audit", and a bare "log" gives the current directory.
    const int slash = m_sBasePath.find_last_of('/');
    if (slash == PString::npos)
    {
        return ".";
    }
    return m_sBasePath.substr(0, slash);
}

bool CLogCache::StartEncryptWorkers()
{
    if (!m_workers.empty())
    {
        return true;
    }
    const unsigned int cores = std::thread::hardware_concurrency();
    // One core is left for the pass's own thread: 2 cores give 1 worker, 3 give 2, and 4 or more
    // give the maximum of 3. An unknown count (0) or a single core gives none, and the pass then
    // encrypts alone.
    const unsigned int count = cores > m_ui4MaxEncryptWorkers ? m_ui4MaxEncryptWorkers : (cores > 0 ? cores - 1 : 0);
    if (count == 0)
    {
        return false;
    }
    // Parts smaller than a thread's share, so that threads free early (the
    // pass's thread after a write) take what is left.
    m_parts.assign(4 * (count + 1), stEncryptPart());
    try
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            m_workers.emplace_back(&CLogCache::EncryptWorker, this);
        }
    }
    catch (const std::system_error&)
    {
        // Without all its workers the pass runs on its own thread.
        StopEncryptWorkers();
        return false;
    }
    return true;
}

void CLogCache::StopEncryptWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_bWorkersQuit = true;
    }
    m_jobReady.notify_all();
    // Each thread is joined before the vector is cleared, as destroying a joinable std::thread
    // ends the process.
    for (std::thread& worker : m_workers)
    {
        worker.join();
    }
    m_workers.clear();
    // New workers find no part left to claim until the next job is posted.
    std::lock_guard<std::mutex> lock(m_jobMutex);
    m_bWorkersQuit = false;
    m_ui4JobParts = 0;
    m_ui4NextPart = 0;
}

unsigned int CLogCache::StageSlice(unsigned char* data, const CLogEvent* const* events, unsigned int count,
                                  unsigned long long stride)
{
    // Put in file form where it is stored: one copy a record. Strides are
    // whole cipher blocks or one record, so each record is aligned.
    static_assert(alignof(stLogEventRecord) <= 16, "records are placed 16 bytes aligned");
    for (unsigned int i = 0; i < count; ++i)
    {
        stLogEventRecord* const record = new (data + i * stride) stLogEventRecord(events[i]->Record());
        if (FormatLogRecord(*record, 1) != 1)
        {
            // The index of the failing event is also the number of good records before it: if the
            // third of five fails, 2 is returned and the last two are not touched.
            return i;
        }
    }
    return count;
}

void CLogCache::EncryptPart(unsigned int part)
{
    // Parts cover fixed ranges and the last one is cut short: with 100 records and 8 per part,
    // part 12 covers 96 to 99. Ranges and result entries do not overlap, so this runs without the
    // job lock.
    const unsigned int first = part * m_ui4JobPer;
    const unsigned int end = first + m_ui4JobPer < m_ui4JobCount ? first + m_ui4JobPer : m_ui4JobCount;
    stEncryptPart& result = m_parts[part];
    result.m_ui4Staged = 0;
    result.m_ui4Done = 0;
    result.m_i4Result = 1;
    if (first >= end)
    {
        return;
    }
    const unsigned long long stride = CCipherHandler::CipherLength(sizeof(stLogEventRecord));
    try
    {
        // Each part puts its own records in file form, then encrypts them.
        result.m_ui4Staged = StageSlice(m_pJobData + first * stride, m_pJobEvents + first, end - first, stride);
        result.m_i4Result = m_pclCipher->EncryptInPlace(m_pJobData + first * stride, sizeof(stLogEventRecord),
                                                        result.m_ui4Staged, result.m_ui4Done);
    }
    catch (...)
    {
        // Never past the job: the part counts as not encrypted.
        result.m_ui4Staged = end - first;
        // All staged but none encrypted makes FinishStage report an encryption failure. Fewer
        // staged would read as an event that has no file form, and a good event would be rejected.
        result.m_ui4Done = 0;
        result.m_i4Result = 0;
    }
}

void CLogCache::TakeParts(std::unique_lock<std::mutex>& lock)
{
    // Entered and left with the lock held; it is released only while a part is worked on.
    // m_ui4Pending counts unfinished parts, not unclaimed ones, so whoever finishes last wakes
    // FinishStage, even if another thread claimed the last part.
    while (m_ui4NextPart < m_ui4JobParts)
    {
        const unsigned int part = m_ui4NextPart++;
        lock.unlock();
        EncryptPart(part);
        lock.lock();
        if (--m_ui4Pending == 0)
        {
            m_jobDone.notify_all();
        }
    }
}

void CLogCache::EncryptWorker()
{
    // As every thread of the daemon: named, without the stop signals, and
    // no exception leaves it (a part that throws counts as not encrypted).
    pthread_setname_np(pthread_self(), "zavlogencrypt");
    P_blockThreadSignals();
    std::unique_lock<std::mutex> lock(m_jobMutex);
    for (;;)
    {
        m_jobReady.wait(lock, [&] { return m_bWorkersQuit || m_ui4NextPart < m_ui4JobParts; });
        // Quitting wins over parts still unclaimed.
        if (m_bWorkersQuit)
        {
            return;
        }
        TakeParts(lock);
    }
}

unsigned int CLogCache::StageRecords(unsigned char* data, const CLogEvent* const* events, unsigned int count,
                                    bool& reject, int& result)
{
    // The calling thread does the whole job itself when there is no cipher, fewer than 32 records
    // or no worker.
    if (PostStage(data, events, count))
    {
        return FinishStage(reject, result);
    }
    reject = false;
    result = 1;
    const unsigned long long stride =
        m_pclCipher != nullptr ? CCipherHandler::CipherLength(sizeof(stLogEventRecord)) : sizeof(stLogEventRecord);
    const unsigned int staged = StageSlice(data, events, count, stride);
    unsigned int done = staged;
    if (m_pclCipher != nullptr && staged != 0)
    {
        result = m_pclCipher->EncryptInPlace(data, sizeof(stLogEventRecord), staged, done);
    }
    // The event behind the ready ones is to blame only if everything staged was also encrypted.
    // With 10 events, 6 staged and 6 done, the seventh is rejected; with 6 staged and 4 done,
    // result carries the failure and nothing is rejected.
    reject = done == staged && staged < count;
    return done;
}

bool CLogCache::PostStage(unsigned char* data, const CLogEvent* const* events, unsigned int count)
{
    if (m_pclCipher == nullptr || count < m_ui4ParallelRecords || !StartEncryptWorkers())
    {
        return false;
    }
    const unsigned int most = static_cast<unsigned int>(m_parts.size());
    // Rounding up keeps the number of parts within m_parts, and at least 8 records make a part
    // worth claiming. With 16 entries, 100 records give 8 per part and 13 parts, while 1000 give
    // 63 per part and 16 parts.
    const unsigned int per = std::max((count + most - 1) / most, 8u);
    const unsigned int parts = (count + per - 1) / per;
    {
        // The job before must have gone through FinishStage, since its fields are overwritten
        // here. The data and the event pointers have to stay in place until FinishStage returns,
        // because workers use them without the lock.
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_pJobData = data;
        m_pJobEvents = events;
        m_ui4JobCount = count;
        m_ui4JobPer = per;
        m_ui4Pending = parts;
        m_ui4NextPart = 0;
        m_ui4JobParts = parts;
    }
    m_jobReady.notify_all();
    return true;
}

unsigned int CLogCache::FinishStage(bool& reject, int& result)
{
    reject = false;
    result = 1;
    const unsigned int parts = m_ui4JobParts;
    const unsigned int count = m_ui4JobCount;
    {
        std::unique_lock<std::mutex> lock(m_jobMutex);
        // The caller works on open parts before it waits, so the job gets done even if no worker
        // is scheduled in time.
        TakeParts(lock);
        m_jobDone.wait(lock, [&] { return m_ui4Pending == 0; });
    }
    // Records count as ready only up to the first that is not: one that
    // could not be staged is rejected, one not encrypted fails the rest.
    unsigned int done = 0;
    for (unsigned int part = 0; part < parts; ++part)
    {
        const unsigned int first = part * m_ui4JobPer;
        const unsigned int size = first >= count ? 0 : (count - first < m_ui4JobPer ? count - first : m_ui4JobPer);
        const stEncryptPart& outcome = m_parts[part];
        // The sum stops at the first short part, even if later parts succeeded, because the ready
        // records must be unbroken from the first. With 8 per part, a full part followed by one
        // with 5 done gives 13.
        done += outcome.m_ui4Done;
        if (outcome.m_ui4Done < size)
        {
            if (outcome.m_ui4Done < outcome.m_ui4Staged)
            {
                // A part that fell short while its result still says 1 is reported as 0, so that
                // the failure is not taken for success.
                result = outcome.m_i4Result != 1 ? outcome.m_i4Result : 0;
            }
            else
            {
                reject = true;
            }
            break;
        }
    }
    return done;
}
