// Writing queued records into the cache files.

#include "clogcache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "cfilesystem.h"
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
} // namespace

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
    FilesChanged();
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

bool CLogCache::FindLastFile(unsigned int& last, unsigned int& lastSize)
{
    last = 0;
    lastSize = 0;
    unsigned int size = 0;
    int result = 0;
    if (!m_bFilesChanged.exchange(false) && m_ui4KnownEnd != 0 &&
        !FileSize(GetFileName(m_ui4KnownEnd), size, result) && result == -8)
    {
        if (m_ui4KnownLast == 0)
        {
            return true;
        }
        if (FileSize(GetFileName(m_ui4KnownLast), size, result) && size != 0)
        {
            last = m_ui4KnownLast;
            lastSize = size;
            return true;
        }
    }
    bool known = true;
    m_ui4KnownEnd = 0;
    unsigned int number = 1;
    for (; number < m_tui4MAX_CACHE_FILES - 1; ++number)
    {
        if (!FileSize(GetFileName(number), size, result))
        {
            if (result == -8)
            {
                break;
            }
            // Not to be appended to; what follows goes behind it.
            AuditLog(eLogLevelTag::INFO, "Failed to get status of file: " + GetFileName(number), result);
            last = number;
            known = false;
            continue;
        }
        if (size != 0)
        {
            last = number;
            known = true;
            lastSize = size;
        }
    }
    if (known)
    {
        m_ui4KnownLast = last;
        m_ui4KnownEnd = number;
        m_bKnownOurs = false;
    }
    return known;
}

bool CLogCache::LastTakesOurRecords(unsigned int last)
{
    // The file this cache wrote last, under the same key, takes them as it did.
    if (m_bKnownOurs && last == m_ui4KnownLast &&
        (m_pclCipher == nullptr ? m_sKnownKek.size() == 0 : m_pclCipher->GetKekID() == m_sKnownKek))
    {
        return true;
    }
    return TakesOurRecords(GetFileName(last));
}

int CLogCache::SaveLogs()
{
    const size_t n = GetQueueSize();
    if (n == 0)
    {
        return 1;
    }
    // Only this pass removes queued events, so the first n stay where they
    // are while others are added behind them.
    m_queued.resize(n);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (size_t i = 0; i < n; ++i)
        {
            m_queued[i] = &m_queue[i];
        }
    }
    stPass pass;
    const int result = WritePass(pass);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (pass.m_bCounted)
    {
        for (unsigned int i = 0; i < pass.m_ui4Handled && !m_queue.empty(); ++i)
        {
            m_queue.pop_front();
        }
    }
    else
    {
        // A pass whose records do not count still keeps what it set aside
        // out of the queue, or the next pass would set it aside a second time.
        for (auto i = pass.m_setAside.rbegin(); i != pass.m_setAside.rend(); ++i)
        {
            m_queue.erase(m_queue.begin() + *i);
        }
    }
    return result;
}

bool CLogCache::SaveEvents(const CLogEvent* events, unsigned int count)
{
    m_queued.resize(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        m_queued[i] = &events[i];
    }
    stPass pass;
    WritePass(pass);
    // What the pass did not keep is queued ahead of what others queued
    // meanwhile, in order, as if it had been queued first.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    auto at = m_queue.begin();
    size_t aside = 0;
    bool kept = true;
    for (unsigned int i = pass.m_bCounted ? pass.m_ui4Handled : 0; i < count; ++i)
    {
        if (aside < pass.m_setAside.size() && pass.m_setAside[aside] == i)
        {
            ++aside;
            continue;
        }
        at = m_queue.insert(at, events[i]) + 1;
        kept = false;
    }
    return kept;
}

