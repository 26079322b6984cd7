#include "pzavlog.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pchar.h"
#include "pthreading.h"
#include "ptime.h"
#include "pzavshmreader.h"

uint32_t g_ui4TraceOn = 0;

namespace
{
std::atomic<unsigned int> g_firstPauseMs{60};
std::atomic<unsigned int> g_pauseStepMs{10};
constexpr int kFullShareAttempts = 100;
std::atomic<void (*)(void*)> g_retryObserver{nullptr};
std::atomic<void*> g_retryObserverContext{nullptr};
std::atomic<bool> g_retriesEnded{false};
// Longest single wait of a writer for room, so an end of the retries is
// seen soon without a wake on every share.
constexpr long long kWaitSliceMs = 20;

void PutText(char* field, unsigned int size, const char* text)
{
    // A text that does not fit leaves the field empty, as every reader of
    // these records expects.
    if (text != nullptr && text[0] != 0)
    {
        P_strncpy(field, size, text, static_cast<unsigned int>(strnlen(text, size)));
    }
}

// The zone of the second last stamped by this thread: localtime_r takes a
// lock that every thread of the process shares.
struct stStampZone
{
    time_t m_second = -1;
    int16_t m_i2TimeZone = 0;
    int16_t m_i2DstFlag = 0;
};
thread_local stStampZone t_stampZone;

void StampTime(stLogRecord& record)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    stStampZone& zone = t_stampZone;
    if (zone.m_second != seconds)
    {
        struct tm local;
        localtime_r(&seconds, &local);
        // Minutes west of UTC of the standard time, and whether DST is in force.
        const long gmtoff = local.tm_gmtoff - (local.tm_isdst > 0 ? 3600 : 0);
        zone.m_i2TimeZone = static_cast<int16_t>(-gmtoff / 60);
        zone.m_i2DstFlag = static_cast<int16_t>(local.tm_isdst > 0 ? 1 : 0);
        zone.m_second = seconds;
    }
    record.m_i8Seconds = now.tv_sec;
    record.m_ui2Milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    record.m_i2TimeZone = zone.m_i2TimeZone;
    record.m_i2DstFlag = zone.m_i2DstFlag;
}

const char* ClassText(int traceClass, char* buffer, size_t size)
{
    switch (traceClass)
    {
    case 1:
        return "Find user";
    case 2:
        return "Find target";
    case 3:
        return "Check access";
    case 4:
        return "Load key";
    case 5:
        return "Unload key";
    case 6:
        return "Do crypt";
    case 7:
        return "Open shared memory";
    case 8:
        return "Close shared memory";
    case 9:
        return "Open sempahore";
    case 10:
        return "Close sempahore";
    case 12:
        return "Log record";
    case 14:
        return "Do sign";
    case 15:
        return "Find trusted application";
    default:
        snprintf(buffer, size, "Unknown class %d", traceClass);
        return buffer;
    }
}

// The share's record count: only the reader lowers it, so a writer that
// found the share full waits for it to change.
uint32_t* CountWord(void* logShare)
{
    return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(logShare) +
                                       offsetof(stLogShareHeader, m_ui4Count));
}

long long MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits at most ms for the count to move away from seen: true when it has
// (the reader made room). Not a private futex: the reader and the writers
// are other processes on the same share.
bool WaitForRoom(void* logShare, uint32_t seen, unsigned int ms)
{
    uint32_t* word = CountWord(logShare);
    const long long deadline = MonotonicMs() + ms;
    for (;;)
    {
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen)
        {
            return true;
        }
        const long long left = std::min(deadline - MonotonicMs(), kWaitSliceMs);
        if (left <= 0 || g_retriesEnded.load())
        {
            return false;
        }
        const struct timespec wait = {static_cast<time_t>(left / 1000),
                                      static_cast<long>(left % 1000) * 1000000};
        syscall(SYS_futex, word, FUTEX_WAIT, seen, &wait, nullptr, 0);
    }
}

int Traced(int code)
{
    if (g_ui4TraceOn == 1)
    {
        zavTraceRecord(12, code, nullptr, nullptr);
    }
    return code;
}
} // namespace

