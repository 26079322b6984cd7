/*
 * Runs the master key functions end to end: a master key is created or rebuilt from shares,
 * exported under a password, imported again, and used to wrap data keys. The fixture's helpers
 * turn byte vectors into the library's blobs and record the master keys they obtain, so that
 * TearDown can destroy them. Two master keys are mostly compared by effect, by wrapping a data key
 * under one and opening it through the other. One test also opens the password blob with OpenSSL
 * calls, which pins its byte layout independently of the library's own import.
 */
#include "cptcrypt.h"
#include "cpthash.h"
#include "cptmasterkey.h"
#include "cptsessiontest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const Bytes kSalt = {'n', 'o', 'd', 'e', '-', '1'};
const Bytes kPassword = {'s', 'e', 'c', 'r', 'e', 't'};

// Master keys carry no session pointer (CreatedSharesRebuildFromAnyTwo checks this), so the
// fixture tracks them itself in m_masters instead of relying on a session to release them.
class CptMasterKeyTest : public CCptSessionTest
{
protected:
    // Masters go first because they were created on m_node, which belongs to the base fixture; the
    // base teardown runs only after the last one is destroyed.
    void TearDown() override
    {
        for (stCptKeyNode* master : m_masters)
        {
            EXPECT_EQ(cptDestroyKey(master, nullptr, nullptr), 1);
        }
        CCptSessionTest::TearDown();
    }

    stCptKeyNode* KeepMaster(stCptKeyNode* master)
    {
        m_masters.push_back(master);
        return master;
    }

    // Fills par from zero and leaves the three shares in it, so a caller that needs shares reads
    // them from par after the call. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    stCptKeyNode* Create(stCptMasterKeyPar* par)
    {
        memset(par, 0, sizeof(*par));
        par->i4Mode = CPT_MASTERKEY_CREATE;
        strcpy(par->szName, "Master");
        stCptKeyNode* master = nullptr;
        EXPECT_EQ(cptCreateMasterKey(m_node, par, &master), 1);
        return KeepMaster(master);
    }

    // Both shares travel under the single length taken from first, so second must be of the same
    // size. They go into slots 1 and 2 whatever their number was at creation, and aShare3 stays
    // zero. The key is recorded only on 1, so a refused call leaves nothing for TearDown.
    int Rebuild(const Bytes& first, const Bytes& second, stCptKeyNode** master)
    {
        stCptMasterKeyPar par = {};
        par.i4Mode = CPT_MASTERKEY_REBUILD;
        par.ui4ShareLen = static_cast<uint32_t>(first.size());
        memcpy(par.aShare1, first.data(), first.size());
        memcpy(par.aShare2, second.data(), second.size());
        int rc = cptCreateMasterKey(m_node, &par, master);
        if (rc == 1)
        {
            KeepMaster(*master);
        }
        return rc;
    }

    // Offers 200 bytes, more than the 129 a blob takes, and cuts the result to the length the
    // library writes back. On failure the result is empty, and a caller that wants the reason
    // passes rc.
    Bytes ExportPassword(stCptKeyNode* master, const Bytes& salt, const Bytes& pwd, int* rc = nullptr)
    {
        Bytes out(200);
        stCptBlob blob = {static_cast<uint32_t>(out.size()), out.data()};
        int r = cptExportMasterKey(master, salt.data(), static_cast<uint32_t>(salt.size()), pwd.data(),
                                   static_cast<uint32_t>(pwd.size()), &blob);
        if (rc != nullptr)
        {
            *rc = r;
        }
        out.resize(r == 1 ? blob.ui4Len : 0);
        return out;
    }

    int ImportPassword(const Bytes& blob, const Bytes& salt, const Bytes& pwd, stCptKeyNode** master)
    {
        // The blob type holds a non-const pointer, hence the cast, although the blob itself is
        // passed as const input.
        const stCptBlob in = {static_cast<uint32_t>(blob.size()), const_cast<uint8_t*>(blob.data())};
        int rc = cptImportMasterKey(m_node, salt.data(), static_cast<uint32_t>(salt.size()), pwd.data(),
                                    static_cast<uint32_t>(pwd.size()), &in, master);
        if (rc == 1)
        {
            KeepMaster(*master);
        }
        return rc;
    }

