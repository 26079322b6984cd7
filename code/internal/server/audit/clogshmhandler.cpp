#include "clogshmhandler.h"

#include <algorithm>
#include <cstring>

#include "cbaseapplication.h"
#include "ccommunicationhandler.h"
#include "cfile.h"
#include "cfilesystem.h"
#include "clogevent.h"
#include "clogmruhandler.h"
#include "csemaphore.h"
#include "csharedmeminterface.h"
#include "ctime.h"
#include "ptime.h"

namespace
{
const char* const kHeaderReadFailure = "Failed to read data in log to file!\n";

long long NowMs()
{
    stP_TIMEB now = {};
    P_getCurrentTimeB(&now);
    return now.m_i8Seconds * 1000 + now.m_ui2MilliSeconds;
}
} // namespace

CLogShmHandler::CLogShmHandler(CLogManager* owner, CLogHandler* controller, CCommunicationHandler* connection,
                               CSemaphore* semaphore, const PString& version, const PString& applicationName)
    : CLogHandler(owner), m_pclController(controller), m_pclConnection(connection), m_pclSemaphore(semaphore),
      m_pclFilter(new CLogMruHandler(owner)), m_sVersion(version), m_sApplicationName(applicationName),
      m_sErrorDirectory("."), m_clShare(0u), m_clRun(), m_clRunRecords(),
      m_ui4RunSize(0), m_ui4RunRecordSize(0), m_ui4CleanupMs(60000), m_i8LastCleanup(0), m_ui4LastCount(0),
      m_ui4HandedCount(0), m_ui4HandedBytes(0), m_bWaitReported(false), m_ui4Rejected(0)
{
    m_clWake.Create();
    SetThreadName("zavlogreader");
}

CLogShmHandler::~CLogShmHandler()
{
    delete m_pclConnection;
    delete m_pclFilter;
    m_clWake.Destroy();
}

int CLogShmHandler::Initialize(unsigned int timeToLive, unsigned int maxNodes, unsigned char overrideMode)
{
    if (m_pclFilter == nullptr)
    {
        return -14;
    }
    return m_pclFilter->Initialize(timeToLive, maxNodes, overrideMode, eTdMruDataElementFirst);
}

int CLogShmHandler::Stop()
{
    RequestStop();
    m_clWake.Set();
    return WaitStopped();
}

int CLogShmHandler::OnLogState(unsigned int, unsigned int)
{
    // Records are kept whatever the disk state: while they cannot be
    // stored they stay in the share, and its writers refuse to go on.
    return 1;
}

bool CLogShmHandler::ExistsLogs()
{
    return ShareHoldsRecords(m_pclConnection);
}

int CLogShmHandler::GetInfo(PString& dataStore, PString& hostName, PString& ipAddress, unsigned int& port)
{
    return ApplicationInfo(dataStore, hostName, ipAddress, port);
}

void CLogShmHandler::KeepRejected(const unsigned char* data, unsigned int length, const char* why)
{
    PString stamp;
    CTime::GetTimeStamp(stamp);
    // One file per rejection: a sequence number keeps two of one millisecond apart.
    const PString path = CFileSystem::ConstructPath(
        m_sErrorDirectory, "logshare_" + stamp + "_" + PString(m_ui4Rejected.load()) + ".err");
    CFile file;
    if (file.Open(path.c_str(), "ab") == 1)
    {
        CFile::SetProperties(path, 0600);
        unsigned int written = 0;
        if (length != 0)
        {
            file.Write(data, length, &written);
        }
        file.Close();
    }
    ++m_ui4Rejected;
    AuditLog(eLogLevelTag::WARNING, PString(why) + " - kept in " + path, -43);
}

