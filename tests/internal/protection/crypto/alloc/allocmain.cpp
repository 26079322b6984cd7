/*
 * Checks that encrypting and decrypting on a ready context makes OpenSSL allocate nothing. main
 * installs the counting hooks before gtest starts; the test then makes one context per direction,
 * notes the counter, runs several lengths through both and expects the counter not to have moved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

#include "pcryptoctx.h"

// Counts OpenSSL's allocations; the hooks must be in place before OpenSSL
// allocates anything, hence a program of its own.
namespace
{

std::atomic<long> g_allocations{0};

void* countingMalloc(size_t n, const char*, int)
{
    ++g_allocations;
    return malloc(n);
}

void* countingRealloc(void* p, size_t n, const char*, int)
{
    // A realloc counts like a fresh allocation, so a buffer that merely grows fails the test too.
    ++g_allocations;
    return realloc(p, n);
}

void plainFree(void* p, const char*, int)
{
    free(p);
}

stP_KEY policyKey()
{
    stP_KEY key;
    memset(&key, 0, sizeof(key));
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_eChecksumType = CHECKSUM_CRC32;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = 32;
    memset(key.m_key.m_abData, 0x5A, 32);
    return key;
}

} // namespace

TEST(CryptoContextAllocations, NoneAfterTheContextIsMade)
{
    const stP_KEY key = policyKey();
    stP_CRYPTO_CTX enc;
    stP_CRYPTO_CTX dec;
    memset(&enc, 0, sizeof(enc));
    memset(&dec, 0, sizeof(dec));
    const long start = g_allocations.load();
    ASSERT_EQ(P_CreateCryptoCtx(&key, 1, nullptr, 0, &enc, nullptr), 1);
    ASSERT_EQ(P_CreateCryptoCtx(&key, 0, nullptr, 0, &dec, nullptr), 1);
    unsigned char plain[1024];
    memset(plain, '7', sizeof(plain));
    unsigned char cipher[1100];
    unsigned char back[1100];
    const long before = g_allocations.load();
    EXPECT_GT(before - start, 0); // the hooks do see the context being made
    // Three rounds per length would also show an allocation made only on reuse.
    for (unsigned int n : {1u, 16u, 100u, 1024u})
    {
        for (int round = 0; round < 3; ++round)
        {
            // The length is capacity on the way in and result on the way out, so it is set again
            // for each call.
            unsigned int cipherLength = sizeof(cipher);
            ASSERT_EQ(P_EncryptCtx(&enc, &key, plain, n, cipher, &cipherLength, nullptr), 1);
            unsigned int backLength = sizeof(back);
            ASSERT_EQ(P_DecryptCtx(&dec, &key, cipher, cipherLength, back, &backLength, nullptr), 1);
            ASSERT_EQ(backLength, n);
        }
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    P_CleanupCryptoCtx(&enc);
    P_CleanupCryptoCtx(&dec);
}

int main(int argc, char** argv)
{
    // OpenSSL refuses new memory functions once it has allocated; stopping here avoids a test that
    // counts nothing.
    if (CRYPTO_set_mem_functions(countingMalloc, countingRealloc, plainFree) != 1)
    {
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
