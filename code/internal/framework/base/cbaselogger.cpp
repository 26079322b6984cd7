#include "cbaselogger.h"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <unistd.h>

#include "cbaseapplication.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "pfile.h"
#include "psystem.h"
#include "pthreading.h"
#include "ptime.h"

// One pushed line: its bytes follow the header.
struct stPushedLine
{
    stPushedLine* m_pNext;
    uint32_t m_ui4Length;
    char m_text[1];
};

namespace
{

std::atomic<CBaseLogger*> s_pFront{nullptr};

constexpr unsigned int kDefaultMaxFileSize = 20u * 1048576u;
constexpr unsigned int kMaxRotationNumber = 999999;
// How long replacing the output logger waits for log calls still inside it.
constexpr auto kDrainLimit = std::chrono::seconds(5);
// Queued bytes beyond which a caller waits for the writer, so a stalled disk
// holds the callers rather than growing the queue without bound.
constexpr size_t kMaxQueuedBytes = 4u << 20;
// How long a line may wait in the queue while lines keep coming, and how
// many empty looks the writer takes before it sleeps until woken.
constexpr auto kNap = std::chrono::microseconds(200);
constexpr unsigned int kBusyNaps = 500;

const char* const kLevelNames[] = {"OFF", "SEVERE", "WARNING", "INFO", "CONFIG", "ALL"};

const char* levelName(int level)
{
    return (level >= 1 && level <= 6) ? kLevelNames[level - 1] : "N/A";
}

// Request texts can hold control characters; escaping them keeps one record
// on one line and keeps terminal controls out of the echo. Writes at most
// 4 * n bytes at out; the end of what it wrote.
// Whether none of the eight bytes is below 0x20 or 0x7F (exact: bytes from
// 0x80 up never count as below 0x20).
bool plainWord(uint64_t word)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t del = word ^ (kOnes * 0x7F);
    return (((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHighs ? false : true;
}

char* putEscaped(char* out, const char* text, size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i)
    {
        uint64_t word;
        if (i + 8 <= n && (std::memcpy(&word, text + i, 8), plainWord(word)))
        {
            std::memcpy(out, &word, 8);
            out += 8;
            i += 7;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F)
        {
            *out++ = static_cast<char>(c);
            continue;
        }
        switch (c)
        {
        case '\t':
            *out++ = '\t';
            break;
        case '\n':
            *out++ = '\\';
            *out++ = 'n';
            break;
        case '\r':
            *out++ = '\\';
            *out++ = 'r';
            break;
        default:
            *out++ = '\\';
            *out++ = 'x';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xF];
        }
    }
    return out;
}

char* put(char* out, const char* text, size_t n)
{
    std::memcpy(out, text, n);
    return out + n;
}

// Where TZ stood in the environment when it was last looked up, so that a
// line can tell it unchanged without searching the environment: the same
// array, the same entry in the same place with the same value, or, when
// TZ was not there, the array still ending where it ended.
struct stZoneSeen
{
    char** m_env = nullptr;
    size_t m_index = 0;
    const char* m_entry = nullptr;
    std::string m_value;
    bool m_valid = false;
};

bool zoneUnchanged(const stZoneSeen& seen)
{
    char** const env = environ;
    if (!seen.m_valid || env != seen.m_env)
        return false;
    if (env == nullptr)
        return true;
    if (seen.m_entry == nullptr)
        return env[seen.m_index] == nullptr;
    return env[seen.m_index] == seen.m_entry && seen.m_value.compare(seen.m_entry + 3) == 0;
}

void lookUpZone(stZoneSeen& seen)
{
    char** const env = environ;
    seen = stZoneSeen();
    seen.m_env = env;
    seen.m_valid = true;
    if (env == nullptr)
        return;
    size_t i = 0;
    for (; env[i] != nullptr; ++i)
    {
        if (strncmp(env[i], "TZ=", 3) == 0)
        {
            seen.m_index = i;
            seen.m_entry = env[i];
            seen.m_value = env[i] + 3;
            return;
        }
    }
    seen.m_index = i;
}

// The stamp of a second in the zone of TZ. Lines of one second share it, so
// it is made once per second and thread: the time conversion takes a lock
// that all threads share.
const char* stampOf(long long seconds)
{
    thread_local long long s_second = -1;
    thread_local stZoneSeen s_zone;
    thread_local char s_stamp[32] = {0};
    const bool sameZone = zoneUnchanged(s_zone);
    if (seconds != s_second || !sameZone)
    {
        if (!sameZone)
            lookUpZone(s_zone);
        if (P_dateTimeToString(seconds, s_stamp, sizeof(s_stamp)) != RC_SUCCESS)
            s_stamp[0] = 0;
        s_second = seconds;
    }
    return s_stamp;
}

// The line is written in place: one size for the longest it can be, one
// for what it is, no append that tests its room byte by byte.
void formatLine(eLogLevelTag level, long long time, const char* text, size_t n, int code, std::string& line)
{
    while (n > 0 && text[n - 1] == '\n')
        --n;
    const char* const stamp = stampOf(time);
    const char* const name = levelName(static_cast<int>(level));
    const size_t stampLength = strlen(stamp);
    const size_t nameLength = strlen(name);
    char number[16];
    size_t numberLength = 0;
    const char* codeText = "";
    size_t codeTextLength = 0;
    if (code != RC_SUCCESS)
    {
        numberLength = static_cast<size_t>(std::to_chars(number, number + sizeof(number), code).ptr - number);
        codeText = CReturnCode::Text(code);
        codeTextLength = strlen(codeText);
    }
    line.resize(stampLength + nameLength + 4 * n + numberLength + codeTextLength + 16);
    char* out = &line[0];
    out = put(out, stamp, stampLength);
    out = put(out, " (", 2);
    out = put(out, name, nameLength);
    out = put(out, ") ", 2);
    out = putEscaped(out, text, n);
    if (code != RC_SUCCESS)
    {
        out = put(out, " (Code=", 7);
        out = put(out, number, numberLength);
        out = put(out, " : ", 3);
        out = put(out, codeText, codeTextLength);
        *out++ = ')';
    }
    *out++ = '\n';
    line.resize(static_cast<size_t>(out - line.data()));
}

void formatLine(const CLogRecord& record, std::string& line)
{
    formatLine(record.GetLevel(), record.GetTime(), record.GetText().c_str(), record.GetText().size(),
               record.GetReturnCode(), line);
}

// Lines of the portability layer, which cannot reach this class itself.
void portabilityLog(int level, const char* text)
{
    CBaseLogger::GetInstance()->Log(static_cast<eLogLevelTag>(level), PString(text));
}

} // namespace

