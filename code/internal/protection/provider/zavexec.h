#pragma once

#include "zavrecords.h"
#include "zavtempcache.h"

// One protect, unprotect or access-check call after its first-call handling:
// the access decision (or the cached one), the transform, masking, the
// no-access answer, the classification and the counters. The caller holds
// the policy mutex through held; it is released here (a cached call right
// after loading its decision, a first call at the end). temp comes zeroed
// but for what the first-call handling set.
//
// Bulk calls and single token calls return the bulk classification (0 when
// the outcome is an error); other single calls return 1 once the outcome is
// in the result; a refused call may return the code of a failed check, and
// -1 "Protected value can't be returned for this type of algorithm".
//
// The arguments are checked in line (-1 when one is missing), so that the
// callers' own checks fold them away; ZavApplyAndExec is the rest.
int ZavApplyAndExec(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                    unsigned int externalIvLength, const unsigned char* externalTweak,
                    unsigned int externalTweakLength, stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                    unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result, bool bulk,
                    stZAV_TEMP_CACHE* temp, char* message);

inline int ApplyAndExecPolicyActions(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request,
                                     const unsigned char* externalIv, unsigned int externalIvLength,
                                     const unsigned char* externalTweak, unsigned int externalTweakLength,
                                     stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output,
                                     unsigned int* processed, int* failedIndex, stZAV_ACTION_RESULT* result,
                                     bool bulk, stZAV_TEMP_CACHE* temp, char* message)
{
    if (held == nullptr || held->m_pProvider == nullptr || request == nullptr || processed == nullptr ||
        failedIndex == nullptr || result == nullptr || temp == nullptr || count < 0 ||
        (count > 0 && (input == nullptr || output == nullptr)))
        return -1;
    return ZavApplyAndExec(held, request, externalIv, externalIvLength, externalTweak, externalTweakLength, input,
                           count, output, processed, failedIndex, result, bulk, temp, message);
}

// Reprotect of one value from the old data element to the new one (both
// temp caches resolved by the first-call handling; the same temp cache twice
// when both sides share one slot). The caller holds the policy mutex; it is
// released here before the transform.
int ApplyAndExecPolicyActionsReProtect(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* newIv,
                                       unsigned int newIvLength, const unsigned char* oldIv, unsigned int oldIvLength,
                                       const unsigned char* newTweak, unsigned int newTweakLength,
                                       const unsigned char* oldTweak, unsigned int oldTweakLength,
                                       const unsigned char* data, unsigned int length, unsigned char* out,
                                       unsigned int* outLength, unsigned char* outNull, unsigned int newSlot,
                                       unsigned int oldSlot, stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* newTemp,
                                       stZAV_TEMP_CACHE* oldTemp, char* message, char* oldMessage);

// Whether a denied call may be answered with its protected input: only for
// algorithms whose protected form keeps the clear form's format.
bool ZavReturnsProtectedValue(int algorithm);

// Whether a later call may ride on a first call's decision with this log
// return code: a grant whose key loaded or a refusal by the policy. A failed
// check leaves nothing for the cache.
bool ZavKeepsDecision(unsigned int code);

// The key context of a granted data element into temp (single calls and
// both sides of a reprotect). 1; 0 when the key did not load: the grant
// then becomes log return code 14, in result and temp, the user counts as
// not authorised and nothing is transformed.
int ZavGrantKey(stZAV_PROVIDER* provider, unsigned int action, const stP_DATAELEMENT_KEY& element,
                stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message);
