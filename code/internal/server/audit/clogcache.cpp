#include "clogcache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "cfilesystem.h"
#include "ckeydownloader.h"
#include "cloghandler.h"
#include "ctime.h"

namespace
{
constexpr unsigned int kHeaderSize = sizeof(stLogFileHeader);

bool FileSize(const PString& path, unsigned int& size, int& result)
{
    size = 0;
    result = CFile::GetFileSize(path, size);
    return result == 1;
}

// Reads exactly count bytes; -2 when the file ends first.
int ReadAll(CFile& file, unsigned char* out, unsigned int count)
{
    unsigned int done = 0;
    while (done < count)
    {
        unsigned int got = 0;
        const int result = file.Read(out + done, count - done, &got);
        done += got;
        if (done == count)
        {
            return 1;
        }
        if (result != 1)
        {
            return result == -2 ? -2 : result;
        }
        if (got == 0)
        {
            return -2;
        }
    }
    return 1;
}
} // namespace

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

int CLogCache::GetFileHeader(CFile& file, stLogFileHeader& header)
{
    const int result = CCacheFile::ReadFileHeaderFromFile(file, ZAV_LOG_FILE_ID, header);
    if (result == -26)
    {
        AuditLog(eLogLevelTag::WARNING, "Unknown header identifier", 0);
        return 0;
    }
    if (result == -9)
    {
        AuditLog(eLogLevelTag::WARNING, "Unsupported version in log cache file: " + file.GetFileName(), -9);
        return -9;
    }
    if (result != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to read file header", result);
        return result;
    }
    if (CCacheFile::CheckRecordLayout(header) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Invalid record size in log cache file: " + file.GetFileName(), -43);
        return -43;
    }
    return 1;
}

int CLogCache::WriteFileHeader(CFile& file)
{
    stLogFileHeader header;
    memset(&header, 0, sizeof(header));
    strncpy(header.m_szIdentifier, ZAV_LOG_FILE_ID, sizeof(header.m_szIdentifier) - 1);
    header.m_ui4Version = ZAV_LOG_FILE_VERSION;
    header.m_ui4Encrypted = m_pclCipher != nullptr ? 1 : 0;
    if (m_pclCipher != nullptr)
    {
        const PString kek = m_pclCipher->GetKekID();
        strncpy(header.m_szKeyId, kek.c_str(), sizeof(header.m_szKeyId) - 1);
    }
    return UpdateFileHeader(file, header);
}

int CLogCache::UpdateFileHeader(CFile& file, stLogFileHeader& header)
{
    unsigned int written = 0;
    const int result = CCacheFile::WriteFileHeaderToFile(header, written, file);
    if (result != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to write file header to log cache!", result);
    }
    return result;
}

int CLogCache::FormatLogRecord(stLogEventRecord& record, unsigned char toFile)
{
    int result = CCacheFile::Convert(record, toFile);
    if (result == 1)
    {
        result = CCacheFile::ConvertCharField(record.m_szServerIp, sizeof(record.m_szServerIp), toFile);
    }
    if (result == 1)
    {
        result = CCacheFile::ConvertCharField(record.m_szUserIp, sizeof(record.m_szUserIp), toFile);
    }
    if (result != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to convert log record", result);
    }
    return result;
}

int CLogCache::Rename2ErrorFile(CFile& file, PString& newName)
{
    const PString name = file.GetFileName();
    PString stamp;
    CTime::GetTimeStamp(stamp);
    PString base = name.size() > 4 ? name.substr(0, static_cast<int>(name.size()) - 4) : name;
    newName = base + "_" + stamp + ".err";
    unsigned int size = 0;
    for (unsigned int n = 1; CFile::GetFileSize(newName, size) == 1 && n < 1000; ++n)
    {
        newName = base + "_" + stamp + "." + PString(n) + ".err";
    }
    file.Close();
    CFile::Rename(name, newName);
    return 1;
}

int CLogCache::SetAsideFile(CFile& file, const PString& path, const char* why, int code)
{
    AuditLog(eLogLevelTag::WARNING, PString(why) + path, code);
    PString newName;
    Rename2ErrorFile(file, newName);
    AuditLog(eLogLevelTag::WARNING, "Archived corrupt file as : " + newName, code);
    return code;
}

