#include "chttpinterface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cbaseprotocol.h"
#include "cmutexguard.h"
#include "creplystream.h"
#include "creturncode.h"

CHttpInterface::CHttpInterface(const PString& url) : m_sUrl(url), m_i4ReplyLength(0), m_ui4ReadPosition(0)
{
    m_clMutex.Create();
}

CHttpInterface::~CHttpInterface()
{
    m_pclClient.reset();
    m_clMutex.Destroy();
}

CHttpClient* CHttpInterface::MakeClient()
{
    return new (std::nothrow) CHttpClient();
}

int CHttpInterface::Create()
{
    m_pclClient.reset(MakeClient());
    if (!m_pclClient)
    {
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    // The framing refuses a larger reply anyway; do not store it first.
    m_pclClient->SetMaxReplyLength(CBaseProtocol::m_ui4MaxContentLength);
    return RC_SUCCESS;
}

void CHttpInterface::Abort()
{
    // Not under the mutex: a Send holds it for the whole transfer.
    if (m_pclClient)
    {
        m_pclClient->Abort();
    }
}

void CHttpInterface::Resume()
{
    if (m_pclClient)
    {
        m_pclClient->Resume();
    }
}

int CHttpInterface::Connect()
{
    return RC_SUCCESS;
}

int CHttpInterface::Bind()
{
    return RC_NOT_SUPPORTED;
}

int CHttpInterface::Listen()
{
    return RC_NOT_SUPPORTED;
}

int CHttpInterface::Accept(CCommunicationInterface** /*out*/)
{
    return RC_NOT_SUPPORTED;
}

int CHttpInterface::Close()
{
    return RC_NOT_SUPPORTED;
}

bool CHttpInterface::SeparateHeaders() const
{
    return true;
}

int CHttpInterface::Send(const CByteBuffer& /*data*/)
{
    return RC_FAILED;
}

int CHttpInterface::Send(const CByteBuffer& data, const std::deque<PString>& lines)
{
    if (!m_pclClient)
    {
        SetErrorInfo(PString("Object is not initialized!"));
        return RC_NOT_INITIALIZED;
    }
    CHttpClient::HeaderList headers;
    for (const PString& line : lines)
    {
        // Exactly one name and one value around a single colon.
        const int colon = line.find_first(':');
        if (colon <= 0 || static_cast<unsigned int>(colon) + 1 >= line.size() ||
            line.find_last_of(':') != colon)
        {
            SetErrorInfo(PString("Invalid header: ") + line);
            return RC_FAILED;
        }
        headers.push_back({line.substr(0, colon), line.substr(static_cast<unsigned int>(colon) + 1,
                                                              static_cast<int>(line.size()) - colon - 1)});
    }

    CMutexGuard guard(m_clMutex);
    m_clReply.Clear();
    m_i4ReplyLength = 0;
    m_ui4ReadPosition = 0;
    PString replyText;
    CHttpClient::HeaderList replyHeaders;
    const int rc =
        m_pclClient->Post(m_sUrl, headers, data.GetData(), data.GetCount(), replyText, &replyHeaders);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    PString text;
    for (const CHttpClient::stHttpHeader& header : replyHeaders)
    {
        const unsigned int n = header.m_sName.size();
        if (n > 0 && header.m_sName[static_cast<int>(n - 1)] == '\n')
        {
            // The status line and the empty line keep their own line ends.
            text += header.m_sName;
        }
        else
        {
            // Every header on a line of its own, an empty value included.
            text += header.m_sName + PString(":") + header.m_sValue + PString("\n");
        }
    }
    text += replyText;
    CByteBuffer reply(reinterpret_cast<const unsigned char*>(text.c_str()), text.size());
    m_clReply = std::move(reply);
    m_i4ReplyLength = static_cast<int>(m_clReply.GetCount());
    return rc;
}

int CHttpInterface::Receive(CByteBuffer& data)
{
    CMutexGuard guard(m_clMutex);
    return CReplyStream::HandOut(m_clReply, static_cast<unsigned int>(std::max(m_i4ReplyLength, 0)),
                                 m_ui4ReadPosition, data);
}
