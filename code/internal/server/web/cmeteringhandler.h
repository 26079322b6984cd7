#pragma once

#include <vector>

#include "clockederrorhandler.h"
#include "cmetering.h"
#include "cmutex.h"
#include "pstring.h"

class CBaseApplication;
class CMeteringContext;

// Turns the short-lived counts of the counter share into running totals
// that survive restarts: reads and resets the shared counters into the
// totals, writes them signed with the active data-store key into the
// metering file, sends the file's totals to the central server, and at
// start restores them from the file and the server (the larger of the two).
//
// Several threads reach one handler (the periodic jobs, the administration
// thread, shutdown): the totals and the file are changed only under the
// handler's mutex, and sends are serialised so that the server never gets
// older totals after newer ones. Lock order: send mutex, handler mutex,
// then the web and cryptography managers' mutexes. Results: 1 success, else
// a shared code; the failure is logged and kept as the handler's error.
class CMeteringHandler : public CLockedErrorHandler
{
public:
    explicit CMeteringHandler(const PString& meteringFile = PString("metering.json"));
    CMeteringHandler(const CMeteringHandler&) = delete;
    CMeteringHandler& operator=(const CMeteringHandler&) = delete;
    // Writes and sends the totals one last time.
    ~CMeteringHandler() override;

    // count totals (at least the three metered ones), restored from the file
    // and the server. A file of another node is discarded; a file that
    // cannot be read or fails its signature check is reported (audit event
    // 166) and the start goes on (an unreadable one from the server's
    // totals). 1, or the failure that stopped the restore.
    int Initialize(unsigned int count);
    // Moves the shared counts into the totals and writes the signed file.
    // Counts already moved stay in the totals when a later step fails.
    // -46 before Initialize has restored the totals (the shared counts then
    // stay where they are, and the file is not overwritten).
    int FetchCounterAndWriteFile();
    // Sends the totals of the last written file.
    int SendMetering();
    // Node check, not a signature check: discards the file when it was
    // written under another node UID. -24 (already reported) for a file
    // that cannot be read.
    int CheckNodeUID();
    // Signature check: verifies the file's signature with the key it names
    // (downloaded when it is not held). 1 also when there is no file; -24
    // (reported) when the file cannot be read, its key cannot be had or the
    // signature does not match.
    int CheckMeteringFileIntegrity();
    int FetchMetering(CMetering& out);

    void SetProtectCount(long long count);
    void SetUnProtectCount(long long count);
    void SetReProtectCount(long long count);
    // A copy of the totals.
    std::vector<long long> GetTotals();

    // FetchCounterAndWriteFile, then SendMetering when the write succeeded.
    int Terminate() override;

private:
    void SetTotal(unsigned int index, long long count);
    // Audit event 166 and a WARNING for a file that cannot be trusted.
    void ReportBadFile(const PString& text, int code);
    int Fail(const PString& text, int code);
    static int GetContext(CBaseApplication** application, CMeteringContext** context);

    PString m_sMeteringFile;
    std::vector<long long> m_totals;
    bool m_bRestored;
    CMutex m_clMutex;
    CMutex m_clSendMutex;
};
