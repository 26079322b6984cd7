/*
 * Checks the client side of the shared memory: a policy is built and published into a share, then
 * a forked process attaches and does lookups, access checks, key export, encryption and masking as
 * a client would. The child reports through its exit status and leaves a counter value and a log
 * record, which the parent reads from its own attachments. The publisher is closed before the
 * fork, so what the client sees comes from the share. Smaller tests cover counters after a kill,
 * wildcard matching, masking and the refusal of damaged images.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pcounter.h"
#include "pcryptoctx.h"
#include "policyfixture.h"
#include "ppolicypublisher.h"
#include "pzavlog.h"
#include "pzavshmreader.h"

namespace
{
// Two different names of one bucket with the same CRC-32, so the lookup
// has to tell equal-hash neighbours apart by name.
std::pair<std::string, std::string> CollidingNames()
{
    // CRC-32 never maps two inputs that differ in at most 32 bits to one
    // value, so the names vary in all seven letters (birthday search).
    std::unordered_map<uint32_t, std::string> seen;
    // The start value is fixed, so each run finds the same pair. The arithmetic wraps modulo 2^64,
    // and the letters come from bit 33 upwards because the low bits of such a generator repeat
    // after short periods.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (;;)
    {
        std::string name(7, 'a');
        for (char& c : name)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>('a' + (state >> 33) % 26);
        }
        const uint32_t hash = CPolicyFixture::Hash(name);
        auto it = seen.find(hash);
        // The same name can turn up twice, and that is no collision. With 32-bit hashes a real one
        // is expected after roughly 80,000 names, so the endless loop ends soon.
        if (it != seen.end() && it->second != name)
        {
            return {it->second, name};
        }
        seen.emplace(hash, name);
    }
}

const unsigned char kKey256[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                   0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                   0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// The shares of one communication id, created here as the daemon would.
class ReaderTest : public ::testing::Test
{
protected:
    // The client API derives every key from a communication id below 256, so
    // test runs of all worktrees on the host share these keys: claim an id
    // whose objects no other run holds, and never remove a live run's.
    void SetUp() override
    {
        // Ids 240 to 255 are left to tests that use fixed ids.
        constexpr unsigned int kIds = 240;
        // Starting from the process id lets parallel runs tend to begin at different ids; each id
        // is then tried once, wrapping round. Process 1000 starts at 40, goes up to 239 and
        // continues with 0 to 39.
        const unsigned int start = static_cast<unsigned int>(getpid()) % kIds;
        for (unsigned int n = 0; n < kIds; ++n)
        {
            m_comId = (start + n) % kIds;
            if (Claim())
            {
                stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
                memcpy(log.m_pAddress, &header, sizeof(header));
                P_initCounterShare(counter.m_pAddress, ZAV_COUNTER_SHM_SIZE);
                return;
            }
            // A claim can fail halfway, with the policy share created and the log share refused.
            // What was created has to go before the next id reuses the same members, or it would
            // be left behind in the system.
            Release();
        }
        FAIL() << "every communication id is in use";
    }

    void TearDown() override { Release(); }

    // counterSem is not listed because Claim asks for no semaphore on the counter share: its count
    // is 0.
    void Release()
    {
        for (auto* s : {&policy, &log, &counter})
        {
            P_destroySharedMem(s, nullptr);
        }
        for (auto* s : {&policySem, &logSem})
        {
            P_destroySemaphore(s, nullptr);
        }
    }

    bool Claim()
    {
        return Create(policy, policySem, ZAV_SHM_POLICY, ZAV_POLICY_SHM_SIZE, P_POLICY_SEMAPHORE_COUNT) &&
               Create(log, logSem, ZAV_SHM_LOG, ZAV_LOG_SHM_SIZE, 1) &&
               Create(counter, counterSem, ZAV_SHM_COUNTER, ZAV_COUNTER_SHM_SIZE, 0);
    }

    // False when another run holds the key. Objects that nobody has attached
    // were left by an interrupted run and are removed.
    bool Create(stP_SHAREDMEM& shm, stP_SEMAPHORE& sem, int kind, unsigned int size, int count)
    {
        const unsigned int key = zavShmKey(m_comId, kind);
        const int existing = shmget(static_cast<key_t>(key), 0, 0);
        if (existing != -1)
        {
            struct shmid_ds ds;
            // An attached process means a live run. A segment that cannot be examined is treated
            // the same way and left alone.
            if (shmctl(existing, IPC_STAT, &ds) != 0 || ds.shm_nattch != 0)
            {
                return false;
            }
            // With no process attached, the removal destroys the segment at once and frees its key
            // for the creation below. The semaphore under the same key goes with it.
            shmctl(existing, IPC_RMID, nullptr);
            const int oldSem = semget(static_cast<key_t>(key), 0, 0);
            if (oldSem != -1)
            {
                semctl(oldSem, 0, IPC_RMID);
            }
        }
        void* address = nullptr;
        unsigned int perm = 0600;
        long long group = -1;
        if (P_createSharedMem(&shm, key, size, &address, &perm, &group, info.m_szMessage) != 1)
        {
            return false;
        }
        if (count > 0)
        {
            // The segment is ours, so a semaphore under its key is a leftover.
            stP_SEMAPHORE old{-1, 0};
            if (P_openSemaphore(&old, key, nullptr) == 1)
            {
                P_destroySemaphore(&old, nullptr);
            }
            if (P_createSemaphore(&sem, key, count, &perm, &group, info.m_szMessage) != 1)
            {
                return false;
            }
        }
        return true;
    }

    unsigned int m_comId = 0;
    stP_SHAREDMEM policy{}, log{}, counter{};
    stP_SEMAPHORE policySem{-1, 0}, logSem{-1, 0}, counterSem{-1, 0};
    stP_RETURNINFO info{};
};

// Failures are counted, not asserted, because the checks run in a forked child whose gtest results
// the parent would not see. The count becomes the child's exit status, which keeps only 8 bits, so
// it has to stay below 256.
int g_failures = 0;
#define CHECK(cond)                                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
        {                                                                                                    \
            fprintf(stderr, "client check failed: %s (line %d)\n", #cond, __LINE__);                         \
            ++g_failures;                                                                                    \
        }                                                                                                    \
    } while (0)

// What a protector client does against the published shares.
int RunClient(unsigned int comId, const std::pair<std::string, std::string>& twins)
{
    stP_SEMAPHORE sem{-1, 0}, logSem{-1, 0};
    stP_SHAREDMEM shm{}, logShm{}, counterShm{};
    void* image = nullptr;
    void* logShare = nullptr;
    void* counterShare = nullptr;
    CHECK(zavInitShMem(&sem, &shm, comId, ZAV_SHM_POLICY, &image) == 1);
    CHECK(zavInitShMem(&logSem, &logShm, comId, ZAV_SHM_LOG, &logShare) == 1);
    CHECK(zavInitShMem(nullptr, &counterShm, comId, ZAV_SHM_COUNTER, &counterShare) == 1);
    if (g_failures != 0)
    {
        return g_failures;
    }
    char msg[256] = {};
    // The policy unit is held for all reads of the image and given back before the counter and log
    // are written.
    P_getSemaphore(&sem, msg);

    stZAV_USER_LOOKUP alice{}, stranger{}, twinA{}, twinB{};
    CHECK(zavGetUserV2(image, "alice", "ccn", &alice) == 1);
    CHECK(strcmp(reinterpret_cast<const char*>(alice.m_pUserRecord + 8), "alice") == 0);
    // An unknown user gets the ALLUSERS record and the call still returns 1, so only the name, 8
    // bytes into the record, tells the two outcomes apart.
    CHECK(zavGetUserV2(image, "nobody-known", "ccn", &stranger) == 1);
    CHECK(strcmp(reinterpret_cast<const char*>(stranger.m_pUserRecord + 8), "ALLUSERS") == 0);
    // Both lookup functions have to pick the right twin; one that stopped at the first equal hash
    // would return the same record for both names.
    for (auto get : {zavGetUserV2, zavGetUser})
    {
        CHECK(get(image, twins.first.c_str(), "ccn", &twinA) == 1);
        CHECK(get(image, twins.second.c_str(), "ccn", &twinB) == 1);
        CHECK(strcmp(reinterpret_cast<const char*>(twinA.m_pUserRecord + 8), twins.first.c_str()) == 0);
        CHECK(strcmp(reinterpret_cast<const char*>(twinB.m_pUserRecord + 8), twins.second.c_str()) == 0);
    }

    const unsigned char* de = nullptr;
    unsigned int index = 99;
    // Indexes follow the order in which the test adds the data elements: ccn is 0, ssn is 1. The
    // start value 99 is neither, so a lookup that did not write the index would show.
    CHECK(zavGetTarget(image, "alice", "ssn", &de, &index) == 1 && index == 1);
    CHECK(zavGetTarget(image, "alice", "missing", &de, &index) == -8);
    CHECK(zavGetTarget(image, "alice", "ccn", &de, &index) == 1 && index == 0);
    CHECK(zavCheckAccess(ZAV_OP_PROTECT, &alice, "ccn", 0) == 1);
    CHECK(zavCheckAccess(ZAV_OP_REPROTECT, &alice, "ccn", 0) == -6);
    // The stranger and the second twin both end in role 12, which grants nothing, while the first
    // twin has role 11. So -6 here also proves which record the lookup delivered.
    CHECK(zavCheckAccess(ZAV_OP_PROTECT, &stranger, "ccn", 0) == -6);
    CHECK(zavCheckAccess(ZAV_OP_PROTECT, &twinB, "ccn", 0) == -6);
    unsigned char flag = 9;
    CHECK(zavCheckIfLogSuccess(ZAV_OP_PROTECT, alice.m_pAccessEntries, 0, &flag) == 1 && flag == 1);
    CHECK(zavCheckIfLogUnSuccess(ZAV_OP_PROTECT, alice.m_pAccessEntries, 0, &flag) == 1 && flag == 0);

    const unsigned char* app = nullptr;
    unsigned int appIndex = 0;
    // The index is the place of the matching entry: "aaaaa" fits "*aaa" with any user, entry 1,
    // and "batch7" with "svc" fits "batch?" and "s*", entry 0. "other" fits neither.
    CHECK(zavGetTrustedApp(image, "aaaaa", "root", &app, &appIndex) == 1 && appIndex == 1);
    CHECK(zavGetTrustedApp(image, "batch7", "svc", &app, &appIndex) == 1 && appIndex == 0);
    CHECK(zavGetTrustedApp(image, "other", "svc", &app, &appIndex) == -8);

    // The data element's own key, unwrapped from the image.
    stZAV_KEY_CONTEXT context;
    memset(&context, 0, sizeof(context));
    stP_RETURNINFO keyInfo{};
    CHECK(P_ExportKeyFromSHM(image, shm.m_ui4Size, 0, 0, &context.m_key, &keyInfo) == 1);
    CHECK(context.m_key.m_key.m_ui4Length == 32 &&
          memcmp(context.m_key.m_key.m_abData, kKey256, sizeof(kKey256)) == 0);
    CHECK(P_CreateCryptoCtx(&context.m_key, 1, nullptr, 0, &context.m_encrypt, &keyInfo) == 1);
    CHECK(P_CreateCryptoCtx(&context.m_key, 0, nullptr, 0, &context.m_decrypt, &keyInfo) == 1);
    const char clear[] = "4111111111111111";
    unsigned char protectedValue[64];
    unsigned int protectedLength = sizeof(protectedValue);
    // The length goes in as the buffer's capacity and comes back as the result's length. The 16
    // clear bytes become 32, so a buffer as long as the input would not do. Mode 1 encrypts, 2
    // decrypts, and 3 is refused with -1.
    CHECK(zavCryptData(clear, 16, protectedValue, &protectedLength, 1, msg, context) == 1);
    CHECK(protectedLength == 32);
    unsigned char back[64];
    unsigned int backLength = sizeof(back);
    CHECK(zavCryptData(protectedValue, protectedLength, back, &backLength, 2, msg, context) == 1);
    CHECK(backLength == 16 && memcmp(back, clear, 16) == 0);
    CHECK(zavCryptData(clear, 16, back, &backLength, 3, msg, context) == -1);
    P_CleanupCryptoCtx(&context.m_encrypt);
    P_CleanupCryptoCtx(&context.m_decrypt);
    CHECK(zavUnloadKey(&context.m_key) == 1);

    unsigned char output[] = "0123456789";
    stZAV_ACTION_RESULT result{};
    // Entry 1 is the mask for ssn, two characters on each side in mode 1, so "234567" stays clear
    // between the stars.
    CHECK(zavMaskData(output, 10, alice.m_pAccessEntries, 1, &result) == 1);
    CHECK(memcmp(output, "**234567**", 10) == 0);
    CHECK(result.m_mask.m_ui1MaskCharacter == '*');
    CHECK(zavValidate(logShare, image, "alice", "ccn") == 1);
    P_releaseSemaphore(&sem, msg);

    CHECK(zavAddCounter(counterShare, P_COUNTER_PROTECT, 3) == 1);
    stZAV_MASK_GROUP mask = result.m_mask;
    CHECK(zavLogRecord(1, ZAV_OP_PROTECT, 6, "alice", "ccn", 7, 1, 8, "client", 0, nullptr, 0, "127.0.0.1",
                       mask, "item", logShare, &logSem) == 1);
    zavEndShMem(&sem, &shm);
    zavEndShMem(&logSem, &logShm);
    zavEndShMem(nullptr, &counterShm);
    return g_failures;
}

TEST_F(ReaderTest, ProtectorClientProcessReadsPublishedPolicy)
{
    const auto twins = CollidingNames();
    stP_POLICYBUILDER* builder = nullptr;
    ASSERT_EQ(1, P_createPolicyBuilder(&builder, info.m_szMessage));
    // Role 11: protect and unprotect on "ccn" (audited on success), unprotect
    // on "ssn" with a mask. Role 12 (ALLUSERS and one twin): nothing.
    stP_DATAELEMENT_ACCESS masked = CPolicyFixture::Access(ZAV_OP_UNPROTECT);
    // The lowest bit of the left value is the mode and the count sits above it: (2 << 1) | 1 = 5
    // is two characters in mode 1. The right value carries only the count, 2 << 1 = 4.
    masked.m_ui1MaskLeft = (2 << 1) | 1;
    masked.m_ui1MaskRight = 2 << 1;
    masked.m_ui1MaskCharacter = '*';
    // The entries of a role belong to data elements by position: first ccn, then ssn. Adding the
    // elements in another order would give each the other's rights.
    ASSERT_EQ(1, CPolicyFixture::AddRole(
                     builder, 11,
                     {CPolicyFixture::Access(ZAV_OP_PROTECT | ZAV_OP_UNPROTECT, ZAV_OP_PROTECT), masked}));
    ASSERT_EQ(1,
              CPolicyFixture::AddRole(builder, 12, {CPolicyFixture::Access(0), CPolicyFixture::Access(0)}));
    stP_DATAELEMENT_KEY ccn = CPolicyFixture::DataElement("ccn", QID_AES256_CBC, kKey256, sizeof(kKey256));
    ASSERT_NE(0u, ccn.m_ui4KeyLength);
    stP_DATAELEMENT_KEY ssn = CPolicyFixture::DataElement("ssn", QID_AES256_CBC, kKey256, sizeof(kKey256));
    ASSERT_EQ(1, P_addPolicyDataElement(builder, &ccn, sizeof(ccn), info.m_szMessage));
    ASSERT_EQ(1, P_addPolicyDataElement(builder, &ssn, sizeof(ssn), info.m_szMessage));
    ASSERT_EQ(1, CPolicyFixture::AddUsers(builder, {{"alice", 11},
                                                    {"bob", 11},
                                                    {"ALLUSERS", 12},
                                                    {twins.first, 11},
                                                    {twins.second, 12},
                                                    {"zed", 11}}));
    stP_TRUSTED_APP apps[2] = {CPolicyFixture::TrustedApp("batch", "batch?", "s*"),
                               CPolicyFixture::TrustedApp("glob", "*aaa", "*")};
    for (auto& a : apps)
    {
        ASSERT_EQ(1, P_addTrustedApplication(builder, &a, sizeof(a), info.m_szMessage));
    }
    stP_PUBLISHER_CONFIG config{};
    config.m_ui4Key = zavShmKey(m_comId, ZAV_SHM_POLICY);
    config.m_ui4Size = ZAV_POLICY_SHM_SIZE;
    stP_PUBLISHER* publisher = nullptr;
    ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, info.m_szMessage)) << info.m_szMessage;
    ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, info.m_szMessage)) << info.m_szMessage;
    P_closeZavPublisher(&publisher);
    P_destroyPolicyBuilder(&builder, nullptr);

    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // _exit skips the exit handlers and the stdio flush inherited from the parent's test run,
        // and keeps the child from returning into gtest.
        _exit(RunClient(m_comId, twins));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failed client checks (see stderr)";

    // What the client left in the counter and log shares.
    long long* protects =
        P_locateCounter(static_cast<stP_COUNTER_HEADER*>(counter.m_pAddress), P_COUNTER_PROTECT);
    ASSERT_NE(nullptr, protects);
    EXPECT_EQ(3, *protects);
    stLogShareHeader header;
    memcpy(&header, log.m_pAddress, sizeof(header));
    ASSERT_EQ(1u, header.m_ui4Count);
    EXPECT_EQ(672u, header.m_ui4Bytes);
    stLogRecord record;
    memcpy(&record, static_cast<unsigned char*>(log.m_pAddress) + 16, sizeof(record));
    EXPECT_EQ(1, record.m_ui2Vendor);
    EXPECT_EQ(ZAV_OP_PROTECT, record.m_ui2Operation);
    EXPECT_EQ(6, record.m_i4LogReturnCode);
    EXPECT_STREQ("alice", record.m_szUserName);
    EXPECT_STREQ("ccn", record.m_szDataElement);
    EXPECT_STREQ("client", record.m_szProductId);
    EXPECT_STREQ("127.0.0.1", record.m_szClientAddress);
    EXPECT_EQ('*', record.m_ui1MaskCharacter);
}

// Each add is in the share when it returns: the metering job reads it at
// once, and a process killed right after loses none of it.
TEST(Counters, AddsAreInTheShareWhenTheyReturn)
{
    // The mapping is shared, so the child's adds are visible to the parent; a private one would be
    // copied on write.
    void* share = mmap(nullptr, P_COUNTER_SHARE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, share);
    ASSERT_EQ(1, P_initCounterShare(share, P_COUNTER_SHARE_SIZE));
    auto* header = static_cast<stP_COUNTER_HEADER*>(share);
    const long long adds[] = {10, 63, 35};
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // The kill is the expected end. A failed add leaves with status 1 instead, and the
        // parent's WIFSIGNALED check then fails.
        for (int type = 0; type < 3; ++type)
            if (zavAddCounter(share, static_cast<unsigned int>(type), adds[type]) != 1)
                _exit(1);
        // Killed: no exit code runs.
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    for (int type = 0; type < 3; ++type)
    {
        long long value = -1;
        ASSERT_EQ(1, P_readCounter(P_locateCounter(header, type), &value));
        EXPECT_EQ(adds[type], value) << type;
    }
    // Counting goes on from what the killed child left in type 0: 10 + 1 = 11.
    ASSERT_EQ(1, zavAddCounter(share, P_COUNTER_PROTECT, 1));
    long long value = -1;
    P_readCounter(P_locateCounter(header, P_COUNTER_PROTECT), &value);
    EXPECT_EQ(11, value);
    // A header that is not written gives no slot: nothing lands on it.
    std::memset(share, 0, P_COUNTER_SHARE_SIZE);
    EXPECT_EQ(-46, zavAddCounter(share, P_COUNTER_PROTECT, 5));
    const std::vector<unsigned char> zero(P_COUNTER_SHARE_SIZE, 0);
    EXPECT_EQ(0, std::memcmp(share, zero.data(), zero.size()));
    munmap(share, P_COUNTER_SHARE_SIZE);
}

TEST(Wildcard, GlobWithBacktracking)
{
    // The subject comes first, then the pattern. In "abcabd" against "*abd" the first "ab" runs
    // into "c", so the star has to take in more until it covers "abc"; in "aaaaa" against "*aaa"
    // it must cover two letters. An empty subject fits "*" but not "?", and case counts.
    struct Case
    {
        const char* subject;
        const char* pattern;
        int expected;
    } cases[] = {{"abc", "a*", 1},     {"abc", "*c", 1},
                 {"abc", "?b?", 1},    {"", "", 1},
                 {"abc", "a*d", 0},    {"", "?", 0},
                 {"aaaaa", "*aaa", 1}, {"abcabd", "*abd", 1},
                 {"abc", "abc*", 1},   {"abc", "**", 1},
                 {"ab", "a?c", 0},     {"Abc", "abc", 0},
                 {"", "*", 1},         {"mississippi", "m*iss*ppi", 1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, wildcard(c.subject, c.pattern)) << c.subject << " / " << c.pattern;
    }
}

TEST(Masking, LeftRightAndModes)
{
    // Mode 1 hides the ends and mode 0 hides the middle. With 6 and 6 the ends overlap on 10
    // characters, so mode 1 hides everything and mode 0 nothing; with 0 and 0 in mode 0 there are
    // no ends, and all of it is middle.
    struct Case
    {
        unsigned int left, right, mode;
        const char* expected;
    } cases[] = {{2, 2, 1, "**345678**"},
                 {2, 2, 0, "12******90"},
                 {6, 6, 1, "**********"},
                 {6, 6, 0, "1234567890"},
                 {0, 0, 0, "**********"}};
    for (const auto& c : cases)
    {
        stP_DATAELEMENT_ACCESS entry{};
        entry.m_ui1MaskLeft = static_cast<uint8_t>((c.left << 1) | c.mode);
        entry.m_ui1MaskRight = static_cast<uint8_t>(c.right << 1);
        entry.m_ui1MaskCharacter = '*';
        unsigned char out[] = "1234567890";
        stZAV_ACTION_RESULT result{};
        ASSERT_EQ(1, zavMaskData(out, 10, reinterpret_cast<unsigned char*>(&entry), 0, &result));
        EXPECT_EQ(std::string(c.expected), std::string(reinterpret_cast<char*>(out), 10));
        EXPECT_EQ(entry.m_ui1MaskLeft, result.m_mask.m_ui1MaskLeft);
    }
    // Unlike the 0, 0, 0 case above, this entry has no mask character either, and that switches
    // masking off: the value stays clear and the result keeps the 'x' it came with.
    stP_DATAELEMENT_ACCESS none{};
    unsigned char out[] = "1234567890";
    stZAV_ACTION_RESULT result{};
    result.m_mask.m_ui1MaskCharacter = 'x';
    ASSERT_EQ(1, zavMaskData(out, 10, reinterpret_cast<unsigned char*>(&none), 0, &result));
    EXPECT_EQ('x', result.m_mask.m_ui1MaskCharacter);
    EXPECT_STREQ("1234567890", reinterpret_cast<char*>(out));
}

TEST(ReaderBounds, DamagedImagesAreRefused)
{
    std::vector<unsigned char> image(4096, 0);
    stP_POLICY_HEADER h{};
    h.m_ui4Magic = P_POLICY_MAGIC;
    h.m_ui4Version = 14;
    h.m_ui4TotalSize = 4096;
    h.m_ui4DataElementCount = 1000; // far beyond the image
    h.m_ui4DataElementOffset = 1664;
    h.m_userBuckets[0] = {5, 3000, 16}; // runs past the end
    h.m_userBuckets[1] = {1, 1664, 24};
    memcpy(image.data(), &h, sizeof(h));
    const unsigned char* record = nullptr;
    unsigned int index = 0;
    EXPECT_EQ(-43, zavGetTarget(image.data(), "u", "x", &record, &index));
    stZAV_USER_LOOKUP user{};
    EXPECT_EQ(-8, zavGetUserV2(image.data(), "abc", "x", &user)); // bucket refused, no ALLUSERS
    // Spoiling the first byte makes the header itself unusable, so the answer for the same user
    // changes from -8 to -43.
    image[0] = 0;
    EXPECT_EQ(-43, zavGetUserV2(image.data(), "abc", "x", &user));
    EXPECT_EQ(-1, zavValidate(nullptr, image.data(), nullptr, nullptr));
    // The header is put back so that the word at offset 480 decides the next result. With it set
    // to 1, validation answers -47, where the broken header gave -1.
    memcpy(image.data(), &h, sizeof(h));
    uint32_t locked = 1;
    memcpy(image.data() + 480, &locked, 4);
    EXPECT_EQ(-47, zavValidate(nullptr, image.data(), nullptr, nullptr));
    EXPECT_EQ(781728u, zavShmKey(300, ZAV_SHM_POLICY));
    // For the log share the communication id is added to a base: id 7 gives 865613.
    EXPECT_EQ(865606u + 7, zavShmKey(7, ZAV_SHM_LOG));
}
} // namespace
