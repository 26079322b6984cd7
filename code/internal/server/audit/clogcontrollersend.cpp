// Sending the cached records and XML logs to the audit server.

#include "clogcontroller.h"

#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "ccachefile.h"
#include "ccryptographymanager.h"
#include "cfile.h"
#include "cfilesystem.h"
#include "cmutexguard.h"
#include "csendlog.h"
#include "ctime.h"
#include "pthreading.h"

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
    // Listed once a pass: a listing a file would make a large backlog
    // quadratic. Files moved in meanwhile wait for the next pass.
    const unsigned int highest = cache->GetHighestFile();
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
            // every record was sent.
            const bool exhausted = (result == -8 || result == -2) && file >= highest;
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
        // A stop whose wake-up a resend wait took is seen here, not a poll
        // interval later.
        if (IsStopRequested())
        {
            break;
        }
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
