#pragma once

#include "cbytebuffer.h"
#include "cevent.h"
#include "cloghandler.h"

class CCommunicationHandler;
class CSemaphore;

// Empties the log share and discards the records: the reader of a
// configuration that sends no audits, so that writers never find the share
// full.
class CShmToVoidHandler : public CLogHandler
{
public:
    CShmToVoidHandler(CLogManager* owner, CCommunicationHandler* connection, CSemaphore* semaphore);
    ~CShmToVoidHandler() override;

    int Run() override;
    int Stop() override;
    int AddLog(const CLogEvent*, unsigned int) override { return 1; }
    int OnLogState(unsigned int, unsigned int) override { return 1; }
    bool ExistsLogs();
    // One pass; its result.
    int Pass();
    unsigned int GetDiscarded() const { return m_ui4Discarded; }

private:
    CCommunicationHandler* m_pclConnection;
    CSemaphore* m_pclSemaphore;
    CEvent m_clWake;
    CByteBuffer m_clShare;
    unsigned int m_ui4Discarded;
};
