#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "ccachefile.h"
#include "cevent.h"
#include "clogevent.h"
#include "cloghandler.h"
#include "pstring.h"

class CCipherHandler;

// Keeps audit events in local files when they are not sent: one current
// "<dir>/<service>.clf" in the cache format, moved to a time-stamped ".dlf"
// name when full or idle for the time-out.
class CStandaloneController : public CLogHandler
{
public:
    explicit CStandaloneController(CLogManager* owner);
    ~CStandaloneController() override;

    int Initialize(const PString& workingDir, const PString& serviceName, CCipherHandler* cipher,
                   unsigned int maxFileSize, unsigned int idleTimeout);
    int AddLog(const CLogEvent* events, unsigned int count) override;
    // Stores what is queued on the caller's thread.
    int FlushLogs(unsigned int timeoutMs) override;
    int OnLogState(unsigned int, unsigned int) override { return 1; }
    int Stop() override;
    int Run() override;

    // Moves the current file to a finished name of its own and starts a new one.
    int StartNewCache();
    // Moves a damaged current file to an ".err" name and starts a new one.
    int SetAsideCurrent(int reason);
    // Stores the queued events; one caller at a time. An event that cannot
    // be stored now (full disk) stays queued and ends the pass with the
    // failure; one that can never be stored is set aside.
    int ProcessQueue();
    bool IsQueueEmpty();
    static int GetTimeStamp(PString& stamp);
    PString GetCurrentPath() const { return m_sBasePath + ".clf"; }
    PString GetBasePath() const { return m_sBasePath; }
    unsigned int GetIdleTimeout() const { return m_ui4IdleTimeout; }

private:
    // A name of the current file's base, the time stamp and suffix that no file has yet.
    int FreeName(const PString& suffix, PString& name) const;
    int MoveCurrent(const PString& suffix, int reason);
    int SetAsideEvent(const CLogEvent& event);

    std::unique_ptr<CCacheFile> m_pclFile;
    CEvent m_clWake;
    // Held while the current file is written or replaced.
    std::mutex m_fileMutex;
    std::mutex m_queueMutex;
    PString m_sBasePath;
    std::deque<CLogEvent> m_queue;
    unsigned int m_ui4IdleTimeout;
};
