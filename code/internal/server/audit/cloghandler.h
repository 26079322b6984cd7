#pragma once

#include <atomic>

#include "cbasehandler.h"
#include "cevent.h"
#include "clogrecord.h"
#include "cthread.h"

class CCommunicationHandler;
class CLogEvent;
class CSemaphore;
class CLogManager;
struct stLogShareHeader;

// Base of every log handler: a handler and, for those that work in the
// background, a thread. Log state bit 1 (value 1): low disk space; bit 2
// (value 2): logging stopped because the disk is full.
class CLogHandler : public CBaseHandler, public CThread
{
public:
    static constexpr unsigned int m_ui4StateLowDisk = 1;
    static constexpr unsigned int m_ui4StateStopped = 2;

    explicit CLogHandler(CLogManager* owner);
    ~CLogHandler() override;

    int Terminate() override;
    int Run() override = 0;
    // Hands count consecutive events to this handler.
    virtual int AddLog(const CLogEvent* events, unsigned int count) = 0;
    // Waits until the events handed so far are stored where the end of this
    // process cannot lose them: 1; -4 when timeoutMs passes first; else a
    // failure. Handlers that keep nothing in memory answer 1.
    virtual int FlushLogs(unsigned int timeoutMs)
    {
        (void)timeoutMs;
        return 1;
    }
    // AddLog and then FlushLogs(timeoutMs) in one call, so that a handler
    // may store the events without copying them first: 1 once stored;
    // otherwise taken tells whether it has them (the result is then
    // FlushLogs') or refused them (AddLog's result).
    virtual int StoreLogs(const CLogEvent* events, unsigned int count, unsigned int timeoutMs, bool& taken)
    {
        const int added = AddLog(events, count);
        taken = added == 1;
        return taken ? FlushLogs(timeoutMs) : added;
    }
    virtual int OnLogState(unsigned int newState, unsigned int oldState) = 0;
    // Sets the stop flag and waits for the thread's last act; 1 at once
    // when no thread was ever started.
    int Stop() override;

    unsigned int GetLogState() const { return m_ui4LogState.load(); }
    // 1 and nothing else for the current state; otherwise stores it, then
    // OnLogState(new, old)'s result.
    int SetLogState(unsigned int state);

protected:
    // The thread's last act.
    int SignalStopped() { return m_clStopped.Set(); }
    // Waits once for the thread's last act; at once when there is no thread
    // or it was already awaited.
    int WaitStopped();
    bool IsStopRequested() const { return m_ui1Stop.load() != 0; }
    void RequestStop() { m_ui1Stop.store(1); }
    // True when the log share behind the connection holds records.
    static bool ShareHoldsRecords(CCommunicationHandler* connection);
    // The log share's header behind the connection: 1; 0 when it cannot be
    // read, after logging failure when there is one.
    static int ReadShareHeader(CCommunicationHandler* connection, stLogShareHeader& header, const char* failure);
    // The reader's take of the whole share and its give-back (ZavTakeLogShare:
    // borrows this process's writers' hold when they have it): 1, or 0
    // for no semaphore or a failed call.
    static int TakeShare(CSemaphore* semaphore);
    static int GiveShare(CSemaphore* semaphore);
    // Empties the log share: its identifier and version, no records.
    static int WriteEmptyShareHeader(CCommunicationHandler* connection);
    // After records were taken out of the share (with its semaphore given
    // back): wakes the writers that wait for room.
    static void WakeShareWriters(CCommunicationHandler* connection);
    // The data store, host, address and listener port the application reports.
    static int ApplicationInfo(PString& dataStore, PString& hostName, PString& ipAddress, unsigned int& port);

    CLogManager* m_pclOwner;
    CEvent m_clStopped;
    std::atomic<unsigned char> m_ui1Stop;
    std::atomic<unsigned int> m_ui4LogState;
    std::atomic<bool> m_bEnded;
};

// Log lines of the audit layer.
int AuditLog(eLogLevelTag level, const PString& text, int code = 1);
