/*
 * Exercises a registry of cipher handlers: creation by id, lookup by id, which handler is active,
 * and when observers are told. The fixture attaches a recorder to its manager, and the recorder
 * asks the manager for the active handler during each notification. The recorded ids therefore
 * show both how often observers were called and what state they saw. Keys are given either as
 * buffers or as a key file with its master key.
 */
#include "cbaseobserver.h"
#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "cmasterkey.h"
#include "cryptotestsession.h"
#include "zavtesttempdir.h"

#include <future>
#include <vector>

namespace
{

// Records the active handler's KEK id at each notification.
class CActiveRecorder : public CBaseObserver
{
public:
    explicit CActiveRecorder(CCryptographyManager& manager) : m_manager(manager) {}
    int Update(const CBaseSubject*) override
    {
        // This calls back into the manager from inside its notification, so the manager must allow
        // that; a non-recursive lock held across both calls would deadlock.
        CBaseHandler* active = nullptr;
        m_manager.GetActiveCipherHandler(&active);
        // With no active handler an empty string is stored, so the number of entries still equals
        // the number of notifications.
        m_seen.push_back(active != nullptr ? static_cast<CCipherHandler*>(active)->GetKekID().c_str() : "");
        return 1;
    }
    std::vector<std::string> m_seen;

private:
    CCryptographyManager& m_manager;
};

class CryptographyManagerTest : public CryptoSessionTest
{
protected:
    void SetUp() override
    {
        CryptoSessionTest::SetUp();
        m_manager.Attach(&m_recorder);
    }

    // Returns null when nothing is active. The tests dereference the result directly, so they
    // activate a handler first.
    static CCipherHandler* Active(CCryptographyManager& manager)
    {
        CBaseHandler* active = nullptr;
        manager.GetActiveCipherHandler(&active);
        return static_cast<CCipherHandler*>(active);
    }

    CCryptographyManager m_manager{nullptr};
    CActiveRecorder m_recorder{m_manager};
};

TEST_F(CryptographyManagerTest, ActivationAndNotifications)
{
    // Starts as a non-null dummy, never dereferenced, so the null check below proves that the
    // failed call wrote to it.
    CBaseHandler* out = reinterpret_cast<CBaseHandler*>(1);
    EXPECT_EQ(m_manager.GetActiveCipherHandler(nullptr), -1);
    EXPECT_EQ(m_manager.GetActiveCipherHandler(&out), -8);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(m_manager.CreateCipherHandler("first", Key32(1), 1), 1);
    // A last argument of 0 stores the handler without activating it, and observers are not called.
    ASSERT_EQ(m_manager.CreateCipherHandler("second", Key32(2), 0), 1);
    EXPECT_STREQ(Active(m_manager)->GetKekID().c_str(), "first");
    EXPECT_EQ(m_recorder.m_seen, std::vector<std::string>{"first"});

    // Known ids: -5, the key given is ignored, and the observers hear of it.
    EXPECT_EQ(m_manager.CreateCipherHandler("second", Key32(9), 1), -5);
    EXPECT_STREQ(Active(m_manager)->GetKekID().c_str(), "second");
    // Trace: creating "first" records "first", repeating "second" with 1 records "second", and
    // this call with 0 changes nothing but still notifies, so "second" is recorded again.
    EXPECT_EQ(m_manager.CreateCipherHandler("first", Key32(9), 0), -5);
    EXPECT_STREQ(Active(m_manager)->GetKekID().c_str(), "second");
    EXPECT_EQ(m_recorder.m_seen, (std::vector<std::string>{"first", "second", "second"}));

    CByteBuffer key;
    ASSERT_EQ(m_manager.GetCipherHandler("second")->GetKey(key), 1);
    EXPECT_EQ(key, Key32(2));
}

TEST_F(CryptographyManagerTest, LookupsAndRefusedCreations)
{
    EXPECT_EQ(m_manager.CreateCipherHandler("short", CByteBuffer(Key32().GetData(), 16), 1), -1);
    EXPECT_EQ(m_manager.GetCipherHandler("short"), nullptr);
    EXPECT_EQ(m_manager.CreateCipherHandler("", Key32(), 1), -1);
    EXPECT_TRUE(m_recorder.m_seen.empty());

    ASSERT_EQ(m_manager.CreateCipherHandler("kek", Key32(), 0), 1);
    EXPECT_EQ(m_manager.GetCipherHandler(""), nullptr);
    CBaseHandler* out = nullptr;
    EXPECT_EQ(m_manager.GetCipherHandler("kek", nullptr), -1);
    EXPECT_EQ(m_manager.GetCipherHandler("kek", &out), 1);
    EXPECT_EQ(out, m_manager.GetCipherHandler("kek"));
    // Ids are case-sensitive, and a failed lookup clears the pointer left by the successful one.
    EXPECT_EQ(m_manager.GetCipherHandler("KEK", &out), -8);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_manager.GetActiveCipherHandler(&out), -8);
    EXPECT_EQ(m_manager.CreateCipherHandler(nullptr), -1);
}

