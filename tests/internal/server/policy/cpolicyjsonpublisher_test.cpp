/*
 * Publishes policy documents as JSON text into a shared-memory image and checks that image with
 * the reader functions a consumer of the share would call. The fixture initializes the publisher
 * over the host's semaphore and share before each test body runs, so the tests start at Publish
 * and then inspect either the raw header or the lookups zavGetUser, zavGetTarget and
 * zavCheckAccess. Refused documents are tested by comparing the share's bytes before and after.
 * One test forks a reader process that shares the semaphore with the publisher, to show that a
 * reader holding a unit sees one whole image.
 */
#include "cpolicyjsonpublisher.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cstring>
#include <string>
#include <vector>

#include "cjsonaccess.h"
#include "cpolicymanager.h"
#include "policytesthost.h"
#include "ppolicyshm.h"
#include "psemaphore.h"
#include "pzavshmreader.h"

namespace
{
// Views the start of a share, or of a byte copy of one, as the policy header. It returns a
// reference and copies nothing, so the fields read through it change with the next publication;
// tests that compare two publications save the value or the bytes first.
const stP_POLICY_HEADER& Header(const void* share)
{
    return *static_cast<const stP_POLICY_HEADER*>(share);
}

// Member order matters here: the publisher keeps a pointer to m_host, so the host is declared
// first, which constructs it before the publisher and destroys it after.
class PolicyPublisher : public ::testing::Test
{
protected:
    PolicyPublisher() : m_host(10), m_publisher(nullptr, &m_host) {}
    void SetUp() override
    {
        // These are ASSERTs because a fatal failure in SetUp keeps the test body from running, and
        // the bodies dereference the share without checking it.
        ASSERT_NE(nullptr, m_host.PolicyShare());
        ASSERT_EQ(1, m_publisher.Initialize(m_host.PolicySemaphore(), m_host.PolicyShare(), 0))
            << m_publisher.GetErrorText().c_str();
    }
    int Publish(const std::string& text) { return m_publisher.Publish(PString(text.c_str())); }
    // Takes a snapshot of exactly the image, as long as the header's own total size says, not of
    // the whole share. The length is passed explicitly because the image holds zero bytes that
    // would end a C string early. A size field that changed would also make two snapshots differ.
    std::string ShareBytes() const
    {
        const auto* p = static_cast<const char*>(const_cast<CTestPolicyHost&>(m_host).PolicyShare());
        return std::string(p, Header(p).m_ui4TotalSize);
    }

    CTestPolicyHost m_host;
    CPolicyJsonPublisher m_publisher;
};

// The access entry of user for data element, through the share reader.
bool Access(const void* share, const char* user, const char* element, stZAV_USER_LOOKUP& lookup)
{
    // Only the return value 1 counts as found; the lookup is meaningful to the callers only then.
    return zavGetUser(share, user, element, &lookup) == 1;
}
} // namespace

