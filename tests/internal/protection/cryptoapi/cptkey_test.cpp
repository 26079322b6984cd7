/*
 * Exercises the life of key objects: creating or setting them, exporting them as blobs, importing
 * the blobs again and destroying them. The fixture opens a provider and a session, and its helpers
 * feed one another: SetKey and Import hand new keys to Keep, Export turns a key into bytes that
 * Import can read back, and Value reads the key bytes for comparison. Keys given to Keep are
 * destroyed in TearDown, before the session and provider go. Expected codes are -1 for refused
 * arguments, -16 for short buffers, and -201 or -202 for blobs that fail to parse.
 */
#include "cpt.h"
#include "cptlibenv.h"
#include "keyblob_check.h"
#include "scr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The rest of the structure is zeroed, so a key made from these properties is no token and has an
// empty label unless the test sets them.
stCptKeyProps Props(uint32_t keyType, uint32_t exportFormat)
{
    stCptKeyProps props = {};
    props.ui4KeyType = keyType;
    props.ui4ExportFormat = exportFormat;
    return props;
}

// 126 is 2+4+8+16+32+64. Bit 1 is left out because it is accepted only on its own:
// ExportFormatsAreCheckedOnCreation expects 127 to be refused.
constexpr uint32_t ALL_FORMATS = 126;

class CptKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(cptInitProvider(CPT_PIP, nullptr, &m_node), 1);
        ASSERT_EQ(cptOpenSession(m_node, &m_session), 1);
    }
    // Goes from the inside out: a key points to its session and a session to its provider, so the
    // reverse order would leave live objects pointing to closed ones.
    void TearDown() override
    {
        for (stCptKeyNode* key : m_keys)
        {
            EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
        }
        EXPECT_EQ(cptCloseSession(m_session), 1);
        EXPECT_EQ(cptRemoveProvider(m_node), 1);
    }

    // Hands the key over to TearDown, which expects the destroy to succeed. A test must not
    // destroy a kept key itself or keep it twice.
    stCptKeyNode* Keep(stCptKeyNode* key)
    {
        m_keys.push_back(key);
        return key;
    }

    // Sets the given bytes as a key in the fixture's session. The key is already kept, so callers
    // just use it.
    stCptKeyNode* SetKey(uint32_t keyType, uint32_t exportFormat, const std::vector<uint8_t>& value)
    {
        stCptKeyProps props = Props(keyType, exportFormat);
        stCptKeyNode* key = nullptr;
        EXPECT_EQ(
            cptSetKey(m_session, &props, value.data(), static_cast<uint32_t>(value.size()), nullptr, &key),
            1);
        return Keep(key);
    }

    // Calls cptExportKey twice: with a null buffer to learn the size, then with a buffer of that
    // size. If either call fails the result is empty, and rc, when given, receives the code of the
    // last call made. This fits the single-blob forms only, since a split needs three blobs.
    std::vector<uint8_t> Export(stCptKeyNode* key, uint32_t type, int* rc = nullptr)
    {
        stCptExportPar par = {type, nullptr, nullptr};
        stCptBlob blob = {0, nullptr};
        int r = cptExportKey(key, &par, &blob, 1);
        if (r == 1)
        {
            std::vector<uint8_t> out(blob.ui4Len);
            blob.pData = out.data();
            r = cptExportKey(key, &par, &blob, 1);
            out.resize(blob.ui4Len);
            if (rc != nullptr)
            {
                *rc = r;
            }
            return r == 1 ? out : std::vector<uint8_t>();
        }
        if (rc != nullptr)
        {
            *rc = r;
        }
        return {};
    }

    // Passes the blobs on as an array of records, one for the usual forms and two for split
    // shares. Without a session it uses the fixture's own. A key is kept only on success, so a
    // test can expect a failure without cleaning up.
    int Import(const std::vector<std::vector<uint8_t>>& blobs, stCptKeyNode** key,
               stCptSsnNode* session = nullptr)
    {
        std::vector<stCptBlob> records;
        for (const auto& b : blobs)
        {
            // The record type holds a non-const pointer, hence the cast. The vectors outlive the
            // import call, so the pointers stay valid throughout it.
            records.push_back({static_cast<uint32_t>(b.size()), const_cast<uint8_t*>(b.data())});
        }
        stCptImportPar par = {};
        int rc = cptImportKey(session ? session : m_session, records.data(),
                              static_cast<uint32_t>(records.size()), &par, nullptr, key);
        if (rc == 1)
        {
            Keep(*key);
        }
        return rc;
    }

    // Asks the provider's function table directly instead of cptExportKey. It therefore also reads
    // keys that may not be exported, such as one imported from a shmem blob.
    std::vector<uint8_t> Value(stCptKeyNode* key)
    {
        std::vector<uint8_t> out(4096);
        uint32_t len = static_cast<uint32_t>(out.size());
        // len is the capacity of 4096 on the way in and the real length on the way out, which the
        // resize then applies.
        EXPECT_EQ(key->pProvNode->pFuncs->ExpKeyValue(key, out.data(), &len), 1);
        out.resize(len);
        return out;
    }

    stCptProvNode* m_node = nullptr;
    stCptSsnNode* m_session = nullptr;
    std::vector<stCptKeyNode*> m_keys;
    // Being a member, it starts the library before SetUp and stops it only after TearDown has
    // destroyed the keys.
    CCptLibStart m_start;
};

