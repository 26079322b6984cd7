/*
 * Walks the corpus folder given by ZAV_XML_CORPUS and hands the raw bytes of each entry to the
 * fuzz check, naming the file that fails.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/xmlbody_check.h"

namespace
{
// The seed inputs of the text/xml fuzz target hold the same properties here.
TEST(XmlBodyFuzz, CorpusReplays)
{
    DIR* dir = opendir(ZAV_XML_CORPUS);
    ASSERT_NE(nullptr, dir) << ZAV_XML_CORPUS;
    int seen = 0;
    while (dirent* entry = readdir(dir))
    {
        // Skips . and .. along with hidden files.
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        const std::string path = std::string(ZAV_XML_CORPUS) + "/" + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        EXPECT_TRUE(XmlCheckOne(data.data(), data.size())) << path;
        ++seen;
    }
    closedir(dir);
    // An empty folder would otherwise pass without checking anything.
    EXPECT_GT(seen, 0);
}
} // namespace