    // A data key exported as a blob under the master key.
    Bytes Wrap(stCptKeyNode* master, stCptKeyNode* key)
    {
        const stCptExportPar par = {CPT_EXPORT_ENCRYPTED, master, nullptr};
        // A null data pointer makes the first call report the size needed. The second call fills a
        // buffer of that size and sets ui4Len again, and the final resize follows that second
        // value.
        stCptBlob blob = {0, nullptr};
        EXPECT_EQ(cptExportKey(key, &par, &blob, 1), 1);
        Bytes out(blob.ui4Len);
        blob.pData = out.data();
        EXPECT_EQ(cptExportKey(key, &par, &blob, 1), 1);
        out.resize(blob.ui4Len);
        return out;
    }

    int Unwrap(stCptKeyNode* master, const Bytes& wrapped, stCptKeyNode** key)
    {
        const stCptBlob blob = {static_cast<uint32_t>(wrapped.size()), const_cast<uint8_t*>(wrapped.data())};
        // Apart from the unwrapping key the parameters stay zero; the type and export format of
        // the key are not supplied here, yet tests find both restored on the imported key.
        stCptImportPar par = {};
        par.pUnwrapKey = master;
        int rc = cptImportKey(m_session, &blob, 1, &par, nullptr, key);
        if (rc == 1)
        {
            Keep(*key);
        }
        return rc;
    }

    // Whether a key wrapped under one master key comes back through another.
    void ExpectSameMasterKey(stCptKeyNode* original, stCptKeyNode* other)
    {
        // The data key needs CPT_EXPORT_ENCRYPTED, since a key without it is refused for wrapping.
        // A failed ASSERT below leaves only this helper, and the calling test goes on.
        stCptKeyNode* data = SetKey(CPT_KEY_AES128, Bytes(16, 0x3C), CPT_EXPORT_ENCRYPTED);
        stCptKeyNode* back = nullptr;
        ASSERT_EQ(Unwrap(other, Wrap(original, data), &back), 1);
        EXPECT_EQ(Value(back), Value(data));
        EXPECT_EQ(back->props.ui4KeyType, CPT_KEY_AES128);
    }

    std::vector<stCptKeyNode*> m_masters;
};

TEST_F(CptMasterKeyTest, CreatedSharesRebuildFromAnyTwo)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->i4IsMasterKey, 1);
    EXPECT_EQ(master->props.ui4KeyType, CPT_KEY_AES256);
    EXPECT_EQ(master->pSession, nullptr);
    ASSERT_EQ(par.ui4ShareLen, 127u);
    const Bytes shares[3] = {Bytes(par.aShare1, par.aShare1 + 127), Bytes(par.aShare2, par.aShare2 + 127),
                             Bytes(par.aShare3, par.aShare3 + 127)};
    EXPECT_NE(shares[0], shares[1]);
    // Order matters to the test as well as the choice of shares, because Rebuild puts them into
    // different slots. The one order not listed, 2 then 0, is used in
    // SplitKeyGivesSharesOfTheSameKey.
    const std::pair<int, int> pairs[] = {{0, 1}, {1, 0}, {0, 2}, {2, 1}, {1, 2}};
    for (auto [a, b] : pairs)
    {
        // Names the failing pair in the output, for example "0,2", as the assertions inside the
        // helper would otherwise look alike for each round.
        SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
        stCptKeyNode* rebuilt = nullptr;
        ASSERT_EQ(Rebuild(shares[a], shares[b], &rebuilt), 1);
        ExpectSameMasterKey(master, rebuilt);
    }
}

TEST_F(CptMasterKeyTest, SplitKeyGivesSharesOfTheSameKey)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    Bytes shares[3] = {Bytes(128), Bytes(128), Bytes(128)};
    // Each blob offers 128 bytes and comes back with 127, so the vectors must be cut to the
    // written length before Rebuild takes its share length from them.
    stCptBlob blobs[3] = {{128, shares[0].data()}, {128, shares[1].data()}, {128, shares[2].data()}};
    const stCptExportPar exportPar = {CPT_EXPORT_SPLIT, nullptr, nullptr};
    ASSERT_EQ(cptSplitKey(master, &exportPar, blobs, 3), 1);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(blobs[i].ui4Len, 127u);
        shares[i].resize(127);
    }
    stCptKeyNode* rebuilt = nullptr;
    // The split happens after creation, so this shows that an existing master key can be divided
    // again and that the new shares lead back to the same key.
    ASSERT_EQ(Rebuild(shares[2], shares[0], &rebuilt), 1);
    ExpectSameMasterKey(rebuilt, master);

    EXPECT_EQ(cptSplitKey(nullptr, &exportPar, blobs, 3), -1);
    // An ordinary session key is refused even though its type, AES-256, is the one a master key
    // reports.
    stCptKeyNode* plain = SetKey(CPT_KEY_AES256, Bytes(32, 1));
    EXPECT_EQ(cptSplitKey(plain, &exportPar, blobs, 3), -1);
}