const std::vector<uint8_t> kAes256(32, 0xA5);

TEST_F(CptKeyTest, ExportFormatsAreCheckedOnCreation)
{
    struct Case
    {
        uint32_t format;
        int rc;
    };
    // The refused masks are 3 (1 with 2), 127 (1 with all the others), 0 (no form at all) and 128
    // (above the highest form, 64). 1 alone passes, and so do combinations without it, such as 24
    // = 8+16.
    for (const Case& c : {Case{3, -1}, Case{0, -1}, Case{128, -1}, Case{127, -1}, Case{1, 1}, Case{2, 1},
                          Case{24, 1}, Case{126, 1}})
    {
        stCptKeyProps props = Props(CPT_KEY_AES128, c.format);
        stCptKeyNode* key = nullptr;
        EXPECT_EQ(cptCreateKey(m_session, &props, &key), c.rc) << c.format;
        if (key != nullptr)
        {
            Keep(key);
        }
    }
}

TEST_F(CptKeyTest, CreateRefusesPseudoSessionsAndAsymmetricTypes)
{
    stCptKeyNode* key = nullptr;
    stCptKeyProps rsa = Props(CPT_KEY_RSA2048_PRIVATE, 2);
    // RSA keys come only as a pair from cptCreateKeyPair. The single-key call refuses the type
    // even though its export format is valid.
    EXPECT_EQ(cptCreateKey(m_session, &rsa, &key), -1);
    stCptKeyProps unknown = Props(10, 2);
    EXPECT_EQ(cptCreateKey(m_session, &unknown, &key), -1);
    stCptKeyProps aes = Props(CPT_KEY_AES256, 2);
    for (stCptSsnNode* pseudo : {CPT_SSN_CLEAR, CPT_SSN_SCRAMBLED, CPT_SSN_DETACHED})
    {
        EXPECT_EQ(cptCreateKey(pseudo, &aes, &key), -1);
    }
    // Setting a value is looser than creating one: BuiltInSessionKeys sets keys on the clear and
    // scrambled handles, and only the detached handle is refused here.
    EXPECT_EQ(cptSetKey(CPT_SSN_DETACHED, &aes, kAes256.data(), 32, nullptr, &key), -1);
    // Memory parameters belong to the built-in session only.
    stCptMemPar mem = {nullptr, nullptr};
    EXPECT_EQ(cptSetKey(m_session, &aes, kAes256.data(), 32, &mem, &key), -1);
    // The same variable went through all the calls above, so this shows that none of the refusals
    // left a key behind.
    EXPECT_EQ(key, nullptr);
}