int zavMakeLogRecord(stLogRecord* out, unsigned int vendor, unsigned int operation, int logReturnCode,
                     const char* user, const char* dataElement, unsigned int sessionId, unsigned int count,
                     unsigned int requestNumber, unsigned int securityCoordinate, const unsigned char* rowId,
                     unsigned int rowIdLength, const char* productId, const char* clientAddress,
                     stZAV_MASK_GROUP mask, const char* itemName)
{
    if (out == nullptr || user == nullptr || dataElement == nullptr || rowIdLength > 20 ||
        (rowId != nullptr && rowIdLength == 0))
    {
        return -1;
    }
    stLogRecord& record = *out;
    memset(&record, 0, sizeof(record));
    memcpy(record.m_abRelease, ZAV_RELEASE, sizeof(record.m_abRelease));
    record.m_ui2Vendor = static_cast<uint16_t>(vendor & 0xFF);
    record.m_ui2Operation = static_cast<uint16_t>(operation & 0xFF);
    record.m_i4LogReturnCode = logReturnCode;
    record.m_ui4SessionId = sessionId;
    record.m_ui4Count = count;
    record.m_ui4RequestNumber = requestNumber;
    PutText(record.m_szUserName, sizeof(record.m_szUserName), user);
    PutText(record.m_szDataElement, sizeof(record.m_szDataElement), dataElement);
    StampTime(record);
    PutText(record.m_szItemName, sizeof(record.m_szItemName), itemName);
    record.m_ui4SecurityCoordinate = securityCoordinate;
    if (rowId != nullptr)
    {
        record.m_ui4RowIdLength = rowIdLength;
        memcpy(record.m_abRowId, rowId, rowIdLength);
    }
    PutText(record.m_szProductId, sizeof(record.m_szProductId), productId);
    if (mask.m_ui1MaskCharacter != 0)
    {
        record.m_ui1MaskLeft = mask.m_ui1MaskLeft;
        record.m_ui1MaskRight = mask.m_ui1MaskRight;
        record.m_ui1MaskCharacter = mask.m_ui1MaskCharacter;
    }
    PutText(record.m_szClientAddress, sizeof(record.m_szClientAddress), clientAddress);
    return 1;
}

int zavAppendLogRecord(const stLogRecord& record, void* logShare)
{
    if (logShare == nullptr)
    {
        return Traced(-1);
    }
    auto* share = static_cast<unsigned char*>(logShare);
    stLogShareHeader header;
    memcpy(&header, share, sizeof(header));
    // Other processes write these fields: never trust them further than
    // the share reaches.
    if (uint64_t(header.m_ui4Count) * ZAV_LOG_RECORD_SIZE != header.m_ui4Bytes ||
        header.m_ui4Bytes > ZAV_LOG_SHM_SIZE)
    {
        return Traced(-43);
    }
    if (uint64_t(ZAV_LOG_HEADER_SIZE) + header.m_ui4Bytes + ZAV_LOG_RECORD_SIZE > ZAV_LOG_SHM_SIZE)
    {
        return Traced(-16);
    }
    memcpy(share + ZAV_LOG_HEADER_SIZE + header.m_ui4Bytes, &record, sizeof(record));
    header.m_ui4Count += 1;
    header.m_ui4Bytes += ZAV_LOG_RECORD_SIZE;
    memcpy(share + offsetof(stLogShareHeader, m_ui4Count), &header.m_ui4Count, 8);
    return 1;
}

int zavLogRecordEx(unsigned int vendor, unsigned int operation, int logReturnCode, const char* user,
                   const char* dataElement, unsigned int sessionId, unsigned int count,
                   unsigned int requestNumber, unsigned int securityCoordinate, const unsigned char* rowId,
                   unsigned int rowIdLength, const char* productId, const char* clientAddress,
                   stZAV_MASK_GROUP mask, const char* itemName, void* logShare)
{
    if (logShare == nullptr)
    {
        return Traced(-1);
    }
    stLogRecord record;
    if (zavMakeLogRecord(&record, vendor, operation, logReturnCode, user, dataElement, sessionId, count,
                         requestNumber, securityCoordinate, rowId, rowIdLength, productId, clientAddress,
                         mask, itemName) != 1)
    {
        return Traced(-1);
    }
    return zavAppendLogRecord(record, logShare);
}

namespace
{
int WriteUnderUnit(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                   uint32_t* fullCount)
{
    char msg[P_RETURNINFO_SIZE] = {};
    int rc = P_getSemaphore(logSemaphore, msg);
    if (rc != 1)
    {
        return rc;
    }
    rc = zavAppendLogRecord(record, logShare);
    if (rc == -16)
    {
        // Read under the unit: a removal after it shows as a change.
        *fullCount = __atomic_load_n(CountWord(logShare), __ATOMIC_ACQUIRE);
    }
    P_releaseSemaphore(logSemaphore, nullptr);
    return rc;
}
} // namespace

int zavLogRecordRetrying(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                         const stZAV_LOG_PAUSE* pause, pfnZavLogWrite write)
{
    if (logSemaphore == nullptr || write == nullptr)
    {
        return -1;
    }
    uint32_t seen = 0;
    // The unit is never held over a pause: the log reader needs it to empty the share.
    int rc = write(record, logShare, logSemaphore, &seen);
    unsigned int pauseMs = g_firstPauseMs.load();
    const unsigned int stepMs = g_pauseStepMs.load();
    // The pauses bound the wait; a reader that makes room ends a pause early.
    const long long budgetMs =
        static_cast<long long>(kFullShareAttempts - 1) * pauseMs +
        static_cast<long long>(stepMs) * (kFullShareAttempts - 1) * (kFullShareAttempts - 2) / 2;
    const long long startMs = MonotonicMs();
    for (int attempt = 1; rc == -16 && attempt < kFullShareAttempts && !g_retriesEnded.load();)
    {
        if (pause != nullptr && (rc = pause->m_pfnRelease(pause->m_pContext)) != 1)
        {
            return rc;
        }
        if (void (*observer)(void*) = g_retryObserver.load())
        {
            observer(g_retryObserverContext.load());
        }
        // A wait the reader ended does not use up an attempt, unless the
        // whole time of the pauses has passed: writers racing for the room
        // made then still end.
        if (!WaitForRoom(logShare, seen, pauseMs) || MonotonicMs() - startMs >= budgetMs)
        {
            ++attempt;
            pauseMs += stepMs;
        }
        const bool ended = g_retriesEnded.load();
        // The caller's locks come before the unit.
        if (pause != nullptr && (rc = pause->m_pfnRetake(pause->m_pContext)) != 1)
        {
            return rc;
        }
        if (ended)
        {
            // Not written: the caller's request fails instead of holding the stop.
            return -16;
        }
        rc = write(record, logShare, logSemaphore, &seen);
    }
    return rc;
}

