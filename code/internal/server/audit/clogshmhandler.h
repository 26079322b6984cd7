#pragma once

#include <atomic>
#include <vector>

#include "cbytebuffer.h"
#include "cevent.h"
#include "clogevent.h"
#include "cloghandler.h"
#include "pstring.h"
#include "pzavlog.h"

class CCommunicationHandler;
class CLogMruHandler;
class CSemaphore;

// Empties the log share: reads its header under its semaphore, then, with the
// semaphore given back to the writers, copies the records it counts, turns
// each into an event,
// drops duplicates, hands the rest to the controller and waits until they
// are stored; only then are the records taken out of the share (those
// written meanwhile move to its front). Records that cannot be stored (a
// full disk) stay in the share, whatever the disk state, and are not
// handed on again; the share fills and its writers refuse further audited
// work instead of losing its records. At its stop the reader stores what
// the share holds; a reader that ends in between (killed) leaves its
// records in the share for the next one.
//
// The share is written by other processes, so its counts are checked
// against the share before they are used; a batch that does not hold
// together, or records that cannot become events, are kept in an error
// file in the error directory and never repeated.
class CLogShmHandler : public CLogHandler
{
public:
    static constexpr unsigned int m_ui4ShareSize = 4000000;
    // How long a pass waits for its events to be stored before it takes
    // them out of the share all the same.
    static constexpr unsigned int m_ui4StoreMs = 2000;
    // Between passes that find records, how long records are gathered at
    // most, and in which steps the share's fill is looked at.
    static constexpr unsigned int m_ui4GatherMs = 50;
    static constexpr unsigned int m_ui4GatherStepMs = 5;
    // Passes at most at the stop, which stores what the share holds then.
    static constexpr unsigned int m_ui4FinalPasses = 4;

    CLogShmHandler(CLogManager* owner, CLogHandler* controller, CCommunicationHandler* connection,
                   CSemaphore* semaphore, const PString& version, const PString& applicationName);
    ~CLogShmHandler() override;

    // -14 without duplicate filter; else the filter's Initialize.
    int Initialize(unsigned int timeToLive, unsigned int maxNodes, unsigned char overrideMode);
    int Run() override;
    int Stop() override;
    int AddLog(const CLogEvent*, unsigned int) override { return 1; }
    int OnLogState(unsigned int newState, unsigned int oldState) override;

    bool ExistsLogs();
    int GetInfo(PString& dataStore, PString& hostName, PString& ipAddress, unsigned int& port);
    // One batch: 1, or -43 when the batch was rejected as a whole.
    int SaveLog(const unsigned char* records, unsigned int count, unsigned int byteTotal);

    // Where rejected batches and records are kept (default ".").
    void SetErrorDirectory(const PString& directory) { m_sErrorDirectory = directory; }
    // How often the duplicate filter is cleaned (default 60000 ms).
    void SetCleanupInterval(unsigned int ms) { m_ui4CleanupMs = ms; }
    // One pass; the result of the pass (public for tests).
    int Pass();
    CLogMruHandler* GetDuplicateFilter() const { return m_pclFilter; }
    // Records at the front of the share handed on and not yet stored.
    unsigned int GetHandedCount() const { return m_ui4HandedCount; }
    unsigned int GetRejected() const { return m_ui4Rejected.load(); }
    // After a pass: how long to wait before looking again (0: pass now),
    // with bytesHeld in the share and waitedMs gathered so far.
    static unsigned int GatherPause(unsigned int bytesHeld, unsigned int waitedMs);

private:
    // The first length bytes of the share (at most the share) into m_clShare.
    int ReadShare(unsigned int length);
    // The mapped share and its size; null when the transport is no share.
    unsigned char* ShareMemory(unsigned int& size) const;
    // Under the semaphore: the records behind the first count (bytes long)
    // to the front of the share.
    int MoveRestToFront(const stLogShareHeader& now, unsigned int count, unsigned int bytes);
    // Takes the first count records (bytes long) out of the share.
    int RemoveHandled(unsigned int count, unsigned int bytes);
    void KeepRejected(const unsigned char* data, unsigned int length, const char* why);
    // Once the handed records are stored, takes them out of the share.
    int RemoveStored();
    // The same with the store's result already known.
    int RemoveStored(int stored);
    // Hands the events made so far to the controller and waits until they
    // are stored: the wait's result. A run it refuses is kept aside, record
    // by record.
    int HandRun();

    CLogHandler* m_pclController;
    CCommunicationHandler* m_pclConnection;
    CSemaphore* m_pclSemaphore;
    CLogMruHandler* m_pclFilter;
    PString m_sVersion;
    PString m_sApplicationName;
    PString m_sErrorDirectory;
    CEvent m_clWake;
    CByteBuffer m_clShare;
    // The events of one batch, made in place (kept between batches), and
    // the records they came from, handed on together: a cache stores a
    // batch whole or not at all, so a stop with a full disk never leaves
    // part of a batch both stored and in the share.
    std::vector<CLogEvent> m_clRun;
    std::vector<const unsigned char*> m_clRunRecords;
    unsigned int m_ui4RunSize;
    unsigned int m_ui4RunRecordSize;
    unsigned int m_ui4CleanupMs;
    long long m_i8LastCleanup;
    unsigned int m_ui4LastCount;
    unsigned int m_ui4HandedCount;
    unsigned int m_ui4HandedBytes;
    // The store's result of the batch SaveLog handed on, when it got so far.
    int m_i4Stored = 1;
    bool m_bStoreKnown = false;
    bool m_bWaitReported;
    std::atomic<unsigned int> m_ui4Rejected;
};