TEST_F(CptKeyTest, CreatedKeysAreRandomAndOfTheTypesLength)
{
    struct Case
    {
        uint32_t type;
        uint32_t len;
    };
    for (const Case& c : {Case{CPT_KEY_DES, 8}, Case{CPT_KEY_DES3, 24}, Case{CPT_KEY_AES128, 16},
                          Case{CPT_KEY_AES192, 24}, Case{CPT_KEY_AES256, 32}, Case{CPT_KEY_HMAC32, 32}})
    {
        stCptKeyProps props = Props(c.type, CPT_EXPORT_PLAINTEXT);
        stCptKeyNode* a = nullptr;
        stCptKeyNode* b = nullptr;
        ASSERT_EQ(cptCreateKey(m_session, &props, &a), 1);
        // Two keys with identical properties must differ. Even the shortest type, 8 bytes, makes
        // an equal pair by chance practically impossible.
        ASSERT_EQ(cptCreateKey(m_session, &props, &b), 1);
        Keep(a);
        Keep(b);
        EXPECT_EQ(a->pSession, m_session);
        EXPECT_EQ(a->props.ui4KeyType, c.type);
        std::vector<uint8_t> va = Export(a, CPT_EXPORT_PLAINTEXT);
        EXPECT_EQ(va.size(), c.len);
        EXPECT_NE(va, Export(b, CPT_EXPORT_PLAINTEXT));
    }
}

TEST_F(CptKeyTest, ZeroLengthValueIsRefused)
{
    stCptKeyProps props = Props(CPT_KEY_AES256, 2);
    stCptKeyNode* key = nullptr;
    // The data pointer is good and the type has a fixed length of 32, so it is the zero length
    // that is refused. It is not filled in from the type.
    EXPECT_EQ(cptSetKey(m_session, &props, kAes256.data(), 0, nullptr, &key), -1);
    EXPECT_EQ(key, nullptr);
}

TEST_F(CptKeyTest, ExportSizesOfEveryUnkeyedForm)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, ALL_FORMATS, kAes256);
    struct Case
    {
        uint32_t type;
        size_t size;
    };
    // The clear size can be added up from the offsets checked below: 16 bytes of header, 3 for
    // "PIP", 6 for "AES256", 32 of key and 36 after it make 93.
    for (const Case& c : {Case{CPT_EXPORT_PLAINTEXT, 32}, Case{CPT_EXPORT_SHMEM, 61},
                          Case{CPT_EXPORT_SCRAMBLED, 90}, Case{CPT_EXPORT_CLEAR, 93}})
    {
        stCptExportPar par = {c.type, nullptr, nullptr};
        stCptBlob blob = {0, nullptr};
        ASSERT_EQ(cptExportKey(key, &par, &blob, 1), 1);
        EXPECT_EQ(blob.ui4Len, c.size) << c.type;

        // Eight bytes more than needed, so the last export also shows that the length is lowered
        // to the real size when the buffer is larger.
        std::vector<uint8_t> out(c.size + 8, 0xEE);
        blob = {static_cast<uint32_t>(c.size - 1), out.data()};
        EXPECT_EQ(cptExportKey(key, &par, &blob, 1), -16);
        // The short export must fail before it writes, so the fill byte is still there.
        EXPECT_EQ(out[0], 0xEE);
        blob = {static_cast<uint32_t>(out.size()), out.data()};
        ASSERT_EQ(cptExportKey(key, &par, &blob, 1), 1);
        EXPECT_EQ(blob.ui4Len, c.size);
    }
    EXPECT_EQ(Export(key, CPT_EXPORT_PLAINTEXT), kAes256);
    // Forms 2 and 4 begin 00 01 and the type; form 2 keeps the record in clear.
    std::vector<uint8_t> clear = Export(key, CPT_EXPORT_CLEAR);
    // The type is stored as four bytes with the highest first: 00 00 00 02 after the leading 00
    // 01.
    EXPECT_EQ(std::vector<uint8_t>(clear.begin(), clear.begin() + 6),
              (std::vector<uint8_t>{0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(std::string(clear.begin() + 16, clear.begin() + 19), "PIP");
    EXPECT_EQ(std::string(clear.begin() + 19, clear.begin() + 25), "AES256");
    EXPECT_EQ(std::vector<uint8_t>(clear.begin() + 25, clear.begin() + 57), kAes256);
}

TEST_F(CptKeyTest, EveryFormRoundTrips)
{
    for (uint32_t keyType :
         {CPT_KEY_DES, CPT_KEY_DES3, CPT_KEY_AES128, CPT_KEY_AES192, CPT_KEY_AES256, CPT_KEY_HMAC32})
    {
        stCptKeyProps props = Props(keyType, ALL_FORMATS);
        stCptKeyNode* key = nullptr;
        ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
        Keep(key);
        const std::vector<uint8_t> value = Value(key);
        for (uint32_t type : {CPT_EXPORT_CLEAR, CPT_EXPORT_SCRAMBLED, CPT_EXPORT_SHMEM})
        {
            stCptKeyNode* back = nullptr;
            ASSERT_EQ(Import({Export(key, type)}, &back), 1) << keyType << " " << type;
            EXPECT_EQ(back->props.ui4KeyType, keyType);
            EXPECT_EQ(Value(back), value);
            // Blobs of the clear and scrambled forms give back the full mask of 126. A shmem blob
            // yields a key that can be used but not passed on.
            EXPECT_EQ(back->props.ui4ExportFormat,
                      type == CPT_EXPORT_SHMEM ? CPT_EXPORT_NOTEXPORTABLE : ALL_FORMATS);
        }
    }
}

TEST_F(CptKeyTest, ShmemImportCannotBeExportedAgain)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES128, CPT_EXPORT_SHMEM, std::vector<uint8_t>(16, 7));
    stCptKeyNode* back = nullptr;
    ASSERT_EQ(Import({Export(key, CPT_EXPORT_SHMEM)}, &back), 1);
    for (uint32_t type : {CPT_EXPORT_CLEAR, CPT_EXPORT_SHMEM, CPT_EXPORT_PLAINTEXT})
    {
        // Starts at 0, which no case expects, so the -1 must have been set by Export.
        int rc = 0;
        Export(back, type, &rc);
        EXPECT_EQ(rc, -1);
    }
}

