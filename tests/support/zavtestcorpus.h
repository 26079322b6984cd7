#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Replays every seed file of a fuzz target's corpus folder through check,
// which gets the bytes and their count and says whether the property held.
template <typename Check> void ReplayCorpus(const char* folder, Check check)
{
    DIR* dir = opendir(folder);
    ASSERT_NE(nullptr, dir) << folder;
    int seen = 0;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        const std::string path = std::string(folder) + "/" + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        EXPECT_TRUE(check(data.data(), data.size())) << path;
        ++seen;
    }
    closedir(dir);
    EXPECT_GT(seen, 0) << folder;
}
