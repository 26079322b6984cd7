/*
 * Turns protect, unprotect, reprotect, HMAC and access-check calls into a request record and has
 * the policy provider carry them out. Single wraps one value as an array of one item, while
 * WQServerProvider takes whole arrays and names with lengths; both end in Run, which checks the
 * arguments, fills the request, calls the provider and maps its answer. Initialize has to supply
 * the provider first, or Run refuses with -1. A return of 1 does not by itself mean the action was
 * granted, so callers also read the severity in the result. The key-id queries go straight to the
 * provider under the handler's mutex, and the default data element is read from shared memory
 * under a reader semaphore.
 */
#include "czavhandler.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "cmutexguard.h"
#include "csemaphore.h"
#include "preturninfo.h"
#include "pshmpolicyprovider.h"
#include "zavaudit.h"
#include "zavkeyid.h"
#include "zavprovider.h"
#include "zavtempcache.h"

namespace
{

// The default data-element name of a policy record of the policy-info share.
constexpr unsigned int kDefaultDataElementAt = 56;

// 0 none, 1 ASCII, 2 UTF-8, 4 UTF-16LE, 5 UTF-16BE; -1 unknown.
int EncodingCode(const char* encoding)
{
    // A missing encoding is valid and gives 0; only a text that is given but not in the table is
    // refused by Run.
    if (encoding == nullptr)
        return 0;
    static const struct
    {
        const char* m_pText;
        int m_i4Code;
    } kTable[] = {{"ASCII", 1}, {"UTF-8", 2}, {"UTF-16LE", 4}, {"UTF-16BE", 5}};
    // The match is exact and case-sensitive: "UTF-8" gives 2, while "utf-8" falls through to -1.
    for (const auto& row : kTable)
        if (std::strcmp(encoding, row.m_pText) == 0)
            return row.m_i4Code;
    return -1;
}

// Copies a text into a field and terminates it: 1, -16 when it does not
// fit, -1 for an empty or missing text (the field is then empty). Every
// reader of a request's texts stops at the terminator, so the bytes after
// it are left as they are.
int CopyField(char* field, unsigned int size, const char* text, unsigned int length)
{
    // Emptied before the checks, so a refused text never leaves older bytes readable in the field.
    field[0] = '\0';
    if (text == nullptr || length == 0)
        return -1;
    // The field must also hold the terminator, so a field of 16 bytes takes at most 15 characters.
    // A zero byte inside the given length is refused with -1, because readers would stop there and
    // see a shorter name than the caller passed. The size test comes first, so an oversized length
    // is never scanned.
    if (length >= size || strnlen(text, length) != length)
        return length >= size ? -16 : -1;
    std::memcpy(field, text, length);
    field[length] = '\0';
    return 1;
}

// The same for a terminated text, measured while it is copied and never
// past what the field can hold.
inline int CopyText(char* field, size_t size, const char* text)
{
    // Stopping the scan at the field size is enough to tell the cases apart. For a field of 4
    // bytes, "abc" gives 3 and fits with its terminator, while "abcd" gives 4, which equals the
    // size and returns -16.
    const size_t n = text != nullptr ? strnlen(text, size) : 0;
    if (n == 0 || n == size)
    {
        field[0] = '\0';
        return n == 0 ? -1 : -16;
    }
    std::memcpy(field, text, n);
    field[n] = '\0';
    return 1;
}

// In line: a call of its own for each name cost as much as the copy.
[[gnu::always_inline]] inline int CopyName(char* field, unsigned int size, const char* text, unsigned int length,
                                           bool terminated)
{
    // With terminated names the length argument is ignored, so callers of that form need not fill
    // it in.
    return terminated ? CopyText(field, size, text) : CopyField(field, size, text, length);
}

// Whether an optional text is there: given with a length, or terminated and
// not empty.
bool Present(const char* text, unsigned int length, bool terminated)
{
    // In the length form a null pointer with a nonzero length still counts as present, so that
    // CopyField then refuses it instead of the text being silently skipped.
    return terminated ? text != nullptr && text[0] != '\0' : length != 0;
}

// The caller tags, padded to the field so that one copy writes every byte;
// "dbp" is that of database protectors (vendor 15).
constexpr char kDefaultProduct[ZAV_PRODUCT_ID_SIZE] = "deder";
constexpr char kDatabaseProduct[ZAV_PRODUCT_ID_SIZE] = "dbp";

// Every field of a new request that the call does not set is zero, its texts
// are empty. A request is made for every call: only the scalars and the short
// arrays between the names and the protected item are zeroed, the texts get
// their terminators.
void InitRequest(stZAV_REQUEST* request)
{
    using R = stZAV_REQUEST;
    // These checks tie the partial clearing below to the layout of the record. The three 4-byte
    // values ahead of the names lie outside the cleared range and must be assigned by the caller;
    // a field added or moved there breaks the build instead of being sent uninitialised.
    static_assert(offsetof(R, m_szUserName) == 3 * sizeof(uint32_t), "request layout");
    static_assert(offsetof(R, m_szDataElementName) == offsetof(R, m_szUserName) + sizeof(R::m_szUserName),
                  "request layout");
    static_assert(offsetof(R, m_szOldDataElementName) ==
                      offsetof(R, m_szDataElementName) + sizeof(R::m_szDataElementName),
                  "request layout");
    // Up to 3 bytes of alignment padding are allowed between the last name and the first cleared
    // scalar.
    static_assert(offsetof(R, m_ui4SecurityCoordinateId) >=
                          offsetof(R, m_szOldDataElementName) + sizeof(R::m_szOldDataElementName) &&
                      offsetof(R, m_ui4SecurityCoordinateId) <
                          offsetof(R, m_szOldDataElementName) + sizeof(R::m_szOldDataElementName) + 4,
                  "request layout");
    // The client address must end exactly where the protected item starts, so that it falls inside
    // the cleared range: Run fills it only when an address was given.
    static_assert(offsetof(R, m_szProtectedItem) == offsetof(R, m_szClientIp) + sizeof(R::m_szClientIp),
                  "request layout");
    static_assert(offsetof(R, m_szProductId) == offsetof(R, m_szProtectedItem) + sizeof(R::m_szProtectedItem),
                  "request layout");
    // The product id must be the last field, with at most 3 bytes of tail padding, since nothing
    // behind it is cleared here. Run overwrites the whole of it.
    static_assert(sizeof(R) - offsetof(R, m_szProductId) < sizeof(R::m_szProductId) + 4, "request layout");
    constexpr size_t from = offsetof(R, m_ui4SecurityCoordinateId);
    constexpr size_t to = offsetof(R, m_szProtectedItem);
    // Clears from the coordinate id up to, but not including, the protected item. The large text
    // fields on both sides only get a terminator, which saves writing them in full for each value.
    std::memset(reinterpret_cast<unsigned char*>(request) + from, 0, to - from);
    request->m_szUserName[0] = '\0';
    request->m_szDataElementName[0] = '\0';
    request->m_szOldDataElementName[0] = '\0';
    request->m_szProtectedItem[0] = '\0';
}

// Null counts as length 0, so BulkProtect can measure its names before Run has refused a null
// pointer.
unsigned int Length(const char* text)
{
    return text == nullptr ? 0 : static_cast<unsigned int>(std::strlen(text));
}

// Bit 2 of the flags replaces the requested access with 4, the reprotect access. With flags 3 an
// unprotect asks for 4 instead of 8; with flags 1 it keeps 8.
unsigned int AccessFor(unsigned int flags, unsigned int normal)
{
    return (flags & 2) != 0 ? 4 : normal;
}

} // namespace

