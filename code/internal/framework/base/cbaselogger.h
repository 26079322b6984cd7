#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cbaseobserver.h"
#include "cfile.h"
#include "clogrecord.h"
#include "cmutex.h"
#include "pstring.h"

// The process-wide logger pair. The front logger (GetInstance) filters each
// record by the output logger's level and by the disk-full bit of the
// application's state mask and hands it to the output logger (SetLogger),
// which formats, writes, rotates and echoes the lines under its recursive
// mutex. Logging takes only the output's mutexes and calls nothing that
// locks further, so any code may log while it holds locks of its own.
//
// Until two lines meet, each line is written and flushed by its caller, who
// gets the result. A line that finds another being written is queued, and
// from then on every line is: the call returns at once (1 when a file is
// open) and the output's writer thread writes the queue in arrival order,
// one write and flush per batch, so serving threads never wait for each
// other's disk writes. When the writer falls far behind (on a loaded
// machine it gets only its share of a processor), a caller that finds
// nobody writing writes the next batch itself. The queue is written out
// before the output logger is deleted and at exit.
class CBaseLogger : public CBaseObserver
{
public:
    CBaseLogger();
    // Also deletes the output logger.
    ~CBaseLogger() override;
    CBaseLogger(const CBaseLogger&) = delete;
    CBaseLogger& operator=(const CBaseLogger&) = delete;

    // The front logger, created on first use and kept for the life of the
    // process: another thread may be inside its Log at any time, so it is
    // never deleted. Only its output logger is swapped.
    static CBaseLogger* GetInstance();
    // Ends logging at shutdown: drops (and deletes) the front logger's output
    // logger; Log calls made afterwards write nothing and return 0.
    static void EndLogging();

    // Replaces (and deletes) the output logger; takes ownership. 0 for null.
    int SetLogger(CBaseLogger* logger);
    CBaseLogger* GetLogger() const { return m_pclChained.load(); }

    // Front logger: 0 without an output logger, 1 when the record is
    // filtered out, otherwise Publish's result. A code other than 1 is added
    // to the line with its text.
    int Log(eLogLevelTag level, const PString& text, int code);
    int Log(eLogLevelTag level, const PString& text) { return Log(level, text, 1); }
    // As Log, for a text of `length` bytes that need not be a PString: an
    // output logger of this class formats it straight into its line.
    int Log(eLogLevelTag level, const char* text, unsigned int length, int code);
    // Front logger: whether a record of that level would be written now, so
    // a caller makes its text only then. Reads two atomics, locks nothing.
    bool IsLogged(eLogLevelTag level) const;

    // Output logger: writes one line, or queues it behind a line being
    // written. 1 written (queued with a file open); 0 no file open or the
    // write failed; the rotation's code when it left no file to write to.
    virtual int Publish(const CLogRecord& record);
    // Output logger: returns once every line handed in so far is written.
    void Flush();
    // Output logger: bytes of lines handed in that the writer has not taken
    // yet; past 4 MiB, or once 131072 lines wait, callers wait for room.
    size_t GetQueuedBytes() const
    {
        const auto ahead = static_cast<int64_t>(m_pushed.m_ui8Tail.load(std::memory_order_relaxed) -
                                                m_ui8Taken.load(std::memory_order_relaxed));
        return ahead > 0 ? static_cast<size_t>(ahead >> m_ui4CountBits) : 0;
    }
    // Front logger: follows the application's state mask (bit 1 low disk,
    // bit 2 disk full: logging stops). 1.
    int Update(const CBaseSubject* subject) override;

    int SetLevel(eLogLevelTag level);
    eLogLevelTag GetLevel();
    int SetVerbose(unsigned int verbose);
    int GetVerbose(unsigned int& verbose);
    int SetMaxFileSize(unsigned int bytes);
    // Opens the log ("a+" to append, else "w+"); the name is kept in any
    // case. 1, or -8 / -6 / 0 when it cannot be opened.
    int SetFileName(const PString& name, unsigned int append);
    // Writes the text that heads every log file. 0 for an empty text or no open file.
    int WriteHeader(const PString& header);
    // Moves the log to the first free "name.N" and starts a new file with
    // the header. When the log cannot be moved it stays and is appended to;
    // the failure code is returned.
    int MoveToNewFile();
    // Data store name, host name and OS user from the application; 0 when
    // there is no application object.
    int GetInfo(PString& dataStoreName, PString& hostName, PString& osUser);

    // "OFF" .. "ALL" for 1 to 6, "N/A" otherwise.
    static PString LogLevelToString(int level);
    static PString LogLevelToString(eLogLevelTag level) { return LogLevelToString(static_cast<int>(level)); }
    // Exact upper-case names only; -9 (level unchanged) for anything else.
    static int StringToLogLevel(const PString& text, eLogLevelTag& level);

    // The line body for a record: time, level, escaped text, code part and line feed.
    static PString FormatLine(const CLogRecord& record);

