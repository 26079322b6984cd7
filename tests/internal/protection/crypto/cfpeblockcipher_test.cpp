#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cfpeblockcipher.h"
#include "cryptotestkeys.h"
#include "zavtesthex.h"

namespace
{

// NIST SP 800-38A, F.1.1 and F.1.5: the first two ECB blocks.
const char* const kBlock1 = "6bc1bee22e409f96e93d7e117393172a";
const char* const kBlock2 = "ae2d8a571e03ac9c9eb76fac45af8e51";

// Through the remembering form on a cipher, or the const form on a const one.
template <typename Cipher> std::string remembered(Cipher& cipher, const char* blockHex)
{
    const std::vector<unsigned char> in = zavHex(blockHex);
    unsigned char out[16] = {};
    EXPECT_TRUE(cipher.EncryptRemembered(in.data(), out));
    return zavToHex(out, cipher.BlockLength());
}

std::string encrypted(const CFpeBlockCipher& cipher, const std::vector<unsigned char>& in)
{
    unsigned char out[16] = {};
    EXPECT_TRUE(cipher.Encrypt(in.data(), out, cipher.BlockLength()));
    return zavToHex(out, cipher.BlockLength());
}

} // namespace

// The remembered block is a copy only while block and key are the same: a
// new block, a new key of the same variant, another variant and Clear each
// give the encryption under the key of the moment. The const form, asked
// first at each step, finds the pair of the step before: it answers from it
// only when it holds the block.
TEST(FpeBlockCipher, RememberedBlockFollowsBlockAndKey)
{
    const stP_KEY aes128 = zavMakeKey(QID_AES128_ECB, kAes128Key);
    const stP_KEY aes256 = zavMakeKey(QID_AES256_ECB, kAes256Key);
    const stP_KEY otherAes256 =
        zavMakeKey(QID_AES256_ECB, "2B7E151628AED2A6ABF7158809CF4F3CEF4359D8D580AA4F7F036D6F04FC6A94");
    CFpeBlockCipher cipher;
    const struct
    {
        const char* what;
        const stP_KEY* rekey; // null: keep the key
        CFpeBlockCipher::eCipher variant;
        const char* block;
        const char* expected;
    } steps[] = {
        {"first block", &aes128, CFpeBlockCipher::AES128, kBlock1, "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"same block again", nullptr, CFpeBlockCipher::AES128, kBlock1, "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"other block", nullptr, CFpeBlockCipher::AES128, kBlock2, "f5d3d58503b9699de785895a96fdbaaf"},
        {"other variant", &aes256, CFpeBlockCipher::AES256, kBlock2, "591ccb10d410ed26dc5ba74a31362870"},
        {"first block of the new key", nullptr, CFpeBlockCipher::AES256, kBlock1,
         "f3eed1bdb5d2a03c064b5a7e3db181f8"},
        // No sample key: checked against a plain encryption under it.
        {"other key, same variant", &otherAes256, CFpeBlockCipher::AES256, kBlock1, nullptr},
        {"back to the first key", &aes128, CFpeBlockCipher::AES128, kBlock1,
         "3ad77bb40d7a3660a89ecaf32466ef97"},
    };
    for (const auto& s : steps)
    {
        if (s.rekey != nullptr)
        {
            ASSERT_EQ(1, cipher.Init(s.variant, s.rekey->m_key.m_abData, nullptr)) << s.what;
        }
        const std::string expected = s.expected != nullptr ? s.expected : encrypted(cipher, zavHex(s.block));
        EXPECT_EQ(expected, remembered(std::as_const(cipher), s.block)) << s.what << ", const";
        EXPECT_EQ(expected, remembered(cipher, s.block)) << s.what;
    }

    cipher.Clear();
    unsigned char out[16];
    EXPECT_FALSE(cipher.EncryptRemembered(zavHex(kBlock1).data(), out));
    EXPECT_FALSE(std::as_const(cipher).EncryptRemembered(zavHex(kBlock1).data(), out));
    ASSERT_EQ(1, cipher.Init(CFpeBlockCipher::AES256, aes256.m_key.m_abData, nullptr));
    EXPECT_EQ("f3eed1bdb5d2a03c064b5a7e3db181f8", remembered(cipher, kBlock1));
}

// Triple DES blocks are 8 bytes: only those are read, compared and written.
TEST(FpeBlockCipher, RememberedBlockOfEightBytes)
{
    const stP_KEY des3 = zavMakeKey(QID_3DES_CBC, kDes3Key);
    CFpeBlockCipher cipher;
    ASSERT_EQ(1, cipher.Init(CFpeBlockCipher::DES3, des3.m_key.m_abData, nullptr));
    const std::vector<unsigned char> first = zavHex("0102030405060708");
    const std::vector<unsigned char> second = zavHex("0102030405060709");
    const std::string firstExpected = encrypted(cipher, first);
    for (const auto* block : {&first, &first, &second, &first})
    {
        unsigned char out[16];
        memset(out, 0xEE, sizeof(out));
        ASSERT_TRUE(cipher.EncryptRemembered(block->data(), out));
        EXPECT_EQ(encrypted(cipher, *block), zavToHex(out, 8));
        EXPECT_EQ("eeeeeeeeeeeeeeee", zavToHex(out + 8, 8));
    }
    EXPECT_NE(firstExpected, encrypted(cipher, second));
}