CZavHandler::CZavHandler()
{
    // Serialises the two key-id queries; Run does not take this mutex.
    m_clMutex.Create();
}

// The provider, the share and the semaphore belong to whoever passed them to Initialize, so they
// are only forgotten here, not released.
CZavHandler::~CZavHandler()
{
    m_pProvider = nullptr;
    m_pPolicyInfoShare = nullptr;
    m_pPolicyInfoSemaphore = nullptr;
    m_clMutex.Destroy();
}

int CZavHandler::Initialize(const CConfigFile* /*config*/, stZAV_PROVIDER* provider, void* policyInfoShare,
                            CSemaphore* policyInfoSemaphore)
{
    // The pointers are stored before they are checked, so after a -1 the handler holds whatever
    // was given. Run tests the provider again and GetDefaultDataElement tests the share and the
    // semaphore, each before use.
    m_pProvider = provider;
    m_pPolicyInfoShare = policyInfoShare;
    m_pPolicyInfoSemaphore = policyInfoSemaphore;
    if (provider == nullptr || policyInfoShare == nullptr || policyInfoSemaphore == nullptr)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return -1;
    }
    return 1;
}

// Releases nothing and leaves the stored pointers in place; the destructor clears them.
int CZavHandler::Terminate()
{
    return 1;
}

