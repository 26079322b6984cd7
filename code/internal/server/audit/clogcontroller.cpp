/*
 * Sets up the controller, takes in events from other threads and shuts everything down. Initialize
 * takes over the sender and the connection, finds the active cipher, loads the saved position and
 * moves away files of another key before it starts the caches and, last, the sender. AddLog,
 * StoreLogs and FlushLogs share m_clMutex with a key change, during which there may be no caches;
 * events then wait in m_held until StartCaches hands them over. Where both mutexes are needed,
 * m_clInfoMutex is taken inside m_clMutex.
 */
#include "clogcontroller.h"

#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "ccachefile.h"
#include "ccipherhandler.h"
#include "ccommunicationhandler.h"
#include "ccryptographymanager.h"
#include "cfile.h"
#include "cmutexguard.h"
#include "csendlog.h"

const char* const CLogController::m_tsInfoFile = "loginfo.dat";

// In m_ui4Write and m_ui4Read, 1 stands for cache "a" and 2 for cache "b"; the two start out
// different.
CLogController::CLogController(CLogManager* owner)
    : CLogHandler(owner), m_pclSender(nullptr), m_pclConnection(nullptr), m_pclCryptoManager(nullptr),
      m_pclObserved(nullptr), m_pclCipher(nullptr), m_pclWebManager(nullptr), m_bKeyChange(false),
      m_ui4Write(1), m_ui4Read(2), m_ui4File(1), m_ui4Sent(0), m_ui4Counter(0), m_i4InfoFd(-1),
      m_ui4PollMs(30000),
      m_ui4BatchSize(100), m_ui4ResendMs(1000), m_ui4MaxFileSize(0)
{
    m_clMutex.Create();
    m_clInfoMutex.Create();
    m_clWake.Create();
    SetThreadName("zavlogcontrol");
}

CLogController::~CLogController()
{
    // A manager that outlives the controller must not call it afterwards.
    if (m_pclObserved != nullptr)
    {
        m_pclObserved->Detach(this);
    }
    // The thread uses the caches and the sender, so it has to end before they are freed.
    Stop();
    m_pclCacheA.reset();
    m_pclCacheB.reset();
    delete m_pclSender;
    // Still set only when the setup ended before the sender was given the connection; otherwise it
    // is null and the delete does nothing.
    delete m_pclConnection;
    CloseInfo();
    m_clWake.Destroy();
    m_clInfoMutex.Destroy();
    m_clMutex.Destroy();
}

PString CLogController::GetInfoPath() const
{
    return m_sWorkingDir + m_sPrefix + InfoFileName();
}

void CLogController::GetPosition(unsigned int& write, unsigned int& read, unsigned int& file,
                                 unsigned int& sent, unsigned int& counter) const
{
    write = m_ui4Write;
    read = m_ui4Read;
    file = m_ui4File;
    sent = m_ui4Sent;
    counter = m_ui4Counter;
}

void CLogController::SetIntervals(unsigned int pollMs, unsigned int resendMs)
{
    m_ui4PollMs = pollMs;
    m_ui4ResendMs = resendMs;
}

// With -1 nothing has been taken over and the caller keeps sender and handler. Past that check
// both belong to the controller, even if a later step of the setup fails.
int CLogController::InitializeCommon(const PString& workingDir, const PString& prefix, CSendLog* sender,
                                     CCommunicationHandler* handler, unsigned int pollSeconds,
                                     unsigned int batchSize, unsigned int resendMs, unsigned int maxFileSize)
{
    if (prefix.size() == 0 || sender == nullptr || handler == nullptr)
    {
        return -1;
    }
    m_sPrefix = prefix;
    m_pclSender = sender;
    m_pclConnection = handler;
    m_ui4MaxFileSize = maxFileSize;
    m_sWorkingDir = workingDir;
    m_sWorkingDir.TrimRight('/');
    // File names are appended directly, so a folder needs its slash. An empty one stays empty and
    // gives paths relative to the current folder.
    if (m_sWorkingDir.size() != 0)
    {
        m_sWorkingDir += "/";
    }
    // Multiplied in 64 bits: 4294968 seconds would wrap to 704 ms in 32 bits, but here exceed the
    // limit and become 60000. 45 gives 45000, and 0 gives the default of 30000.
    unsigned long long poll = static_cast<unsigned long long>(pollSeconds) * 1000ull;
    m_ui4PollMs = poll > 60000 ? 60000 : poll == 0 ? 30000 : static_cast<unsigned int>(poll);
    // A value out of range falls back to the default instead of the nearest limit: a batch size of
    // 0 or 10000 becomes 100.
    m_ui4BatchSize = batchSize >= 1 && batchSize <= 9999 ? batchSize : 100;
    m_ui4ResendMs = resendMs >= 1 && resendMs <= 9999 ? resendMs : 1000;
    for (stBatch& batch : m_batches)
    {
        batch.m_events.reset(new CLogEvent[m_ui4BatchSize]);
    }
    return 1;
}