TEST_F(PolicyPublisher, SamplePolicyIsReadableThroughTheShareReaders)
{
    ASSERT_EQ(1, Publish(SamplePolicy())) << m_publisher.GetErrorText().c_str();
    const void* share = m_host.PolicyShare();
    const stP_POLICY_HEADER& header = Header(share);
    EXPECT_EQ(P_POLICY_MAGIC, header.m_ui4Magic);
    EXPECT_EQ(2u, header.m_ui4DataElementCount);
    EXPECT_EQ(3u, header.m_ui4UserCount);
    EXPECT_EQ(3u, header.m_ui4KeyIdKeyCount);
    EXPECT_EQ(1u, header.m_ui4TrustedAppCount);
    // Roles 3 and 7 and carol's dummy role 8.
    EXPECT_EQ(3u, header.m_ui4RoleCount);

    // One access question: may m_user do the operation m_bits with m_element? The answer 1 allows
    // it, and the refusals in the table expect -6.
    struct Case
    {
        const char* m_user;
        const char* m_element;
        unsigned m_bits;
        int m_expected;
    };
    const Case cases[] = {
        {"alice", "DE_AES", ZAV_OP_UNPROTECT, 1}, {"alice", "DE_AES", ZAV_OP_PROTECT, 1},
        {"alice", "DE_3DES", ZAV_OP_PROTECT, 1},  {"alice", "DE_3DES", ZAV_OP_UNPROTECT, -6},
        {"bob", "DE_AES", ZAV_OP_UNPROTECT, 1},   {"bob", "DE_AES", ZAV_OP_DELETE, -6},
        {"carol", "DE_AES", ZAV_OP_UNPROTECT, 1}, {"bob", "DE_3DES", ZAV_OP_PROTECT, -6},
    };
    for (const auto& c : cases)
    {
        // The lookup is zeroed for each case, so that nothing found for the previous user can
        // carry over into this one.
        stZAV_USER_LOOKUP lookup{};
        ASSERT_TRUE(Access(share, c.m_user, c.m_element, lookup)) << c.m_user;
        const unsigned char* record = nullptr;
        unsigned int index = 0;
        // zavGetTarget supplies the position of the data element, which zavCheckAccess needs to
        // pick the right entry out of the user's access entries.
        ASSERT_EQ(1, zavGetTarget(share, c.m_user, c.m_element, &record, &index));
        EXPECT_EQ(c.m_expected, zavCheckAccess(c.m_bits, &lookup, c.m_element, index))
            << c.m_user << " " << c.m_element << " " << c.m_bits;
    }
    // carol: the clear view of R_CLEAR beats R_MASKED's mask; F6 keeps the
    // stricter no-access answer (exception) instead of 1 | 3.
    stZAV_USER_LOOKUP carol{};
    ASSERT_TRUE(Access(share, "carol", "DE_AES", carol));
    const unsigned char* record = nullptr;
    unsigned int index = 0;
    ASSERT_EQ(1, zavGetTarget(share, "carol", "DE_AES", &record, &index));
    // Access entries lie one after another at 12 bytes each, so the entry for index 1 starts at
    // byte 12 and the one for index 2 at byte 24.
    const unsigned char* entry = carol.m_pAccessEntries + 12 * index;
    EXPECT_EQ(0x0E, entry[0]);
    EXPECT_EQ(0, entry[8]);
    EXPECT_EQ(1, entry[9]);
    stZAV_USER_LOOKUP bob{};
    ASSERT_TRUE(Access(share, "bob", "DE_AES", bob));
    // The index found for carol is used again for bob. That works because both ask for DE_AES, and
    // the expected bytes below hold only if the element has the same position for both users.
    const unsigned char* bobEntry = bob.m_pAccessEntries + 12 * index;
    EXPECT_EQ('*', bobEntry[8]);
    // The number sits above bit 0, which is set as a flag: 2 gives 5 in byte 4, and 4 gives 9 in
    // byte 5.
    EXPECT_EQ((2 << 1) | 1, bobEntry[4]);
    EXPECT_EQ((4 << 1) | 1, bobEntry[5]);

    // The stored keys come back in the clear.
    stP_KEY key{};
    stP_RETURNINFO info{};
    // The third argument is the position of the data element and the fourth picks one of its keys.
    // Both keys of element 0 are exported, and their first bytes differ (0xFF against 0x00), so
    // mixing up the two would be noticed.
    ASSERT_EQ(1, P_ExportKeyFromSHM(share, P_POLICY_SHM_SIZE, 0, 0, &key, &info)) << info.m_szMessage;
    ASSERT_EQ(32u, key.m_key.m_ui4Length);
    EXPECT_EQ(0xFF, key.m_key.m_abData[0]);
    ASSERT_EQ(1, P_ExportKeyFromSHM(share, P_POLICY_SHM_SIZE, 0, 1, &key, &info)) << info.m_szMessage;
    EXPECT_EQ(0x00, key.m_key.m_abData[0]);
    EXPECT_EQ(0x11, key.m_key.m_abData[1]);
}

