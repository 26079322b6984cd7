/*
 * Reads each file of the corpus directory whole and in binary and expects IntegrationCheckOne to
 * accept its bytes; a file that fails is named and the loop goes on to the next.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/integrationbody_check.h"

namespace
{
// The seed inputs of the fuzz target hold the same properties here.
TEST(IntegrationBodyFuzz, CorpusReplays)
{
    DIR* dir = opendir(ZAV_INTEGRATION_CORPUS);
    ASSERT_NE(nullptr, dir) << ZAV_INTEGRATION_CORPUS;
    int seen = 0;
    while (dirent* entry = readdir(dir))
    {
        // Skips "." and ".." along with hidden files.
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        const std::string path = std::string(ZAV_INTEGRATION_CORPUS) + "/" + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        EXPECT_TRUE(IntegrationCheckOne(data.data(), data.size())) << path;
        ++seen;
    }
    closedir(dir);
    // Without this an empty directory would pass.
    EXPECT_GT(seen, 0);
}
} // namespace
