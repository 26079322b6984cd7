#include "csslinterface.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"
#include "zavtesttlsfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Frames that go out in parts and come in through receives of any size, on
// one established TLS connection.

namespace
{

constexpr unsigned int kRecord = 16384;

// Shortens the TLS waits for one test.
class CShortWaits
{
public:
    explicit CShortWaits(const stNptTimeouts& t)
    {
        nptGetTimeouts(&m_saved);
        nptSetTimeouts(&t);
    }
    ~CShortWaits() { nptSetTimeouts(&m_saved); }
    CShortWaits(const CShortWaits&) = delete;
    CShortWaits& operator=(const CShortWaits&) = delete;

private:
    stNptTimeouts m_saved;
};

std::vector<unsigned char> Pattern(size_t size, unsigned int seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<unsigned char>((i * 31 + seed) % 251);
    }
    return bytes;
}

class SslInterfaceFramesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_files.Write(m_dir.Path()));
        const unsigned int port = ZavFreeLoopbackPort();
        m_listener = Endpoint(NPT_TLS_SERVER_CLIENTCERT, port, "server", "127.0.0.1");
        ASSERT_EQ(m_listener->Create(), 1) << m_listener->GetErrorText().c_str();
        ASSERT_EQ(m_listener->Listen(), 1) << m_listener->GetErrorText().c_str();
        m_listener->SetAcceptWait(5000);
        m_client = Endpoint(NPT_TLS_CLIENT, port, "client", "localhost");
        ASSERT_EQ(m_client->Create(), 1) << m_client->GetErrorText().c_str();

        // The server's handshake runs at its first send, which the client's
        // connect waits for.
        auto connected = std::async(std::launch::async, [this] { return m_client->Connect(); });
        CCommunicationInterface* accepted = nullptr;
        const int acceptRc = m_listener->Accept(&accepted);
        m_server.reset(accepted);
        const unsigned char hello = 'h';
        const stSendPart part = {&hello, 1};
        const int helloRc = acceptRc == 1 ? m_server->SendParts(&part, 1) : acceptRc;
        ASSERT_EQ(connected.get(), 1) << m_client->GetErrorText().c_str();
        ASSERT_EQ(helloRc, 1) << m_server->GetErrorText().c_str();
        unsigned char got = 0;
        unsigned int count = 0;
        ASSERT_EQ(m_client->ReceiveInto(&got, 1, count), 1);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(got, hello);
    }

    std::unique_ptr<CSslInterface> Endpoint(eNetType mode, unsigned int port, const std::string& peer,
                                            const PString& host)
    {
        return std::make_unique<CSslInterface>(mode, port, CZavTestTlsFiles::Settings(), host,
                                               m_files.Path("ca.der"), m_files.Path(peer + ".der"),
                                               m_files.Path(peer + ".key"), CZavTestTlsFiles::kUser,
                                               CZavTestTlsFiles::kPassword);
    }

    // Sends the parts from a thread of its own, so a frame larger than the
    // socket buffers cannot block the test against its own reads.
    std::future<int> SendAsync(const std::vector<std::vector<unsigned char>>& parts)
    {
        return std::async(std::launch::async,
                          [this, &parts]
                          {
                              std::vector<stSendPart> list;
                              for (const std::vector<unsigned char>& p : parts)
                              {
                                  list.push_back({p.data(), static_cast<unsigned int>(p.size())});
                              }
                              return m_client->SendParts(list.data(), static_cast<unsigned int>(list.size()));
                          });
    }

    CZavTestTempDir m_dir;
    CZavTestTlsFiles m_files;
    std::unique_ptr<CSslInterface> m_listener;
    std::unique_ptr<CSslInterface> m_client;
    std::unique_ptr<CCommunicationInterface> m_server;
};

// A frame in parts goes out as one TLS record per 16 KiB of its bytes: a
// receive that can take a whole record gets one record's bytes, never a
// single part of a frame that fits in one.
TEST_F(SslInterfaceFramesTest, FrameInPartsArrivesWholeOneRecordAtATime)
{
    const struct
    {
        const char* name;
        std::vector<size_t> parts;
    } cases[] = {
        {"header, body, trailer", {17, 100, 5}},
        {"empty parts among them", {0, 17, 0, 100, 5, 0}},
        {"exactly one record", {17, kRecord - 22, 5}},
        {"one byte over a record", {17, kRecord - 21, 5}},
        {"parts across record ends", {17, 3 * kRecord + 1000, 7000, 5}},
        {"many small parts", std::vector<size_t>(300, 61)},
    };
    unsigned int seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<unsigned char>> parts;
        std::vector<unsigned char> frame;
        for (size_t size : c.parts)
        {
            parts.push_back(Pattern(size, seed++));
            frame.insert(frame.end(), parts.back().begin(), parts.back().end());
        }
        auto sent = SendAsync(parts);
        std::vector<unsigned char> got;
        std::vector<unsigned int> receives;
        std::vector<unsigned char> buffer(4 * kRecord);
        while (got.size() < frame.size())
        {
            unsigned int count = 0;
            const int rc =
                m_server->ReceiveInto(buffer.data(), static_cast<unsigned int>(buffer.size()), count);
            ASSERT_EQ(rc, 1) << m_server->GetErrorText().c_str();
            got.insert(got.end(), buffer.begin(), buffer.begin() + count);
            receives.push_back(count);
        }
        EXPECT_EQ(sent.get(), 1) << m_client->GetErrorText().c_str();
        EXPECT_TRUE(got == frame);
        std::vector<unsigned int> records;
        for (size_t left = frame.size(); left > 0; left -= records.back())
        {
            records.push_back(static_cast<unsigned int>(std::min<size_t>(left, kRecord)));
        }
        EXPECT_EQ(receives, records);
    }
}

