#pragma once

#include "crequest.h"
#include "csetloglistreq.h"
#include "csetxmllogreq.h"

class CCommunicationHandler;
class CLogEvent;

// Collects events into one pending audit list and sends it to the audit
// server over its connection, reconnecting after failures. Used by the
// thread of the controller that owns it.
class CSendLog
{
public:
    CSendLog();
    CSendLog(const CSendLog&) = delete;
    CSendLog& operator=(const CSendLog&) = delete;
    virtual ~CSendLog();

    // Takes the connection (owned from here) and connects; 1 in any case.
    int Initialize(CCommunicationHandler* handler);
    bool GetIsConnected() const { return m_ui1Connected != 0; }
    int ReConnect();
    // From another thread: ends a send under way to the audit server and
    // refuses further ones until Resume; the pending lists stay.
    void Abort();
    void Resume();
    int Add(const CLogEvent* events, unsigned int& count);
    // Appends the events to list as printed records; touches nothing of a
    // sender, so a list can be built on another thread ahead of its send. 1.
    static int Build(const CLogEvent* events, unsigned int count, CSetLogListReq& list);
    // Makes list the pending list; list takes the former pending records.
    void SwapPending(CSetLogListReq& list) { m_clPending.Swap(list); }
    int AddXml(const PString& xml);
    // 1 and the pending list emptied; 0 refused by the server (the list
    // stays); another code for a transport failure (the list stays).
    virtual int Send();
    int SendXml();
    int SendLogs(CBaseMessage& message);
    // Drops the pending lists (after they were set aside).
    void ResetPending();
    size_t GetPendingCount() const { return m_clPending.GetCount(); }
    // The last answer's error text of a refusal.
    PString GetLastRefusal() const { return m_sLastRefusal; }
    // The result of the last exchange.
    int GetLastResult() const { return m_i4LastResult; }
    // True when the last exchange was answered with an error status.
    bool GetLastRefused() const { return m_bLastRefused; }

private:
    // The exchange of SendLogs once connected: an audit list goes in the
    // frame kept for it, any other message through its translator.
    int Exchange(CBaseMessage& message, CBaseMessage& answer, CError& error);

    CCommunicationHandler* m_pclConnection;
    // The frame of the last audit list sent; its room serves the next one.
    CRequest m_clFrame;
    CSetLogListReq m_clPending;
    CSetXmlLogReq m_clPendingXml;
    unsigned char m_ui1Connected;
    unsigned char m_ui1FailureReported;
    PString m_sLastRefusal;
    int m_i4LastResult;
    bool m_bLastRefused;
};
