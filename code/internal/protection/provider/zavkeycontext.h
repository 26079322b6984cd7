#pragma once

#include "cfpeblockcipher.h"
#include "ppolicyshm.h"
#include "zavrecords.h"

// Key contexts of data elements. The callers hold one unit of the policy
// semaphore while the policy share is read.

// Frees both cipher contexts and the block cipher (its key schedule goes
// with it) and wipes the temp cache's key context.
int ClearKeyContext(stZAV_TEMP_CACHE* temp, char* message);
// The context's block cipher for FF1, DTP2, CUSP and FCE, keyed with the
// context's key for the given cipher (AES-128: first 16 key bytes, AES-256:
// first 32, triple DES: 24). Made on the first call and kept for every later
// value of the context, so a value pays no key schedule; a call for another
// cipher re-keys it. Owned by the context: ClearKeyContext and CreateCxt free
// it. Null with the message for a null context, a key too short for the
// cipher, or a cipher that could not be keyed. Not const: FF1 keeps a block
// in it, so it belongs to the context's thread. Pass it as
//   FF1Encrypt(&params, *cipher, &info) / FF1Decrypt(&params, *cipher, &info)
// with params.m_pKey the key record under the FPE algorithm (1, 11, 14, 18),
// or P_DTP2CallCrypt(*cipher, &key, direction, ...).
CFpeBlockCipher* ZavBlockCipher(stZAV_KEY_CONTEXT* context, CFpeBlockCipher::eCipher cipher, char* message);
// Frees the context's block cipher, if any; the pointer becomes null.
void ZavFreeBlockCipher(stZAV_KEY_CONTEXT* context);
// Rebuilds the cipher contexts for the action: 1 encrypt, 2 decrypt, any
// other both.
int CreateCxt(unsigned int action, stZAV_KEY_CONTEXT* context, const stP_KEY* key);
// Builds the key context of a data element record into the temp cache.
int CreateContext(stZAV_PROVIDER* provider, unsigned int action, const stP_DATAELEMENT_KEY* dataElement,
                  stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message);
// Loads the key of the temp cache's data element unless key already holds
// one. The cached index is checked against the policy (count and, when the
// context names one, the data element's name) before it is used.
int LoadDataElementKeyFromShmem(stZAV_PROVIDER* provider, unsigned int keyId, stP_KEY* key,
                                stZAV_ACTION_RESULT* result, char* message, const stZAV_TEMP_CACHE* temp);
int GetDataElementProperties(stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                             stP_DATAELEMENT_KEY* dataElement);

// Bytes of the provider's policy image that may be read.
size_t ZavPolicyImageSize(const stZAV_PROVIDER* provider);
// Whether a cipher context was made and holds a key.
bool ZavCtxHoldsKey(const stP_CRYPTO_CTX& ctx);
