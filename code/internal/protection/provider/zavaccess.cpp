/*
 * Decides whether a request may go ahead under the policy in shared memory, and checks that its
 * action, function, algorithm and data type fit together. The decision functions share one path:
 * shorten an over-long user name, look up user and data element through the shared memory reader,
 * then test the role's access entry. The return value and the log return code are separate
 * answers: CheckPolicyPermissions returns 1 even for a denial and puts the verdict in the result.
 * Policy data is read in place without locking here, so the caller must keep the image stable
 * during a call.
 */
#include "zavaccess.h"

#include <cstring>
#include <initializer_list>

#include "preturninfo.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "zavtokenprovider.h"

namespace
{

constexpr unsigned int kMaxUserName = 255;

// Sets the log code and message together and passes rc through, so a refusal fits in one return
// statement. The rc may be 1, for a check that ran properly but whose answer is no. A null result
// skips the code only.
int Refuse(stZAV_ACTION_RESULT* result, unsigned int code, const char* text, char* message, int rc)
{
    if (result != nullptr)
        result->m_ui4LogReturnCode = code;
    P_setInfoMessage(text, message);
    return rc;
}

// Gives nullptr both for a missing provider and for one without an attached policy, so callers
// need a single test. The magic number is not looked at here.
const stP_POLICY_HEADER* Header(const stZAV_PROVIDER* provider)
{
    return provider == nullptr ? nullptr : static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare);
}

// Compares whole values, not bits: PROTECT with 2 passes, but PROTECT with 6 (protect and
// reprotect together) is refused. Actions not listed accept any access value.
bool AccessFitsAction(unsigned int action, unsigned int access)
{
    switch (action)
    {
    case ZAV_ACTION_PROTECT:
        return access == ZAV_OP_DELETE || access == ZAV_OP_PROTECT || access == ZAV_OP_REPROTECT;
    case ZAV_ACTION_UNPROTECT:
        return access == ZAV_OP_UNPROTECT || access == ZAV_OP_DELETE;
    case ZAV_ACTION_REPROTECT:
        return access == ZAV_OP_REPROTECT;
    default:
        return true;
    }
}

bool IsHmacSha1(int algorithm)
{
    return algorithm == 46;
}

// Cuts an over-long user name in place; false when it had to be cut.
bool CutUserName(stZAV_REQUEST* request)
{
    if (strnlen(request->m_szUserName, sizeof(request->m_szUserName)) <= kMaxUserName)
        return true;
    // Copies three dots and the terminator to bytes 252 to 255, so a 300-character name keeps its
    // first 252 characters and ends up 255 long. The request itself is changed, which is why
    // callers pass it non-const.
    std::memcpy(request->m_szUserName + 252, "...", 4);
    return false;
}

// The user and data element lookups shared by the decision functions.
struct stLookup
{
    stZAV_USER_LOOKUP m_user{};
    // Both codes start at -8, the readers' "not found", so an unfilled lookup never counts as a
    // hit.
    int m_userRc = -8;
    const unsigned char* m_pDataElement = nullptr;
    unsigned int m_index = 0;
    int m_dataElementRc = -8;
};

// Runs both lookups even when the first one fails, so a caller can still use the data element of
// an unknown user. Each code must be checked before its pointers are used.
stLookup Look(const stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const char* dataElementName)
{
    stLookup look;
    look.m_userRc =
        zavGetUserV2(provider->m_pPolicyShare, request->m_szUserName, dataElementName, &look.m_user);
    look.m_dataElementRc = zavGetTarget(provider->m_pPolicyShare, request->m_szUserName, dataElementName,
                                        &look.m_pDataElement, &look.m_index);
    return look;
}

// Needs both lookups to have returned 1; otherwise the entries pointer is null or the index means
// nothing. Copying the bytes avoids relying on the alignment of the image.
stP_DATAELEMENT_ACCESS Entry(const stLookup& look)
{
    stP_DATAELEMENT_ACCESS entry;
    std::memcpy(&entry, look.m_user.m_pAccessEntries + uint64_t(look.m_index) * P_ACCESS_ENTRY_SIZE,
                sizeof(entry));
    return entry;
}

} // namespace

