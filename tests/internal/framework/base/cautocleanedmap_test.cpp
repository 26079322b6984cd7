#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cautocleanedmap.h"

namespace
{
using namespace std::chrono_literals;

std::atomic<int> g_destroyed{0};

struct Entry : CAutoCleanedData
{
    explicit Entry(int v, std::chrono::milliseconds dtorTime = 0ms) : value(v), slow(dtorTime) {}
    ~Entry() override
    {
        std::this_thread::sleep_for(slow);
        ++g_destroyed;
    }
    int value;
    std::chrono::milliseconds slow;
};

int valueOf(CAutoCleanedData* d)
{
    return static_cast<Entry*>(d)->value;
}

bool has(CAutoCleanedMap& map, const char* key)
{
    CAutoCleanedData* out = nullptr;
    return map.Get(PString(key), &out) == 1;
}

// Waits until the predicate holds; false after the limit.
template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class AutoCleanedMap : public ::testing::Test
{
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(AutoCleanedMap, LookupsAndReplacement)
{
    CAutoCleanedMap map(900, 60000); // the sweep stays out of the way
    CAutoCleanedData* out = nullptr;
    EXPECT_EQ(-8, map.GetAt(1, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-1, map.Add(PString("k"), nullptr));

    ASSERT_EQ(1, map.Add(PString("b"), new Entry(2)));
    ASSERT_EQ(1, map.Add(PString("a"), new Entry(1)));
    ASSERT_EQ(1, map.Add(PString("c"), new Entry(3)));
    EXPECT_EQ(3u, map.GetSize());

    EXPECT_EQ(1, map.Get(PString("b"), &out));
    EXPECT_EQ(2, valueOf(out));
    CAutoCleanedData* kept = out;
    EXPECT_EQ(-1, map.Get(PString("a"), &out)); // out must be null on entry
    EXPECT_EQ(kept, out);
    out = nullptr;
    EXPECT_EQ(-8, map.Get(PString("zz"), &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-1, map.Get(PString("a"), nullptr));

    struct Position
    {
        int position;
        int rc;
        int value;
    };
    for (const Position& p :
         {Position{0, 1, 1}, Position{-5, 1, 1}, Position{1, 1, 1}, Position{3, 1, 3}, Position{4, -8, 0}})
    {
        out = nullptr;
        EXPECT_EQ(p.rc, map.GetAt(p.position, &out)) << p.position;
        if (p.rc == 1)
        {
            EXPECT_EQ(p.value, valueOf(out)) << p.position;
        }
        else
        {
            EXPECT_EQ(nullptr, out);
        }
    }
    EXPECT_EQ(-1, map.GetAt(1, nullptr));

    // replacing deletes the old entry; adding the stored entry again keeps it
    ASSERT_EQ(1, map.Add(PString("b"), new Entry(20)));
    EXPECT_EQ(1, g_destroyed);
    out = nullptr;
    ASSERT_EQ(1, map.Get(PString("b"), &out));
    EXPECT_EQ(1, map.Add(PString("b"), out));
    EXPECT_EQ(1, g_destroyed);
    EXPECT_EQ(20, valueOf(out));

    EXPECT_EQ(1, map.Delete(PString("a")));
    EXPECT_EQ(-8, map.Delete(PString("a")));
    EXPECT_EQ(2, g_destroyed);
    EXPECT_EQ(-8, map.SetNoDelete(PString("a")));
    EXPECT_EQ(-8, map.SetDelete(PString("a")));
    EXPECT_EQ(1, map.DeleteAll());
    EXPECT_EQ(0u, map.GetSize());
    EXPECT_EQ(4, g_destroyed);

    EXPECT_EQ(1, map.SetRemoveTime(2.5));
    EXPECT_EQ(2.5, map.GetRemoveTime());
    EXPECT_EQ(1, map.SetPollTime(10));
    EXPECT_EQ(10u, map.GetPollTime());
}

TEST_F(AutoCleanedMap, IdleEntriesExpireAndUsedOrExemptOnesStay)
{
    // one-second clock: "idle" goes 1 to 2 s after it was added
    CAutoCleanedMap map(1.0, 50);
    ASSERT_EQ(1, map.Add(PString("idle"), new Entry(1)));
    ASSERT_EQ(1, map.Add(PString("used"), new Entry(2)));
    ASSERT_EQ(1, map.Add(PString("exempt"), new Entry(3)));
    ASSERT_EQ(1, map.SetNoDelete(PString("exempt")));

    // Only a lookup that finds an entry stamps it, so the checks below look
    // up nothing but "used" until the others are gone.
    auto usedAndSize = [&](unsigned int size)
    {
        EXPECT_TRUE(has(map, "used"));
        return map.GetSize() == size;
    };
    EXPECT_TRUE(eventually([&] { return usedAndSize(2); }));
    EXPECT_EQ(1, g_destroyed);
    EXPECT_FALSE(has(map, "idle"));
    // long enough for the exempt entry to be idle past the remove time
    const auto past = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < past)
    {
        ASSERT_TRUE(usedAndSize(2)); // the exempt entry stays
        std::this_thread::sleep_for(100ms);
    }

    ASSERT_EQ(1, map.SetDelete(PString("exempt")));
    EXPECT_TRUE(eventually([&] { return usedAndSize(1); }));
    EXPECT_EQ(2, g_destroyed);
}

TEST_F(AutoCleanedMap, DestructionEndsAWaitingThreadAndDeletesEverything)
{
    auto map = std::make_unique<CAutoCleanedMap>(900, 60000);
    for (int i = 0; i < 5; ++i)
    {
        map->Add(PString(i), new Entry(i));
    }
    std::this_thread::sleep_for(20ms); // the thread is in its 60 s wait
    const auto start = std::chrono::steady_clock::now();
    map.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(5, g_destroyed);
}

TEST_F(AutoCleanedMap, DestructionWaitsForARunningSweep)
{
    // Every entry is expired at once and takes a while to delete, so the
    // sweep is still deleting when the map is destroyed.
    auto map = std::make_unique<CAutoCleanedMap>(-1.0, 10);
    for (int i = 0; i < 20; ++i)
    {
        map->Add(PString(i), new Entry(i, 15ms));
    }
    ASSERT_TRUE(eventually([] { return g_destroyed > 0; }));
    map.reset();
    EXPECT_EQ(20, g_destroyed);
}
TEST_F(AutoCleanedMap, VisitsRunOnTheEntriesInKeyOrder)
{
    CAutoCleanedMap map(900, 60000); // the sweep stays out of the way
    ASSERT_EQ(1, map.Add(PString("b"), new Entry(2)));
    ASSERT_EQ(1, map.Add(PString("a"), new Entry(1)));
    int value = 0;
    EXPECT_EQ(1, map.Visit(PString("b"), [&](CAutoCleanedData& d) { value = valueOf(&d); }));
    EXPECT_EQ(2, value);
    EXPECT_EQ(-8, map.Visit(PString("zz"), [&](CAutoCleanedData&) { value = -1; }));
    EXPECT_EQ(2, value);
    EXPECT_EQ(-1, map.Visit(PString("a"), nullptr));
    std::vector<int> seen;
    EXPECT_EQ(1, map.VisitAll([&](CAutoCleanedData& d) { seen.push_back(valueOf(&d)); }));
    EXPECT_EQ((std::vector<int>{1, 2}), seen);
    EXPECT_EQ(-1, map.VisitAll(nullptr));
}
} // namespace