int CLogShmHandler::SaveLog(const unsigned char* records, unsigned int count, unsigned int byteTotal)
{
    if (m_pclController == nullptr)
    {
        return 0;
    }
    const unsigned int size = count != 0 ? byteTotal / count : 0;
    if ((size != ZAV_LOG_RECORD_SIZE && size != ZAV_LOG_OLD_RECORD_SIZE) ||
        static_cast<unsigned long long>(size) * count != byteTotal)
    {
        AuditLog(eLogLevelTag::WARNING,
                 "Error in log record - Make sure the ZAV is using a compatible version", -43);
        KeepRejected(records, byteTotal, "Log share batch of an unknown record size");
        return -43;
    }
    PString dataStore;
    PString host;
    PString ip;
    unsigned int port = 0;
    GetInfo(dataStore, host, ip, port);
    m_ui4RunSize = 0;
    m_ui4RunRecordSize = size;
    if (m_clRun.size() < count)
    {
        m_clRun.resize(count);
        m_clRunRecords.resize(count);
    }
    stLogRecord converted;
    for (unsigned int i = 0; i < count; ++i)
    {
        const unsigned char* raw = records + static_cast<size_t>(i) * size;
        // A current record is read where it lies (the layout is packed).
        const stLogRecord* current = reinterpret_cast<const stLogRecord*>(raw);
        if (size != ZAV_LOG_RECORD_SIZE)
        {
            CLogEvent::ConvertOldRecord(raw, converted);
            current = &converted;
        }
        const stLogRecord& record = *current;
        if (m_pclFilter != nullptr &&
            CLogMruHandler::NeedDuplicateFiltering(static_cast<unsigned int>(record.m_i4LogReturnCode),
                                                   record.m_ui2Vendor))
        {
            stP_TDMRU_Entry entry;
            memset(&entry, 0, sizeof(entry));
            memcpy(entry.m_szDataElement, record.m_szDataElement, sizeof(entry.m_szDataElement));
            entry.m_szDataElement[sizeof(entry.m_szDataElement) - 1] = 0;
            entry.m_ui4SessionId = record.m_ui4SessionId;
            entry.m_ui4RequestNumber = record.m_ui4RequestNumber;
            entry.m_ui1Operation = static_cast<unsigned char>(record.m_ui2Operation & 0xFF);
            unsigned char isNew = 1;
            if (m_pclFilter->AddElement(&entry, &isNew) == 1 && isNew == 0)
            {
                continue;
            }
        }
        if (record.m_ui4RowIdLength > 20)
        {
            AuditLog(eLogLevelTag::WARNING, "Error in log record - Row ID exceeds max length", -43);
            KeepRejected(raw, size, "Log share record with a row id above 20 bytes");
            continue;
        }
        if (m_clRun[m_ui4RunSize].Format(2, port, dataStore, host, ip, record) != 1)
        {
            KeepRejected(raw, size, "Log share record that cannot be formatted");
            continue;
        }
        m_clRunRecords[m_ui4RunSize++] = raw;
    }
    m_i4Stored = HandRun();
    m_bStoreKnown = true;
    return 1;
}

int CLogShmHandler::HandRun()
{
    const unsigned int size = m_ui4RunSize;
    m_ui4RunSize = 0;
    if (size == 0)
    {
        return m_pclController->FlushLogs(m_ui4StoreMs);
    }
    // Handed and stored in one call: the controller may store the events
    // where they lie.
    bool taken = false;
    const int stored = m_pclController->StoreLogs(m_clRun.data(), size, m_ui4StoreMs, taken);
    if (taken)
    {
        return stored;
    }
    // Refused as a whole: one by one, so that only what is refused is kept aside.
    for (unsigned int i = 0; i < size; ++i)
    {
        const int handed = m_pclController->AddLog(&m_clRun[i], 1);
        if (handed != 1)
        {
            AuditLog(eLogLevelTag::WARNING, "Log controller refused an audit event", handed);
            KeepRejected(m_clRunRecords[i], m_ui4RunRecordSize, "Log share record the controller refused");
        }
    }
    return m_pclController->FlushLogs(m_ui4StoreMs);
}

unsigned char* CLogShmHandler::ShareMemory(unsigned int& size) const
{
    auto* share = dynamic_cast<CSharedMemInterface*>(m_pclConnection->GetTransport());
    size = share != nullptr ? share->GetSize() : 0;
    return share != nullptr && size >= sizeof(stLogShareHeader) ? static_cast<unsigned char*>(share->GetMemory())
                                                                 : nullptr;
}

int CLogShmHandler::ReadShare(unsigned int length)
{
    unsigned int size = 0;
    const unsigned char* memory = ShareMemory(size);
    if (memory != nullptr)
    {
        // The kept buffer's storage is reused: no allocation per pass.
        m_clShare.SetCount(0);
        return m_clShare.Add(memory, std::min(length, size));
    }
    // A transport reads as many bytes as the buffer holds.
    CRequest part;
    part.GetContent() = CByteBuffer(length);
    const int read = m_pclConnection->ReadMessageData(part);
    m_clShare = std::move(part.GetContent());
    return read;
}

