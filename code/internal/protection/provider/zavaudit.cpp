/*
 * Classifies log return codes through one table, derives a call's final code and severity from
 * them, and writes the audit records the call owes. The table is expanded at compile time into
 * arrays indexed by code, one giving the rule and one the class bits. Item codes are first folded
 * into the result; the severity set there then selects the records in ZavAuditRecords, so
 * classification has to come before auditing. GenerateAuditRecord may ask the user's cached access
 * entry whether to log, then builds the record and hands it to the log writer. ZavFailUnaudited
 * turns a call into a failure and wipes its output.
 */
#include "zavaudit.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "preturninfo.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavlogwriter.h"

namespace
{

// Bit flags, so a code can sit in several classes: code 3 is P | W, value 6, and answers true to
// both the policy constraint and the warning test.
enum : unsigned char
{
    S = 1,
    P = 2,
    W = 4,
    E = 8,
};

struct stCodeRule
{
    unsigned int m_code;
    // 0 puts the code in no class, so TakeItemCodes passes over an item that carries it.
    unsigned char m_classes;
    // Lets GenerateAuditRecord skip the user's access entry. It has no effect on a code in class
    // S, which is checked against the entry regardless.
    bool m_always;
    const char* m_text; // null: the message stays as it is
};

// The order of rows is free because lookup goes by code value. A code must appear once: for a
// duplicate, both derived arrays would silently keep the later row. Gaps such as 18 and 24 are
// codes without a rule.
constexpr stCodeRule kCodes[] = {
    {0, S, false, nullptr},
    {1, P | W, true, "The username could not be found in the policy in shared memory."},
    {2, W, true, "The data element could not be found in the policy in shared memory."},
    {3, P | W, false, "Permission denied"},
    {4, W, false, nullptr},
    {5, W, true, "Integrity check failed."},
    {6, S, false, nullptr},
    {7, W, false, "Data protection failed."},
    {8, S, false, nullptr},
    {9, W, false, "Data unprotect operation failed."},
    {10, S, false, nullptr},
    {11, S, false, "Data unprotect operation was successful with use of an inactive keyid."},
    {12, E, false, "Input is null or not within allowed limits."},
    {13, E, true, nullptr},
    {14, W, true, nullptr},
    {15, W, false, "Tweak input is too long"},
    {16, 0, false, "External IV is not supported in this version"},
    {17, E, false, nullptr},
    {19, W, false, "Unsupported tweak action for the specified fpe dataelement"},
    {20, E, true, nullptr},
    {21, W, true, nullptr},
    {22, W, true, nullptr},
    {23, W, true, nullptr},
    {25, E, true, nullptr},
    {26, E, true, "Unsupported algorithm or unsupported action for the specific data element."},
    {27, 0, false, nullptr},
    {28, 0, false, nullptr},
    {31, E, true, "The policy in shared memory is empty."},
    {32, S, false, nullptr},
    {33, 0, false, "Delete operation failed."},
    {34, S, false, nullptr},
    {35, 0, false, "Create operation failed."},
    {36, S, false, nullptr},
    {37, 0, false, "Manage protection operation failed."},
    {39, E, true, "The policy in shared memory is locked. This can be caused by a disk full alert."},
    {44, W, true, nullptr},
    {45, S, false, nullptr},
};

// Every call classifies its codes several times: the rule of a code is found
// by its value, not by a search of the table.
constexpr unsigned int kCodeLimit = 64;

struct stCodeIndex
{
    // Position of the code's row in kCodes, or -1 for a code without a row.
    signed char m_aiRule[kCodeLimit];
};

constexpr stCodeIndex MakeCodeIndex()
{
    stCodeIndex index{};
    // Zero is a valid position, the row of code 0, so without this fill each unlisted code would
    // take on the success rule.
    for (signed char& at : index.m_aiRule)
        at = -1;
    // Positions and codes part after the first gap: code 17 is at position 17, but code 19 is at
    // 18.
    for (size_t i = 0; i < sizeof(kCodes) / sizeof(kCodes[0]); ++i)
        index.m_aiRule[kCodes[i].m_code] = static_cast<signed char>(i);
    return index;
}

constexpr bool CodesFitTheIndex()
{
    for (const stCodeRule& rule : kCodes)
        if (rule.m_code >= kCodeLimit)
            return false;
    // Positions are stored as signed char, which must hold them without turning negative, since a
    // negative value means no rule.
    return sizeof(kCodes) / sizeof(kCodes[0]) <= 127;
}
static_assert(CodesFitTheIndex(), "code index too small");

constexpr stCodeIndex kCodeIndex = MakeCodeIndex();

// Returns null for a gap such as 18 and for any code from 64 up; callers have to test for it.
const stCodeRule* Rule(unsigned int code)
{
    if (code >= kCodeLimit || kCodeIndex.m_aiRule[code] < 0)
        return nullptr;
    return &kCodes[kCodeIndex.m_aiRule[code]];
}

struct stCodeClasses
{
    unsigned char m_aui1Classes[kCodeLimit];
};

constexpr stCodeClasses MakeCodeClasses()
{
    // Zero initialisation is the right default here: an unlisted code has no class bits.
    stCodeClasses classes{};
    for (const stCodeRule& rule : kCodes)
        classes.m_aui1Classes[rule.m_code] = rule.m_classes;
    return classes;
}

// The classes alone, one load for each: every call classifies its codes.
constexpr stCodeClasses kCodeClasses = MakeCodeClasses();

inline unsigned char ClassesOf(unsigned int code)
{
    // A negative item code cast to unsigned lands far above the limit and so gets no class instead
    // of indexing outside the array.
    return code < kCodeLimit ? kCodeClasses.m_aui1Classes[code] : 0;
}

bool InClass(unsigned char cls, unsigned int code)
{
    return (ClassesOf(code) & cls) != 0;
}

// A refusal is softened only for some actions. Code 3 on an unprotect gives REFUSED_EXCEPTION with
// no-access operation 1 and WARNING otherwise; on a protect it gives ERROR. A plain warning code
// such as 7 is an ERROR here, although a bulk call rates it WARNING.
unsigned int SingleCallSeverity(unsigned char classes, unsigned int action, unsigned int noAccessOperation)
{
    if ((classes & S) != 0)
        return ZAV_SEVERITY_SUCCESS;
    if ((classes & P) != 0)
    {
        if (action == ZAV_ACTION_UNPROTECT)
            return noAccessOperation == 1 ? ZAV_SEVERITY_REFUSED_EXCEPTION : ZAV_SEVERITY_WARNING;
        if (action == ZAV_ACTION_CHECK_ACCESS)
            return ZAV_SEVERITY_WARNING;
    }
    return ZAV_SEVERITY_ERROR;
}

// The code the items leave in the result: the first error code, else the
// last warning code, else the result's own.
void TakeItemCodes(const stP_DATA_ITEM* items, unsigned int count, stZAV_ACTION_RESULT* result)
{
    // Item codes 5, 12, 7 leave 12, because the loop stops at the first error. Codes 5, 0, 7 leave
    // 7, as a later warning replaces an earlier one. Success codes such as 8 leave the result's
    // code untouched.
    for (unsigned int i = 0; i < count; ++i)
    {
        const unsigned int code = static_cast<unsigned int>(items[i].m_i4LogReturnCode);
        if (code == 0)
            continue;
        const unsigned char classes = ClassesOf(code);
        if ((classes & E) != 0)
        {
            result->m_ui4LogReturnCode = code;
            break;
        }
        if ((classes & W) != 0)
            result->m_ui4LogReturnCode = code;
    }
}

// The log mutex a call holds, let go of in full for a pause of the writer.
struct stLogMutexPause
{
    stZAV_HELD_LOCKS* m_pHeld;
    // Number of unlocks done, so that exactly as many locks are taken back.
    uint32_t m_ui4Released;
};

// The mutex may be held several levels deep, and another thread can get it only once every level
// is released. On a failed unlock the count covers just the levels already given up.
int LetGoOfLogMutex(void* context)
{
    auto* pause = static_cast<stLogMutexPause*>(context);
    while (pause->m_pHeld->m_ui4LogMutex > 0)
    {
        if (ZavUnlockLogMutex(pause->m_pHeld) != 1)
            return -12;
        ++pause->m_ui4Released;
    }
    return 1;
}

int TakeBackLogMutex(void* context)
{
    auto* pause = static_cast<stLogMutexPause*>(context);
    // The count drops only after a lock succeeds, so on failure it still tells how many levels are
    // missing.
    for (; pause->m_ui4Released > 0; --pause->m_ui4Released)
        if (ZavLockLogMutex(pause->m_pHeld) != 1)
            return -12;
    return 1;
}

} // namespace

