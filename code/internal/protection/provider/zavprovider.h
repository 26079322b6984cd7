#pragma once

#include "zavrecords.h"

// Life cycle and entry points of the in-process protection provider. Every
// function returns 1 or a negative code and writes a failure text into the
// trailing 256-byte message; decisions are log return codes in the result.
// Every entry point keeps a record of the locks it holds, takes them through
// it and registers a cancellation clean-up that gives back exactly those.

int InitializeZavProvider(stZAV_PROVIDER* provider, char* message);
// Attaches the shares the record does not hand in (-46 when one cannot be
// attached) and remembers the policy's time stamp.
int OpenZavProvider(const stZAV_SHM_OBJECTS* objects, stZAV_PROVIDER* provider, char* message);
int CloseZavProvider(stZAV_PROVIDER* provider);
int TerminateZavProvider(stZAV_PROVIDER* provider, char* message);
// length: capacity in, record size out.
int SaveZavProvider(stZAV_PROVIDER* provider, void* buffer, unsigned int* length, char* message);
int LoadZavProvider(stZAV_PROVIDER* provider, const void* buffer, unsigned int length);

// -1 when a pointer argument is missing: checked in line, where the
// caller's own checks fold it away; ZavPerformBulk is the rest.
int ZavPerformBulk(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* externalIv,
                   unsigned int externalIvLength, const unsigned char* oldExternalIv, unsigned int oldExternalIvLength,
                   const unsigned char* externalTweak, unsigned int externalTweakLength,
                   const unsigned char* oldExternalTweak, unsigned int oldExternalTweakLength, stP_DATA_ITEM* input,
                   unsigned int count, stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex,
                   unsigned char* outNull, stZAV_ACTION_RESULT* result, unsigned char bulk, char* message);

inline int PerformPolicyBulkActions(stZAV_PROVIDER* provider, stZAV_REQUEST* request,
                                    const unsigned char* externalIv, unsigned int externalIvLength,
                                    const unsigned char* oldExternalIv, unsigned int oldExternalIvLength,
                                    const unsigned char* externalTweak, unsigned int externalTweakLength,
                                    const unsigned char* oldExternalTweak, unsigned int oldExternalTweakLength,
                                    stP_DATA_ITEM* input, unsigned int count, stP_DATA_ITEM* output,
                                    unsigned int* processed, int* failedIndex, unsigned char* outNull,
                                    stZAV_ACTION_RESULT* result, unsigned char bulk, char* message)
{
    if (provider == nullptr || request == nullptr || outNull == nullptr || result == nullptr || processed == nullptr ||
        failedIndex == nullptr)
        return -1;
    return ZavPerformBulk(provider, request, externalIv, externalIvLength, oldExternalIv, oldExternalIvLength,
                          externalTweak, externalTweakLength, oldExternalTweak, oldExternalTweakLength, input, count,
                          output, processed, failedIndex, outNull, result, bulk, message);
}

// 1 when the calling thread's bulk-call temp is all zero, as it must be
// between calls: each call starts on it without zeroing it.
int ZavThreadTempIsClear();

// Pairs A to D: new IV (A), IV of the other path (B), new tweak (C), tweak
// (D); reprotect takes A and C for the new side and B and D for the old one.
int PerformPolicyActionsEx(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* a,
                           unsigned int aLength, const unsigned char* b, unsigned int bLength, const unsigned char* c,
                           unsigned int cLength, const unsigned char* d, unsigned int dLength,
                           const unsigned char* input, unsigned int inputLength, unsigned char* output,
                           unsigned int* outputLength, unsigned char* outNull, stZAV_ACTION_RESULT* result,
                           char* message);
int PerformPolicyActions(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* input,
                         unsigned int inputLength, unsigned char* output, unsigned int* outputLength,
                         unsigned char* outNull, stZAV_ACTION_RESULT* result, char* message);
int PerformDeleteAction(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result, char* message);
int PerformManageProtectionAction(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result,
                                  char* message);
int PerformCreateAction(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result, char* message);

int PerformReProtectData(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* newIv,
                         unsigned int newIvLength, const unsigned char* oldIv, unsigned int oldIvLength,
                         const unsigned char* newTweak, unsigned int newTweakLength, const unsigned char* oldTweak,
                         unsigned int oldTweakLength, const unsigned char* input, unsigned int inputLength,
                         unsigned char* output, unsigned int* outputLength, unsigned char* outNull,
                         stZAV_ACTION_RESULT* result, char* message);
