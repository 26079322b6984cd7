#pragma once

#include <cstdint>
#include <cstdio>

#include "palgorithm.h"
#include "preturninfo.h"
#include "ptokentypes.h"

// Codebooks: creation, shuffle, inversion, the serialised content
// (width, count, entries; all big-endian) and the "SLTF" file form
// (encrypted) and buffer form (clear).
//
// Results: 1 success; -1 a null argument or an unusable codebook; -14 out of
// memory; -8 a value missing from a decimal or year domain; -43 content that
// is not a codebook (bounds, counts, a table that is not a permutation);
// the random function's or the cipher's own code otherwise.

// Fills length bytes; 1 on success, anything else is a failure.
typedef int (*P_TOKEN_RANDOM_FUNC)(unsigned char* buffer, unsigned int length, void* context);

constexpr unsigned int P_TOKEN_CODEBOOK_VERSION = 2;

int P_TokenCompare(const void* a, const void* b);
// Swaps entry i with entry ((r mod count) + i) wrapped, r drawn 4 bytes per
// entry in entry order. Other nodes reproduce shuffles from the same random
// pool, so this order of draws must stay as it is.
int P_TokenShuffleCodebook(STP_TOKENCODEBOOK* codebook, P_TOKEN_RANDOM_FUNC random, void* context);
// 8 + 4 x count bytes into out.
int P_SerializeCodeBook(const STP_TOKENCODEBOOK* codebook, unsigned char* out);
// base^digits entries: 0.. (offset 0) or the numbers from offset upward
// without a 0 among their lowest digits decimal digits.
int P_TokenCreateCodeBookAlt(unsigned int base, unsigned int digits, STP_TOKENCODEBOOK** out,
                             stP_RETURNINFO* info, unsigned int offset, P_TOKEN_RANDOM_FUNC random,
                             void* context);
int P_TokenCreateCodeBookRange(unsigned int low, unsigned int high, STP_TOKENCODEBOOK** out,
                               stP_RETURNINFO* info, P_TOKEN_RANDOM_FUNC random, void* context);
// mode 1: the non-leap years of first..last; mode 0: the leap years.
int P_TokenCreateYearCodeBook(unsigned int first, unsigned int last, unsigned char mode,
                              STP_TOKENCODEBOOK** out, stP_RETURNINFO* info, P_TOKEN_RANDOM_FUNC random,
                              void* context);
// RAND_bytes; 1, or 0 when the generator fails.
int P_TokenRandom_OpenSSL(unsigned char* buffer, unsigned int length, void* context);
int P_TokenInvertCodeBook(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook);
int P_TokenInvertCodeBookRange(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook, unsigned int low);
int P_TokenInvertCodeBookDecimal(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook,
                                 unsigned int index, unsigned int unused, stP_RETURNINFO* info);
int P_TokenInvertYearCodeBook(STP_TOKENCODEBOOK** out, const STP_TOKENCODEBOOK* codebook,
                              stP_RETURNINFO* info);
// File form from the file's current position; size is the file's size.
int P_TokenImportCodeBook(STP_TOKENCODEBOOK** out, const stP_KEY* key, FILE* file, unsigned int size,
                          stP_RETURNINFO* info);
// Buffer form at *position of a buffer of bufferSize bytes; moves *position
// past the blob. size is the blob's length when it has no "SLTF" head.
int P_TokenImportCodeBookEx(STP_TOKENCODEBOOK** out, const unsigned char* buffer, unsigned int bufferSize,
                            unsigned int* position, unsigned int size, stP_RETURNINFO* info);
// Writes the file form; *length becomes the ciphertext length + 4.
int P_TokenExportCodeBook(const STP_TOKENCODEBOOK* codebook, const stP_KEY* key, FILE* file,
                          unsigned int* length, stP_RETURNINFO* info);
// HMAC-SHA1 keyed with the key bytes over the entries in host order; 20 bytes.
int P_TokenSignCodeBook(const STP_TOKENCODEBOOK* codebook, const stP_BLOB* key, unsigned char* out,
                        unsigned int* outLength, stP_RETURNINFO* info);
// Wipes and frees entries and record; *codebook becomes null.
int P_TokenDestroyCodeBook(STP_TOKENCODEBOOK** codebook, void* unused);