TEST_F(CptKeyTest, ExportOnlyInAllowedForms)
{
    stCptKeyNode* sealed = SetKey(CPT_KEY_AES256, CPT_EXPORT_NOTEXPORTABLE, kAes256);
    stCptKeyNode* scrambledOnly = SetKey(CPT_KEY_AES256, CPT_EXPORT_SCRAMBLED, kAes256);
    for (uint32_t type : {CPT_EXPORT_CLEAR, CPT_EXPORT_SCRAMBLED, CPT_EXPORT_SHMEM, CPT_EXPORT_PLAINTEXT})
    {
        int rc = 0;
        Export(sealed, type, &rc);
        EXPECT_EQ(rc, -1) << type;
        Export(scrambledOnly, type, &rc);
        // The mask names one form, and only that form succeeds. The other three are refused
        // although the key itself is exportable.
        EXPECT_EQ(rc, type == CPT_EXPORT_SCRAMBLED ? 1 : -1) << type;
    }
    int rc = 0;
    // 6 is 2+4, which is fine as a mask at creation, but an export must ask for one form.
    Export(scrambledOnly, 6, &rc); // not a single form
    EXPECT_EQ(rc, -1);
}

TEST_F(CptKeyTest, TamperedScrambledBlobMakesNoKey)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, ALL_FORMATS, kAes256);
    for (uint32_t type : {CPT_EXPORT_SCRAMBLED, CPT_EXPORT_CLEAR, CPT_EXPORT_SHMEM})
    {
        const std::vector<uint8_t> blob = Export(key, type);
        for (size_t i = 0; i < blob.size(); ++i)
        {
            std::vector<uint8_t> bad = blob;
            // Flips the lowest bit of one byte at a time. With a 32-byte key that makes 90, 93 and
            // 61 imports for the three forms, so header, names, key and trailer are all covered.
            bad[i] ^= 0x01;
            stCptKeyNode* back = nullptr;
            int rc = Import({bad}, &back);
            // The exact code is left open because it depends on which check meets the changed byte
            // first. What matters is that no key comes out.
            EXPECT_NE(rc, 1) << "type " << type << " byte " << i;
            EXPECT_EQ(back, nullptr);
        }
    }
}

TEST_F(CptKeyTest, ImportKeepsTheCallersBlob)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, ALL_FORMATS, kAes256);
    const std::vector<uint8_t> blob = Export(key, CPT_EXPORT_SCRAMBLED);
    std::vector<uint8_t> copy = blob;
    stCptKeyNode* back = nullptr;
    ASSERT_EQ(Import({copy}, &back), 1);
    EXPECT_EQ(copy, blob);
}

