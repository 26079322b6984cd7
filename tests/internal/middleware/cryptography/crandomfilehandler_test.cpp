/*
 * Runs CRandomFileHandler against a real software token: a pool is encrypted here with OpenSSL,
 * stored as a blob, and decrypted by the handler with the AES key held in the token. The blob's
 * label names that key, so fixture and blob must agree on "poolkey". One test follows the read
 * position through the decrypted pool, the other shows that a failed Initialize leaves nothing to
 * read. The fixture prepares the token and the configuration before each test, but leaves
 * Initialize to the test.
 */
#include "cptlibenv.h"
#include "crandomfile.h"
#include "crandomfilehandler.h"
#include "softhsmtoken.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace
{

const char kToken[] = "randomtoken";
const char kUserPin[] = "random-user-5";
// 32 bytes, the key length AES-256 needs.
const std::string kKey(32, '\x5C');

// CBC from a zero IV with OpenSSL's default block padding, so a 10-byte pool becomes 16 bytes and
// a 16-byte pool would become 32.
std::string encryptPool(const std::string& key, const std::string& pool)
{
    const unsigned char iv[16] = {};
    // Padding adds at most one block of 16 bytes, so this is always enough room.
    std::vector<unsigned char> out(pool.size() + 16);
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       iv);
    EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(pool.data()),
                      static_cast<int>(pool.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // The buffer may be larger than the output; len counts the whole blocks from the update and
    // tail the padded last one.
    return std::string(reinterpret_cast<char*>(out.data()), len + tail);
}

class RandomPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The slot number is known only once the token exists, so the configuration is filled in
        // afterwards. A negative value means failure.
        const long slot = m_store.InitToken(kToken, "random-so-4", kUserPin);
        ASSERT_GE(slot, 0);
        ASSERT_TRUE(m_store.ImportAesKey(kToken, kUserPin, "poolkey", kKey));
        m_config.m_sLibrary = CSoftHsmStore::kModule;
        m_config.m_sUserPin = kUserPin;
        m_config.m_ui4Slot = static_cast<unsigned int>(slot);
    }

    // Names must differ within a test, since Save does not replace an existing file. The check is
    // an EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::string WriteBlob(const std::string& name, const std::string& label, const std::string& data)
    {
        CRandomFile file;
        file.SetLabel(label.c_str());
        file.SetData(CByteBuffer(reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<unsigned int>(data.size())));
        const std::string path = m_store.Dir() / name;
        EXPECT_EQ(file.Save(path.c_str()), 1);
        return path;
    }

    // Reads through the shared handler, so each call moves the position for the next one.
    std::vector<unsigned char> Next(unsigned int count)
    {
        std::vector<unsigned char> out(count);
        EXPECT_EQ(m_handler.NextBytes(out.data(), count), 1);
        return out;
    }

    CCptLibStart m_lib;
    CSoftHsmStore m_store;
    CHsmConfiguration m_config;
    CRandomFileHandler m_handler;
};

TEST_F(RandomPool, ThePoolIsReadAsARing)
{
    const std::string pool = "ABCDEFGHIJ";
    const std::string path = WriteBlob("random.dat", "poolkey", encryptPool(kKey, pool));
    ASSERT_EQ(m_handler.Initialize(m_config, path.c_str()), 1);
    ASSERT_EQ(m_handler.Begin(), 1);

    using Bytes = std::vector<unsigned char>;
    auto bytes = [](const char* text) { return Bytes(text, text + strlen(text)); };
    EXPECT_EQ(Next(8), bytes("ABCDEFGH"));
    EXPECT_EQ(Next(4), bytes("IJAB")); // wraps, position 2
    EXPECT_EQ(Next(2), bytes("CD"));
    // Begin goes back to the start although the position was 4, which is why the next read begins
    // with A.
    EXPECT_EQ(m_handler.Begin(), 1);
    EXPECT_EQ(Next(10), bytes("ABCDEFGHIJ"));
    EXPECT_EQ(Next(3), bytes("ABC")); // the whole pool, then the start again

    unsigned char big[11] = {};
    // One request may take the whole pool of 10 bytes but not 11, which would repeat a byte within
    // a single answer.
    EXPECT_EQ(m_handler.NextBytes(big, 11), -26);
    EXPECT_EQ(Next(1), bytes("D")); // the refused call moved nothing
    EXPECT_EQ(m_handler.NextBytes(nullptr, 1), -1);
    EXPECT_EQ(m_handler.NextBytes(big, 0), -1);
    EXPECT_EQ(m_handler.End(), 1);
    // End rewinds as well: the position was 4 after D, yet the next byte is A. Reading remains
    // possible until Terminate.
    EXPECT_EQ(Next(1), bytes("A"));
    EXPECT_EQ(m_handler.Terminate(), 1);
}

TEST_F(RandomPool, NothingIsHandedOutBeforeASuccessfulInitialize)
{
    unsigned char byte = 0;
    EXPECT_EQ(m_handler.Begin(), -46);
    EXPECT_EQ(m_handler.NextBytes(&byte, 1), -46);
    // End succeeds even when nothing was initialized, unlike Begin and NextBytes.
    EXPECT_EQ(m_handler.End(), 1);

    const std::string good = WriteBlob("good.dat", "poolkey", encryptPool(kKey, "0123456789"));
    CHsmConfiguration noPin = m_config;
    noPin.m_sUserPin = "";
    CHsmConfiguration wrongPin = m_config;
    wrongPin.m_sUserPin = "wrong";
    CHsmConfiguration longLibrary = m_config;
    longLibrary.m_sLibrary = std::string(257, 'l').c_str();
    CHsmConfiguration longPin = m_config;
    longPin.m_sUserPin = std::string(256, 'p').c_str();
    struct Case
    {
        const char* name;
        // A reference, so the configurations above have to outlive the table.
        const CHsmConfiguration& config;
        std::string path;
        int expected;
    } cases[] = {
        {"empty PIN", noPin, good, -1},
        {"no file", m_config, m_store.Dir() / "absent.dat", -8},
        {"library path too long", longLibrary, good, -16},
        {"PIN too long", longPin, good, -16},
        {"wrong PIN", wrongPin, good, -204},
        {"key label absent", m_config, WriteBlob("other.dat", "otherkey", encryptPool(kKey, "x")), -208},
        {"encrypted under another key", m_config,
         WriteBlob("wrongkey.dat", "poolkey", encryptPool(std::string(32, 'Q'), "0123456789")), 0},
    };
    for (const Case& c : cases)
    {
        // Each failure also drops what an earlier success gave.
        ASSERT_EQ(m_handler.Initialize(m_config, good.c_str()), 1);
        EXPECT_EQ(m_handler.Initialize(c.config, c.path.c_str()), c.expected) << c.name;
        EXPECT_EQ(m_handler.Begin(), -46) << c.name;
        EXPECT_EQ(m_handler.NextBytes(&byte, 1), -46) << c.name;
    }
}

} // namespace