int CLogShmHandler::RemoveHandled(unsigned int count, unsigned int bytes)
{
    if (TakeShare(m_pclSemaphore) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to get semaphore in log to file!\n", 0);
        return -3;
    }
    stLogShareHeader now{};
    int result = ReadShareHeader(m_pclConnection, now, kHeaderReadFailure);
    if (result == 1)
    {
        if (now.m_ui4Id != g_ui4LogHeaderId || now.m_ui4Count < count || now.m_ui4Bytes < bytes ||
            now.m_ui4Bytes > m_ui4ShareSize - sizeof(now))
        {
            // Writers only append; what else changed the share is looked
            // at as a batch of its own in the next pass.
            AuditLog(eLogLevelTag::WARNING, "Log share changed while its records were stored", -43);
        }
        else if (now.m_ui4Count == count)
        {
            result = WriteEmptyShareHeader(m_pclConnection);
        }
        else
        {
            // Records written meanwhile move to the front.
            result = MoveRestToFront(now, count, bytes);
        }
    }
    if (GiveShare(m_pclSemaphore) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to release semaphore in log to file!\n", 0);
    }
    if (result == 1)
    {
        WakeShareWriters(m_pclConnection);
    }
    return result;
}

int CLogShmHandler::MoveRestToFront(const stLogShareHeader& now, unsigned int count, unsigned int bytes)
{
    const stLogShareHeader image{now.m_ui4Id, now.m_ui4Version, now.m_ui4Count - count, now.m_ui4Bytes - bytes};
    unsigned int size = 0;
    unsigned char* memory = ShareMemory(size);
    if (memory != nullptr)
    {
        if (sizeof(now) + now.m_ui4Bytes > size)
        {
            return -43;
        }
        memmove(memory + sizeof(now), memory + sizeof(now) + bytes, image.m_ui4Bytes);
        memcpy(memory, &image, sizeof(image));
        return 1;
    }
    int result = ReadShare(static_cast<unsigned int>(sizeof(now)) + now.m_ui4Bytes);
    if (result != 1 || m_clShare.GetCount() < sizeof(now) + now.m_ui4Bytes)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed read data from shared memory!\n", result);
        return result == 1 ? -30 : result;
    }
    CByteBuffer content(static_cast<unsigned int>(sizeof(image) + image.m_ui4Bytes));
    content.Add(reinterpret_cast<const unsigned char*>(&image), sizeof(image));
    if (image.m_ui4Bytes != 0)
    {
        content.Add(m_clShare.GetData() + sizeof(now) + bytes, image.m_ui4Bytes);
    }
    CResponse response;
    response.SetContent(std::move(content));
    return m_pclConnection->SendMessageData(response);
}

int CLogShmHandler::Pass()
{
    if (m_pclConnection == nullptr)
    {
        AuditLog(eLogLevelTag::WARNING, "Reader handler null in log to file!\n", 0);
        return 0;
    }
    if (m_pclSemaphore == nullptr)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to get semaphore in log to file!\n", 0);
        return -3;
    }
    if (m_ui4HandedCount != 0)
    {
        // Handed on before and not yet stored: only their removal is due.
        return RemoveStored();
    }
    if (TakeShare(m_pclSemaphore) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to get semaphore in log to file!\n", 0);
        return -3;
    }
    bool keep = false;
    bool hand = false;
    stLogShareHeader header{};
    int result = ReadShareHeader(m_pclConnection, header, kHeaderReadFailure);
    if (result == 1)
    {
        m_ui4LastCount = header.m_ui4Count;
    }
    unsigned int size = 0;
    if (ShareMemory(size) == nullptr)
    {
        size = m_ui4ShareSize;
    }
    if (result == 1 && header.m_ui4Count != 0)
    {
        if (header.m_ui4Id != g_ui4LogHeaderId || header.m_ui4Bytes > size - sizeof(header))
        {
            // Counts written by another process that the share cannot hold.
            const int read = ReadShare(size);
            keep = read == 1;
            result = read != 1 ? (read == 0 ? -30 : read) : WriteEmptyShareHeader(m_pclConnection);
            if (read != 1)
            {
                AuditLog(eLogLevelTag::WARNING, "Failed read data from shared memory!\n", read);
            }
        }
        else
        {
            hand = true;
        }
    }
    if (GiveShare(m_pclSemaphore) != 1)
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to release semaphore in log to file!\n", 0);
    }
    if (keep)
    {
        if (result == 1)
        {
            WakeShareWriters(m_pclConnection);
        }
        KeepRejected(m_clShare.GetData(), m_clShare.GetCount(), "Log share header does not hold together");
    }
    if (hand)
    {
        // Copied with the semaphore given back: writers only append behind
        // the counted bytes and only this reader takes records out, so the
        // batch cannot change meanwhile.
        const int read = ReadShare(static_cast<unsigned int>(sizeof(header)) + header.m_ui4Bytes);
        if (read != 1 || m_clShare.GetCount() < sizeof(header) + header.m_ui4Bytes)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed read data from shared memory!\n", read);
            return read == 1 || read == 0 ? -30 : read;
        }
        // The share keeps the batch until its events are stored, so the end
        // of this process in between loses none of them. A record that fails
        // is kept aside and removed with the rest, never read again.
        m_bStoreKnown = false;
        SaveLog(m_clShare.GetData() + sizeof(header), header.m_ui4Count, header.m_ui4Bytes);
        m_ui4HandedCount = header.m_ui4Count;
        m_ui4HandedBytes = header.m_ui4Bytes;
        result = m_bStoreKnown ? RemoveStored(m_i4Stored) : RemoveStored();
    }
    return result;
}