bool IsSucessfulLogReturnCode(unsigned int code)
{
    return InClass(S, code);
}

bool IsPolicyConstraintLogReturnCode(unsigned int code)
{
    return InClass(P, code);
}

bool IsWarningLogReturnCode(unsigned int code)
{
    return InClass(W, code);
}

bool IsErrorLogReturnCode(unsigned int code)
{
    return InClass(E, code);
}

bool GetAuditRuleFromReturnCode(unsigned int code)
{
    const stCodeRule* rule = Rule(code);
    // A code without a rule yields false, which leaves the decision to the user's access entry.
    return rule != nullptr && rule->m_always;
}

int SetErrorMsgFromLogReturnCode(unsigned int code, char* message)
{
    const stCodeRule* rule = Rule(code);
    if (rule == nullptr || rule->m_text == nullptr || message == nullptr)
        return 0;
    return P_setInfoMessage(rule->m_text, message);
}

int SetLogReturnCodeTypeBulk(const stP_DATA_ITEM* items, unsigned int count, stZAV_ACTION_RESULT* result)
{
    if (result == nullptr || (items == nullptr && count != 0))
        return -1;
    // Must run before the severity is set, since it may replace the code the severity is based on.
    TakeItemCodes(items, count, result);
    if (InClass(E, result->m_ui4LogReturnCode))
    {
        result->m_ui4Severity = ZAV_SEVERITY_ERROR;
        return 0;
    }
    result->m_ui4Severity =
        InClass(W, result->m_ui4LogReturnCode) ? ZAV_SEVERITY_WARNING : ZAV_SEVERITY_SUCCESS;
    return 1;
}

