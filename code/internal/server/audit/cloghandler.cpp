/*
 * Common ground of the log handlers: the stop handshake with a handler's thread, the log state,
 * and raw access to the log share through a connection. Stopping sets a flag the thread can check,
 * then waits on an event the thread sets when it is done. The share helpers take no semaphore
 * themselves, so a caller puts TakeShare and GiveShare around them. AuditLog and ApplicationInfo
 * serve the rest of the audit layer.
 */
#include "cloghandler.h"

#include <cstring>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "ccommunicationhandler.h"
#include "crequest.h"
#include "cresponse.h"
#include "csemaphore.h"
#include "csharedmeminterface.h"
#include "pzavlog.h"
#include "zavlogwriter.h"

int AuditLog(eLogLevelTag level, const PString& text, int code)
{
    return CBaseLogger::GetInstance()->Log(level, text, code);
}

CLogHandler::CLogHandler(CLogManager* owner)
    : m_pclOwner(owner), m_ui1Stop(0), m_ui4LogState(0), m_bEnded(false)
{
    m_clStopped.Create();
}

CLogHandler::~CLogHandler()
{
    m_clStopped.Destroy();
}

int CLogHandler::Terminate()
{
    return Stop();
}

int CLogHandler::WaitStopped()
{
    // With no thread nobody would ever set the event, and the wait below has no timeout.
    if (!IsCreated() || m_bEnded.load())
    {
        return 1;
    }
    const int result = m_clStopped.Wait(0xFFFFFFFF);
    // Remembered so that a second Stop or Terminate, for instance from a destructor after an
    // explicit stop, returns at once.
    m_bEnded = true;
    return result;
}

int CLogHandler::Stop()
{
    RequestStop();
    return WaitStopped();
}

int CLogHandler::SetLogState(unsigned int state)
{
    const unsigned int old = m_ui4LogState.load();
    if (state == old)
    {
        return 1;
    }
    // Stored before the callback, so that GetLogState already gives the new value inside
    // OnLogState.
    m_ui4LogState.store(state);
    return OnLogState(state, old);
}

bool CLogHandler::ShareHoldsRecords(CCommunicationHandler* connection)
{
    if (connection == nullptr)
    {
        return false;
    }
    stLogShareHeader header;
    // A null failure text keeps the read silent; an unreadable header counts as an empty share.
    return ReadShareHeader(connection, header, nullptr) == 1 && header.m_ui4Count != 0;
}

int CLogHandler::ReadShareHeader(CCommunicationHandler* connection, stLogShareHeader& header,
                                 const char* failure)
{
    CRequest request;
    request.GetContent() = CByteBuffer(static_cast<unsigned int>(sizeof(stLogShareHeader)));
    const int read = connection->ReadMessageData(request);
    // An answer shorter than the header is refused too, since the memcpy below reads the full
    // size.
    if (read != 1 || request.GetContent().GetCount() < sizeof(header))
    {
        if (failure != nullptr)
        {
            AuditLog(eLogLevelTag::WARNING, failure, read);
        }
        return 0;
    }
    memcpy(&header, request.GetContent().GetData(), sizeof(header));
    return 1;
}

int CLogHandler::TakeShare(CSemaphore* semaphore)
{
    return semaphore != nullptr && ZavTakeLogShare(semaphore->GetHandle(), nullptr) == 1 ? 1 : 0;
}

int CLogHandler::GiveShare(CSemaphore* semaphore)
{
    return semaphore != nullptr && ZavGiveLogShare(semaphore->GetHandle(), nullptr) == 1 ? 1 : 0;
}

int CLogHandler::WriteEmptyShareHeader(CCommunicationHandler* connection)
{
    // Unlike the image StartReader sends, this one also overwrites the record count with 0, so the
    // records must have been copied out before.
    const stLogShareHeader image{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
    CResponse response;
    response.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(&image), sizeof(image)));
    return connection->SendMessageData(response);
}

void CLogHandler::WakeShareWriters(CCommunicationHandler* connection)
{
    auto* share =
        connection != nullptr ? dynamic_cast<CSharedMemInterface*>(connection->GetTransport()) : nullptr;
    // A transport that is not shared memory gives null from the cast, and then there are no
    // writers to wake. The size check keeps the call off a share too small for the header.
    if (share != nullptr && share->GetMemory() != nullptr && share->GetSize() >= sizeof(stLogShareHeader))
    {
        zavWakeLogWriters(share->GetMemory());
    }
}

int CLogHandler::ApplicationInfo(PString& dataStore, PString& hostName, PString& ipAddress,
                                 unsigned int& port)
{
    CBaseApplication* application = nullptr;
    const int result = CBaseApplication::GetApplicationObject(&application);
    if (result != 1 || application == nullptr)
    {
        // Success without an object becomes 0, so that 1 is returned only when the values were
        // asked of a real application.
        return result == 1 ? 0 : result;
    }
    application->GetValue("datastorename", dataStore);
    application->GetValue("hostname", hostName);
    application->GetValue("ipaddress", ipAddress);
    PString text;
    application->GetValue("portnumber", text);
    // An application that reports no port number yields port 0 and still the result 1.
    port = 0;
    if (text.size() != 0)
    {
        text.ToInt(port);
    }
    return 1;
}
