/*
 * Checks CBlockProtocol over a connected loopback pair: SendData puts the bare content on the
 * wire, and ReadData fills the content buffer of a message without touching its other parts. The
 * fixture gives each test its own pair, protocol object, scoped timeouts and capturing logger.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cblockprotocol.h"
#include "loopback.h"

namespace
{
class BlockProtocol : public ::testing::Test
{
protected:
    ScopedSocketTimeouts m_timeouts;
    ScopedCapturingLogger m_log;
    LoopbackPair m_pair;
    CBlockProtocol m_protocol;
};
} // namespace

TEST_F(BlockProtocol, MovesContentUnframed)
{
    const std::vector<unsigned char> block = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    CRequest out;
    out.SetContent(CByteBuffer(block.data(), static_cast<unsigned int>(block.size())));
    ASSERT_EQ(1, m_protocol.SendData(m_pair.client.get(), out));

    // The read takes at most the capacity of the content buffer and leaves
    // header and request info alone.
    CRequest in(42);
    CRequestInfo info;
    info.SetContentType(3);
    in.SetRequestInfo(info);
    in.GetContent() = CByteBuffer(4u);
    ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), in));
    EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.begin() + 4), Bytes(in.GetContent()));
    EXPECT_EQ(42u, in.GetHeader().GetMessageId());
    EXPECT_EQ(3u, in.GetRequestInfo().GetContentType());

    CResponse rest;
    // There is room for 64 bytes, yet the 10 - 4 = 6 left over end the read with 1; it does not
    // wait for a full buffer.
    rest.GetContent() = CByteBuffer(64u);
    ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), rest));
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 4, block.end()), Bytes(rest.GetContent()));
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(BlockProtocol, PassesTransportResultsOn)
{
    CRequest request;
    request.GetContent() = CByteBuffer(8u);
    // The order counts: an open but silent peer gives -4, a closed one -11.
    EXPECT_EQ(-4, m_protocol.ReadData(m_pair.server.get(), request));
    m_pair.client->Close();
    EXPECT_EQ(-11, m_protocol.ReadData(m_pair.server.get(), request));
    EXPECT_EQ(-1, m_protocol.ReadData(nullptr, request));
    EXPECT_EQ(0, m_protocol.SendData(nullptr, request));
    std::unique_ptr<CBaseProtocol> other(m_protocol.NewInstance());
    EXPECT_NE(nullptr, dynamic_cast<CBlockProtocol*>(other.get()));
}
