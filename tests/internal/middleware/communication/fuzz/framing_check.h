#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ccommunicationinterface.h"
#include "cintegrationprotocol.h"
#include "creturncode.h"
#include "ctlvprotocol.h"

// A transport over a byte array that hands out at most `segment` bytes per
// receive, as a network splits a stream, and keeps what is sent to it.
class CStreamTransport : public CCommunicationInterface
{
public:
    CStreamTransport(const uint8_t* data, size_t size, unsigned int segment)
        : m_pData(data), m_uSize(size), m_ui4Segment(segment == 0 ? 1 : segment)
    {
    }

    int Create() override { return RC_SUCCESS; }
    int Connect() override { return RC_SUCCESS; }
    int Bind() override { return RC_SUCCESS; }
    int Listen() override { return RC_SUCCESS; }
    int Accept(CCommunicationInterface** /*out*/) override { return RC_NOT_SUPPORTED; }
    using CCommunicationInterface::Send;
    int Send(const CByteBuffer& data) override
    {
        m_sent.insert(m_sent.end(), data.GetData(), data.GetData() + data.GetCount());
        return RC_SUCCESS;
    }
    int Receive(CByteBuffer& data) override
    {
        if (data.GetCapacity() == 0)
        {
            return RC_INVALID_PARAMETER;
        }
        if (m_uPos == m_uSize)
        {
            data.SetCount(0);
            return RC_DISCONNECTED;
        }
        const size_t n = std::min<size_t>({data.GetCapacity(), m_ui4Segment, m_uSize - m_uPos});
        memcpy(data.GetData(), m_pData + m_uPos, n);
        data.SetCount(static_cast<unsigned int>(n));
        m_uPos += n;
        return RC_SUCCESS;
    }
    int Close() override { return RC_SUCCESS; }

    size_t Position() const { return m_uPos; }
    std::vector<unsigned char>& Sent() { return m_sent; }

private:
    const uint8_t* m_pData;
    size_t m_uSize;
    size_t m_uPos = 0;
    unsigned int m_ui4Segment;
    std::vector<unsigned char> m_sent;
};

// One fuzz input: the first byte picks the framing (bit 0: TLV, else
// integration) and the largest segment (the other bits); the rest is the
// stream. Frames are read until a read fails for good. Every frame read must
// be exactly the bytes it came from: the integration writer gives them back
// from header and content, a TLV content is those bytes themselves. Memory
// errors are the sanitizers' to catch.
inline bool FramingCheckOne(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return true;
    }
    const bool tlv = (data[0] & 1) != 0;
    CStreamTransport stream(data + 1, size - 1, 1u + (data[0] >> 1));
    CIntegrationProtocol integration;
    CTlvProtocol tlvProtocol;
    CBaseProtocol& protocol = tlv ? static_cast<CBaseProtocol&>(tlvProtocol) : integration;
    for (;;)
    {
        const size_t before = stream.Position();
        CRequest request;
        const int rc = protocol.ReadData(&stream, request);
        const size_t after = stream.Position();
        if (after < before || after > size - 1)
        {
            return false;
        }
        if (rc == RC_NOT_SUPPORTED)
        {
            continue;
        }
        if (rc != RC_SUCCESS)
        {
            return true;
        }
        const CByteBuffer& content = request.GetContent();
        if (content.GetCount() > CBaseProtocol::m_ui4MaxContentLength + 12u)
        {
            return false;
        }
        std::vector<unsigned char> expected;
        if (tlv)
        {
            expected.assign(content.GetData(), content.GetData() + content.GetCount());
        }
        else
        {
            stream.Sent().clear();
            if (integration.SendData(&stream, request) != RC_SUCCESS)
            {
                return false;
            }
            expected = stream.Sent();
        }
        const uint8_t* consumed = data + 1 + before;
        const size_t length = after - before;
        // Integration reads may skip stray bytes before the frame.
        if (expected.size() > length ||
            memcmp(consumed + (length - expected.size()), expected.data(), expected.size()) != 0)
        {
            return false;
        }
        if (tlv && expected.size() != length)
        {
            return false;
        }
    }
}