TEST_F(CptKeyTest, PlaintextBytesAreNotABlob)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, ALL_FORMATS, kAes256);
    stCptKeyNode* back = nullptr;
    // The 32 raw bytes do not begin with 00 01, so import answers with the code for an unreadable
    // blob, not the -1 of a refused argument.
    EXPECT_EQ(Import({Export(key, CPT_EXPORT_PLAINTEXT)}, &back), -201);
}

// A clear blob whose key length field claims more than is there.
TEST_F(CptKeyTest, BlobLengthsCannotWrap)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES256, ALL_FORMATS, kAes256);
    const std::vector<uint8_t> blob = Export(key, CPT_EXPORT_CLEAR);
    // One byte too many lands the digest record off its place (its own code).
    for (uint32_t claimed : {0xFFFFFFF0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0u, 33u})
    {
        std::vector<uint8_t> bad = blob;
        // The length field sits at bytes 12 to 15 with the highest byte first, so 33 is written as
        // 00 00 00 21.
        bad[12] = static_cast<uint8_t>(claimed >> 24);
        bad[13] = static_cast<uint8_t>(claimed >> 16);
        bad[14] = static_cast<uint8_t>(claimed >> 8);
        bad[15] = static_cast<uint8_t>(claimed);
        stCptKeyNode* back = nullptr;
        EXPECT_EQ(Import({bad}, &back), claimed == 33u ? -202 : -201) << claimed;
    }
    std::vector<uint8_t> shmem = Export(key, CPT_EXPORT_SHMEM);
    // The whole blob has 61 bytes, so 60 is the closest miss, with just the last byte gone.
    for (size_t cut : {26u, 40u, 60u})
    {
        stCptKeyNode* back = nullptr;
        EXPECT_EQ(Import({std::vector<uint8_t>(shmem.begin(), shmem.begin() + cut)}, &back), -201) << cut;
    }
}

TEST_F(CptKeyTest, AnyTwoSplitSharesRebuildTheKey)
{
    stCptKeyNode* key = SetKey(CPT_KEY_DES3, CPT_EXPORT_SPLIT, std::vector<uint8_t>(24, 0x3C));
    stCptExportPar par = {CPT_EXPORT_SPLIT, nullptr, nullptr};
    stCptBlob size = {0, nullptr};
    // The size query takes a single blob even for a split, and its answer holds for all three
    // shares. The export itself needs three.
    ASSERT_EQ(cptExportKey(key, &par, &size, 1), 1);
    std::vector<std::vector<uint8_t>> shares(3, std::vector<uint8_t>(size.ui4Len));
    stCptBlob blobs[3];
    for (int i = 0; i < 3; ++i)
    {
        blobs[i] = {size.ui4Len, shares[i].data()};
    }
    ASSERT_EQ(cptExportKey(key, &par, blobs, 3), 1);
    // A share of a 24-byte key: 11 + record of (13 + 4 + 48 + 20) bytes.
    EXPECT_EQ(blobs[0].ui4Len, 11u + 12u + 85u + 3u);
    for (int i = 0; i < 3; ++i)
    {
        // Byte 6 holds the tag that tells the shares apart.
        EXPECT_EQ(shares[i][6], CPT_SPLIT_TAGS[i]);
    }
    for (int a = 0; a < 3; ++a)
    {
        // Runs through all nine ordered pairs. The three pairs of a share with itself are refused,
        // and the other six rebuild the key, so the order of the shares does not matter.
        for (int b = 0; b < 3; ++b)
        {
            stCptKeyNode* back = nullptr;
            int rc = Import({shares[a], shares[b]}, &back);
            if (a == b)
            {
                EXPECT_EQ(rc, -1);
                continue;
            }
            ASSERT_EQ(rc, 1) << a << b;
            EXPECT_EQ(Value(back), std::vector<uint8_t>(24, 0x3C));
        }
    }

    // A second split of the same key. Its shares do not fit those of the first, and mixing them
    // must fail instead of giving a wrong key.
    std::vector<std::vector<uint8_t>> other(3, std::vector<uint8_t>(size.ui4Len));
    for (int i = 0; i < 3; ++i)
    {
        blobs[i] = {size.ui4Len, other[i].data()};
    }
    ASSERT_EQ(cptExportKey(key, &par, blobs, 3), 1);
    stCptKeyNode* back = nullptr;
    EXPECT_EQ(Import({shares[0], other[1]}, &back), -201);

    // Split only with three blobs; three blobs only for a split.
    stCptBlob one = {size.ui4Len, shares[0].data()};
    EXPECT_EQ(cptExportKey(key, &par, &one, 1), -1);
    stCptExportPar scrambled = {CPT_EXPORT_SCRAMBLED, nullptr, nullptr};
    EXPECT_EQ(cptExportKey(key, &scrambled, blobs, 3), -1);
}

