/*
 * Follows a key object through its life: settings come first, then a key is set, created, derived
 * from a password or imported, after which it can be exported, saved or destroyed. Keys are
 * compared by what they do: Cipher encrypts the same text with two keys, and equal outputs stand
 * for equal keys. That works because the AES settings use no IV, so the same key and text give the
 * same bytes.
 */
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "cmasterkey.h"
#include "cryptotestsession.h"
#include "zavtesttempdir.h"

#include <sys/stat.h>

namespace
{

class CryptoKeyTest : public CryptoSessionTest
{
protected:
    // AES-256 CBC, CRC-32, block padding, no IV.
    static int InitAes(CCryptoKey& key, unsigned int exportFormat, const PString& label = "AES256",
                       const PString& uid = "")
    {
        return key.Initialize(1, 0, 11, 2, exportFormat, 0, label, uid);
    }

    static int KeyType(const CKeyProperties& properties)
    {
        int type = 0;
        properties.GetKeyType(type);
        return type;
    }

    // Reads the label from the library's own key node, not from the settings. The "<no key>" text
    // keeps a missing handle apart from a key whose label was dropped, which reads as an empty
    // string.
    static std::string Label(const CCryptoKey& key)
    {
        stCptKeyNode* handle = nullptr;
        key.GetPrivateKeyHandle(handle);
        return handle != nullptr ? handle->props.szLabel : "<no key>";
    }

    CByteBuffer Cipher(CCryptoKey& key, const std::string& plain)
    {
        CByteBuffer out;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // After a failure the caller still gets the buffer.
        EXPECT_EQ(CCryptoOperation().Encrypt(&key, Bytes(plain), out), 1);
        return out;
    }

    CZavTestTempDir m_dir;
};

TEST_F(CryptoKeyTest, SettingsSplitIntoPrivateAndPublicHalves)
{
    struct Case
    {
        int given;
        int privateType;
        int publicType;
    };
    // Types 0 and 1 form one pair, 2 and 3 another, and either member selects both halves: given
    // 3, the private half becomes 2 and the public half 3. Type 8 has a private half only, so its
    // public type is -1, and -1 stays -1 on both sides.
    const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 2, 3}, {3, 2, 3}, {8, 8, -1}, {-1, -1, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        CKeyProperties given;
        given.SetKeyType(c.given);
        CCryptoKey key;
        ASSERT_EQ(key.Initialize(&given), 1);
        CKeyProperties privateProperties, publicProperties;
        key.GetPrivateProperties(privateProperties);
        key.GetPublicProperties(publicProperties);
        EXPECT_EQ(KeyType(privateProperties), c.privateType);
        EXPECT_EQ(KeyType(publicProperties), c.publicType);
    }
    CCryptoKey key;
    EXPECT_EQ(key.Initialize(nullptr), -1);
    // Padding 0 is refused by the properties.
    EXPECT_EQ(key.Initialize(1, 0, 11, 0, CPT_EXPORT_CLEAR, 0, "AES256", ""), -1);
}

TEST_F(CryptoKeyTest, NullSessionsAreRefused)
{
    CCryptoKey key;
    // Valid settings are in place first, so the refusals below come from the null arguments and
    // not from an unprepared key.
    ASSERT_EQ(InitAes(key, CPT_EXPORT_CLEAR), 1);
    CKeyProperties properties;
    key.GetPrivateProperties(properties);
    CByteBuffer out;
    EXPECT_EQ(key.SetKey(nullptr, Key32()), -1);
    EXPECT_EQ(key.Create(nullptr, 0), -1);
    EXPECT_EQ(key.CreatePair(nullptr), -1);
    EXPECT_EQ(key.CreatePwdKey(nullptr, "salt", "password", 92, 32000), -1);
    EXPECT_EQ(key.Import(nullptr, nullptr, &properties, out), -1);
    EXPECT_EQ(key.Import(&m_session, nullptr, nullptr, out), -1);
    EXPECT_EQ(key.LoadKey(nullptr, "label", "uid"), -1);
    EXPECT_EQ(key.GetKey(nullptr, "label", out), -1);
    // No handles: nothing to destroy.
    EXPECT_EQ(key.Destroy(""), 1);
    // The library refuses the empty UID this lookup uses.
    EXPECT_EQ(key.GetKey(&m_session, "label", out), -1);
}