// The two calls follow each other at once, so a stamp taken from a clock in whole seconds would
// usually repeat. The test asks for a greater stamp, not just a different one, and for the
// publisher to report the same value that it wrote to the share.
TEST_F(PolicyPublisher, TwoPublicationsInOneSecondCarryDifferentTimeStamps)
{
    ASSERT_EQ(1, Publish(SamplePolicy()));
    const uint32_t first = Header(m_host.PolicyShare()).m_ui4Timestamp;
    ASSERT_EQ(1, Publish(SamplePolicy()));
    const uint32_t second = Header(m_host.PolicyShare()).m_ui4Timestamp;
    EXPECT_GT(second, first);
    EXPECT_EQ(static_cast<long long>(second), m_publisher.GetLastUpdatedTime());
}

TEST_F(PolicyPublisher, FailedPublicationLeavesShareAndKeptImage)
{
    ASSERT_EQ(1, Publish(SamplePolicy()));
    // A copy, not a view: the share is rewritten further down, and the last checks still need the
    // header of the first image.
    const std::string before = ShareBytes();
    // A user name of 256 bytes fails late, after arrays were refilled.
    Json::Value doc;
    ASSERT_EQ(1, CJsonAccess::Parse(SamplePolicy(), doc));
    doc["users"][0]["name"] = std::string(256, 'x');
    EXPECT_EQ(-18, Publish(CJsonAccess::Write(doc)));
    // Compared inside EXPECT_TRUE so that a failure prints a short message and not two binary
    // images.
    EXPECT_TRUE(before == ShareBytes());
    // The locking-mode change rewrites the last good image, same stamp.
    ASSERT_EQ(1, m_publisher.SetLockingMode(9));
    const std::string after = ShareBytes();
    EXPECT_EQ(9u, Header(m_host.PolicyShare()).m_ui4LockingMode);
    EXPECT_EQ(Header(before.data()).m_ui4Timestamp, Header(after.data()).m_ui4Timestamp);
    EXPECT_EQ(Header(before.data()).m_ui4UserCount, Header(after.data()).m_ui4UserCount);
}