TEST_F(CptKeyTest, BuiltInSessionKeys)
{
    stCptKeyProps props = Props(CPT_KEY_AES256, ALL_FORMATS);
    // These handles need no open session. A key set through them belongs to the built-in provider
    // node, not to the fixture's m_node.
    for (stCptSsnNode* handle : {CPT_SSN_CLEAR, CPT_SSN_SCRAMBLED})
    {
        stCptKeyNode* key = nullptr;
        ASSERT_EQ(cptSetKey(handle, &props, kAes256.data(), 32, nullptr, &key), 1);
        EXPECT_EQ(key->pSession, handle);
        EXPECT_EQ(key->pProvNode, &pip4CptNode);
        EXPECT_EQ(Value(key), kAes256);
        // Clear keys keep their bytes in the context; scrambled ones do not.
        const auto* ctx = static_cast<const uint8_t*>(key->keyCtx.pvData);
        // std::search returns the end pointer when the 32 bytes are not found, so visible means
        // that the key lies unchanged in the context memory.
        const bool visible = std::search(ctx, ctx + key->keyCtx.ui4Size, kAes256.begin(), kAes256.end()) !=
                             ctx + key->keyCtx.ui4Size;
        EXPECT_EQ(visible, handle == CPT_SSN_CLEAR);
        // Keys of the built-in session do not leave as blobs.
        int rc = 0;
        // The key's mask allows this form, so the refusal comes from its session.
        Export(key, CPT_EXPORT_SCRAMBLED, &rc);
        EXPECT_EQ(rc, -1);

        stCptKeyNode* other = SetKey(CPT_KEY_AES256, ALL_FORMATS, kAes256);
        stCptKeyNode* back = nullptr;
        // The opposite direction works: a blob exported from the fixture's session can be imported
        // into the built-in one.
        ASSERT_EQ(Import({Export(other, CPT_EXPORT_SCRAMBLED)}, &back, handle), 1);
        EXPECT_EQ(back->pSession, handle);
        // This key never went to Keep, so it is destroyed here. The imported one was kept by
        // Import and is left to TearDown.
        EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
    }
}

TEST_F(CptKeyTest, ImportWithLabel)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES128, ALL_FORMATS, std::vector<uint8_t>(16, 1));
    std::vector<uint8_t> blob = Export(key, CPT_EXPORT_SCRAMBLED);
    stCptBlob record = {static_cast<uint32_t>(blob.size()), blob.data()};
    stCptImportPar par = {};
    // The flag makes the label count, so an empty one and one of 32 characters are both refused
    // before "datakey" is accepted.
    par.ui4LabelFlag = 1;
    stCptKeyNode* back = nullptr;
    EXPECT_EQ(cptImportKey(m_session, &record, 1, &par, nullptr, &back), -1); // empty label
    strcpy(par.szLabel, std::string(32, 'x').c_str());
    EXPECT_EQ(cptImportKey(m_session, &record, 1, &par, nullptr, &back), -1);
    strcpy(par.szLabel, "datakey");
    // Called directly because Import passes zeroed parameters and could not carry a label. That is
    // why the key is kept by hand.
    ASSERT_EQ(cptImportKey(m_session, &record, 1, &par, nullptr, &back), 1);
    Keep(back);
    EXPECT_EQ(back->props.ui4IsKeyToken, 1u);
    EXPECT_STREQ(back->props.szLabel, "datakey");
}