int CLogController::Initialize(const PString& workingDir, const PString& prefix, CSendLog* sender,
                               CCommunicationHandler* handler, unsigned int pollSeconds,
                               unsigned int batchSize, unsigned int resendMs,
                               CCryptographyManager* cryptoManager, unsigned int maxFileSize)
{
    int result =
        InitializeCommon(workingDir, prefix, sender, handler, pollSeconds, batchSize, resendMs, maxFileSize);
    if (result != 1)
    {
        return result;
    }
    result = AttachCipherAndLoadInfo(cryptoManager);
    if (result != 1)
    {
        return result;
    }
    if (m_pclCipher != nullptr)
    {
        std::deque<PString> files;
        ListCacheFiles(m_sWorkingDir, m_sPrefix, "dat", files);
        // Any result but 1 leads to the move, so a file that cannot be opened has the same effect
        // as one with another key id.
        if (CheckKekIdInCacheFiles(m_pclCipher->GetKekID(), files) != 1)
        {
            // Written under another key: the records not yet sent go to
            // the controller for earlier keys.
            CLogCache read(m_ui4Read == 1 ? "a" : "b", Suffix(), nullptr, nullptr);
            // No cipher is needed, as records are deleted or copied in their stored form.
            read.Initialize(m_sWorkingDir + m_sPrefix + (m_ui4Read == 1 ? "a" : "b"), nullptr, 0xFFFFFFFF);
            // Files before the read position are already sent. With m_ui4File 3 and m_ui4Sent 40,
            // files 1 and 2 are deleted and file 3 loses its first 40 records.
            for (unsigned int n = 1; n < m_ui4File; ++n)
            {
                read.DeleteFile(n);
            }
            MoveRemainder(read, m_ui4File, m_ui4Sent);
            files.clear();
            // Listed again because the steps above may have removed some of the files.
            ListCacheFiles(m_sWorkingDir, m_sPrefix, "dat", files);
            RenameCacheFiles(files);
            // The position starts afresh, but the counter goes on: XML lists are not moved, and a
            // repeated number would overwrite one.
            SaveInfo(1, 2, 1, 0, m_ui4Counter);
            LoadInfo();
        }
    }
    result = StartCaches();
    if (result != 1)
    {
        return result;
    }
    // Cleared before the call, so the destructor leaves the connection alone whatever the sender's
    // Initialize returns.
    m_pclConnection = nullptr;
    return m_pclSender->Initialize(handler);
}

// Leaves cache empty unless it was both initialized and started, so a non-null cache is a running
// one.
int CLogController::CreateLogCache(const PString& name, std::unique_ptr<CLogCache>& cache)
{
    // Both controllers' caches reach the earlier keys already loaded (XML
    // lists written before a key change); only the earlier-key one fetches.
    cache.reset(new CLogCache(name, Suffix(), IsElf() ? m_pclWebManager : nullptr, m_pclCryptoManager));
    int result = cache->Initialize(m_sWorkingDir + m_sPrefix + name, m_pclCipher, m_ui4MaxFileSize);
    if (result != 1)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to initialize log cache " + name, result);
        cache.reset();
        return result;
    }
    result = cache->Start();
    if (result != 1)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to start log cache " + name, result);
        cache.reset();
    }
    return result;
}

int CLogController::StartCaches()
{
    // Both are built in locals first, so a failure of "b" also drops "a" and AddLog finds either
    // two caches or none.
    std::unique_ptr<CLogCache> a;
    std::unique_ptr<CLogCache> b;
    int result = CreateLogCache("a", a);
    if (result == 1)
    {
        result = CreateLogCache("b", b);
    }
    if (result != 1)
    {
        return result;
    }
    // ChangeCipherHandler comes here with this mutex already held, so the lock nests within one
    // thread.
    CMutexGuard guard(m_clMutex);
    m_pclCacheA = std::move(a);
    m_pclCacheB = std::move(b);
    if (!m_held.empty())
    {
        // AddLog needs one contiguous array, which a deque does not give. The mutex is still held,
        // so the waiting events go in ahead of newer ones.
        std::vector<CLogEvent> held(m_held.begin(), m_held.end());
        m_held.clear();
        WriteCache()->AddLog(held.data(), static_cast<unsigned int>(held.size()));
    }
    return 1;
}

CLogCache* CLogController::ReadCache()
{
    return m_ui4Read == 1 ? m_pclCacheA.get() : m_pclCacheB.get();
}

CLogCache* CLogController::WriteCache()
{
    return m_ui4Write == 1 ? m_pclCacheA.get() : m_pclCacheB.get();
}

int CLogController::AddLog(const CLogEvent* events, unsigned int count)
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to lock mutex", 0);
        return 0;
    }
    CLogCache* cache = WriteCache();
    if (cache == nullptr)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            m_held.push_back(events[i]);
        }
        // Accepted, but in memory only until StartCaches runs.
        return 1;
    }
    return cache->AddLog(events, count);
}