TEST_F(CptMasterKeyTest, RefusedCreations)
{
    stCptMasterKeyPar par;
    stCptKeyNode* first = Create(&par);
    const Bytes share1(par.aShare1, par.aShare1 + 127);
    stCptMasterKeyPar otherPar;
    Create(&otherPar);
    const Bytes otherShare2(otherPar.aShare2, otherPar.aShare2 + 127);

    stCptKeyNode* master = nullptr;
    // Each share is well formed by itself, so the mismatch shows up only when the two are combined
    // and has its own code, -201. Giving the same share twice is answered with -1, like a bad
    // argument.
    EXPECT_EQ(Rebuild(share1, otherShare2, &master), -201); // shares of two splits
    EXPECT_EQ(Rebuild(share1, share1, &master), -1);        // one share twice
    // Copying a parameter block that has already worked keeps the rest valid, so the refusal is
    // down to the changed field: first an unknown mode, then a share length of 129.
    stCptMasterKeyPar bad = par;
    bad.i4Mode = 2;
    EXPECT_EQ(cptCreateMasterKey(m_node, &bad, &master), -1);
    bad.i4Mode = CPT_MASTERKEY_REBUILD;
    bad.ui4ShareLen = 129;
    EXPECT_EQ(cptCreateMasterKey(m_node, &bad, &master), -1);
    EXPECT_EQ(cptCreateMasterKey(&pip4CptNode, &par, &master), -1);
    EXPECT_EQ(cptCreateMasterKey(m_node, nullptr, &master), -1);
    EXPECT_NE(first, nullptr);
}

TEST_F(CptMasterKeyTest, PasswordBlobLayoutAndImport)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    stCptBlob sizing = {0, nullptr};
    // With no buffer the export only reports the length. The literal 6 is the size of both kSalt
    // and kPassword.
    ASSERT_EQ(cptExportMasterKey(master, kSalt.data(), 6, kPassword.data(), 6, &sizing), 1);
    EXPECT_EQ(sizing.ui4Len, 129u);

    const Bytes blob = ExportPassword(master, kSalt, kPassword);
    ASSERT_EQ(blob.size(), 129u);
    const std::string oid = "2.16.840.1.101.3.4.1.42";
    // The 23 is the length of the identifier text that follows. The head is therefore 7 + 23 + 3 =
    // 33 bytes, and the ciphertext starts at offset 33.
    Bytes head = {0x00, 0x01, 0, 0, 0, 8, 23};
    head.insert(head.end(), oid.begin(), oid.end());
    head.insert(head.end(), {2, 6, 1});
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 33), head);
    // A fresh IV each time: two exports differ but open alike.
    const Bytes again = ExportPassword(master, kSalt, kPassword);
    EXPECT_NE(Bytes(again.end() - 16, again.end()), Bytes(blob.end() - 16, blob.end()));

    for (const Bytes* b : {&blob, &again})
    {
        stCptKeyNode* imported = nullptr;
        ASSERT_EQ(ImportPassword(*b, kSalt, kPassword, &imported), 1);
        // Password import gives the key both export rights, which is what lets it be exported
        // again below.
        EXPECT_EQ(imported->props.ui4ExportFormat, CPT_EXPORT_ENCRYPTED | CPT_EXPORT_SPLIT);
        ExpectSameMasterKey(master, imported);
        // An imported master key exports again under a new password.
        const Bytes reexported = ExportPassword(imported, kSalt, {'n', 'e', 'w'});
        stCptKeyNode* third = nullptr;
        ASSERT_EQ(ImportPassword(reexported, kSalt, {'n', 'e', 'w'}, &third), 1);
        ExpectSameMasterKey(third, master);
    }
}

