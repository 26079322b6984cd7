/*
 * Checks how CSecurityManager admits sessions, merges role names into bits, authorizes requests
 * and drops idle sessions. Sessions are found by their id bytes and carry a role bitmask;
 * AuthorizeRequest first looks up the session and then asks the request table about its role. The
 * last two tests pass an idle time and a sweep interval to the constructor, so that sessions
 * disappear while the test runs.
 */
#include "csecuritymanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cclientsession.h"
#include "crequest.h"
#include "creturncode.h"

namespace
{
// Takes the characters without the terminating zero as the id bytes.
CByteBuffer Id(const char* text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(strlen(text)));
}

TEST(CSecurityManager, OneOfficerAtATimeWhileViewersJoin)
{
    CSecurityManager manager(nullptr);
    CByteBuffer a = Id("a"), b = Id("b"), c = Id("c"), d = Id("d");
    ASSERT_EQ(RC_SUCCESS, manager.AddSession("alice", CSecurityManager::eSecurityOfficer, a));
    EXPECT_EQ(RC_ALREADY_CONNECTED, manager.AddSession("bob", CSecurityManager::eSecurityOfficer, b));
    PString text;
    manager.GetMessage(text);
    EXPECT_STREQ("Only one Security Officer can be logged on at the same time.", text.c_str());
    // The officer bit decides even with a viewer bit beside it.
    EXPECT_EQ(RC_ALREADY_CONNECTED,
              manager.AddSession("bob", CSecurityManager::eSecurityOfficer | CSecurityManager::eSecurityViewer, b));
    EXPECT_EQ(RC_SUCCESS, manager.AddSession("carol", CSecurityManager::eSecurityViewer, c));
    // Only alice counts; the viewer carol does not.
    EXPECT_EQ(1u, manager.GetNumberOfAdministrators());
    // A role mask of 0 is refused before any session exists under this id.
    EXPECT_EQ(RC_AUTHENTICATION_FAILED, manager.AddSession("dave", 0, d));
    manager.GetMessage(text);
    EXPECT_STREQ("The user is not a member of the correct role.", text.c_str());
    // The id c already belongs to carol. An id in use is refused even for another user with
    // another role.
    EXPECT_EQ(RC_ALREADY_EXISTS, manager.AddSession("x", CSecurityManager::eInternalUser, c));
    // Removing the officer's session frees the single officer place, so bob, refused twice above,
    // gets in at the end.
    ASSERT_EQ(RC_SUCCESS, manager.RemoveSession(a));
    EXPECT_EQ(RC_NOT_FOUND, manager.FindSession(a));
    EXPECT_EQ(RC_NOT_FOUND, manager.RemoveSession(a));
    EXPECT_EQ(RC_SUCCESS, manager.AddSession("bob", CSecurityManager::eSecurityOfficer, b));
}

TEST(CSecurityManager, GetSessionCopiesTheSessionAndChecksItsArgument)
{
    CSecurityManager manager(nullptr);
    CByteBuffer a = Id("a");
    ASSERT_EQ(RC_SUCCESS, manager.AddSession("alice", CSecurityManager::eInternalUser, a));
    CClientSession session;
    ASSERT_EQ(RC_SUCCESS, manager.GetSession(a, &session));
    PString user;
    session.GetUserName(user);
    EXPECT_STREQ("alice", user.c_str());
    EXPECT_EQ(CSecurityManager::eInternalUser, session.GetRoleBitmask());
    CByteBuffer id;
    session.GetSessionId(id);
    EXPECT_EQ(a, id);
    EXPECT_EQ(RC_INVALID_PARAMETER, manager.GetSession(a, nullptr));
    CClientSession none;
    EXPECT_EQ(RC_NOT_FOUND, manager.GetSession(Id("zz"), &none));
    // The variable still holds "alice" from the first lookup, so the empty result shows that the
    // failed lookup filled in no user.
    none.GetUserName(user);
    EXPECT_STREQ("", user.c_str());
}

TEST(CSecurityManager, MergeRolesIgnoresCaseAndKeepsBits)
{
    CSecurityManager manager(nullptr);
    struct Case
    {
        std::deque<PString> names;
        unsigned int start;
        // Officer is bit 1, viewer 2 and jexinternal 4, so the third case gives 4 | 1 = 5. Bits
        // are only added: an unknown name leaves a start value of 2 as it is, and an empty list
        // keeps 4. Neither is an error.
        unsigned int bits;
    } cases[] = {
        {{"security_officer"}, 0, 1},
        {{"SECURITY_VIEWER"}, 0, 2},
        {{"jexinternal", "Security_Officer"}, 0, 5},
        {{"nobody"}, 0, 0},
        {{"nobody"}, 2, 2},
        {{}, 4, 4},
    };
    for (const auto& c : cases)
    {
        unsigned int bits = c.start;
        EXPECT_EQ(RC_SUCCESS, manager.MergeRoles(c.names, bits));
        EXPECT_EQ(c.bits, bits);
    }
    EXPECT_TRUE(RolesMatch("Ab", "aB"));
    EXPECT_FALSE(RolesMatch("Ab", "Abc"));
}

