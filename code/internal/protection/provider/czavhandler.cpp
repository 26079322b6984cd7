#include "czavhandler.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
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

constexpr const char* kDefaultTag = "deder";
// The caller tag of database protectors (vendor 15).
constexpr const char* kDatabaseTag = "dbp";

// The default data-element name of a policy record of the policy-info share.
constexpr unsigned int kDefaultDataElementAt = 56;

// 0 none, 1 ASCII, 2 UTF-8, 4 UTF-16LE, 5 UTF-16BE; -1 unknown.
int EncodingCode(const char* encoding)
{
    if (encoding == nullptr)
        return 0;
    static const struct
    {
        const char* m_pText;
        int m_i4Code;
    } kTable[] = {{"ASCII", 1}, {"UTF-8", 2}, {"UTF-16LE", 4}, {"UTF-16BE", 5}};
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
    field[0] = '\0';
    if (text == nullptr || length == 0)
        return -1;
    if (length >= size || strnlen(text, length) != length)
        return length >= size ? -16 : -1;
    std::memcpy(field, text, length);
    field[length] = '\0';
    return 1;
}

// Zeroes the request but for its two long texts, which get only their
// terminator: a request is made for every call, and those two are most of
// its size.
void ClearRequest(stZAV_REQUEST* request)
{
    auto* bytes = reinterpret_cast<unsigned char*>(request);
    constexpr size_t user = offsetof(stZAV_REQUEST, m_szUserName);
    constexpr size_t afterUser = user + sizeof(request->m_szUserName);
    constexpr size_t item = offsetof(stZAV_REQUEST, m_szProtectedItem);
    constexpr size_t afterItem = item + sizeof(request->m_szProtectedItem);
    static_assert(afterUser <= item, "request layout");
    ZavZero(bytes, user);
    ZavZero(bytes + afterUser, item - afterUser);
    ZavZero(bytes + afterItem, sizeof(*request) - afterItem);
    request->m_szUserName[0] = '\0';
    request->m_szProtectedItem[0] = '\0';
}

unsigned int Length(const char* text)
{
    return text == nullptr ? 0 : static_cast<unsigned int>(std::strlen(text));
}

unsigned int AccessFor(unsigned int flags, unsigned int normal)
{
    return (flags & 2) != 0 ? 4 : normal;
}

} // namespace

CZavHandler::CZavHandler()
{
    m_clMutex.Create();
}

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

int CZavHandler::Terminate()
{
    return 1;
}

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
    if (dataElement == nullptr || userName == nullptr ||
        (action != 5 && (input == nullptr || output == nullptr || count == 0)) || m_pProvider == nullptr)
    {
        SetErrorInfo(PString("Indata validation failed"));
        return -1;
    }
    stZAV_REQUEST request;
    ClearRequest(&request);
    std::memset(&result, 0, sizeof(result));
    const int code = EncodingCode(encoding);
    if (code < 0)
    {
        SetErrorInfo(PString("Encoding type must be valid. {eg: 'ASCII','UTF-8', 'UTF-16LE' and 'UTF-16BE'}"));
        return -1;
    }
    request.m_ui4Action = action;
    request.m_ui4FirstCallState = 3;
    request.m_ui4SessionId = 1;
    request.m_ui4RequestNumber = 1;
    request.m_ui4Function = function;
    request.m_ui4AccessRequest = AccessFor(flags, access);
    request.m_ui4SecurityCoordinateId = securityCoordinateId;
    request.m_ui4Vendor = vendor;
    request.m_ui4DataType = dataType;
    request.m_ui4InputEncoding = static_cast<unsigned int>(code);
    std::strncpy(request.m_szProductId, vendor == 15 ? kDatabaseTag : kDefaultTag, sizeof(request.m_szProductId) - 1);
    request.m_ui1FirstCallFlag = (flags & 1) != 0 ? 1 : 0;

    int rc = CopyField(request.m_szUserName, sizeof(request.m_szUserName), userName, userNameLength);
    if (rc != 1)
    {
        SetErrorInfo(PString("The user name is too long"));
        return rc;
    }
    rc = CopyField(request.m_szDataElementName, sizeof(request.m_szDataElementName), dataElement, dataElementLength);
    if (rc != 1)
    {
        SetErrorInfo(PString("The data element name is too long"));
        return rc;
    }
    if (oldDataElementLength != 0 &&
        (rc = CopyField(request.m_szOldDataElementName, sizeof(request.m_szOldDataElementName), oldDataElement,
                        oldDataElementLength)) != 1)
    {
        SetErrorInfo(PString("The old data element name is too long"));
        return rc;
    }
    if (clientIpLength != 0 &&
        (rc = CopyField(request.m_szClientIp, sizeof(request.m_szClientIp), clientIp, clientIpLength)) != 1)
    {
        SetErrorInfo(PString("The user Ip is too long"));
        return rc;
    }
    for (unsigned int j = 0; j < count; ++j)
        if (input[j].m_ui4Length == 0 && input[j].m_ui1IsNull == 1)
            input[j].m_pData = nullptr;

    unsigned char outNull = 1;
    // Read only as a text, and only after the provider set it.
    stP_RETURNINFO message;
    message.m_szMessage[0] = '\0';
    rc = PerformPolicyBulkActions(m_pProvider, &request, externalIv, externalIvLength, oldExternalIv,
                                  oldExternalIvLength, externalTweak, externalTweakLength, oldExternalTweak,
                                  oldExternalTweakLength, input, count, output, &processed, &failedIndex, &outNull,
                                  &result, bulk, message.m_szMessage);
    // A refused unprotect answered by its no-access operation is an answer,
    // but only when the provider could give it.
    if (rc == 1 && (result.m_ui4NoAccessOperation == 0 || result.m_ui4NoAccessOperation == 2) &&
        result.m_ui4Severity == ZAV_SEVERITY_WARNING && action == 2 && bulk == 0)
    {
        if (request.m_ui4Vendor != 3)
            result.m_ui4Severity = ZAV_SEVERITY_SUCCESS;
        return 1;
    }
    if (rc == 1 && result.m_ui4Severity == ZAV_SEVERITY_SUCCESS && failedIndex < 0)
        return 1;
    SetErrorInfo(message);
    return rc == 1 ? -1 : rc;
}

