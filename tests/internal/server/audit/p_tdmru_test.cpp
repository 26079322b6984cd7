/*
 * Drives the request list through its C interface on a clock the tests set by hand, so expiry
 * after 60 seconds is tested without waiting. The fixture owns one list at a time: Make creates
 * it, the tests feed it entries built by Entry, and TearDown destroys what is left. For each entry
 * the list answers with a return code and a flag that says whether the request is new. The last
 * test leaves the list aside and checks which number pairs CLogMruHandler filters.
 */
#include "p_tdmru.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clogmruhandler.h"

namespace
{
// Time in seconds that TestClock hands to the list. The tests that depend on time set it to 1000
// plus an offset before they add an entry; a value left by an earlier test stays until then.
long long g_now = 1000;
long long TestClock()
{
    return g_now;
}

stP_TDMRU_Entry Entry(unsigned char operation, unsigned int request = 7, const char* element = "ccn",
                      unsigned int session = 3)
{
    stP_TDMRU_Entry e;
    // Clears the fields not set below, the user id among them, so two entries differ only where a
    // test makes them differ.
    memset(&e, 0, sizeof(e));
    strcpy(e.m_szDataElement, element);
    e.m_ui4SessionId = session;
    e.m_ui4RequestNumber = request;
    e.m_ui1Operation = operation;
    return e;
}

class TdMruTest : public ::testing::Test
{
protected:
    void SetUp() override { tdmruSetClock(TestClock); }
    void TearDown() override
    {
        // The clock is set without naming a list, so it would outlive this fixture if it were not
        // reset here.
        tdmruSetClock(nullptr);
        // Null when the test made no list or has already destroyed its own; the check avoids a
        // second destroy.
        if (m_list != nullptr)
        {
            tdmruDestroy(m_list, nullptr);
        }
    }
    // Overwrites m_list without freeing it, so a test that calls this repeatedly must destroy the
    // previous list first. The 60 in the configuration is the time to live in seconds.
    void Make(uint32_t maxNodes, unsigned char override, uint32_t type = eTdMruDataElementFirst)
    {
        const stP_TDMRU_Config config{type, maxNodes, 60, override};
        ASSERT_EQ(1, tdmruCreate(&m_list, &config, nullptr));
    }
    stP_TDMRU_List* m_list = nullptr;
};
} // namespace

// One step of a sequence: the time, the element and what the list answers.
struct stStep
{
    long long at;
    unsigned char operation;
    unsigned int request;
    int result;
    unsigned char isNew;
};

TEST_F(TdMruTest, Sequences)
{
    // A touch renews the time to live: at 100 the request is still known although it was first
    // seen at 0, because it was touched at 50. An age of exactly 60 already counts as expired. In
    // the protect case, operation 2 at time 2 is known because the request remembers it beside
    // operation 8. With a pool of one, a second request gets -14 while the first is fresh and
    // override is off; with override on it takes the first one's place.
    struct Sequence
    {
        const char* name;
        uint32_t maxNodes;
        unsigned char override;
        std::vector<stStep> steps;
    } sequences[] = {
        {"no nodes: all new", 0, 1, {{0, 2, 7, 1, 1}, {1, 2, 7, 1, 1}}},
        {"protect unprotect protect", 10, 1, {{0, 2, 7, 1, 1}, {1, 8, 7, 1, 1}, {2, 2, 7, 1, 0}}},
        {"every 50 s with 60 s to live",
         10,
         1,
         {{0, 2, 7, 1, 1}, {50, 2, 7, 1, 0}, {100, 2, 7, 1, 0}, {150, 2, 7, 1, 0}}},
        {"exactly the time to live later",
         10,
         1,
         {{0, 2, 7, 1, 1}, {60, 2, 7, 1, 1}, {61, 8, 7, 1, 1}, {62, 2, 7, 1, 0}}},
        {"operation without a bit", 10, 1, {{0, 3, 7, 1, 1}, {1, 3, 7, 1, 0}}},
        {"pool full, override off, oldest fresh", 1, 0, {{0, 2, 7, 1, 1}, {30, 2, 8, -14, 1}}},
        {"pool full, override on", 1, 1, {{0, 2, 7, 1, 1}, {30, 2, 8, 1, 1}, {31, 2, 7, 1, 1}}},
        {"pool full, oldest expired", 1, 0, {{0, 2, 7, 1, 1}, {61, 2, 8, 1, 1}}},
    };
    for (const Sequence& s : sequences)
    {
        Make(s.maxNodes, s.override);
        for (const stStep& step : s.steps)
        {
            g_now = 1000 + step.at;
            stP_TDMRU_Entry entry = Entry(step.operation, step.request);
            // Neither 0 nor 1, so the check below passes only if the call writes the flag, which
            // it must do for the -14 answer as well.
            unsigned char isNew = 9;
            EXPECT_EQ(step.result, tdmruAddElement(m_list, &entry, &isNew, nullptr))
                << s.name << " at " << step.at;
            EXPECT_EQ(step.isNew, isNew) << s.name << " at " << step.at;
        }
        tdmruDestroy(m_list, nullptr);
        // Keeps TearDown from destroying the list again if the loop ends here.
        m_list = nullptr;
    }
}