CBaseLogger::CBaseLogger()
    : m_pclChained(nullptr), m_ui4Epoch(0),
      m_i4Level(static_cast<int>(eLogLevelTag::WARNING)), m_i4ChainedLevel(0), m_pclOwner(nullptr),
      m_ui4Verbose(0), m_ui4SuspendFlags(0),
      m_ui4MaxFileSize(kDefaultMaxFileSize), m_ui4CurrentSize(0), m_bFileOpen(false)
{
    m_clMutex.Create();
}

CBaseLogger::~CBaseLogger()
{
    // Other threads may be inside the front logger's Log at any time.
    if (this == s_pFront.load())
    {
        fputs("The process-wide front logger must not be deleted\n", stderr);
        std::abort();
    }
    // A later change of the state mask must not reach a deleted observer.
    CBaseApplication* app = nullptr;
    if (CBaseApplication::GetApplicationObject(&app) == RC_SUCCESS && app != nullptr)
    {
        while (app->Detach(this) == RC_SUCCESS)
        {
        }
    }
    replaceChained(nullptr);
    stopWriter();
    closeFile();
}

CBaseLogger* CBaseLogger::GetInstance()
{
    // Deliberately never freed, not even by static destruction at exit:
    // threads that are still running then may still log.
    static CBaseLogger* const front = []
    {
        auto* logger = new CBaseLogger();
        s_pFront.store(logger);
        P_setLogHook(&portabilityLog);
        // A process that ends without ending logging still gets its queued lines out.
        atexit([] { s_pFront.load()->flushChained(); });
        return logger;
    }();
    return front;
}

void CBaseLogger::EndLogging()
{
    GetInstance()->replaceChained(nullptr);
}