TEST_F(CptKeyTest, DestroyWhileStreamingIsRefused)
{
    stCptKeyNode* key = SetKey(CPT_KEY_AES128, 2, std::vector<uint8_t>(16, 1));
    // Sets the field by hand to stand for a running stream, without needing a cipher call.
    m_session->stream.pActiveKey = key;
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), -205);
    // Must be cleared again, or TearDown's destroy of the same key would also end in -205.
    m_session->stream.pActiveKey = nullptr;
    EXPECT_EQ(cptDestroyKey(nullptr, nullptr, nullptr), -1);
    stCptMemPar mem = {nullptr, nullptr};
    // Memory parameters do not go with a key of an opened session. The refusal leaves the key
    // intact for TearDown.
    EXPECT_EQ(cptDestroyKey(key, nullptr, &mem), -1);
}

TEST_F(CptKeyTest, LookupsAndPasswordKeysThroughTheLibrary)
{
    stCptKeyNode* key = nullptr;
    // A well-formed lookup that finds nothing gives -9, which keeps it apart from the -1 for an
    // empty label or one of 64 characters.
    EXPECT_EQ(cptGetKey(m_session, "label", "name", &key), -9);
    EXPECT_EQ(cptGetKey(m_session, "", "name", &key), -1);
    EXPECT_EQ(cptGetKey(m_session, std::string(64, 'l').c_str(), "name", &key), -1);

    stCptKeyProps props = Props(CPT_KEY_AES256, CPT_EXPORT_PLAINTEXT);
    const uint8_t pwd[] = "password";
    const uint8_t salt[] = "salt";
    stCptPwdPar par = {CPT_PBE_PKCS5V2, 4096};
    // The lengths 8 and 4 leave out the terminating zeros of the two arrays. Counting them would
    // derive a different key.
    ASSERT_EQ(cptCreatePwdKey(m_session, &props, &par, pwd, 8, salt, 4, &key), 1);
    Keep(key);
    // RFC 6070, 4096 iterations: the key is the first 32 of 36 bytes.
    const std::vector<uint8_t> expected = {0x4b, 0x00, 0x79, 0x01, 0xb7, 0x65, 0x48, 0x9a, 0xbe, 0xad,
                                           0x49, 0xd9, 0x26, 0xf7, 0x21, 0xd0, 0x65, 0xa4, 0x29, 0xc1};
    std::vector<uint8_t> value = Value(key);
    ASSERT_EQ(value.size(), 32u);
    // PBKDF2 with SHA-1 builds its output in blocks of 20 bytes, and the first block does not
    // depend on the length asked for. The 20-byte published value can therefore be compared with
    // the start of a 32-byte key.
    EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 20), expected);

    par.ui4Method = 93;
    // From here on key still points to the key kept above, so only the return codes are checked.
    EXPECT_EQ(cptCreatePwdKey(m_session, &props, &par, pwd, 8, salt, 4, &key), -1);
    par.ui4Method = CPT_PBE_PIP;
    stCptKeyProps hmac = Props(CPT_KEY_HMAC32, 2);
    EXPECT_EQ(cptCreatePwdKey(m_session, &hmac, &par, pwd, 8, salt, 4, &key), -1);
}

TEST_F(CptKeyTest, KeyPairLabels)
{
    stCptKeyProps priv = Props(CPT_KEY_RSA1024_PRIVATE, CPT_EXPORT_PLAINTEXT);
    stCptKeyProps pub = Props(CPT_KEY_RSA1024_PUBLIC, CPT_EXPORT_PLAINTEXT);
    pub.ui4IsKeyToken = 1;
    // 40 characters are too many for a token's label, so the whole pair is refused.
    strcpy(pub.szLabel, std::string(40, 'p').c_str());
    stCptKeyNode* a = nullptr;
    stCptKeyNode* b = nullptr;
    EXPECT_EQ(cptCreateKeyPair(m_session, &priv, &pub, &a, &b), -1);
    // Both halves must have the same size. A 1024-bit private key does not go with a 2048-bit
    // public one.
    stCptKeyProps wrongPair = Props(CPT_KEY_RSA2048_PUBLIC, 2);
    EXPECT_EQ(cptCreateKeyPair(m_session, &priv, &wrongPair, &a, &b), -1);
    // The long label is still in place, but without the token flag it is not checked and the pair
    // is made.
    pub.ui4IsKeyToken = 0;
    ASSERT_EQ(cptCreateKeyPair(m_session, &priv, &pub, &a, &b), 1);
    Keep(a);
    Keep(b);
    EXPECT_EQ(a->props.ui4KeyType, CPT_KEY_RSA1024_PRIVATE);
    EXPECT_EQ(b->props.ui4KeyType, CPT_KEY_RSA1024_PUBLIC);
    // An RSA private key holds the modulus and more numbers besides, so its export must be longer
    // than the public one.
    EXPECT_GT(Export(a, CPT_EXPORT_PLAINTEXT).size(), Export(b, CPT_EXPORT_PLAINTEXT).size());
}

