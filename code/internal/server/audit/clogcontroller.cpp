#include "clogcontroller.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ccachefile.h"
#include "ccipherhandler.h"
#include "ccommunicationhandler.h"
#include "ccryptographymanager.h"
#include "cfile.h"
#include "cfilesystem.h"
#include "cmutexguard.h"
#include "csendlog.h"
#include "ctime.h"
#include "pthreading.h"

const char* const CLogController::m_tsInfoFile = "loginfo.dat";

namespace
{
bool Exists(const PString& path)
{
    unsigned int size = 0;
    return CFile::GetFileSize(path, size) == 1;
}

// The number in "<prefix><letter><number>.<ext>", 0 when there is none.
unsigned int FileNumber(const std::string& name, const std::string& start)
{
    const size_t at = name.rfind(start);
    if (at == std::string::npos)
    {
        return 0;
    }
    const size_t from = at + start.size();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot <= from || dot - from > 6)
    {
        return 0;
    }
    const std::string digits = name.substr(from, dot - from);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
    {
        return 0;
    }
    return static_cast<unsigned int>(std::stoul(digits));
}
} // namespace

CLogController::CLogController(CLogManager* owner)
    : CLogHandler(owner), m_pclSender(nullptr), m_pclConnection(nullptr), m_pclCryptoManager(nullptr),
      m_pclObserved(nullptr), m_pclCipher(nullptr), m_pclWebManager(nullptr), m_bKeyChange(false),
      m_ui4Write(1), m_ui4Read(2), m_ui4File(1), m_ui4Sent(0), m_ui4Counter(0), m_ui4PollMs(30000),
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
    Stop();
    m_pclCacheA.reset();
    m_pclCacheB.reset();
    delete m_pclSender;
    delete m_pclConnection;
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
    if (m_sWorkingDir.size() != 0)
    {
        m_sWorkingDir += "/";
    }
    unsigned long long poll = static_cast<unsigned long long>(pollSeconds) * 1000ull;
    m_ui4PollMs = poll > 60000 ? 60000 : poll == 0 ? 30000 : static_cast<unsigned int>(poll);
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
        if (CheckKekIdInCacheFiles(m_pclCipher->GetKekID(), files) != 1)
        {
            // Written under another key: the records not yet sent go to
            // the controller for earlier keys.
            CLogCache read(m_ui4Read == 1 ? "a" : "b", Suffix(), nullptr, nullptr);
            read.Initialize(m_sWorkingDir + m_sPrefix + (m_ui4Read == 1 ? "a" : "b"), nullptr, 0xFFFFFFFF);
            for (unsigned int n = 1; n < m_ui4File; ++n)
            {
                read.DeleteFile(n);
            }
            MoveRemainder(read, m_ui4File, m_ui4Sent);
            files.clear();
            ListCacheFiles(m_sWorkingDir, m_sPrefix, "dat", files);
            RenameCacheFiles(files);
            SaveInfo(1, 2, 1, 0, m_ui4Counter);
            LoadInfo();
        }
    }
    result = StartCaches();
    if (result != 1)
    {
        return result;
    }
    m_pclConnection = nullptr;
    return m_pclSender->Initialize(handler);
}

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
    CMutexGuard guard(m_clMutex);
    m_pclCacheA = std::move(a);
    m_pclCacheB = std::move(b);
    if (!m_held.empty())
    {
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
    m_clWake.Set();
    const int result = WaitStopped();
    // Its jobs come only from the controller's thread, which has ended.
    m_clWorker.Stop();
    if (m_pclSender != nullptr)
    {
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

int CLogController::LoadInfo()
{
    CFile file;
    int result = file.Open(GetInfoPath().c_str(), "rb");
    if (result == -8)
    {
        return -8;
    }
    if (result != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Could not open log startup file!", result);
        return result;
    }
    uint32_t values[5] = {};
    unsigned int got = 0;
    result = file.Read(reinterpret_cast<unsigned char*>(values), sizeof(values), &got);
    if (got == 0 && result == -2)
    {
        return -8;
    }
    unsigned char extra = 0;
    unsigned int more = 0;
    file.Read(&extra, 1, &more);
    if (got != sizeof(values) || more != 0 || (values[0] != 1 && values[0] != 2) ||
        (values[1] != 1 && values[1] != 2) || values[0] == values[1] || values[2] == 0 ||
        values[2] >= CLogCache::m_tui4MAX_CACHE_FILES)
    {
        AuditLog(eLogLevelTag::WARNING, "Could not read log startup information!", 0);
        return 0;
    }
    m_ui4Write = values[0];
    m_ui4Read = values[1];
    m_ui4File = values[2];
    m_ui4Sent = values[3];
    m_ui4Counter = values[4];
    return 1;
}

bool CLogController::WriteDurably(const PString& path, const char* mode, const void* data,
                                  unsigned int length)
{
    CFile file;
    if (file.Open(path.c_str(), mode) != 1)
    {
        return false;
    }
    CFile::SetProperties(path, 0600);
    unsigned int written = 0;
    const bool ok = file.Write(static_cast<const unsigned char*>(data), length, &written) == 1 &&
                    written == length && CCacheFile::FlushFile(file) == 1 &&
                    fsync(fileno(file.GetStream())) == 0;
    return file.Close() == 1 && ok;
}

int CLogController::SaveInfo(unsigned int write, unsigned int read, unsigned int fileNumber,
                             unsigned int sent, unsigned int counter)
{
    // Not the events' mutex: the log share reader hands its events over
    // while the file is made durable.
    CMutexGuard guard(m_clInfoMutex);
    const uint32_t values[5] = {write, read, fileNumber, sent, counter};
    // Written aside and renamed, so a crash never leaves a torn position.
    // On a full disk the new file cannot be had: the twenty bytes are then
    // written over the old ones, which needs no room, so a sent batch is
    // never sent again for want of a place to note it.
    const PString temporary = GetInfoPath() + ".tmp";
    const bool aside =
        WriteDurably(temporary, "wb", values, sizeof(values)) && CFile::Rename(temporary, GetInfoPath()) == 1;
    if (!aside)
    {
        CFile::Remove(temporary);
        if (!WriteDurably(GetInfoPath(), "r+b", values, sizeof(values)))
        {
            AuditLog(eLogLevelTag::SEVERE, "Failed to write log info", 0);
            return 0;
        }
    }
    // The roles of the caches change only under the events' mutex, which
    // the callers that swap them hold; the hand-off reads them under it.
    if (m_ui4Write != write || m_ui4Read != read)
    {
        m_ui4Write = write;
        m_ui4Read = read;
    }
    m_ui4File = fileNumber;
    m_ui4Sent = sent;
    m_ui4Counter = counter;
    return 1;
}

int CLogController::SaveProgress(unsigned int fileNumber, unsigned int sent)
{
    CMutexGuard guard(m_clInfoMutex);
    return SaveInfo(m_ui4Write, m_ui4Read, fileNumber, sent, m_ui4Counter);
}

void CLogController::SetPosition(unsigned int fileNumber, unsigned int sent)
{
    CMutexGuard guard(m_clInfoMutex);
    m_ui4File = fileNumber;
    m_ui4Sent = sent;
}

int CLogController::ListCacheFiles(const PString& dir, const PString& prefix, const PString& extension,
                                   std::deque<PString>& list)
{
    const PString directory = dir.size() == 0 ? PString(".") : dir;
    int result = 1;
    for (const char* letter : {"a", "b"})
    {
        std::deque<PString> names;
        const int listed = CFileSystem::ListFiles(directory, names, prefix + letter);
        if (listed != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to list " + prefix + letter + " files in " + directory,
                     listed);
            result = listed;
            continue;
        }
        std::sort(names.begin(), names.end(),
                  [&](const PString& x, const PString& y)
                  {
                      const std::string start = std::string(prefix.c_str()) + letter;
                      return FileNumber(x.c_str(), start) < FileNumber(y.c_str(), start);
                  });
        for (const PString& name : names)
        {
            const std::string text = name.c_str();
            const size_t dot = text.rfind('.');
            const std::string start = std::string(prefix.c_str()) + letter;
            if (dot != std::string::npos && text.substr(dot + 1) == extension.c_str() &&
                text.rfind(start, 0) == 0 && FileNumber(text, start) != 0)
            {
                list.push_back(CFileSystem::ConstructPath(directory, name));
            }
        }
    }
    return result;
}

int CLogController::CheckKekIdInCacheFiles(const PString& keyId, const std::deque<PString>& list)
{
    for (const PString& path : list)
    {
        unsigned int size = 0;
        if (CFile::GetFileSize(path, size) != 1 || size == 0)
        {
            continue;
        }
        CFile file;
        int result = file.Open(path.c_str(), "rb");
        if (result != 1)
        {
            return result;
        }
        stLogFileHeader header;
        result = CCacheFile::ReadFileHeaderFromFile(file, ZAV_LOG_FILE_ID, header);
        if (result == 1 && keyId != PString(header.m_szKeyId))
        {
            return -208;
        }
        if (result != 1 && result != -2)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to read log file header : " + path, result);
            PString stamp;
            CTime::GetTimeStamp(stamp);
            file.Close();
            const PString target = path.substr(0, static_cast<int>(path.size()) - 4) + "_" + stamp + ".err";
            CFile::Rename(path, target);
            AuditLog(eLogLevelTag::WARNING, "Archived corrupt file as : " + target, result);
        }
    }
    return 1;
}

