// The controller's position file: the files written and read and the records sent.

#include "clogcontroller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "ccachefile.h"
#include "cfile.h"
#include "cmutexguard.h"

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
    // The file is replaced below: a descriptor kept would write the old one.
    CloseInfo();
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

void CLogController::CloseInfo()
{
    if (m_i4InfoFd >= 0)
    {
        close(m_i4InfoFd);
        m_i4InfoFd = -1;
    }
}

bool CLogController::KeepInfoOpen()
{
    const PString path = GetInfoPath();
    struct stat named = {};
    if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size != 20)
    {
        CloseInfo();
        return false;
    }
    struct stat kept = {};
    if (m_i4InfoFd >= 0 && fstat(m_i4InfoFd, &kept) == 0 && kept.st_ino == named.st_ino &&
        kept.st_dev == named.st_dev)
    {
        return true;
    }
    CloseInfo();
    m_i4InfoFd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    return m_i4InfoFd >= 0;
}

int CLogController::SaveProgress(unsigned int fileNumber, unsigned int sent)
{
    CMutexGuard guard(m_clInfoMutex);
    const uint32_t values[5] = {m_ui4Write, m_ui4Read, fileNumber, sent, m_ui4Counter};
    // Once a list: the twenty bytes go over the old ones in one write, so a
    // crash finds the old position or the new one, and no new file is made.
    if (KeepInfoOpen() && pwrite(m_i4InfoFd, values, sizeof(values), 0) == static_cast<ssize_t>(sizeof(values)) &&
        fdatasync(m_i4InfoFd) == 0)
    {
        m_ui4File = fileNumber;
        m_ui4Sent = sent;
        return 1;
    }
    return SaveInfo(m_ui4Write, m_ui4Read, fileNumber, sent, m_ui4Counter);
}

void CLogController::SetPosition(unsigned int fileNumber, unsigned int sent)
{
    CMutexGuard guard(m_clInfoMutex);
    m_ui4File = fileNumber;
    m_ui4Sent = sent;
}