// Checks run in a fixed order and the first failure supplies the message. The old data element
// name matters only for a reprotect, which needs both a source and a target.
int ValidateAction(const stZAV_PROVIDER* /*provider*/, const stZAV_REQUEST* request,
                   stZAV_ACTION_RESULT* result, char* message)
{
    if (request == nullptr || result == nullptr)
        return -1;
    result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    if (request->m_szDataElementName[0] == '\0')
        return Refuse(result, ZAV_LRC_INPUT_LIMITS, "No data element specified", message, -1);
    if (request->m_ui4Action == ZAV_ACTION_REPROTECT && request->m_szOldDataElementName[0] == '\0')
        return Refuse(result, ZAV_LRC_INPUT_LIMITS, "No reprotect data element specified", message, -1);
    if (request->m_ui4Function > ZAV_FUNCTION_ENCRYPTION)
        return Refuse(result, ZAV_LRC_INPUT_LIMITS, "The function associated with the action is invalid",
                      message, -1);
    if (!AccessFitsAction(request->m_ui4Action, request->m_ui4AccessRequest))
        return Refuse(result, ZAV_LRC_INPUT_LIMITS, "The access type does not match the requested action",
                      message, -1);
    return 1;
}

int ValidatePolicyContent(const stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message)
{
    if (result == nullptr)
        return -1;
    result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    const stP_POLICY_HEADER* header = Header(provider);
    if (header == nullptr)
        return Refuse(result, ZAV_LRC_INTERNAL, "Shared memory is not initialized", message, -12);
    // An image without data elements or roles is reported as missing policy (-26) before its
    // version is compared, so an empty image does not show up as an unsupported version.
    if (header->m_ui4DataElementCount == 0 || header->m_ui4RoleCount == 0)
        return Refuse(result, ZAV_LRC_POLICY_EMPTY, "Policy not available", message, -26);
    if (header->m_ui4Version != P_POLICY_VERSION)
        return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported policy version", message, -9);
    return 1;
}

int CheckIfPolicyIsLocked(const stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message)
{
    if (result == nullptr)
        return -1;
    result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    const stP_POLICY_HEADER* header = Header(provider);
    if (header == nullptr)
        return Refuse(result, ZAV_LRC_INTERNAL, "Shared memory is not initialized", message, -12);
    // Only the low bit locks: mode 3 is locked, mode 2 is not.
    if ((header->m_ui4LockingMode & 1) != 0)
        return Refuse(result, ZAV_LRC_POLICY_LOCKED, "Policy locked", message, -47);
    return 1;
}

// A range check only: numbers from 0 to 120 pass, whether or not a later check knows them. On
// success the result is left untouched.
int CheckIfSupportedAlgorithm(int algorithm, char* message, stZAV_ACTION_RESULT* result)
{
    if (algorithm >= 0 && algorithm <= 120)
        return 1;
    return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported algorithm", message, -9);
}

int CheckIfCorrectReprotectAlgorithm(int newAlgorithm, int oldAlgorithm, char* message,
                                     stZAV_ACTION_RESULT* result)
{
    if (result != nullptr)
        result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    // Algorithm 0 is no encryption, so moving from a protecting element to it would leave the
    // value in the clear. 36 to 0 is refused, while 0 to 36 and 0 to 0 pass.
    if (oldAlgorithm != 0 && newAlgorithm == 0)
        return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported usage of reprotect to a NOENC Data Element",
                      message, -9);
    return 1;
}