    unsigned int GetCurrentFileSize() const { return m_ui4CurrentSize; }
    unsigned int GetMaxFileSize() const { return m_ui4MaxFileSize; }
    PString GetFileName() const { return m_sFileName; }

private:
    // Log of a text given as bytes; `whole` is the same text as a PString
    // when the caller has one, for the record of an overriding Publish.
    int logText(eLogLevelTag level, const char* text, unsigned int length, int code, const PString* whole);
    // Publish of a line made from its parts, without a record.
    int publishLine(eLogLevelTag level, const char* text, size_t length, long long time, int code);
    // Publish of a line while no writer thread takes pushed lines: under the queue lock.
    int publishQueued(const struct stLineParts& parts);
    int openFile(const PString& name, const char* mode);
    void closeFile();
    int writeLine(const char* data, size_t n);
    // The console copy of lines written (with verbose on).
    void echoLines(const char* data, size_t n);
    // Size test, rotation, write, flush and echo of lines laid end to end
    // (ends: the offset behind each); the result of the last line.
    int writeLines(const std::string& lines, const std::vector<uint32_t>& ends);
    void lockQueue(std::unique_lock<std::mutex>& queue);
    // With the queue lock held: starts or wakes the writer thread.
    void wakeWriter(std::unique_lock<std::mutex>& queue);
    // With the queue lock held: writes one batch of the queue (the lock is
    // let go meanwhile). False when there was nothing it may write.
    bool writeQueued(std::unique_lock<std::mutex>& queue);
    void writerLoop();
    // While the writer thread runs, a line goes into a slot of its own
    // instead of being queued under the lock: callers never wait for one
    // another; only the writer waits for a line whose caller was preempted
    // between taking its place and filling its slot. 1 with a file open,
    // else 0.
    int pushLine(const struct stLineParts& parts);
    // Appends the pushed lines, oldest first, to the batch and hands them
    // back, up to the first whose caller has not put it in its slot yet.
    void appendPushed();
    // Whether the next line to take is in its slot.
    bool pushedReady() const;
    // Whether every line counted in has been taken.
    bool pushedTaken() const;
    void stopWriter();
    void flushChained();
    // Counts the caller in as a user of the output logger of this epoch, in
    // the count of `slot`; the epoch, whose count the caller takes back when done.
    unsigned int enterOutput(unsigned int& slot);
    // Takes the caller back out of the count of that epoch and slot.
    void leaveOutput(unsigned int epoch, unsigned int slot);
    // Callers of the epoch's parity, over all slots.
    int readersOf(unsigned int parity) const;
    void replaceChained(CBaseLogger* logger);

    std::atomic<CBaseLogger*> m_pclChained;
    // Two-epoch reader counts that let a swap free the old output logger
    // only after the log calls using it have left.
    std::atomic<unsigned int> m_ui4Epoch;
    // Spread over cache lines by thread, so that threads that log at once do
    // not pass one line between them for every record.
    static constexpr unsigned int m_ui4ReaderSlots = 64;
    struct alignas(64) stReaderSlot
    {
        std::atomic<int> m_i4Count[2] = {{0}, {0}};
    };
    stReaderSlot m_readers[m_ui4ReaderSlots];
    std::mutex m_swapMutex;
    // False when the last swap gave up waiting for the calls it retired;
    // those calls may then also be using the logger that swap installed.
    bool m_bLastSwapDrained = true;
    // Written under the mutex, read without it by the front logger's filter.
    std::atomic<int> m_i4Level;
    // The level of the output logger, 0 without one; written under
    // m_swapMutex together with m_pclChained and with every SetLevel of the
    // output, so filtered records need not touch the reader counts.
    std::atomic<int> m_i4ChainedLevel;
    // The logger whose output this one is, null for none.
    std::atomic<CBaseLogger*> m_pclOwner;
    unsigned int m_ui4Verbose;
    CFile m_clFile;
    CMutex m_clMutex;
    std::atomic<unsigned int> m_ui4SuspendFlags;
    unsigned int m_ui4MaxFileSize;
    // Advanced by the thread writing, read by anyone.
    std::atomic<unsigned int> m_ui4CurrentSize;
    // The queue: lines laid end to end, the end of each, and whether a
    // thread (a caller or the writer) is writing lines now. m_sBatch keeps
    // the buffer of the batch being written for reuse.
    std::mutex m_queueMutex;
    std::condition_variable m_writerWake;
    // Callers waiting for room in the queue or for it to be written (Flush).
    std::condition_variable m_queueDrained;
    unsigned int m_ui4DrainWaiters = 0;
    std::string m_sQueue;
    std::vector<uint32_t> m_queueEnds;
    std::string m_sBatch;
    std::vector<uint32_t> m_batchEnds;
    // Written under the queue lock; pushing callers read it without.
    std::atomic<bool> m_bWriting{false};
    // Batches written so far, and the count of pushed lines (as in
    // m_ui8Taken) the last of them reached; under the queue lock.
    uint64_t m_ui8Batches = 0;
    uint64_t m_ui8WrittenMark = 0;
    bool m_bStopWriter = false;
    // Read by every pushing caller, so on a line of their own, away from
    // what the writer changes for every batch. The waiting flag is set
    // under the queue lock; the pushing flag once the writer thread runs,
    // from then on every line is pushed.
    alignas(64) std::atomic<bool> m_bWriterWaiting{false};
    std::atomic<bool> m_bPushing{false};
    std::atomic<bool> m_bFileOpen{false};
    // Pushed lines are counted in as bytes << m_ui4CountBits plus one: one
    // addition gives a line its place and the bytes ahead of it. A line
    // goes into the slot of its place once the line a round of slots
    // before it is taken, and the writer takes them in that order, slot
    // after slot, without chasing links.
    static constexpr unsigned int m_ui4CountBits = 24;
    static constexpr uint64_t m_ui8Slots = uint64_t(1) << 17;
    struct alignas(64) stPushed
    {
        std::atomic<uint64_t> m_ui8Tail{0};
    };
    stPushed m_pushed;
    // Counted as the tail, up to the lines taken; written by the thread
    // writing, once per batch.
    alignas(64) std::atomic<uint64_t> m_ui8Taken{0};
    // Zeroed by calloc, whose fresh pages cost nothing until used.
    std::unique_ptr<std::atomic<struct stPushedLine*>[], void (*)(void*)> m_slots{nullptr, &free};
    std::thread m_writer;
    int m_writerPid = 0;
    PString m_sFileName;
    PString m_sHeader;
};