int CLogController::RenameCacheFiles(const std::deque<PString>& list)
{
    AuditLog(eLogLevelTag::ALL,
             "Processing " + PString(static_cast<unsigned int>(list.size())) + " log files");
    std::deque<PString> elf;
    ListCacheFiles(m_sWorkingDir, m_sPrefix, "elf", elf);
    unsigned int next[2] = {1, 1};
    for (int letter = 0; letter < 2; ++letter)
    {
        const std::string start = std::string(m_sPrefix.c_str()) + (letter == 0 ? "a" : "b");
        for (const PString& path : elf)
        {
            const std::string name = path.c_str();
            const size_t slash = name.rfind('/');
            const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
            if (base.rfind(start, 0) == 0)
            {
                next[letter] = std::max(next[letter], FileNumber(base, start) + 1);
            }
        }
    }
    for (const PString& path : list)
    {
        unsigned int size = 0;
        if (CFile::GetFileSize(path, size) != 1)
        {
            continue;
        }
        if (size <= sizeof(stLogFileHeader))
        {
            CFile::Remove(path);
            continue;
        }
        const std::string name = path.c_str();
        PString target = PString(name.substr(0, name.rfind('.')).c_str()) + ".elf";
        if (Exists(target))
        {
            const size_t slash = name.rfind('/');
            const std::string directory =
                slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
            const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
            const int letter = base.size() > m_sPrefix.size() && base[m_sPrefix.size()] == 'b' ? 1 : 0;
            target = PString((directory + m_sPrefix.c_str() + (letter == 0 ? "a" : "b")).c_str()) +
                     PString(next[letter]++) + ".elf";
        }
        const int result = CFile::Rename(path, target);
        if (result != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to rename log file: " + path, result);
        }
    }
    return 1;
}

