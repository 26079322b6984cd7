#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "cbaseobserver.h"
#include "cevent.h"
#include "clogbatchworker.h"
#include "clogcache.h"
#include "cloghandler.h"
#include "cmutex.h"
#include "csetloglistreq.h"
#include "pstring.h"

class CCipherHandler;
class CCommunicationHandler;
class CCryptographyManager;
class CKeyDownloader;
class CSendLog;

// Carries every audit event to the audit server: events go into the write
// cache, and the controller's thread wakes every poll interval to send the
// read cache in batches, keeping in a progress file how far it got, so that
// a restart neither loses nor repeats records. A key change moves the files
// of the old key aside as ".elf" files, without the records already sent.
class CLogController : public CLogHandler, public CBaseObserver
{
public:
    static const char* const m_tsInfoFile; // "loginfo.dat"
    // Refusals of one list before it is set aside.
    static constexpr unsigned int m_ui4MaxRefusals = 10;

    explicit CLogController(CLogManager* owner);
    ~CLogController() override;

    int Initialize(const PString& workingDir, const PString& prefix, CSendLog* sender,
                   CCommunicationHandler* handler, unsigned int pollSeconds, unsigned int batchSize,
                   unsigned int resendMs, CCryptographyManager* cryptoManager, unsigned int maxFileSize);

    int AddLog(const CLogEvent* events, unsigned int count) override;
    // Stores what both caches queue; 0 while events wait for the caches.
    int FlushLogs(unsigned int timeoutMs) override;
    // The write cache stores the events where they lie once the other
    // cache has stored what it queues.
    int StoreLogs(const CLogEvent* events, unsigned int count, unsigned int timeoutMs, bool& taken) override;
    int AddXmlLog(const PString& xml);
    // A key became active: the next pass moves the caches to the new key.
    int Update(const CBaseSubject* subject) override;
    // Follows the key changes of the manager until the controller goes.
    int AttachToKeyChanges(CCryptographyManager* manager);
    int OnLogState(unsigned int, unsigned int) override { return 1; }
    int Stop() override;
    int Terminate() override;
    int Run() override;

    // Up to count events at the read position; count becomes the number
    // read (and consumed). CLogCache::GetLog's results, -46 without a cache.
    int GetLogEvent(CLogEvent* events, unsigned int& count, unsigned int& consumed);
    int LoadInfo();
    // Writes the progress file (aside, made durable, renamed into place)
    // and takes its values as the position: 1, 0 when it cannot be written.
    // Callers that move the write cache hold the events' mutex around it.
    int SaveInfo(unsigned int write, unsigned int read, unsigned int file, unsigned int sent,
                 unsigned int counter);
    int ChangeCipherHandler();
    int SendXmlLogs();
    bool GetIsLogCacheSavingLogs();

    static int ListCacheFiles(const PString& dir, const PString& prefix, const PString& extension,
                              std::deque<PString>& list);
    int CheckKekIdInCacheFiles(const PString& keyId, const std::deque<PString>& list);
    int RenameCacheFiles(const std::deque<PString>& list);

    // One pass of the thread (public for tests).
    int Pass();
    // Shorter intervals than the configuration allows, for tests.
    void SetIntervals(unsigned int pollMs, unsigned int resendMs);

    // True once Initialize took over the sender and the connection, which
    // then go with the controller.
    bool HasTaken() const { return m_pclSender != nullptr; }
    unsigned int GetPollInterval() const { return m_ui4PollMs; }
    unsigned int GetBatchSize() const { return m_ui4BatchSize; }
    unsigned int GetResendInterval() const { return m_ui4ResendMs; }
    PString GetInfoPath() const;
    void GetPosition(unsigned int& write, unsigned int& read, unsigned int& file, unsigned int& sent,
                     unsigned int& counter) const;

protected:
    // Writes length bytes and makes them durable; false on any failure.
    static bool WriteDurably(const PString& path, const char* mode, const void* data, unsigned int length);
    // One audit list: the events read from the read cache and their list,
    // printed ahead of the send.
    struct stBatch
    {
        std::unique_ptr<CLogEvent[]> m_events;
        unsigned int m_ui4Count = 0;
        int m_i4Result = 0;
        CSetLogListReq m_clList;
    };