TEST_F(CptKeyTest, RsaKeysTravelAsBlobs)
{
    stCptKeyProps priv = Props(CPT_KEY_RSA2048_PRIVATE, ALL_FORMATS);
    stCptKeyProps pub = Props(CPT_KEY_RSA2048_PUBLIC, ALL_FORMATS);
    stCptKeyNode* a = nullptr;
    stCptKeyNode* b = nullptr;
    ASSERT_EQ(cptCreateKeyPair(m_session, &priv, &pub, &a, &b), 1);
    Keep(a);
    Keep(b);
    for (stCptKeyNode* key : {a, b})
    {
        // The value read from the provider is the reference: the imported key must give back the
        // same bytes, for the private and the public half alike.
        const std::vector<uint8_t> der = Value(key);
        for (uint32_t type : {CPT_EXPORT_CLEAR, CPT_EXPORT_SCRAMBLED})
        {
            stCptKeyNode* back = nullptr;
            ASSERT_EQ(Import({Export(key, type)}, &back), 1) << type;
            EXPECT_EQ(back->props.ui4KeyType, key->props.ui4KeyType);
            EXPECT_EQ(Value(back), der);
        }
    }
}

// The fuzz target's check over real blobs of every form, every truncation and
// every single-byte change of them (under the sanitizers in their build).
TEST_F(CptKeyTest, BlobReaderSeedsReplay)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t keyType : {CPT_KEY_AES256, CPT_KEY_DES})
    {
        stCptKeyProps props = Props(keyType, ALL_FORMATS);
        stCptKeyNode* key = nullptr;
        ASSERT_EQ(cptCreateKey(m_session, &props, &key), 1);
        Keep(key);
        for (uint32_t type : {CPT_EXPORT_CLEAR, CPT_EXPORT_SCRAMBLED, CPT_EXPORT_SHMEM, CPT_EXPORT_PLAINTEXT})
        {
            seeds.push_back(Export(key, type));
        }
        stCptExportPar par = {CPT_EXPORT_SPLIT, nullptr, nullptr};
        stCptBlob size = {0, nullptr};
        ASSERT_EQ(cptExportKey(key, &par, &size, 1), 1);
        std::vector<std::vector<uint8_t>> shares(3, std::vector<uint8_t>(size.ui4Len));
        stCptBlob blobs[3] = {{size.ui4Len, shares[0].data()},
                              {size.ui4Len, shares[1].data()},
                              {size.ui4Len, shares[2].data()}};
        ASSERT_EQ(cptExportKey(key, &par, blobs, 3), 1);
        // The check takes one buffer, so two shares that belong together are joined end to end
        // into one seed.
        std::vector<uint8_t> pair = shares[0];
        pair.insert(pair.end(), shares[2].begin(), shares[2].end());
        seeds.push_back(pair);
    }
    for (const std::vector<uint8_t>& seed : seeds)
    {
        ASSERT_TRUE(KeyBlobCheckOne(seed.data(), seed.size()));
        // Starts at 1 and stops before the full length, which the call above has already covered.
        for (size_t cut = 1; cut < seed.size(); ++cut)
        {
            ASSERT_TRUE(KeyBlobCheckOne(seed.data(), cut)) << cut;
        }
        for (size_t i = 0; i < seed.size(); ++i)
        {
            // Flips the lowest bit, the highest bit and all bits of the byte. A 93-byte clear blob
            // thus takes 1 + 92 + 279 = 372 checks.
            for (uint8_t change : {0x01, 0x80, 0xFF})
            {
                std::vector<uint8_t> bad = seed;
                bad[i] ^= change;
                ASSERT_TRUE(KeyBlobCheckOne(bad.data(), bad.size())) << i;
            }
        }
    }
}

} // namespace