int CLogController::MoveRemainder(CLogCache& cache, unsigned int fileNumber, unsigned int sent)
{
    if (sent == 0)
    {
        return 1;
    }
    const PString path = cache.GetFileName(fileNumber);
    CByteBuffer contents;
    if (CFile::ReadContents(path, contents) != 1 || contents.GetCount() < sizeof(stLogFileHeader))
    {
        return 1;
    }
    CFile in;
    if (in.Open(path.c_str(), "rb") != 1)
    {
        return 0;
    }
    stLogFileHeader header;
    const int read = CCacheFile::ReadFileHeaderFromFile(in, ZAV_LOG_FILE_ID, header);
    in.Close();
    if (read != 1)
    {
        return read;
    }
    if (sent >= header.m_ui4RecordCount)
    {
        return CFile::Remove(path);
    }
    const unsigned long long skip =
        sizeof(stLogFileHeader) + static_cast<unsigned long long>(sent) * header.m_ui4RecordSize;
    const unsigned long long end =
        sizeof(stLogFileHeader) +
        static_cast<unsigned long long>(header.m_ui4RecordCount) * header.m_ui4RecordSize;
    if (end > contents.GetCount())
    {
        return -43;
    }
    header.m_ui4RecordCount -= sent;
    const PString temporary = path + ".tmp";
    CFile out;
    int result = out.Open(temporary.c_str(), "w+b");
    if (result != 1)
    {
        return result;
    }
    CFile::SetProperties(temporary, 0600);
    unsigned int written = 0;
    result = CCacheFile::WriteFileHeaderToFile(header, written, out);
    if (result == 1 && end > skip)
    {
        result = out.Write(contents.GetData() + skip, static_cast<unsigned int>(end - skip), &written);
    }
    // A short copy must not replace the file that still holds them all.
    result = CCacheFile::CloseWhole(out, temporary, result);
    return result == 1 ? CFile::Rename(temporary, path) : result;
}

