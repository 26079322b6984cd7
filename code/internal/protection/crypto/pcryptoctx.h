#pragma once

#include <openssl/types.h>

#include "palgorithm.h"
#include "preturninfo.h"

// Symmetric layer of the protection routines: a crypto context made once per
// key and direction and reused for every value, the ciphertext framing
// (plaintext, CRC-32, block padding, appended IV) and the two-byte
// ciphertext header.
//
// Results are codes of the common table; failure texts go to msg (may be
// null). Output lengths hold the capacity on entry and the bytes written on
// return.

constexpr unsigned int P_CRYPTO_MAX_IV = 16;

// Owned by the caller, zeroed before first use, made by P_CreateCryptoCtx and
// freed by P_CleanupCryptoCtx. Every call starts from m_abInitialIv, so
// values on one context never chain into each other. The cipher context is
// an ECB context holding the key schedule; CBC encryption goes through the
// chain context without restarting it (m_abChainIv), CBC decryption runs
// on the ECB context with the chaining done on top of it. A copy of a context
// shares its cipher contexts and carries the chain state with it: only one
// copy may be used from then on.
struct stP_CRYPTO_CTX
{
    int32_t m_i4Dtp2A;       // DTP2: size of the alphabet's input map
    int32_t m_i4Dtp2B;       // DTP2: the alphabet's symbol count
    unsigned char* m_pDtp2P; // DTP2: the alphabet's symbol list
    unsigned char* m_pDtp2Q; // DTP2: the alphabet's input map
    EVP_CIPHER_CTX* m_pCipherCtx;
    EVP_CIPHER_CTX* m_pChainCtx; // CBC ids only
    int32_t m_i4Direction;       // 1 encrypt, 0 decrypt
    int32_t m_i4BlockLength;     // 16 AES, 8 triple DES
    int32_t m_i4IvLength;        // 0 for the ECB ids
    unsigned char m_abInitialIv[P_CRYPTO_MAX_IV];
    unsigned char m_abCurrentIv[P_CRYPTO_MAX_IV]; // the chain after the last call
    // Where the chain context's own chaining stands (1: m_abChainIv holds it;
    // 0: it is restarted before its next use). An encryption goes through it
    // in one call without a restart: its first block is fed XORed with this
    // value and the value's own IV, which cancels the context's chain out.
    int32_t m_i4ChainIvKnown;
    unsigned char m_abChainIv[P_CRYPTO_MAX_IV];
};

enum eP_CT_HEADER_FORMAT : int32_t
{
    CT_HEADER_FORMAT_INVALID = -1,
    CT_HEADER_FORMAT_NONE = 0,
    CT_HEADER_INSERT_KEYID_V1 = 1,
};

constexpr unsigned int P_CT_MAX_KEY_ID = 8191;

// Checks the key's settings and makes the cipher context for direction 1
// (encrypt) or any other value (decrypt). A null iv means all zeros; else the
// cipher's own IV length is read from it (ivLength is not consulted).
// 1; -1 bad settings or null input; -9 unsupported algorithm; -201 a DES key
// that is not 24 bytes; -38 the cipher refused the key.
int P_CreateCryptoCtx(const stP_KEY* key, int direction, const void* iv, unsigned int ivLength,
                      stP_CRYPTO_CTX* ctx, stP_RETURNINFO* msg);
// Frees the cipher context; 1.
int P_CleanupCryptoCtx(stP_CRYPTO_CTX* ctx, stP_RETURNINFO* msg = nullptr);

// Frames and encrypts (or digests) the data. No allocation per value.
int P_EncryptCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data, unsigned int dataLength,
                 void* out, unsigned int* outLength, stP_RETURNINFO* msg);
// Decrypts and checks padding (-202 "Padding error") and CRC (-202 "Checksum error").
int P_DecryptCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data, unsigned int dataLength,
                 void* out, unsigned int* outLength, stP_RETURNINFO* msg);

// One-shot forms over a context of their own. On return the first ivLength
// bytes of iv hold the cipher's current IV (CBC: the last ciphertext block).
int P_Encrypt(const stP_KEY* key, void* iv, unsigned int ivLength, const void* data, unsigned int dataLength,
              void* out, unsigned int* outLength, stP_RETURNINFO* msg);
int P_Decrypt(const stP_KEY* key, void* iv, unsigned int ivLength, const void* data, unsigned int dataLength,
              void* out, unsigned int* outLength, stP_RETURNINFO* msg);

// One-shot forms that carry a fresh random IV behind the ciphertext for IV type 6.
int P_EncryptWithFormatting(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                            unsigned int* outLength, stP_RETURNINFO* msg);
int P_DecryptWithFormatting(const stP_KEY* key, const void* data, unsigned int dataLength, void* out,
                            unsigned int* outLength, stP_RETURNINFO* msg);

// The same on a context made once per key: a fresh IV per value without a
// context per value. For IV type 0 these are P_EncryptCtx and P_DecryptCtx.
int P_EncryptWithFormattingCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data,
                               unsigned int dataLength, void* out, unsigned int* outLength,
                               stP_RETURNINFO* msg);
int P_DecryptWithFormattingCtx(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const void* data,
                               unsigned int dataLength, void* out, unsigned int* outLength,
                               stP_RETURNINFO* msg);

// Output size for a plaintext of n bytes; 0 on error (message set).
unsigned int P_GetCiphertextLength(unsigned int n, eP_CRYPTO_ALGORITHM algorithm, eP_IV_TYPE ivType,
                                   eP_CHECKSUM_TYPE checksumType, eP_PADDING_TYPE paddingType,
                                   stP_RETURNINFO* msg);

// Fills iv with a fresh random IV of 16 or 8 bytes; 1, -1, or 0 when the
// generator fails.
int P_GetIV(unsigned int length, stP_BLOB* iv, stP_RETURNINFO* msg);

// Appends block padding (16 for 1, 11, 14, 18; 8 for 31, 34); the buffer
// must have room for a further block.
int P_AddPadding(eP_CRYPTO_ALGORITHM algorithm, unsigned int* length, unsigned char* buffer,
                 stP_RETURNINFO* msg);
// Strips block padding; 1, 0 for bad padding, -1 for null input or length 0.
int P_RemovePadding(unsigned int* length, unsigned char* buffer);

// Run the context's cipher over the data into out (may be data itself); the
// output length receives the bytes written and is not compared with a capacity.
int P_AESEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg);
int P_AESDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg);
int P_DESEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg);
int P_DESDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, unsigned int dataLength, const unsigned char* data,
                 unsigned int* outLength, unsigned char* out, stP_RETURNINFO* msg);

// Ciphertext header: 2 bytes big-endian, 0x2000 + key id (1 to 8191).
int P_CiphertextGetHeaderSize(int format, unsigned int* size);
// The format's name; *length counts the terminating zero.
int P_CiphertextGetStringFromFormat(int format, char* text, unsigned int* length);
// 1 and *format for an exact name; -43 for any other text; -1 null input.
int P_CiphertextGetFormatFromString(const char* text, int* format);
int P_CiphertextSetKeyId(int format, unsigned int keyId, unsigned char* out, unsigned int outCapacity,
                         unsigned int* written, stP_RETURNINFO* msg);
int P_CiphertextGetKeyId(const unsigned char* data, unsigned int dataLength, unsigned int* keyId,
                         stP_RETURNINFO* msg);
