#pragma once

// Keyless digests of the crypto library: 41 CRC-32 (4 bytes, the complement
// big-endian), 43 MD5 (16), 45 SHA-1 (20).
//
// A context is made by cptHashInit and belongs to the caller until a call
// ends it: cptHashUpdate ends it on a failure, cptHashFinal on anything but a
// size query or a null context. Both take the caller's pointer and set it to
// null whenever they free the context, so an ended context cannot be freed
// or used twice.

#include "cpt.h"

#include <cstdint>

constexpr uint32_t CPT_HASH_CRC32 = 41;
constexpr uint32_t CPT_HASH_MD5 = 43;
constexpr uint32_t CPT_HASH_SHA1 = 45;

struct stCptHashCtx;

// -1 for another id, a null length, or null data with a digest buffer; with
// a null digest buffer 1 and the size; -16 (the size in *digestLen) when short.
int cptHash(uint32_t algId, const uint8_t* data, uint32_t len, uint8_t* digest, uint32_t* digestLen);
// -1 for an unknown id or a null out pointer; -14.
int cptHashInit(uint32_t algId, stCptHashCtx** ctx);
// -1 for a null context; null data ends the context with -1.
int cptHashUpdate(stCptHashCtx** ctx, const uint8_t* data, uint32_t len);
// -1 for a null context (nothing ended); a null length ends it with -1; a
// null digest gives 1 and the size and keeps it; a short buffer ends it with
// -16; otherwise the digest is written and the context ended with 1.
int cptHashFinal(stCptHashCtx** ctx, uint8_t* digest, uint32_t* digestLen);