TEST_F(CryptoKeyTest, LabelsLongerThanTheirFieldAreLeftEmpty)
{
    struct Case
    {
        size_t length;
        int variant;
        bool kept;
    };
    // A label that does not fit is dropped whole, not cut short. Variant 0 keeps 63 characters and
    // drops 64; variant 3 has room for one less, keeping 62 and dropping 63.
    const Case cases[] = {{63, 0, true}, {64, 0, false}, {62, 3, true}, {63, 3, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.variant));
        const std::string label(c.length, 'l');
        CCryptoKey created;
        ASSERT_EQ(InitAes(created, CPT_EXPORT_CLEAR, label.c_str(), "uid"), 1);
        ASSERT_EQ(created.Create(&m_session, c.variant), 1);
        EXPECT_EQ(Label(created), c.kept ? label : "");
        // SetKey takes no variant, so it is compared only with the limit of variant 0.
        if (c.variant == 0)
        {
            CCryptoKey set;
            ASSERT_EQ(InitAes(set, CPT_EXPORT_CLEAR, label.c_str()), 1);
            ASSERT_EQ(set.SetKey(&m_session, Key32()), 1);
            EXPECT_EQ(Label(set), c.kept ? label : "");
        }
    }
}

TEST_F(CryptoKeyTest, ExportedKeysImportBackUnderTheirWrapping)
{
    CMasterKey master;
    CByteBuffer s1, s2, s3;
    unsigned int shareLength = 0;
    ASSERT_EQ(master.Create(&m_provider, 0, "Master", shareLength, s1, s2, s3), 1);

    struct Case
    {
        unsigned int format;
        CMasterKey* master;
    };
    // Only the encrypted format is paired with a master key; the other two export and import with
    // null.
    const Case cases[] = {
        {CPT_EXPORT_CLEAR, nullptr}, {CPT_EXPORT_SCRAMBLED, nullptr}, {CPT_EXPORT_ENCRYPTED, &master}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        CCryptoKey original;
        ASSERT_EQ(InitAes(original, c.format), 1);
        ASSERT_EQ(original.SetKey(&m_session, Key32()), 1);
        CKeyProperties properties;
        CByteBuffer blob;
        ASSERT_EQ(original.Export(c.master, properties, blob), 1);
        // More than 32 bytes means the blob holds more than a bare key of that size.
        EXPECT_GT(blob.GetCount(), 32u);

        CCryptoKey imported;
        // The import takes the properties that were passed to Export, along with the same master
        // key, so blob and settings have to travel together.
        ASSERT_EQ(imported.Import(&m_session, c.master, &properties, blob), 1);
        EXPECT_EQ(Cipher(imported, "the same value"), Cipher(original, "the same value"));
    }

    // A key leaves only in a form its export format allows.
    CCryptoKey clearOnly;
    ASSERT_EQ(InitAes(clearOnly, CPT_EXPORT_CLEAR), 1);
    ASSERT_EQ(clearOnly.SetKey(&m_session, Key32()), 1);
    // The format is changed after the key was made. The new setting does not widen what the
    // existing key allows, so the export fails and the blob stays empty.
    clearOnly.SetExportFormat(CPT_EXPORT_PLAINTEXT);
    CKeyProperties properties;
    CByteBuffer blob;
    EXPECT_EQ(clearOnly.Export(nullptr, properties, blob), -1);
    EXPECT_EQ(blob.GetCount(), 0u);
}

