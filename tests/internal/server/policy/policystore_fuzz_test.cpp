/*
 * Replays the seed corpus through PolicyStoreCheckOne, then gives it damaged copies of two seeds.
 * A test fails when a return code falls outside the accepted lists; which accepted code came back
 * is not compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "policystore_check.h"
#include "zavtestcorpus.h"

namespace
{
std::vector<unsigned char> Seed(const char* name)
{
    std::ifstream file(std::string(ZAV_POLICY_STORE_CORPUS) + "/" + name, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
} // namespace

TEST(PolicyStoreFuzzSeeds, EverySeedIsReadWithADocumentedCode)
{
    ReplayCorpus(ZAV_POLICY_STORE_CORPUS, PolicyStoreCheckOne);
}

// Cuts and single-byte changes of the richest seeds.
TEST(PolicyStoreFuzzSeeds, TruncationsAndByteChanges)
{
    for (const char* name : {"sample.json", "fpe-token.json"})
    {
        const std::vector<unsigned char> bytes = Seed(name);
        ASSERT_FALSE(bytes.empty()) << name;
        // Cuts at 0, 3, 6 and so on, so the empty input is included and the full length is not.
        for (size_t n = 0; n < bytes.size(); n += 3)
            ASSERT_TRUE(PolicyStoreCheckOne(bytes.data(), n)) << name << " cut at " << n;
        for (size_t i = 0; i < bytes.size(); i += 2)
        {
            // Bytes with a role in JSON: string ends, number parts and nesting.
            for (unsigned char to : {'"', '-', '9', '{', '['})
            {
                std::vector<unsigned char> changed(bytes);
                changed[i] = to;
                ASSERT_TRUE(PolicyStoreCheckOne(changed.data(), changed.size())) << name << " byte " << i;
            }
        }
    }
}
