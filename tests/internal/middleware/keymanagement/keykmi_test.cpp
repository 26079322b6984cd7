#include "keykmi.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keyplugintestdir.h"

namespace
{
class KeyKmi : public ::testing::Test
{
protected:
    // Unloads whatever a test left loaded, also after a failed assertion. It runs before the
    // members are destroyed, so the module directory still exists at that point.
    void TearDown() override
    {
        if (m_module != nullptr)
        {
            EXPECT_EQ(keyKMIUnLoad(&m_module, &m_info), 1);
        }
    }

    // Works on the fixture's record, which must be null beforehand, since a load over a filled
    // record is refused.
    int Load(const std::string& path) { return keyKMILoad(&m_module, path.c_str(), &m_info); }

    // Returns the names in the order readdir gives them, so callers that expect several entries
    // have to sort. Hidden files are reported too, which lets a leftover temporary file show up. A
    // folder that cannot be opened gives an empty list.
    std::vector<std::string> StoreEntries() const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(m_dir.Store().c_str());
        for (dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir))
        {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            {
                names.push_back(e->d_name);
            }
        }
        if (dir != nullptr)
        {
            closedir(dir);
        }
        return names;
    }

    CKeyPluginTestDir m_dir;
    stKMI_MODULE* m_module = nullptr;
    stP_RETURNINFO m_info = {};
};
} // namespace

TEST_F(KeyKmi, LoadResolvesAllFiveEntryPoints)
{
    ASSERT_EQ(Load("./keyinternal.plm"), 1);
    ASSERT_NE(m_module, nullptr);
    EXPECT_NE(m_module->pvModule, nullptr);
    EXPECT_NE(m_module->pfOpenSession, nullptr);
    EXPECT_NE(m_module->pfCloseSession, nullptr);
    EXPECT_NE(m_module->pfCreateKey, nullptr);
    EXPECT_NE(m_module->pfGetKey, nullptr);
    EXPECT_NE(m_module->pfSetKey, nullptr);

    // A second load on a filled record is refused and leaves it loaded.
    stKMI_MODULE* before = m_module;
    // The path names a module that loads well in other tests, so the -1 comes from the record
    // being in use. The old record must stay in place, or TearDown could no longer unload it.
    EXPECT_EQ(Load("./keyhsm.plm"), -1);
    EXPECT_STREQ(m_info.m_szMessage, "Invalid parameter!");
    EXPECT_EQ(m_module, before);
}

TEST_F(KeyKmi, FailedLoadsLeaveNoRecord)
{
    // Refusal of a module in a folder that others may write.
    const std::string open = m_dir / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // The mode passed to mkdir is reduced by the process umask, so chmod is needed to make the
    // folder writable for others.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    // A hard link to the module that loads from the test directory. The file is the same, so the
    // folder is what causes the refusal.
    ASSERT_EQ(link((m_dir / "keyinternal.plm").c_str(), (open + "/keyinternal.plm").c_str()), 0);

    // The codes tell the causes apart: 0 for the module ./kmifourentries.plm, -8 for a missing
    // file, -1 for an empty path and -6 for a location that is not accepted. "keyinternal.plm"
    // gets -6 although "./keyinternal.plm" loads, so the path needs its folder part.
    const struct
    {
        std::string path;
        int result;
    } cases[] = {
        {"./kmifourentries.plm", 0},     {"./absent.plm", -8}, {"", -1}, {"keyinternal.plm", -6},
        {open + "/keyinternal.plm", -6},
    };
    for (const auto& c : cases)
    {
        // Clears the message of the previous row, so a non-empty text must come from this load.
        memset(&m_info, 0, sizeof(m_info));
        EXPECT_EQ(Load(c.path), c.result) << c.path;
        EXPECT_EQ(m_module, nullptr) << c.path;
        EXPECT_NE(m_info.m_szMessage[0], 0) << c.path;
    }
    // Still reads the message of the last row, the writable folder, so that row has to stay at the
    // end of the table.
    EXPECT_NE(std::string(m_info.m_szMessage).find("open"), std::string::npos) << m_info.m_szMessage;

    EXPECT_EQ(keyKMILoad(nullptr, "./keyinternal.plm", &m_info), -1);
    // The failed loads left the record pointer null, and there is nothing to unload.
    EXPECT_EQ(keyKMIUnLoad(&m_module, &m_info), -1);
    EXPECT_STREQ(m_info.m_szMessage, "Invalid parameter!");
    EXPECT_EQ(keyKMIUnLoad(nullptr, &m_info), -1);
}

