// The cache files of a controller and their hand-over when the audit key changes.

#include "clogcontroller.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "ccachefile.h"
#include "ccipherhandler.h"
#include "ccommunicationhandler.h"
#include "ccryptographymanager.h"
#include "cfile.h"
#include "cfilesystem.h"
#include "cmutexguard.h"
#include "ctime.h"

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
    // At most six digits get here, so the conversion cannot overflow. "xb12.dat" with start "xb"
    // gives 12, and "xb.dat" gives 0.
    return static_cast<unsigned int>(std::stoul(digits));
}
} // namespace

// Appends to list without clearing it: first the "a" files, then the "b" files, each by number. If
// one letter cannot be listed, the other still is, and the failure is returned.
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
        // Compared as numbers, so that file 2 comes before file 10; as text it would be the other
        // way round.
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

// Stops with -208 at the first file whose header names another key. Empty files are passed over,
// and a file with an unreadable header is set aside without failing the check.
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
            // Closed before the rename, while the path still names this file.
            file.Close();
            // Cuts the four characters of ".dat", so "xa3.dat" becomes "xa3_", the time stamp and
            // ".err". ListCacheFiles then no longer finds it.
            const PString target = path.substr(0, static_cast<int>(path.size()) - 4) + "_" + stamp + ".err";
            CFile::Rename(path, target);
            AuditLog(eLogLevelTag::WARNING, "Archived corrupt file as : " + target, result);
        }
    }
    return 1;
}

// Gives each file the ending ".elf" under its old number, or the next free number when that name
// is taken. A failed rename is logged and the remaining files still move.
int CLogController::RenameCacheFiles(const std::deque<PString>& list)
{
    AuditLog(eLogLevelTag::ALL,
             "Processing " + PString(static_cast<unsigned int>(list.size())) + " log files");
    std::deque<PString> elf;
    ListCacheFiles(m_sWorkingDir, m_sPrefix, "elf", elf);
    // One above the highest ".elf" number of each letter: with "xa1.elf" and "xa4.elf" present,
    // next[0] becomes 5.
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
            // Nothing follows the header, so there is no record to keep.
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
            // The letter stands right after the prefix in the file name.
            const int letter = base.size() > m_sPrefix.size() && base[m_sPrefix.size()] == 'b' ? 1 : 0;
            // With "xa1.elf" present and next[0] at 5, "xa1.dat" becomes "xa5.elf" and next[0]
            // becomes 6. Renaming onto the existing file would lose its records.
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

// Works on the stored bytes and leaves the rest of the header as it is, so the remaining records
// keep their key id and need no decryption. The cache must not write to the file meanwhile.
int CLogController::MoveRemainder(CLogCache& cache, unsigned int fileNumber, unsigned int sent)
{
    if (sent == 0)
    {
        // Nothing of this file was sent, so it can move as it is.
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
        // All its records were sent, so no file is left to move.
        return CFile::Remove(path);
    }
    // With 10 records of 200 bytes and 3 sent, skip is the header plus 600 and end the header plus
    // 2000. The new file gets 1400 bytes and a record count of 7.
    const unsigned long long skip =
        sizeof(stLogFileHeader) + static_cast<unsigned long long>(sent) * header.m_ui4RecordSize;
    const unsigned long long end =
        sizeof(stLogFileHeader) +
        static_cast<unsigned long long>(header.m_ui4RecordCount) * header.m_ui4RecordSize;
    // The header promises more than the file holds. The file is left as it was, since copying up
    // to end would read past the buffer.
    if (end > contents.GetCount())
    {
        return -43;
    }
    header.m_ui4RecordCount -= sent;
    // The ending ".tmp" keeps an unfinished copy out of ListCacheFiles.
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

// Holds m_clMutex from the key lookup until the new caches run, so AddLog waits and cannot write
// into a file that is being moved.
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
    // The same handler is already in use, so the files carry the right key and stay.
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
    // Done after both caches have ended, so that the files on disk are complete when sent records
    // are cut out.
    if (CLogCache* read = ReadCache())
    {
        for (unsigned int n = 1; n < m_ui4File; ++n)
        {
            read->DeleteFile(n);
        }
        MoveRemainder(*read, m_ui4File, m_ui4Sent);
    }
    // From here on there are no caches. If StartCaches fails below, later events collect in
    // m_held.
    m_pclCacheA.reset();
    m_pclCacheB.reset();
    // Set before StartCaches, which creates the new caches with this cipher.
    m_pclCipher = static_cast<CCipherHandler*>(active);
    std::deque<PString> files;
    ListCacheFiles(m_sWorkingDir, m_sPrefix, "dat", files);
    RenameCacheFiles(files);
    result = SaveInfo(1, 2, 1, 0, m_ui4Counter);
    if (result != 1)
    {
        // The old files have moved, so the position in memory must start afresh even when it could
        // not be saved. The counter keeps its value.
        m_ui4Write = 1;
        m_ui4Read = 2;
        m_ui4File = 1;
        m_ui4Sent = 0;
    }
    return StartCaches();
}