int CLogController::ChangeCipherHandler()
{
    if (m_pclCryptoManager == nullptr)
    {
        return 1;
    }
    AuditLog(eLogLevelTag::INFO, "Changing key for audit logs");
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to lock mutex", 0);
        return 0;
    }
    CBaseHandler* active = nullptr;
    int result = m_pclCryptoManager->GetActiveCipherHandler(&active);
    if (result != 1)
    {
        // The old caches stay: events keep their place until a key is there.
        AuditLog(eLogLevelTag::SEVERE, "Failed to get the active cipher handler", result);
        return result;
    }
    if (active == m_pclCipher)
    {
        return 1;
    }
    // Everything queued is stored under the old key before the files move.
    if (m_pclCacheA)
    {
        m_pclCacheA->Terminate();
    }
    if (m_pclCacheB)
    {
        m_pclCacheB->Terminate();
    }
    if (CLogCache* read = ReadCache())
    {
        for (unsigned int n = 1; n < m_ui4File; ++n)
        {
            read->DeleteFile(n);
        }
        MoveRemainder(*read, m_ui4File, m_ui4Sent);
    }
    m_pclCacheA.reset();
    m_pclCacheB.reset();
    m_pclCipher = static_cast<CCipherHandler*>(active);
    std::deque<PString> files;
    ListCacheFiles(m_sWorkingDir, m_sPrefix, "dat", files);
    RenameCacheFiles(files);
    result = SaveInfo(1, 2, 1, 0, m_ui4Counter);
    if (result != 1)
    {
        m_ui4Write = 1;
        m_ui4Read = 2;
        m_ui4File = 1;
        m_ui4Sent = 0;
    }
    return StartCaches();
}

bool CLogController::WaitResend()
{
    for (int i = 0; i < 60; ++i)
    {
        if (IsStopRequested())
        {
            return false;
        }
        m_clWake.Wait(m_ui4ResendMs);
    }
    return !IsStopRequested();
}

int CLogController::SetAsideBatch(const CLogEvent* events, unsigned int count)
{
    PString stamp;
    CTime::GetTimeStamp(stamp);
    const PString path = m_sWorkingDir + m_sPrefix + "refused_" + stamp + ".err";
    CFile file;
    int result = file.Open(path.c_str(), "ab");
    if (result == 1)
    {
        CFile::SetProperties(path, 0600);
        for (unsigned int i = 0; i < count && result == 1; ++i)
        {
            unsigned int written = 0;
            result = file.Write(reinterpret_cast<const unsigned char*>(&events[i].Record()),
                                sizeof(stLogEventRecord), &written);
        }
        const int closed = file.Close();
        result = result == 1 ? closed : result;
    }
    if (result != 1)
    {
        // The events stay where they are; the list is tried again later.
        AuditLog(eLogLevelTag::SEVERE, "Failed to set aside a refused audit list in " + path, result);
        return result;
    }
    AuditLog(eLogLevelTag::SEVERE, "Audit list refused " + PString(m_ui4MaxRefusals) + " times; its " +
                                       PString(count) + " events were set aside in " + path + ": " +
                                       m_pclSender->GetLastRefusal());
    return 1;
}

int CLogController::GetLogEvent(CLogEvent* events, unsigned int& count, unsigned int& consumed)
{
    CLogCache* read = ReadCache();
    if (read == nullptr)
    {
        count = 0;
        consumed = 0;
        return -46;
    }
    const int result = ReadEvents(*read, m_ui4File, m_ui4Sent, events, count);
    consumed = count;
    return result;
}

