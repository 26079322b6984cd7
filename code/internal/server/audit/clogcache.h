#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cblockpool.h"
#include "ccachefile.h"
#include "cevent.h"
#include "cfile.h"
#include "clogevent.h"
#include "cthread.h"
#include "pstring.h"

class CCipherHandler;
class CCryptographyManager;
class CKeyDownloader;

// One numbered set of cache files ("<base>1.dat", "<base>2.dat", ...) with
// its writer thread: events queue in memory and the thread appends them to
// the files; the owner reads them back in batches. File work never happens
// under the queue's lock.
class CLogCache : public CThread
{
public:
    static constexpr unsigned int m_tui4MAX_CACHE_FILES = 1000000;
    // Estimate of one stored event for the choice of the file to append to.
    static constexpr unsigned int m_ui4EventEstimate = 1252;
    // Records are written to a cache file in chunks of about this size.
    static constexpr unsigned int m_ui4ChunkBytes = 1024 * 1024;
    // A chunk of at least this many records is encrypted by the pass's
    // thread and the cache's encryption workers together.
    static constexpr unsigned int m_ui4ParallelRecords = 32;
    static constexpr unsigned int m_ui4MaxEncryptWorkers = 3;

    CLogCache(const PString& name, const PString& suffix, CKeyDownloader* webManager,
              CCryptographyManager* cryptoManager);
    ~CLogCache() override;

    // -1 empty base path or a maximum of 0; else CheckCacheFiles (1).
    int Initialize(const PString& basePath, CCipherHandler* handler, unsigned int maxFileSize);
    // Starts the thread and waits until it runs.
    int Start();
    // Ends the thread after a last pass that stores what is queued.
    int Stop() override;
    int Terminate() { return Stop(); }
    int Run() override;

    int AddLog(const CLogEvent* events, unsigned int count);
    // AddLog and then Flush(timeoutMs) for these events, which the caller's
    // thread stores straight from where they lie when nothing is queued
    // ahead of them: only what is not stored is copied into the queue. 1
    // once they are stored (or set aside as AddLog's would be); else
    // Flush's result, with them queued.
    int Store(const CLogEvent* events, unsigned int count, unsigned int timeoutMs);
    // Waits until every queued event is stored (or can never be): 1; -4
    // when timeoutMs passes first. What is queued is stored on the caller's
    // thread when it can be, so the caller does not wait for the cache
    // thread to be scheduled.
    int Flush(unsigned int timeoutMs);
    size_t GetQueueSize();
    // Moves every queued event, in order, to the end of events, once no
    // save pass runs: afterwards nothing of this cache is written by its
    // thread. 1.
    int TakeQueue(std::deque<CLogEvent>& events);

    // Up to count events of file `file` from record `first`; count becomes
    // the number read. 1; -2 end of file (with what was read); -8 missing;
    // -30 / -39 the file was damaged and set aside; -240 an earlier key
    // without a way to fetch it.
    int GetLog(unsigned int file, unsigned int first, CLogEvent* events, unsigned int& count);
    // Records of file n, 0 when it is missing or empty.
    unsigned int GetRecordCount(unsigned int file);
    int TruncateCache();
    int DeleteCache();
    // Removes file n of this cache. The removal's result.
    int DeleteFile(unsigned int file);
    // Highest number of an existing file, 0 for none.
    unsigned int GetHighestFile();

    int AddXmlLog(const PString& xml, const PString& name);
    // The first XML log file of the directory: 1 with its text and path; 1
    // with an empty text when there is none; otherwise ReadXmlLog's result.
    int GetDecryptedXmlLog(PString& xml, PString& path);
    // The XML log files of the directory, in name order (names ending in ".datx" only).
    int ListXmlLogs(std::deque<PString>& paths);
    // 1 with the text of one XML log file; -43 a file that does not hold
    // together and -39 one its key does not open (both for good); -240 its
    // key is not loaded (yet); a read failure's code.
    int ReadXmlLog(const PString& path, PString& xml);
    // True for a key download failure that asking again cannot mend.
    static bool IsPermanentRefusal(int result);

    // False for a cache file of the other mode or of another key, which
    // new records must not join.
    bool TakesOurRecords(const PString& path);
    int SaveLogs();
    int GetFileHeader(CFile& file, stLogFileHeader& header);
    int WriteFileHeader(CFile& file);
    int UpdateFileHeader(CFile& file, stLogFileHeader& header);
    static int FormatLogRecord(stLogEventRecord& record, unsigned char toFile);
    // Renames a damaged file to "<name without suffix>_<time stamp>.err".
    int Rename2ErrorFile(CFile& file, PString& newName);
    int CheckCacheFiles();

