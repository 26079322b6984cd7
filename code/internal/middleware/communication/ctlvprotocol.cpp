/*
 * Moves binary frames whose body length stands in a fixed 12-byte header. ReadData takes the
 * header first, checks length and version, then reads the body behind a copy of the header, so the
 * content is again a whole frame. SendData adds nothing, so the content it gets must already begin
 * with that header.
 */
#include "ctlvprotocol.h"

#include <algorithm>
#include <new>

#include "creadcursor.h"
#include "creturncode.h"

namespace
{
constexpr unsigned int kHeaderSize = 12;
constexpr unsigned int kInitialBody = 64 * 1024;
// A whole MSGPROC message.
constexpr unsigned int kContentType = 3;
} // namespace

CBaseProtocol* CTlvProtocol::NewInstance()
{
    return new (std::nothrow) CTlvProtocol();
}

int CTlvProtocol::SendData(CCommunicationInterface* transport, const CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_FAILED;
    }
    return SendLogged(transport, request.GetContent());
}

int CTlvProtocol::ReadData(CCommunicationInterface* transport, CRequest& request)
{
    if (transport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int got = 0;
    CByteBuffer head(kHeaderSize);
    NewFrame();
    int rc = ReceiveExact(transport, &head, kHeaderSize, got);
    if (rc != RC_SUCCESS)
    {
        // With no byte read, no frame has begun and the transport's own result goes back; 5 of 12
        // bytes, say, mean a broken frame.
        if (got == 0)
        {
            return rc;
        }
        LogWarning("Invalid header, header not complete", RC_BAD_REQUEST);
        return RC_BAD_REQUEST;
    }
    // The three reads need no test: ReceiveExact succeeded, so all 12 bytes are there.
    CReadCursor cursor(head.GetData(), head.GetCount());
    uint32_t version = 0;
    uint32_t messageId = 0;
    uint32_t length = 0;
    cursor.ReadU32BE(version);
    cursor.ReadU32BE(messageId);
    cursor.ReadU32BE(length);

    // The length is checked before the version so that the skipping of an unsupported frame is
    // bounded too.
    if (CheckContentLength(length) != RC_SUCCESS)
    {
        return RC_BAD_REQUEST;
    }
    if (version > m_ui4MaxVersion)
    {
        LogWarning(PString("Unsupported version: ") + PString(version), RC_NOT_SUPPORTED);
        // Drop its body so the next read starts at a frame boundary.
        rc = ReceiveExact(transport, nullptr, length, got);
        if (rc != RC_SUCCESS)
        {
            return ContentLengthError(length, got);
        }
        return RC_NOT_SUPPORTED;
    }

    // A 100-byte body starts with a buffer of 112 bytes, a very long one with 64 KiB.
    CByteBuffer frame(std::min(kHeaderSize + length, kInitialBody));
    frame.Add(head.GetData(), kHeaderSize);
    rc = ReceiveExact(transport, &frame, length, got);
    if (rc != RC_SUCCESS)
    {
        return ContentLengthError(length, got);
    }

    CHeader frameHeader;
    frameHeader.SetVersion(version);
    frameHeader.SetMessageId(messageId);
    CRequestInfo info;
    info.SetContentType(kContentType);
    request.SetHeader(frameHeader);
    request.SetRequestInfo(info);
    request.GetContent() = std::move(frame);
    return RC_SUCCESS;
}
