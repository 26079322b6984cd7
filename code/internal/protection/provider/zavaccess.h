#pragma once

#include "ppolicyshm.h"
#include "zavrecords.h"

// Request and policy checks before any data is touched, and the access
// decision. Each check leaves its log return code in the result and its text
// in the 256-byte message; the caller holds one unit of the policy semaphore
// where the policy share is read.

int ValidateAction(const stZAV_PROVIDER* provider, const stZAV_REQUEST* request, stZAV_ACTION_RESULT* result,
                   char* message);
int ValidatePolicyContent(const stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message);
int CheckIfPolicyIsLocked(const stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message);
int CheckIfSupportedAlgorithm(int algorithm, char* message, stZAV_ACTION_RESULT* result);
int CheckIfCorrectReprotectAlgorithm(int newAlgorithm, int oldAlgorithm, char* message,
                                     stZAV_ACTION_RESULT* result);
int ValidateFunctionAndAlgorithm(unsigned int function, int algorithm, char* message,
                                 unsigned int* logReturnCode);
bool CheckValidTokenType(unsigned int tokenType);

// The access decision of user and data element. 1 whenever a decision was
// made (the decision is the result's log return code); -18 for a user name
// over 255 characters, which is cut in place to 252 and "...".
int CheckPolicyPermissions(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stP_DATAELEMENT_KEY* dataElement,
                           stZAV_USER_AUTH* auth, const char* dataElementName, unsigned int* index,
                           stZAV_ACTION_RESULT* result, char* message);

// code starts at 3 and becomes 10 when granted; returns the lookup's or the
// access test's code.
int GetPermissionForUserDataElement(stZAV_PROVIDER* provider, stZAV_REQUEST* request,
                                    const char* dataElementName, unsigned int* code, char* message);
// True when the user's access entry for the data element carries a mask
// character (user name shorter than 256, user and element in the policy).
// The caller holds a unit of the policy semaphore.
bool ZavUserMasksDataElement(const stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                             const char* dataElementName);
int GetAuditSettingForUserDataElement(stZAV_PROVIDER* provider, stZAV_REQUEST* request,
                                      const char* dataElementName, unsigned char* logSuccess,
                                      unsigned char* logFailure, char* message);

// The trusted-application check: 1 when the application and its user match
// a trusted-application record; writes the audit record of the outcome.
int ValidateApplication(stZAV_PROVIDER* provider, const char* application, const char* user,
                        const char* productId, const char* clientIp, unsigned int vendor, char* message);

// The fit of the requested function, the data element's algorithm and the
// data type, after the access decision. The caller holds one unit of the
// policy semaphore. 1; -12 without a policy share; 0 when the data element
// cannot be read; -9 with log return code 26 for a mismatch.
int ValidateFunctionDataElementDataType(stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                                        stZAV_ACTION_RESULT* result, char* message);