TEST_F(PolicyPublisher, HostileDocumentsAreRefusedAndLeaveThePreviousPolicy)
{
    ASSERT_EQ(1, Publish(SamplePolicy()));
    // One snapshot serves all the cases below, since each of them must leave the share as it was;
    // there is no publication in between to restore it.
    const std::string before = ShareBytes();
    struct Case
    {
        const char* m_what;
        const char* m_path; // member to replace, as "p.<name>", "de.<name>", "perm.<name>", "root.<name>"
        const char* m_value;
        // The result Publish must return. It differs by the kind of error, and 0 is expected for
        // two documents, but the share must stay unchanged whatever the value.
        int m_expected;
    };
    const Case cases[] = {
        {"negative key id", "de.currentkeyid", "-5", -1},
        {"key id beyond 32 bits", "de.currentkeyid", "5000000000", -1},
        {"string as number", "de.currentkeyid", "\"2\"", -1},
        {"object as number", "perm.noaccessoperation", "{}", -1},
        {"array as role id", "perm.roleid", "[3]", -1},
        {"empty name", "de.name", "\"\"", -1},
        {"oversize name", "de.name", "\"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\"", -16},
        {"bad hex key", "de.keys", "[{\"id\":2,\"keyvalue\":\"XYZ\"}]", -43},
        {"unknown cipher format", "de.cipherformat", "\"CT_OTHER\"", -43},
        {"unknown algorithm", "de.algorithm", "\"QID_ROT13\"", 0},
        {"policies not an array", "root.policies", "{}", 0},
        {"custom format basefrom past its code points", "root.customformats",
         "[{\"type\":1,\"basefrom\":5,\"codepoints\":[1,2,3]}]", -1},
        {"custom format code points not ascending", "root.customformats",
         "[{\"type\":1,\"basefrom\":2,\"codepoints\":[5,3]}]", -1},
        {"custom format code point above 65535", "root.customformats",
         "[{\"type\":1,\"basefrom\":1,\"codepoints\":[70000]}]", -1},
        {"root not an object", "whole", "[1,2,3]", -7},
        {"not JSON", "whole", "{\"policies\":[", -7},
    };
    for (const auto& c : cases)
    {
        std::string text;
        // These cases replace the complete text. A truncated document such as the last one cannot
        // be built by changing a parsed tree.
        if (std::string(c.m_path) == "whole")
            text = c.m_value;
        else
        {
            Json::Value doc;
            // The sample is parsed anew for each case, so a document carries one wrong member and
            // not those of the earlier cases as well.
            ASSERT_EQ(1, CJsonAccess::Parse(SamplePolicy(), doc));
            Json::Value value;
            // The replacement is JSON itself, which keeps its type: -5 becomes a number, while
            // \"2\" with its quotes becomes a string.
            ASSERT_EQ(1, CJsonAccess::Parse(c.m_value, value)) << c.m_what;
            const std::string path = c.m_path;
            // The path is split at its first dot: de.currentkeyid gives the scope de and the name
            // currentkeyid, which then replaces that member in the first data element of the first
            // policy.
            const std::string scope = path.substr(0, path.find('.'));
            const std::string name = path.substr(path.find('.') + 1);
            if (scope == "de")
                doc["policies"][0]["dataelements"][0][name] = value;
            else if (scope == "perm")
                doc["policies"][0]["roledataelementpermissions"][0][name] = value;
            else
                doc[name] = value;
            text = CJsonAccess::Write(doc);
        }
        EXPECT_EQ(c.m_expected, Publish(text)) << c.m_what;
        EXPECT_TRUE(before == ShareBytes()) << c.m_what;
    }
    // Huge arrays of junk are read without harm too.
    std::string junk = "{\"policies\":[{\"id\":1,\"dataelements\":[";
    // The comma goes before each element but the first, which keeps the text valid JSON. The
    // refusal with -1 therefore comes from the content, here the negative ids, and not from the
    // parser, whose refusals above are -7.
    for (int i = 0; i < 20000; ++i)
        junk += std::string(i ? "," : "") + "{\"id\":-1}";
    junk += "]}]}";
    EXPECT_EQ(-1, Publish(junk));
    EXPECT_TRUE(before == ShareBytes());
}

TEST_F(PolicyPublisher, PolicyWithoutApplicationsTrustsNone)
{
    ASSERT_EQ(1, Publish(SamplePolicy()));
    // The count must be 1 before the member is removed; otherwise the 0 at the end would not show
    // that the earlier application was dropped from the new image.
    ASSERT_EQ(1u, Header(m_host.PolicyShare()).m_ui4TrustedAppCount);
    Json::Value doc;
    ASSERT_EQ(1, CJsonAccess::Parse(SamplePolicy(), doc));
    doc.removeMember("applications");
    ASSERT_EQ(1, Publish(CJsonAccess::Write(doc)));
    EXPECT_EQ(0u, Header(m_host.PolicyShare()).m_ui4TrustedAppCount);
}

