#pragma once

#include "pzavshmreader.h"
#include "zavrecords.h"
#include "zavtempcache.h"

// Log return codes of the provider's decisions.
enum eZAV_LOG_RETURN_CODE : unsigned int
{
    ZAV_LRC_SUCCESS = 0,
    ZAV_LRC_USER_UNKNOWN = 1,
    ZAV_LRC_DATAELEMENT_UNKNOWN = 2,
    ZAV_LRC_PERMISSION_DENIED = 3,
    ZAV_LRC_TWEAK_MISSING = 4,
    ZAV_LRC_INTEGRITY_FAILED = 5,
    ZAV_LRC_PROTECT_OK = 6,
    ZAV_LRC_PROTECT_FAILED = 7,
    ZAV_LRC_UNPROTECT_OK = 8,
    ZAV_LRC_UNPROTECT_FAILED = 9,
    ZAV_LRC_ACCESS_GRANTED = 10,
    ZAV_LRC_UNPROTECT_INACTIVE_KEY = 11,
    ZAV_LRC_INPUT_LIMITS = 12,
    ZAV_LRC_INTERNAL = 13,
    ZAV_LRC_KEY_NOT_LOADED = 14,
    ZAV_LRC_TWEAK_TOO_LONG = 15,
    ZAV_LRC_EXTERNAL_IV = 16,
    ZAV_LRC_TOKEN_LINK = 17,
    ZAV_LRC_TWEAK_ACTION = 19,
    ZAV_LRC_OUT_OF_MEMORY = 20,
    ZAV_LRC_BUFFER_TOO_SMALL = 21,
    ZAV_LRC_TOO_SHORT = 22,
    ZAV_LRC_TOO_LONG = 23,
    ZAV_LRC_USER_NAME_TOO_LONG = 25,
    ZAV_LRC_UNSUPPORTED = 26,
    ZAV_LRC_APP_TRUSTED = 27,
    ZAV_LRC_APP_NOT_TRUSTED = 28,
    ZAV_LRC_POLICY_EMPTY = 31,
    ZAV_LRC_DELETE_OK = 32,
    ZAV_LRC_DELETE_REFUSED = 33,
    ZAV_LRC_CREATE_OK = 34,
    ZAV_LRC_CREATE_REFUSED = 35,
    ZAV_LRC_MANAGE_OK = 36,
    ZAV_LRC_MANAGE_REFUSED = 37,
    ZAV_LRC_POLICY_LOCKED = 39,
    ZAV_LRC_INPUT_INVALID = 44,
    ZAV_LRC_PER_ITEM = 45,
};

// Severity of a result.
enum eZAV_SEVERITY : unsigned int
{
    ZAV_SEVERITY_SUCCESS = 0,
    ZAV_SEVERITY_WARNING = 1, // also a policy constraint
    ZAV_SEVERITY_ERROR = 2,
    ZAV_SEVERITY_REFUSED_EXCEPTION = 3, // refused unprotect, no-access operation 1
};

// Counter indexes of the counter share.
enum eZAV_COUNTER : unsigned int
{
    ZAV_COUNTER_PROTECT = 0,
    ZAV_COUNTER_UNPROTECT = 1,
    ZAV_COUNTER_REPROTECT = 2,
};

// Classes of the code table; a code outside it belongs to none.
bool IsSucessfulLogReturnCode(unsigned int code);
bool IsPolicyConstraintLogReturnCode(unsigned int code);
bool IsWarningLogReturnCode(unsigned int code);
bool IsErrorLogReturnCode(unsigned int code);
// True for the codes that are audited whenever the call is audited at all.
bool GetAuditRuleFromReturnCode(unsigned int code);

// Writes the code's text into the 256-byte message; 1, or 0 for a code
// without text (message unchanged).
int SetErrorMsgFromLogReturnCode(unsigned int code, char* message);

// Classifies a bulk result from its item codes: the first error code wins,
// else the last warning code. 0 when the outcome is an error, else 1; -1 for
// a null result or items.
int SetLogReturnCodeTypeBulk(const stP_DATA_ITEM* items, unsigned int count, stZAV_ACTION_RESULT* result);

// Severity of a single-value call for its code.
unsigned int GetSingleCallSeverity(unsigned int code, unsigned int action, unsigned int noAccessOperation);

