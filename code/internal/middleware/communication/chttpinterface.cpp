/*
 * Turns one HTTP POST into a readable stream. Create makes the client, Send with header lines
 * posts and stores the response as one text, and Receive hands that text out in pieces from a read
 * position. Send and Receive share the stored reply, its length and the position under one mutex,
 * while Abort and Resume go to the client without it.
 */
#include "chttpinterface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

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

// Create calls this after construction, so a derived class's override takes effect. Null means the
// client could not be allocated.
CHttpClient* CHttpInterface::MakeClient()
{
    return new (std::nothrow) CHttpClient();
}

int CHttpInterface::Create()
{
    // A repeated Create deletes the earlier client, so a pointer taken from GetClient before it
    // must not be used afterwards.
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
    // A body without header lines is refused; SeparateHeaders returning true goes with the
    // two-argument Send.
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
        // For "Host:abc" the colon is at 4 and the value is the 3 characters from 5. "A:" fails as
        // 1 + 1 >= 2, ":b" has no name, and "Host:a:80" has a second colon.
        if (colon <= 0 || static_cast<unsigned int>(colon) + 1 >= line.size() ||
            line.find_last_of(':') != colon)
        {
            SetErrorInfo(PString("Invalid header: ") + line);
            return RC_FAILED;
        }
        headers.push_back({line.substr(0, colon), line.substr(static_cast<unsigned int>(colon) + 1,
                                                              static_cast<int>(line.size()) - colon - 1)});
    }

    // Taken only after the lines were checked, so a refused line leaves the previous reply
    // readable. It is held through the Post, so a Receive meanwhile waits.
    CMutexGuard guard(m_clMutex);
    m_clReply.Clear();
    // Zero until the new reply is stored completely: after a failed Post, Receive returns
    // RC_FAILED instead of old data.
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
    // Put together in one text sized once: no temporary a header line.
    std::string text;
    size_t size = replyText.size();
    for (const CHttpClient::stHttpHeader& header : replyHeaders)
    {
        // The 2 is for the colon and line end added below.
        size += header.m_sName.size() + header.m_sValue.size() + 2;
    }
    text.reserve(size);
    for (const CHttpClient::stHttpHeader& header : replyHeaders)
    {
        const unsigned int n = header.m_sName.size();
        text.append(header.m_sName.c_str(), n);
        if (n == 0 || header.m_sName[static_cast<int>(n - 1)] != '\n')
        {
            // Every header on a line of its own, an empty value included;
            // the status line and the empty line keep their own line ends.
            text += ':';
            text.append(header.m_sValue.c_str(), header.m_sValue.size());
            text += '\n';
        }
    }
    text.append(replyText.c_str(), replyText.size());
    // Into the reply's kept room.
    m_clReply.SetCount(0);
    if (!text.empty() && m_clReply.Add(reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<unsigned int>(text.size())) != RC_SUCCESS)
    {
        m_clReply.SetCount(0);
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    m_i4ReplyLength = static_cast<int>(m_clReply.GetCount());
    return rc;
}

int CHttpInterface::Receive(CByteBuffer& data)
{
    CMutexGuard guard(m_clMutex);
    // With 10 bytes stored and a capacity of 4, successive calls give 4, 4 and 2 bytes, then
    // success with count 0.
    return CReplyStream::HandOut(m_clReply, static_cast<unsigned int>(std::max(m_i4ReplyLength, 0)),
                                 m_ui4ReadPosition, data);
}