int CLogController::ReadEvents(CLogCache& cache, unsigned int file, unsigned int first, CLogEvent* events,
                               unsigned int& count)
{
    const unsigned int wanted = count;
    int result = -3;
    while (result == -3 && !IsStopRequested())
    {
        count = wanted;
        result = cache.GetLog(file, first, events, count);
        if (result == -3)
        {
            P_sleep(100);
        }
    }
    if (result == -3)
    {
        count = 0;
    }
    return result;
}

void CLogController::ReadBatch(CLogCache& cache, unsigned int file, unsigned int first, stBatch& batch)
{
    batch.m_ui4Count = m_ui4BatchSize;
    batch.m_i4Result = ReadEvents(cache, file, first, batch.m_events.get(), batch.m_ui4Count);
    batch.m_clList.Reset();
    CSendLog::Build(batch.m_events.get(), batch.m_ui4Count, batch.m_clList);
}

int CLogController::SendXmlLogs()
{
    CLogCache* write = WriteCache();
    if (write == nullptr)
    {
        return 1;
    }
    std::deque<PString> paths;
    write->ListXmlLogs(paths);
    unsigned int left = 0;
    for (const PString& path : paths)
    {
        PString xml;
        int result = write->ReadXmlLog(path, xml);
        if (result == -43 || result == -39)
        {
            // A file that can never be sent must not hold back the others.
            PString aside = path + ".err";
            unsigned int size = 0;
            for (unsigned int n = 1; CFile::GetFileSize(aside, size) == 1 && n < 1000; ++n)
            {
                // An earlier file of the same number was set aside already.
                aside = path + "." + PString(n) + ".err";
            }
            AuditLog(eLogLevelTag::WARNING, "XML log file set aside: " + aside, result);
            CFile::Rename(path, aside);
            continue;
        }
        if (result != 1)
        {
            // Its key is not loaded yet, or it cannot be read now: it waits.
            ++left;
            continue;
        }
        m_pclSender->ResetPending();
        m_pclSender->AddXml(xml);
        while ((result = m_pclSender->SendXml()) != 1)
        {
            if (!WaitResend())
            {
                return result;
            }
        }
        result = CFile::Remove(path);
        if (result != 1)
        {
            return result;
        }
    }
    CMutexGuard guard(m_clMutex);
    // Numbers start again only when no waiting file could be overwritten.
    if (left == 0 && m_ui4Counter >= 2)
    {
        return SaveInfo(m_ui4Write, m_ui4Read, m_ui4File, m_ui4Sent, 0);
    }
    return 1;
}

int CLogController::Pass()
{
    if (!IsElf() && m_bKeyChange.exchange(false))
    {
        ChangeCipherHandler();
    }
    if (m_pclCacheA == nullptr || m_pclCacheB == nullptr)
    {
        return StartCaches();
    }
    if (m_ui4File == 1 && m_ui4Sent == 0)
    {
        int result = 1;
        {
            CMutexGuard guard(m_clMutex);
            const unsigned int write = m_ui4Write == 1 ? 2 : 1;
            const unsigned int read = m_ui4Write == 1 ? 1 : 2;
            result = SaveInfo(write, read, 1, 0, m_ui4Counter);
            if (result == 1)
            {
                // Events the former write cache still queues (it may be
                // unable to store them now: a full disk) go to the new one,
                // so nothing writes the cache that is now read and later
                // emptied, and the swap never waits for the disk.
                std::deque<CLogEvent> queued;
                ReadCache()->TakeQueue(queued);
                if (!queued.empty())
                {
                    const std::vector<CLogEvent> moved(queued.begin(), queued.end());
                    WriteCache()->AddLog(moved.data(), static_cast<unsigned int>(moved.size()));
                }
            }
        }
        if (result != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to save info in log controller!", result);
            return result;
        }
    }
    if (!IsElf())
    {
        const int result = SendXmlLogs();
        if (result != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to save info in log controller!", result);
            return result;
        }
    }
    return SendBatches();
}