TEST_F(PolicyPublisher, UserOfARoleWithoutPermissionsIsLeftOut)
{
    Json::Value doc;
    ASSERT_EQ(1, CJsonAccess::Parse(SamplePolicy(), doc));
    Json::Value dave(Json::objectValue);
    dave["name"] = "dave";
    // Role 42 is given no permission here, so dave would have no access entry to offer. The
    // publication still succeeds and the user count stays at the sample's 3.
    dave["roleid"] = 42;
    doc["users"].append(dave);
    ASSERT_EQ(1, Publish(CJsonAccess::Write(doc)));
    EXPECT_EQ(3u, Header(m_host.PolicyShare()).m_ui4UserCount);
    stZAV_USER_LOOKUP lookup{};
    // The name of a user record stands at offset 8.
    EXPECT_FALSE(zavGetUser(m_host.PolicyShare(), "dave", "DE_AES", &lookup) == 1 && lookup.m_pUserRecord &&
                 std::string(reinterpret_cast<const char*>(lookup.m_pUserRecord) + 8) == "dave");
    // The users who do have permissions must still be found after one was left out of the list.
    ASSERT_EQ(1, zavGetUser(m_host.PolicyShare(), "carol", "DE_AES", &lookup));
    EXPECT_EQ("carol", std::string(reinterpret_cast<const char*>(lookup.m_pUserRecord) + 8));
}

TEST_F(PolicyPublisher, EmptyPolicyPublishesAnEmptyImage)
{
    // An empty array is a valid policy and returns 1, unlike a policies member that is no array,
    // which returns 0 and leaves the share alone.
    ASSERT_EQ(1, Publish("{\"policies\":[]}"));
    EXPECT_EQ(0u, Header(m_host.PolicyShare()).m_ui4DataElementCount);
    EXPECT_EQ(0u, Header(m_host.PolicyShare()).m_ui4UserCount);
}

namespace
{
// The number of different images the reader test publishes. ReadWhole tries the names of all of
// them, so its cost per read grows with this value.
constexpr unsigned kGenerations = 40;

// Runs from 1 to 7 and starts over: generation 0 has 1 element, 6 has 7 and 7 has 1 again.
// Neighbouring generations therefore differ in size, so a header of one with the contents of the
// next does not go unnoticed.
unsigned ElementCount(unsigned generation) { return 1 + generation % 7; }

// Generation g: user u<g> may protect with ElementCount(g) data elements
// G<g>_<k>, so every image names its own generation throughout.
std::string Generation(unsigned g)
{
    Json::Value doc;
    CJsonAccess::Parse(R"({"policies":[{"id":1,"name":"P","type":2,"roles":[{"id":1,"name":"R"}]}]})", doc);
    Json::Value& policy = doc["policies"][0];
    for (unsigned k = 0; k < ElementCount(g); ++k)
    {
        Json::Value e;
        CJsonAccess::Parse(R"({"algorithm":"QID_AES256_CBC","ivtype":"IV_NONE","checksumtype":"CHECKSUM_NONE",)"
                           R"("paddingtype":"PADDING_PKCS5","cipherformat":"CT_HEADER_FORMAT_NONE","currentkeyid":1,)"
                           R"("keys":[{"id":1,"keyvalue":"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"}]})",
                           e);
        // Ids start at 1 while the k in the name starts at 0. The permission below must use the
        // same k + 1, or it would refer to another element.
        e["id"] = k + 1;
        e["name"] = "G" + std::to_string(g) + "_" + std::to_string(k);
        policy["dataelements"].append(e);
        Json::Value p;
        CJsonAccess::Parse(R"({"policyid":1,"roleid":1,"access":"0010","audit":"00000000"})", p);
        p["dataelementid"] = k + 1;
        policy["roledataelementpermissions"].append(p);
    }
    Json::Value user;
    user["name"] = "u" + std::to_string(g);
    user["roleid"] = 1;
    doc["users"].append(user);
    return CJsonAccess::Write(doc);
}

// One read under a unit: true when the image is whole, one generation.
bool ReadWhole(const void* share)
{
    // The count comes from the header while the names come from the user and element records, so
    // comparing them ties the separate parts of the image together.
    const unsigned count = Header(share).m_ui4DataElementCount;
    unsigned matches = 0;
    for (unsigned g = 0; g < kGenerations; ++g)
    {
        const std::string user = "u" + std::to_string(g);
        const std::string prefix = "G" + std::to_string(g) + "_";
        stZAV_USER_LOOKUP lookup{};
        // Element 0 exists in each generation, which makes it a fit probe. The name in the record
        // is compared as well, since a lookup can succeed with the record of another user.
        if (zavGetUser(share, user.c_str(), (prefix + "0").c_str(), &lookup) != 1 || !lookup.m_pUserRecord ||
            std::string(reinterpret_cast<const char*>(lookup.m_pUserRecord) + 8) != user)
            continue;
        ++matches;
        if (ElementCount(g) != count)
            return false;
        // Goes one step past the end on purpose: with a count of 3, elements 0 to 2 must be found
        // and element 3 must not be.
        for (unsigned k = 0; k <= count; ++k)
        {
            const std::string element = prefix + std::to_string(k);
            const unsigned char* record = nullptr;
            unsigned index = 0;
            const bool found = zavGetTarget(share, user.c_str(), element.c_str(), &record, &index) == 1;
            if (found != (k < count))
                return false;
            if (found && zavCheckAccess(ZAV_OP_PROTECT, &lookup, element.c_str(), index) != 1)
                return false;
        }
    }
    // No match means that the user is missing, and two or more mean that users of different
    // generations stand in one image.
    return matches == 1;
}
} // namespace