// Hashing takes only algorithm 46, encryption takes anything but 46, and other functions are not
// restricted here. The log code is optional and is written only on refusal.
int ValidateFunctionAndAlgorithm(unsigned int function, int algorithm, char* message,
                                 unsigned int* logReturnCode)
{
    const bool refused = (function == ZAV_FUNCTION_HASHING && !IsHmacSha1(algorithm)) ||
                         (function == ZAV_FUNCTION_ENCRYPTION && IsHmacSha1(algorithm));
    if (!refused)
        return 1;
    if (logReturnCode != nullptr)
        *logReturnCode = ZAV_LRC_UNSUPPORTED;
    P_setInfoMessage("The algorithm is not valid for this type of function", message);
    return -1;
}

bool CheckValidTokenType(unsigned int tokenType)
{
    // 0, the type found in zeroed properties, is out of range and so refused.
    return tokenType >= 1 && tokenType <= 17;
}

// Returns 1 once a decision is reached, granted or not; callers must read m_ui4LogReturnCode for
// the outcome. Other values mean that no decision could be made: bad arguments, a name that is too
// long, no share or an unreadable image.
int CheckPolicyPermissions(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stP_DATAELEMENT_KEY* dataElement,
                           stZAV_USER_AUTH* auth, const char* dataElementName, unsigned int* index,
                           stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || request == nullptr || dataElement == nullptr || auth == nullptr ||
        dataElementName == nullptr || index == nullptr || result == nullptr)
        return -1;
    if (!CutUserName(request))
    {
        result->m_ui4Severity = ZAV_SEVERITY_REFUSED_EXCEPTION;
        return Refuse(result, ZAV_LRC_USER_NAME_TOO_LONG, "Username too long.", message, -18);
    }
    const stP_POLICY_HEADER* header = Header(provider);
    if (header == nullptr)
        return Refuse(result, ZAV_LRC_INTERNAL, "Shared memory is not initialized", message, -12);
    // Cached calls of other threads read it without the policy lock.
    __atomic_store_n(&provider->m_ui4LogAllCallouts, header->m_ui4LogAllCallouts, __ATOMIC_RELAXED);

    // Whatever was found is copied out below before the refusals, so auth or dataElement is filled
    // even when the other lookup found nothing.
    const stLookup look = Look(provider, request, dataElementName);
    // A torn or damaged image is an error, not an unknown user.
    for (int rc : {look.m_userRc, look.m_dataElementRc})
        if (rc != 1 && rc != -8)
            return Refuse(result, ZAV_LRC_INTERNAL, "The policy in shared memory could not be read", message,
                          rc);
    if (look.m_userRc == 1)
    {
        // The matched record's hash and name are stored, not the requested name: a user covered by
        // the fallback appears here as "ALLUSERS". At most 255 characters are copied, which leaves
        // room for the terminator.
        std::memcpy(&auth->m_user.m_ui4NameHash, look.m_user.m_pUserRecord, 4);
        const char* name = reinterpret_cast<const char*>(look.m_user.m_pUserRecord + 8);
        const size_t length = strnlen(name, kMaxUserName);
        std::memcpy(auth->m_user.m_szName, name, length);
        auth->m_user.m_szName[length] = '\0';
    }
    if (look.m_dataElementRc == 1)
    {
        std::memcpy(dataElement, look.m_pDataElement, sizeof(*dataElement));
        *index = look.m_index;
    }
    // When both are missing, the unknown user is the one reported.
    if (look.m_userRc != 1)
        return Refuse(result, ZAV_LRC_USER_UNKNOWN,
                      "The username could not be found in the policy in shared memory.", message, 1);
    if (look.m_dataElementRc != 1)
        return Refuse(result, ZAV_LRC_DATAELEMENT_UNKNOWN,
                      "The data element could not be found in the policy in shared memory.", message, 1);

    auth->m_access = Entry(look);
    // The entry's permitted operations fit in one byte, so higher request bits are dropped before
    // the test.
    const unsigned int bits = request->m_ui4AccessRequest & 0xFF;
    if (zavCheckAccess(bits, &look.m_user, dataElementName, look.m_index) == 1)
    {
        // The special codes need exactly one bit: 16 gives ZAV_LRC_CREATE_OK, but 17 (create and
        // delete) gives ZAV_LRC_ACCESS_GRANTED.
        result->m_ui4LogReturnCode = bits == ZAV_OP_DELETE   ? ZAV_LRC_DELETE_OK
                                     : bits == ZAV_OP_CREATE ? ZAV_LRC_CREATE_OK
                                     : bits == ZAV_OP_MANAGE ? ZAV_LRC_MANAGE_OK
                                                             : ZAV_LRC_ACCESS_GRANTED;
        return 1;
    }
    // Sets the general denial first. A pure access check stops with it, while real operations may
    // replace it below with the delete, create or manage code.
    Refuse(result, ZAV_LRC_PERMISSION_DENIED, "Permission denied", message, 1);
    if (request->m_ui4Action == ZAV_ACTION_CHECK_ACCESS)
        return 1;
    if (bits == ZAV_OP_DELETE)
        Refuse(result, ZAV_LRC_DELETE_REFUSED, "Delete operation failed.", message, 1);
    else if (bits == ZAV_OP_CREATE)
        Refuse(result, ZAV_LRC_CREATE_REFUSED, "Create operation failed.", message, 1);
    else if (bits == ZAV_OP_MANAGE)
        Refuse(result, ZAV_LRC_MANAGE_REFUSED, "Manage protection operation failed.", message, 1);
    // A denied unprotect also reports the role's setting for that case, taken from the entry
    // copied into auth above.
    if (request->m_ui4Action == ZAV_ACTION_UNPROTECT)
        result->m_ui4NoAccessOperation = auth->m_access.m_ui1NoAccessOperation;
    return 1;
}

