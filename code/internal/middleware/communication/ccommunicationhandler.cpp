/*
 * Ties one transport to one protocol and runs reads and sends through the pair, answering with a
 * failure code when either is missing. Stop breaks off a read in progress, and Connect lets the
 * protocol read again. Services can also keep resources here under an id, and the handler destroys
 * them at the latest when it is destroyed itself.
 */
#include "ccommunicationhandler.h"

#include "creturncode.h"

// Takes ownership of transport and protocol, which the destructor deletes; the manager is only
// referenced.
CCommunicationHandler::CCommunicationHandler(CBaseManager* manager, CCommunicationInterface* transport,
                                             CBaseProtocol* protocol)
    : m_pclManager(manager), m_pclTransport(transport), m_pclProtocol(protocol)
{
}

CCommunicationHandler::~CCommunicationHandler()
{
    // Resources go first, while transport and protocol still exist.
    ReleaseResources();
    delete m_pclTransport;
    m_pclTransport = nullptr;
    delete m_pclProtocol;
    m_pclProtocol = nullptr;
}

int CCommunicationHandler::Terminate()
{
    return Stop();
}

int CCommunicationHandler::ReadMessageData(CRequest& request)
{
    if (m_pclTransport == nullptr || m_pclProtocol == nullptr)
    {
        return RC_FAILED;
    }
    return m_pclProtocol->ReadData(m_pclTransport, request);
}

int CCommunicationHandler::ReadMessageData(CResponse& response)
{
    return ReadMessageData(static_cast<CRequest&>(response));
}

int CCommunicationHandler::SendMessageData(const CRequest& request)
{
    if (m_pclTransport == nullptr || m_pclProtocol == nullptr)
    {
        return RC_FAILED;
    }
    return m_pclProtocol->SendData(m_pclTransport, request);
}

int CCommunicationHandler::SendMessageData(const CResponse& response)
{
    return SendMessageData(static_cast<const CRequest&>(response));
}

int CCommunicationHandler::Connect()
{
    if (m_pclTransport == nullptr)
    {
        return RC_FAILED;
    }
    const int result = m_pclTransport->Connect();
    if (m_pclProtocol != nullptr)
    {
        // Stop leaves the abort flag set, and a protocol that checks it would give up every read
        // after a reconnect; it is cleared even if Connect failed.
        m_pclProtocol->Continue();
    }
    return result;
}

int CCommunicationHandler::Disconnect()
{
    return Stop();
}

int CCommunicationHandler::Stop()
{
    if (m_pclProtocol != nullptr)
    {
        // The flag is set before the close, so a read woken by the close finds the abort if it
        // tries again.
        m_pclProtocol->Abort();
    }
    if (m_pclTransport == nullptr)
    {
        return RC_SUCCESS;
    }
    return m_pclTransport->Close();
}

bool CCommunicationHandler::GetIsAuthenticated() const
{
    return m_clSession.GetUsername().length() > 0 && m_clSession.GetLoginTime() > 0;
}

CConnectionResource* CCommunicationHandler::GetResource(unsigned int id) const
{
    for (const auto& entry : m_resources)
    {
        if (entry.first == id)
        {
            return entry.second.get();
        }
    }
    return nullptr;
}

void CCommunicationHandler::KeepResource(unsigned int id, std::unique_ptr<CConnectionResource> resource)
{
    for (auto& entry : m_resources)
    {
        if (entry.first == id)
        {
            // Replacing destroys the resource kept before under this id.
            entry.second = std::move(resource);
            return;
        }
    }
    m_resources.emplace_back(id, std::move(resource));
}

void CCommunicationHandler::ReleaseResources()
{
    // Each is destroyed before the next goes; none may outlive the connection.
    while (!m_resources.empty())
    {
        m_resources.pop_back();
    }
}
