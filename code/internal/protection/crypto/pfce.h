#pragma once

#include <openssl/aes.h>

#include "palgorithm.h"
#include "preturninfo.h"

class CFpeBlockCipher;

// FCE: a string of 9 to 19 decimal digits encrypted into as many digits
// under an AES-256 key, by a six-round balanced Feistel network over the
// number's bits with cycle walking back into the decimal range. No IV, no
// tweak; leading zeros are kept. The output may be the input.
//
// Results: 1; -1 a null pointer, a direction other than 0 or 1, or an output
// capacity below n; -43 n outside 9 to 19 or a byte that is not a digit.
// On failure nothing is written.

// Core over an AES-256 encryption key schedule the caller has expanded (the
// software provider keeps one per key); direction 1 encrypts, 0 decrypts.
// *outLength: in the capacity, out n.
int P_FCECrypt(const AES_KEY* schedule, unsigned int direction, const unsigned char* in, unsigned int n,
               unsigned char* out, unsigned int* outLength);

// With a key record of algorithm 15 (first 32 key bytes). Also -9
// "Unsupported algorithm for this crypto operation" for another algorithm,
// and -38 (encrypt) or -39 (decrypt) "Failed to set key".
int P_FCECallCrypt(const stP_KEY* key, unsigned int direction, const unsigned char* in, unsigned int n,
                   unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg);
// The same on an AES-256 block cipher already keyed with the key record's
// key (see ZavBlockCipher); -1 "Invalid parameter!" for a cipher that is
// not initialised or not AES-256.
int P_FCECallCrypt(const CFpeBlockCipher& cipher, const stP_KEY* key, unsigned int direction,
                   const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* outLength,
                   stP_RETURNINFO* msg);
int P_FCEEncrypt(const stP_KEY* key, const unsigned char* in, unsigned int n, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* msg);
int P_FCEDecrypt(const stP_KEY* key, const unsigned char* in, unsigned int n, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* msg);