// Unlike CheckPolicyPermissions, a denial shows in the return value as -6, and a failed lookup as
// the reader's own code. The output code starts as denied, so early exits after that point never
// leave it looking granted.
int GetPermissionForUserDataElement(stZAV_PROVIDER* provider, stZAV_REQUEST* request,
                                    const char* dataElementName, unsigned int* code, char* message)
{
    if (provider == nullptr || request == nullptr || dataElementName == nullptr || code == nullptr ||
        provider->m_pPolicyShare == nullptr)
        return -1;
    *code = ZAV_LRC_PERMISSION_DENIED;
    if (!CutUserName(request))
    {
        *code = ZAV_LRC_USER_NAME_TOO_LONG;
        P_setInfoMessage("Username too long.", message);
        return -18;
    }
    const stLookup look = Look(provider, request, dataElementName);
    if (look.m_userRc != 1)
        return look.m_userRc;
    if (look.m_dataElementRc != 1)
        return look.m_dataElementRc;
    const int rc =
        zavCheckAccess(request->m_ui4AccessRequest & 0xFF, &look.m_user, dataElementName, look.m_index);
    if (rc == 1)
        *code = ZAV_LRC_ACCESS_GRANTED;
    return rc;
}

// Uses the same test as zavMaskData, a mask character other than 0. The request is const, so a
// name of 256 or more characters gives false instead of being cut, as does a failed lookup.
bool ZavUserMasksDataElement(const stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                             const char* dataElementName)
{
    if (provider == nullptr || request == nullptr || dataElementName == nullptr ||
        provider->m_pPolicyShare == nullptr ||
        strnlen(request->m_szUserName, sizeof(request->m_szUserName)) >= 256)
        return false;
    const stLookup look = Look(provider, request, dataElementName);
    return look.m_userRc == 1 && look.m_dataElementRc == 1 && Entry(look).m_ui1MaskCharacter != 0;
}