// Opens the password blob with OpenSSL alone: PBKDF2-HMAC-SHA1 key, then
// AES-256-CBC under the IV at its end.
TEST_F(CptMasterKeyTest, PasswordBlobOpensByItsLayout)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    const Bytes blob = ExportPassword(master, kSalt, kPassword);
    ASSERT_EQ(blob.size(), 129u);

    // AES-256 takes the first 32 of the 36 derived bytes as its key; the last four are not used in
    // this test.
    uint8_t derived[36];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(kPassword.data()), 6, kSalt.data(), 6,
                                     32000, 36, derived),
              1);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // The IV is the last 16 bytes: 33 of head plus 80 of ciphertext put it at offset 113, and 113
    // + 16 = 129.
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, derived, blob.data() + 113), 1);
    // With padding on, OpenSSL would hold back the last block and the update would give 64 bytes.
    // Switching it off yields all 80 and leaves the padding visible for the check at the end.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes plain(80);
    int n = 0;
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), plain.data(), &n, blob.data() + 33, 80), 1);
    ASSERT_EQ(n, 80);

    // The key record: attribute 24, 3, 6, length 32, "PIP", "AES256", the key.
    const Bytes head = {0, 0, 0, 24, 3, 6, 0, 0, 0, 32, 'P', 'I', 'P', 'A', 'E', 'S', '2', '5', '6'};
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 19), head);
    // The 19 bytes of record head are followed by the 32-byte key, which ends at offset 51. It is
    // compared with the inner key, as the master key itself refuses a plaintext export.
    EXPECT_EQ(Bytes(plain.begin() + 19, plain.begin() + 51), Value(cptiMasterInnerKey(master)));
    // SHA-1 over the blob's first 84 bytes as they stood in clear.
    Bytes clear(84);
    memcpy(clear.data(), blob.data(), 33);
    memcpy(clear.data() + 33, plain.data(), 51);
    uint8_t digest[20];
    SHA1(clear.data(), clear.size(), digest);
    EXPECT_EQ(Bytes(plain.begin() + 51, plain.begin() + 71), Bytes(digest, digest + 20));
    Bytes crcBytes(4);
    uint32_t crcLen = 4;
    // This checksum covers the 71 decrypted bytes before it, digest included, but not the blob's
    // head.
    ASSERT_EQ(cptHash(41, plain.data(), 71, crcBytes.data(), &crcLen), 1);
    EXPECT_EQ(Bytes(plain.begin() + 71, plain.begin() + 75), crcBytes);
    // The contents end at 75 and the next multiple of 16 is 80, so the padding is five bytes of
    // value 5.
    EXPECT_EQ(Bytes(plain.begin() + 75, plain.end()), Bytes(5, 5));
}

TEST_F(CptMasterKeyTest, WrongPasswordsAndDamagedBlobs)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    const Bytes blob = ExportPassword(master, kSalt, kPassword);
    ASSERT_EQ(blob.size(), 129u);
    stCptKeyNode* imported = nullptr;
    // The password differs only in the case of its last letter and the salt below only in its last
    // digit; both give -204, so the caller cannot tell which one was wrong.
    EXPECT_EQ(ImportPassword(blob, kSalt, {'s', 'e', 'c', 'r', 'e', 'T'}, &imported), -204);
    EXPECT_EQ(ImportPassword(blob, {'n', 'o', 'd', 'e', '-', '2'}, kPassword, &imported), -204);

    // A length other than 129 is refused as a bad argument, one byte short or one byte long alike,
    // and so are an empty password and an empty salt.
    Bytes shorter(blob.begin(), blob.end() - 1);
    Bytes longer = blob;
    longer.push_back(0);
    EXPECT_EQ(ImportPassword(shorter, kSalt, kPassword, &imported), -1);
    EXPECT_EQ(ImportPassword(longer, kSalt, kPassword, &imported), -1);
    EXPECT_EQ(ImportPassword(blob, kSalt, {}, &imported), -1);
    EXPECT_EQ(ImportPassword(blob, {}, kPassword, &imported), -1);

    struct Damage
    {
        size_t at;
        int rc;
    };
    // The head is checked before decryption; the ciphertext and IV by the
    // padding and the checksum, which read as a wrong password.
    for (const Damage& d : {Damage{0, -201}, Damage{10, -201}, Damage{40, -204}, Damage{120, -204}})
    {
        SCOPED_TRACE(d.at);
        Bytes damaged = blob;
        damaged[d.at] ^= 0x20;
        EXPECT_EQ(ImportPassword(damaged, kSalt, kPassword, &imported), d.rc);
    }

    int rc = 0;
    EXPECT_TRUE(ExportPassword(master, kSalt, {}, &rc).empty());
    EXPECT_EQ(rc, -1);
    // One byte less than the blob needs, which gives -16, the code for a buffer that is too small,
    // and not the -1 of a bad argument.
    Bytes small(128);
    stCptBlob out = {128, small.data()};
    EXPECT_EQ(cptExportMasterKey(master, kSalt.data(), 6, kPassword.data(), 6, &out), -16);
    stCptKeyNode* plain = SetKey(CPT_KEY_AES256, Bytes(32, 2));
    out = {129, small.data()};
    EXPECT_EQ(cptExportMasterKey(plain, kSalt.data(), 6, kPassword.data(), 6, &out), -1);
}