TEST_F(TdMruTest, CleanupFreesExpiredRequestsAndTheirParents)
{
    Make(100, 1);
    for (unsigned int session = 0; session < 10; ++session)
    {
        g_now = 1000;
        stP_TDMRU_Entry entry = Entry(2, 1, "de", session);
        unsigned char isNew = 0;
        ASSERT_EQ(1, tdmruAddElement(m_list, &entry, &isNew, nullptr));
    }
    int nodes = 0;
    int parents = 0;
    tdmruGetNodecount(m_list, &nodes);
    tdmruGetParentCount(m_list, &parents);
    EXPECT_EQ(10, nodes);
    // Ten sessions under one shared data element give 10 + 1 parents, while the requests
    // themselves are counted as nodes.
    EXPECT_EQ(11, parents);
    // At an age of 61 the ten requests are past their 60 seconds, and parents left without
    // requests must go with them.
    g_now = 1000 + 61;
    ASSERT_EQ(1, tdmruCleanup(m_list));
    tdmruGetNodecount(m_list, &nodes);
    tdmruGetParentCount(m_list, &parents);
    EXPECT_EQ(0, nodes);
    EXPECT_EQ(0, parents);
}

// A full pool recycles the least recently used request, also one of another
// session: a recycled or expired request is new when it comes again, one
// still held is not, and a touch moves a request to the back of the queue.
TEST_F(TdMruTest, RecycledAndExpiredRequestsAreNewAgain)
{
    struct stOffer
    {
        long long at;
        unsigned int session;
        unsigned int request;
        unsigned char isNew;
    };
    const stOffer offers[] = {
        {0, 1, 1, 1}, {0, 1, 2, 1}, {0, 2, 1, 1}, // pool of 3 full: 1/1 2/1 1/2 ... queue 1:1 1:2 2:1
        {1, 1, 3, 1},                             // recycles 1:1
        {2, 1, 1, 1},                             // recycles 1:2
        {3, 2, 1, 0},                             // held: to the back
        {4, 1, 2, 1},                             // recycles 1:3
        {5, 1, 1, 0}, {5, 2, 1, 0}, {5, 1, 2, 0}, // all three held
        {5, 3, 2, 1},                             // recycles 1:1 into another session
        {6, 1, 1, 1},                             // recycles 2:1
        {6, 3, 2, 0}, {6, 1, 2, 0},
        {70, 1, 2, 1}, // past the time to live
        {200, 3, 2, 1}, // after the cleanup below freed everything
    };
    Make(3, 1);
    for (const stOffer& o : offers)
    {
        if (o.at == 200)
        {
            // The latest touch was at 70, so by 199 everything held is at least 129 seconds old
            // and the cleanup must empty the list.
            g_now = 1000 + 199;
            ASSERT_EQ(1, tdmruCleanup(m_list));
            int nodes = -1;
            tdmruGetNodecount(m_list, &nodes);
            ASSERT_EQ(0, nodes);
        }
        g_now = 1000 + o.at;
        stP_TDMRU_Entry entry = Entry(2, o.request, "ccn", o.session);
        unsigned char isNew = 9;
        ASSERT_EQ(1, tdmruAddElement(m_list, &entry, &isNew, nullptr)) << o.at;
        EXPECT_EQ(o.isNew, isNew) << "at " << o.at << " session " << o.session << " request " << o.request;
    }
}

TEST_F(TdMruTest, ArgumentsAndUserLevel)
{
    stP_TDMRU_List* list = nullptr;
    // Type 0 is refused with -1, and the caller's list pointer must stay null.
    const stP_TDMRU_Config bad{0, 10, 60, 1};
    EXPECT_EQ(-1, tdmruCreate(&list, &bad, nullptr));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(-1, tdmruCreate(nullptr, &bad, nullptr));
    Make(10, 1, eTdMruUserFirst);
    stP_TDMRU_Entry a = Entry(2);
    strcpy(a.m_szUserId, "alice");
    stP_TDMRU_Entry b = a;
    strcpy(b.m_szUserId, "bob");
    unsigned char isNew = 0;
    EXPECT_EQ(1, tdmruAddElement(m_list, &a, &isNew, nullptr));
    EXPECT_EQ(1, tdmruAddElement(m_list, &b, &isNew, nullptr));
    EXPECT_EQ(1, isNew); // another user, another request
    // Adding bob's request must not have displaced alice's, so hers is still known.
    EXPECT_EQ(1, tdmruAddElement(m_list, &a, &isNew, nullptr));
    EXPECT_EQ(0, isNew);
}

TEST(CLogMruHandlerTest, FilteredPairs)
{
    // Both numbers decide: 8 with 2 and 9 with 13 each share one half with an accepted pair and
    // are still not filtered.
    EXPECT_TRUE(CLogMruHandler::NeedDuplicateFiltering(8, 13));
    EXPECT_TRUE(CLogMruHandler::NeedDuplicateFiltering(36, 31));
    EXPECT_FALSE(CLogMruHandler::NeedDuplicateFiltering(8, 2));
    EXPECT_FALSE(CLogMruHandler::NeedDuplicateFiltering(9, 13));
    CLogMruHandler handler(nullptr);
    EXPECT_EQ(1, handler.Terminate());
}