// Entry for callers that give their names with lengths, may pass several items, and choose access
// and action themselves. CheckAccess and BulkProtect are built on it. The caller provides both
// item arrays with room for count entries, and the output items must already carry their buffers
// and capacities.
int CZavHandler::WQServerProvider(unsigned int flags, unsigned int access, unsigned int action, unsigned int function,
                                  unsigned int dataType, unsigned int securityCoordinateId, unsigned int vendor,
                                  const char* dataElement, unsigned int dataElementLength, const char* oldDataElement,
                                  unsigned int oldDataElementLength, const char* userName, unsigned int userNameLength,
                                  const unsigned char* externalIv, unsigned int externalIvLength,
                                  const unsigned char* oldExternalIv, unsigned int oldExternalIvLength,
                                  const unsigned char* externalTweak, unsigned int externalTweakLength,
                                  const unsigned char* oldExternalTweak, unsigned int oldExternalTweakLength,
                                  const char* encoding, stP_DATA_ITEM* input, unsigned int count,
                                  stP_DATA_ITEM* output, unsigned int& processed, int& failedIndex,
                                  stZAV_ACTION_RESULT& result, unsigned char bulk, const char* clientIp,
                                  unsigned int clientIpLength)
{
    stCall call(access, action, flags, function, dataType, userName, securityCoordinateId, vendor,
                  dataElement, externalIv, externalIvLength, externalTweak, externalTweakLength, encoding, clientIp,
                  clientIpLength);
    // Names come with their lengths here, and the old side of a reprotect.
    call.m_bTerminatedNames = false;
    call.m_ui4UserNameLength = userNameLength;
    call.m_ui4DataElementLength = dataElementLength;
    call.m_pOldDataElement = oldDataElement;
    call.m_ui4OldDataElementLength = oldDataElementLength;
    call.m_pOldIv = oldExternalIv;
    call.m_ui4OldIvLength = oldExternalIvLength;
    call.m_pOldTweak = oldExternalTweak;
    call.m_ui4OldTweakLength = oldExternalTweakLength;
    // In bulk mode Run leaves the severity of a refused unprotect as the provider set it.
    call.m_ui1Bulk = bulk;
    return Run(call, input, count, output, processed, failedIndex, result);
}