TEST_F(CptMasterKeyTest, KeysWrappedUnderTheMasterKey)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    struct Case
    {
        uint32_t keyType;
        Bytes value;
    };
    const Case cases[] = {{CPT_KEY_AES256, Bytes(32, 0x11)},
                          {CPT_KEY_DES3, Bytes(24, 0x62)},
                          {CPT_KEY_HMAC32, Bytes(32, 0x7F)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keyType);
        stCptKeyNode* key = SetKey(c.keyType, c.value, CPT_EXPORT_ENCRYPTED | CPT_EXPORT_PLAINTEXT);
        const Bytes wrapped = Wrap(master, key);
        stCptKeyNode* back = nullptr;
        ASSERT_EQ(Unwrap(master, wrapped, &back), 1);
        EXPECT_EQ(Value(back), c.value);
        // The export rights travel inside the wrapped blob: Unwrap passes none, yet both come
        // back.
        EXPECT_EQ(back->props.ui4ExportFormat, CPT_EXPORT_ENCRYPTED | CPT_EXPORT_PLAINTEXT);

        Bytes damaged = wrapped;
        // A single flipped bit must make the import fail. Which code it gives is left open, so the
        // check is only that it is not 1.
        damaged[damaged.size() - 20] ^= 1;
        EXPECT_NE(Unwrap(master, damaged, &back), 1);
    }
    // A key that may not leave encrypted is not wrapped.
    stCptKeyNode* clearOnly = SetKey(CPT_KEY_AES128, Bytes(16, 5), CPT_EXPORT_PLAINTEXT);
    const stCptExportPar exportPar = {CPT_EXPORT_ENCRYPTED, master, nullptr};
    stCptBlob blob = {0, nullptr};
    EXPECT_EQ(cptExportKey(clearOnly, &exportPar, &blob, 1), -1);

    // A split share is not a wrapped key.
    stCptKeyNode* back = nullptr;
    EXPECT_NE(Unwrap(master, Bytes(par.aShare1, par.aShare1 + 127), &back), 1);
}

TEST_F(CptMasterKeyTest, MasterKeysRunNoCipherOfTheirOwn)
{
    stCptMasterKeyPar par;
    stCptKeyNode* master = Create(&par);
    const stCptEncPar encPar = {11, CPT_PADDING_PKCS5, CPT_IV_NONE, CPT_CHECKSUM_NONE};
    const Bytes in(16, 1);
    // Sixteen bytes with PKCS5 padding grow by a whole block to 32, so the buffer is large enough
    // and the refusal is not about space.
    Bytes out(32);
    uint32_t len = 32;
    EXPECT_EQ(cptEncrypt(master, &encPar, nullptr, in.data(), 16, nullptr, 0, out.data(), &len), -1);
    EXPECT_EQ(cptCryptInit(master, 1, &encPar, nullptr), -1);
    const stCptExportPar exportPar = {CPT_EXPORT_PLAINTEXT, nullptr, nullptr};
    // 32 bytes would hold an AES-256 key, so here too the refusal concerns the key and not the
    // buffer.
    stCptBlob blob = {32, out.data()};
    EXPECT_EQ(cptExportKey(master, &exportPar, &blob, 1), -1);
}

} // namespace
