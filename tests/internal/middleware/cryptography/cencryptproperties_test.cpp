/*
 * Checks how CEncryptProperties turns stored numbers into names and how it keeps the four values
 * passed to Initialize. A table drives the algorithm printer, a second one feeds one number to the
 * padding, iv and checksum printers together, and the last test reads the stored values back
 * through the getters. Each table row gets a fresh object, so no row depends on what an earlier
 * one left behind.
 */
#include "cencryptproperties.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Pairs an id with the exact text expected. Gaps in the numbering, such as 9 and 10, and ids past
// the end, such as 121, expect the fallback text.
struct stNameCase
{
    unsigned int id;
    const char* name;
};

// Every id the printer knows, with the triple-DES spellings of administration output.
const stNameCase kPrinted[] = {
    {0, "QID_NONE"},
    {1, "QID_AES128_CBC"},
    {2, "QID_AES128_DTP"},
    {3, "QID_AES128_CFB"},
    {4, "QID_AES128_CUSP"},
    {5, "QID_AES128_DTP2"},
    {6, "QID_AES192_CBC"},
    {7, "QID_AES192_DTP"},
    {8, "QID_AES192_CFB"},
    {11, "QID_AES256_CBC"},
    {12, "QID_AES256_DTP"},
    {13, "QID_AES256_CFB"},
    {15, "QID_AES256_FCE"},
    {16, "QID_AES256_CUSP"},
    {17, "QID_AES256_DTP2"},
    {21, "QID_DES_CBC"},
    {22, "QID_DES_DTP"},
    {23, "QID_DES_CFB"},
    {31, "QID_DES_EDE3_CBC"},
    {32, "QID_DES_EDE3_DTP"},
    {33, "QID_DES_EDE3_CFB"},
    {35, "QID_DES_EDE3_CUSP"},
    {36, "QID_DES_EDE3_DTP2"},
    {41, "QID_CRC"},
    {43, "QID_MD5"},
    {45, "QID_SHA1"},
    {46, "QID_SHA1_HMAC"},
    {48, "QID_SHA1_DTP2"},
    {50, "QID_RSA"},
    {70, "QID_MD5_RSA"},
    {72, "QID_SHA1_RSA"},
    {91, "QID_PBE_PIP"},
    {92, "QID_PBE_PKCS5V2"},
    {110, "QID_ARC4"},
    {115, "QID_BLOWFISH"},
    {116, "QID_FPE"},
    {120, "QID_TOKEN"},
    {9, "Unknown algorithm"},
    {10, "Unknown algorithm"},
    {121, "Unknown algorithm"},
    {4294967295u, "Unknown algorithm"},
};
} // namespace

TEST(CEncryptProperties, PrintsEveryAlgorithmName)
{
    for (const stNameCase& c : kPrinted)
    {
        CEncryptProperties properties;
        properties.SetAlgorithmId(c.id);
        EXPECT_STREQ(properties.AlgorithmToString().c_str(), c.name) << c.id;
    }
}

TEST(CEncryptProperties, PrintsSettingNames)
{
    struct
    {
        // The same number is read three ways: 6 is known to all three printers, while 2 is known
        // only as a padding and gives the fallback text for iv and checksum.
        unsigned char value;
        const char* padding;
        const char* iv;
        const char* checksum;
    } const cases[] = {
        {0, "Unknown padding", "IV_NONE", "CHECKSUM_NONE"},
        {1, "PADDING_NONE", "Unknown iv", "CHECKSUM_CRC32"},
        {2, "PADDING_PKCS5", "Unknown iv", "Unknown checksum"},
        {6, "PADDING_RSA_PKCS1_V15", "IV_SYSTEM_APPEND", "CHECKSUM_CRC32_APPEND"},
        {7, "Unknown padding", "Unknown iv", "Unknown checksum"},
    };
    for (const auto& c : cases)
    {
        CEncryptProperties properties;
        properties.Initialize(0, c.value, c.value, c.value);
        // The cast to int makes a failure show the number; an unsigned char would be streamed as a
        // character.
        EXPECT_STREQ(properties.PaddingToString().c_str(), c.padding) << int(c.value);
        EXPECT_STREQ(properties.IvToString().c_str(), c.iv) << int(c.value);
        EXPECT_STREQ(properties.ChecksumToString().c_str(), c.checksum) << int(c.value);
    }
}

TEST(CEncryptProperties, InitializeTakesAlgorithmPaddingIvChecksumInThatOrder)
{
    CEncryptProperties properties;
    // The four values differ, so two swapped arguments would show up in the getters below.
    EXPECT_EQ(properties.Initialize(11, 2, 6, 1), 1);
    unsigned int id = 0;
    unsigned char padding = 0, iv = 0, checksum = 0;
    properties.GetAlgorithmId(id);
    properties.GetPaddingSettings(padding);
    properties.GetIvSettings(iv);
    properties.GetChecksumSettings(checksum);
    EXPECT_EQ(id, 11u);
    EXPECT_EQ(padding, 2);
    EXPECT_EQ(iv, 6);
    EXPECT_EQ(checksum, 1);
}