// The return value reports only whether the settings could be read; the flags carry the answer.
// Neither flag is written when a lookup fails, so callers should look at them only after a 1.
int GetAuditSettingForUserDataElement(stZAV_PROVIDER* provider, stZAV_REQUEST* request,
                                      const char* dataElementName, unsigned char* logSuccess,
                                      unsigned char* logFailure, char* message)
{
    if (provider == nullptr || request == nullptr || dataElementName == nullptr || logSuccess == nullptr ||
        logFailure == nullptr || provider->m_pPolicyShare == nullptr)
        return -1;
    if (!CutUserName(request))
    {
        P_setInfoMessage("Username too long.", message);
        return -18;
    }
    const stLookup look = Look(provider, request, dataElementName);
    if (look.m_userRc != 1)
        return look.m_userRc;
    if (look.m_dataElementRc != 1)
        return look.m_dataElementRc;
    const unsigned int bits = request->m_ui4AccessRequest & 0xFF;
    const int rc = zavCheckIfLogSuccess(bits, look.m_user.m_pAccessEntries, look.m_index, logSuccess);
    return rc != 1 ? rc
                   : zavCheckIfLogUnSuccess(bits, look.m_user.m_pAccessEntries, look.m_index, logFailure);
}

// Returns 0 without an audit record when there is no policy or it lists no trusted applications.
// Otherwise it returns the lookup's code, 1 for a match, unless a required audit record could not
// be written.
int ValidateApplication(stZAV_PROVIDER* provider, const char* application, const char* user,
                        const char* productId, const char* clientIp, unsigned int vendor, char* message)
{
    if (provider == nullptr || application == nullptr || user == nullptr || productId == nullptr ||
        clientIp == nullptr)
        return -1;
    const stP_POLICY_HEADER* header = Header(provider);
    if (header == nullptr || header->m_ui4Timestamp == 0)
        return Refuse(nullptr, 0, "Policy not available", message, 0);
    if (header->m_ui4TrustedAppCount == 0)
        return Refuse(nullptr, 0, "Trusted Application is not found in policy", message, 0);
    const unsigned char* record = nullptr;
    unsigned int index = 0;
    const int rc = zavGetTrustedApp(provider->m_pPolicyShare, application, user, &record, &index);
    // Code 0 means nothing to log. A failed lookup of any kind is logged as not trusted, while a
    // match is logged only when its record asks for success auditing.
    unsigned int code = 0;
    if (rc != 1)
        code = ZAV_LRC_APP_NOT_TRUSTED;
    else if (reinterpret_cast<const stP_TRUSTED_APP*>(record)->m_ui1AuditSuccess == 1)
        code = ZAV_LRC_APP_TRUSTED;
    if (code != 0)
    {
        const int written = zavLogRecord(vendor & 0xFF, 0, static_cast<int>(code), user, "N/A", 0, 1, 0,
                                         productId, 0, nullptr, 0, clientIp, stZAV_MASK_GROUP{}, application,
                                         provider->m_pLogShare, &provider->m_logSemaphore);
        // A lost audit record is reported, not passed over.
        if (written != 1)
            return Refuse(nullptr, 0, "Failed to generate audit log", message, written);
    }
    return rc;
}

#include "zavkeycontext.h"

namespace
{

bool IsHashing(int algorithm)
{
    return algorithm == 41 || algorithm == 43 || algorithm == 45 || algorithm == 46 || algorithm == 47;
}

bool IsFormatPreserving(int algorithm)
{
    return algorithm == 5 || algorithm == 17 || algorithm == 36 || algorithm == 48 || algorithm == 116;
}

// Shares no number with the hashing or format-preserving lists, nor with 0 and 120, which are
// handled on their own. A number in no group is refused by all three functions in the switch
// below.
bool IsOrdinaryEncryption(int algorithm)
{
    switch (algorithm)
    {
    case 1:
    case 3:
    case 4:
    case 6:
    case 8:
    case 11:
    case 13:
    case 14:
    case 16:
    case 18:
    case 21:
    case 23:
    case 31:
    case 33:
    case 34:
    case 35:
        return true;
    default:
        return false;
    }
}

} // namespace