int CLogController::SendBatches()
{
    CLogCache* const cache = ReadCache();
    // Whatever ends the sending, no read ahead outlives it: the caller may
    // swap, truncate or replace the caches next.
    struct stIdle
    {
        CLogBatchWorker& m_worker;
        ~stIdle() { m_worker.Wait(); }
    } idle{m_clWorker};
    if (!m_clWorker.IsCreated())
    {
        m_clWorker.Start();
    }
    stBatch* current = &m_batches[0];
    stBatch* next = &m_batches[1];
    ReadBatch(*cache, m_ui4File, m_ui4Sent, *current);
    unsigned int refusals = 0;
    while (!IsStopRequested())
    {
        // Finished, damaged or missing files are passed over up to the
        // highest file of the read cache. The position is then that of
        // the records sent, so files may go.
        int result = current->m_i4Result;
        while (!IsStopRequested() && current->m_ui4Count == 0 &&
               (result == -2 || result == -30 || result == -39 || result == -8))
        {
            const unsigned int file = m_ui4File;
            // The read cache is exhausted once its highest file is done:
            // every record was sent. Files moved in meanwhile wait for the
            // next round.
            const bool exhausted = (result == -8 || result == -2) && file >= cache->GetHighestFile();
            const unsigned int following = exhausted ? 1 : file + 1;
            if (IsElf())
            {
                // Files of earlier keys go once sent, and a restart moves new
                // ones in under free numbers: a progress file still pointing
                // into a file that went would skip as many records of the
                // next file of that number. So the stored position leaves the
                // file before the file goes; a crash in between sends it again.
                if (following != file || m_ui4Sent != 0)
                {
                    const int saved = SaveProgress(following, 0);
                    if (saved != 1)
                    {
                        AuditLog(eLogLevelTag::WARNING, "Failed to save info in log controller!", saved);
                        return saved;
                    }
                }
                if (result == -2)
                {
                    cache->DeleteFile(file);
                }
            }
            else
            {
                if (exhausted)
                {
                    cache->TruncateCache();
                }
                SetPosition(following, 0);
            }
            if (exhausted)
            {
                return 1;
            }
            ReadBatch(*cache, m_ui4File, m_ui4Sent, *current);
            result = current->m_i4Result;
        }
        const unsigned int count = current->m_ui4Count;
        if (count == 0 || (result != 1 && result != -2))
        {
            return result;
        }
        // The file goes on: its next batch is read and printed while this
        // one is sent and its progress stored.
        const bool ahead = result == 1;
        if (ahead)
        {
            const unsigned int file = m_ui4File;
            const unsigned int first = m_ui4Sent + count;
            m_clWorker.Post([this, cache, file, first, next] { ReadBatch(*cache, file, first, *next); });
        }
        m_pclSender->ResetPending();
        m_pclSender->SwapPending(current->m_clList);
        while ((result = m_pclSender->Send()) != 1)
        {
            if (m_pclSender->GetLastRefused() && ++refusals >= m_ui4MaxRefusals)
            {
                // Not set aside (a full disk): the position stays before the
                // list, which goes again in a later pass.
                const int aside = SetAsideBatch(current->m_events.get(), count);
                if (aside != 1)
                {
                    return aside;
                }
                m_pclSender->ResetPending();
                break;
            }
            if (!WaitResend())
            {
                return result;
            }
        }
        refusals = 0;
        result = SaveProgress(m_ui4File, m_ui4Sent + count);
        if (result != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to save info in log controller!", result);
            return result;
        }
        if (ahead)
        {
            m_clWorker.Wait();
            std::swap(current, next);
        }
        else
        {
            ReadBatch(*cache, m_ui4File, m_ui4Sent, *current);
        }
    }
    return 1;
}

int CLogController::Run()
{
    ReportRunning();
    for (;;)
    {
        const int wait = m_clWake.Wait(m_ui4PollMs);
        if (IsStopRequested() || (wait != -4 && wait != 1))
        {
            break;
        }
        if (wait == 1 && !IsStopRequested())
        {
            // Only a stop sets the event; anything else is spurious.
            continue;
        }
        Pass();
    }
    return SignalStopped();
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
    if (result == -8)
    {
        SaveInfo(1, 2, 1, 0, 0);
        result = LoadInfo();
    }
    return result;
}