unsigned int GetSingleCallSeverity(unsigned int code, unsigned int action, unsigned int noAccessOperation)
{
    return SingleCallSeverity(ClassesOf(code), action, noAccessOperation);
}

// With null items and a nonzero count it returns -1, yet still sets the severity from the code the
// result already had.
int SetLogReturnCodeTypeSingle(const stP_DATA_ITEM* items, unsigned int count, stZAV_ACTION_RESULT* result,
                               unsigned int action)
{
    if (result == nullptr)
        return -1;
    int rc = -1;
    if (count == 1 && items != nullptr)
    {
        // The single value's code, as TakeItemCodes takes it, without the loop.
        const unsigned int code = static_cast<unsigned int>(items[0].m_i4LogReturnCode);
        if ((ClassesOf(code) & (E | W)) != 0)
            result->m_ui4LogReturnCode = code;
        rc = 1;
    }
    else if (items != nullptr || count == 0)
    {
        TakeItemCodes(items, count, result);
        rc = 1;
    }
    const unsigned char classes = ClassesOf(result->m_ui4LogReturnCode);
    // The return value follows the error class, not the severity: code 7 returns 1 while its
    // severity is ERROR, and code 12 returns 0.
    if (rc == 1 && (classes & E) != 0)
        rc = 0;
    result->m_ui4Severity = SingleCallSeverity(classes, action, result->m_ui4NoAccessOperation);
    return rc;
}