int CLogCache::SetAsideEvent(const CLogEvent& event)
{
    // Kept, plain, in the error file of this cache: it is never sent, but
    // it is not lost either.
    const int kept = CCacheFile::KeepRejectedEvent(m_sBasePath + "_rejected.err", event.Record());
    if (kept == 1)
    {
        ++m_ui4Rejected;
    }
    return kept;
}

bool CLogCache::TakesOurRecords(const PString& path)
{
    CFile file;
    if (file.Open(path.c_str(), "rb") != 1)
    {
        return true;
    }
    stLogFileHeader header;
    if (CCacheFile::ReadFileHeaderFromFile(file, ZAV_LOG_FILE_ID, header) != 1 ||
        CCacheFile::CheckRecordLayout(header) != 1)
    {
        // Not readable as ours: taken, and set aside by the save.
        return true;
    }
    // A file of the other mode or of another key stays as it is, for the
    // reader; the new records go into a file of their own.
    if (m_pclCipher == nullptr)
    {
        return header.m_ui4Encrypted == 0;
    }
    return header.m_ui4Encrypted == 1 && m_pclCipher->GetKekID() == PString(header.m_szKeyId);
}

int CLogCache::SaveLogs()
{
    size_t n = GetQueueSize();
    if (n == 0)
    {
        return 1;
    }
    // The file to write: the first that is missing, empty, or has room.
    unsigned int number = 1;
    bool fresh = false;
    for (; number < m_tui4MAX_CACHE_FILES - 1; ++number)
    {
        unsigned int size = 0;
        int result = 0;
        if (!FileSize(GetFileName(number), size, result))
        {
            if (result == -8)
            {
                fresh = true;
                break;
            }
            AuditLog(eLogLevelTag::INFO, "Failed to get status of file: " + GetFileName(number), result);
            continue;
        }
        if (size == 0)
        {
            fresh = true;
            break;
        }
        if (static_cast<unsigned long long>(size) + n * m_ui4EventEstimate <= m_ui4MaxFileSize &&
            TakesOurRecords(GetFileName(number)))
        {
            break;
        }
    }
    const PString path = GetFileName(number);
    CFile file;
    int result = file.Open(path.c_str(), fresh ? "w+b" : "r+b");
    if (result != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to open log cache : " + path, result);
        return result;
    }
    if (fresh)
    {
        CFile::SetProperties(path, 0600);
        result = WriteFileHeader(file);
        if (result != 1)
        {
            return result;
        }
    }
    stLogFileHeader header;
    result = GetFileHeader(file, header);
    if (result != 1)
    {
        // Not a file of ours: set it aside, the next pass takes a new one.
        return SetAsideFile(file, path, "Failed to read log file header : ", result);
    }
    const unsigned long long position =
        kHeaderSize + static_cast<unsigned long long>(header.m_ui4RecordCount) * header.m_ui4RecordSize;
    if (position > 0xFFFFFFFFull || CCacheFile::SeekFile(file, static_cast<unsigned int>(position)) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to set position in log cache!", 0);
        return 0;
    }
    unsigned int stored = 0;
    unsigned int handled = 0;
    for (; handled < n; ++handled)
    {
        CLogEvent event;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            event = m_queue[handled];
        }
        stLogEventRecord record = event.Record();
        if (FormatLogRecord(record, 1) != 1)
        {
            if (SetAsideEvent(event) != 1)
            {
                // Not kept anywhere yet: it stays queued.
                break;
            }
            continue;
        }
        CByteBuffer out;
        if (m_pclCipher != nullptr)
        {
            CByteBuffer plain(reinterpret_cast<const unsigned char*>(&record), sizeof(record));
            result = m_pclCipher->Encrypt(out, plain);
            if (result != 1)
            {
                AuditLog(eLogLevelTag::WARNING, "Failed to encrypt log record!", result);
                break;
            }
        }
        else
        {
            out = CByteBuffer(reinterpret_cast<const unsigned char*>(&record), sizeof(record));
        }
        if (header.m_ui4RecordCount + stored != 0 && header.m_ui4RecordSize != 0 &&
            out.GetCount() != header.m_ui4RecordSize)
        {
            // Every record of a file has one size; start another file.
            break;
        }
        unsigned int written = 0;
        result = file.Write(out.GetData(), out.GetCount(), &written);
        if (result != 1 || written != out.GetCount())
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to write log record to log cache!",
                     result != 1 ? result : -31);
            break;
        }
        header.m_ui4RecordSize = out.GetCount();
        ++stored;
    }
    const int flushed = CCacheFile::FlushFile(file);
    if (flushed != 1)
    {
        // The records did not reach the file (a full disk): the header
        // stays as it was, so nothing half written counts, and the events
        // stay queued.
        AuditLog(eLogLevelTag::WARNING, "Failed to write log record to log cache!", flushed);
        file.Close();
        return flushed;
    }
    header.m_ui4RecordCount += stored;
    const int update = UpdateFileHeader(file, header);
    const int close = file.Close();
    if (close != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to close log cache!", close);
    }
    if (update == 1 && close == 1)
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (unsigned int i = 0; i < handled && !m_queue.empty(); ++i)
        {
            m_queue.pop_front();
        }
    }
    return update;
}