int CZavHandler::Single(unsigned int flags, unsigned int access, unsigned int action, unsigned int function,
                        unsigned int dataType, const char* userName, unsigned int securityCoordinateId,
                        unsigned int vendor, const char* dataElement, const char* oldDataElement,
                        const unsigned char* iv, unsigned int ivLength, const unsigned char* oldIv,
                        unsigned int oldIvLength, const unsigned char* tweak, unsigned int tweakLength,
                        const unsigned char* oldTweak, unsigned int oldTweakLength, const char* encoding,
                        const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                        unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                        stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength,
                        bool lengthIsCapacity)
{
    stP_DATA_ITEM in{};
    in.m_pData = const_cast<unsigned char*>(input);
    in.m_ui4Capacity = inputLength;
    in.m_ui4Length = inputLength;
    in.m_ui1IsNull = inputNull;
    stP_DATA_ITEM out{};
    out.m_pData = output;
    out.m_ui4Capacity = outputLength;
    out.m_ui4Length = lengthIsCapacity ? outputLength : 0;
    unsigned int processed = 0;
    int failed = -1;
    const int rc = WQServerProvider(flags, access, action, function, dataType, securityCoordinateId, vendor,
                                    dataElement, Length(dataElement), oldDataElement, Length(oldDataElement), userName,
                                    Length(userName), iv, ivLength, oldIv, oldIvLength, tweak, tweakLength, oldTweak,
                                    oldTweakLength, encoding, &in, 1, &out, processed, failed, result, 0, clientIp,
                                    clientIpLength);
    outputLength = out.m_ui4Length;
    outputNull = out.m_ui1IsNull != 0 ? 1 : 0;
    return rc;
}

int CZavHandler::Protect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                         unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                         const unsigned char* externalIv, unsigned int externalIvLength,
                         const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
                         const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                         unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                         stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    return Single(flags, 2, 1, function, dataType, userName, securityCoordinateId, vendor, dataElement, nullptr,
                  externalIv, externalIvLength, nullptr, 0, externalTweak, externalTweakLength, nullptr, 0, encoding,
                  input, inputLength, inputNull, output, outputLength, outputNull, result, clientIp, clientIpLength,
                  false);
}

int CZavHandler::UnProtect(unsigned int flags, unsigned int function, unsigned int dataType, const char* userName,
                           unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                           const unsigned char* externalIv, unsigned int externalIvLength,
                           const unsigned char* externalTweak, unsigned int externalTweakLength, const char* encoding,
                           const unsigned char* input, unsigned int inputLength, unsigned char inputNull,
                           unsigned char* output, unsigned int& outputLength, unsigned int& outputNull,
                           stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    return Single(flags, 8, 2, function, dataType, userName, securityCoordinateId, vendor, dataElement, nullptr,
                  externalIv, externalIvLength, nullptr, 0, externalTweak, externalTweakLength, nullptr, 0, encoding,
                  input, inputLength, inputNull, output, outputLength, outputNull, result, clientIp, clientIpLength,
                  false);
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
    return Single(flags & 1, 4, 3, function, dataType, userName, securityCoordinateId, vendor, newDataElement,
                  oldDataElement, newIv, newIvLength, oldIv, oldIvLength, newTweak, newTweakLength, oldTweak,
                  oldTweakLength, encoding, input, inputLength, inputNull, output, outputLength, outputNull, result,
                  clientIp, clientIpLength, false);
}