// In line in each entry point: a frame less per value, and the entry's
// constants fold into it.
[[gnu::always_inline]] inline int CZavHandler::Run(const stCall& call, stP_DATA_ITEM* input, unsigned int count,
                                                   stP_DATA_ITEM* output, unsigned int& processed, int& failedIndex,
                                                   stZAV_ACTION_RESULT& result)
{
    // Common path of all data operations: check the arguments, fill the request, call the
    // provider, then decide whether the outcome needs an error text. Checks that fail return
    // before the provider is reached.
    const unsigned int action = call.m_ui4Action;
    // Action 5, the access check, works on names alone and may come without items. For other
    // actions an empty array is an error, so a bulk call with no items returns -1.
    if (call.m_pDataElement == nullptr || call.m_pUserName == nullptr ||
        (action != 5 && (input == nullptr || output == nullptr || count == 0)) || m_pProvider == nullptr)
    {
        SetErrorInfo(PString("Indata validation failed"));
        return -1;
    }
    // Cleared only after the argument check, so a call refused above leaves the caller's result
    // untouched, while later refusals leave it zeroed.
    std::memset(&result, 0, sizeof(result));
    const int code = EncodingCode(call.m_pEncoding);
    if (code < 0)
    {
        SetErrorInfo(PString("Encoding type must be valid. {eg: 'ASCII','UTF-8', 'UTF-16LE' and 'UTF-16BE'}"));
        return -1;
    }
    // The record starts uninitialised on the stack. InitRequest clears only part of it, so the
    // assignments that follow are needed for the leading scalars and the product id.
    stZAV_REQUEST request;
    InitRequest(&request);
    request.m_ui4Action = action;
    request.m_ui4FirstCallState = 3;
    request.m_ui4SessionId = 1;
    request.m_ui4RequestNumber = 1;
    request.m_ui4Function = call.m_ui4Function;
    request.m_ui4AccessRequest = AccessFor(call.m_ui4Flags, call.m_ui4Access);
    request.m_ui4SecurityCoordinateId = call.m_ui4SecurityCoordinateId;
    request.m_ui4Vendor = call.m_ui4Vendor;
    request.m_ui4DataType = call.m_ui4DataType;
    request.m_ui4InputEncoding = static_cast<unsigned int>(code);
    // Copies the full field, zero padding included, so no uninitialised stack bytes are left
    // behind the short tag.
    std::memcpy(request.m_szProductId, call.m_ui4Vendor == 15 ? kDatabaseProduct : kDefaultProduct,
                sizeof(request.m_szProductId));
    // Bit 1 of the flags becomes the first-call flag; bit 2 was already used up by AccessFor.
    request.m_ui1FirstCallFlag = (call.m_ui4Flags & 1) != 0 ? 1 : 0;

    const bool terminated = call.m_bTerminatedNames;
    // The code from the copy is passed on unchanged: -1 for an empty name and -16 for one that
    // does not fit, so the caller can tell the two apart.
    int rc = CopyName(request.m_szUserName, sizeof(request.m_szUserName), call.m_pUserName,
                      call.m_ui4UserNameLength, terminated);
    if (rc != 1)
    {
        SetErrorInfo(PString("The user name is too long"));
        return rc;
    }
    rc = CopyName(request.m_szDataElementName, sizeof(request.m_szDataElementName), call.m_pDataElement,
                  call.m_ui4DataElementLength, terminated);
    if (rc != 1)
    {
        SetErrorInfo(PString("The data element name is too long"));
        return rc;
    }
    // Only a reprotect needs the old element. When it is absent the field keeps the empty text
    // from InitRequest; when present it must pass the same checks as the current name.
    if (Present(call.m_pOldDataElement, call.m_ui4OldDataElementLength, terminated) &&
        (rc = CopyName(request.m_szOldDataElementName, sizeof(request.m_szOldDataElementName),
                       call.m_pOldDataElement, call.m_ui4OldDataElementLength, terminated)) != 1)
    {
        SetErrorInfo(PString("The old data element name is too long"));
        return rc;
    }
    // The client address comes with a length in both forms of call, so it goes through CopyField
    // whatever the names use.
    if (call.m_ui4ClientIpLength != 0 &&
        (rc = CopyField(request.m_szClientIp, sizeof(request.m_szClientIp), call.m_pClientIp,
                        call.m_ui4ClientIpLength)) != 1)
    {
        SetErrorInfo(PString("The user Ip is too long"));
        return rc;
    }
    // A null item without length loses its pointer, so the provider gets no address for it. An
    // empty item that is not null keeps its pointer, which preserves the difference between the
    // two. The caller's own array is changed here.
    for (unsigned int j = 0; j < count; ++j)
        if (input[j].m_ui4Length == 0 && input[j].m_ui1IsNull == 1)
            input[j].m_pData = nullptr;

    unsigned char outNull = 1;
    // Read only as a text, and only after the provider set it.
    stP_RETURNINFO message;
    // The message is left uninitialised apart from this terminator, so it reads as an empty text
    // if the provider writes nothing.
    message.m_szMessage[0] = '\0';
    const unsigned char bulk = call.m_ui1Bulk;
    rc = PerformPolicyBulkActions(m_pProvider, &request, call.m_pIv, call.m_ui4IvLength, call.m_pOldIv,
                                  call.m_ui4OldIvLength, call.m_pTweak, call.m_ui4TweakLength, call.m_pOldTweak,
                                  call.m_ui4OldTweakLength, input, count, output, &processed, &failedIndex, &outNull,
                                  &result, bulk, message.m_szMessage);
    // A refused unprotect answered by its no-access operation is an answer,
    // but only when the provider could give it.
    if (rc == 1 && (result.m_ui4NoAccessOperation == 0 || result.m_ui4NoAccessOperation == 2) &&
        result.m_ui4Severity == ZAV_SEVERITY_WARNING && action == 2 && bulk == 0)
    {
        // For vendor 3 the warning stays in the result although the call returns 1; other vendors
        // see the no-access answer as a success.
        if (request.m_ui4Vendor != 3)
            result.m_ui4Severity = ZAV_SEVERITY_SUCCESS;
        return 1;
    }
    // A negative failedIndex means that no item failed, so Single and CheckAccess start it at -1;
    // index 0 would already name the first item.
    if (rc == 1 && result.m_ui4Severity == ZAV_SEVERITY_SUCCESS && failedIndex < 0)
        return 1;
    // A refusal or a warning is an answer: the client reads it from the
    // result, with the provider's code.
    SetErrorInfo(message);
    // This may still be 1, for example when the provider answered with a warning. The error text
    // is then set as well, and the severity in the result tells the caller what happened.
    return rc;
}

