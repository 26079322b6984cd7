#pragma once

#include <openssl/sha.h>

#include "palgorithm.h"
#include "pcryptoctx.h"
#include "preturninfo.h"

class CFpeBlockCipher;

// DTP2: type-preserving encryption of a byte text over an alphabet. Every
// character of the alphabet becomes a character of the same alphabet, every
// other character stays where it is, and the length does not change. No IV,
// no tweak. Block primitives: AES-128 (id 5), AES-256 (17), triple DES (36),
// HMAC-SHA1 under the first 32 key bytes (48).
//
// The alphabet is an input map of mapSize (must be 256) bytes, 255 for bytes
// outside it, and a symbol list whose first symbolCount (1 to 256) entries
// give the symbols; a kept character takes the index of its first occurrence
// there. Index 255 would read as outside the alphabet, so 256 symbols run as
// 255 (the binary alphabet leaves byte 255 alone and never produces it).
// segment must be 1, shuffle 0 or 1 (the shuffle leaves the symbol
// list alone), chaining not 0 (1 runs the chaining phase).
// *outLength: in the capacity, out L. The output may be the input.
//
// Results: 1; -1 an argument check (no message) or a failed strip; -16
// "Buffer too small!" for a capacity below L; -43 no character of the text
// in the alphabet; -7 a kept character missing from the symbol list
// (output unspecified); -9 "Unsupported algorithm for this crypto
// operation"; -39 "Failed to set key" for the HMAC key; a block step's key
// code (-1, -16, -201 as for one block through the crypto context).
int P_DTP2Encrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                  int mapSize, int symbolCount, const unsigned char* inputMap,
                  const unsigned char* symbolList, stP_RETURNINFO* msg);
int P_DTP2Decrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                  unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                  int mapSize, int symbolCount, const unsigned char* inputMap,
                  const unsigned char* symbolList, stP_RETURNINFO* msg);
// direction 1 encrypts, 0 decrypts.
int P_DTP2CallCrypt(stP_CRYPTO_CTX* ctx, const stP_KEY* key, int direction, const unsigned char* in,
                    unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                    int shuffle, int chaining, int mapSize, int symbolCount, const unsigned char* inputMap,
                    const unsigned char* symbolList, stP_RETURNINFO* msg);
// The same for ids 5, 17 and 36 on a block cipher already keyed with the
// key record's key (for instance the one a key context keeps, see
// ZavBlockCipher), so no key schedule is made per value. The key record is
// still checked as above; a cipher that is not initialised or not the one
// the id asks for (AES-128, AES-256, triple DES) gives -1 "Invalid
// parameter!". HMAC-SHA1 (48) has no block cipher: -9. Same output as
// P_DTP2CallCrypt for the same key.
int P_DTP2CallCrypt(const CFpeBlockCipher& cipher, const stP_KEY* key, int direction, const unsigned char* in,
                    unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                    int shuffle, int chaining, int mapSize, int symbolCount, const unsigned char* inputMap,
                    const unsigned char* symbolList, stP_RETURNINFO* msg);

// The variants by primitive; the AES pair takes ids 5 and 17, the triple DES
// pair id 36.
int P_DTP2EnCryptAES(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                     unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                     int mapSize, int symbolCount, const unsigned char* inputMap,
                     const unsigned char* symbolList, stP_RETURNINFO* msg);
int P_DTP2DeCryptAES(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                     unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                     int mapSize, int symbolCount, const unsigned char* inputMap,
                     const unsigned char* symbolList, stP_RETURNINFO* msg);
int P_DTP2EnCryptDES3(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                      unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                      int mapSize, int symbolCount, const unsigned char* inputMap,
                      const unsigned char* symbolList, stP_RETURNINFO* msg);
int P_DTP2DeCryptDES3(stP_CRYPTO_CTX* ctx, const stP_KEY* key, const unsigned char* in, unsigned int length,
                      unsigned char* out, unsigned int* outLength, int segment, int shuffle, int chaining,
                      int mapSize, int symbolCount, const unsigned char* inputMap,
                      const unsigned char* symbolList, stP_RETURNINFO* msg);
int P_DTP2EnCryptHMAC_SHA1(const SHA_CTX* inner, const SHA_CTX* outer, const unsigned char* in,
                           unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                           int shuffle, int chaining, int mapSize, int symbolCount,
                           const unsigned char* inputMap, const unsigned char* symbolList);
int P_DTP2DeCryptHMAC_SHA1(const SHA_CTX* inner, const SHA_CTX* outer, const unsigned char* in,
                           unsigned int length, unsigned char* out, unsigned int* outLength, int segment,
                           int shuffle, int chaining, int mapSize, int symbolCount,
                           const unsigned char* inputMap, const unsigned char* symbolList);

// HMAC-SHA1 key set-up (RFC 2104): the key (20 to 128 bytes; longer than 64
// is hashed first) XOR the pads fed to the inner and outer states. 1; -1 a
// null pointer or a length outside 20 to 128.
int HMAC_SHA1_set_key(const unsigned char* key, unsigned int keyLength, SHA_CTX* inner, SHA_CTX* outer);
// HMAC-SHA1 of the data from prepared states into 20 bytes. 1; -1 a null
// pointer or length 0; -16 *outLength below 20.
int HMAC_SHA1_get_value(const SHA_CTX* inner, const SHA_CTX* outer, const unsigned char* data,
                        unsigned int length, unsigned char* out, unsigned int* outLength);
