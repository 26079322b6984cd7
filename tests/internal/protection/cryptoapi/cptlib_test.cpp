/*
 * Checks what the key and hash calls stand on: the count of library starts, the memory hooks,
 * provider nodes, sessions and the seed pool. Much of this is global state, so most tests start
 * the library through a scoped object, and the pool test puts back what it changed. Sessions are
 * closed before their provider is removed. The seed tests pass a counting callback in place of the
 * real generator, so the number of full pools handed on shows how much was gathered.
 */
#include "cpt.h"
#include "cptlibenv.h"
#include "pip.h"
#include "scr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

TEST(CptLibrary, StartCountsUsersAndTheLastStopEndsIt)
{
    // The counter is global to the process. A start left open by another test would make the
    // counts below wrong, so the test stops here in that case.
    ASSERT_EQ(g_ui4Init_state, 0u);
    EXPECT_EQ(cptAppTerminateCryptoLibrary(nullptr), 1); // a stop at 0 changes nothing
    EXPECT_EQ(g_ui4Init_state, 0u);
    {
        CCptLibStart start;
        EXPECT_EQ(g_ui4Init_state, 1u);
        EXPECT_EQ(cptAppInitCryptoLibrary(nullptr), 1);
        EXPECT_EQ(g_ui4Init_state, 2u);
        // The inner stop only takes the count from 2 to 1. The library keeps running until the
        // scoped object makes the last stop.
        EXPECT_EQ(cptAppTerminateCryptoLibrary(nullptr), 1);
        EXPECT_EQ(g_ui4Init_state, 1u);
        // Memory scrambling works once the library runs.
        uint8_t buf[8] = {};
        EXPECT_EQ(scrMemScramble(buf, sizeof(buf), 1), 1);
    }
    EXPECT_EQ(g_ui4Init_state, 0u);
}

TEST(CptLibrary, HooksInstalledOnceKeepTheFirst)
{
    CCptLibStart start;
    ASSERT_NE(g_sysCalls.pfMalloc, nullptr);
    const stCptMemFuncs before = g_sysCalls;
    auto otherMalloc = [](size_t, void*, void*) -> void* { return nullptr; };
    stCptMemFuncs other = {otherMalloc, cptiDefRealloc, cptiDefFree};
    // A valid second set of hooks is accepted with 1 but not installed. If it were, the allocator
    // that returns null would break later allocations.
    EXPECT_EQ(cptInitLibrary(&other), 1);
    EXPECT_EQ(g_sysCalls.pfMalloc, before.pfMalloc);

    stCptMemFuncs missing = {cptiDefMalloc, nullptr, cptiDefFree};
    EXPECT_EQ(cptInitLibrary(&missing), -1);
    EXPECT_EQ(cptInitLibrary(nullptr), -1);
}