int GenerateAuditRecord(stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                        const stZAV_ACTION_RESULT* result, const stZAV_TEMP_CACHE* temp, char* message,
                        bool* written, stZAV_HELD_LOCKS* held)
{
    if (written != nullptr)
        *written = false;
    if (provider == nullptr || request == nullptr || result == nullptr || temp == nullptr)
        return -1;
    // Vendor 15 is recorded as vendor 3.
    const unsigned int vendor = request->m_ui4Vendor == 15 ? 3 : request->m_ui4Vendor;
    const unsigned int bits = request->m_ui4AccessRequest & 0xFF;
    const unsigned int code = result->m_ui4LogReturnCode;
    const auto* entry = reinterpret_cast<const unsigned char*>(&temp->m_userAuth.m_access);

    // Success codes, and failures not marked as always audited, are logged only if the access
    // entry asks for it. Code 3 goes through this check; code 1, an unknown user, skips it and is
    // recorded without consulting an entry.
    if (InClass(S, code) || !GetAuditRuleFromReturnCode(code))
    {
        const bool success = InClass(S, code);
        unsigned char flag = 0;
        const int rc = success ? zavCheckIfLogSuccess(bits, entry, 0, &flag)
                               : zavCheckIfLogUnSuccess(bits, entry, 0, &flag);
        if (rc != 1)
        {
            P_setInfoMessage(success ? "Failed to check if audit shall be done for successfull operations"
                                     : "Failed to check if audit shall be done for unsuccessfull operations",
                             message);
            return rc;
        }
        // Not logging is a valid outcome: the return is 1 while written stays false.
        if (flag == 0)
            return 1;
    }

    // The audit record holds at most 20 bytes of row id.
    const unsigned int rowIdLength = std::min<unsigned int>(request->m_ui4RowIdLength, 20);
    // Lives on this stack frame and is reached through a raw pointer in pause, so it must outlast
    // the writer call below.
    stLogMutexPause mutexPause{held, 0};
    const stZAV_LOG_PAUSE pause{LetGoOfLogMutex, TakeBackLogMutex, &mutexPause};
    // Without a held log mutex there is nothing to let go of, and the writer gets a null pause.
    const bool holdsLogMutex = held != nullptr && held->m_ui4LogMutex > 0;
    // The record is made before the unit is taken; its texts are read up to
    // the record's field sizes, which the request's fields are not below.
    static_assert(sizeof(request->m_szUserName) >= sizeof(stLogRecord::m_szUserName) &&
                      sizeof(request->m_szDataElementName) >= sizeof(stLogRecord::m_szDataElement) &&
                      sizeof(request->m_szProductId) >= sizeof(stLogRecord::m_szProductId) &&
                      sizeof(request->m_szClientIp) >= sizeof(stLogRecord::m_szClientAddress) &&
                      sizeof(request->m_szProtectedItem) >= sizeof(stLogRecord::m_szItemName),
                  "request texts reach the record's fields");
    stLogRecord record;
    int rc = zavMakeLogRecord(
        &record, vendor & 0xFF, bits, static_cast<int>(code), request->m_szUserName,
        request->m_szDataElementName, request->m_ui4SessionId, 1, request->m_ui4RequestNumber,
        request->m_ui4SecurityCoordinateId, rowIdLength != 0 ? request->m_abRowId : nullptr, rowIdLength,
        request->m_szProductId, request->m_szClientIp, result->m_mask, request->m_szProtectedItem);
    // A full share is waited out in this thread, with its own locks let go.
    if (rc == 1)
        rc = provider->m_pLogShare != nullptr
                 ? ZavLogRecordThroughHold(record, provider->m_pLogShare, &provider->m_logSemaphore,
                                           holdsLogMutex ? &pause : nullptr)
                 : -1;
    if (rc != 1)
    {
        P_setInfoMessage("Failed to generate audit log", message);
        return rc;
    }
    if (written != nullptr)
        *written = true;
    return 1;
}