    PString GetFileName(unsigned int file) const;
    bool GetIsSaving() const { return m_bSaving.load(); }
    // Events that could not be stored and were set aside in an error file.
    unsigned int GetRejectedCount() const { return m_ui4Rejected.load(); }
    CCipherHandler* GetCipherHandler() const { return m_pclCipher; }

private:
    PString Directory() const;
    int SetAsideFile(CFile& file, const PString& path, const char* why, int code);
    int SetAsideEvent(const CLogEvent& event);
    // The file a pass appends to: last becomes the highest file that holds
    // records before the first missing number (0 for none), false when a
    // file in between cannot be looked at. From where the last pass left
    // the files when nothing else changed them since, else by looking at
    // every file.
    bool FindLastFile(unsigned int& last, unsigned int& lastSize);
    // Whether new records may join file last (TakesOurRecords), known from
    // the last pass for the file it wrote.
    bool LastTakesOurRecords(unsigned int last);
    // Other calls removed, emptied or renamed files: the next pass looks again.
    void FilesChanged() { m_bFilesChanged.store(true); }
    // SaveLogs by one thread at a time, waking those that wait on the queue.
    int SaveQueued();
    // What a pass did with the events of m_queued: how many it handled from
    // the first (stored or set aside), which of those it set aside, and
    // whether what it stored counts (the file's header took it).
    struct stPass
    {
        unsigned int m_ui4Handled = 0;
        std::vector<unsigned int> m_setAside;
        bool m_bCounted = false;
    };
    // Writes the events of m_queued to the files: SaveLogs' result.
    int WritePass(stPass& pass);
    // A pass over the caller's events (under m_saveMutex) instead of the
    // queue's; those it does not keep are queued ahead of what others queued
    // meanwhile. True when every one was kept.
    bool SaveEvents(const CLogEvent* events, unsigned int count);
    // Puts count queued events in their file form at data, one stored
    // record length apart, and encrypts them in place when the cache
    // encrypts (on the workers as well for large counts): the number ready
    // from the first. reject: the event behind them cannot be put in file
    // form; result: the encryption failure that stopped them.
    unsigned int StageRecords(unsigned char* data, const CLogEvent* const* events, unsigned int count,
                              bool& reject, int& result);
    // StageRecords in two steps: the workers start on the records (false
    // when they do not take this job: StageRecords does it on the caller),
    // and the caller takes the parts left, waits for the rest and gets
    // StageRecords' outcome.
    bool PostStage(unsigned char* data, const CLogEvent* const* events, unsigned int count);
    unsigned int FinishStage(bool& reject, int& result);
    // File forms of count events stride bytes apart: the number made
    // before the first that cannot be.
    static unsigned int StageSlice(unsigned char* data, const CLogEvent* const* events, unsigned int count,
                                   unsigned long long stride);
    bool StartEncryptWorkers();
    void StopEncryptWorkers();
    void EncryptWorker();
    // One part of the current job on the calling thread.
    void EncryptPart(unsigned int part);
    // Claims and does parts of the current job until none is left to claim.
    void TakeParts(std::unique_lock<std::mutex>& lock);

    // Closes the file GetLog keeps open.
    void ForgetReadFile();

    PString m_sName;
    PString m_sSuffix;
    PString m_sBasePath;
    CCipherHandler* m_pclCipher;
    unsigned int m_ui4MaxFileSize;
    CKeyDownloader* m_pclWebManager;
    CCryptographyManager* m_pclCryptoManager;

    std::mutex m_saveMutex;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    // The queue's elements, one block each, kept for reuse (under m_queueMutex).
    CBlockPool m_pool{sizeof(CLogEvent), 6144};
    std::deque<CLogEvent, CBlockPool::Allocator<CLogEvent>> m_queue{CBlockPool::Allocator<CLogEvent>(&m_pool)};
    CEvent m_clStarted;
    CEvent m_clStopped;
    CEvent m_clWakeUp;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bSaving;
    std::atomic<unsigned int> m_ui4Rejected;
    bool m_bRunning;

    // Kept between passes (used under m_saveMutex), so a pass finds its
    // pages ready.
    CByteBuffer m_clChunk;
    // The chunk the workers stage while the one before it is written.
    CByteBuffer m_clChunkAhead;
    std::vector<const CLogEvent*> m_queued;
    // GetLog's file, kept open from one batch to the next, and its read
    // room (under m_readMutex).
    std::mutex m_readMutex;
    CFile m_clRead;
    unsigned int m_ui4ReadFile = 0;
    std::vector<unsigned char> m_readBytes;
    // Where the last pass left the files (under m_saveMutex): the file it
    // wrote and the first missing number behind every file; only passes
    // write files, so the files in between stay empty. End 0: unknown.
    unsigned int m_ui4KnownLast = 0;
    unsigned int m_ui4KnownEnd = 0;
    bool m_bKnownOurs = false;
    PString m_sKnownKek;
    std::atomic<bool> m_bFilesChanged{true};

    // The staging and encryption job: records split into one part per
    // worker and one more, each claimed by whichever thread is free first
    // (the pass's thread too once it waits); each part's counts and result.
    struct stEncryptPart
    {
        unsigned int m_ui4Staged = 0;
        unsigned int m_ui4Done = 0;
        int m_i4Result = 1;
    };
    std::vector<std::thread> m_workers;
    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    unsigned int m_ui4JobParts = 0;
    unsigned int m_ui4NextPart = 0;
    unsigned int m_ui4Pending = 0;
    bool m_bWorkersQuit = false;
    unsigned char* m_pJobData = nullptr;
    const CLogEvent* const* m_pJobEvents = nullptr;
    unsigned int m_ui4JobCount = 0;
    unsigned int m_ui4JobPer = 0;
    std::vector<stEncryptPart> m_parts;
};
