#pragma once

#include "zavrecords.h"

// Key-id and policy header queries that touch no data value.

// The caller holds one unit of the policy semaphore.
int ZavProviderGetCurrentKeyId(stZAV_PROVIDER* provider, const char* dataElementName, unsigned int* keyId,
                               stZAV_ACTION_RESULT* result, char* message);
// Takes one unit of the policy semaphore itself.
int GetCurrentKeyIdForDataElement(stZAV_PROVIDER* provider, const char* dataElementName, unsigned int* keyId,
                                  stZAV_ACTION_RESULT* result, char* message);
// The key id in the 2-byte header of a protected value; a header that does
// not read is reported by severity 2 and log return code 26, with 1.
int ExtractKeyIdFromData(stZAV_PROVIDER* provider, const char* dataElementName, const unsigned char* data,
                         unsigned int length, unsigned int* keyId, stZAV_ACTION_RESULT* result,
                         char* message);
// Counts, locking mode and the 16-byte header hash; hashLength is the
// buffer's capacity in, the hash's length out. -12 without a policy.
int GetPolicyHeaderInfo(stZAV_PROVIDER* provider, unsigned char* hash, unsigned int* hashLength,
                        unsigned int* dataElementCount, unsigned int* roleCount, unsigned int* lockingMode,
                        char* message);