    int AttachCipherAndLoadInfo(CCryptographyManager* cryptoManager);
    virtual PString Suffix() const { return ".dat"; }
    virtual PString InfoFileName() const { return m_tsInfoFile; }
    virtual bool IsElf() const { return false; }
    int CreateLogCache(const PString& name, std::unique_ptr<CLogCache>& cache);
    int InitializeCommon(const PString& workingDir, const PString& prefix, CSendLog* sender,
                         CCommunicationHandler* handler, unsigned int pollSeconds, unsigned int batchSize,
                         unsigned int resendMs, unsigned int maxFileSize);
    int StartCaches();
    CLogCache* ReadCache();
    CLogCache* WriteCache();
    // Waits the resend interval 60 times; false when a stop came.
    bool WaitResend();
    // 1 once the events are in a file of their own; else the write result.
    int SetAsideBatch(const CLogEvent* events, unsigned int count);
    // SaveInfo of a new read position with the rest as it is: the twenty
    // bytes written over the old ones on a descriptor kept open and made
    // durable, SaveInfo's way when that fails.
    int SaveProgress(unsigned int file, unsigned int sent);
    // The kept descriptor of the progress file, opened when it is missing
    // or the file was replaced; false when none can be had.
    bool KeepInfoOpen();
    void CloseInfo();
    // The read position in memory only.
    void SetPosition(unsigned int file, unsigned int sent);
    // GetLogEvent at an explicit place of an explicit cache; any thread.
    int ReadEvents(CLogCache& cache, unsigned int file, unsigned int first, CLogEvent* events,
                   unsigned int& count);
    // Reads a batch at file / first and builds its list; any thread.
    void ReadBatch(CLogCache& cache, unsigned int file, unsigned int first, stBatch& batch);
    // Sends the read cache from the read position, batch by batch: 1 once
    // it is exhausted, otherwise what ended the sending.
    int SendBatches();
    // Moves file `file` of the read cache aside, without its first `sent` records.
    int MoveRemainder(CLogCache& cache, unsigned int file, unsigned int sent);

    PString m_sWorkingDir;
    PString m_sPrefix;
    CSendLog* m_pclSender;
    // Held until the sender takes it.
    CCommunicationHandler* m_pclConnection;
    CCryptographyManager* m_pclCryptoManager;
    CCryptographyManager* m_pclObserved;
    CCipherHandler* m_pclCipher;
    CKeyDownloader* m_pclWebManager;
    std::atomic<bool> m_bKeyChange;
    std::unique_ptr<CLogCache> m_pclCacheA;
    std::unique_ptr<CLogCache> m_pclCacheB;
    // Events that arrive while no cache exists (during a key change).
    std::deque<CLogEvent> m_held;
    unsigned int m_ui4Write;
    unsigned int m_ui4Read;
    unsigned int m_ui4File;
    unsigned int m_ui4Sent;
    unsigned int m_ui4Counter;
    // Guards the caches and the events held meanwhile.
    CMutex m_clMutex;
    // Guards the progress file and the position; taken after m_clMutex.
    CMutex m_clInfoMutex;
    CEvent m_clWake;
    // The progress file for SaveProgress, -1 when not open.
    int m_i4InfoFd;
    unsigned int m_ui4PollMs;
    unsigned int m_ui4BatchSize;
    unsigned int m_ui4ResendMs;
    unsigned int m_ui4MaxFileSize;
    // The batch being sent and the one read ahead meanwhile.
    stBatch m_batches[2];
    CLogBatchWorker m_clWorker;
};
