#pragma once

// Symmetric and HMAC key contexts of the software provider: plain records of
// the key bytes and their precomputed schedules, so that they can be kept
// scrambled in memory. The records' layouts and the low-level cipher calls
// live only in pipsym.cpp.

#include "pip.h"

// Size of a context record of the kind; 0 for kinds without one.
uint32_t pipsymCtxSize(ePipCtxKind kind);
// The kind whose record has this size; PIP_KIND_NONE when none.
ePipCtxKind pipsymKindOfSize(uint32_t size);

// Fills a zeroed record: the key bytes from the value (min(len, typeLen)
// bytes, the effective length when shorter) or, with a null value, typeLen
// random bytes; then parity and schedules. 1, or 0 when OpenSSL fails.
int pipsymSetKey(const stPipKeyRow& row, void* ctx, const uint8_t* value, uint32_t len);

// Bytes at the head of every record that hold its effective length and key
// bytes (a multiple of 4, so that a prefix unscrambles on its own).
uint32_t pipsymKeyBytesPrefix();

// The key bytes of a record and its effective length.
const uint8_t* pipsymKeyBytes(ePipCtxKind kind, const void* ctx, uint32_t* effLen);

// Runs one of the DES cipher ids 21, 23, 31, 33 in place; the IV bytes
// advance. -1 for another id. AES runs on EVP (pipaes.h).
int pipsymCrypt(uint32_t algId, const void* ctx, int encrypt, uint8_t* iv, uint8_t* data, uint32_t len);

// The expanded AES encryption key of an AES record (for the FCE mode).
const void* pipsymAesEncryptKey(const void* ctx);

// HMAC-SHA1 from the precomputed pad states into 20 bytes.
int pipsymHmac(const void* ctx, const uint8_t* data, uint32_t len, uint8_t* mac);
