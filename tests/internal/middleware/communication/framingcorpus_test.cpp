/*
 * Runs the framing check of the fuzz target as ordinary tests: once over the stored seeds, and
 * once over a fixed stream whose two frames must read the same however it is split.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fuzz/framing_check.h"
#include "zavtestcorpus.h"

// The fuzz target's seeds, replayed in every build.
TEST(FramingCorpus, SeedsReadBackToTheirOwnBytes)
{
    // FramingCheckOne returns false when a frame read does not match the bytes it was read from.
    ReplayCorpus(ZAV_FRAMING_CORPUS, FramingCheckOne);
}

// A stream split into single bytes reads the same frames as one in a piece.
TEST(FramingCorpus, SegmentSizeDoesNotChangeWhatIsRead)
{
    const std::vector<unsigned char> stream = {0x02, 0, 0,    0,    4,   0, 0,    0x23, 0x43, 0, 0,
                                               0,    3, 'a',  'b',  'c', 3, 0x02, 0,    0,    0, 4,
                                               0,    0, 0x23, 0x45, 0,   0, 0,    1,    'z',  3};
    // The stream is 32 bytes long, so 64 delivers it unsplit and the smaller sizes break it inside
    // frames.
    for (unsigned int segment : {1u, 2u, 5u, 13u, 64u})
    {
        CStreamTransport transport(stream.data(), stream.size(), segment);
        CIntegrationProtocol protocol;
        CRequest first;
        CRequest second;
        ASSERT_EQ(1, protocol.ReadData(&transport, first)) << segment;
        ASSERT_EQ(1, protocol.ReadData(&transport, second)) << segment;
        EXPECT_EQ(9027u, first.GetHeader().GetMessageId()) << segment;
        EXPECT_EQ(3u, first.GetContent().GetCount()) << segment;
        EXPECT_EQ(9029u, second.GetHeader().GetMessageId()) << segment;
        EXPECT_EQ(1u, second.GetContent().GetCount()) << segment;
        CRequest none;
        EXPECT_EQ(-11, protocol.ReadData(&transport, none)) << segment;
    }
}
