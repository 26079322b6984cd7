#include "cclientconnectionhandler.h"

#include <malloc.h>
#include <string.h>

#include "cbaselogger.h"
#include "cbaseprotocol.h"
#include "ccommunicationmanager.h"
#include "creturncode.h"

namespace
{
// Content buffers up to this size stay with the connection between frames.
constexpr unsigned int kKeptContent = 64 * 1024;

void WipeCount(CByteBuffer& buffer)
{
    if (buffer.GetData() != nullptr && buffer.GetCount() > 0)
    {
        // The C library's wipe: word stores, where the crypto library's goes byte by byte.
        explicit_bzero(buffer.GetData(), buffer.GetCount());
    }
}
} // namespace

CClientConnectionHandler::CClientConnectionHandler(CCommunicationManager* manager,
                                                   CCommunicationInterface* transport,
                                                   CBaseProtocol* protocol)
    : CCommunicationHandler(manager, transport, protocol), m_ui1Stop(0),
      m_idleLimit(manager != nullptr ? manager->GetIdleTimeout() : 0),
      m_ui4StopWaitMs(manager != nullptr ? manager->GetStopWait() : CCommunicationManager::m_ui4DefaultStopWaitMs),
      m_pThreads(manager != nullptr ? manager->GetThreadCount() : nullptr)
{
    m_clEndEvent.Create();
    SetThreadName("zavclient");
    if (manager != nullptr && protocol != nullptr)
    {
        protocol->SetFrameDeadline(manager->GetFrameDeadline());
        protocol->SetFrameBudget(manager->GetFrameBudget());
    }
}

CClientConnectionHandler::~CClientConnectionHandler()
{
    m_ui1Stop = 1;
    m_clEndEvent.Destroy();
}

void CClientConnectionHandler::LogEnd(int code)
{
    if (code == RC_BAD_REQUEST)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Terminating client connection."), code);
    }
    else
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, PString("Client connection dropped."), code);
    }
}

int CClientConnectionHandler::Run()
{
    ReportRunning();
    CCommunicationManager* manager = static_cast<CCommunicationManager*>(m_pclManager);
    // Kept on this stack: the handler may be deleted before the thread ends.
    std::shared_ptr<stConnectionThreads> threads = m_pThreads;

    bool ended = false;
    int ending = RC_SUCCESS;
    auto lastFrame = CBaseProtocol::CoarseNow();
    // One request for every frame: the protocol reads each body into the
    // buffer the one before left, and a failed read leaves the request as
    // it was. The answer frame is new for every frame, as services fill it,
    // but its body storage is handed on, emptied, to the next answer.
    CRequest request;
    CByteBuffer answerBody(0u);
    while (!ended && m_ui1Stop == 0)
    {
        const int rc = ReadMessageData(request);
        if (rc == RC_SUCCESS)
        {
            lastFrame = CBaseProtocol::CoarseNow();
            request.SetHandlerSource(this);
            CResponse response;
            if (answerBody.GetCapacity() != 0)
            {
                response.SetContent(std::move(answerBody));
            }
            if (manager != nullptr)
            {
                manager->OnServiceRequest(request, response);
            }
            const int sent = SendMessageData(response);
            if (sent != RC_SUCCESS)
            {
                ended = true;
                ending = sent;
            }
            answerBody = std::move(response.GetContent());
            // An answer may carry a clear value and a request the value to
            // protect: neither stays readable while the connection waits.
            // A service that writes nothing must not send this answer again.
            WipeCount(answerBody);
            answerBody.SetCount(0);
            WipeCount(request.GetContent());
            if (request.GetContent().GetCapacity() > kKeptContent)
            {
                // Not held while the connection waits for its next frame.
                request = CRequest();
            }
            if (answerBody.GetCapacity() > kKeptContent)
            {
                answerBody = CByteBuffer(0u);
            }
        }
        else if (rc == RC_TIMEOUT)
        {
            // A silent client keeps its connection only up to the idle limit.
            if (m_idleLimit.count() > 0 && CBaseProtocol::CoarseNow() - lastFrame >= m_idleLimit)
            {
                ended = true;
                ending = rc;
            }
        }
        else if (rc != RC_NOT_SUPPORTED)
        {
            // An unsupported version was skipped whole and the stream is in
            // step; every other failure (end of stream, a gone peer, a bad
            // frame, a transport error) leaves nothing sound to read on.
            ended = true;
            ending = rc;
        }
    }
    if (ended && m_ui1Stop == 0)
    {
        LogEnd(ending);
    }
    request = CRequest();
    answerBody = CByteBuffer(0u);

    // What services kept for this connection goes back before anything of
    // the connection can be deleted.
    ReleaseResources();
    if (m_pclProtocol != nullptr && m_pclProtocol->HadLargeFrame())
    {
        // What the thread's arena kept of large requests and their answers
        // goes back to the system rather than staying at its high-water mark.
        malloc_trim(0);
    }

    // Whoever takes the handler out of its slot deletes it: this thread
    // through OnDisconnect, or shutdown once the end event is set. Nothing
    // of this object is touched after the event.
    const bool stopped = m_ui1Stop != 0;
    const int result = m_clEndEvent.Set();
    if (!stopped && manager != nullptr)
    {
        manager->OnDisconnect(this);
    }
    if (threads)
    {
        threads->Leave();
    }
    return result;
}

int CClientConnectionHandler::Stop()
{
    m_ui1Stop = 1;
    CCommunicationHandler::Stop();
    if (!IsCreated())
    {
        return RC_FAILED;
    }
    return m_clEndEvent.Wait(m_ui4StopWaitMs);
}