int ZavAuditRecords(stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const stP_DATA_ITEM* items,
                    unsigned int count, int codeSoFar, const stZAV_ACTION_RESULT* result, bool bulk,
                    const stZAV_TEMP_CACHE* temp, char* message, stZAV_HELD_LOCKS* held)
{
    if (provider == nullptr || request == nullptr || result == nullptr || temp == nullptr)
        return -1;
    // Keeps the caller's code unless a write fails; a failed write then replaces it, even if it
    // was already a failure.
    int last = codeSoFar;
    // The first failed write decides the call; a later record could only
    // wait out the same full share again, and no write turns an earlier
    // failure into success.
    bool failed = false;
    auto audit = [&](const stZAV_REQUEST* req, const stZAV_ACTION_RESULT* res)
    {
        if (failed)
            return;
        const int rc = GenerateAuditRecord(provider, req, res, temp, message, nullptr, held);
        if (rc != 1)
        {
            last = rc;
            failed = true;
        }
    };

    const unsigned int severity = result->m_ui4Severity;
    // A client kind that audits its own successes may skip ours, never a
    // refusal or a failure.
    const bool firstCall =
        request->m_ui4FirstCallState == 0 && (request->m_ui4Vendor != 7 || severity != ZAV_SEVERITY_SUCCESS);
    // A single call past its first, with a severity of WARNING or lower, gets no record here
    // unless its first-call flag is 1.
    if (bulk || firstCall || request->m_ui1FirstCallFlag == 1 || severity == ZAV_SEVERITY_ERROR ||
        severity == ZAV_SEVERITY_REFUSED_EXCEPTION)
        audit(request, result);

    // Per-item records come on top of the call's own record. A bulk call that ended in ERROR gets
    // none, whereas a single call gets one at any severity.
    if (__atomic_load_n(&provider->m_ui4LogAllCallouts, __ATOMIC_RELAXED) == 1 && count != 0 &&
        (!bulk || severity <= ZAV_SEVERITY_WARNING))
    {
        // Works on a copy so the caller's result keeps its code and severity. ZAV_LRC_PER_ITEM,
        // 45, is in class S, so GenerateAuditRecord still writes these records only when the
        // access entry asks for successes to be logged.
        stZAV_ACTION_RESULT perItem = *result;
        perItem.m_ui4LogReturnCode = ZAV_LRC_PER_ITEM;
        perItem.m_ui4Severity = ZAV_SEVERITY_SUCCESS;
        perItem.m_mask = stZAV_MASK_GROUP{};
        // One value, or a count without an item array, is covered by a single record carrying the
        // request's own row id.
        if (count == 1 || items == nullptr)
        {
            audit(request, &perItem);
            return last;
        }
        // The caller's request keeps its own row id.
        stZAV_REQUEST itemRequest = *request;
        for (unsigned int i = 0; i < count; ++i)
        {
            const unsigned int length = std::min<unsigned int>(items[i].m_ui4RowIdLength, ZAV_ROW_ID_SIZE);
            if (length != 0)
            {
                std::memcpy(itemRequest.m_abRowId, items[i].m_abRowId, length);
                itemRequest.m_ui4RowIdLength = length;
            }
            audit(&itemRequest, &perItem);
        }
    }
    return last;
}

void ZavFailUnaudited(stZAV_ACTION_RESULT* result, stP_DATA_ITEM* items, unsigned int count)
{
    if (result != nullptr)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        result->m_ui4Severity = ZAV_SEVERITY_ERROR;
    }
    for (unsigned int i = 0; items != nullptr && i < count; ++i)
    {
        // OPENSSL_cleanse is used because a plain memset of a buffer that is not read again may be
        // optimised away.
        stP_DATA_ITEM& item = items[i];
        // Whatever the transformation wrote, padding included.
        if (item.m_pData != nullptr)
            OPENSSL_cleanse(item.m_pData, item.m_ui4Capacity);
        // Only the length is reset; the buffer pointer and capacity stay, so the item's owner can
        // still release or reuse it.
        item.m_ui4Length = 0;
        item.m_ui1IsNull = 1;
        item.m_i4LogReturnCode = static_cast<int32_t>(ZAV_LRC_INTERNAL);
    }
}

// Counts by class S, so code 0 counts as well: item codes 6, 7, 0 give 2. Items must not be null
// unless count is 0.
long long ZavCountSuccessfulItems(const stP_DATA_ITEM* items, unsigned int count)
{
    long long n = 0;
    for (unsigned int i = 0; i < count; ++i)
        if (InClass(S, static_cast<unsigned int>(items[i].m_i4LogReturnCode)))
            ++n;
    return n;
}