bool CLogCache::IsPermanentRefusal(int result)
{
    // The server does not know the key (404), or what it answers is no
    // usable key: asking again gives the same.
    return result == -8 || result == -7 || result == -17 || result == -9;
}

int CLogCache::GetLog(unsigned int fileNumber, unsigned int first, CLogEvent* events, unsigned int& count)
{
    const unsigned int wanted = count;
    count = 0;
    const PString path = GetFileName(fileNumber);
    unsigned int size = 0;
    int result = CFile::GetFileSize(path, size);
    if (result != 1)
    {
        return result;
    }
    if (size == 0)
    {
        return -2;
    }
    CFile file;
    result = file.Open(path.c_str(), "rb");
    if (result != 1)
    {
        return result;
    }
    stLogFileHeader header;
    result = GetFileHeader(file, header);
    if (result != 1)
    {
        SetAsideFile(file, path, "Failed to read log file header : ", result);
        return result == 0 ? -30 : result;
    }
    CCipherHandler* cipher = m_pclCipher;
    if (header.m_ui4Encrypted == 1 && (cipher == nullptr || cipher->GetKekID() != PString(header.m_szKeyId)))
    {
        CCipherHandler* earlier =
            m_pclCryptoManager != nullptr ? m_pclCryptoManager->GetCipherHandler(header.m_szKeyId) : nullptr;
        if (earlier == nullptr && m_pclWebManager == nullptr)
        {
            if (cipher == nullptr)
            {
                // Encrypted records read as plain would be garbage.
                return SetAsideFile(file, path, "No key for encrypted log file : ", -39);
            }
            file.Close();
            return -240;
        }
        if (earlier == nullptr)
        {
            CByteBuffer key;
            result = m_pclWebManager->DownloadKey(header.m_szKeyId, key);
            const bool downloaded = result == 1;
            if (result == 1 && m_pclCryptoManager != nullptr)
            {
                result = m_pclCryptoManager->CreateCipherHandler(header.m_szKeyId, key, 0);
                earlier = m_pclCryptoManager->GetCipherHandler(header.m_szKeyId);
            }
            if (key.GetCount() != 0)
            {
                OPENSSL_cleanse(key.GetData(), key.GetCount());
            }
            if (earlier == nullptr)
            {
                AuditLog(eLogLevelTag::WARNING, "Failed to download key from elf file!",
                         result != 1 ? result : -39);
                file.Close();
                // A key that came but cannot be used is refused for good as well.
                if (downloaded || IsPermanentRefusal(result))
                {
                    PString stamp;
                    CTime::GetTimeStamp(stamp);
                    CFile::Rename(path, path + "_" + stamp + ".err");
                    return -39;
                }
                // The server or the way to it fails for now: the file waits
                // for a later pass.
                return result;
            }
        }
        // For this file only: the cache goes on writing under its own key.
        cipher = earlier;
    }
    const unsigned int recordSize = header.m_ui4RecordSize;
    if (first >= header.m_ui4RecordCount || recordSize == 0)
    {
        return -2;
    }
    const unsigned long long position = kHeaderSize + static_cast<unsigned long long>(first) * recordSize;
    if (position > size || file.Seek(static_cast<unsigned int>(position)) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to set position in log cache!", -30);
        return -2;
    }
    const unsigned int available = header.m_ui4RecordCount - first;
    const unsigned int toRead = wanted < available ? wanted : available;
    std::vector<unsigned char> stored(recordSize);
    result = 1;
    for (unsigned int i = 0; i < toRead; ++i)
    {
        result = ReadAll(file, stored.data(), recordSize);
        if (result == -2)
        {
            break;
        }
        if (result != 1)
        {
            count = i;
            return SetAsideFile(file, path, "Failed to read log file : ", -30);
        }
        stLogEventRecord record;
        if (header.m_ui4Encrypted != 1)
        {
            if (recordSize != sizeof(record))
            {
                count = i;
                return SetAsideFile(file, path, "Invalid record size in log file : ", -43);
            }
            memcpy(&record, stored.data(), sizeof(record));
        }
        else
        {
            CByteBuffer plain;
            result = cipher->Decrypt(plain, CByteBuffer(stored.data(), recordSize));
            if (result != 1 || plain.GetCount() != sizeof(record))
            {
                count = i;
                return SetAsideFile(file, path, "Failed to decrypt log file : ", -39);
            }
            memcpy(&record, plain.GetData(), sizeof(record));
        }
        if (FormatLogRecord(record, 0) != 1)
        {
            // Sending what the slot held before would send wrong data.
            count = i;
            return SetAsideFile(file, path, "Failed to convert log file : ", -39);
        }
        events[i] = record;
        count = i + 1;
    }
    file.Close();
    if (result == -2 || count < wanted)
    {
        return -2;
    }
    return 1;
}