int CLogShmHandler::RemoveStored()
{
    return RemoveStored(m_pclController != nullptr ? m_pclController->FlushLogs(m_ui4StoreMs) : 1);
}

int CLogShmHandler::RemoveStored(int stored)
{
    if (stored != 1)
    {
        // Not stored yet (a full disk): the share keeps them, they are not
        // handed on again, and writers find the share filling up.
        if (!m_bWaitReported)
        {
            m_bWaitReported = true;
            AuditLog(eLogLevelTag::WARNING, "Audit records wait in the log share until they can be stored", stored);
        }
        return stored;
    }
    if (m_bWaitReported)
    {
        m_bWaitReported = false;
        AuditLog(eLogLevelTag::INFO, "Audit records of the log share are stored again");
    }
    const int result = RemoveHandled(m_ui4HandedCount, m_ui4HandedBytes);
    if (result == 1)
    {
        m_ui4HandedCount = 0;
        m_ui4HandedBytes = 0;
    }
    return result;
}

int CLogShmHandler::Run()
{
    ReportRunning();
    AuditLog(eLogLevelTag::INFO, "Log reader running");
    unsigned int base = 500;
    m_i8LastCleanup = NowMs();
    for (;;)
    {
        if (IsStopRequested())
        {
            // Handed on before: stored by now, they leave the share, or a
            // restart would hand them on twice. What the share still holds
            // goes to the cache files while the controllers run (they stop
            // after this reader), in a few passes each bounded by the
            // store's wait; what cannot be stored stays for the next start.
            int result = m_ui4HandedCount != 0 ? RemoveStored() : 1;
            for (unsigned int pass = 0; result == 1 && pass < m_ui4FinalPasses && ExistsLogs(); ++pass)
            {
                result = Pass();
            }
            const int set = SignalStopped();
            AuditLog(eLogLevelTag::INFO, "Log from ZAV to file stopped");
            return set;
        }
        if (m_pclFilter != nullptr && NowMs() - m_i8LastCleanup >= m_ui4CleanupMs)
        {
            m_pclFilter->Cleanup();
            m_i8LastCleanup = NowMs();
        }
        if (!ExistsLogs())
        {
            unsigned int pause = 0;
            if (m_ui4LastCount > 0 && static_cast<int>(100 - 0.9 * m_ui4LastCount) <= 9)
            {
                pause = 10;
                base = 10;
            }
            else
            {
                base = base < 100 ? base + 1 : 100;
                pause = base;
            }
            m_ui4LastCount = 0;
            m_clWake.Wait(pause);
            continue;
        }
        const int result = Pass();
        if (result != 1)
        {
            m_clWake.Wait(1000);
            continue;
        }
        // Every pass takes the writers' semaphore: while records come in
        // a steady stream, gather them for a while instead of coming back
        // at once, but never so long that the share fills.
        for (unsigned int waited = 0; !IsStopRequested(); waited += m_ui4GatherStepMs)
        {
            stLogShareHeader header{};
            const unsigned int held = ReadShareHeader(m_pclConnection, header, nullptr) == 1 ? header.m_ui4Bytes : 0;
            const unsigned int pause = GatherPause(held, waited);
            if (pause == 0)
            {
                break;
            }
            m_clWake.Wait(pause);
        }
    }
}

unsigned int CLogShmHandler::GatherPause(unsigned int bytesHeld, unsigned int waitedMs)
{
    return bytesHeld < m_ui4ShareSize / 4 && waitedMs < m_ui4GatherMs ? m_ui4GatherStepMs : 0;
}
