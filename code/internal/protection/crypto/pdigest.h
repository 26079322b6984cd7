#pragma once

#include <cstdint>
#include <openssl/types.h>

#include "palgorithm.h"
#include "preturninfo.h"

// Keyless and keyed digests of the protection routines: SHA-1, MD5, HMAC,
// file HMACs, CRC-32, PBKDF2 and the 24-byte salted password hash.
// Results are codes of the common table; failure texts go to msg (may be null).

constexpr unsigned int P_SHA1_LENGTH = 20;
constexpr unsigned int P_MD5_LENGTH = 16;
constexpr unsigned int P_PASSWORD_HASH_LENGTH = 24; // 4 salt bytes, 20 digest bytes
constexpr unsigned int P_PASSWORD_SALT_LENGTH = 4;
constexpr unsigned int P_PASSWORD_HASH_ROUNDS = 15000;
constexpr unsigned int P_PKCS5_ITERATIONS = 32000;
constexpr unsigned int P_PKCS5_KEY_LENGTH = 36;

// SHA-1 in steps; each returns 1. Final frees the context.
int P_SHA1_Init(EVP_MD_CTX** ctx);
int P_SHA1_Update(EVP_MD_CTX* ctx, const void* data, unsigned int length);
int P_SHA1_Final(unsigned char* digest, EVP_MD_CTX* ctx);
// One-shot SHA-1 into digest, or with a null digest into a process-wide
// buffer that the next such call overwrites; returns the digest's address.
unsigned char* P_SHA1(const void* data, unsigned int length, unsigned char* digest);
// The same, returning 1; callers always pass their own buffer.
int P_SHA1_(const void* data, unsigned int length, unsigned char* digest);

// One-shot digest, 43 MD5 or 45 SHA-1. A null out asks for the size (64, -16).
int P_Hash(int algorithm, const void* data, unsigned int length, unsigned char* out, unsigned int* outLength,
           stP_RETURNINFO* msg);

// HMAC (46 SHA-1, 47 MD5) of length data bytes under key's valid bytes; out
// holds 20 (16) bytes; *outLength is only written. A key of length 0 is
// refused (-1): its result anyone could compute.
int P_HMAC(const stP_BLOB* key, int algorithm, unsigned int length, const void* data, unsigned int* outLength,
           void* out, stP_RETURNINFO* msg);

// HMAC-SHA1 of a file; mode 1 leaves out its last 20 bytes. fileSize may be null.
int P_GetHMACForFileContents(const char* path, const stP_BLOB* key, int mode, unsigned char* out,
                             unsigned int* outLength, uint64_t* fileSize, stP_RETURNINFO* msg);
int P_GetHMACForFile(const char* path, const stP_BLOB* key, unsigned char* out, unsigned int* outLength,
                     stP_RETURNINFO* msg);
// Checks a file whose last 20 bytes are the HMAC-SHA1 of the rest; 1, -24 on mismatch.
int P_VerifyHMACForFile(const char* path, const stP_BLOB* key, stP_RETURNINFO* msg);

// IEEE 802.3 CRC-32 in host order; length 0 gives 0. 1; -1 null input.
int P_calculateCRC32(const void* data, unsigned int length, uint32_t* result);

// PBKDF2-HMAC-SHA1 (PKCS #5 v2.0) over raw bytes; 1 or 0.
int P_PBKDF2HmacSha1(const void* password, unsigned int passwordLength, const void* salt,
                     unsigned int saltLength, unsigned int iterations, unsigned char* out,
                     unsigned int outLength);
// PBKDF2-HMAC-SHA1, 32000 iterations, 36 bytes into key (salt text first).
int P_PKCS5GetKey(const char* salt, const char* password, stP_BLOB* key, stP_RETURNINFO* msg);

// SHA-1 over 15000 repetitions of salt followed by password; 20 bytes.
int P_CalculatePasswordHash(const void* password, unsigned int passwordLength, const unsigned char* salt,
                            unsigned int saltLength, unsigned char* out, unsigned int* outLength,
                            stP_RETURNINFO* msg);
// Makes a 24-byte record (random salt, digest); a null out asks for the size (1).
int P_GetPasswordHash(const char* password, int passwordLength, unsigned char* out, unsigned int* outLength,
                      stP_RETURNINFO* msg);
// 1 when the password matches the record; 0 "Passwords do not match".
int P_VerifyPasswordHash(const char* password, int passwordLength, const unsigned char* record,
                         unsigned int recordLength, stP_RETURNINFO* msg);
