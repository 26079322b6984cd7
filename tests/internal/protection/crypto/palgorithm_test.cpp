/*
 * Pins how algorithm ids are classed, which block and IV lengths they report, and what wiping a
 * key record leaves in place. The class test walks a table of raw ids, cast to the enum so that
 * numbers such as 999 can be asked too, and compares the predicates and lookups with the row.
 */
#include <gtest/gtest.h>

#include "palgorithm.h"

namespace
{

eP_CRYPTO_ALGORITHM id(int v)
{
    return static_cast<eP_CRYPTO_ALGORITHM>(v);
}

struct ClassRow
{
    int m_id;
    bool m_nonFpe, m_fpe, m_cusp, m_digest, m_hmac;
    // In bytes. Digest rows hold the output length and no IV, CUSP rows 1 and 1. Id 6 has 0 and 0
    // although it counts as non-FPE encryption.
    unsigned int m_block, m_iv;
};

// One row per id that some predicate or lookup treats specially.
const ClassRow kRows[] = {
    {1, true, false, false, false, false, 16, 16},  {4, true, false, true, false, false, 1, 1},
    {5, false, true, false, false, false, 1, 1},    {6, true, false, false, false, false, 0, 0},
    {11, true, false, false, false, false, 16, 16}, {14, true, false, false, false, false, 16, 16},
    {15, false, false, false, false, false, 1, 1},  {16, true, false, true, false, false, 1, 1},
    {17, false, true, false, false, false, 1, 1},   {18, true, false, false, false, false, 16, 16},
    {21, true, false, false, false, false, 8, 8},   {31, true, false, false, false, false, 8, 8},
    {34, true, false, false, false, false, 8, 8},   {35, true, false, true, false, false, 1, 1},
    {36, false, true, false, false, false, 1, 1},   {41, false, false, false, true, false, 4, 0},
    {43, false, false, false, true, false, 16, 0},  {45, false, false, false, true, false, 20, 0},
    {46, false, false, false, true, true, 20, 0},   {47, false, false, false, true, true, 16, 0},
    {48, false, true, false, false, false, 1, 1},   {116, false, true, false, false, false, 16, 16},
    {2, false, false, false, false, false, 0, 0},   {12, false, false, false, false, false, 0, 0},
    {999, false, false, false, false, false, 0, 0},
};

} // namespace

TEST(AlgorithmIds, ClassesAndLengthsFollowTheTable)
{
    for (const ClassRow& r : kRows)
    {
        SCOPED_TRACE(r.m_id);
        EXPECT_EQ(P_IsNonFPEEncryption(id(r.m_id)), r.m_nonFpe);
        EXPECT_EQ(P_IsFPEEncryption(id(r.m_id)), r.m_fpe);
        EXPECT_EQ(P_IsCUSPEncryption(id(r.m_id)), r.m_cusp);
        // The two names differ by one letter: this one also covers the unkeyed digests 41, 43 and
        // 45, the next one only 46 and 47.
        EXPECT_EQ(P_IsHashAlgotithm(id(r.m_id)), r.m_digest);
        EXPECT_EQ(P_IsHashAlgorithm(id(r.m_id)), r.m_hmac);
        EXPECT_EQ(P_GetCryptoBlockLength(id(r.m_id)), r.m_block);
        EXPECT_EQ(P_GetCryptoIVLength(id(r.m_id)), r.m_iv);
        EXPECT_FALSE(P_IsFPEEncryption(id(r.m_id)) && P_IsNonFPEEncryption(id(r.m_id)));
    }
}

TEST(AlgorithmIds, AccessControlTokenAndEncryption)
{
    EXPECT_TRUE(P_IsAccessControlAlgorithm(QID_NONE));
    EXPECT_TRUE(P_IsTokenizationAlgorithm(QID_TOKEN));
    EXPECT_FALSE(P_IsEncryptionAlgorithm(QID_NONE));
    EXPECT_FALSE(P_IsEncryptionAlgorithm(QID_TOKEN));
    // Id 999 is in no class of the table and still counts as encryption, so a true answer does not
    // show that an id is supported.
    EXPECT_TRUE(P_IsEncryptionAlgorithm(id(999)));
    EXPECT_TRUE(P_IsEncryptionAlgorithm(QID_AES256_CBC));
}

TEST(AlgorithmIds, BlockCipherFlag)
{
    for (int v : {1, 6, 11, 21, 31, 116, 14, 4, 45, 0})
    {
        // Starting at 7 makes a flag that was not written fail against both 0 and 1.
        unsigned char flag = 7;
        EXPECT_EQ(P_IsBlockCipher(id(v), &flag), 1);
        // Id 14 has 16-byte blocks in the table and yet no flag, so the flag does not follow from
        // the block length.
        bool expected = v == 1 || v == 6 || v == 11 || v == 21 || v == 31 || v == 116;
        EXPECT_EQ(flag, expected ? 1 : 0) << v;
    }
    EXPECT_EQ(P_IsBlockCipher(QID_AES128_CBC, nullptr), -1);
}

TEST(KeyRecord, DestroyWipesOnlyTheKeyBytes)
{
    stP_KEY key;
    key.m_ui4KeyId = 3;
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_eIvType = IV_SYSTEM_APPEND;
    key.m_eChecksumType = CHECKSUM_CRC32;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = 32;
    for (unsigned int i = 0; i < P_BLOB_MAX; ++i)
    {
        // The low bit is set in each byte, so no byte is zero before the wipe.
        key.m_key.m_abData[i] = static_cast<unsigned char>(i | 1);
    }
    EXPECT_EQ(P_DestroyKeyBlob(&key), 1);
    for (unsigned char b : key.m_key.m_abData)
    {
        ASSERT_EQ(b, 0);
    }
    EXPECT_EQ(key.m_ui4KeyId, 3u);
    EXPECT_EQ(key.m_eAlgorithm, QID_AES256_CBC);
    EXPECT_EQ(key.m_eIvType, IV_SYSTEM_APPEND);
    EXPECT_EQ(key.m_eChecksumType, CHECKSUM_CRC32);
    EXPECT_EQ(key.m_ePaddingType, PADDING_PKCS5);
    // The length stays 32 after the wipe and does not tell whether a key is still there.
    EXPECT_EQ(key.m_key.m_ui4Length, 32u);
}