unsigned int CLogCache::GetRecordCount(unsigned int fileNumber)
{
    CFile file;
    if (file.Open(GetFileName(fileNumber).c_str(), "rb") != 1)
    {
        return 0;
    }
    stLogFileHeader header;
    if (CCacheFile::ReadFileHeaderFromFile(file, ZAV_LOG_FILE_ID, header) != 1)
    {
        return 0;
    }
    return header.m_ui4RecordCount;
}

int CLogCache::TruncateCache()
{
    // Up to the highest file: one missing in between must not shield the
    // files behind it, which would be read again.
    const unsigned int highest = GetHighestFile();
    for (unsigned int n = 1; n <= highest; ++n)
    {
        unsigned int size = 0;
        if (CFile::GetFileSize(GetFileName(n), size) != 1 || size == 0)
        {
            continue;
        }
        CFile file;
        if (file.Open(GetFileName(n).c_str(), "wb") == 1)
        {
            file.Close();
        }
    }
    return 1;
}

unsigned int CLogCache::GetHighestFile()
{
    std::deque<PString> names;
    const int slash = m_sBasePath.find_last_of('/');
    const PString prefix = slash == PString::npos ? m_sBasePath : m_sBasePath.substr(slash + 1, -1);
    CFileSystem::ListFiles(Directory(), names, prefix);
    unsigned int highest = 0;
    for (const PString& name : names)
    {
        const std::string text = name.c_str();
        const std::string start = prefix.c_str();
        const std::string suffix = m_sSuffix.c_str();
        if (text.size() <= start.size() + suffix.size() || text.compare(0, start.size(), start) != 0 ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        {
            continue;
        }
        const std::string digits = text.substr(start.size(), text.size() - start.size() - suffix.size());
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        const unsigned int n = static_cast<unsigned int>(std::stoul(digits));
        if (n > highest)
        {
            highest = n;
        }
    }
    return highest;
}

int CLogCache::DeleteFile(unsigned int fileNumber)
{
    return CFile::Remove(GetFileName(fileNumber));
}

int CLogCache::DeleteCache()
{
    const unsigned int highest = GetHighestFile();
    int result = 1;
    for (unsigned int n = 1; n <= highest; ++n)
    {
        unsigned int size = 0;
        if (CFile::GetFileSize(GetFileName(n), size) == 1)
        {
            result = DeleteFile(n);
        }
    }
    return result;
}

int CLogCache::CheckCacheFiles()
{
    unsigned int size = 0;
    for (unsigned int n = 1; n < m_tui4MAX_CACHE_FILES - 1 && CFile::GetFileSize(GetFileName(n), size) == 1;
         ++n)
    {
        if (size == 0)
        {
            continue;
        }
        CFile file;
        const int result = file.Open(GetFileName(n).c_str(), "rb");
        if (result != 1)
        {
            AuditLog(eLogLevelTag::SEVERE,
                     "Error checking log cache - Failed to read file: " + GetFileName(n), result);
            break;
        }
        stLogFileHeader header;
        const int read = GetFileHeader(file, header);
        if (read != 1)
        {
            SetAsideFile(file, GetFileName(n), "Failed to read log file header : ", read);
        }
    }
    return 1;
}

int CLogCache::AddXmlLog(const PString& xml, const PString& name)
{
    const PString path = Directory() + "/xmlLogFile-" + name + ".datx";
    PString stored = xml;
    if (m_pclCipher != nullptr)
    {
        const int result = m_pclCipher->Encrypt(stored, xml);
        if (result != 1)
        {
            return result;
        }
    }
    CFile file;
    int result = file.Open(path.c_str(), "w+b");
    if (result != 1)
    {
        return result;
    }
    CFile::SetProperties(path, 0600);
    stLogFileHeader header;
    memset(&header, 0, sizeof(header));
    memcpy(header.m_szIdentifier, ZAV_XMLLOG_FILE_ID, strlen(ZAV_XMLLOG_FILE_ID));
    header.m_ui4Version = ZAV_LOG_FILE_VERSION;
    header.m_ui4Encrypted = m_pclCipher != nullptr ? 1 : 0;
    header.m_ui4RecordSize = stored.size();
    header.m_ui4RecordCount = 1;
    if (m_pclCipher != nullptr)
    {
        strncpy(header.m_szKeyId, m_pclCipher->GetKekID().c_str(), sizeof(header.m_szKeyId) - 1);
    }
    unsigned int written = 0;
    result = CCacheFile::WriteFileHeaderToFile(header, written, file);
    if (result == 1 && stored.size() != 0)
    {
        result = file.Write(reinterpret_cast<const unsigned char*>(stored.c_str()), stored.size(), &written);
    }
    // A torn list would later be sent as a whole one.
    return CCacheFile::CloseWhole(file, path, result);
}

int CLogCache::ListXmlLogs(std::deque<PString>& paths)
{
    paths.clear();
    std::deque<PString> names;
    const PString directory = Directory();
    CFileSystem::ListFiles(directory, names, ".datx");
    std::sort(names.begin(), names.end(),
              [](const PString& a, const PString& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    const PString suffix(".datx");
    for (const PString& name : names)
    {
        // Set-aside ".datx.err" files and the like are not lists to send.
        if (name.size() > suffix.size() &&
            name.substr(static_cast<int>(name.size() - suffix.size()), -1) == suffix)
        {
            paths.push_back(CFileSystem::ConstructPath(directory, name));
        }
    }
    return 1;
}

int CLogCache::ReadXmlLog(const PString& path, PString& xml)
{
    xml = PString();
    CByteBuffer contents;
    int result = CFile::ReadContents(path, contents);
    if (result != 1)
    {
        return result;
    }
    CFile file;
    result = file.Open(path.c_str(), "rb");
    if (result != 1)
    {
        return result;
    }
    stLogFileHeader header;
    CCacheFile::ReadFileHeaderFromFile(file, ZAV_XMLLOG_FILE_ID, header);
    file.Close();
    char expected[16] = {};
    memcpy(expected, ZAV_XMLLOG_FILE_ID, strlen(ZAV_XMLLOG_FILE_ID));
    if (contents.GetCount() < kHeaderSize || memcmp(contents.GetData(), expected, 16) != 0 ||
        static_cast<unsigned long long>(contents.GetCount()) != kHeaderSize + 0ull + header.m_ui4RecordSize ||
        header.m_ui4Encrypted > 1)
    {
        return -43;
    }
    PString text;
    text.Append(header.m_ui4RecordSize, reinterpret_cast<const char*>(contents.GetData() + kHeaderSize));
    if (header.m_ui4Encrypted == 1)
    {
        CCipherHandler* cipher = m_pclCipher;
        if (cipher == nullptr || cipher->GetKekID() != PString(header.m_szKeyId))
        {
            // Written before a key change: the key it was written under, when loaded.
            cipher = m_pclCryptoManager != nullptr ? m_pclCryptoManager->GetCipherHandler(header.m_szKeyId)
                                                   : nullptr;
        }
        if (cipher == nullptr)
        {
            return -240;
        }
        PString plain;
        result = cipher->Decrypt(plain, text);
        if (result != 1)
        {
            return -39;
        }
        text = plain;
    }
    xml = text;
    return 1;
}

int CLogCache::GetDecryptedXmlLog(PString& xml, PString& path)
{
    xml = PString();
    std::deque<PString> paths;
    ListXmlLogs(paths);
    if (paths.empty())
    {
        return 1;
    }
    path = paths.front();
    return ReadXmlLog(path, xml);
}