// Log calls register in the reader count of the current epoch; a swap moves
// the epoch on and frees the old output logger once the calls of the old
// epoch have left. Log itself takes no lock, so filtered records cost a few
// atomic operations.
void CBaseLogger::replaceChained(CBaseLogger* logger)
{
    std::lock_guard<std::mutex> swap(m_swapMutex);
    if (logger != nullptr)
    {
        logger->m_pclOwner.store(this);
    }
    CBaseLogger* old = m_pclChained.exchange(logger);
    m_i4ChainedLevel.store(logger != nullptr ? logger->m_i4Level.load() : 0);
    if (old != nullptr && old != logger)
    {
        old->m_pclOwner.store(nullptr);
    }
    const unsigned int retired = m_ui4Epoch.fetch_add(1) & 1u;
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    const auto drain = [&](unsigned int parity) {
        while (readersOf(parity) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return readersOf(parity) == 0;
    };
    // Calls that may hold `old` are counted in the retired parity; when the
    // previous swap gave up, also in the other one (they registered before
    // that swap moved the epoch on and loaded `old` after it was installed).
    const bool drained = drain(retired);
    const bool safe = drained && (m_bLastSwapDrained || drain(retired ^ 1u));
    m_bLastSwapDrained = drained;
    // A call that is still stuck inside the old logger keeps it: better a
    // leak than a freed logger under a running call.
    if (old != nullptr && safe)
        delete old;
}

int CBaseLogger::SetLogger(CBaseLogger* logger)
{
    replaceChained(logger);
    return logger == nullptr ? RC_FAILED : RC_SUCCESS;
}

namespace
{
// The front logger's filter: records it drops whatever the text.
bool Filtered(int configured, int wanted, unsigned int suspendFlags)
{
    return configured < 2 || wanted < 2 || wanted > configured || (suspendFlags & 2u) != 0;
}
} // namespace

bool CBaseLogger::IsLogged(eLogLevelTag level) const
{
    const int configured = m_i4ChainedLevel.load();
    return configured != 0 && !Filtered(configured, static_cast<int>(level), m_ui4SuspendFlags.load());
}

int CBaseLogger::Log(eLogLevelTag level, const PString& text, int code)
{
    return logText(level, text.c_str(), text.size(), code, &text);
}

int CBaseLogger::Log(eLogLevelTag level, const char* text, unsigned int length, int code)
{
    return logText(level, text, length, code, nullptr);
}

int CBaseLogger::logText(eLogLevelTag level, const char* text, unsigned int length, int code, const PString* whole)
{
    // A record the installed output would drop ends here, before the reader
    // counts that all threads share; without an output the full path below
    // gives its result.
    const int mirrored = m_i4ChainedLevel.load();
    if (mirrored != 0 && Filtered(mirrored, static_cast<int>(level), m_ui4SuspendFlags.load()))
    {
        return RC_SUCCESS;
    }
    const unsigned int epoch = enterOutput();
    int rc = RC_FAILED;
    CBaseLogger* out = m_pclChained.load();
    if (out != nullptr)
    {
        const int configured = out->m_i4Level.load(std::memory_order_relaxed);
        const int wanted = static_cast<int>(level);
        const long long now = static_cast<long long>(time(nullptr));
        if (Filtered(configured, wanted, m_ui4SuspendFlags.load()))
            rc = RC_SUCCESS;
        else if (typeid(*out) == typeid(CBaseLogger))
            // Publish is not overridden: no record needs making.
            rc = out->publishLine(level, text, length, now, code);
        else if (whole != nullptr)
            rc = out->Publish(CLogRecord(level, *whole, now, code));
        else
        {
            PString copy;
            copy.Append(length, text);
            rc = out->Publish(CLogRecord(level, copy, now, code));
        }
    }
    leaveOutput(epoch);
    return rc;
}

unsigned int CBaseLogger::enterOutput()
{
    std::atomic<int>* const counts = m_readers[P_threadSlot(m_ui4ReaderSlots)].m_i4Count;
    for (;;)
    {
        const unsigned int epoch = m_ui4Epoch.load() & 1u;
        counts[epoch].fetch_add(1);
        // Registered in time for this epoch's swap to wait for us.
        if ((m_ui4Epoch.load() & 1u) == epoch)
            return epoch;
        counts[epoch].fetch_sub(1);
    }
}

void CBaseLogger::leaveOutput(unsigned int epoch)
{
    m_readers[P_threadSlot(m_ui4ReaderSlots)].m_i4Count[epoch].fetch_sub(1);
}

int CBaseLogger::readersOf(unsigned int parity) const
{
    int readers = 0;
    for (const stReaderSlot& slot : m_readers)
        readers += slot.m_i4Count[parity].load();
    return readers;
}

// Registers like a log call, so the output cannot be freed meanwhile.
void CBaseLogger::flushChained()
{
    const unsigned int epoch = enterOutput();
    CBaseLogger* out = m_pclChained.load();
    if (out != nullptr)
        out->Flush();
    leaveOutput(epoch);
}

PString CBaseLogger::FormatLine(const CLogRecord& record)
{
    std::string line;
    formatLine(record, line);
    PString out;
    out.Append(static_cast<unsigned int>(line.size()), line.c_str());
    return out;
}

int CBaseLogger::writeLine(const char* data, size_t n)
{
    unsigned int written = 0;
    const int rc =
        m_clFile.Write(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(n), &written);
    m_clFile.Flush();
    m_ui4CurrentSize += written;
    // A full disk often shows only when the buffer is flushed.
    const bool ok = rc == RC_SUCCESS && written == n && ferror(m_clFile.GetStream()) == 0;
    return ok ? RC_SUCCESS : RC_FAILED;
}

int CBaseLogger::writeLines(const std::string& lines, const std::vector<uint32_t>& ends)
{
    CMutexGuard lock(m_clMutex);
    int rc = RC_FAILED;
    // The run of lines not yet written, all bound for the current file.
    size_t runStart = 0;
    size_t start = 0;
    for (const uint32_t end : ends)
    {
        const size_t length = end - start;
        // Tested once per line: after a rotation the line goes into the new
        // file whatever its length.
        int rotation = RC_SUCCESS;
        if (m_clFile.IsOpen() == 1 &&
            static_cast<unsigned long long>(m_ui4CurrentSize.load()) + (start - runStart) + length >
                static_cast<unsigned long long>(m_ui4MaxFileSize))
        {
            if (start > runStart)
                writeLine(lines.data() + runStart, start - runStart);
            runStart = start;
            rotation = MoveToNewFile();
        }
        if (m_clFile.IsOpen() == 1)
            rc = RC_SUCCESS;
        else
        {
            // Not written: what came before went out already.
            rc = rotation != RC_SUCCESS ? rotation : RC_FAILED;
            runStart = end;
        }
        start = end;
    }
    if (start > runStart && writeLine(lines.data() + runStart, start - runStart) != RC_SUCCESS)
        rc = RC_FAILED;
    if (m_ui4Verbose != 0)
    {
        fwrite(lines.data(), 1, lines.size(), stdout);
        fflush(stdout);
    }
    return rc;
}

int CBaseLogger::Publish(const CLogRecord& record)
{
    return publishLine(record.GetLevel(), record.GetText().c_str(), record.GetText().size(), record.GetTime(),
                       record.GetReturnCode());
}

int CBaseLogger::publishLine(eLogLevelTag level, const char* line, size_t length, long long time, int code)
{
    // Formatted into a buffer each thread keeps.
    thread_local std::string text;
    formatLine(level, time, line, length, code, text);

    if (m_bPushing.load())
        return pushLine(text);
    std::unique_lock<std::mutex> queue(m_queueMutex, std::defer_lock);
    lockQueue(queue);
    if (m_bPushing.load())
    {
        // The writer started meanwhile: lines queued before are its first.
        queue.unlock();
        return pushLine(text);
    }
    if (!m_writer.joinable() && !m_bWriting && m_sQueue.empty())
    {
        // Nothing ahead of this line: written here, with its own result.
        m_bWriting = true;
        queue.unlock();
        const std::vector<uint32_t> end{static_cast<uint32_t>(text.size())};
        const int rc = writeLines(text, end);
        queue.lock();
        m_bWriting = false;
        if (!m_sQueue.empty() || m_bStopWriter)
            wakeWriter(queue);
        if (m_ui4DrainWaiters != 0)
            m_queueDrained.notify_all();
        return rc;
    }
    if (m_sQueue.size() >= kMaxQueuedBytes)
    {
        ++m_ui4DrainWaiters;
        m_queueDrained.wait(queue, [this] { return m_sQueue.size() < kMaxQueuedBytes; });
        --m_ui4DrainWaiters;
    }
    m_sQueue += text;
    m_queueEnds.push_back(static_cast<uint32_t>(m_sQueue.size()));
    wakeWriter(queue);
    return m_bFileOpen.load() ? RC_SUCCESS : RC_FAILED;
}

int CBaseLogger::pushLine(const std::string& text)
{
    if (m_pushed.m_ui8Bytes.load(std::memory_order_relaxed) >= kMaxQueuedBytes)
    {
        std::unique_lock<std::mutex> queue(m_queueMutex);
        if (m_bWriterWaiting.load())
        {
            m_bWriterWaiting.store(false);
            m_writerWake.notify_one();
        }
        ++m_ui4DrainWaiters;
        m_queueDrained.wait(queue,
                            [this] {
                                return m_pushed.m_ui8Bytes.load() < kMaxQueuedBytes ||
                                       m_pushed.m_pNewest.load() == nullptr;
                            });
        --m_ui4DrainWaiters;
    }
    auto* line = static_cast<stPushedLine*>(malloc(offsetof(stPushedLine, m_text) + text.size()));
    if (line == nullptr)
        return RC_FAILED;
    line->m_ui4Length = static_cast<uint32_t>(text.size());
    std::memcpy(line->m_text, text.data(), text.size());
    // Counted before it is pushed, so the count never falls below what the
    // list holds when the writer takes it.
    m_pushed.m_ui8Bytes.fetch_add(text.size(), std::memory_order_relaxed);
    line->m_pNext = m_pushed.m_pNewest.load(std::memory_order_relaxed);
    while (!m_pushed.m_pNewest.compare_exchange_weak(line->m_pNext, line))
    {
    }
    // The writer sets its flag before it looks at the list a last time, and
    // this push came before this look at the flag: one of the two sees the other.
    if (m_bWriterWaiting.load())
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        if (m_bWriterWaiting.load())
        {
            m_bWriterWaiting.store(false);
            m_writerWake.notify_one();
        }
    }
    return m_bFileOpen.load() ? RC_SUCCESS : RC_FAILED;
}

