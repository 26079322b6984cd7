/*
 * Replays the stored fuzz seeds through the same check the fuzz target uses, and tests that frames
 * are read alike however the stream is cut up. The first test depends on the files in the
 * ZAV_FRAMING_CORPUS folder, the second on a fixed byte stream.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/framing_check.h"

// The fuzz target's seeds, replayed in every build.
TEST(FramingCorpus, SeedsReadBackToTheirOwnBytes)
{
    DIR* dir = opendir(ZAV_FRAMING_CORPUS);
    ASSERT_NE(nullptr, dir) << ZAV_FRAMING_CORPUS;
    int seen = 0;
    while (dirent* entry = readdir(dir))
    {
        // Skips "." and "..", which readdir also returns, and hidden files.
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        const std::string path = std::string(ZAV_FRAMING_CORPUS) + "/" + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        EXPECT_TRUE(FramingCheckOne(data.data(), data.size())) << path;
        ++seen;
    }
    closedir(dir);
    // An empty folder would otherwise pass without having checked anything.
    EXPECT_GT(seen, 0);
}

// A stream split into single bytes reads the same frames as one in a piece.
TEST(FramingCorpus, SegmentSizeDoesNotChangeWhatIsRead)
{
    // Two frames, 17 and 15 bytes long. In the first, 02 is followed by the length 4, the id 00 00
    // 23 43 = 9027, the length 3, "abc" and 03. Segments of 5 and 13 end exactly behind a length
    // word, and 64 delivers both frames in one piece.
    const std::vector<unsigned char> stream = {0x02, 0, 0,    0,    4,   0, 0,    0x23, 0x43, 0, 0,
                                               0,    3, 'a',  'b',  'c', 3, 0x02, 0,    0,    0, 4,
                                               0,    0, 0x23, 0x45, 0,   0, 0,    1,    'z',  3};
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
        // With both frames consumed, a further read must report the end with -11 and not return a
        // frame.
        EXPECT_EQ(-11, protocol.ReadData(&transport, none)) << segment;
    }
}
