/*
 * Each Send puts its bytes at the end of the file and sets the read position to 0; Receive then
 * hands out the constant reply from that position, taking nothing from the file. Create or Connect
 * has to succeed first, since Send needs an open stream. The calls of a listening endpoint answer
 * RC_NOT_SUPPORTED.
 */
#include "cvrxinterface.h"

#include <cstdio>
#include <cstring>

#include "creplystream.h"
#include "creturncode.h"

namespace
{
constexpr unsigned int kSchemeLength = 6;
// Content-Length counts what follows the blank line: 38 characters of declaration, a newline and
// 30 of message make 69.
const char kReply[] = "HTTP/1.1 200 OK\n"
                      "Message-id: 5501\n"
                      "Session-id: \n"
                      "Content-Length: 69\n"
                      "Content-Type: text/xml\n"
                      "\n"
                      "<?xml version='1.0' encoding='utf-8'?>\n"
                      "<message status=\"1\"></message>";
} // namespace

CVrxInterface::CVrxInterface(const PString& url)
    : m_sPath(url.size() > kSchemeLength
                  ? url.substr(kSchemeLength, static_cast<int>(url.size() - kSchemeLength))
                  : PString()),
      m_bOpen(false), m_clReply(reinterpret_cast<const unsigned char*>(kReply), sizeof(kReply) - 1),
      m_i4ReplyLength(static_cast<int>(sizeof(kReply) - 1)), m_ui4ReadPosition(0)
{
}

int CVrxInterface::Create()
{
    const int rc = m_clFile.Open(m_sPath.c_str(), "wb");
    m_bOpen = rc == RC_SUCCESS;
    return rc;
}

int CVrxInterface::Connect()
{
    if (m_bOpen)
    {
        return RC_SUCCESS;
    }
    return m_clFile.Open(m_sPath.c_str(), "r+b");
}

int CVrxInterface::Bind()
{
    return RC_NOT_SUPPORTED;
}

int CVrxInterface::Listen()
{
    return RC_NOT_SUPPORTED;
}

int CVrxInterface::Accept(CCommunicationInterface** /*out*/)
{
    return RC_NOT_SUPPORTED;
}

int CVrxInterface::Close()
{
    return RC_SUCCESS;
}

int CVrxInterface::Send(const CByteBuffer& data)
{
    FILE* stream = m_clFile.GetStream();
    if (stream == nullptr)
    {
        return RC_FAILED;
    }
    // After a Connect the stream starts at the beginning of the old frames.
    if (fseek(stream, 0, SEEK_END) != 0)
    {
        return RC_FAILED;
    }
    unsigned int written = 0;
    const int rc = m_clFile.Write(data.GetData(), data.GetCount(), &written);
    const int flushed = m_clFile.Flush();
    // Rewound before the outcome is judged, so a failed send restarts the reply too.
    m_ui4ReadPosition = 0;
    if (written != data.GetCount() || flushed != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    return rc;
}

int CVrxInterface::Receive(CByteBuffer& data)
{
    return CReplyStream::HandOut(m_clReply, static_cast<unsigned int>(m_i4ReplyLength), m_ui4ReadPosition,
                                 data);
}
