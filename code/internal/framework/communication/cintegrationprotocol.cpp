/*
 * Writes a request as one frame and reads such frames back: a start byte, version, message id and
 * content length as big-endian 32-bit fields, the content and an end byte. For
 * m_ui4ChecksumVersion the writer adds a checksum after the header and another after the content.
 * The reader accepts m_ui4Version alone and skips frames of other versions, so that the stream
 * stays on a frame boundary. It looks for the start byte one byte at a time, then fetches header
 * and body whole, and fills the request only after the end byte has matched.
 */
#include "cintegrationprotocol.h"

#include <algorithm>
#include <new>

#include "creadcursor.h"
#include "creturncode.h"
#include "pcrc32.h"

namespace
{
// Three fields of four bytes each; the start byte is not counted.
constexpr unsigned int kHeaderSize = 12;
constexpr unsigned int kCrcSize = 4;
// Stray bytes before the start byte; the next one ends the read.
constexpr int kMaxStrayBytes = 9;
constexpr unsigned int kInitialBody = 64 * 1024;
// The integration body of the content.
constexpr unsigned int kContentType = 2;

// Shifting makes the result independent of the machine's byte order: 258 goes out as 00 00 01 02.
void appendBE32(CByteBuffer& out, uint32_t value)
{
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    out.Add(bytes, 4);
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
    const CHeader header = request.GetHeader();
    const CByteBuffer& content = request.GetContent();
    const bool checksums = header.GetVersion() == m_ui4ChecksumVersion;

    // The content checksum is taken first, so that a failure returns before a frame is allocated
    // or anything is sent.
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
    // Summed in 64 bits, so a huge content cannot wrap before the range check below. Ten content
    // bytes take 1 + 12 + 10 + 1 = 24 bytes, or 32 with the two checksums.
    const unsigned long long total =
        1ull + kHeaderSize + (checksums ? 2 * kCrcSize : 0) + content.GetCount() + 1;
    if (total > 0xFFFFFFFFull)
    {
        return RC_INVALID_PARAMETER;
    }
    CByteBuffer frame(static_cast<unsigned int>(total));
    // The constructor returns no code, so a capacity below the request is how a failed allocation
    // shows.
    if (frame.GetCapacity() < total)
    {
        return RC_OUT_OF_MEMORY;
    }
    frame.Add(m_ui1StartByte);
    appendBE32(frame, header.GetVersion());
    appendBE32(frame, header.GetMessageId());
    appendBE32(frame, content.GetCount());
    if (checksums)
    {
        uint32_t headerCrc = 0;
        // The offset skips the start byte: the header checksum covers just the twelve bytes of the
        // three fields.
        calculateCRC32(frame.GetData() + 1, kHeaderSize, &headerCrc);
        appendBE32(frame, headerCrc);
    }
    if (content.GetCount() > 0)
    {
        frame.Add(content.GetData(), content.GetCount());
    }
    if (checksums)
    {
        appendBE32(frame, contentCrc);
    }
    frame.Add(m_ui1EndByte);
    return SendLogged(transport, frame);
}

int CIntegrationProtocol::ReadData(CCommunicationInterface* transport, CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // With room for a single byte, each receive takes no more than that, and the bytes behind the
    // start byte stay in the stream for the header read.
    CByteBuffer byte(1u);
    for (int stray = 0;; ++stray)
    {
        if (Aborted())
        {
            return RC_DISCONNECTED;
        }
        const int rc = transport->Receive(byte);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        if (byte.GetCount() == 0)
        {
            return RC_DISCONNECTED;
        }
        if (byte[0] == m_ui1StartByte)
        {
            break;
        }
        // Stray bytes number 0 to 8 are passed over; the tenth arrives with stray at 9 and gives
        // up.
        if (stray == kMaxStrayBytes)
        {
            return RC_BAD_REQUEST;
        }
    }

    // Once the start byte is in, the frame must come whole: a gap would
    // leave the rest of it in the stream to be misread as the next frame.
    unsigned int got = 0;
    CByteBuffer head(kHeaderSize);
    int rc = ReceiveExact(transport, &head, kHeaderSize, got);
    if (rc != RC_SUCCESS)
    {
        // A peer that leaves right after the start byte counts as an ordinary disconnect. A
        // timeout, or a loss after part of the header, is a broken frame.
        if (got == 0 && rc == RC_DISCONNECTED)
        {
            return rc;
        }
        LogWarning("Invalid header, header not complete", RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    CReadCursor cursor(head.GetData(), head.GetCount());
    uint32_t version = 0;
    uint32_t messageId = 0;
    uint32_t length = 0;
    cursor.ReadU32BE(version);
    cursor.ReadU32BE(messageId);
    cursor.ReadU32BE(length);

    // Comes before the version check so that skipFrame is bounded too. It also keeps the sums on
    // length below from wrapping.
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

    // Sized to what arrives, not to what the peer announces.
    CByteBuffer body(std::min(length + 1, kInitialBody));
    // Content and end byte come in one read: for a length of 5, six bytes arrive and body[5] is
    // the end byte.
    rc = ReceiveExact(transport, &body, length + 1, got);
    if (rc != RC_SUCCESS)
    {
        LogWarning("Failed to read message body", rc);
        return ContentLengthError(length, got);
    }
    const unsigned char end = body[static_cast<int>(length)];
    if (end != m_ui1EndByte)
    {
        LogWarning(PString("Invalid end byte: ") + PString(static_cast<unsigned int>(end)), RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    // Cuts off the end byte, leaving the content alone.
    body.SetCount(length);

    CHeader frameHeader;
    frameHeader.SetVersion(version);
    frameHeader.SetMessageId(messageId);
    CRequestInfo info;
    info.SetContentType(kContentType);
    // The request is touched only from here on, so a read that failed above leaves it as it was.
    request.SetHeader(frameHeader);
    request.SetRequestInfo(info);
    request.GetContent() = std::move(body);
    return RC_SUCCESS;
}

// Drops the rest of a frame refused for its version, laid out as that
// version's writer lays it out, so the next read starts at a frame boundary.
int CIntegrationProtocol::skipFrame(CCommunicationInterface* transport, unsigned int version,
                                    unsigned int length)
{
    // For a length of 10 this is 11 bytes, or 19 with the two checksums. The last one is read
    // separately because it is the only one to be looked at.
    const unsigned int rest = length + 1 + (version == m_ui4ChecksumVersion ? 2 * kCrcSize : 0);
    CByteBuffer last(1u);
    unsigned int got = 0;
    // The null buffer drops the bytes, so skipping a large frame needs no memory for its content.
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
    // The end byte was where it belongs, so the next read starts on a new frame; RC_BAD_REQUEST
    // above means that the position in the stream is lost.
    return RC_NOT_SUPPORTED;
}
