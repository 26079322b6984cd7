#include "cbaselogger.h"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cbaseapplication.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "pfile.h"
#include "psystem.h"
#include "pthreading.h"
#include "ptime.h"

// One pushed line: its bytes follow the header. A line a thread keeps for
// reuse goes back to it once written; any other is freed by the writer.
struct stPushedLine
{
    uint32_t m_ui4Length;
    uint32_t m_ui4Capacity;
    std::atomic<uint8_t> m_ui1State;
    bool m_bKept;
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
// Pushed bytes from which a caller that finds nobody writing writes them.
constexpr size_t kHelpBytes = 256u << 10;
// The pipe a console echo is asked for; more than an unprivileged process
// may have is refused and the pipe stays as it was.
constexpr int kConsolePipeBytes = 1 << 20;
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

// Whether none of the sixteen bytes at `at` is below 0x20 or 0x7F.
bool plainBlock(const char* at)
{
    typedef unsigned char tBytes __attribute__((vector_size(16)));
    tBytes bytes;
    std::memcpy(&bytes, at, 16);
    const auto bad = (bytes < 0x20) | (bytes == 0x7F);
    uint64_t halves[2];
    std::memcpy(halves, &bad, 16);
    return (halves[0] | halves[1]) == 0;
}

// Whether no byte of a text shorter than sixteen bytes needs escaping.
bool plainShortText(const char* text, size_t n)
{
    if (n >= 8)
    {
        uint64_t first;
        uint64_t last;
        std::memcpy(&first, text, 8);
        std::memcpy(&last, text + n - 8, 8);
        return plainWord(first) && plainWord(last);
    }
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Kept out of line, so that the copy of a plain text needs none of the
// registers this loop takes.
__attribute__((noinline)) char* putEscapedBytes(char* out, const char* text, size_t n)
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

char* putEscaped(char* out, const char* text, size_t n)
{
    // Most texts hold nothing to escape. From sixteen bytes on, each block
    // is copied as it is scanned, the last overlapping the one before; a
    // block that needs escaping starts the text over byte by byte.
    if (n >= 16)
    {
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
        {
            if (!plainBlock(text + i))
                return putEscapedBytes(out, text, n);
            std::memcpy(out + i, text + i, 16);
        }
        if (i != n)
        {
            if (!plainBlock(text + n - 16))
                return putEscapedBytes(out, text, n);
            std::memcpy(out + n - 16, text + n - 16, 16);
        }
        return out + n;
    }
    if (plainShortText(text, n))
    {
        std::memcpy(out, text, n);
        return out + n;
    }
    return putEscapedBytes(out, text, n);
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

inline __attribute__((always_inline)) bool zoneUnchanged(const stZoneSeen& seen)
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

// The head of a line is copied whole from a buffer of this size, and every
// line's buffer has room for it: a copy of a fixed size needs no call.
constexpr size_t kPrefixRoom = 48;

// The head of a line, "<stamp> (<level>) ", with the stamp of a second in
// the zone of TZ. Lines of one second share it, so it is made once per
// second, level and thread: the time conversion takes a lock that all
// threads share.
struct stLineHead
{
    long long m_second = -1;
    int m_level = -1;
    char m_stamp[32] = {0};
    size_t m_stampLength = 0;
    char m_prefix[kPrefixRoom] = {0};
    size_t m_prefixLength = 0;
};
thread_local stLineHead t_head;
thread_local stZoneSeen t_zone;

// The head anew, for a line of another second, level or zone.
__attribute__((noinline)) const char* makePrefix(long long seconds, int level, size_t& length)
{
    stLineHead& head = t_head;
    const bool sameZone = zoneUnchanged(t_zone);
    if (seconds != head.m_second || !sameZone)
    {
        if (!sameZone)
            lookUpZone(t_zone);
        if (P_dateTimeToString(seconds, head.m_stamp, sizeof(head.m_stamp)) != RC_SUCCESS)
            head.m_stamp[0] = 0;
        head.m_stampLength = strlen(head.m_stamp);
        head.m_second = seconds;
        head.m_level = -1;
    }
    if (level != head.m_level)
    {
        const char* name = levelName(level);
        const size_t nameLength = strlen(name);
        char* out = head.m_prefix;
        out = put(out, head.m_stamp, head.m_stampLength);
        out = put(out, " (", 2);
        out = put(out, name, nameLength);
        out = put(out, ") ", 2);
        head.m_prefixLength = static_cast<size_t>(out - head.m_prefix);
        head.m_level = level;
    }
    length = head.m_prefixLength;
    return head.m_prefix;
}

// Most lines share the head of the line before: that case inline. Its
// length in `length`.
inline const char* prefixOf(long long seconds, int level, size_t& length)
{
    const stLineHead& head = t_head;
    if (seconds == head.m_second && level == head.m_level && zoneUnchanged(t_zone))
    {
        length = head.m_prefixLength;
        return head.m_prefix;
    }
    return makePrefix(seconds, level, length);
}

} // namespace

// The parts of a line, looked up once: its longest length bounds the
// buffer it is written into.
struct stLineParts
{
    const char* m_prefix;
    size_t m_prefixLength;
    const char* m_text;
    size_t m_textLength;
    int m_code;
    char m_number[16];
    size_t m_numberLength;
    const char* m_codeText;
    size_t m_codeTextLength;

    size_t Bound() const { return kPrefixRoom + 4 * m_textLength + m_numberLength + m_codeTextLength + 16; }

    // Writes at most Bound() bytes; their count.
    size_t WriteTo(char* out) const
    {
        char* const start = out;
        std::memcpy(out, m_prefix, kPrefixRoom);
        out += m_prefixLength;
        out = putEscaped(out, m_text, m_textLength);
        if (m_code != RC_SUCCESS)
        {
            out = put(out, " (Code=", 7);
            out = put(out, m_number, m_numberLength);
            out = put(out, " : ", 3);
            out = put(out, m_codeText, m_codeTextLength);
            *out++ = ')';
        }
        *out++ = '\n';
        return static_cast<size_t>(out - start);
    }
};

namespace
{

// Inlined: every written line goes through it, and as a call it costs a
// frame and a copy of the parts.
inline __attribute__((always_inline)) stLineParts lineParts(eLogLevelTag level, long long time, const char* text,
                                                          size_t n, int code)
{
    while (n > 0 && text[n - 1] == '\n')
        --n;
    stLineParts parts;
    parts.m_prefix = prefixOf(time, static_cast<int>(level), parts.m_prefixLength);
    parts.m_text = text;
    parts.m_textLength = n;
    parts.m_code = code;
    parts.m_numberLength = 0;
    parts.m_codeText = "";
    parts.m_codeTextLength = 0;
    if (code != RC_SUCCESS)
    {
        parts.m_numberLength = static_cast<size_t>(
            std::to_chars(parts.m_number, parts.m_number + sizeof(parts.m_number), code).ptr - parts.m_number);
        parts.m_codeText = CReturnCode::Text(code);
        parts.m_codeTextLength = strlen(parts.m_codeText);
    }
    return parts;
}

void formatLine(const stLineParts& parts, std::string& line)
{
    line.resize(parts.Bound());
    line.resize(parts.WriteTo(&line[0]));
}

void formatLine(const CLogRecord& record, std::string& line)
{
    formatLine(lineParts(record.GetLevel(), record.GetTime(), record.GetText().c_str(), record.GetText().size(),
                         record.GetReturnCode()),
               line);
}

// Line buffers stay with the thread that pushes them: a serving thread
// neither allocates one per line nor has the writer free its memory, which
// would take the thread's allocator lock from the writer's side. Whichever
// of the writer and the ending thread lets go of a kept line last frees it.
constexpr uint8_t kLineFree = 0;
constexpr uint8_t kLineQueued = 1;
constexpr uint8_t kLineOrphaned = 2;
// Enough for the lines a busy thread hands in while the writer waits for
// a processor on a loaded machine.
constexpr unsigned int kKeptLines = 128;
constexpr uint32_t kKeptLineCapacity = 256;

stPushedLine* newLine(uint32_t capacity, bool kept)
{
    void* memory = malloc(offsetof(stPushedLine, m_text) + capacity);
    if (memory == nullptr)
        return nullptr;
    auto* line = static_cast<stPushedLine*>(memory);
    line->m_ui4Length = 0;
    line->m_ui4Capacity = capacity;
    new (&line->m_ui1State) std::atomic<uint8_t>(kLineQueued);
    line->m_bKept = kept;
    return line;
}

void freeLine(stPushedLine* line)
{
    line->m_ui1State.~atomic();
    free(line);
}

// Set once the thread's kept lines are let go: lines of later calls (at
// thread or process end) are not kept.
thread_local bool t_linesGone = false;

class CKeptLines
{
public:
    CKeptLines() = default;
    CKeptLines(const CKeptLines&) = delete;
    CKeptLines& operator=(const CKeptLines&) = delete;
    ~CKeptLines()
    {
        t_linesGone = true;
        for (stPushedLine* line : m_lines)
            if (line != nullptr && line->m_ui1State.exchange(kLineOrphaned) == kLineFree)
                freeLine(line);
    }

    // A line buffer of at least `bound` bytes, marked queued; null when out
    // of memory. The writer hands a thread's lines back in the order they
    // were taken, so only the oldest can be free: when it is not, every kept
    // line is still queued and this one is not kept.
    stPushedLine* Take(size_t bound)
    {
        if (bound > kKeptLineCapacity * 4)
            return newLine(static_cast<uint32_t>(bound), false);
        stPushedLine*& line = m_lines[m_ui4Next];
        if (line != nullptr)
        {
            if (line->m_ui1State.load(std::memory_order_acquire) != kLineFree)
                return newLine(static_cast<uint32_t>(bound), false);
            if (line->m_ui4Capacity >= bound)
            {
                line->m_ui1State.store(kLineQueued, std::memory_order_relaxed);
                m_ui4Next = (m_ui4Next + 1) % kKeptLines;
                fetchNext();
                return line;
            }
            freeLine(line);
        }
        line = newLine(static_cast<uint32_t>(bound > kKeptLineCapacity ? bound : kKeptLineCapacity), true);
        if (line != nullptr)
            m_ui4Next = (m_ui4Next + 1) % kKeptLines;
        return line;
    }

private:
    // The writer touched the next line last: fetched now, it is here by the
    // next call instead of being waited for then.
    void fetchNext() const
    {
        const stPushedLine* next = m_lines[m_ui4Next];
        if (next != nullptr)
        {
            __builtin_prefetch(next, 1);
            __builtin_prefetch(reinterpret_cast<const char*>(next) + 64, 1);
        }
    }

    stPushedLine* m_lines[kKeptLines] = {};
    unsigned int m_ui4Next = 0;
};

stPushedLine* takeLine(size_t bound)
{
    if (t_linesGone)
        return newLine(static_cast<uint32_t>(bound), false);
    thread_local CKeptLines t_lines;
    return t_lines.Take(bound);
}

// The writer is done with the line.
void releaseLine(stPushedLine* line)
{
    if (!line->m_bKept || line->m_ui1State.exchange(kLineFree, std::memory_order_acq_rel) == kLineOrphaned)
        freeLine(line);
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
      m_ui4MaxFileSize(kDefaultMaxFileSize), m_ui4CurrentSize(0)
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
    // One test of all four, not a branch each: every log call runs it.
    return ((configured < 2) | (wanted < 2) | (wanted > configured) | ((suspendFlags & 2u) != 0)) != 0;
}
} // namespace

bool CBaseLogger::IsLogged(eLogLevelTag level) const
{
    const int configured = m_i4ChainedLevel.load();
    return configured != 0 && !Filtered(configured, static_cast<int>(level), m_ui4SuspendFlags.load());
}

inline unsigned int CBaseLogger::enterOutput(unsigned int& slot)
{
    // Kept here as well, one above the slot: no call per log call.
    thread_local unsigned int t_slot = 0;
    if (t_slot == 0)
        t_slot = P_threadSlot(m_ui4ReaderSlots) + 1;
    slot = t_slot - 1;
    std::atomic<int>* const counts = m_readers[slot].m_i4Count;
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

inline void CBaseLogger::leaveOutput(unsigned int epoch, unsigned int slot)
{
    m_readers[slot].m_i4Count[epoch].fetch_sub(1);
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
    unsigned int slot = 0;
    const unsigned int epoch = enterOutput(slot);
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
        {
            // Publish is not overridden: no record needs making. As
            // publishLine, without its call: most lines are pushed.
            const stLineParts parts = lineParts(level, now, text, length, code);
            rc = out->m_bPushing.load() ? out->pushLine(parts) : out->publishQueued(parts);
        }
        else if (whole != nullptr)
            rc = out->Publish(CLogRecord(level, *whole, now, code));
        else
        {
            PString copy;
            copy.Append(length, text);
            rc = out->Publish(CLogRecord(level, copy, now, code));
        }
    }
    leaveOutput(epoch, slot);
    return rc;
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
    unsigned int slot = 0;
    const unsigned int epoch = enterOutput(slot);
    CBaseLogger* out = m_pclChained.load();
    if (out != nullptr)
        out->Flush();
    leaveOutput(epoch, slot);
}

PString CBaseLogger::FormatLine(const CLogRecord& record)
{
    std::string line;
    formatLine(record, line);
    PString out;
    out.Append(static_cast<unsigned int>(line.size()), line.c_str());
    return out;
}

namespace
{
// Writes all n bytes unless the descriptor fails; the count written.
size_t writeAll(int fd, const char* data, size_t n)
{
    size_t written = 0;
    while (written < n)
    {
        const ssize_t w = ::write(fd, data + written, n - written);
        if (w > 0)
            written += static_cast<size_t>(w);
        else if (w == 0 || errno != EINTR)
            break;
    }
    return written;
}
} // namespace

int CBaseLogger::writeLine(const char* data, size_t n)
{
    FILE* const stream = m_clFile.GetStream();
    if (stream == nullptr)
        return RC_FAILED;
    // Straight to the descriptor in one call: through the stream a batch
    // would be copied into its buffer and written in several pieces. Every
    // write here ends with the stream's buffer empty.
    const size_t written = fflush(stream) == 0 ? writeAll(fileno(stream), data, n) : 0;
    m_ui4CurrentSize += static_cast<unsigned int>(written);
    return written == n ? RC_SUCCESS : RC_FAILED;
}

void CBaseLogger::echoLines(const char* data, size_t n)
{
    // Anything the process printed before comes first.
    fflush(stdout);
    writeAll(STDOUT_FILENO, data, n);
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
        echoLines(lines.data(), lines.size());
    return rc;
}

int CBaseLogger::Publish(const CLogRecord& record)
{
    return publishLine(record.GetLevel(), record.GetText().c_str(), record.GetText().size(), record.GetTime(),
                       record.GetReturnCode());
}

int CBaseLogger::publishLine(eLogLevelTag level, const char* line, size_t length, long long time, int code)
{
    const stLineParts parts = lineParts(level, time, line, length, code);
    return m_bPushing.load() ? pushLine(parts) : publishQueued(parts);
}

int CBaseLogger::publishQueued(const stLineParts& parts)
{
    std::unique_lock<std::mutex> queue(m_queueMutex, std::defer_lock);
    lockQueue(queue);
    if (m_bPushing.load())
    {
        // The writer started meanwhile: lines queued before are its first.
        queue.unlock();
        return pushLine(parts);
    }
    // Formatted into a buffer each thread keeps.
    thread_local std::string text;
    formatLine(parts, text);
    if (!m_writer.joinable() && !m_bWriting && m_sQueue.empty())
    {
        // Nothing ahead of this line: written here, with its own result.
        m_bWriting = true;
        queue.unlock();
        const std::vector<uint32_t> end{static_cast<uint32_t>(text.size())};
        const int rc = writeLines(text, end);
        queue.lock();
        ++m_ui8Batches;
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

namespace
{
constexpr uint64_t kCountMask = (uint64_t(1) << 24) - 1;

// Places close to each other go to slots on different cache lines, so that
// threads pushing at once do not write one line between them; the writer
// still walks the lines in order.
size_t slotOf(uint64_t counted, uint64_t slots)
{
    constexpr uint64_t kPerLine = 64 / sizeof(void*);
    const uint64_t lines = slots / kPerLine;
    const uint64_t place = counted & (slots - 1);
    return static_cast<size_t>((place & (lines - 1)) * kPerLine + place / lines);
}
} // namespace

bool CBaseLogger::pushedReady() const
{
    return m_slots != nullptr &&
           m_slots[slotOf(m_ui8Taken.load(std::memory_order_relaxed), m_ui8Slots)].load(std::memory_order_acquire) !=
               nullptr;
}

bool CBaseLogger::pushedTaken() const
{
    return m_pushed.m_ui8Tail.load() == m_ui8Taken.load();
}

int CBaseLogger::pushLine(const stLineParts& parts)
{
    static_assert(m_ui8Slots <= kCountMask + 1 && (m_ui8Slots & (m_ui8Slots - 1)) == 0, "slots within the count");
    stPushedLine* const line = takeLine(parts.Bound());
    if (line == nullptr)
        return RC_FAILED;
    const uint32_t length = static_cast<uint32_t>(parts.WriteTo(line->m_text));
    line->m_ui4Length = length;
    const uint64_t mine = (static_cast<uint64_t>(length) << m_ui4CountBits) | 1u;
    // One write of the shared count gives the line its place and tells how
    // much waits ahead of it. Once in its slot the line is the writer's.
    const uint64_t before = m_pushed.m_ui8Tail.fetch_add(mine);
    const auto waitForWriter = [this](const auto& done)
    {
        std::unique_lock<std::mutex> queue(m_queueMutex);
        if (m_bWriterWaiting.load())
        {
            m_bWriterWaiting.store(false);
            m_writerWake.notify_one();
        }
        ++m_ui4DrainWaiters;
        m_queueDrained.wait(queue, done);
        --m_ui4DrainWaiters;
    };
    // The slot is free once the line a round of slots before is taken.
    const auto slotFree = [this, before]
    { return ((before - m_ui8Taken.load(std::memory_order_acquire)) & kCountMask) < m_ui8Slots; };
    if (!slotFree())
        waitForWriter(slotFree);
    m_slots[slotOf(before, m_ui8Slots)].store(line, std::memory_order_release);
    // The writer sets its flag before it looks at the count a last time, and
    // this line was counted before this look at the flag: one of the two
    // sees the other.
    if (m_bWriterWaiting.load())
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        if (m_bWriterWaiting.load())
        {
            m_bWriterWaiting.store(false);
            m_writerWake.notify_one();
        }
    }
    // Bytes ahead of this line; it is in the queue already, so a queue the
    // writer has taken up to it lets it go whatever the lines behind add up to.
    const auto bytesAhead = [this, before]
    {
        const auto ahead = static_cast<int64_t>(before - m_ui8Taken.load(std::memory_order_relaxed));
        return ahead > 0 ? static_cast<uint64_t>(ahead) >> m_ui4CountBits : 0;
    };
    const uint64_t ahead = bytesAhead();
    if (ahead >= kMaxQueuedBytes)
        waitForWriter([&bytesAhead] { return bytesAhead() < kMaxQueuedBytes; });
    else if (ahead + length >= kHelpBytes && !m_bWriting.load(std::memory_order_relaxed))
    {
        // The writer is behind: on a loaded machine one thread gets only its
        // share of a processor. A caller that finds nobody writing writes
        // the next batch itself, in its own share. Only then is the lock
        // tried: a try is a write to the lock's cache line.
        std::unique_lock<std::mutex> queue(m_queueMutex, std::try_to_lock);
        if (queue.owns_lock())
            writeQueued(queue);
    }
    return m_bFileOpen.load() ? RC_SUCCESS : RC_FAILED;
}

void CBaseLogger::appendPushed()
{
    // Only the thread writing moves the taken count.
    uint64_t taken = m_ui8Taken.load(std::memory_order_relaxed);
    const uint64_t tail = m_pushed.m_ui8Tail.load(std::memory_order_acquire);
    while (taken != tail)
    {
        std::atomic<stPushedLine*>& slot = m_slots[slotOf(taken, m_ui8Slots)];
        stPushedLine* const line = slot.load(std::memory_order_acquire);
        // Counted in but not put in its slot yet: taken next time, so that
        // lines keep their order.
        if (line == nullptr)
            break;
        // Lines a few places on were written on other processors: asked
        // for now, they arrive together instead of one after the other.
        const stPushedLine* const later = m_slots[slotOf(taken + 8, m_ui8Slots)].load(std::memory_order_relaxed);
        if (later != nullptr)
            __builtin_prefetch(later);
        m_sBatch.append(line->m_text, line->m_ui4Length);
        m_batchEnds.push_back(static_cast<uint32_t>(m_sBatch.size()));
        taken += (static_cast<uint64_t>(line->m_ui4Length) << m_ui4CountBits) | 1u;
        slot.store(nullptr, std::memory_order_relaxed);
        releaseLine(line);
    }
    m_ui8Taken.store(taken, std::memory_order_release);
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
            if (m_slots == nullptr)
            {
                static_assert(sizeof(std::atomic<stPushedLine*>) == sizeof(stPushedLine*) &&
                                  std::atomic<stPushedLine*>::is_always_lock_free,
                              "a zeroed slot is a null line");
                m_slots.reset(static_cast<std::atomic<stPushedLine*>*>(
                    calloc(m_ui8Slots, sizeof(std::atomic<stPushedLine*>))));
                if (m_slots == nullptr)
                    throw std::bad_alloc();
            }
            m_writer = std::thread(&CBaseLogger::writerLoop, this);
            // Named for its work, not after the thread that happened to start it.
            pthread_setname_np(m_writer.native_handle(), "zavlogfile");
            m_writerPid = getpid();
            m_bPushing.store(true);
            return;
        }
        catch (const std::system_error&)
        {
        }
        catch (const std::bad_alloc&)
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
    if (m_bWriting || (m_sQueue.empty() && !pushedReady()))
        return false;
    m_bWriting = true;
    // Lines queued under the lock came before any pushed line.
    m_sBatch.swap(m_sQueue);
    m_batchEnds.swap(m_queueEnds);
    queue.unlock();
    if (m_slots != nullptr)
        appendPushed();
    writeLines(m_sBatch, m_batchEnds);
    queue.lock();
    m_ui8WrittenMark = m_ui8Taken.load(std::memory_order_relaxed);
    ++m_ui8Batches;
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
        if (m_bStopWriter && !m_bWriting && m_sQueue.empty() && pushedTaken())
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
        if (pushedTaken())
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
    // The lines handed in so far: those counted in by now, the batch being
    // written and the lines queued under the lock, which the next batch
    // takes. Lines that keep coming meanwhile do not hold it up.
    const uint64_t counted = m_pushed.m_ui8Tail.load();
    const uint64_t batches = m_ui8Batches + (m_bWriting ? 1u : 0u) + (m_sQueue.empty() ? 0u : 1u);
    ++m_ui4DrainWaiters;
    m_queueDrained.wait(queue,
                        [this, counted, batches] {
                            return m_ui8Batches >= batches && static_cast<int64_t>(m_ui8WrittenMark - counted) >= 0;
                        });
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
                    echoLines(line.c_str(), line.size());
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
    struct stat out;
    if (verbose != 0 && fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode))
    {
        // A console read through a pipe falls behind a busy server whenever
        // its reader waits for a processor; with the default few pages the
        // writer then stops, and every serving thread with it.
        const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
        if (size >= 0 && size < kConsolePipeBytes)
            fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kConsolePipeBytes);
    }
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