TEST(CptProvider, NodesAndTheBuiltInNode)
{
    CCptLibStart start;
    stCptProvNode* node = nullptr;
    EXPECT_EQ(cptInitProvider(5, nullptr, &node), -1);
    EXPECT_EQ(cptInitProvider(CPT_PKCS11, nullptr, &node), -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(cptInitProvider(CPT_PIP, nullptr, nullptr), -1);

    ASSERT_EQ(cptInitProvider(CPT_PIP, nullptr, &node), 1);
    EXPECT_EQ(node->ui4ProvType, CPT_PIP);
    EXPECT_EQ(node->pFuncs, &pip4CptFuncs);

    stCptSsnNode* session = nullptr;
    // The built-in node is not the caller's: it takes no opened sessions and cannot be removed.
    EXPECT_EQ(cptOpenSession(&pip4CptNode, &session), -1);
    EXPECT_EQ(cptRemoveProvider(&pip4CptNode), -1);
    EXPECT_EQ(cptRemoveProvider(nullptr), -1);
    EXPECT_EQ(cptRemoveProvider(node), 1);
}

TEST(CptProvider, AlgorithmsOfTheSoftwareProvider)
{
    CCptLibStart start;
    stCptProvNode* node = nullptr;
    ASSERT_EQ(cptInitProvider(CPT_PIP, nullptr, &node), 1);
    uint32_t count = 0;
    ASSERT_EQ(cptGetProviderAlgorithms(node, nullptr, &count), 1);
    EXPECT_EQ(count, 24u);

    std::vector<stCptAlgInfo> infos(10);
    count = 10;
    // Room for 10 of 24 entries is an error, not a shortened list.
    EXPECT_EQ(cptGetProviderAlgorithms(node, infos.data(), &count), -16);

    infos.resize(24);
    count = 24;
    ASSERT_EQ(cptGetProviderAlgorithms(node, infos.data(), &count), 1);
    EXPECT_EQ(infos[0].ui4AlgId, 31u); // table order
    EXPECT_STREQ(infos[3].szName, "AES256-CBC");
    EXPECT_STREQ(infos[3].szOid, "2.16.840.1.101.3.4.1.42");
    EXPECT_EQ(infos[23].ui4AlgId, 50u);

    // Starts at 7 so that both answers, 1 and 0, must really have been written.
    uint32_t flag = 7;
    EXPECT_EQ(cptSupportAlgorithm(node, 32, &flag), 1);
    EXPECT_EQ(flag, 1u);
    // An unknown algorithm is a normal answer here, 1 with the flag at 0, while
    // cptGetAlgorithmInfo refuses the same number with -1.
    EXPECT_EQ(cptSupportAlgorithm(node, 99, &flag), 1);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(cptSupportAlgorithm(node, 1, nullptr), -1);

    stCptAlgInfo info;
    EXPECT_EQ(cptGetAlgorithmInfo(99, &info), -1);
    EXPECT_EQ(cptGetAlgorithmInfo(15, nullptr), -1);
    ASSERT_EQ(cptGetAlgorithmInfo(15, &info), 1);
    EXPECT_STREQ(info.szName, "AES256-FCE");
    EXPECT_EQ(info.ui4IvLen, 1u);
    EXPECT_EQ(cptRemoveProvider(node), 1);
}

TEST(CptSession, OpenDrawsASessionValueAndCloseRefusesPseudoHandles)
{
    CCptLibStart start;
    stCptProvNode* node = nullptr;
    ASSERT_EQ(cptInitProvider(CPT_PIP, nullptr, &node), 1);
    stCptSsnNode* a = nullptr;
    stCptSsnNode* b = nullptr;
    ASSERT_EQ(cptOpenSession(node, &a), 1);
    ASSERT_EQ(cptOpenSession(node, &b), 1);
    EXPECT_EQ(a->pProvNode, node);
    EXPECT_NE(memcmp(a->aSessionValue, b->aSessionValue, CPT_SESSION_VALUE_SIZE), 0);
    // The refused call gets the address of a live session pointer and must leave it alone, since a
    // is closed further down.
    EXPECT_EQ(cptOpenSession(nullptr, &a), -1);
    EXPECT_EQ(cptOpenSession(node, nullptr), -1);
    for (stCptSsnNode* pseudo : {CPT_SSN_CLEAR, CPT_SSN_SCRAMBLED, CPT_SSN_DETACHED})
    {
        EXPECT_EQ(cptCloseSession(pseudo), -1);
    }
    EXPECT_EQ(cptCloseSession(nullptr), -1);
    EXPECT_EQ(cptCloseSession(a), 1);
    EXPECT_EQ(cptCloseSession(b), 1);
    EXPECT_EQ(cptRemoveProvider(node), 1);
}

TEST(CptSession, BuiltInSessionStartsWithZeroValue)
{
    const uint8_t zero[CPT_SESSION_VALUE_SIZE] = {};
    EXPECT_EQ(pipSsnNode.pProvNode, &pip4CptNode);
    EXPECT_EQ(memcmp(pipSsnNode.aSessionValue, zero, sizeof(zero)), 0);
}

// Counts what the pool hands on.
struct SeedCounter
{
    int calls = 0;
    // Static, so that it fits the plain callback pointer; the counter arrives through arg. Only
    // full pools are handed on, so count must equal the pool size.
    static int Seed(void* arg, const uint8_t*, uint32_t count)
    {
        EXPECT_EQ(count, CPT_SEED_POOL_SIZE);
        ++static_cast<SeedCounter*>(arg)->calls;
        return 1;
    }
};

TEST(CptSeedPool, BytesAddUpAndAFullPoolIsHandedOn)
{
    // The pool is shared by the whole process, so it is saved here and restored at the end.
    const stCptRandomInfo saved = g_randomInfo;
    g_randomInfo.ui4Count = 0;
    memset(g_randomInfo.aPool, 0x10, sizeof(g_randomInfo.aPool));
    SeedCounter counter;
    stCptPollCtx ctx = {&counter, SeedCounter::Seed};
    // 300 bytes fill the 256-byte pool once and leave 44. Byte 256 wraps round to position 0, and
    // the pool is not cleared in between, so positions 0 to 43 are added to twice.
    std::vector<uint8_t> bytes(300, 0x01);
    bytes[256] = 0x05;
    cptiAddSeedBuffer(&ctx, bytes.data(), bytes.size());
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(g_randomInfo.ui4Count, 44u);
    // Added onto what was there: 0x10 + 1 twice, and 0x05 on byte 0.
    EXPECT_EQ(g_randomInfo.aPool[0], 0x10 + 1 + 5);
    EXPECT_EQ(g_randomInfo.aPool[43], 0x10 + 1 + 1);
    EXPECT_EQ(g_randomInfo.aPool[44], 0x10 + 1);
    g_randomInfo = saved;
}

TEST(CptSeedPool, ModesDecideTheSlowPoll)
{
    CCptLibStart start;
    auto calls = [](int mode)
    {
        SeedCounter counter;
        EXPECT_EQ(cptiSeedRandom(&counter, mode, SeedCounter::Seed), 1);
        return counter.calls;
    };
    // Only modes 0 to 2 exist, so 3 and -1 are refused, as is a missing callback.
    EXPECT_EQ(cptiSeedRandom(nullptr, 3, pipSeedRandom), -1);
    EXPECT_EQ(cptiSeedRandom(nullptr, -1, pipSeedRandom), -1);
    EXPECT_EQ(cptiSeedRandom(nullptr, 1, nullptr), -1);

    // A slow poll reads /dev/urandom and /proc: many more pool hand-overs.
    const int fast = calls(1);
    const int slow = calls(0);
    EXPECT_GE(fast, 1);
    EXPECT_GT(slow, fast + 4);
    // Mode 0 polls slowly again on a second call, whether or not seeding has already happened.
    EXPECT_GT(calls(0), fast + 4);
    (void)calls(2);
    EXPECT_EQ(g_isSeeded, 1);
    // Once seeded, mode 2 skips the slow poll and stays close to the fast count. The count of the
    // first mode 2 call is dropped because it may depend on what ran before.
    EXPECT_LE(calls(2), fast + 1);
}

} // namespace
