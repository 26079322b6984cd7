// Reading records back from the cache files, and the files' housekeeping.

#include "clogcache.h"

#include <sys/stat.h>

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

// Records are read in runs of about this many bytes, not one read each.
constexpr unsigned int kReadBytes = 256 * 1024;

// Reads exactly count bytes; -2 when the file ends first. done tells how
// many arrived.
int ReadAll(CFile& file, unsigned char* out, unsigned int count, unsigned int& done)
{
    done = 0;
    while (done < count)
    {
        unsigned int got = 0;
        const int result = file.Read(out + done, count - done, &got);
        // Added before the result is looked at, so bytes that came with a failing read still count
        // and the caller can use the whole records among them.
        done += got;
        if (done == count)
        {
            return 1;
        }
        if (result != 1)
        {
            return result == -2 ? -2 : result;
        }
        // A successful read of nothing is taken as the end of the file; without this the loop
        // would spin forever.
        if (got == 0)
        {
            return -2;
        }
    }
    return 1;
}
} // namespace

bool CLogCache::IsPermanentRefusal(int result)
{
    // The server does not know the key (404), or what it answers is no
    // usable key: asking again gives the same.
    return result == -8 || result == -7 || result == -17 || result == -9;
}

// On entry count is the room in events, on return the number of valid records in it, whatever the
// result. A result of 1 means the batch was filled, -2 that the file ended first, and other codes
// are failures. Even then the records counted so far hold good.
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
    // TruncateCache leaves files of zero length behind. They count as read to the end here, since
    // a header read on one would fail and set the file aside as corrupt.
    if (size == 0)
    {
        return -2;
    }
    // The file of the last call stays open for the next batch of it while
    // the name still leads to it.
    std::lock_guard<std::mutex> keep(m_readMutex);
    CFile& file = m_clRead;
    struct stat named = {};
    struct stat held = {};
    // A file renamed or removed and then created again under the same number has another inode.
    // The open descriptor keeps the old inode in use, so its number cannot be given to the new
    // file meanwhile.
    if (file.IsOpen() == 0 || m_ui4ReadFile != fileNumber || stat(path.c_str(), &named) != 0 ||
        fstat(fileno(file.GetStream()), &held) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev)
    {
        // Cleared before the open, so a failed open leaves no number standing for a file that is
        // not there.
        m_ui4ReadFile = 0;
        result = file.Open(path.c_str(), "rb");
        if (result != 1)
        {
            return result;
        }
        m_ui4ReadFile = fileNumber;
    }
    stLogFileHeader header;
    // Read on each call, also when the file stayed open, because a save may have raised the record
    // count since the last batch.
    result = GetFileHeader(file, header);
    if (result != 1)
    {
        SetAsideFile(file, path, "Failed to read log file header : ", result);
        // GetFileHeader gives 0 for an unknown identifier; the caller gets -30 instead, so that
        // every failure here has a negative code of its own or this one.
        return result == 0 ? -30 : result;
    }
    CCipherHandler* cipher = m_pclCipher;
    // The key is looked for in three places: the cache's own cipher, the handlers the manager
    // already holds, then a download. A plain file skips all this. Past this block an encrypted
    // file has a cipher that is not null.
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
            // The cache has a key, only not this one, and no means to fetch the other: the file
            // keeps its name and can be tried again.
            file.Close();
            return -240;
        }
        if (earlier == nullptr)
        {
            CByteBuffer key;
            result = m_pclWebManager->DownloadKey(header.m_szKeyId, key);
            // Remembered apart, since CreateCipherHandler overwrites result and the choice below
            // must still know that a key did arrive.
            const bool downloaded = result == 1;
            if (result == 1 && m_pclCryptoManager != nullptr)
            {
                result = m_pclCryptoManager->CreateCipherHandler(header.m_szKeyId, key, 0);
                earlier = m_pclCryptoManager->GetCipherHandler(header.m_szKeyId);
            }
            // The raw key is wiped whether or not a handler came of it.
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
    // A new file's header has a count and a record size of 0 until a save stores something. The
    // check for 0 also guards the division by recordSize below.
    if (first >= header.m_ui4RecordCount || recordSize == 0)
    {
        return -2;
    }
    // Worked out in 64 bits, since a large count times the record size can pass 32 bits; the
    // comparison with size comes before the cast for that reason.
    const unsigned long long position = kHeaderSize + static_cast<unsigned long long>(first) * recordSize;
    if (position > size || file.Seek(static_cast<unsigned int>(position)) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to set position in log cache!", -30);
        return -2;
    }
    const unsigned int available = header.m_ui4RecordCount - first;
    const unsigned int toRead = wanted < available ? wanted : available;
    // With records of 1000 bytes a run is 262144 / 1000 = 262 records, so 600 records are read as
    // 262, 262 and 76. A record of kReadBytes or more gives 1, where a division could give 0 and
    // the loop would not advance.
    const unsigned int perRun = recordSize >= kReadBytes ? 1 : kReadBytes / recordSize;
    const size_t room = static_cast<size_t>(toRead < perRun ? toRead : perRun) * recordSize;
    // The buffer only grows and is kept for later calls; m_readMutex guards it along with the open
    // file.
    if (m_readBytes.size() < room)
    {
        m_readBytes.resize(room);
    }
    unsigned char* const stored = m_readBytes.data();
    CByteBuffer plain(recordSize);
    result = 1;
    for (unsigned int i = 0; i < toRead && result == 1;)
    {
        const unsigned int run = toRead - i < perRun ? toRead - i : perRun;
        unsigned int got = 0;
        result = ReadAll(file, stored, run * recordSize, got);
        // The whole records that arrived count whatever came after them.
        const unsigned int whole = got / recordSize;
        // The index i runs on across the runs while k starts again in each. If 2500 bytes of
        // 1000-byte records arrive, two records are taken and the last 500 bytes are dropped.
        for (unsigned int k = 0; k < whole; ++k, ++i)
        {
            const unsigned char* bytes = stored + static_cast<size_t>(k) * recordSize;
            stLogEventRecord& record = events[i].Record();
            if (header.m_ui4Encrypted != 1)
            {
                // A plain record is copied as it lies in the file, so its size must match the
                // structure exactly.
                if (recordSize != sizeof(record))
                {
                    count = i;
                    return SetAsideFile(file, path, "Invalid record size in log file : ", -43);
                }
                memcpy(&record, bytes, sizeof(record));
            }
            else
            {
                const int decrypted = cipher->Decrypt(plain, bytes, recordSize);
                if (decrypted != 1 || plain.GetCount() != sizeof(record))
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
            count = i + 1;
        }
        // An early end is no damage: -2 leaves the loop and the file stays in place.
        if (result != 1 && result != -2)
        {
            return SetAsideFile(file, path, "Failed to read log file : ", -30);
        }
    }
    // Fewer records than asked for also means the end. With 250 in the file, first 200 and 100
    // wanted, the call gives 50 and -2. A batch that ends exactly on the last record gives 1, and
    // the next call gives -2 with none.
    if (result == -2 || count < wanted)
    {
        return -2;
    }
    return 1;
}

// Uses a file object of its own, so it neither takes m_readMutex nor moves the reader's position.
// A missing, empty or unreadable file gives 0 and is left where it is.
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

// Takes m_readMutex, which is not recursive: nothing that GetLog calls while holding it may come
// here, nor to DeleteFile or TruncateCache.
void CLogCache::ForgetReadFile()
{
    std::lock_guard<std::mutex> keep(m_readMutex);
    if (m_clRead.IsOpen() != 0)
    {
        m_clRead.Close();
    }
    m_ui4ReadFile = 0;
}

int CLogCache::TruncateCache()
{
    FilesChanged();
    ForgetReadFile();
    // Up to the highest file: one missing in between must not shield the
    // files behind it, which would be read again.
    const unsigned int highest = GetHighestFile();
    for (unsigned int n = 1; n <= highest; ++n)
    {
        unsigned int size = 0;
        // Missing numbers must be skipped, because opening with "wb" would create them.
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

// Finds the highest number by listing the directory, so gaps do not matter; 0 means there are no
// numbered files.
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
        // The name must be longer than prefix and suffix together, which leaves at least one
        // character between them and keeps the length taken below from wrapping.
        if (text.size() <= start.size() + suffix.size() || text.compare(0, start.size(), start) != 0 ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        {
            continue;
        }
        const std::string digits = text.substr(start.size(), text.size() - start.size() - suffix.size());
        // Only digits may stand between prefix and suffix, which leaves out names such as the
        // "_rejected.err" file. At most six of them keeps std::stoul far from overflow.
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
    FilesChanged();
    // No descriptor keeps the space of a removed file.
    ForgetReadFile();
    return CFile::Remove(GetFileName(fileNumber));
}

// Removes each numbered file through DeleteFile, which closes the kept reader first. Gaps are
// passed over, and a cache with no files gives 1.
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

// Tries the header of each file from 1 up to the first number that has none, and sets aside those
// that fail. Findings go to the log; the result is 1 in any case.
int CLogCache::CheckCacheFiles()
{
    FilesChanged();
    unsigned int size = 0;
    for (unsigned int n = 1; n < m_tui4MAX_CACHE_FILES - 1 && CFile::GetFileSize(GetFileName(n), size) == 1;
         ++n)
    {
        // Emptied files have no header to check and would otherwise be set aside.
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
