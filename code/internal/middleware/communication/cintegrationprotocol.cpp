#include "cintegrationprotocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "creadcursor.h"
#include "creturncode.h"
#include "pcrc32.h"

namespace
{
constexpr unsigned int kHeaderSize = 12;
constexpr unsigned int kCrcSize = 4;
// Stray bytes before the start byte; the next one ends the read.
constexpr unsigned int kMaxStrayBytes = 9;
// The integration body of the content.
constexpr unsigned int kContentType = 2;
// Body buffers up to this size are kept for the next frame.
constexpr unsigned int kKeptBody = 64 * 1024;

void putBE32(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}
} // namespace

CBaseProtocol* CIntegrationProtocol::NewInstance()
{
    return new (std::nothrow) CIntegrationProtocol();
}

int CIntegrationProtocol::SendData(CCommunicationInterface* transport, const CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_FAILED;
    }
    const CHeader& header = request.Header();
    const CByteBuffer& content = request.GetContent();
    const bool checksums = header.GetVersion() == m_ui4ChecksumVersion;

    uint32_t contentCrc = 0;
    if (checksums)
    {
        const int rc = calculateCRC32(content.GetData(), content.GetCount(), &contentCrc);
        if (rc != RC_SUCCESS)
        {
            LogWarning("Failed to calculate data checksum", rc);
            return rc;
        }
    }
    const unsigned long long total =
        1ull + kHeaderSize + (checksums ? 2 * kCrcSize : 0) + content.GetCount() + 1;
    if (total > 0xFFFFFFFFull)
    {
        return RC_INVALID_PARAMETER;
    }
    // The content goes out from where it lies, between head and tail.
    unsigned char head[1 + kHeaderSize + kCrcSize];
    head[0] = m_ui1StartByte;
    putBE32(head + 1, header.GetVersion());
    putBE32(head + 5, header.GetMessageId());
    putBE32(head + 9, content.GetCount());
    unsigned int headSize = 1 + kHeaderSize;
    unsigned char tail[kCrcSize + 1];
    unsigned int tailSize = 0;
    if (checksums)
    {
        uint32_t headerCrc = 0;
        calculateCRC32(head + 1, kHeaderSize, &headerCrc);
        putBE32(head + headSize, headerCrc);
        headSize += kCrcSize;
        putBE32(tail, contentCrc);
        tailSize += kCrcSize;
    }
    tail[tailSize++] = m_ui1EndByte;
    const stSendPart parts[3] = {
        {head, headSize}, {content.GetData(), content.GetCount()}, {tail, tailSize}};
    return SendLogged(transport, parts, 3);
}

int CIntegrationProtocol::ReadData(CCommunicationInterface* transport, CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Start byte and header come in together where they can; no receive asks
    // for more than could still be stray bytes, start byte and header, so the
    // bytes after a refused run of stray bytes stay in the stream.
    unsigned char head[kHeaderSize];
    unsigned int headGot = 0;
    NewFrame();
    for (unsigned int stray = 0;;)
    {
        if (Aborted())
        {
            return RC_DISCONNECTED;
        }
        unsigned char bytes[kMaxStrayBytes + 1];
        const unsigned int asked = kMaxStrayBytes + 1 - stray;
        unsigned int n = 0;
        const int rc = transport->ReceiveInto(bytes, asked, n);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (n == 0)
        {
            return RC_DISCONNECTED;
        }
        n = std::min(n, asked);
        const unsigned char* start = static_cast<const unsigned char*>(memchr(bytes, m_ui1StartByte, n));
        if (start != nullptr)
        {
            StartFrame();
            headGot = static_cast<unsigned int>(bytes + n - (start + 1));
            memcpy(head, start + 1, headGot);
            break;
        }
        stray += n;
        if (stray > kMaxStrayBytes)
        {
            return RC_BAD_REQUEST;
        }
    }

    // Once the start byte is in, the frame must come whole: a gap would
    // leave the rest of it in the stream to be misread as the next frame.
    unsigned int got = 0;
    int rc = ReceiveExactInto(transport, head + headGot, kHeaderSize - headGot, got);
    if (rc != RC_SUCCESS)
    {
        if (headGot + got == 0 && rc == RC_DISCONNECTED)
        {
            return rc;
        }
        LogWarning("Invalid header, header not complete", RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    CReadCursor cursor(head, kHeaderSize);
    uint32_t version = 0;
    uint32_t messageId = 0;
    uint32_t length = 0;
    cursor.ReadU32BE(version);
    cursor.ReadU32BE(messageId);
    cursor.ReadU32BE(length);

    if (CheckContentLength(length) != RC_SUCCESS)
    {
        return RC_BAD_REQUEST;
    }
    if (version != m_ui4Version)
    {
        LogWarning(PString("Unsupported version: ") + PString(version), RC_NOT_SUPPORTED);
        return skipFrame(transport, version, length);
    }
    if (length == 0)
    {
        LogWarning("Content-Length is zero", RC_FAILED);
        return RC_FAILED;
    }
    if (HoldFrame(length) != RC_SUCCESS)
    {
        return RC_BAD_REQUEST;
    }

    // Content and end byte straight into the body buffer. A new one is left
    // uninitialised: untouched pages of a large block cost nothing until
    // its bytes arrive, and it is handed out only full.
    if (m_clBody.GetCapacity() < length + 1)
    {
        unsigned char* block = static_cast<unsigned char*>(malloc(length + 1));
        if (block == nullptr)
        {
            LogWarning("Failed to read message body", RC_OUT_OF_MEMORY);
            return ContentLengthError(length, 0);
        }
        m_clBody.Assign(block, length + 1);
    }
    got = 0;
    rc = ReceiveExactInto(transport, m_clBody.GetData(), length + 1, got);
    if (rc != RC_SUCCESS)
    {
        LogWarning("Failed to read message body", rc);
        return ContentLengthError(length, got);
    }
    const unsigned char end = m_clBody.GetData()[length];
    if (end != m_ui1EndByte)
    {
        LogWarning(PString("Invalid end byte: ") + PString(static_cast<unsigned int>(end)), RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    m_clBody.SetCount(length);
    std::swap(m_clBody, request.GetContent());
    if (m_clBody.GetCapacity() > kKeptBody)
    {
        // A large body is not kept for frames that are mostly small.
        m_clBody = CByteBuffer(0u);
    }

    m_clFrameHeader.SetVersion(version);
    m_clFrameHeader.SetMessageId(messageId);
    CRequestInfo info;
    info.SetContentType(kContentType);
    request.SetHeader(m_clFrameHeader);
    request.SetRequestInfo(info);
    return RC_SUCCESS;
}

// Drops the rest of a frame refused for its version, laid out as that
// version's writer lays it out, so the next read starts at a frame boundary.
int CIntegrationProtocol::skipFrame(CCommunicationInterface* transport, unsigned int version,
                                    unsigned int length)
{
    const unsigned int rest = length + 1 + (version == m_ui4ChecksumVersion ? 2 * kCrcSize : 0);
    CByteBuffer last(1u);
    unsigned int got = 0;
    int rc = ReceiveExact(transport, nullptr, rest - 1, got);
    if (rc == RC_SUCCESS)
    {
        rc = ReceiveExact(transport, &last, 1, got);
    }
    if (rc != RC_SUCCESS || last[0] != m_ui1EndByte)
    {
        LogWarning("Invalid frame, connection out of step", RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    return RC_NOT_SUPPORTED;
}
