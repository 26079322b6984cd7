#pragma once

#include <cstdint>

// Algorithm ids, key settings and the clear key record shared by the keys,
// the policy records and the P_ crypto routines.

enum eP_CRYPTO_ALGORITHM : int32_t
{
    QID_NONE = 0,
    QID_AES128_CBC = 1,
    QID_AES128_DTP = 2,
    QID_AES128_CFB = 3,
    QID_AES128_CUSP = 4,
    QID_AES128_DTP2 = 5,
    QID_AES192_CBC = 6,
    QID_AES192_DTP = 7,
    QID_AES192_CFB = 8,
    QID_AES256_CBC = 11,
    QID_AES256_DTP = 12,
    QID_AES256_CFB = 13,
    QID_AES256_ECB = 14, // block step inside CUSP, no text name
    QID_AES256_FCE = 15,
    QID_AES256_CUSP = 16,
    QID_AES256_DTP2 = 17,
    QID_AES128_ECB = 18, // block step inside CUSP, no text name
    QID_DES_CBC = 21,    // run as triple DES CBC with a 24-byte key
    QID_DES_DTP = 22,
    QID_DES_CFB = 23,
    QID_3DES_CBC = 31,
    QID_3DES_DTP = 32,
    QID_3DES_CFB = 33,
    QID_3DES_ECB = 34, // block step inside CUSP, no text name
    QID_3DES_CUSP = 35,
    QID_3DES_DTP2 = 36,
    QID_CRC = 41,
    QID_MD5 = 43,
    QID_SHA1 = 45,
    QID_SHA1_HMAC = 46,
    QID_MD5_HMAC = 47, // no text name
    QID_SHA1_DTP2 = 48,
    QID_RSA = 50,
    QID_MD5_RSA = 70,
    QID_SHA1_RSA = 72,
    QID_PBE_PIP = 91,
    QID_PBE_PKCS5V2 = 92,
    QID_ARC4 = 110,
    QID_BLOWFISH = 115,
    QID_FPE = 116,
    QID_TOKEN = 120,
};

enum eP_IV_TYPE : int32_t
{
    IV_NONE = 0,
    IV_SYSTEM_APPEND = 6, // fresh IV appended behind every ciphertext
};

enum eP_CHECKSUM_TYPE : int32_t
{
    CHECKSUM_NONE = 0,
    CHECKSUM_CRC32 = 1,        // CRC-32 of the plaintext, big-endian, before the padding
    CHECKSUM_CRC32_APPEND = 6, // cpt library framing only
};

enum eP_PADDING_TYPE : int32_t
{
    PADDING_NONE = 1,
    PADDING_PKCS5 = 2,
    PADDING_RSA_PKCS1_V15 = 6, // RSA keys only
};

constexpr unsigned int P_BLOB_MAX = 256;

// Length-prefixed byte record: HMAC key, IV record and PBKDF2 output.
struct stP_BLOB
{
    uint32_t m_ui4Length; // valid bytes in m_abData
    unsigned char m_abData[P_BLOB_MAX];
};

// The clear key record of the protection routines. The tail (key length and
// key bytes) is a stP_BLOB, so &key.m_key goes straight to P_HMAC.
struct stP_KEY
{
    uint32_t m_ui4KeyId; // id within its data element, 0 when unknown
    eP_CRYPTO_ALGORITHM m_eAlgorithm;
    eP_IV_TYPE m_eIvType;
    eP_CHECKSUM_TYPE m_eChecksumType;
    eP_PADDING_TYPE m_ePaddingType;
    stP_BLOB m_key;
};

static_assert(sizeof(stP_BLOB) == 260, "stP_BLOB layout");
static_assert(sizeof(stP_KEY) == 280, "stP_KEY layout");

struct stP_CRYPTO_ALGORITHM_INFO
{
    int32_t m_i4Algorithm;
    int32_t m_i4BlockLength; // 1 marks the length-preserving modes
    int32_t m_i4IvLength;
};

constexpr unsigned int P_CRYPTO_ALGORITHM_INFO_ROWS = 16;
extern const stP_CRYPTO_ALGORITHM_INFO gPccCryptoAlgorithmInfo[P_CRYPTO_ALGORITHM_INFO_ROWS];

// Predicates; unknown ids give false (P_IsEncryptionAlgorithm: true).
bool P_IsAccessControlAlgorithm(eP_CRYPTO_ALGORITHM id);
bool P_IsTokenizationAlgorithm(eP_CRYPTO_ALGORITHM id);
bool P_IsEncryptionAlgorithm(eP_CRYPTO_ALGORITHM id);
bool P_IsNonFPEEncryption(eP_CRYPTO_ALGORITHM id);
bool P_IsFPEEncryption(eP_CRYPTO_ALGORITHM id);
bool P_IsCUSPEncryption(eP_CRYPTO_ALGORITHM id);
// Every digest id (41, 43, 45, 46, 47); the name is spelled as callers know it.
bool P_IsHashAlgotithm(eP_CRYPTO_ALGORITHM id);
// The HMAC ids 46 and 47 only.
bool P_IsHashAlgorithm(eP_CRYPTO_ALGORITHM id);

// Writes 1 to *flag for 1, 6, 11, 21, 31, 116, else 0; 1, or -1 for a null flag.
int P_IsBlockCipher(eP_CRYPTO_ALGORITHM id, unsigned char* flag);

// Digest length for a digest id, else the block length of the id's info row, else 0.
unsigned int P_GetCryptoBlockLength(eP_CRYPTO_ALGORITHM id);
// IV length of the id's info row, else 0.
unsigned int P_GetCryptoIVLength(eP_CRYPTO_ALGORITHM id);

// Wipes the 256 key bytes; everything else stays. 1.
int P_DestroyKeyBlob(stP_KEY* key);