TEST_F(PolicyPublisher, ReaderProcessNeverSeesATornImage)
{
    ASSERT_EQ(1, Publish(Generation(0)));
    ASSERT_TRUE(ReadWhole(m_host.PolicyShare()));
    struct stControl
    {
        std::atomic<int> m_stop;
        std::atomic<int> m_reads;
        std::atomic<int> m_torn;
    };
    // Anonymous shared memory stays common to both processes after the fork. Ordinary variables
    // would be copied, and neither side would see the other's stop flag or counters.
    void* mapped = mmap(nullptr, sizeof(stControl), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    auto* control = new (mapped) stControl{{0}, {0}, {0}};
    // The handle is copied before the fork, so the child can take units through its own copy
    // without touching the host object.
    const stP_SEMAPHORE semaphore = *m_host.PolicySemaphore()->GetHandle();
    const void* share = m_host.PolicyShare();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        stP_SEMAPHORE unit = semaphore;
        while (control->m_stop.load() == 0)
        {
            // The unit is held for the whole of ReadWhole, and the counters are updated only after
            // its release. Reading without it could overlap a publication and report a torn image
            // that the locking is meant to prevent.
            if (P_getSemaphore(&unit, nullptr) != 1)
                _exit(2);
            const bool whole = ReadWhole(share);
            P_releaseSemaphore(&unit, nullptr);
            control->m_torn += whole ? 0 : 1;
            ++control->m_reads;
        }
        // The child leaves through _exit, which skips the exit handlers and the flushing of
        // buffered output inherited from the test process. Returning would let it go on running
        // tests.
        _exit(0);
    }
    // Publish while the reader reads: each publication waits for the
    // reader's unit, so both sides take turns many times.
    while (control->m_reads.load() == 0)
        sched_yield();
    for (unsigned g = 1; g < kGenerations; ++g)
        ASSERT_EQ(1, Publish(Generation(g))) << g;
    // Sampled before the stop flag is set, so that reads made after the last publication are not
    // counted as made during it.
    const int readsDuring = control->m_reads.load();
    control->m_stop = 1;
    int status = 0;
    // Waiting for the child first makes the counters final. The exit status is checked too,
    // because a child that failed to get the semaphore ends with 2 and would otherwise look like
    // one that saw no torn image.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(readsDuring, 0);
    EXPECT_EQ(0, control->m_torn.load()) << "of " << control->m_reads.load() << " reads";
    munmap(mapped, sizeof(stControl));
}