// Receives of any size, of either form, hand the bytes of one TLS read out
// in order and none twice.
TEST_F(SslInterfaceFramesTest, ReceivesOfAnySizeTakeTheBytesInOrder)
{
    const struct
    {
        const char* name;
        size_t frame;
        std::vector<unsigned int> capacities; // used in turn; 0 means Receive of 64 bytes
    } cases[] = {
        {"byte by byte", 40, {1}},
        {"start and header, then the rest", 300, {10, 3, 4096}},
        {"both forms mixed", 500, {5, 0, 7, 0, 1000}},
        {"small pieces over records", 2 * kRecord + 333, {1000, 0, 999}},
    };
    unsigned int seed = 50;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<unsigned char>> parts = {Pattern(c.frame, seed++)};
        auto sent = SendAsync(parts);
        std::vector<unsigned char> got;
        for (size_t turn = 0; got.size() < c.frame; ++turn)
        {
            const unsigned int capacity = c.capacities[turn % c.capacities.size()];
            if (capacity == 0)
            {
                CByteBuffer piece(64u);
                ASSERT_EQ(m_server->Receive(piece), 1) << m_server->GetErrorText().c_str();
                got.insert(got.end(), piece.GetData(), piece.GetData() + piece.GetCount());
                continue;
            }
            std::vector<unsigned char> piece(capacity);
            unsigned int count = 0;
            ASSERT_EQ(m_server->ReceiveInto(piece.data(), capacity, count), 1)
                << m_server->GetErrorText().c_str();
            ASSERT_LE(count, capacity);
            got.insert(got.end(), piece.begin(), piece.begin() + count);
        }
        EXPECT_EQ(sent.get(), 1);
        EXPECT_TRUE(got == parts[0]);
    }
}

// Bytes already read but not yet handed out are the closed connection's
// too: after Close every receive gives -11.
TEST_F(SslInterfaceFramesTest, CloseDropsBytesNotYetHandedOut)
{
    const std::vector<std::vector<unsigned char>> parts = {Pattern(20, 7), Pattern(80, 8)};
    auto sent = SendAsync(parts);
    unsigned char head[5] = {};
    unsigned int count = 0;
    ASSERT_EQ(m_server->ReceiveInto(head, sizeof(head), count), 1);
    ASSERT_EQ(count, sizeof(head));
    EXPECT_EQ(sent.get(), 1);
    EXPECT_EQ(m_server->Close(), 1);
    unsigned char rest[128] = {};
    EXPECT_EQ(m_server->ReceiveInto(rest, sizeof(rest), count), -11);
    EXPECT_EQ(count, 0u);
    CByteBuffer piece(64u);
    EXPECT_EQ(m_server->Receive(piece), -11);
}

// A peer that stalls is still cut off at the read and write limits, and a
// read that timed out leaves the connection usable.
TEST_F(SslInterfaceFramesTest, StalledPeerTimesOut)
{
    const CShortWaits waits({5000, 200, 200});
    unsigned char buffer[64] = {};
    unsigned int count = 0;
    EXPECT_EQ(m_server->ReceiveInto(buffer, sizeof(buffer), count), -4);
    EXPECT_EQ(count, 0u);
    CByteBuffer piece(64u);
    EXPECT_EQ(m_server->Receive(piece), -4);

    const std::vector<std::vector<unsigned char>> late = {Pattern(3, 9), Pattern(30, 10)};
    auto sent = SendAsync(late);
    EXPECT_EQ(sent.get(), 1);
    std::vector<unsigned char> got;
    while (got.size() < 33)
    {
        ASSERT_EQ(m_server->ReceiveInto(buffer, sizeof(buffer), count), 1);
        got.insert(got.end(), buffer, buffer + count);
    }
    std::vector<unsigned char> frame = late[0];
    frame.insert(frame.end(), late[1].begin(), late[1].end());
    EXPECT_TRUE(got == frame);

    // The server reads no more: frames in parts fill the socket buffers
    // until a write waits past its limit.
    const std::vector<unsigned char> header(17, 'h');
    const std::vector<unsigned char> body(1024 * 1024, 'b');
    const stSendPart parts[] = {{header.data(), 17}, {body.data(), static_cast<unsigned int>(body.size())}};
    int rc = 1;
    for (int i = 0; i < 256 && rc == 1; ++i)
    {
        rc = m_client->SendParts(parts, 2);
    }
    EXPECT_EQ(rc, -4) << m_client->GetErrorText().c_str();
}

} // namespace
