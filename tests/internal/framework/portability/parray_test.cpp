/*
 * Checks a growable array of byte objects: adding, looking up, joining all objects into one
 * buffer, and copying one array onto another. The fixture gives each test an empty array and
 * destroys it afterwards. Read calls use an in-out size, and a null output turns them into a size
 * query that answers -16 with the size needed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parray.h"

namespace
{
class Array : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(1, P_createArray(&m_array, nullptr)); }
    void TearDown() override
    {
        EXPECT_EQ(1, P_destroyArray(&m_array, nullptr));
        EXPECT_EQ(nullptr, m_array);
    }
    // The assertion ends only this helper, not the calling test. Objects are stored by length,
    // without a terminator.
    void Add(const std::string& s)
    {
        ASSERT_EQ(1, P_addObjectToArray(m_array, s.data(), unsigned(s.size()), nullptr));
    }
    std::string Serialized(stP_ARRAY* a)
    {
        unsigned int size = 0;
        EXPECT_EQ(-16, P_serializeArray(a, nullptr, &size, nullptr));
        std::string out(size, '\0');
        // A size of 0 together with a buffer is an error for P_serializeArray, so the second call
        // is left out when there is nothing to fetch.
        if (size)
        {
            EXPECT_EQ(1, P_serializeArray(a, &out[0], &size, nullptr));
        }
        return out;
    }

    stP_ARRAY* m_array = nullptr;
};

TEST_F(Array, GrowsByHundredSlotsAndKeepsOrder)
{
    unsigned int capacity = 0, count = 0;
    for (int i = 0; i < 100; ++i)
    {
        Add(std::string(1, char('a' + i % 26)));
    }
    P_getArrayCapacity(m_array, &capacity, nullptr);
    EXPECT_EQ(100u, capacity);
    // The hundredth object still fits the first 100 slots; this one is the first to need another
    // hundred.
    Add("xyz");
    P_getArrayCapacity(m_array, &capacity, nullptr);
    P_getArrayObjectCount(m_array, &count, nullptr);
    EXPECT_EQ(200u, capacity);
    EXPECT_EQ(101u, count);

    char out[8] = {};
    unsigned int size = sizeof(out);
    ASSERT_EQ(1, P_getObjectAtArrayIndex(m_array, 100, out, &size, nullptr));
    EXPECT_EQ(3u, size);
    EXPECT_STREQ("xyz", out);
    size = sizeof(out);
    // Index 27 holds 'b' because 27 % 26 is 1, which shows that growing kept the earlier objects
    // in place.
    ASSERT_EQ(1, P_getObjectAtArrayIndex(m_array, 27, out, &size, nullptr));
    EXPECT_EQ('b', out[0]);
}

TEST_F(Array, SerialisesBackToBackWithSizeQuery)
{
    Add("abc");
    Add("defgh");
    EXPECT_EQ("abcdefgh", Serialized(m_array));

    char out[8];
    // The joined objects take 3 + 5 = 8 bytes, so 7 is one short. With a buffer given, the size
    // stays at 7 and the needed size is not reported.
    unsigned int size = 7;
    char info[256] = {};
    EXPECT_EQ(-16, P_serializeArray(m_array, out, &size, info));
    EXPECT_EQ(7u, size);
    EXPECT_STREQ("Buffer too small!", info);
    size = 0;
    EXPECT_EQ(-1, P_serializeArray(m_array, out, &size, info));
    EXPECT_STREQ("Invalid data size", info);
    EXPECT_EQ(-1, P_serializeArray(m_array, out, nullptr, nullptr));
}

TEST_F(Array, ObjectLookupErrors)
{
    Add("abcde");
    struct Case
    {
        const char* name;
        unsigned int index;
        bool output;
        unsigned int size;
        int rc;
        unsigned int sizeAfter;
        const char* text;
    };
    // Only the query without an output changes the size, from 0 to 5. With one object stored,
    // index 1 is the first invalid one.
    const Case cases[] = {
        {"size query", 0, false, 0, -16, 5, "Buffer too small!"},
        {"index equal to the count", 1, true, 8, -1, 8, "Invalid array index"},
        {"output with size 0", 0, true, 0, -1, 0, "Invalid object size"},
        {"short output", 0, true, 4, -16, 4, "Buffer too small!"},
    };
    for (const Case& c : cases)
    {
        char out[8] = {};
        unsigned int size = c.size;
        char info[256] = {};
        EXPECT_EQ(c.rc, P_getObjectAtArrayIndex(m_array, c.index, c.output ? out : nullptr, &size, info))
            << c.name;
        EXPECT_EQ(c.sizeAfter, size) << c.name;
        EXPECT_STREQ(c.text, info) << c.name;
        // None of these cases may copy even part of an object.
        EXPECT_EQ(0, out[0]) << c.name;
    }
    char info[256] = {};
    EXPECT_EQ(-1, P_getObjectAtArrayIndex(m_array, 0, nullptr, nullptr, info));
    EXPECT_STREQ("Invalid object size", info);
}

TEST_F(Array, AddAndNullArguments)
{
    char info[256] = {};
    EXPECT_EQ(-1, P_addObjectToArray(m_array, "x", 0, info));
    EXPECT_STREQ("Invalid parameter!", info);
    EXPECT_EQ(-1, P_addObjectToArray(m_array, nullptr, 1, info));
    EXPECT_STREQ("Null input", info);
    EXPECT_EQ(-1, P_addObjectToArray(nullptr, "x", 1, nullptr));
    EXPECT_EQ(-1, P_createArray(nullptr, nullptr));
    EXPECT_EQ(-1, P_destroyArray(nullptr, nullptr));
    stP_ARRAY* none = nullptr;
    // A null array behind a valid pointer counts as already destroyed and succeeds, unlike the
    // null pointer above.
    EXPECT_EQ(1, P_destroyArray(&none, nullptr));
    EXPECT_EQ(nullptr, none);
    unsigned int n = 0;
    EXPECT_EQ(-1, P_getArrayObjectCount(nullptr, &n, nullptr));
    EXPECT_EQ(-1, P_getArrayCapacity(m_array, nullptr, nullptr));
    EXPECT_EQ(-1, P_copyArray(nullptr, m_array, nullptr));
}

TEST_F(Array, CopyAppendsInOrderAlsoOntoItself)
{
    stP_ARRAY* target = nullptr;
    ASSERT_EQ(1, P_createArray(&target, nullptr));
    ASSERT_EQ(1, P_addObjectToArray(target, "0", 1, nullptr));
    EXPECT_EQ(1, P_copyArray(m_array, target, nullptr)); // empty source
    Add("ab");
    Add("c");
    EXPECT_EQ(1, P_copyArray(m_array, target, nullptr));
    EXPECT_EQ("0abc", Serialized(target));
    // The count goes 3, 6, 12, 24, 48, 96, 192. The last copy passes 100 slots, so the storage
    // must grow while the same array is being read.
    for (int i = 0; i < 6; ++i) // doubles to 192 objects, across two growths
    {
        EXPECT_EQ(1, P_copyArray(target, target, nullptr));
    }
    unsigned int count = 0;
    P_getArrayObjectCount(target, &count, nullptr);
    EXPECT_EQ(3u * 64u, count);
    EXPECT_EQ(0u, Serialized(target).find("0abc0abc"));
    // The fixture destroys only m_array, so this second array has to be released here.
    P_destroyArray(&target, nullptr);
}
} // namespace