namespace
{
// One key length tried with one algorithm, and whether the key is expected to reach the share.
struct KeyCase
{
    const char* m_szAlgorithm;
    unsigned m_bytes;
    bool m_published;
};

// A policy with one data element per case, named DE_<index>, whose one key
// has that many bytes.
std::string KeyLengthPolicy(const std::vector<KeyCase>& cases)
{
    std::string elements;
    std::string permissions;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::string hex;
        // Each byte is two hex digits, so a length of 2 gives 5A5A.
        for (unsigned b = 0; b < cases[i].m_bytes; ++b)
            hex += "5A";
        // The same number serves as data element id, key id and current key id. Case 0 has 10,
        // case 1 has 11, and so on, which keeps the ids unique.
        const std::string id = std::to_string(10 + i);
        elements += std::string(i ? "," : "") + "{\"id\": " + id + ", \"name\": \"DE_" + std::to_string(i) +
                    "\", \"algorithm\": \"" + cases[i].m_szAlgorithm +
                    "\", \"ivtype\": \"IV_NONE\", \"checksumtype\": \"CHECKSUM_NONE\", \"paddingtype\": "
                    "\"PADDING_PKCS5\", \"cipherformat\": \"CT_HEADER_FORMAT_NONE\", \"currentkeyid\": " +
                    id + ", \"type\": 1, \"keys\": [{\"id\": " + id + ", \"keyvalue\": \"" + hex + "\"}]}";
        permissions += std::string(i ? "," : "") + "{\"policyid\": 1, \"roleid\": 3, \"dataelementid\": " + id +
                       ", \"access\": \"1110\", \"audit\": \"00000000\", \"noaccessoperation\": 0}";
    }
    return "{\"policies\": [{\"id\": 1, \"name\": \"P1\", \"type\": 1, \"dataelements\": [" + elements +
           "], \"roles\": [{\"id\": 3, \"name\": \"R\"}], \"roledataelementpermissions\": [" + permissions +
           "]}], \"users\": [{\"name\": \"alice\", \"roleid\": 3}]}";
}
} // namespace

// A key whose length does not fit its algorithm would be used padded with
// zeros: it is left out with a SEVERE line naming the data element, and the
// element's calls fail for want of a key.
TEST_F(PolicyPublisher, KeysThatDoNotFitTheirAlgorithmAreNotPublished)
{
    // Both directions are covered: 31 bytes are too few for QID_AES256_CBC, and 32 are too many
    // for QID_AES128_CUSP. Six of the fifteen keys fit.
    const std::vector<KeyCase> cases = {
        {"QID_AES256_CBC", 2, false},  {"QID_AES256_CBC", 31, false}, {"QID_AES256_CBC", 32, true},
        {"QID_AES256_FCE", 16, false}, {"QID_AES128_CBC", 15, false}, {"QID_AES128_CBC", 16, true},
        {"QID_AES128_CUSP", 32, false}, {"QID_3DES_CBC", 16, false},  {"QID_3DES_CBC", 24, true},
        {"QID_DES_CBC", 4, false},     {"QID_DES_CBC", 8, true},      {"QID_SHA1_HMAC", 8, false},
        {"QID_SHA1_HMAC", 20, true},   {"QID_FPE", 20, false},        {"QID_FPE", 32, true},
    };
    ASSERT_EQ(1, Publish(KeyLengthPolicy(cases))) << m_publisher.GetErrorText().c_str();
    const void* share = m_host.PolicyShare();
    const stP_POLICY_HEADER& header = Header(share);
    // Leaving out a key does not leave out its data element: all fifteen must be in the image.
    ASSERT_EQ(cases.size(), header.m_ui4DataElementCount);
    unsigned published = 0;
    for (unsigned index = 0; index < header.m_ui4DataElementCount; ++index)
    {
        stP_DATAELEMENT_KEY record{};
        memcpy(&record, static_cast<const char*>(share) + header.m_ui4DataElementOffset + index * sizeof(record),
               sizeof(record));
        const std::string name(record.m_szName);
        // The case is found through the number in the name, so DE_12 leads to case 12. The test
        // does not depend on the order in which the elements are stored.
        const KeyCase& c = cases[std::stoul(name.substr(3))];
        const std::string label = name + " " + c.m_szAlgorithm + " " + std::to_string(c.m_bytes);
        stP_KEY key{};
        stP_RETURNINFO info{};
        const int exported = P_ExportKeyFromSHM(share, P_POLICY_SHM_SIZE, index, 0, &key, &info);
        if (c.m_published)
        {
            ++published;
            EXPECT_EQ(1, exported) << label << ": " << info.m_szMessage;
            EXPECT_EQ(c.m_bytes, key.m_key.m_ui4Length) << label;
        }
        else
        {
            EXPECT_NE(1, exported) << label;
            EXPECT_EQ(0u, record.m_ui4KeyLength) << label;
        }
        bool logged = false;
        // The word after the name is part of the search text; without it the line for DE_10 would
        // also count for DE_1.
        for (const auto& entry : m_host.m_deployLog)
            logged = logged || (entry.first == eLogLevelTag::SEVERE &&
                                entry.second.find("of data element " + name + " has") != std::string::npos);
        EXPECT_EQ(!c.m_published, logged) << label;
    }
    // The header counts only the keys that were really stored, not one per data element.
    EXPECT_EQ(published, header.m_ui4KeyIdKeyCount);
}

