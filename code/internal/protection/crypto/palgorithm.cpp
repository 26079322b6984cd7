/*
 * Answers questions about algorithm ids: which family an id belongs to, and its block, digest and
 * IV lengths. Family tests are fixed id lists or comparisons, while lengths come from a constant
 * table and a small digest switch, so a new id must be added to each place that should know it. An
 * id with no entry yields false or length 0, except in P_IsEncryptionAlgorithm. The one routine
 * that changes a key record wipes its key bytes.
 */
#include "palgorithm.h"

#include <openssl/crypto.h>

// Columns are id, block length, IV length. The row constant must grow with the table: too many
// rows fail to compile, too few leave zeroed rows carrying id 0.
const stP_CRYPTO_ALGORITHM_INFO gPccCryptoAlgorithmInfo[P_CRYPTO_ALGORITHM_INFO_ROWS] = {
    {QID_AES128_CBC, 16, 16}, {QID_AES256_CBC, 16, 16}, {QID_FPE, 16, 16},        {QID_DES_CBC, 8, 8},
    {QID_3DES_CBC, 8, 8},     {QID_AES128_ECB, 16, 16}, {QID_AES256_ECB, 16, 16}, {QID_3DES_ECB, 8, 8},
    {QID_AES256_FCE, 1, 1},   {QID_3DES_CUSP, 1, 1},    {QID_AES128_CUSP, 1, 1},  {QID_AES256_CUSP, 1, 1},
    {QID_SHA1_DTP2, 1, 1},    {QID_AES128_DTP2, 1, 1},  {QID_AES256_DTP2, 1, 1},  {QID_3DES_DTP2, 1, 1},
};

namespace
{

const stP_CRYPTO_ALGORITHM_INFO* findInfo(eP_CRYPTO_ALGORITHM id)
{
    for (const stP_CRYPTO_ALGORITHM_INFO& row : gPccCryptoAlgorithmInfo)
    {
        if (row.m_i4Algorithm == id)
        {
            return &row;
        }
    }
    return nullptr;
}

// Zero doubles as "not a digest", which P_IsHashAlgotithm and P_GetCryptoBlockLength rely on.
unsigned int digestLength(eP_CRYPTO_ALGORITHM id)
{
    switch (id)
    {
    case QID_CRC:
        return 4;
    case QID_MD5:
    case QID_MD5_HMAC:
        return 16;
    case QID_SHA1:
    case QID_SHA1_HMAC:
        return 20;
    default:
        return 0;
    }
}

} // namespace

bool P_IsAccessControlAlgorithm(eP_CRYPTO_ALGORITHM id)
{
    return id == QID_NONE;
}

bool P_IsTokenizationAlgorithm(eP_CRYPTO_ALGORITHM id)
{
    return id == QID_TOKEN;
}

bool P_IsEncryptionAlgorithm(eP_CRYPTO_ALGORITHM id)
{
    // Defined by exclusion, so digests such as QID_SHA1 also give true.
    return id != QID_NONE && id != QID_TOKEN;
}

// Not the complement of P_IsFPEEncryption: QID_AES256_FCE is false in both.
bool P_IsNonFPEEncryption(eP_CRYPTO_ALGORITHM id)
{
    switch (id)
    {
    case QID_AES128_CBC:
    case QID_AES128_CFB:
    case QID_AES128_CUSP:
    case QID_AES192_CBC:
    case QID_AES192_CFB:
    case QID_AES256_CBC:
    case QID_AES256_CFB:
    case QID_AES256_ECB:
    case QID_AES256_CUSP:
    case QID_AES128_ECB:
    case QID_DES_CBC:
    case QID_DES_CFB:
    case QID_3DES_CBC:
    case QID_3DES_CFB:
    case QID_3DES_ECB:
    case QID_3DES_CUSP:
        return true;
    default:
        return false;
    }
}

bool P_IsFPEEncryption(eP_CRYPTO_ALGORITHM id)
{
    switch (id)
    {
    case QID_AES128_DTP2:
    case QID_AES256_DTP2:
    case QID_3DES_DTP2:
    case QID_SHA1_DTP2:
    case QID_FPE:
        return true;
    default:
        return false;
    }
}

bool P_IsCUSPEncryption(eP_CRYPTO_ALGORITHM id)
{
    return id == QID_AES128_CUSP || id == QID_AES256_CUSP || id == QID_3DES_CUSP;
}

bool P_IsHashAlgotithm(eP_CRYPTO_ALGORITHM id)
{
    return digestLength(id) != 0;
}

bool P_IsHashAlgorithm(eP_CRYPTO_ALGORITHM id)
{
    return id == QID_SHA1_HMAC || id == QID_MD5_HMAC;
}

// The answer goes through flag; the return value only reports whether it was written.
int P_IsBlockCipher(eP_CRYPTO_ALGORITHM id, unsigned char* flag)
{
    if (flag == nullptr)
    {
        return -1;
    }
    switch (id)
    {
    case QID_AES128_CBC:
    case QID_AES192_CBC:
    case QID_AES256_CBC:
    case QID_DES_CBC:
    case QID_3DES_CBC:
    case QID_FPE:
        *flag = 1;
        break;
    default:
        *flag = 0;
        break;
    }
    return 1;
}

unsigned int P_GetCryptoBlockLength(eP_CRYPTO_ALGORITHM id)
{
    // Digests have no table row, so they are resolved first: QID_SHA1 gives 20, QID_3DES_CBC falls
    // through to its row's 8, QID_AES128_CFB has neither and gives 0.
    unsigned int digest = digestLength(id);
    if (digest != 0)
    {
        return digest;
    }
    const stP_CRYPTO_ALGORITHM_INFO* row = findInfo(id);
    return row != nullptr ? static_cast<unsigned int>(row->m_i4BlockLength) : 0;
}

unsigned int P_GetCryptoIVLength(eP_CRYPTO_ALGORITHM id)
{
    const stP_CRYPTO_ALGORITHM_INFO* row = findInfo(id);
    return row != nullptr ? static_cast<unsigned int>(row->m_i4IvLength) : 0;
}

int P_DestroyKeyBlob(stP_KEY* key)
{
    if (key == nullptr)
    {
        return -1;
    }
    // Unlike a plain memset, this wipe is not optimised away when the record is about to die.
    OPENSSL_cleanse(key->m_key.m_abData, sizeof(key->m_key.m_abData));
    return 1;
}