void CBaseLogger::appendPushed(stPushedLine* newest)
{
    stPushedLine* oldest = nullptr;
    while (newest != nullptr)
    {
        stPushedLine* next = newest->m_pNext;
        newest->m_pNext = oldest;
        oldest = newest;
        newest = next;
    }
    size_t taken = 0;
    while (oldest != nullptr)
    {
        m_sBatch.append(oldest->m_text, oldest->m_ui4Length);
        m_batchEnds.push_back(static_cast<uint32_t>(m_sBatch.size()));
        taken += oldest->m_ui4Length;
        stPushedLine* next = oldest->m_pNext;
        free(oldest);
        oldest = next;
    }
    m_pushed.m_ui8Bytes.fetch_sub(taken, std::memory_order_relaxed);
}

// The queue lock is held for a copy of one line: a short spin before
// sleeping keeps busy threads out of the kernel.
void CBaseLogger::lockQueue(std::unique_lock<std::mutex>& queue)
{
    for (int i = 0; i < 64; ++i)
    {
        if (queue.try_lock())
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    queue.lock();
}

void CBaseLogger::wakeWriter(std::unique_lock<std::mutex>& queue)
{
    if (m_writer.joinable())
    {
        // One wake-up per batch, not one per line.
        if (m_bWriterWaiting.load())
        {
            m_bWriterWaiting.store(false);
            m_writerWake.notify_one();
        }
        return;
    }
    if (!m_bStopWriter)
    {
        try
        {
            m_writer = std::thread(&CBaseLogger::writerLoop, this);
            m_writerPid = getpid();
            m_bPushing.store(true);
            return;
        }
        catch (const std::system_error&)
        {
        }
    }
    // No writer thread (any more): the caller writes the queue itself.
    while (writeQueued(queue))
    {
    }
}

bool CBaseLogger::writeQueued(std::unique_lock<std::mutex>& queue)
{
    if (m_bWriting || (m_sQueue.empty() && m_pushed.m_pNewest.load() == nullptr))
        return false;
    m_bWriting = true;
    // Lines queued under the lock came before any pushed line.
    m_sBatch.swap(m_sQueue);
    m_batchEnds.swap(m_queueEnds);
    stPushedLine* const pushed = m_pushed.m_pNewest.exchange(nullptr);
    queue.unlock();
    appendPushed(pushed);
    writeLines(m_sBatch, m_batchEnds);
    queue.lock();
    m_bWriting = false;
    m_sBatch.clear();
    m_batchEnds.clear();
    // Keep the larger buffers for the queue.
    if (m_sQueue.empty())
    {
        m_sBatch.swap(m_sQueue);
        m_batchEnds.swap(m_queueEnds);
    }
    if (m_ui4DrainWaiters != 0)
        m_queueDrained.notify_all();
    return true;
}

void CBaseLogger::writerLoop()
{
    std::unique_lock<std::mutex> queue(m_queueMutex);
    unsigned int naps = 0;
    for (;;)
    {
        if (writeQueued(queue))
        {
            naps = 0;
            continue;
        }
        if (m_bStopWriter && !m_bWriting && m_sQueue.empty() && m_pushed.m_pNewest.load() == nullptr)
            return;
        // While lines keep coming the writer looks again after a short nap,
        // so callers need not wake it line by line; once quiet it sleeps
        // until a caller wakes it.
        if (naps < kBusyNaps)
        {
            ++naps;
            m_writerWake.wait_for(queue, kNap);
            continue;
        }
        m_bWriterWaiting.store(true);
        if (m_pushed.m_pNewest.load() == nullptr)
            m_writerWake.wait(queue);
        m_bWriterWaiting.store(false);
        naps = 0;
    }
}

void CBaseLogger::Flush()
{
    std::unique_lock<std::mutex> queue(m_queueMutex);
    // A forked child has no writer thread; its lines are the parent's to write.
    if (m_writer.joinable() && m_writerPid != getpid())
        return;
    ++m_ui4DrainWaiters;
    m_queueDrained.wait(
        queue, [this] { return !m_bWriting && m_sQueue.empty() && m_pushed.m_pNewest.load() == nullptr; });
    --m_ui4DrainWaiters;
}

void CBaseLogger::stopWriter()
{
    std::unique_lock<std::mutex> queue(m_queueMutex);
    m_bStopWriter = true;
    if (!m_writer.joinable())
    {
        while (writeQueued(queue))
        {
        }
        return;
    }
    m_writerWake.notify_one();
    queue.unlock();
    m_writer.join();
    // Lines pushed after the writer's last look.
    queue.lock();
    while (writeQueued(queue))
    {
    }
}

int CBaseLogger::MoveToNewFile()
{
    CMutexGuard lock(m_clMutex);
    closeFile();
    m_ui4CurrentSize = 0;

    int rc = RC_ALREADY_EXISTS;
    PString target;
    for (unsigned int i = 1; i <= kMaxRotationNumber; ++i)
    {
        PString candidate = m_sFileName;
        candidate += PString(".");
        candidate += PString(i);
        unsigned int size = 0;
        if (P_getFileSize(candidate.c_str(), &size) == RC_NOT_FOUND)
        {
            target = candidate;
            rc = P_moveFile(m_sFileName.c_str(), candidate.c_str());
            break;
        }
    }

    if (rc != RC_SUCCESS)
    {
        // Reopening with "w+" would empty the log: keep appending to it and try
        // again only after another full size limit of lines.
        if (openFile(m_sFileName, "a+") == RC_SUCCESS)
        {
            if (m_i4Level.load() >= static_cast<int>(eLogLevelTag::WARNING))
            {
                PString text("Failed to move the log file ");
                text += m_sFileName;
                if (target.size() > 0)
                {
                    text += PString(" to ");
                    text += target;
                }
                text += PString(", appending to it");
                const PString line = FormatLine(
                    CLogRecord(eLogLevelTag::WARNING, text, static_cast<long long>(time(nullptr)), rc));
                writeLine(line.c_str(), line.size());
                if (m_ui4Verbose != 0)
                {
                    fwrite(line.c_str(), 1, line.size(), stdout);
                    fflush(stdout);
                }
            }
            m_ui4CurrentSize = 0;
        }
        return rc;
    }

    rc = SetFileName(m_sFileName, 0);
    if (rc != RC_SUCCESS)
        return rc;
    return WriteHeader(m_sHeader);
}

int CBaseLogger::Update(const CBaseSubject* /*subject*/)
{
    CBaseApplication* app = nullptr;
    if (CBaseApplication::GetApplicationObject(&app) != RC_SUCCESS || app == nullptr)
        return RC_SUCCESS;
    PString dataStore;
    PString host;
    PString user;
    GetInfo(dataStore, host, user);
    unsigned int mask = 0;
    app->GetApplicationState(mask);

    // Logged before the new mask is stored, so the line still gets out when
    // logging was running until now.
    if ((mask & 2u) != 0)
        Log(eLogLevelTag::WARNING,
            PString("Logging stopped, low disk space in log directory on host: ") + host + PString("\n"));
    if ((mask & 1u) != 0 && (mask & 2u) == 0)
        Log(eLogLevelTag::WARNING, PString("Low disk space warning on host: ") + host + PString("\n"));
    m_ui4SuspendFlags.store(mask);
    if ((mask & 1u) == 0)
        Log(eLogLevelTag::INFO,
            PString("Disk space restored, Low disk space warning cleared on host: ") + host + PString("\n"));
    return RC_SUCCESS;
}

int CBaseLogger::SetLevel(eLogLevelTag level)
{
    {
        CMutexGuard lock(m_clMutex);
        m_i4Level.store(static_cast<int>(level));
    }
    // The owner's copy follows under the owner's swap lock, from the level
    // as it is then: a swap that installs this logger meanwhile either sees
    // the new level or is seen here.
    CBaseLogger* owner = m_pclOwner.load();
    if (owner != nullptr)
    {
        std::lock_guard<std::mutex> swap(owner->m_swapMutex);
        if (owner->m_pclChained.load() == this)
        {
            owner->m_i4ChainedLevel.store(m_i4Level.load());
        }
    }
    return RC_SUCCESS;
}

eLogLevelTag CBaseLogger::GetLevel()
{
    CMutexGuard lock(m_clMutex);
    return static_cast<eLogLevelTag>(m_i4Level.load());
}

int CBaseLogger::SetVerbose(unsigned int verbose)
{
    CMutexGuard lock(m_clMutex);
    m_ui4Verbose = verbose;
    return RC_SUCCESS;
}

int CBaseLogger::GetVerbose(unsigned int& verbose)
{
    verbose = m_ui4Verbose;
    return RC_SUCCESS;
}

int CBaseLogger::SetMaxFileSize(unsigned int bytes)
{
    m_ui4MaxFileSize = bytes;
    return RC_SUCCESS;
}

int CBaseLogger::openFile(const PString& name, const char* mode)
{
    closeFile();
    const int rc = m_clFile.Open(name.c_str(), mode);
    if (rc != RC_SUCCESS)
    {
        // A stream that opened but reports an error is of no use either.
        closeFile();
        return rc;
    }
    unsigned int size = 0;
    m_ui4CurrentSize = m_clFile.GetFileSize(size) == RC_SUCCESS ? size : 0;
    m_bFileOpen = true;
    return RC_SUCCESS;
}

void CBaseLogger::closeFile()
{
    m_bFileOpen = false;
    if (m_clFile.IsOpen() == 1)
        m_clFile.Close();
}

int CBaseLogger::SetFileName(const PString& name, unsigned int append)
{
    CMutexGuard lock(m_clMutex);
    const int rc = openFile(name, append != 0 ? "a+" : "w+");
    m_sFileName = name;
    return rc;
}

int CBaseLogger::WriteHeader(const PString& header)
{
    if (header.size() == 0 || m_clFile.IsOpen() == 0)
        return RC_FAILED;
    m_sHeader = header;
    PString text = header;
    text += PString("\n");
    return writeLine(text.c_str(), text.size());
}

int CBaseLogger::GetInfo(PString& dataStoreName, PString& hostName, PString& osUser)
{
    CBaseApplication* app = nullptr;
    if (CBaseApplication::GetApplicationObject(&app) != RC_SUCCESS || app == nullptr)
        return RC_FAILED;
    app->GetValue(PString("datastorename"), dataStoreName);
    app->GetValue(PString("hostname"), hostName);
    app->GetValue(PString("osuser"), osUser);
    return RC_SUCCESS;
}

PString CBaseLogger::LogLevelToString(int level)
{
    return PString(levelName(level));
}

int CBaseLogger::StringToLogLevel(const PString& text, eLogLevelTag& level)
{
    for (int i = 0; i < 6; ++i)
    {
        if (strcmp(text.c_str(), kLevelNames[i]) == 0 && text.size() == strlen(kLevelNames[i]))
        {
            level = static_cast<eLogLevelTag>(i + 1);
            return RC_SUCCESS;
        }
    }
    return RC_NOT_SUPPORTED;
}