// Audit bytes 2 (success) and 3 (failure) of an access entry: type 1 takes
// the first 8 characters and the rest, every other type the two halves,
// each extended with "0000".
TEST_F(PolicyPublisher, AuditBytesFollowThePolicyType)
{
    const struct
    {
        const char* m_szType;
        const char* m_szAudit;
        unsigned m_success;
        unsigned m_failure;
    } cases[] = {
        {"1", "11110000", 0x2B, 0x00}, {"1", "1111000011110000", 0x2B, 0x2B}, {"2", "11110000", 0x0F, 0x00},
        {"2", "00001111", 0x00, 0x0F}, {"3", "1111", 0x0A, 0x0A},             {"4", "110011", 0x0A, 0x03},
        {"3", "", 0x00, 0x00},
    };
    for (const auto& c : cases)
    {
        std::string policy = SamplePolicy();
        // The first type member is replaced, and 9 is the length of the text searched for. If the
        // sample no longer contained it, find would return npos and replace would throw, so the
        // test cannot pass on an unchanged policy.
        policy.replace(policy.find("\"type\": 2"), 9, std::string("\"type\": ") + c.m_szType);
        const std::string audit = "\"dataelementid\": 5, \"access\": \"1110\", \"audit\": \"11110000\"";
        // The search text includes data element 5 and the access string, so the audit value of
        // that permission is changed and not that of another.
        policy.replace(policy.find(audit), audit.size(),
                       std::string("\"dataelementid\": 5, \"access\": \"1110\", \"audit\": \"") + c.m_szAudit + "\"");
        ASSERT_EQ(1, Publish(policy)) << m_publisher.GetErrorText().c_str();
        const void* share = m_host.PolicyShare();
        stZAV_USER_LOOKUP alice{};
        ASSERT_TRUE(Access(share, "alice", "DE_AES", alice));
        const unsigned char* record = nullptr;
        unsigned int index = 0;
        ASSERT_EQ(1, zavGetTarget(share, "alice", "DE_AES", &record, &index));
        const unsigned char* entry = alice.m_pAccessEntries + 12 * index;
        // For type 4, 110011 splits into 110 and 011. With the zeros added these give 0x0A for
        // success and 0x03 for failure.
        EXPECT_EQ(c.m_success, entry[2]) << c.m_szType << " " << c.m_szAudit;
        EXPECT_EQ(c.m_failure, entry[3]) << c.m_szType << " " << c.m_szAudit;
    }
}
