/*
 * Delivers audit records to the Log Server over an owned connection and holds them until the
 * server has accepted them. Records gather in one of two pending lists, and Send or SendXml passes
 * its list to SendLogs, which reconnects if needed, runs one exchange and sorts the outcome into
 * success, refusal or transport failure. Only success empties the list. A transport failure marks
 * the connection as down, so the next send begins with ReConnect.
 */
#include "csendlog.h"

#include <utility>

#include "cbaselogger.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "chttpinterface.h"
#include "clogevent.h"
#include "cloghandler.h"
#include "creturncode.h"
#include "csetloglistrsp.h"

CSendLog::CSendLog()
    : m_pclConnection(nullptr), m_ui1Connected(0), m_ui1FailureReported(0), m_i4LastResult(1),
      m_bLastRefused(false)
{
}

CSendLog::~CSendLog()
{
    delete m_pclConnection;
}

int CSendLog::Initialize(CCommunicationHandler* handler)
{
    // The former connection is freed before the new one is stored, so handler must not be the one
    // already held. Passing null just drops the connection, and sends then return 0.
    delete m_pclConnection;
    m_pclConnection = handler;
    m_ui1Connected = 0;
    if (handler == nullptr)
    {
        return 1;
    }
    const int result = handler->Connect();
    if (result == 1)
    {
        AuditLog(eLogLevelTag::INFO, "Connection to Log Server initialized");
        m_ui1Connected = 1;
    }
    else
    {
        AuditLog(eLogLevelTag::WARNING, "Failed to initialize connection to Log Server", result);
    }
    // A failed connect still gives 1, because SendLogs connects again while m_ui1Connected is 0.
    return 1;
}

int CSendLog::ReConnect()
{
    if (m_pclConnection == nullptr)
    {
        return 0;
    }
    m_ui1Connected = 0;
    m_pclConnection->Disconnect();
    const int result = m_pclConnection->Connect();
    if (result == 1)
    {
        m_ui1Connected = 1;
    }
    return result;
}

namespace
{
// Only the HTTP transports can stall; a file sink does not.
CHttpInterface* httpTransport(CCommunicationHandler* connection)
{
    // Any other transport gives null here, which turns Abort and Resume into no-ops.
    return connection == nullptr ? nullptr : dynamic_cast<CHttpInterface*>(connection->GetTransport());
}
} // namespace

void CSendLog::Abort()
{
    if (CHttpInterface* http = httpTransport(m_pclConnection))
    {
        http->Abort();
    }
}

void CSendLog::Resume()
{
    if (CHttpInterface* http = httpTransport(m_pclConnection))
    {
        http->Resume();
    }
}

int CSendLog::Add(const CLogEvent* events, unsigned int& count)
{
    return Build(events, count, m_clPending);
}

int CSendLog::Build(const CLogEvent* events, unsigned int count, CSetLogListReq& list)
{
    for (unsigned int i = 0; i < count; ++i)
    {
        list.AddEvent(events[i]);
    }
    return 1;
}

int CSendLog::AddXml(const PString& xml)
{
    return m_clPendingXml.AddLog(xml);
}

void CSendLog::ResetPending()
{
    m_clPending.Reset();
    m_clPendingXml.Reset();
}

int CSendLog::Send()
{
    const int result = SendLogs(m_clPending);
    // After a failure the list stays, so the next Send repeats these records together with those
    // added since.
    if (result == 1)
    {
        m_clPending.Reset();
    }
    return result;
}

int CSendLog::SendXml()
{
    const int result = SendLogs(m_clPendingXml);
    if (result == 1)
    {
        m_clPendingXml.Reset();
    }
    return result;
}

int CSendLog::Exchange(CBaseMessage& message, CBaseMessage& answer, CError& error)
{
    auto* list = dynamic_cast<CSetLogListReq*>(&message);
    // Messages that are not an audit list, and lists that PackFrame does not pack, take the
    // general route through the translator.
    if (list == nullptr || list->PackFrame(m_clFrame) != 1)
    {
        return CCommunicationHelper::SendMessage(m_pclConnection, message, answer, error);
    }
    // As SendMessage goes on after packing.
    CResponse response;
    int result = CCommunicationHelper::SendRequest(m_pclConnection, m_clFrame, response);
    if (result != 1)
    {
        error.SetMessage(CError::eFreeText, PString("Send request failed"));
        error.SetReturnCode(result);
        return result;
    }
    result = answer.Unpack(response, error);
    if (result != 1)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Failed to unpack response"), result);
        return result;
    }
    // A completed transfer is not enough: the status inside the answer decides.
    return answer.GetStatus() == eMessageStatusSuccess ? 1 : RC_SERVICE_FAILED;
}

int CSendLog::SendLogs(CBaseMessage& message)
{
    if (m_pclConnection == nullptr)
    {
        return 0;
    }
    // The warning is logged once per outage. The first failed reconnect sets m_ui1FailureReported,
    // and later failures stay silent until a reconnect or a failed exchange clears it.
    if (m_ui1Connected == 0)
    {
        const int result = ReConnect();
        if (result == 1)
        {
            m_ui1FailureReported = 0;
            AuditLog(eLogLevelTag::INFO, "Connection to Log Server restored");
        }
        else if (m_ui1FailureReported == 0)
        {
            AuditLog(eLogLevelTag::WARNING, "Failed to connect to Log Server", result);
            m_ui1FailureReported = 1;
        }
        if (m_ui1Connected == 0)
        {
            m_i4LastResult = result;
            return result;
        }
    }
    CSetLogListRsp answer;
    CError error;
    const int result = Exchange(message, answer, error);
    m_i4LastResult = result;
    m_bLastRefused = false;
    if (result == 1)
    {
        return 1;
    }
    // Only an answer with an error status is a refusal; the HTTP layer
    // also gives -21 for a server error, which is a failed transfer.
    if (result == -21 && answer.GetStatus() == eMessageStatusError)
    {
        m_bLastRefused = true;
        PString text;
        error.GetMessage(text);
        m_sLastRefusal = text;
        AuditLog(eLogLevelTag::INFO, "The requested Log Server service failed : " + text, 0);
        // The connection stays marked as up, since the server did answer. The caller gets 0 while
        // m_i4LastResult keeps -21.
        return 0;
    }
    // Makes the next SendLogs reconnect first, and lets it log a warning again if that fails.
    m_ui1Connected = 0;
    m_ui1FailureReported = 0;
    AuditLog(eLogLevelTag::INFO, "Failed to send log to Log Server!", result);
    return result;
}
