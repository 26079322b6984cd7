/*
 * Follows a CMasterKey through its uses: created with three shares, rebuilt from two of them,
 * exported and imported under two texts, and saved to and loaded from files. Whether two objects
 * hold the same key is judged by Unwraps, which wraps a data key under one and opens it under the
 * other. The fixture brings up the library, then the provider, then a session for those data keys.
 */
#include "ccryptoprovider.h"
#include "cmasterkey.h"
#include "cptlibenv.h"
#include "zavtesttempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace
{

// The member order matters: m_lib is declared before m_provider, so it is constructed first and
// destroyed last. The session is opened in SetUp, once the provider is initialized, and closed in
// TearDown, before the members are destroyed.
class MasterKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_provider.Initialize(), 1);
        stCptProvNode* node = nullptr;
        m_provider.GetHandle(node);
        ASSERT_EQ(cptOpenSession(node, &m_session), 1);
    }
    void TearDown() override { cptCloseSession(m_session); }

    // 1 when a data key wrapped under one master key opens under the other.
    int Unwraps(const CMasterKey& wrapper, const CMasterKey& opener)
    {
        // These two handles stay with the master keys and are not destroyed here, unlike data and
        // back, which this method creates itself.
        stCptKeyNode* wrapKey = nullptr;
        stCptKeyNode* openKey = nullptr;
        wrapper.GetKeyHandle(wrapKey);
        opener.GetKeyHandle(openKey);
        stCptKeyProps props = {CPT_KEY_AES256, CPT_EXPORT_ENCRYPTED, 0, "", ""};
        // Only ten bytes are listed; the language fills the other 22 with zeros to make up the 32
        // bytes of an AES-256 key.
        const uint8_t value[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        stCptKeyNode* data = nullptr;
        EXPECT_EQ(cptSetKey(m_session, &props, value, sizeof(value), nullptr, &data), 1);
        uint8_t bytes[512];
        // Goes in with the full 512 bytes as its length, the room offered to the export.
        stCptBlob blob = {sizeof(bytes), bytes};
        const stCptExportPar exportPar = {CPT_EXPORT_ENCRYPTED, wrapKey, nullptr};
        EXPECT_EQ(cptExportKey(data, &exportPar, &blob, 1), 1);
        // The data key is gone before the import, so back has to come out of the wrapped bytes.
        cptDestroyKey(data, nullptr, nullptr);
        const stCptImportPar importPar = {openKey, 0, ""};
        stCptKeyNode* back = nullptr;
        // The code is returned instead of being checked here, because one caller expects the
        // import to fail.
        const int rc = cptImportKey(m_session, &blob, 1, &importPar, nullptr, &back);
        if (rc == 1)
        {
            cptDestroyKey(back, nullptr, nullptr);
        }
        return rc;
    }

    CCptLibStart m_lib;
    CCryptoProvider m_provider;
    stCptSsnNode* m_session = nullptr;
    CZavTestTempDir m_dir;
};

TEST_F(MasterKeyTest, AnyTwoSharesRebuildTheKey)
{
    CMasterKey original;
    CByteBuffer shares[3];
    unsigned int shareLength = 0;
    // With 0, Create makes a new key and fills the three shares and their common length; with 1 it
    // reads shares and rebuilds the key.
    ASSERT_EQ(original.Create(&m_provider, 0, "Master", shareLength, shares[0], shares[1], shares[2]), 1);
    ASSERT_GT(shareLength, 0u);
    for (const CByteBuffer& s : shares)
    {
        EXPECT_EQ(s.GetCount(), shareLength);
    }
    CMasterKey other;
    CByteBuffer o1, o2, o3;
    ASSERT_EQ(other.Create(&m_provider, 0, "Master", shareLength, o1, o2, o3), 1);
    // An unrelated key must fail to open the blob; without this, the successes below would prove
    // nothing about the keys being equal.
    EXPECT_NE(Unwraps(original, other), 1);

    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(std::to_string(p[0]) + std::to_string(p[1]));
        // The shares are copied for each round, so the originals stay as Create made them. The
        // buffer without storage fills the third place, and only two shares take part.
        CByteBuffer a = shares[p[0]], b = shares[p[1]], none(0u);
        CMasterKey rebuilt;
        unsigned int ignored = 0;
        ASSERT_EQ(rebuilt.Create(&m_provider, 1, "Master", ignored, a, b, none), 1);
        EXPECT_EQ(Unwraps(original, rebuilt), 1);
    }

    // Split again from the held key: the new shares rebuild it too.
    CByteBuffer n1, n2, n3;
    ASSERT_EQ(original.CreateSplitKeys(n1, n2, n3), 1);
    CMasterKey fromSplit;
    unsigned int ignored = 0;
    CByteBuffer none(0u);
    ASSERT_EQ(fromSplit.Create(&m_provider, 1, "Master", ignored, n2, n3, none), 1);
    EXPECT_EQ(Unwraps(original, fromSplit), 1);
}

