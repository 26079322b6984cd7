/*
 * Exercises two transports that pass bytes through memory instead of a network. The first writes
 * every send at the start of a shared segment and reads from there again each time, so it holds no
 * position. The second is a ring in which reading uses bytes up and frees room for writing. Both
 * have to be created or connected before they carry data, and the tests follow that order and then
 * check the codes after closing.
 */
#include "csharedmeminterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmemoryinterface.h"
#include "ipckeys.h"

namespace
{
constexpr unsigned int kKey = 41;

CByteBuffer Fill(unsigned int n, unsigned char value)
{
    const std::vector<unsigned char> bytes(n, value);
    return CByteBuffer(bytes.data(), n);
}

// Gives each test its own 16-byte segment. The transport gets only a pointer to it, so the segment
// has to outlive the transport; a local in the test body is gone before TearDown runs.
class CSharedMemInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what an interrupted earlier run may have left under the same key, before the
        // segment is created.
        RemoveTestIpcObjects(kKey);
        void* address = nullptr;
        long long group = -1;
        unsigned int mode = 0;
        ASSERT_EQ(1, m_segment.Create(TestIpcKey(kKey), 16, &address, 0600, &group, &mode));
    }
    void TearDown() override
    {
        m_segment.Close();
        RemoveTestIpcObjects(kKey);
    }

    CSharedMem m_segment;
};
} // namespace

TEST_F(CSharedMemInterfaceTest, SendsAndReceivesFromTheStart)
{
    CSharedMemInterface transport(&m_segment);
    EXPECT_EQ(0, transport.Connect());
    ASSERT_EQ(1, transport.Create());
    EXPECT_EQ(1, transport.Connect());
    EXPECT_EQ(m_segment.GetMemArea(), transport.GetMemory());

    ASSERT_EQ(1, transport.Send(Fill(16, 'a')));
    // 16 bytes fill the segment exactly; 17 are refused.
    EXPECT_EQ(0, transport.Send(Fill(17, 'b')));
    ASSERT_EQ(1, transport.Send(Fill(3, 'c')));
    // Bytes beyond a send keep their old values.
    CByteBuffer whole(64u);
    ASSERT_EQ(1, transport.Receive(whole));
    EXPECT_EQ("cccaaaaaaaaaaaaa",
              std::string(reinterpret_cast<const char*>(whole.GetData()), whole.GetCount()));
    // A smaller buffer limits the read to 5 bytes, taken from the start again, since the read
    // before used nothing up.
    CByteBuffer part(5u);
    ASSERT_EQ(1, transport.Receive(part));
    EXPECT_EQ("cccaa", std::string(reinterpret_cast<const char*>(part.GetData()), part.GetCount()));

    EXPECT_EQ(1, transport.Close());
    EXPECT_EQ(0, transport.Send(Fill(1, 'd')));
    EXPECT_EQ(0, transport.Receive(part));
    EXPECT_EQ(-9, transport.Accept(nullptr));
}

TEST_F(CSharedMemInterfaceTest, NeedsAnAttachedSegment)
{
    CSharedMemInterface none(nullptr);
    EXPECT_EQ(0, none.Create());
    EXPECT_EQ(0, none.Connect());
    CByteBuffer out(4u);
    EXPECT_EQ(0, none.Receive(out));
    // An object that exists but was never created has no memory behind it, and is refused like a
    // null pointer.
    CSharedMem detached;
    CSharedMemInterface unmapped(&detached);
    EXPECT_EQ(0, unmapped.Create());
}

TEST(CMemoryInterfaceTest, RingKeepsOrderAcrossTheWrap)
{
    CMemoryInterface writer(7, 8);
    CMemoryInterface reader(7, 8);
    EXPECT_EQ(-8, reader.Connect());
    ASSERT_EQ(1, writer.Create());
    ASSERT_EQ(1, reader.Connect());
    // The first number has to match the one the writer created with: 8 finds nothing where 7 does.
    EXPECT_EQ(-8, CMemoryInterface(8, 8).Connect());

    CByteBuffer block(4u);
    EXPECT_EQ(-8, reader.Receive(block));
    ASSERT_EQ(1, writer.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("abcdef"), 6)));
    // No room for what would overwrite unread bytes.
    EXPECT_EQ(0, writer.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("xyz"), 3)));
    ASSERT_EQ(1, reader.Receive(block));
    EXPECT_EQ("abcd", std::string(reinterpret_cast<const char*>(block.GetData()), block.GetCount()));
    // Two bytes are unread, so four more fit in eight. The first six filled places 0 to 5, so
    // these go to 6, 7, 0 and 1.
    ASSERT_EQ(1, writer.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("ghij"), 4)));
    ASSERT_EQ(1, reader.Receive(block));
    EXPECT_EQ("efgh", std::string(reinterpret_cast<const char*>(block.GetData()), block.GetCount()));
    // A block larger than what is left would pass the writer.
    EXPECT_EQ(-8, reader.Receive(block));
    CByteBuffer two(2u);
    ASSERT_EQ(1, reader.Receive(two));
    EXPECT_EQ("ij", std::string(reinterpret_cast<const char*>(two.GetData()), two.GetCount()));

    EXPECT_EQ(-9, writer.Close());
    // Both objects work on this one shared memory, so closing it ends sending and receiving for
    // each of them.
    EXPECT_EQ(1, CMemoryInterface::m_clGlobalMemory.Close());
    EXPECT_EQ(0, writer.Send(two));
    EXPECT_EQ(0, reader.Receive(two));
}