// In line as Run: the call record of each entry folds into constants.
[[gnu::always_inline]] inline int CZavHandler::Single(const stCall& call, const unsigned char* input,
                                                      unsigned int inputLength, unsigned char inputNull,
                                                      unsigned char* output, unsigned int& outputLength,
                                                      unsigned int& outputNull, stZAV_ACTION_RESULT& result,
                                                      bool lengthIsCapacity)
{
    // Wraps one value as arrays of one item for Run. The output length works both ways: on entry
    // it is the capacity of the buffer, on return the length of what was produced.
    stP_DATA_ITEM in{};
    // The item type has only a writable pointer, so const has to be cast away to pass the input.
    in.m_pData = const_cast<unsigned char*>(input);
    in.m_ui4Capacity = inputLength;
    in.m_ui4Length = inputLength;
    in.m_ui1IsNull = inputNull;
    stP_DATA_ITEM out{};
    out.m_pData = output;
    out.m_ui4Capacity = outputLength;
    // Normally the output starts with length 0 and only its capacity set. HmacProtect asks for the
    // length to start at the capacity as well.
    out.m_ui4Length = lengthIsCapacity ? outputLength : 0;
    unsigned int processed = 0;
    int failed = -1;
    const int rc = Run(call, &in, 1, &out, processed, failed, result);
    // Written back on failure too. If Run refuses before the provider is called, the caller gets
    // 0, or the original capacity when the length started there.
    outputLength = out.m_ui4Length;
    outputNull = out.m_ui1IsNull != 0 ? 1 : 0;
    return rc;
}

namespace
{
// Access and action of the provider call of each operation.
constexpr unsigned int kProtectAccess = 2;
constexpr unsigned int kProtectAction = 1;
constexpr unsigned int kUnprotectAccess = 8;
constexpr unsigned int kUnprotectAction = 2;
// The same value that bit 2 of the flags forces in AccessFor.
constexpr unsigned int kReprotectAccess = 4;
constexpr unsigned int kReprotectAction = 3;
} // namespace

// In line: each entry's constants fold into the call record.
[[gnu::always_inline]] inline int CZavHandler::Value(unsigned int access, unsigned int action, unsigned int flags,
                                                     unsigned int function, unsigned int dataType, const char* userName, unsigned int securityCoordinateId,
                       unsigned int vendor, const char* dataElement, const unsigned char* externalIv,
                       unsigned int externalIvLength, const unsigned char* externalTweak,
                       unsigned int externalTweakLength, const char* encoding, const unsigned char* input,
                       unsigned int inputLength, unsigned char inputNull, unsigned char* output,
                       unsigned int& outputLength, unsigned int& outputNull, stZAV_ACTION_RESULT& result,
                       const char* clientIp, unsigned int clientIpLength)
{
    const stCall call(access, action, flags, function, dataType, userName, securityCoordinateId, vendor, dataElement,
                      externalIv, externalIvLength, externalTweak, externalTweakLength, encoding, clientIp,
                      clientIpLength);
    // The last argument makes the output length start at 0, with the caller's value used as
    // capacity only.
    return Single(call, input, inputLength, inputNull, output, outputLength, outputNull, result, false);
}

[[gnu::always_inline]] inline int CZavHandler::Value(unsigned int access, unsigned int action, unsigned int flags,
                                                     const stRequest& request, stOutput& output,
                                                     stZAV_ACTION_RESULT& result)
{
    const stCall call(access, action, flags, request);
    // Any nonzero null indicator becomes 1, the one value that Run's test for null items
    // recognises.
    return Single(call, request.m_data.m_pData, request.m_data.m_ui4Length, request.m_ui4NullIndicator != 0 ? 1 : 0,
                  output.m_pData, output.m_ui4Length, output.m_ui4Null, result, false);
}

// Asks for access 2 unless bit 2 of the flags is set, in which case Run asks for 4. The action
// stays the same either way.
int CZavHandler::Protect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                         unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                         const unsigned char* externalIv, unsigned int externalIvLength,
                         const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
                         const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                         unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                         stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    return Value(kProtectAccess, kProtectAction, flags, function, dataType, userName, securityCoordinateId, vendor,
                 dataElement, externalIv, externalIvLength, externalTweak, externalTweakLength, encoding, input,
                 inputLength, inputNull, output, outputLength, outputNull, result, clientIp, clientIpLength);
}

// Of the operations for one value, this is the one where Run may turn a warning into success: a
// refused unprotect can still be answered by its no-access operation.
int CZavHandler::UnProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                           unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                           const unsigned char* externalIv, unsigned int externalIvLength,
                           const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
                           const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                           unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                           stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    return Value(kUnprotectAccess, kUnprotectAction, flags, function, dataType, userName, securityCoordinateId,
                 vendor, dataElement, externalIv, externalIvLength, externalTweak, externalTweakLength, encoding,
                 input, inputLength, inputNull, output, outputLength, outputNull, result, clientIp, clientIpLength);
}

int CZavHandler::Protect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result)
{
    return Value(kProtectAccess, kProtectAction, request.m_ui4Flags, request, output, result);
}