int CLogCache::WritePass(stPass& pass)
{
    const size_t n = m_queued.size();
    // New records go behind every stored one: into the last file that holds
    // records when it has room and takes them, else into the file after it.
    // An earlier file with room left must not take them, or they would be
    // read and sent before records stored ahead of them.
    unsigned int last = 0;
    unsigned int lastSize = 0;
    const bool lastKnown = FindLastFile(last, lastSize);
    const bool append =
        last != 0 && lastKnown &&
        static_cast<unsigned long long>(lastSize) + n * m_ui4EventEstimate <= m_ui4MaxFileSize &&
        LastTakesOurRecords(last);
    const unsigned int number = append ? last : last + 1;
    const unsigned int end = m_ui4KnownEnd;
    const bool fresh = !append;
    const PString path = GetFileName(number);
    CFile file;
    int result = file.Open(path.c_str(), fresh ? "w+b" : "r+b");
    // Known again only once this pass has its file.
    m_ui4KnownEnd = 0;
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
    // The file holds its header at least from here on, and takes our records.
    if (end != 0)
    {
        m_ui4KnownLast = number;
        m_ui4KnownEnd = std::max(end, number + 1);
        m_bKnownOurs = true;
        m_sKnownKek = m_pclCipher != nullptr ? m_pclCipher->GetKekID() : PString();
    }
    const unsigned long long position =
        kHeaderSize + static_cast<unsigned long long>(header.m_ui4RecordCount) * header.m_ui4RecordSize;
    if (position > 0xFFFFFFFFull || CCacheFile::SeekFile(file, static_cast<unsigned int>(position)) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to set position in log cache!", 0);
        return 0;
    }
    unsigned int stored = 0;
    unsigned int& handled = pass.m_ui4Handled;
    std::vector<unsigned int>& setAside = pass.m_setAside;
    const bool encrypted = m_pclCipher != nullptr;
    constexpr unsigned int plainSize = sizeof(stLogEventRecord);
    const unsigned int size =
        encrypted ? static_cast<unsigned int>(CCipherHandler::CipherLength(plainSize)) : plainSize;
    // Records go to the file in chunks, not one write each; a chunk that
    // fails counts as not written and its events stay queued.
    const unsigned int perChunk = (m_ui4ChunkBytes + size - 1) / size;
    const unsigned int chunkRoom = (n < perChunk ? static_cast<unsigned int>(n) : perChunk) * size;
    if (m_clChunk.GetCapacity() < chunkRoom)
    {
        result = m_clChunk.SetCount(chunkRoom);
        if (result != 1)
        {
            file.Close();
            return result;
        }
    }
    // A second chunk for the workers to stage while the pass's thread
    // writes the one before it; without it the pass goes chunk by chunk.
    unsigned char* spare = nullptr;
    if (encrypted && n > perChunk &&
        (m_clChunkAhead.GetCapacity() >= chunkRoom || m_clChunkAhead.SetCount(chunkRoom) == 1))
    {
        spare = m_clChunkAhead.GetData();
    }
    // Every record of a file has one size: one of another size starts
    // another file.
    const bool sameSize = header.m_ui4RecordCount == 0 || header.m_ui4RecordSize == 0 ||
                          header.m_ui4RecordSize == size;
    unsigned char* base = m_clChunk.GetData();
    // Records of the chunk staged ahead, 0 for none; waited for and wiped
    // (it may hold plain records) when the pass does not get to it.
    struct stAhead
    {
        CLogCache& cache;
        unsigned char*& data;
        size_t bytes = 0;
        void Drop()
        {
            if (bytes != 0)
            {
                bool reject = false;
                int result = 1;
                cache.FinishStage(reject, result);
                OPENSSL_cleanse(data, bytes);
                bytes = 0;
            }
        }
        ~stAhead() { Drop(); }
    } ahead{*this, spare};
    while (sameSize && handled < n)
    {
        // A chunk's records in their file form, one record size apart; one
        // that cannot be put in that form ends what is written of the chunk.
        const unsigned int chunk = n - handled < perChunk ? static_cast<unsigned int>(n - handled) : perChunk;
        bool reject = false;
        int encryptResult = 1;
        unsigned int ready = 0;
        if (ahead.bytes != 0)
        {
            // Staged while the chunk before it was written: it is this one.
            std::swap(base, spare);
            ahead.bytes = 0;
            ready = FinishStage(reject, encryptResult);
        }
        else
        {
            ready = StageRecords(base, &m_queued[handled], chunk, reject, encryptResult);
        }
        if (encryptResult != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to encrypt log record!", encryptResult);
        }
        if (encrypted && ready < chunk)
        {
            // Records staged behind the first that stopped may still be plain.
            OPENSSL_cleanse(base + static_cast<size_t>(ready) * size, static_cast<size_t>(chunk - ready) * size);
        }
        // Only a whole chunk lets the workers go on to the next while it is written.
        const size_t next = handled + chunk;
        if (spare != nullptr && ready == chunk && encryptResult == 1 && next < n)
        {
            const unsigned int nextChunk = n - next < perChunk ? static_cast<unsigned int>(n - next) : perChunk;
            if (PostStage(spare, &m_queued[next], nextChunk))
            {
                ahead.bytes = static_cast<size_t>(nextChunk) * size;
            }
        }
        if (ready != 0)
        {
            unsigned int written = 0;
            result = file.Write(base, ready * size, &written);
            if (result != 1 || written != ready * size)
            {
                AuditLog(eLogLevelTag::WARNING, "Failed to write log record to log cache!",
                         result != 1 ? result : -31);
                break;
            }
            stored += ready;
            handled += ready;
        }
        if (encryptResult != 1)
        {
            break;
        }
        // Set aside after what was staged ahead of it is written, so a
        // failed chunk never holds one set aside.
        if (reject)
        {
            if (SetAsideEvent(*m_queued[handled]) != 1)
            {
                // Not kept anywhere yet: it stays queued.
                break;
            }
            setAside.push_back(handled);
            ++handled;
        }
    }
    ahead.Drop();
    if (stored != 0)
    {
        header.m_ui4RecordSize = size;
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
    pass.m_bCounted = update == 1 && close == 1;
    return update;
}
