#pragma once

// Cipher operations of the crypto library on keys of a session: one-shot
// encryption and decryption with the library's framing, streaming, signatures
// and random bytes. The provider sees only prepared buffers; checksums,
// padding and the appended IV are added and checked here.
//
// One-shot ciphertext: encrypt(data, [CRC-32 for checksum 1], [PKCS#5
// padding], [a block starting with the CRC-32 for checksum 6]) followed by
// the IV for IV setting 6. CRCs are big-endian and cover the data (and the
// padding for checksum 6) and then the optional checked data, which is
// neither encrypted nor written and must be given again to decrypt.
//
// Results: 1; 0 a key without provider node or a provider failure; -1 a
// refused argument or combination; -16 a short output (the needed length in
// *outLen); -202 a failed padding or checksum check; -203 a length that does
// not fit the block, the RSA limits, the IV or the checksum; -43 signing empty
// data; -205 a second stream on a session. After a failed decryption the
// output may hold decrypted bytes: callers discard it.

#include "cpt.h"

constexpr uint32_t CPT_DIRECTION_DECRYPT = 0;
constexpr uint32_t CPT_DIRECTION_ENCRYPT = 1;

constexpr uint32_t CPT_SIG_SHA1_HMAC = 46;
constexpr uint32_t CPT_SIG_MD5_RSA = 70;
constexpr uint32_t CPT_SIG_SHA1_RSA = 72;

// Whether the key type fits the algorithm and settings; 1 or -1.
int doKeyTypeMatchEncPar(const stCptKeyNode* key, const stCptEncPar* par, uint32_t direction);

// With a null output: 1 and the needed length. The reserved argument must be
// null unless the IV setting is 6. Input and output may be the same buffer;
// *outLen is the output's capacity on entry.
int cptEncrypt(stCptKeyNode* key, const stCptEncPar* par, const void* reserved, const uint8_t* in,
               uint32_t inLen, const uint8_t* checked, uint32_t checkedLen, uint8_t* out, uint32_t* outLen);
// With a null output: 1 and the input length. The reserved argument is ignored.
int cptDecrypt(stCptKeyNode* key, const stCptEncPar* par, const void* reserved, const uint8_t* in,
               uint32_t inLen, const uint8_t* checked, uint32_t checkedLen, uint8_t* out, uint32_t* outLen);

// Streaming in the key's session, block modes only, always from a zero IV:
// the iv argument must be null. The bytes equal the one-shot output with
// IV setting 0. Any failure after the start (except a size query and the
// -205 of a second start) ends the stream.
int cptCryptInit(stCptKeyNode* key, uint32_t direction, const stCptEncPar* par, const stCptBlob* iv);
// Releases whole blocks, holding back the tail (and, decrypting, the blocks
// that may carry the padding and the CRC). The output must hold the input
// length plus 35 bytes; with a null output only the released length is given.
int cptCryptUpdate(stCptSsnNode* session, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
// Writes the last bytes and ends the stream; *outLen is the capacity on entry.
// With a null output only the final length is given and the stream goes on.
int cptCryptFinish(stCptSsnNode* session, uint8_t* out, uint32_t* outLen);

// sigAlg points to 46 (HMAC32 key), 70 or 72 (RSA private key). With a null
// signature buffer: 1 and the signature's size.
int cptSign(stCptKeyNode* key, const uint32_t* sigAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
            uint32_t* sigLen);
// A signature that was checked and does not match gives 1 with *verified 0.
int cptVerify(stCptKeyNode* key, const uint32_t* sigAlg, const uint8_t* data, uint32_t len,
              const uint8_t* sig, uint32_t sigLen, uint32_t* verified);

// Reseeds the session's provider through the seed pool, then draws.
int cptGenRandomBytes(stCptSsnNode* session, uint8_t* buf, uint32_t count);
