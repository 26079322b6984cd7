#include "clogcache.h"

#include <chrono>

#include <openssl/crypto.h>

#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "ckeydownloader.h"
#include "cloghandler.h"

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
    Stop();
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
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (unsigned int i = 0; i < count; ++i)
        {
            m_queue.push_back(events[i]);
        }
    }
    m_clWakeUp.Set();
    return 1;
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    lock.lock();
    while (!m_queue.empty() || m_bSaving)
    {
        if (m_queueChanged.wait_until(lock, deadline) == std::cv_status::timeout)
        {
            return (!m_queue.empty() || m_bSaving) ? -4 : 1;
        }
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
    const int slash = m_sBasePath.find_last_of('/');
    if (slash == PString::npos)
    {
        return ".";
    }
    return m_sBasePath.substr(0, slash);
}