TEST_F(MasterKeyTest, RefusedArguments)
{
    CMasterKey key;
    CByteBuffer s1, s2, s3, out;
    unsigned int length = 0;
    // Never initialized, so it is told apart from a null provider: calls with this one give 0,
    // calls with null give -1.
    CCryptoProvider closed;
    EXPECT_EQ(key.Create(nullptr, 0, "Master", length, s1, s2, s3), -1);
    EXPECT_EQ(key.Create(&closed, 0, "Master", length, s1, s2, s3), 0);
    // A name of 64 characters is refused with -1.
    EXPECT_EQ(key.Create(&m_provider, 0, std::string(64, 'n').c_str(), length, s1, s2, s3), -1);
    // 2 is neither of the two modes used, 0 for a new key and 1 for a rebuild.
    EXPECT_EQ(key.Create(&m_provider, 2, "Master", length, s1, s2, s3), -1);
    // Room for 200 bytes lets the count be set to 129 without adding data; the oversized share is
    // then refused.
    CByteBuffer tooLong(200);
    tooLong.SetCount(129);
    EXPECT_EQ(key.Create(&m_provider, 1, "Master", length, tooLong, s2, s3), -1);
    EXPECT_EQ(key.Export(nullptr, "a", "b", out), -1);
    EXPECT_EQ(key.Export(&closed, "a", "b", out), 0);
    EXPECT_EQ(key.Import(nullptr, "a", "b", out), -1);
    EXPECT_EQ(key.Import(&closed, "a", "b", out), 0);
    // No key held.
    EXPECT_EQ(key.Destroy(""), 0);
    stCptKeyNode* handle = nullptr;
    key.GetKeyHandle(handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(MasterKeyTest, ExportedFormImportsOnlyWithBothTexts)
{
    CMasterKey key;
    CByteBuffer s1, s2, s3;
    unsigned int length = 0;
    ASSERT_EQ(key.Create(&m_provider, 0, "Master", length, s1, s2, s3), 1);
    CByteBuffer exported;
    ASSERT_EQ(key.Export(&m_provider, "first text", "second text", exported), 1);
    EXPECT_EQ(exported.GetCount(), 129u);
    // 100 bytes are too few for the 129 of the exported form, and the count must stay at 0.
    CByteBuffer small(100);
    EXPECT_EQ(key.Export(&m_provider, "first text", "second text", small), -16);
    EXPECT_EQ(small.GetCount(), 0u);
    // An empty text is refused. The call must also leave exported as it was, since the imports
    // below still read it.
    EXPECT_EQ(key.Export(&m_provider, "", "second text", exported), -1);

    CMasterKey imported;
    EXPECT_EQ(imported.Import(&m_provider, "first text", "wrong", exported), -204);
    // Both texts are right but swapped, which fails like a wrong text, so their order is part of
    // what protects the key.
    EXPECT_EQ(imported.Import(&m_provider, "second text", "first text", exported), -204);
    ASSERT_EQ(imported.Import(&m_provider, "first text", "second text", exported), 1);
    EXPECT_EQ(Unwraps(key, imported), 1);
    // A second import replaces the held key.
    ASSERT_EQ(imported.Import(&m_provider, "first text", "second text", exported), 1);

    EXPECT_EQ(key.Destroy(""), 1);
    stCptKeyNode* handle = nullptr;
    key.GetKeyHandle(handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(MasterKeyTest, FilesAreOwnerOnlyAndReadWhole)
{
    CMasterKey key;
    CByteBuffer shares[3];
    unsigned int length = 0;
    ASSERT_EQ(key.Create(&m_provider, 0, "Master", length, shares[0], shares[1], shares[2]), 1);
    const PString paths[3] = {(m_dir / "s1").c_str(), (m_dir / "s2").c_str(), (m_dir / "s3").c_str()};
    ASSERT_EQ(CMasterKey::SaveToFile(paths, shares), 1);
    const std::string mkPath = m_dir / "master.bin";
    ASSERT_EQ(key.SaveToFile(mkPath.c_str(), &m_provider, "one", "two"), 1);
    for (const std::string& p : {m_dir / "s1", mkPath})
    {
        // The mask 0777 drops the file type bits and keeps the permissions; 0600 means read and
        // write for the owner and nothing for group and others.
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    CByteBuffer blob;
    ASSERT_EQ(CMasterKey::LoadFromFile(mkPath.c_str(), blob), 1);
    EXPECT_EQ(blob.GetCount(), 129u);
    CMasterKey fromFile;
    ASSERT_EQ(fromFile.Import(&m_provider, "one", "two", blob), 1);
    EXPECT_EQ(Unwraps(key, fromFile), 1);

    // A default buffer has room for 256 bytes, so the 257-byte file gives -16 and leaves it empty,
    // while the 300-byte buffer further down takes the file whole. An empty file is a success with
    // a count of 0, unlike a missing one, which gives -8.
    CByteBuffer out;
    EXPECT_EQ(CMasterKey::LoadFromFile((m_dir / "missing").c_str(), out), -8);
    EXPECT_EQ(CMasterKey::LoadFromFile(m_dir.Write("empty", "").c_str(), out), 1);
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_EQ(CMasterKey::LoadFromFile(m_dir.Write("long", std::string(257, 'x')).c_str(), out), -16);
    EXPECT_EQ(out.GetCount(), 0u);
    CByteBuffer roomy(300);
    EXPECT_EQ(CMasterKey::LoadFromFile((m_dir / "long").c_str(), roomy), 1);
    EXPECT_EQ(roomy.GetCount(), 257u);
}

TEST_F(MasterKeyTest, RebuildFromShareFiles)
{
    CMasterKey key;
    CByteBuffer shares[3];
    unsigned int length = 0;
    ASSERT_EQ(key.Create(&m_provider, 0, "Master", length, shares[0], shares[1], shares[2]), 1);
    const PString paths[3] = {(m_dir / "s1").c_str(), (m_dir / "s2").c_str(), (m_dir / "s3").c_str()};
    ASSERT_EQ(CMasterKey::SaveToFile(paths, shares), 1);

    struct Case
    {
        const char* name;
        // Tells for each of the three files whether its real path is used. Two are enough wherever
        // the gap lies, and a single one gives -8.
        bool present[3];
        int code;
    };
    const Case cases[] = {
        {"all", {true, true, true}, 1},
        {"second missing", {true, false, true}, 1},
        {"first missing", {false, true, true}, 1},
        {"third missing", {true, true, false}, 1},
        {"only first", {true, false, false}, -8},
        {"only third", {false, false, true}, -8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PString used[3];
        for (int i = 0; i < 3; ++i)
        {
            // A missing share is played by a path that was never written.
            used[i] = c.present[i] ? paths[i] : PString((m_dir / "absent").c_str());
        }
        CByteBuffer read[3];
        CMasterKey rebuilt;
        ASSERT_EQ(rebuilt.LoadFromFile(&m_provider, used, read), c.code);
        if (c.code == 1)
        {
            EXPECT_EQ(Unwraps(key, rebuilt), 1);
        }
    }

    // The first file unreadable for another reason: the others are not read.
    PString unreadable[3] = {m_dir.Path().c_str(), paths[1], paths[2]};
    CByteBuffer read[3];
    CMasterKey rebuilt;
    // Two good share files remain and would be enough, yet the result is -8. A first file that is
    // absent is passed over, as in the "first missing" row, but here the path is a directory and
    // loading stops at once.
    EXPECT_EQ(rebuilt.LoadFromFile(&m_provider, unreadable, read), -8);
    EXPECT_EQ(read[1].GetCount(), 0u);
    stCptKeyNode* handle = nullptr;
    rebuilt.GetKeyHandle(handle);
    EXPECT_EQ(handle, nullptr);
}

} // namespace
