#pragma once

#include "zavrecords.h"
#include "zavtempcache.h"
#include "zavtokenprovider.h"

// The per-item transform of a protect or unprotect call: the temp cache
// already holds the data element's key context and the decision. held names
// the provider and records the locks this call takes (the policy mutex and a
// unit of the policy semaphore while a key of another key id is resolved,
// a unit while policy records the transform needs are copied).
//
// Per-item outcomes are in the output items (a failed item is null, length
// 0, with the failure's log return code). Returns 1, the code of the last
// transformed item, or the code of a failure before any item was touched
// (-9 unsupported algorithm or use, -43 bad UTF-16LE token input, -14).
int ProtectData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                unsigned int externalIvLength, const unsigned char* externalTweak, unsigned int externalTweakLength,
                stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex,
                stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message);

// Whether a cached call's values are one plain block-cipher value (no
// key-id header, no DTP2 alphabet, not HMAC, neither null nor empty, an
// output buffer given): ZavCipherPlainValue then does what ProtectData does
// for it, without the branches for the other cases.
bool ZavPlainCipherValue(const stZAV_TEMP_CACHE* temp, int algorithm, int count, const stP_DATA_ITEM* input,
                         const stP_DATA_ITEM* output);
// own: a cipher context for temp's key to use instead of temp's (the
// thread's own, ZavThreadSlotContext), or null.
int ZavCipherPlainValue(stZAV_REQUEST* request, stP_DATA_ITEM* input, stP_DATA_ITEM* output,
                        unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result,
                        stZAV_TEMP_CACHE* temp, stP_CRYPTO_CTX* own, char* message);

// The token branch of ProtectData for a call whose temp holds a token
// decision (a cached call: no first-call checks). Arguments as ProtectData,
// unchecked.
inline int ProtectTokenData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                            unsigned int externalIvLength, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                            unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result,
                            stZAV_TEMP_CACHE* temp, char* message);

// Empty-string mode of the policy (0 null, 1 empty, 2 protect), read under a
// unit of the policy semaphore; 0 when it cannot be read.
unsigned int ZavEmptyStringMode(stZAV_HELD_LOCKS* held);

// Resolves the key context for a key id that differs from the data element's
// current one: from the key-id context cache, or loaded from the policy
// share and recorded there. Runs under the policy mutex and a unit of the
// policy semaphore. work receives a context whose cipher contexts belong to
// local (made for action, reused while local holds this key id); the caller
// frees local's cipher contexts when its call ends. 1, or the loader's code
// with its log return code in result and its text in message.
int ZavResolveKeyIdContext(stZAV_HELD_LOCKS* held, unsigned int keyId, unsigned int action,
                           stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* local, stZAV_KEY_CONTEXT* work,
                           stZAV_ACTION_RESULT* result, char* message);

// Frees the cipher contexts of a call-local key context and wipes it.
void ZavReleaseLocalContext(stZAV_KEY_CONTEXT* context);

// UTF-16LE token input of a vendor-1 unprotect, tokenized from a copy
// narrowed to one byte a character (the caller's values stay as they are);
// -43 (log return code 44) when it is not such text.
int ZavTokenWideData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                     unsigned int externalIvLength, const stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                     unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp,
                     char* message);

// The values through the token link; an empty value that went through well
// may come back as an empty string.
[[gnu::always_inline]] inline int ZavTokenItems(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request,
                                                const unsigned char* externalIv, unsigned int externalIvLength,
                                                stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                                                unsigned int* processed, int* failedIndex,
                                                stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message)
{
    const int rc = PerformTokenization(held->m_pProvider, request, externalIv, externalIvLength, input,
                                       static_cast<unsigned int>(count), output, processed, failedIndex, result,
                                       temp, message);
    // A failed item stays null; only an empty value that went through
    // well may come back as an empty string.
    // Stops at the first: most calls have one value and none empty.
    const unsigned int done = *processed;
    for (unsigned int j = 0; j < done; ++j)
        if (input[j].m_ui1IsNull == 0 && input[j].m_ui4Length == 0)
        {
            zavRestoreEmptyTokenItems(input, output, done, ZavEmptyStringMode(held));
            break;
        }
    return rc;
}

// The token branch once the algorithm is known, in line in both callers:
// a layer of arguments less between the call and the token link.
[[gnu::always_inline]] inline int ZavTokenData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request,
                                               const unsigned char* externalIv, unsigned int externalIvLength,
                                               stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                                               unsigned int* processed, int* failedIndex,
                                               stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message)
{
    if (request->m_ui4Vendor == 1 && request->m_ui4Action == ZAV_ACTION_UNPROTECT &&
        request->m_ui4InputEncoding == 4)
        return ZavTokenWideData(held, request, externalIv, externalIvLength, input, count, output, processed,
                                failedIndex, result, temp, message);
    return ZavTokenItems(held, request, externalIv, externalIvLength, input, count, output, processed, failedIndex,
                         result, temp, message);
}

inline int ProtectTokenData(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                            unsigned int externalIvLength, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                            unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result,
                            stZAV_TEMP_CACHE* temp, char* message)
{
    *failedIndex = -1;
    *processed = 0;
    result->m_ui4Algorithm = QID_TOKEN;
    return ZavTokenData(held, request, externalIv, externalIvLength, input, count, output, processed, failedIndex,
                        result, temp, message);
}