// Narrows in two steps: the function must suit the element's algorithm, then the data type must
// suit the algorithm's group. A 0 return means that element or token properties could not be read,
// and -9 that the combination is unsupported.
int ValidateFunctionDataElementDataType(stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                                        stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || request == nullptr || result == nullptr)
        return -1;
    if (provider->m_pPolicyShare == nullptr)
        return Refuse(result, ZAV_LRC_INTERNAL, "Shared memory is not initialized", message, -12);
    stP_DATAELEMENT_KEY element;
    std::memset(&element, 0, sizeof(element));
    if (GetDataElementProperties(provider, request, &element) != 1)
        return Refuse(result, ZAV_LRC_INTERNAL, "Failed to get dataelement info", message, 0);
    const int algorithm = element.m_i4Algorithm;
    const bool hashing = IsHashing(algorithm);
    const bool fpe = IsFormatPreserving(algorithm);
    const bool token = algorithm == 120;
    const bool none = algorithm == 0;
    const char* kFunction = "The algorithm is not valid for this type of function";
    switch (request->m_ui4Function)
    {
    case ZAV_FUNCTION_HASHING:
        if (!hashing)
            return Refuse(result, ZAV_LRC_UNSUPPORTED, kFunction, message, -9);
        break;
    case ZAV_FUNCTION_FORMAT_PRESERVING:
        // Tokens and unencrypted elements are accepted here as well, because neither has a
        // function of its own in this switch.
        if (!fpe && !token && !none)
            return Refuse(result, ZAV_LRC_UNSUPPORTED, kFunction, message, -9);
        break;
    case ZAV_FUNCTION_ENCRYPTION:
        if (!IsOrdinaryEncryption(algorithm))
            return Refuse(result, ZAV_LRC_UNSUPPORTED, kFunction, message, -9);
        break;
    default:
        break;
    }
    const unsigned int dataType = request->m_ui4DataType;
    if (hashing)
    {
        if (dataType == 2)
            return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported operation for that datatype", message, -9);
        // A hash cannot be turned back into its input, so only protecting and asking about access
        // make sense for it.
        if (request->m_ui4Action != ZAV_ACTION_PROTECT && request->m_ui4Action != ZAV_ACTION_CHECK_ACCESS)
            return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported operation for that dataelement", message, -9);
        return 1;
    }
    if (fpe)
    {
        // Algorithm 116 takes data types 0 to 2, the other format-preserving ones only 0 and 1:
        // type 2 passes with 116 and is refused with 36.
        if (algorithm == 116 && dataType > 2)
            return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported operation for that datatype", message, -9);
        if (algorithm != 116 && dataType > 1)
            return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported operation for that datatype 3 ", message, -9);
        return 1;
    }
    if (token)
    {
        stTOKENELEMENT_PROPERTIES properties;
        std::memset(&properties, 0, sizeof(properties));
        // The stored token name may fill its field without a terminator. One extra zeroed byte
        // keeps the copy terminated even then.
        char name[sizeof(element.m_szTokenName) + 1] = {};
        std::memcpy(name, element.m_szTokenName, strnlen(element.m_szTokenName, sizeof(element.m_szTokenName)));
        const int rc = GetTokenPropertiesFromShmem(provider, name, &properties, result, message);
        // -9 is passed on unchanged, while other failures are folded into 0 with a message set
        // here.
        if (rc == -9)
            return rc;
        if (rc != 1)
        {
            P_setInfoMessage("Failed to get tokenelement info", message);
            return 0;
        }
        if (!CheckValidTokenType(properties.m_ui4TokenType))
            return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported tokentype!", message, -9);
        if (!zavTokenTypeAcceptsDataType(properties.m_ui4TokenType, dataType))
            return Refuse(result, ZAV_LRC_UNSUPPORTED, "Unsupported operation for that datatype", message, -9);
    }
    // Reached by accepted tokens and by algorithms outside the hashing and format-preserving
    // groups, whose data type is not restricted here.
    return 1;
}