int CZavHandler::UnProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result)
{
    return Value(kUnprotectAccess, kUnprotectAction, request.m_ui4Flags, request, output, result);
}

int CZavHandler::ReProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result)
{
    // Keeps only the first-call bit: flags 3 arrive as 1. The access is 4 already, so the override
    // bit has nothing to add.
    return Value(kReprotectAccess, kReprotectAction, request.m_ui4Flags & 1, request, output, result);
}

// Unpacks the request for the long form below. The item list is taken by value and moved on, so a
// caller that moves it in avoids a copy.
int CZavHandler::BulkProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                             std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT& result,
                             unsigned char protect)
{
    return BulkProtect(request.m_ui4Flags, request.m_pszUser, request.m_ui4SecurityCoordinate, request.m_ui4Vendor,
                       request.m_ui4Function, request.m_ui4DataType, request.m_pszDataElement, request.m_iv.m_pData,
                       request.m_iv.m_ui4Length, request.m_tweak.m_pData, request.m_tweak.m_ui4Length,
                       request.m_pszEncoding, std::move(input), output, errorIndex, result, request.m_pszClientIp,
                       request.m_ui4ClientIpLength, protect);
}

int CZavHandler::BulkUnProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                               std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT& result)
{
    // The trailing 0 selects unprotect; BulkProtect protects only when that value is exactly 1.
    return BulkProtect(request, std::move(input), output, errorIndex, result, 0);
}

int CZavHandler::ReProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                           unsigned int securityCoordinateId, unsigned int vendor, const char* newDataElement,
                           const char* oldDataElement, const unsigned char* newIv, unsigned int newIvLength,
                           const unsigned char* oldIv, unsigned int oldIvLength, const unsigned char* newTweak,
                           unsigned int newTweakLength, const unsigned char* oldTweak, unsigned int oldTweakLength,
                           const char* encoding, const unsigned char* input, unsigned int inputLength,
                           unsigned char inputNull, unsigned char* output, unsigned int& outputLength,
                           unsigned int& outputNull, stZAV_ACTION_RESULT& result, const char* clientIp,
                           unsigned int clientIpLength)
{
    // The new element, IV and tweak take the ordinary places of the call record, and the old side
    // is added below. Swapping the two would reprotect in the wrong direction.
    stCall call(kReprotectAccess, kReprotectAction, flags & 1, function, dataType, userName, securityCoordinateId, vendor,
                  newDataElement, newIv, newIvLength, newTweak, newTweakLength, encoding, clientIp,
                  clientIpLength);
    // No length is set for the old element because terminated names are measured while they are
    // copied.
    call.m_pOldDataElement = oldDataElement;
    call.m_pOldIv = oldIv;
    call.m_ui4OldIvLength = oldIvLength;
    call.m_pOldTweak = oldTweak;
    call.m_ui4OldTweakLength = oldTweakLength;
    return Single(call, input, inputLength, inputNull, output, outputLength, outputNull, result, false);
}

// A protect call with function 1 and without IV, tweak or encoding. The input is passed as not
// null, and there is no output null indicator to return.
int CZavHandler::HmacProtect(unsigned int dataType, unsigned int flags, const char* userName,
                             unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                             const unsigned char* input, unsigned int inputLength, unsigned char* output,
                             unsigned int& outputLength, stZAV_ACTION_RESULT& result, const char* clientIp,
                             unsigned int clientIpLength)
{
    const stCall call(2, 1, flags, 1, dataType, userName, securityCoordinateId, vendor, dataElement,
                  nullptr, 0, nullptr, 0, nullptr, clientIp, clientIpLength);
    unsigned int outputNull = 0;
    // The final argument starts the output length at the caller's capacity instead of 0.
    return Single(call, input, inputLength, 0, output, outputLength, outputNull, result, true);
}

// Asks the provider about an access without passing data. Missing names return 0 and set no error
// text. Otherwise the return value is Run's, so the decision has to be read from the severity in
// the result.
int CZavHandler::CheckAccess(unsigned char access, const char* dataElement, unsigned int dataElementLength,
                             const char* userName, unsigned int userNameLength, unsigned int vendor,
                             stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    if (dataElement == nullptr || userName == nullptr)
        return 0;
    // Empty placeholder items; action 5 does not need them, but they give the call valid arrays of
    // one.
    stP_DATA_ITEM in{};
    stP_DATA_ITEM out{};
    unsigned int processed = 0;
    int failed = -1;
    // Bit 1 of the flags would replace the access asked for: flags 1 only.
    return WQServerProvider(1, access, 5, 3, 0, 0, vendor, dataElement, dataElementLength, nullptr, 0, userName,
                            userNameLength, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &in, 1, &out,
                            processed, failed, result, 0, clientIp, clientIpLength);
}