int zavLogPreparedRecord(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                         const stZAV_LOG_PAUSE* pause)
{
    return zavLogRecordRetrying(record, logShare, logSemaphore, pause, WriteUnderUnit);
}

int zavLogRecord(unsigned int vendor, unsigned int operation, int logReturnCode, const char* user,
                 const char* dataElement, unsigned int sessionId, unsigned int count,
                 unsigned int requestNumber, const char* productId, unsigned int securityCoordinate,
                 const unsigned char* rowId, unsigned int rowIdLength, const char* clientAddress,
                 stZAV_MASK_GROUP mask, const char* itemName, void* logShare, stP_SEMAPHORE* logSemaphore,
                 const stZAV_LOG_PAUSE* pause)
{
    if (logSemaphore == nullptr)
    {
        return -1;
    }
    stLogRecord record;
    if (logShare == nullptr || zavMakeLogRecord(&record, vendor, operation, logReturnCode, user, dataElement,
                                                sessionId, count, requestNumber, securityCoordinate, rowId,
                                                rowIdLength, productId, clientAddress, mask, itemName) != 1)
    {
        return Traced(-1);
    }
    return zavLogPreparedRecord(record, logShare, logSemaphore, pause);
}

int zavWakeLogWriters(void* logShare)
{
    if (logShare == nullptr)
    {
        return -1;
    }
    return syscall(SYS_futex, CountWord(logShare), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0) >= 0 ? 1 : 0;
}

void zavSetLogRetryPause(unsigned int firstMs, unsigned int stepMs)
{
    g_firstPauseMs = firstMs;
    g_pauseStepMs = stepMs;
}

void zavEndLogRetries(int end)
{
    // Waiting writers see it within one wait slice.
    g_retriesEnded = end != 0;
}

void zavSetLogRetryObserver(void (*observer)(void* context), void* context)
{
    g_retryObserverContext = context;
    g_retryObserver = observer;
}

void zavTraceFilePath(char* path, unsigned int size)
{
    char dir[256] = {};
    if (P_getenv(dir, sizeof(dir), "VRXDIR") != 1)
    {
        snprintf(dir, sizeof(dir), "%s", "/VRXDIR/");
    }
    snprintf(path, size, "%s/zav.trc", dir);
}

namespace
{
// Request texts (user and data-element names) go into the line with their
// control characters escaped: a name never starts a line of its own.
void EscapeTraceText(const char* text, char* out, size_t size)
{
    static const char kHex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && at + 5 <= size; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F)
        {
            out[at++] = static_cast<char>(c);
            continue;
        }
        out[at++] = '\\';
        out[at++] = 'x';
        out[at++] = kHex[c >> 4];
        out[at++] = kHex[c & 0x0F];
    }
    out[at] = '\0';
}
} // namespace

int zavTraceRecord(int traceClass, int code, const char* text1, const char* text2)
{
    char path[512];
    zavTraceFilePath(path, sizeof(path));
    char now[64] = {};
    P_getTimeWithMilliSec(now, sizeof(now));
    char clock[16] = {};
    if (strlen(now) > 12)
    {
        snprintf(clock, sizeof(clock), "%.12s", now + 11);
    }
    char classBuffer[32];
    char first[400];
    char second[400];
    EscapeTraceText(text1, first, sizeof(first));
    EscapeTraceText(text2, second, sizeof(second));
    char line[1024];
    snprintf(line, sizeof(line), "%s: %s returned %d for %s on %s", clock,
             ClassText(traceClass, classBuffer, sizeof(classBuffer)), code, first, second);
    // A line cut at the buffer's end still ends with its own line feed.
    const size_t body = strnlen(line, sizeof(line) - 2);
    line[body] = '\n';
    line[body + 1] = '\0';
    // The trace directory may be shared: never follow a planted link, and keep
    // the lines (user and data-element names) to the owner.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        return errno == ENOENT ? -8 : (errno == EACCES ? -6 : 0);
    }
    const size_t length = strlen(line);
    const ssize_t written = write(fd, line, length);
    close(fd);
    return written == static_cast<ssize_t>(length) ? 1 : -31;
}