int CZavHandler::HmacProtect(unsigned int dataType, unsigned int flags, const char* userName,
                             unsigned int securityCoordinateId, unsigned int vendor, const char* dataElement,
                             const unsigned char* input, unsigned int inputLength, unsigned char* output,
                             unsigned int& outputLength, stZAV_ACTION_RESULT& result, const char* clientIp,
                             unsigned int clientIpLength)
{
    unsigned int outputNull = 0;
    return Single(flags, 2, 1, 1, dataType, userName, securityCoordinateId, vendor, dataElement, nullptr, nullptr, 0,
                  nullptr, 0, nullptr, 0, nullptr, 0, nullptr, input, inputLength, 0, output, outputLength, outputNull,
                  result, clientIp, clientIpLength, true);
}

int CZavHandler::CheckAccess(unsigned char access, const char* dataElement, unsigned int dataElementLength,
                             const char* userName, unsigned int userNameLength, unsigned int vendor,
                             stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength)
{
    if (dataElement == nullptr || userName == nullptr)
        return 0;
    stP_DATA_ITEM in{};
    stP_DATA_ITEM out{};
    unsigned int processed = 0;
    int failed = -1;
    // Bit 1 of the flags would replace the access asked for: flags 1 only.
    return WQServerProvider(1, access, 5, 3, 0, 0, vendor, dataElement, dataElementLength, nullptr, 0, userName,
                            userNameLength, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &in, 1, &out,
                            processed, failed, result, 0, clientIp, clientIpLength);
}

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
            const uint64_t capacity = uint64_t(double(payload[i].m_ui4Length) * 2 * 1.35) + 38;
            if (capacity > 0x7FFFFFFFu)
                throw std::bad_alloc();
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
    const unsigned int action = protect == 1 ? 1 : 2;
    const int rc = WQServerProvider(flags, protect == 1 ? 2 : 8, action, function, dataType, securityCoordinateId,
                                    vendor, dataElement, Length(dataElement), nullptr, 0, userName, Length(userName),
                                    externalIv, externalIvLength, nullptr, 0, externalTweak, externalTweakLength,
                                    nullptr, 0, encoding, payload.data(), static_cast<unsigned int>(n), results.data(),
                                    processed, failedIndex, result, 1, clientIp, clientIpLength);
    for (unsigned int i = 0; i < processed && i < n; ++i)
    {
        stP_DATA_ITEM copy = results[i];
        copy.m_pData = static_cast<unsigned char*>(std::calloc(copy.m_ui4Length + 2u, 1));
        if (copy.m_pData != nullptr && copy.m_ui4Length != 0)
            std::memcpy(copy.m_pData, results[i].m_pData, copy.m_ui4Length);
        copy.m_ui4Capacity = copy.m_pData != nullptr ? copy.m_ui4Length + 2u : 0;
        output.push_back(copy);
    }
    for (size_t i = 0; i < n; ++i)
        OPENSSL_cleanse(buffers[i].get(), results[i].m_ui4Capacity);
    return rc;
}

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

int CZavHandler::ExtractKeyId(const PString& dataElement, const CByteBuffer& data, unsigned int& keyId,
                              stP_RETURNINFO* message)
{
    stP_RETURNINFO local{};
    stP_RETURNINFO* info = message != nullptr ? message : &local;
    stZAV_ACTION_RESULT result{};
    CMutexGuard guard(m_clMutex);
    const int rc = ExtractKeyIdFromData(m_pProvider, dataElement.c_str(), data.GetData(), data.GetCount(), &keyId,
                                        &result, info->m_szMessage);
    if (rc != 1 || result.m_ui4Severity != 0)
    {
        SetErrorInfo(*info);
        return 0;
    }
    return 1;
}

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
    dataElement = PString("");
    if (m_pPolicyInfoSemaphore == nullptr || m_pPolicyInfoShare == nullptr)
    {
        SetErrorInfo(PString("Policy information is not available"));
        return -46;
    }
    CSemaphoreGuard unit(*m_pPolicyInfoSemaphore, CSemaphoreGuard::eReader);
    if (unit.GetResult() != 1)
    {
        SetErrorInfo(PString("Failed to get semaphore"));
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
    const size_t length = strnlen(name, P_POLICYINFO_NAME_SIZE);
    if (length == 0)
    {
        SetErrorInfo(PString("No default data element has been configured"));
        return -45;
    }
    char copy[P_POLICYINFO_NAME_SIZE + 1] = {};
    std::memcpy(copy, name, length);
    dataElement = PString(copy);
    return 1;
}