// Runs a list of items through the provider in one call and appends the results to the output in
// newly allocated memory. Work buffers are sized from the input lengths, filled by the provider,
// copied out and then wiped. Allocation failures before the call return -14 and append nothing.
int CZavHandler::BulkProtect(unsigned int flags, const char* userName, unsigned int securityCoordinateId,
                             unsigned int vendor, unsigned int function, unsigned int dataType,
                             const char* dataElement, const unsigned char* externalIv, unsigned int externalIvLength,
                             const unsigned char* externalTweak, unsigned int externalTweakLength,
                             const char* encoding, std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output,
                             int& failedIndex, stZAV_ACTION_RESULT& result, const char* clientIp,
                             unsigned int clientIpLength, unsigned char protect)
{
    const size_t n = input.size();
    std::vector<stP_DATA_ITEM> payload;
    std::vector<stP_DATA_ITEM> results;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    try
    {
        // The provider takes a plain array, and a deque does not store its items contiguously.
        payload.assign(input.begin(), input.end());
    }
    catch (const std::bad_alloc&)
    {
        SetErrorInfo(PString("Failed to allocate bulk payload"));
        return -14;
    }
    try
    {
        results.assign(n, stP_DATA_ITEM{});
        buffers.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            // Room for results longer than their input: twice the length times 1.35, plus 38. An
            // input of 100 bytes gets 270 + 38 = 308; an empty one still gets 38, so each item has
            // a real buffer.
            const uint64_t capacity = uint64_t(double(payload[i].m_ui4Length) * 2 * 1.35) + 38;
            // Sizes beyond 2147483647, reached with inputs of about 795 million bytes, are treated
            // as a failed allocation and take the same -14 path. The check also keeps the cast to
            // 32 bits below from cutting the value.
            if (capacity > 0x7FFFFFFFu)
                throw std::bad_alloc();
            // The buffer is owned by the vector from here on, so a later failure in the loop frees
            // the earlier ones.
            buffers[i].reset(new unsigned char[capacity]());
            results[i].m_pData = buffers[i].get();
            results[i].m_ui4Capacity = static_cast<uint32_t>(capacity);
        }
    }
    catch (const std::bad_alloc&)
    {
        SetErrorInfo(PString("Failed to allocate bulk result"));
        return -14;
    }
    unsigned int processed = 0;
    // Any value of protect other than 1 means unprotect, here and in the access chosen in the call
    // below.
    const unsigned int action = protect == 1 ? 1 : 2;
    const int rc = WQServerProvider(flags, protect == 1 ? 2 : 8, action, function, dataType, securityCoordinateId,
                                    vendor, dataElement, Length(dataElement), nullptr, 0, userName, Length(userName),
                                    externalIv, externalIvLength, nullptr, 0, externalTweak, externalTweakLength,
                                    nullptr, 0, encoding, payload.data(), static_cast<unsigned int>(n), results.data(),
                                    processed, failedIndex, result, 1, clientIp, clientIpLength);
    // Runs whatever rc is, so items finished before a failure still reach the caller. Items beyond
    // the processed count are not appended, and the bound n keeps the reads inside the array.
    for (unsigned int i = 0; i < processed && i < n; ++i)
    {
        stP_DATA_ITEM copy = results[i];
        // Two zero bytes follow the data, enough to end a byte text or a UTF-16 one: a result of 5
        // bytes gets 7. The memory comes from calloc, so whoever takes the output must release it
        // with free.
        copy.m_pData = static_cast<unsigned char*>(std::calloc(copy.m_ui4Length + 2u, 1));
        if (copy.m_pData != nullptr && copy.m_ui4Length != 0)
            std::memcpy(copy.m_pData, results[i].m_pData, copy.m_ui4Length);
        // An item whose allocation failed has a null pointer and capacity 0, but is still appended
        // so that the items after it keep their positions.
        copy.m_ui4Capacity = copy.m_pData != nullptr ? copy.m_ui4Length + 2u : 0;
        output.push_back(copy);
    }
    // Must stay after the copies above. The buffers may hold unprotected data, and OPENSSL_cleanse
    // is not optimised away as a memset before a free can be. All n buffers are wiped, processed
    // or not, each over the capacity recorded in its item.
    for (size_t i = 0; i < n; ++i)
        OPENSSL_cleanse(buffers[i].get(), results[i].m_ui4Capacity);
    return rc;
}