TEST(CSecurityManager, RequestTableAllowsListedIdsAndAllForTheWildcard)
{
    CSecurityManager manager(nullptr);
    // With nothing in the table, even the officer is denied.
    EXPECT_EQ(RC_ACCESS_DENIED, manager.AuthorizeRoleRequest(1, 9027));
    manager.AddAllowedRequests(CSecurityManager::eSecurityViewer, {9027});
    manager.AddAllowedRequests(CSecurityManager::eSecurityOfficer, {CSecurityManager::ALLOW_ALL_REQUESTS});
    EXPECT_EQ(RC_SUCCESS, manager.AuthorizeRoleRequest(2, 9027));
    EXPECT_EQ(RC_ACCESS_DENIED, manager.AuthorizeRoleRequest(2, 9029));
    // 12345 was never listed; the wildcard entry alone lets it through.
    EXPECT_EQ(RC_SUCCESS, manager.AuthorizeRoleRequest(1, 12345));

    CByteBuffer v = Id("v");
    ASSERT_EQ(RC_SUCCESS, manager.AddSession("viewer", CSecurityManager::eSecurityViewer, v));
    CRequest request;
    // This is a copy of the header, so each new message id must be put back with SetHeader before
    // the request shows it.
    CHeader header = request.GetHeader();
    header.SetMessageId(9029);
    request.SetHeader(header);
    EXPECT_EQ(RC_ACCESS_DENIED, manager.AuthorizeRequest(v, request));
    // An unknown session is reported as not found, which is a different answer from a known
    // session whose role may not send the request.
    EXPECT_EQ(RC_NOT_FOUND, manager.AuthorizeRequest(Id("none"), request));
    header.SetMessageId(9027);
    request.SetHeader(header);
    EXPECT_EQ(RC_SUCCESS, manager.AuthorizeRequest(v, request));
    EXPECT_EQ(RC_SUCCESS, manager.FinishedRequest(v));
    EXPECT_EQ(RC_NOT_FOUND, manager.FinishedRequest(Id("none")));
}

TEST(CSecurityManager, IdleSessionsExpireAndFreeTheOfficerPlace)
{
    // One second of idle time, swept every 50 ms.
    CSecurityManager manager(nullptr, 1.0, 50);
    CByteBuffer a = Id("a"), b = Id("b");
    ASSERT_EQ(RC_SUCCESS, manager.AddSession("alice", CSecurityManager::eSecurityOfficer, a));
    EXPECT_EQ(RC_ALREADY_CONNECTED, manager.AddSession("bob", CSecurityManager::eSecurityOfficer, b));
    // Expiry is a matter of elapsed time: let more than the idle time pass
    // (in whole seconds) without touching the sessions, since every lookup
    // and every officer count refreshes them.
    {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        // The predicate is always false, so an early wake-up cannot shorten the wait. It lasts the
        // full four seconds, against an idle time of one.
        cv.wait_for(lock, std::chrono::milliseconds(4000), [] { return false; });
    }
    EXPECT_EQ(RC_NOT_FOUND, manager.FindSession(a));
    // The expired officer must also have given up the officer place, not just have become
    // impossible to find.
    const int rc = manager.AddSession("bob", CSecurityManager::eSecurityOfficer, b);
    EXPECT_EQ(RC_SUCCESS, rc);
}
TEST(CSecurityManager, LookupsRaceTheExpirySweep)
{
    // A negative idle time expires every session at each sweep, and the
    // sweep runs every millisecond, so sessions vanish while they are used.
    CSecurityManager manager(nullptr, -1.0, 1);
    manager.AddAllowedRequests(CSecurityManager::eSecurityViewer, {9027});
    CRequest request;
    CHeader header = request.GetHeader();
    header.SetMessageId(9027);
    request.SetHeader(header);

    constexpr int kThreads = 4;
    // A thread stops after 50 failed lookups; the limit on rounds ends the loop even if the sweep
    // rarely gets its turn.
    constexpr int kExpiriesWanted = 50;
    constexpr int kMaxRounds = 300000;
    std::atomic<int> wrongCopies{0};
    std::atomic<int> expiries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which needs the joins below to come before these locals go away.
        threads.emplace_back([&, t] {
            const std::string user = "user" + std::to_string(t);
            // Only thread 0 asks for the officer role, so the threads do not compete for the
            // single place. Each also has an id of its own, so a session found under it can only
            // be the one this thread added.
            const unsigned int role = t == 0 ? CSecurityManager::eSecurityOfficer : CSecurityManager::eSecurityViewer;
            CByteBuffer id = Id(user.c_str());
            int seen = 0;
            for (int round = 0; round < kMaxRounds && seen < kExpiriesWanted; ++round)
            {
                manager.AddSession(user.c_str(), role, id); // -5 while it is still there
                CClientSession session;
                if (manager.GetSession(id, &session) != RC_SUCCESS)
                {
                    ++seen;
                    continue;
                }
                PString name;
                session.GetUserName(name);
                // Name and role must both be this thread's own; anything else would mean that the
                // session was copied while it was being removed.
                if (user != name.c_str() || session.GetRoleBitmask() != role)
                {
                    ++wrongCopies;
                }
                // Refusal is no failure here: the session may have expired since the lookup, and
                // the table lists 9027 for viewers only, so the officer is denied. FinishedRequest
                // may find the session gone too, so its result is ignored.
                if (manager.AuthorizeRequest(id, request) == RC_SUCCESS)
                {
                    manager.FinishedRequest(id);
                }
                // Called only to take part in the race; the number changes too quickly to be
                // checked.
                manager.GetNumberOfAdministrators();
            }
            expiries += seen;
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0, wrongCopies.load());
    // How often the sweep won; not checked, a starved sweep is no fault.
    RecordProperty("expiries", expiries.load());
}
} // namespace
