/*
 * Gives web handlers their common life cycle and identity headers. The constructors create the
 * mutex and both events, Initialize starts the thread, and StopThread flags it, wakes it and waits
 * for its done signal. The destructor destroys the events, so the thread must have been stopped
 * before it runs.
 */
#include "cwebhandler.h"

#include "creturncode.h"
#include "pthreading.h"

CWebHandler::CWebHandler(CWebManager* manager, CHttpClient* client, const PString& ipAddress,
                         const PString& nodeUid, unsigned char addIpHeader)
    : m_bStop(false), m_pManager(manager), m_pClient(client), m_sIpAddress(ipAddress), m_sNodeUid(nodeUid),
      m_ui1AddIpHeader(addIpHeader), m_bStopped(false)
{
    CtorInit();
}

CWebHandler::CWebHandler(CWebManager* manager, CHttpClient* client)
    : m_bStop(false), m_pManager(manager), m_pClient(client), m_ui1AddIpHeader(0), m_bStopped(false)
{
    CtorInit();
}

void CWebHandler::CtorInit()
{
    m_clHandlerMutex.Create();
    m_clDone.Create();
    m_clWakeUp.Create();
}

CWebHandler::~CWebHandler()
{
    m_clWakeUp.Destroy();
    m_clDone.Destroy();
    m_clHandlerMutex.Destroy();
}

int CWebHandler::Initialize()
{
    if (!m_pClient)
    {
        SetErrorInfo(PString("Invalid parameter - HTTP client was not initialized"));
        return RC_INVALID_PARAMETER;
    }
    stP_RETURNINFO info = {};
    const int rc = Create(&info);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString(info.m_szMessage));
    }
    return rc;
}

int CWebHandler::Terminate()
{
    return Stop();
}

// The flag is set before the wake event, so a thread that wakes up finds it set. IsCreated is
// tested first, so a stop before the thread has started does not use up m_bStopped. The exchange
// lets one caller wait; another returns at once, even while the first is still waiting.
int CWebHandler::StopThread()
{
    m_bStop = true;
    m_clWakeUp.Set();
    if (!IsCreated() || m_bStopped.exchange(true))
    {
        return RC_SUCCESS;
    }
    return m_clDone.Wait(P_INFINITE);
}

CHttpClient::HeaderList CWebHandler::GetForwardForHeader() const
{
    CHttpClient::HeaderList list;
    if (m_ui1AddIpHeader == 1)
    {
        list.push_back({PString("X-Forwarded-For"), m_sIpAddress});
    }
    return list;
}

CHttpClient::HeaderList CWebHandler::GetUIDHeader() const
{
    CHttpClient::HeaderList list;
    list.push_back({PString("X-Node-UID"), m_sNodeUid});
    return list;
}

CHttpClient::HeaderList CWebHandler::WithIdentity(CHttpClient::HeaderList headers) const
{
    for (const CHttpClient::stHttpHeader& header : GetForwardForHeader())
    {
        headers.push_back(header);
    }
    for (const CHttpClient::stHttpHeader& header : GetUIDHeader())
    {
        headers.push_back(header);
    }
    return headers;
}

PString CWebHandler::NormaliseBaseUrl(const PString& url)
{
    unsigned int end = url.size();
    while (end > 0 && url[static_cast<int>(end - 1)] == '/')
    {
        --end;
    }
    if (end == 0)
    {
        return PString();
    }
    return url.substr(0, static_cast<int>(end)) + PString("/");
}