TEST_F(CryptoKeyTest, KeyFilesAreOwnerOnlyAndReadWhole)
{
    CCryptoKey key;
    ASSERT_EQ(InitAes(key, CPT_EXPORT_SCRAMBLED), 1);
    ASSERT_EQ(key.SetKey(&m_session, Key32()), 1);
    const std::string path = m_dir / "repository.key";
    ASSERT_EQ(key.SaveToFile(path.c_str(), nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CCryptoKey::ValidKeyFile(path.c_str()), 1);

    CByteBuffer blob;
    // Loading returns the blob as it was saved, still scrambled. It becomes a usable key only
    // through Import with the matching properties.
    ASSERT_EQ(CCryptoKey::LoadFromFile(path.c_str(), blob), 1);
    CKeyProperties properties;
    key.GetPrivateProperties(properties);
    CCryptoKey loaded;
    ASSERT_EQ(loaded.Import(&m_session, nullptr, &properties, blob), 1);
    EXPECT_EQ(Cipher(loaded, "v"), Cipher(key, "v"));

    CByteBuffer out;
    // Loading checks size, not content: 129 arbitrary characters are accepted and counted in full,
    // while 300 are refused with -16. A missing file gives -8, from loading and validating alike.
    ASSERT_EQ(CCryptoKey::LoadFromFile(m_dir.Write("k129", std::string(129, 'k')).c_str(), out), 1);
    EXPECT_EQ(out.GetCount(), 129u);
    EXPECT_EQ(CCryptoKey::LoadFromFile((m_dir / "missing").c_str(), out), -8);
    EXPECT_EQ(CCryptoKey::ValidKeyFile((m_dir / "missing").c_str()), -8);
    EXPECT_EQ(CCryptoKey::LoadFromFile(m_dir.Write("k300", std::string(300, 'k')).c_str(), out), -16);
}

TEST_F(CryptoKeyTest, PasswordKeysFollowTheirInputs)
{
    CCryptoKey a, b, other;
    // All three keys share the same settings, so a difference in their output can come only from
    // the password, which for the third differs in one capital letter.
    for (CCryptoKey* key : {&a, &b, &other})
    {
        ASSERT_EQ(InitAes(*key, CPT_EXPORT_CLEAR), 1);
    }
    ASSERT_EQ(a.CreatePwdKey(&m_session, "user", "password", 92, 32000), 1);
    ASSERT_EQ(b.CreatePwdKey(&m_session, "user", "password", 92, 32000), 1);
    ASSERT_EQ(other.CreatePwdKey(&m_session, "user", "Password", 92, 32000), 1);
    EXPECT_EQ(Cipher(a, "value"), Cipher(b, "value"));
    EXPECT_NE(Cipher(a, "value"), Cipher(other, "value"));
    // Same inputs except the last argument: 99 is refused where 32000 was accepted.
    EXPECT_EQ(a.CreatePwdKey(&m_session, "user", "password", 92, 99), -1);
}

TEST_F(CryptoKeyTest, ReplacingAndDestroyingHandles)
{
    CCryptoKey key;
    ASSERT_EQ(InitAes(key, CPT_EXPORT_CLEAR), 1);
    ASSERT_EQ(key.SetKey(&m_session, Key32(1)), 1);
    const CByteBuffer first = Cipher(key, "value");
    // Setting a key again needs no Destroy before it; the new key replaces the old one.
    ASSERT_EQ(key.SetKey(&m_session, Key32(2)), 1);
    EXPECT_NE(Cipher(key, "value"), first);
    // A failed SetKey has already let the old key go.
    EXPECT_NE(key.SetKey(&m_session, CByteBuffer(0u)), 1);
    stCptKeyNode* handle = nullptr;
    // The null handle shows that a caller cannot fall back on the earlier key after a failed
    // SetKey and has to set a new one.
    key.GetPrivateKeyHandle(handle);
    EXPECT_EQ(handle, nullptr);

    ASSERT_EQ(key.Create(&m_session, 0), 1);
    EXPECT_EQ(key.Destroy(""), 1);
    key.GetPrivateKeyHandle(handle);
    EXPECT_EQ(handle, nullptr);
    // The KEK id is kept apart from the key handle, so it can be set and read after Destroy.
    key.SetKekId("kek-7");
    EXPECT_STREQ(key.GetKekId().c_str(), "kek-7");
}

} // namespace
