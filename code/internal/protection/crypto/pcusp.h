#pragma once

#include "palgorithm.h"
#include "pcryptoctx.h"
#include "preturninfo.h"

// CUSP: a length-preserving block cipher mode for ids 4 (AES-128), 16
// (AES-256) and 35 (triple DES). Whole blocks are chained as in CBC on the
// caller's crypto context, each block step restarting at the context's IV V
// (C0 = E(P0 ^ V), Ci = E(Pi ^ Ci-1 ^ V)); the bytes of a last partial block
// are XORed with E(last whole ciphertext block), and a message shorter than
// one block with E(0) (that keystream is the same for every short message
// under a key). The output may be the input.
//
// *outLength: in the capacity, out n. Results: 1; -1 "Null input" for a null
// key, input, output or length (and a null context once a whole block is
// there); -16 "Buffer too small!" for a capacity below n or a key with
// padding 2 or IV setting 6; -201 a triple DES key that is not 24 bytes; -9
// (no message) an algorithm other than 4, 16 or 35; else a block step's code.
int P_CUSPEncrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg);
int P_CUSPDecrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg);
// direction 1 encrypts, 0 decrypts.
int P_CUSPCryptImpl(stP_CRYPTO_CTX* ctx, const stP_KEY* key, int direction, const unsigned char* in,
                    unsigned int length, unsigned char* out, unsigned int* outLength, stP_RETURNINFO* msg);
