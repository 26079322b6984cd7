/*
 * Tests that a cryptographic key is written to a file encrypted under a password, and that failed
 * exports leave no file. The fixture starts the library, provider and session and prepares 32
 * known key bytes. A test makes a key from them, exports it through the helper and decrypts the
 * file with OpenSSL directly, so an error shared by the library's own encryption and decryption
 * cannot hide. The result is compared with a clear export of the same key.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ccryptokey.h"
#include "ccryptokeyhelper.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "cpt.h"
#include "cptlibenv.h"
#include "zavtesttempdir.h"

namespace
{
// The file's ciphertext decrypted with a key derived the documented way,
// independently of our library: PBKDF2-HMAC-SHA1(password, salt, 32000)
// into AES-256-CBC from a zero IV with block padding. Empty on failure.
std::string DecryptIndependently(const std::string& ciphertext, const std::string& salt, const std::string& password)
{
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 32000,
                          EVP_sha1(), sizeof(key), key) != 1)
        return "";
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL may write up to one block more than its input during an update, so the buffer is 16
    // bytes larger. The final substr cuts it back to the n + tail bytes produced.
    std::string out(ciphertext.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    // Steps after a failure are skipped, yet the context is freed in either case. The final step
    // checks the padding, so a wrong key normally ends in an empty string.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                                      reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                      static_cast<int>(ciphertext.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out.substr(0, static_cast<size_t>(n + tail)) : "";
}

class CryptoKeyHelperTest : public ::testing::Test
{
protected:
    // The session is built on the provider, so the provider must be initialized first. The key
    // bytes run from 0xA0 to 0xBF, a sequence easy to find in an export.
    void SetUp() override
    {
        ASSERT_EQ(m_provider.Initialize(), 1);
        ASSERT_EQ(m_session.Initialize(&m_provider), 1);
        for (unsigned char i = 0; i < 32; ++i)
            m_keyBytes.Add(static_cast<unsigned char>(0xA0 + i));
    }

    // An AES-256 key of known bytes with that export format.
    void MakeKey(CCryptoKey& key, unsigned int exportFormat)
    {
        ASSERT_EQ(key.Initialize(0, 0, 11, 2, exportFormat, 0, "", ""), 1);
        ASSERT_EQ(key.SetKey(&m_session, m_keyBytes), 1);
    }

    // Two exports of the key agree up to its key bytes (each export ends in
    // a part of its own) and have the same length.
    bool SameExport(const std::string& a, const std::string& b) const
    {
        const size_t at = b.find(Str(m_keyBytes));
        return at != std::string::npos && a.size() == b.size() && a.compare(0, at + 32, b, 0, at + 32) == 0;
    }

    static std::string Str(const CByteBuffer& b)
    {
        return b.GetCount() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetCount()) : "";
    }

    // Declared ahead of the provider and session, so it is constructed before them and destroyed
    // after them.
    CCptLibStart m_lib;
    CCryptoProvider m_provider;
    CCryptoSession m_session;
    CZavTestTempDir m_dir;
    CByteBuffer m_keyBytes{32u};
};

TEST_F(CryptoKeyHelperTest, WritesTheExportEncryptedUnderThePasswordKey)
{
    CCryptoKey key;
    MakeKey(key, CPT_EXPORT_CLEAR);
    CKeyProperties properties;
    CByteBuffer plain(4096u);
    // Exported without a wrapping key, this is the reference that the decrypted file is held
    // against.
    ASSERT_EQ(key.Export(nullptr, properties, plain), 1);
    const std::string path = m_dir / "cert.key";
    ASSERT_EQ(CCryptoKeyHelper().ExportCertKey(&m_session, path.c_str(), "salt-text", "pass phrase", key), 1);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file, which holds key material.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = CZavTestTempDir::Read(path);
    // Padded CBC output is a whole number of 16-byte blocks, and the raw key bytes must not show
    // up in it.
    EXPECT_EQ(file.size() % 16, 0u);
    EXPECT_EQ(file.find(Str(m_keyBytes)), std::string::npos);
    EXPECT_TRUE(SameExport(DecryptIndependently(file, "salt-text", "pass phrase"), Str(plain)));
    // The two texts are not interchangeable.
    EXPECT_FALSE(SameExport(DecryptIndependently(file, "pass phrase", "salt-text"), Str(plain)));
    // A second export replaces the file whole.
    ASSERT_EQ(CCryptoKeyHelper().ExportCertKey(&m_session, path.c_str(), "other", "secret", key), 1);
    EXPECT_TRUE(SameExport(DecryptIndependently(CZavTestTempDir::Read(path), "other", "secret"), Str(plain)));
}

TEST_F(CryptoKeyHelperTest, FailuresWriteNothing)
{
    struct Case
    {
        const char* what;
        bool session;
        unsigned int exportFormat;
        std::string file;
        std::string printed;
    };
    // Each row stops the export at a different point: deriving the password key, exporting the
    // key, and opening the file. Only the first prints a message; the others must report through
    // the return code alone.
    const std::vector<Case> cases = {
        {"no session", false, CPT_EXPORT_CLEAR, "a.key", "Failed to create pwd key. ReturnCode:-1\n"},
        {"key not exportable", true, CPT_EXPORT_NOTEXPORTABLE, "b.key", ""},
        {"folder missing", true, CPT_EXPORT_CLEAR, "missing/c.key", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CCryptoKey key;
        MakeKey(key, c.exportFormat);
        const std::string path = m_dir / c.file;
        // Capture starts just before the call and ends right after it, so the text compared comes
        // from the export alone.
        testing::internal::CaptureStdout();
        const int rc =
            CCryptoKeyHelper().ExportCertKey(c.session ? &m_session : nullptr, path.c_str(), "salt", "password", key);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(rc, 1);
        EXPECT_EQ(printed, c.printed);
        struct stat st{};
        // A failing stat means nothing exists at the path, not even an empty file left from an
        // export that was broken off.
        EXPECT_NE(stat(path.c_str(), &st), 0);
        // The password used here is the literal "password", so finding that word in the output
        // would mean it had been printed.
        EXPECT_EQ(printed.find("password"), std::string::npos);
    }
}
} // namespace