int CLogController::FlushLogs(unsigned int timeoutMs)
{
    // Held throughout: a key change replaces the caches under it.
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked() || !m_held.empty())
    {
        return 0;
    }
    // Both: an event handed just before a swap is in the former write cache.
    for (CLogCache* cache : {m_pclCacheA.get(), m_pclCacheB.get()})
    {
        const int result = cache != nullptr ? cache->Flush(timeoutMs) : 1;
        if (result != 1)
        {
            return result;
        }
    }
    return 1;
}

// The result says whether the events are stored, taken whether the controller has them. With a
// result of 0 and taken true they are queued, and handing them in again would duplicate them.
int CLogController::StoreLogs(const CLogEvent* events, unsigned int count, unsigned int timeoutMs,
                              bool& taken)
{
    // Held throughout, as by AddLog and FlushLogs.
    CMutexGuard guard(m_clMutex);
    taken = false;
    if (!guard.IsLocked())
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to lock mutex", 0);
        return 0;
    }
    taken = true;
    CLogCache* const write = WriteCache();
    if (write == nullptr)
    {
        m_held.insert(m_held.end(), events, events + count);
        return 0;
    }
    CLogCache* const other = write == m_pclCacheA.get() ? m_pclCacheB.get() : m_pclCacheA.get();
    // Older events may still be queued in the other cache. Unless those are stored first, the new
    // ones are merely queued: if the flush gives 0 and AddLog 1, the result is 0 with taken true.
    const int before = !m_held.empty() ? 0 : (other != nullptr ? other->Flush(timeoutMs) : 1);
    if (before != 1)
    {
        const int added = write->AddLog(events, count);
        taken = added == 1;
        return taken ? before : added;
    }
    return write->Store(events, count, timeoutMs);
}

int CLogController::AddXmlLog(const PString& xml)
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to lock mutex", 0);
        return 0;
    }
    unsigned int counter = 0;
    int result = 0;
    {
        // The controller's thread moves the read position meanwhile.
        CMutexGuard info(m_clInfoMutex);
        // Saved before the list is written, so a failure in between skips a number instead of
        // using it twice. Prefix "x" and counter 7 give "xmlLogFile-x7.datx".
        counter = m_ui4Counter + 1;
        result = SaveInfo(m_ui4Write, m_ui4Read, m_ui4File, m_ui4Sent, counter);
    }
    if (result != 1 || WriteCache() == nullptr)
    {
        return result != 1 ? result : -46;
    }
    return WriteCache()->AddXmlLog(xml, m_sPrefix + PString(counter));
}

int CLogController::AttachToKeyChanges(CCryptographyManager* manager)
{
    if (manager == nullptr)
    {
        return -1;
    }
    const int result = manager->Attach(this);
    if (result == 1)
    {
        // Remembered only on success, so the destructor detaches only from a manager that accepted
        // the controller.
        m_pclObserved = manager;
    }
    return result;
}

int CLogController::Update(const CBaseSubject*)
{
    m_bKeyChange = true;
    return 1;
}

int CLogController::Stop()
{
    RequestStop();
    // A send to a stalled server would hold the stop for its whole bound.
    if (m_pclSender != nullptr)
    {
        m_pclSender->Abort();
    }
    // Ends the wait between passes. The stop request comes first, so that the woken thread finds
    // it.
    m_clWake.Set();
    const int result = WaitStopped();
    // Its jobs come only from the controller's thread, which has ended.
    m_clWorker.Stop();
    if (m_pclSender != nullptr)
    {
        // Takes the Abort back only after the wait for the thread and the stop of the worker.
        m_pclSender->Resume();
    }
    return result;
}

int CLogController::Terminate()
{
    Stop();
    // The caches store what they still hold before they end.
    if (m_pclCacheA)
    {
        m_pclCacheA->Terminate();
    }
    if (m_pclCacheB)
    {
        m_pclCacheB->Terminate();
    }
    return 1;
}

bool CLogController::GetIsLogCacheSavingLogs()
{
    CMutexGuard guard(m_clMutex);
    return WriteCache() != nullptr && WriteCache()->GetIsSaving();
}

// Takes the active cipher of the key-change source and reads the progress
// file, writing a first one when there is none.
int CLogController::AttachCipherAndLoadInfo(CCryptographyManager* cryptoManager)
{
    int result = 1;
    m_pclCryptoManager = cryptoManager;
    if (cryptoManager != nullptr)
    {
        CBaseHandler* active = nullptr;
        result = cryptoManager->GetActiveCipherHandler(&active);
        if (result != 1)
        {
            AuditLog(eLogLevelTag::SEVERE, "Failed to get the active cipher handler", result);
            return result;
        }
        m_pclCipher = static_cast<CCipherHandler*>(active);
    }
    result = LoadInfo();
    // -8 stands for a missing progress file; other failures go back to the caller and do not reset
    // the position.
    if (result == -8)
    {
        SaveInfo(1, 2, 1, 0, 0);
        result = LoadInfo();
    }
    return result;
}