// SetLogReturnCodeTypeBulk, then the severity of a single-value call for the
// code it leaves (with the result's no-access operation); its result.
int SetLogReturnCodeTypeSingle(const stP_DATA_ITEM* items, unsigned int count, stZAV_ACTION_RESULT* result,
                               unsigned int action);

// At most one audit record for the result's code; 1 also when the rule
// writes nothing. written (optional) tells whether a record went out. The
// log mutex that held (optional) has of the provider is let go of while the
// writer waits for a full share.
int GenerateAuditRecord(stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                        const stZAV_ACTION_RESULT* result, const stZAV_TEMP_CACHE* temp, char* message,
                        bool* written = nullptr, stZAV_HELD_LOCKS* held = nullptr);

// The audit rule of one call with its per-item records. Returns codeSoFar,
// or the code of the first write (or audit check) that failed; no record is
// tried after a failure. held as for GenerateAuditRecord.
inline int HandleAuditing(stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const stP_DATA_ITEM* items,
                          unsigned int count, int codeSoFar, const stZAV_ACTION_RESULT* result, bool bulk,
                          const stZAV_TEMP_CACHE* temp, char* message, stZAV_HELD_LOCKS* held = nullptr);

// Marks a call whose audit failed as failed: log return code 13, severity 2,
// and every item wiped to its capacity, null, length 0, item code 13
// (items may be null).
void ZavFailUnaudited(stZAV_ACTION_RESULT* result, stP_DATA_ITEM* items, unsigned int count);

// Adds the successfully processed values of a call to its counter. Returns
// the counter update's code, 0 when no counter applies, -1 for bad arguments.
inline int CountSuccesfulOperations(stZAV_PROVIDER* provider, int code, const stZAV_REQUEST* request,
                                    const stZAV_ACTION_RESULT* result, const stP_DATA_ITEM* items,
                                    const unsigned int* processed, bool bulk, bool reprotect);

// Out of line: the records of HandleAuditing, and the item count of a bulk
// CountSuccesfulOperations.
int ZavAuditRecords(stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const stP_DATA_ITEM* items,
                    unsigned int count, int codeSoFar, const stZAV_ACTION_RESULT* result, bool bulk,
                    const stZAV_TEMP_CACHE* temp, char* message, stZAV_HELD_LOCKS* held);
long long ZavCountSuccessfulItems(const stP_DATA_ITEM* items, unsigned int count);

// A cached single call that succeeded writes no record unless every call-out
// is logged: decided in line, without a call.
inline int HandleAuditing(stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const stP_DATA_ITEM* items,
                          unsigned int count, int codeSoFar, const stZAV_ACTION_RESULT* result, bool bulk,
                          const stZAV_TEMP_CACHE* temp, char* message, stZAV_HELD_LOCKS* held)
{
    if (provider != nullptr && request != nullptr && result != nullptr && temp != nullptr && !bulk &&
        request->m_ui4FirstCallState != 0 && request->m_ui1FirstCallFlag != 1 &&
        result->m_ui4Severity <= ZAV_SEVERITY_WARNING &&
        (__atomic_load_n(&provider->m_ui4LogAllCallouts, __ATOMIC_RELAXED) != 1 || count == 0))
        return codeSoFar;
    return ZavAuditRecords(provider, request, items, count, codeSoFar, result, bulk, temp, message, held);
}

inline int CountSuccesfulOperations(stZAV_PROVIDER* provider, int code, const stZAV_REQUEST* request,
                                    const stZAV_ACTION_RESULT* result, const stP_DATA_ITEM* items,
                                    const unsigned int* processed, bool bulk, bool reprotect)
{
    if (provider == nullptr || request == nullptr || result == nullptr || processed == nullptr)
        return -1;
    unsigned int index = 0;
    if (reprotect)
        index = ZAV_COUNTER_REPROTECT;
    else if (request->m_ui4Action == ZAV_ACTION_PROTECT)
        index = ZAV_COUNTER_PROTECT;
    else if (request->m_ui4Action == ZAV_ACTION_UNPROTECT)
        index = ZAV_COUNTER_UNPROTECT;
    else
        return 0;
    long long n = 0;
    // Every value of a bulk call that came out well counts, whatever the
    // call's class.
    if (bulk && items != nullptr)
        n = ZavCountSuccessfulItems(items, *processed);
    else if (code == 1 && result->m_ui4Severity == ZAV_SEVERITY_SUCCESS)
        n = *processed;
    return zavAddCounter(provider->m_pCounterShare, index, n);
}