TEST_F(KeyKmi, WrappersRefuseMissingRecordsAndSessions)
{
    char keyId[KMI_BUFFER_SIZE] = {};
    unsigned char key[KMI_BUFFER_SIZE] = {};
    uint32_t length = 0;
    void* session = nullptr;
    EXPECT_EQ(keyKMIOpenSession(nullptr, "", 0, &session), -1);
    EXPECT_EQ(keyKMICloseSession(nullptr, &session), -1);

    ASSERT_EQ(Load("./keyinternal.plm"), 1);
    EXPECT_EQ(keyKMIOpenSession(m_module, "", 0, nullptr), -1);
    EXPECT_EQ(keyKMICloseSession(m_module, nullptr), -1);
    // The record is loaded here, so -1 is the answer to the missing session alone. The length must
    // remain 0 after the refusal.
    EXPECT_EQ(keyKMICreateKey(m_module, nullptr, 11, 0, 0, 2, keyId, sizeof(keyId), "", 0, "", 0, "", 0, key,
                              sizeof(key), &length),
              -1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(keyKMIGetKey(m_module, nullptr, "a", 1, "", 0, "", 0, "", 0, key, sizeof(key), &length), -1);
    EXPECT_EQ(keyKMISetKey(m_module, nullptr, "a", 1, key, 1), -1);

    // A record without an entry point's address.
    stKMI_MODULE empty = {};
    // The handle only has to be non-null to pass as a session. With no entry point address in the
    // record there is nothing to call, and the wrappers answer 0 instead of the -1 used for bad
    // parameters.
    void* handle = &empty;
    EXPECT_EQ(keyKMIOpenSession(&empty, "", 0, &handle), 0);
    EXPECT_EQ(keyKMICreateKey(&empty, handle, 11, 0, 0, 2, keyId, sizeof(keyId), "", 0, "", 0, "", 0, key,
                              sizeof(key), &length),
              0);
    EXPECT_EQ(keyKMISetKey(&empty, handle, "a", 1, key, 1), 0);
}

TEST_F(KeyKmi, StandInMakesKeysOfTheAlgorithmsLength)
{
    ASSERT_EQ(Load("./keyinternal.plm"), 1);
    void* session = nullptr;
    // No store folder is passed, so keys made in this session are handed to the caller and not
    // kept.
    ASSERT_EQ(keyKMIOpenSession(m_module, "", 0, &session), 1);
    // Pairs an algorithm id with the expected key length in bytes: 11 (AES-256) gives 32, 1
    // (AES-128) gives 16, and 31 and 21 (triple DES and DES) both give 24. The ids 45 and 120 are
    // refused with -9 and a length of 0.
    const struct
    {
        uint32_t algorithm;
        int result;
        uint32_t length;
    } cases[] = {{11, 1, 32}, {1, 1, 16},   {31, 1, 24}, {21, 1, 24},
                 {46, 1, 32}, {116, 1, 32}, {45, -9, 0}, {120, -9, 0}};
    for (const auto& c : cases)
    {
        // The buffers are declared inside the loop, so each row starts from zeros and cannot pass
        // on the output of the row before.
        char keyId[KMI_BUFFER_SIZE] = {};
        unsigned char key[KMI_BUFFER_SIZE] = {};
        uint32_t length = 0;
        EXPECT_EQ(keyKMICreateKey(m_module, session, c.algorithm, 0, 0, 2, keyId, sizeof(keyId), "", 0, "", 0,
                                  "", 0, key, sizeof(key), &length),
                  c.result)
            << c.algorithm;
        EXPECT_EQ(length, c.length) << c.algorithm;
        if (c.result == 1)
        {
            // rfind with position 0 tests for a prefix only. The generated id is that prefix of 4
            // characters plus 32 more.
            EXPECT_EQ(std::string(keyId).rfind("INT-", 0), 0u) << keyId;
            EXPECT_EQ(strlen(keyId), 36u);
        }
    }
    // Nothing is kept by a session without a store.
    unsigned char key[KMI_BUFFER_SIZE] = {};
    uint32_t length = 0;
    EXPECT_EQ(keyKMIGetKey(m_module, session, "INT-0", 5, "", 0, "", 0, "", 0, key, sizeof(key), &length),
              -8);
    ASSERT_EQ(keyKMICloseSession(m_module, &session), 1);
    // Closing takes the address of the session pointer and sets it to null, so the caller is not
    // left with a stale handle.
    EXPECT_EQ(session, nullptr);
}

TEST_F(KeyKmi, StandInKeepsKeysInPrivateFiles)
{
    ASSERT_EQ(Load("./keyhsm.plm"), 1);
    void* session = nullptr;
    const std::string store = m_dir.Store();
    // The session data is the path of the store folder, which turns on keeping keys as files.
    ASSERT_EQ(keyKMIOpenSession(m_module, store.c_str(), static_cast<uint32_t>(store.size()), &session), 1);

    char keyId[KMI_BUFFER_SIZE] = {};
    unsigned char created[KMI_BUFFER_SIZE] = {};
    uint32_t createdLength = 0;
    ASSERT_EQ(keyKMICreateKey(m_module, session, 11, 0, 0, 2, keyId, sizeof(keyId), "", 0, "", 0, "", 0,
                              created, sizeof(created), &createdLength),
              1);
    const std::vector<std::string> entries = StoreEntries();
    ASSERT_EQ(entries.size(), 1u); // no temporary file left behind
    EXPECT_EQ(entries[0], std::string(keyId) + ".key");
    struct stat st;
    ASSERT_EQ(stat((store + "/" + entries[0]).c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0600 means that only the owner
    // may read or write the key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    unsigned char fetched[KMI_BUFFER_SIZE] = {};
    uint32_t fetchedLength = 0;
    ASSERT_EQ(keyKMIGetKey(m_module, session, keyId, static_cast<uint32_t>(strlen(keyId)), "", 0, "", 0, "",
                           0, fetched, sizeof(fetched), &fetchedLength),
              1);
    // Lengths are compared first, so memcmp does not run over a shorter result.
    ASSERT_EQ(fetchedLength, createdLength);
    EXPECT_EQ(memcmp(fetched, created, createdLength), 0);

    // Five bytes instead of the created length: the later read must report 5, which shows that the
    // new value replaced the old one entirely.
    const unsigned char replaced[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(keyKMISetKey(m_module, session, keyId, static_cast<uint32_t>(strlen(keyId)), replaced, 5), 1);
    // Offers a buffer of 4 bytes for a 5 byte key and expects -16. The same call with the full
    // buffer succeeds afterwards, so the refusal did not harm the stored key.
    ASSERT_EQ(keyKMIGetKey(m_module, session, keyId, static_cast<uint32_t>(strlen(keyId)), "", 0, "", 0, "",
                           0, fetched, 4, &fetchedLength),
              -16);
    ASSERT_EQ(keyKMIGetKey(m_module, session, keyId, static_cast<uint32_t>(strlen(keyId)), "", 0, "", 0, "",
                           0, fetched, sizeof(fetched), &fetchedLength),
              1);
    EXPECT_EQ(fetchedLength, 5u);
    EXPECT_EQ(memcmp(fetched, replaced, 5), 0);
    EXPECT_EQ(StoreEntries().size(), 1u);

    // Key ids name files: anything that could leave the folder is refused.
    for (const char* id : {"../escape", "a/b", ".hidden", ""})
    {
        // The file name is the id plus ".key", so "../escape" would climb out of the folder and
        // "a/b" would point into another one. These ids give -1, while a well-formed id that is
        // not stored gives -8 below.
        EXPECT_EQ(keyKMISetKey(m_module, session, id, static_cast<uint32_t>(strlen(id)), replaced, 5), -1)
            << id;
    }
    EXPECT_EQ(keyKMIGetKey(m_module, session, "unknown", 7, "", 0, "", 0, "", 0, fetched, sizeof(fetched),
                           &fetchedLength),
              -8);
    ASSERT_EQ(keyKMICloseSession(m_module, &session), 1);
    // 15 is the length of the path text. A missing folder gives -8, whereas the existing folder
    // that the group may write gives -6 further down.
    EXPECT_EQ(keyKMIOpenSession(m_module, "/no/such/folder", 15, &session), -8);
    ASSERT_EQ(chmod(store.c_str(), 0770), 0);
    EXPECT_EQ(keyKMIOpenSession(m_module, store.c_str(), static_cast<uint32_t>(store.size()), &session), -6);
    EXPECT_EQ(session, nullptr);
}

TEST_F(KeyKmi, StandInNeverCreatesOverAStoredKey)
{
    ASSERT_EQ(Load("./keyhsm.plm"), 1);
    const std::string store = m_dir.Store();
    const uint32_t storeLength = static_cast<uint32_t>(store.size());
    void* session = nullptr;
    ASSERT_EQ(keyKMIOpenSession(m_module, store.c_str(), storeLength, &session), 1);
    // Holds the results of one create call. Each creator gets its own, so the threads share no
    // output buffer. The initial rc of 0 is neither success nor the expected refusal, so a creator
    // that did not run would upset the counts.
    struct stCreated
    {
        int rc = 0;
        char keyId[KMI_BUFFER_SIZE] = {};
        unsigned char key[KMI_BUFFER_SIZE] = {};
        uint32_t length = 0;
    };
    // Passes the wanted key id along, unlike the create calls in the tests above, which leave it
    // empty and get a generated id. The session is a parameter so that each thread can use its
    // own.
    auto create = [this](void* on, const char* id, stCreated& out) {
        out.rc = keyKMICreateKey(m_module, on, 11, 0, 0, 2, out.keyId, sizeof(out.keyId), "", 0, "", 0, id,
                                 static_cast<uint32_t>(strlen(id)), out.key, sizeof(out.key), &out.length);
    };
    // Reads through the first session and copies by length, so zero bytes inside a key are kept in
    // the comparison.
    auto stored = [&](const char* id, std::string& key) {
        unsigned char bytes[KMI_BUFFER_SIZE] = {};
        uint32_t length = 0;
        const int rc = keyKMIGetKey(m_module, session, id, static_cast<uint32_t>(strlen(id)), "", 0, "", 0, "",
                                    0, bytes, sizeof(bytes), &length);
        key.assign(reinterpret_cast<const char*>(bytes), length);
        return rc;
    };

    stCreated first;
    create(session, "datastore-7", first);
    ASSERT_EQ(first.rc, 1);
    stCreated second;
    create(session, "datastore-7", second);
    EXPECT_EQ(second.rc, -5);
    // A refused create must hand out neither a key nor an id, or the caller could go on with a key
    // that is not the stored one.
    EXPECT_EQ(second.length, 0u);
    EXPECT_EQ(second.keyId[0], 0);
    std::string kept;
    ASSERT_EQ(stored("datastore-7", kept), 1);
    EXPECT_EQ(kept, std::string(reinterpret_cast<const char*>(first.key), first.length));

    // Creators of one id in parallel, each with its own session: one gets
    // the id, the others are refused, and the stored key is the winner's.
    constexpr int kCreators = 8;
    std::vector<void*> sessions(kCreators, nullptr);
    // All sessions are opened here on the main thread, before any race starts, because ASSERT_EQ
    // leaves only the function it stands in.
    for (void*& s : sessions)
    {
        ASSERT_EQ(keyKMIOpenSession(m_module, store.c_str(), storeLength, &s), 1);
    }
    // Sized in full before the threads start, so the vector does not reallocate while they write
    // to their own elements.
    std::vector<stCreated> raced(kCreators);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kCreators; ++i)
        {
            // The index is captured by value, since the loop variable changes while the threads
            // run. The rest can be captured by reference because the threads are joined before
            // those variables go away.
            threads.emplace_back([&, i] { create(sessions[i], "raced", raced[i]); });
        }
        for (std::thread& t : threads)
        {
            // The results may be read only after the join, which also makes each thread's writes
            // visible here.
            t.join();
        }
    }
    const auto winner =
        std::find_if(raced.begin(), raced.end(), [](const stCreated& c) { return c.rc == 1; });
    ASSERT_NE(winner, raced.end());
    // One winner and seven refusals with -5 add up to the eight creators, so no other outcome is
    // allowed.
    EXPECT_EQ(std::count_if(raced.begin(), raced.end(), [](const stCreated& c) { return c.rc == -5; }),
              kCreators - 1);
    // The key is fetched through the first session, which took no part in the race, so the
    // comparison is with what is really in the store.
    ASSERT_EQ(stored("raced", kept), 1);
    EXPECT_EQ(kept, std::string(reinterpret_cast<const char*>(winner->key), winner->length));
    // Neither a temporary file nor a stray name is left behind.
    std::vector<std::string> entries = StoreEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"datastore-7.key", "raced.key"}));

    // Both the creators' sessions and the first one are closed before TearDown unloads the module,
    // because closing calls into the module's code.
    for (void*& s : sessions)
    {
        EXPECT_EQ(keyKMICloseSession(m_module, &s), 1);
    }
    EXPECT_EQ(keyKMICloseSession(m_module, &session), 1);
}