TEST_F(CryptographyManagerTest, ConcurrentCreationsOfOneIdMakeOneHandler)
{
    std::vector<std::future<int>> creators;
    for (int i = 0; i < 6; ++i)
    {
        // The async policy forces real threads; deferred tasks would run one after another inside
        // get(). The index is captured by value because the loop changes it.
        creators.push_back(std::async(std::launch::async, [this, i]
                                      { return m_manager.CreateCipherHandler("shared", Key32(i), 1); }));
    }
    int created = 0, existing = 0;
    for (auto& c : creators)
    {
        const int rc = c.get();
        created += rc == 1;
        existing += rc == -5;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(existing, 5);
    // The -5 calls notify too, hence six entries. The vector has no lock of its own, so the
    // manager must notify one call at a time.
    EXPECT_EQ(m_recorder.m_seen.size(), 6u);
}

TEST_F(CryptographyManagerTest, KeyFilePathStoresWithoutActivating)
{
    CZavTestTempDir dir;
    const std::string masterFile = dir / "master.bin";
    const std::string keyFile = dir / "repository.key";
    WriteKeyFiles(Key32(5), masterFile, keyFile);
    CByteBuffer masterBytes;
    ASSERT_EQ(CMasterKey::LoadFromFile(masterFile.c_str(), masterBytes), 1);
    PString masterHex;
    masterBytes.ToHex(masterHex);

    ASSERT_EQ(m_manager.CreateCipherHandler("filed", Key32(5), 1), 1);
    CCipherHandler* first = m_manager.GetCipherHandler("filed");
    // Unlike the buffer form, the file form returns 1 for a known id and replaces its entry
    // instead of answering -5.
    ASSERT_EQ(m_manager.CreateCipherHandler("filed", keyFile.c_str(), masterFile.c_str(), "first", "second",
                                            "", false),
              1);
    // The master key is given here as hex text, with its file path left empty.
    ASSERT_EQ(m_manager.CreateCipherHandler("hex", keyFile.c_str(), "", "first", "second", masterHex, false),
              1);
    // Replaced, but still the active handler and still usable.
    CCipherHandler* replaced = m_manager.GetCipherHandler("filed");
    EXPECT_NE(replaced, first);
    EXPECT_EQ(Active(m_manager), first);
    PString a, b, c;
    // Equal ciphertexts for the same text show that all three handlers hold the same key,
    // whichever way it arrived.
    ASSERT_EQ(first->Encrypt(a, PString("x")), 1);
    ASSERT_EQ(replaced->Encrypt(b, PString("x")), 1);
    ASSERT_EQ(m_manager.GetCipherHandler("hex")->Encrypt(c, PString("x")), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(m_recorder.m_seen.size(), 1u);

    EXPECT_EQ(m_manager.CreateCipherHandler("bad", keyFile.c_str(), masterFile.c_str(), "first", "wrong", "",
                                            false),
              -204);
    EXPECT_EQ(m_manager.GetCipherHandler("bad"), nullptr);
    ASSERT_EQ(m_manager.CreateCipherHandler("none", "", "", "", "", "", true), 1);
    EXPECT_NE(m_manager.GetCipherHandler("none"), nullptr);
}

} // namespace