// Same path, buffers and ownership of results as BulkProtect, with unprotect selected by the
// trailing 0.
int CZavHandler::BulkUnProtect(unsigned int flags, const char* userName, unsigned int securityCoordinateId,
                               unsigned int vendor, unsigned int function, unsigned int dataType,
                               const char* dataElement, const unsigned char* externalIv,
                               unsigned int externalIvLength, const unsigned char* externalTweak,
                               unsigned int externalTweakLength, const char* encoding,
                               std::deque<stP_DATA_ITEM> input, std::deque<stP_DATA_ITEM>& output, int& failedIndex,
                               stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    return BulkProtect(flags, userName, securityCoordinateId, vendor, function, dataType, dataElement, externalIv,
                       externalIvLength, externalTweak, externalTweakLength, encoding, std::move(input), output,
                       failedIndex, result, clientIp, clientIpLength, 0);
}

// Has the provider read the key id out of protected data. Returns 1 or 0, not the provider's code;
// the reason for a 0 is in the error info and, if the caller passed a message, there too.
int CZavHandler::ExtractKeyId(const PString& dataElement, const CByteBuffer& data, unsigned int& keyId,
                              stP_RETURNINFO* message)
{
    stP_RETURNINFO local{};
    // The provider needs a place for its text even when the caller does not want it.
    stP_RETURNINFO* info = message != nullptr ? message : &local;
    stZAV_ACTION_RESULT result{};
    CMutexGuard guard(m_clMutex);
    const int rc = ExtractKeyIdFromData(m_pProvider, dataElement.c_str(), data.GetData(), data.GetCount(), &keyId,
                                        &result, info->m_szMessage);
    // Both must hold: a return of 1 with a nonzero severity is still a failure, and keyId should
    // then not be used.
    if (rc != 1 || result.m_ui4Severity != 0)
    {
        SetErrorInfo(*info);
        return 0;
    }
    return 1;
}

// Asks for the key id now in use for a data element, with the same locking and the same 1 or 0
// result as ExtractKeyId.
int CZavHandler::GetCurrentKeyId(const PString& dataElement, unsigned int& keyId)
{
    stP_RETURNINFO info{};
    stZAV_ACTION_RESULT result{};
    CMutexGuard guard(m_clMutex);
    const int rc = GetCurrentKeyIdForDataElement(m_pProvider, dataElement.c_str(), &keyId, &result, info.m_szMessage);
    if (rc != 1 || result.m_ui4Severity != 0)
    {
        SetErrorInfo(info);
        return 0;
    }
    return 1;
}

int CZavHandler::GetDefaultDataElement(const PString& policy, PString& dataElement)
{
    // Emptied first, so every failure below leaves the caller with an empty name and not an old
    // one.
    dataElement = PString("");
    if (m_pPolicyInfoSemaphore == nullptr || m_pPolicyInfoShare == nullptr)
    {
        SetErrorInfo(PString("Policy information is not available"));
        return -46;
    }
    // Held until the method returns. The record found below points into the share itself, so the
    // name has to be copied out before the guard lets go.
    CSemaphoreGuard unit(*m_pPolicyInfoSemaphore, CSemaphoreGuard::eReader);
    if (unit.GetResult() != 1)
    {
        SetErrorInfo(PString("Failed to get semaphore"));
        // A negative semaphore result is passed on; a result that is neither 1 nor negative
        // becomes -12, so a failure cannot look like success.
        return unit.GetResult() < 0 ? unit.GetResult() : -12;
    }
    char message[P_RETURNINFO_SIZE] = {};
    const unsigned char* record = nullptr;
    unsigned int offset = 0;
    // The policy-info share is attached whole; every read is bounded by it.
    const int rc = P_ShmLocatePolicy(m_pPolicyInfoShare, P_POLICYINFO_SHM_SIZE, policy.c_str(), &record, &offset,
                                     message);
    if (rc != 1)
    {
        SetErrorInfo(PString(message));
        return rc;
    }
    const char* name = reinterpret_cast<const char*>(record + kDefaultDataElementAt);
    // A name that fills its whole field has no terminator, so the scan is limited to the field
    // size.
    const size_t length = strnlen(name, P_POLICYINFO_NAME_SIZE);
    if (length == 0)
    {
        SetErrorInfo(PString("No default data element has been configured"));
        return -45;
    }
    // One byte longer than the field and zeroed, so even a name of full length ends with a
    // terminator.
    char copy[P_POLICYINFO_NAME_SIZE + 1] = {};
    std::memcpy(copy, name, length);
    dataElement = PString(copy);
    return 1;
}
