/*
 * Checks what CCommunicationInterface itself provides on top of a transport's Send and Receive:
 * SendParts joins a list of parts into one Send, and ReceiveInto copies the bytes of one Receive
 * into the caller's memory. CRecordingTransport takes the place of a real transport. It logs what
 * reaches it and answers with the bytes, count and result code a test has set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ccommunicationinterface.h"
#include "creturncode.h"

namespace
{
// Keeps each Send apart; Receive hands out a set answer, count as told.
class CRecordingTransport : public CCommunicationInterface
{
public:
    int Create() override { return RC_SUCCESS; }
    int Connect() override { return RC_SUCCESS; }
    int Bind() override { return RC_SUCCESS; }
    int Listen() override { return RC_SUCCESS; }
    int Accept(CCommunicationInterface** /*out*/) override { return RC_NOT_SUPPORTED; }
    using CCommunicationInterface::Send;
    // On its own this override would hide the other Send overloads of the base class; the using
    // declaration keeps them visible.
    int Send(const CByteBuffer& data) override
    {
        m_sends.emplace_back(data.GetData(), data.GetData() + data.GetCount());
        return RC_SUCCESS;
    }
    int Receive(CByteBuffer& data) override
    {
        m_asked.push_back(data.GetCapacity());
        const unsigned int n = std::min<unsigned int>(data.GetCapacity(), m_answer.size());
        // An empty m_answer may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (n > 0)
        {
            memcpy(data.GetData(), m_answer.data(), n);
        }
        // A faulty transport may claim more than it was given room for.
        data.SetCount(m_overclaim ? data.GetCapacity() + 8 : n);
        return m_rc;
    }
    int Close() override { return RC_SUCCESS; }

    std::vector<std::vector<unsigned char>> m_sends;
    std::vector<unsigned int> m_asked;
    std::vector<unsigned char> m_answer;
    bool m_overclaim = false;
    int m_rc = RC_SUCCESS;
};

const unsigned char kAbc[] = {'a', 'b', 'c'};
const unsigned char kDe[] = {'d', 'e'};
} // namespace

// A transport without a gathering write still sends a frame in one Send.
TEST(CommunicationInterface, PartsGoOutAsOneSend)
{
    // A list without bytes still makes one Send, with empty data. A null part with a count refuses
    // the whole list, so the three good bytes before it do not go out either.
    const struct
    {
        const char* name;
        std::vector<stSendPart> parts;
        int rc;
        std::vector<std::vector<unsigned char>> sends;
    } cases[] = {
        {"three parts, one empty", {{kAbc, 3}, {nullptr, 0}, {kDe, 2}}, 1, {{'a', 'b', 'c', 'd', 'e'}}},
        {"no bytes", {{nullptr, 0}}, 1, {{}}},
        {"null data with a count", {{kAbc, 3}, {nullptr, 1}}, -1, {}},
    };
    for (const auto& c : cases)
    {
        CRecordingTransport transport;
        EXPECT_EQ(c.rc, transport.SendParts(c.parts.data(), static_cast<unsigned int>(c.parts.size()))) << c.name;
        EXPECT_EQ(c.sends, transport.m_sends) << c.name;
    }
    CRecordingTransport transport;
    EXPECT_EQ(-1, transport.SendParts(nullptr, 1));
    EXPECT_TRUE(transport.m_sends.empty());
}

TEST(CommunicationInterface, ReceiveIntoCopiesWhatOneReceiveBrought)
{
    CRecordingTransport transport;
    transport.m_answer = {1, 2, 3, 4, 5};
    unsigned char out[8] = {};
    unsigned int count = 99;
    ASSERT_EQ(1, transport.ReceiveInto(out, 3, count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0, memcmp(out, transport.m_answer.data(), 3));
    EXPECT_EQ(0, out[3]);

    // A body announced large is received in bounded pieces.
    std::vector<unsigned char> large(1u << 20);
    ASSERT_EQ(1, transport.ReceiveInto(large.data(), static_cast<unsigned int>(large.size()), count));
    EXPECT_EQ(5u, count);
    // The caller has room for 1 MiB, but the transport was offered just 65536 bytes.
    EXPECT_EQ(64u * 1024u, transport.m_asked.back());

    // Never more than the room given, whatever the transport claims.
    transport.m_overclaim = true;
    // The transport claims 8 bytes more than it was offered, and the count must still be 4.
    ASSERT_EQ(1, transport.ReceiveInto(out, 4, count));
    EXPECT_EQ(4u, count);

    transport.m_overclaim = false;
    transport.m_rc = -4;
    EXPECT_EQ(-4, transport.ReceiveInto(out, 4, count));
    // count held 4 from the call before; a failed receive has to reset it so that old bytes are
    // not taken for new ones.
    EXPECT_EQ(0u, count);
    EXPECT_EQ(-1, transport.ReceiveInto(nullptr, 4, count));
    EXPECT_EQ(-1, transport.ReceiveInto(out, 0, count));
}
