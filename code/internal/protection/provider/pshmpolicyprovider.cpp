#include "pshmpolicyprovider.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "pcryptoctx.h"
#include "pdigest.h"
#include "ppolicyshm.h"
#include "pscramble.h"
#include "pzavshmreader.h"

namespace
{
constexpr unsigned int kSignedOffset = 32;
constexpr unsigned int kSignedLength = 128;
constexpr unsigned int kSignatureOffset = 8;
constexpr unsigned int kMaxScrambledKey = 64; // the key area ends at 96

int Say(char* msg, const char* text, int rc)
{
    if (msg != nullptr && text != nullptr)
    {
        P_setInfoMessage(text, msg);
    }
    return rc;
}

int Corrupt(char* msg)
{
    return Say(msg, "Corrupt policy data", -43);
}

void Clear(char* msg)
{
    if (msg != nullptr)
    {
        std::memset(msg, 0, P_RETURNINFO_SIZE);
    }
}

uint32_t Word(const unsigned char* at)
{
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

bool NameEquals(const unsigned char* field, size_t width, const char* name)
{
    const size_t length = std::strlen(name);
    return length < width && strnlen(reinterpret_cast<const char*>(field), width) == length &&
           std::memcmp(field, name, length) == 0;
}

// A record table of the policy-info image: size, count and offset words at
// the given header offset, checked against the share.
struct stTable
{
    const unsigned char* m_pFirst = nullptr;
    uint32_t m_ui4Stride = 0;
    uint32_t m_ui4Count = 0;
    uint32_t m_ui4Offset = 0;

    const unsigned char* At(uint32_t i) const { return m_pFirst + uint64_t(i) * m_ui4Stride; }
};

bool ReadTable(const unsigned char* base, uint64_t size, unsigned int sizeField, unsigned int minimum,
               stTable* table)
{
    if (size < P_POLICYINFO_HEADER_SIZE)
    {
        return false;
    }
    table->m_ui4Stride = Word(base + sizeField);
    table->m_ui4Count = Word(base + sizeField + 4);
    table->m_ui4Offset = Word(base + sizeField + 8);
    if (table->m_ui4Count == 0)
    {
        table->m_pFirst = base;
        return true;
    }
    if (table->m_ui4Stride < minimum ||
        !P_PolicyShmRecordsInBounds(size, table->m_ui4Offset, table->m_ui4Count, table->m_ui4Stride))
    {
        return false;
    }
    table->m_pFirst = base + table->m_ui4Offset;
    return true;
}

// Header offsets of the four tables (their record size word).
constexpr unsigned int kPolicies = 96;
constexpr unsigned int kDataElements = 108;
constexpr unsigned int kAuthentications = 120;
constexpr unsigned int kSettings = 132;

bool Opened(const stP_POLICY_PROVIDER_CTX* context)
{
    return context != nullptr && context->m_pPolicyInfoHeader != nullptr && context->m_pPolicyImage != nullptr;
}

uint64_t InfoSize(const stP_POLICY_PROVIDER_CTX* context)
{
    return context->m_policyInfo.m_ui4Size;
}

bool PolicyPasses(uint32_t type, unsigned int filter)
{
    return ((filter & P_POLICY_FILTER_TYPE1) != 0 && type == 1) ||
           ((filter & P_POLICY_FILTER_TYPE2) != 0 && type == 2);
}

// One unit of a semaphore for the life of the guard.
class CUnit
{
public:
    explicit CUnit(stP_SEMAPHORE* semaphore) : m_pSemaphore(semaphore)
    {
        m_bHeld = P_getSemaphore(semaphore, nullptr) == 1;
    }
    ~CUnit()
    {
        if (m_bHeld)
        {
            P_releaseSemaphore(m_pSemaphore, nullptr);
        }
    }
    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;
    bool Held() const { return m_bHeld; }

private:
    stP_SEMAPHORE* m_pSemaphore;
    bool m_bHeld;
};

// The access, policy and filter checks of the queries on a named policy.
// grant: the access must come from a password authentication (key queries).
int CheckPolicy(const stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter, bool grant,
                const unsigned char** record, char* msg, const char* notFound)
{
    stP_AUTH_CTX* access = nullptr;
    if (policy == nullptr ||
        P_GetAuthenticationCtx(P_AUTH_CTX_POLICY_ACCESS, context->m_pAuthProvider, policy, &access, nullptr) != 1 ||
        (grant && access->m_pGrantedBy == nullptr))
    {
        return Say(msg, "No permission to access this policy", -6);
    }
    unsigned int offset = 0;
    char text[P_RETURNINFO_SIZE] = {};
    const int rc = P_ShmLocatePolicy(context->m_pPolicyInfoHeader, context->m_policyInfo.m_ui4Size, policy, record,
                                     &offset, text);
    if (rc != 1)
    {
        return Say(msg, rc == -8 && notFound != nullptr ? notFound : text, rc);
    }
    const uint32_t type = Word(*record + 116);
    if ((type == 1 || type == 2) && !PolicyPasses(type, filter))
    {
        return Say(msg, "Found no match to specified policy type", -8);
    }
    return 1;
}

int NotInitialized(char* msg)
{
    return Say(msg, "Provider not initialized", -46);
}

// The data element's record of the policy image, copied out.
int FindImageElement(const stP_POLICY_PROVIDER_CTX* context, const char* name, stP_DATAELEMENT_KEY* element,
                     char* msg)
{
    const size_t size = context->m_policy.m_ui4Size;
    stP_POLICY_HEADER header;
    if (!P_PolicyShmCopy(context->m_pPolicyImage, size, 0, &header, sizeof(header)) ||
        !P_PolicyShmRecordsInBounds(size, header.m_ui4DataElementOffset, header.m_ui4DataElementCount,
                                    sizeof(stP_DATAELEMENT_KEY)))
    {
        return Corrupt(msg);
    }
    for (uint32_t i = 0; i < header.m_ui4DataElementCount; ++i)
    {
        P_PolicyShmCopy(context->m_pPolicyImage, size,
                        uint64_t(header.m_ui4DataElementOffset) + uint64_t(i) * sizeof(*element), element,
                        sizeof(*element));
        if (P_PolicyShmNameEquals(element->m_szName, name, sizeof(element->m_szName)) &&
            std::strlen(name) < sizeof(element->m_szName))
        {
            return 1;
        }
    }
    OPENSSL_cleanse(element, sizeof(*element));
    return Say(msg, "No such data element key", -8);
}

int Unwrap(const unsigned char* wrapped, unsigned int wrappedLength, size_t field, stP_KEY* key, char* msg)
{
    if (wrappedLength > field)
    {
        return Corrupt(msg);
    }
    key->m_key.m_ui4Length = P_BLOB_MAX;
    unsigned int length = P_BLOB_MAX;
    stP_RETURNINFO info{};
    const int rc = P_UnscrambleWrappedKey(wrapped, wrappedLength, key->m_key.m_abData, &length, &info);
    if (rc != 1)
    {
        OPENSSL_cleanse(key, sizeof(*key));
        return Say(msg, info.m_szMessage[0] != 0 ? info.m_szMessage : "Failed to unscramble key", rc);
    }
    key->m_key.m_ui4Length = length;
    return 1;
}

// The semaphores, policy checks and element lookup the key queries share;
// both semaphores stay held, in the same order, until the query goes.
class CKeyQuery
{
public:
    int Find(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
             const char* dataElement, const char* notFound, stP_DATAELEMENT_KEY* element, char* msg)
    {
        m_info.emplace(&context->m_policyInfo.m_semaphore);
        if (!m_info->Held())
        {
            return Say(msg, "Failed to get semaphore", 0);
        }
        const unsigned char* policyRecord = nullptr;
        int rc = CheckPolicy(context, policy, filter, true, &policyRecord, msg, notFound);
        const unsigned char* listed = nullptr;
        if (rc == 1)
        {
            rc = P_ShmLocateDataElement(context, policy, dataElement, &listed, msg);
        }
        if (rc != 1)
        {
            return rc;
        }
        m_image.emplace(&context->m_policy.m_semaphore);
        if (!m_image->Held())
        {
            return Say(msg, "Failed to get semaphore", 0);
        }
        return FindImageElement(context, dataElement, element, msg);
    }

private:
    // Declared in this order so the image unit goes first.
    std::optional<CUnit> m_info;
    std::optional<CUnit> m_image;
};

// A key of the image (data element or key id record) into the caller's key.
template <typename Record> int KeyFromRecord(const Record& record, stP_KEY* key, char* msg)
{
    key->m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(record.m_i4Algorithm);
    key->m_eIvType = static_cast<eP_IV_TYPE>(record.m_ui1IvType);
    key->m_eChecksumType = static_cast<eP_CHECKSUM_TYPE>(record.m_ui1ChecksumType);
    key->m_ePaddingType = static_cast<eP_PADDING_TYPE>(record.m_ui1PaddingType);
    return Unwrap(record.m_abWrappedKey, record.m_ui4KeyLength, sizeof(record.m_abWrappedKey), key, msg);
}
} // namespace

int P_ProviderGetComIdFromUri(const char* address, unsigned int* id, char* msg)
{
    Clear(msg);
    if (id == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    *id = 0;
    if (address == nullptr || std::strncmp(address, "shm://", 6) != 0)
    {
        return Say(msg, "Invalid URI", -7);
    }
    const char* digits = address + 6;
    const size_t length = std::strlen(digits);
    if (length == 0)
    {
        return Say(msg, "Missing communication id", -7);
    }
    unsigned int value = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (length > 3 || digits[i] < '0' || digits[i] > '9')
        {
            return Say(msg, "Not a valid number", -7);
        }
        value = value * 10 + unsigned(digits[i] - '0');
    }
    if (value > 255)
    {
        return Say(msg, "Communication id must be between 0 and 255", -7);
    }
    *id = value;
    return 1;
}

int P_OpenProviderShmObjects(stP_PROVIDER_SHM_OBJECTS* objects, unsigned int key, unsigned int size, char* msg)
{
    if (objects == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    objects->m_semaphore = stP_SEMAPHORE{-1, 0};
    unsigned int permission = 0666;
    long long group = -1;
    int rc = P_openSharedMem(&objects->m_shm, key, size, &objects->m_pAddress, &permission, &group, msg);
    if (rc != 1)
    {
        objects->m_pAddress = nullptr;
        return rc;
    }
    rc = P_openSemaphore(&objects->m_semaphore, key, msg);
    if (rc != 1)
    {
        P_closeSharedMem(&objects->m_shm, nullptr);
        objects->m_pAddress = nullptr;
        return rc;
    }
    objects->m_ui4Size = size;
    return 1;
}

int P_CloseProviderShmObjects(stP_PROVIDER_SHM_OBJECTS* objects, char* msg)
{
    if (objects == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    int rc = 1;
    // Only an opened record holds both; id 0 is a valid semaphore.
    if (objects->m_pAddress != nullptr)
    {
        rc = P_closeSharedMem(&objects->m_shm, msg);
        if (objects->m_semaphore.m_i4Id >= 0)
        {
            const int closed = P_closeSemaphore(&objects->m_semaphore, msg);
            rc = rc == 1 ? closed : rc;
        }
    }
    objects->m_pAddress = nullptr;
    objects->m_ui4Size = 0;
    return rc;
}

int P_ShmOpenPolicyProvider(const char* address, stP_POLICY_PROVIDER_CTX* context, uint32_t kind,
                            const char* authentication, char* msg)
{
    if (context == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    std::memset(context, 0, sizeof(*context));
    unsigned int id = 0;
    const int rc = P_ProviderGetComIdFromUri(address, &id, msg);
    if (rc != 1)
    {
        return rc;
    }
    return P_ShmOpenPolicyProviderShm(context, id + P_POLICYINFO_KEY_BASE, P_POLICYINFO_SHM_SIZE,
                                      id + ZAV_POLICY_KEY_BASE, ZAV_POLICY_SHM_SIZE, kind, authentication, msg);
}

int P_ShmOpenPolicyProviderShm(stP_POLICY_PROVIDER_CTX* context, unsigned int infoKey, unsigned int infoSize,
                               unsigned int policyKey, unsigned int policySize, uint32_t kind,
                               const char* authentication, char* msg)
{
    if (context == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    std::memset(context, 0, sizeof(*context));
    int rc = P_OpenProviderShmObjects(&context->m_policyInfo, infoKey, infoSize, msg);
    if (rc != 1)
    {
        return rc;
    }
    rc = P_OpenProviderShmObjects(&context->m_policy, policyKey, policySize, msg);
    if (rc == 1)
    {
        rc = P_OpenAuthenticationProvider(kind, authentication, &context->m_pAuthProvider, msg);
    }
    if (rc == 1)
    {
        CUnit unit(&context->m_policyInfo.m_semaphore);
        if (!unit.Held())
        {
            rc = Say(msg, "Failed to get semaphore", 0);
        }
        else if (infoSize < P_POLICYINFO_HEADER_SIZE || policySize < sizeof(stP_POLICY_HEADER))
        {
            rc = Corrupt(msg);
        }
        else
        {
            const auto* info = static_cast<const unsigned char*>(context->m_policyInfo.m_pAddress);
            const auto* image = static_cast<const unsigned char*>(context->m_policy.m_pAddress);
            context->m_pPolicyInfoHeader = info;
            context->m_pPolicyImage = image;
            stP_AUTH_CTX* auth = nullptr;
            if (Word(info + 100) == 0 || Word(image + offsetof(stP_POLICY_HEADER, m_ui4DataElementCount)) == 0)
            {
                rc = Say(msg, "No policy", -8);
            }
            else if (Word(info) != P_POLICYINFO_VERSION || Word(image + 4) != P_POLICY_VERSION)
            {
                rc = Say(msg, "Invalid policy version", -9);
            }
            else if (P_GetAuthenticationCtx(P_AUTH_CTX_PKI, context->m_pAuthProvider, nullptr, &auth, nullptr) != 1 &&
                     !(context->m_pAuthProvider->m_ui1Configured == 1 &&
                       context->m_pAuthProvider->m_ui4Kind == P_AUTH_PROVIDER_ZAV))
            {
                rc = Say(msg, "No authentication context", -8);
            }
            else
            {
                rc = P_ShmInitializePolicyCrypto(context, auth, msg);
            }
        }
    }
    if (rc != 1)
    {
        char keep[P_RETURNINFO_SIZE] = {};
        if (msg != nullptr)
        {
            std::memcpy(keep, msg, sizeof(keep));
        }
        P_ShmClosePolicyProvider(context, nullptr);
        if (msg != nullptr)
        {
            std::memcpy(msg, keep, sizeof(keep));
        }
    }
    return rc;
}

int P_ShmClosePolicyProvider(stP_POLICY_PROVIDER_CTX* context, char* /*msg*/)
{
    if (context == nullptr)
    {
        return 1;
    }
    if (context->m_pPolicyKey != nullptr)
    {
        OPENSSL_cleanse(context->m_pPolicyKey, sizeof(*context->m_pPolicyKey));
        delete context->m_pPolicyKey;
    }
    P_CloseProviderShmObjects(&context->m_policyInfo, nullptr);
    P_CloseProviderShmObjects(&context->m_policy, nullptr);
    P_CloseAuthenticationProvider(&context->m_pAuthProvider, nullptr);
    std::memset(context, 0, sizeof(*context));
    return 1;
}

int P_ShmValidatePtr(const stP_POLICY_PROVIDER_CTX* context, const void* address, char* msg)
{
    if (context == nullptr || context->m_pPolicyInfoHeader == nullptr || address == nullptr)
    {
        return Say(msg, "Corrupt policy data", 0);
    }
    const auto* at = static_cast<const unsigned char*>(address);
    const unsigned char* start = context->m_pPolicyInfoHeader;
    if (at < start || uint64_t(at - start) >= InfoSize(context))
    {
        return Say(msg, "Corrupt policy data", 0);
    }
    return 1;
}

int P_ShmCreatePolicySignature(const stP_POLICY_PROVIDER_CTX* context, const stP_BLOB* key, unsigned char* out,
                               char* msg)
{
    if (context == nullptr || context->m_pPolicyInfoHeader == nullptr || key == nullptr || out == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    if (InfoSize(context) < kSignedOffset + kSignedLength)
    {
        return Corrupt(msg);
    }
    unsigned int length = P_SHA1_LENGTH;
    stP_RETURNINFO info{};
    const int rc = P_HMAC(key, QID_SHA1_HMAC, kSignedLength, context->m_pPolicyInfoHeader + kSignedOffset,
                          &length, out, &info);
    return rc == 1 ? 1 : Say(msg, info.m_szMessage, rc);
}

int P_ShmInitializePolicyCrypto(stP_POLICY_PROVIDER_CTX* context, const stP_AUTH_CTX* /*authContext*/, char* msg)
{
    if (context == nullptr || context->m_pAuthProvider == nullptr || context->m_pPolicyInfoHeader == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    const unsigned char* info = context->m_pPolicyInfoHeader;
    const uint32_t scrambledLength = Word(info + 28);
    if (InfoSize(context) < P_POLICYINFO_HEADER_SIZE || scrambledLength > kMaxScrambledKey)
    {
        return Corrupt(msg);
    }
    stP_BLOB key{};
    unsigned int keyLength = sizeof(key.m_abData);
    int rc = P_PersistentUnscramble(info + kSignedOffset, int(scrambledLength), key.m_abData, &keyLength);
    if (rc != 1)
    {
        OPENSSL_cleanse(&key, sizeof(key));
        return Say(msg, "Failed to unscramble policy key", rc);
    }
    key.m_ui4Length = keyLength;
    unsigned char signature[P_SHA1_LENGTH] = {};
    rc = P_ShmCreatePolicySignature(context, &key, signature, msg);
    if (rc == 1 && CRYPTO_memcmp(signature, info + kSignatureOffset, sizeof(signature)) != 0)
    {
        rc = Say(msg, "Failed to verify policy signature", 0);
    }
    if (rc == 1)
    {
        auto* kept = new (std::nothrow) stP_POLICY_KEY();
        if (kept == nullptr)
        {
            rc = Say(msg, "Failed to allocate memory for the policy key", -14);
        }
        else
        {
            kept->m_ui4Length = key.m_ui4Length;
            std::memcpy(kept->m_abKey, key.m_abData, key.m_ui4Length);
            context->m_pPolicyKey = kept;
        }
    }
    OPENSSL_cleanse(&key, sizeof(key));
    return rc;
}

int P_ShmHashValue(const stP_POLICY_PROVIDER_CTX* context, const void* data, unsigned int length,
                   unsigned char* out, unsigned int* outLength, char* msg)
{
    if (context == nullptr || data == nullptr || out == nullptr || outLength == nullptr || *outLength == 0 ||
        context->m_pPolicyKey == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    if (context->m_pPolicyKey->m_ui4Length > P_BLOB_MAX)
    {
        return Say(msg, "The key for signing is too big", -16);
    }
    if (*outLength < P_SHA1_LENGTH)
    {
        return Say(msg, "Buffer too small!", -16);
    }
    stP_BLOB key{};
    key.m_ui4Length = context->m_pPolicyKey->m_ui4Length;
    std::memcpy(key.m_abData, context->m_pPolicyKey->m_abKey, key.m_ui4Length);
    stP_RETURNINFO info{};
    const int rc = P_HMAC(&key, QID_SHA1_HMAC, length, data, outLength, out, &info);
    OPENSSL_cleanse(&key, sizeof(key));
    return rc == 1 ? 1 : Say(msg, info.m_szMessage, rc);
}

int P_ShmLocatePolicy(const void* header, unsigned int shareSize, const char* name, const unsigned char** record,
                      unsigned int* offset, char* msg)
{
    if (header == nullptr || name == nullptr || record == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    const auto* base = static_cast<const unsigned char*>(header);
    stTable policies;
    if (!ReadTable(base, shareSize, kPolicies, P_POLICYINFO_POLICY_RECORD_SIZE, &policies))
    {
        return Corrupt(msg);
    }
    for (uint32_t i = 0; i < policies.m_ui4Count; ++i)
    {
        const unsigned char* at = policies.At(i);
        if (NameEquals(at, P_POLICYINFO_NAME_SIZE, name))
        {
            *record = at;
            if (offset != nullptr)
            {
                *offset = static_cast<unsigned int>(at - base);
            }
            return 1;
        }
    }
    return Say(msg, "No such policy", -8);
}

int P_ShmLocateDataElement(const stP_POLICY_PROVIDER_CTX* context, const char* policy, const char* dataElement,
                           const unsigned char** record, char* msg)
{
    if (!Opened(context) || policy == nullptr || dataElement == nullptr || record == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    const unsigned char* policyRecord = nullptr;
    unsigned int policyOffset = 0;
    int rc = P_ShmLocatePolicy(context->m_pPolicyInfoHeader, context->m_policyInfo.m_ui4Size, policy,
                               &policyRecord, &policyOffset, msg);
    if (rc != 1)
    {
        return rc;
    }
    stTable elements;
    if (!ReadTable(context->m_pPolicyInfoHeader, InfoSize(context), kDataElements, P_POLICYINFO_DE_RECORD_SIZE,
                   &elements))
    {
        return Corrupt(msg);
    }
    for (uint32_t i = 0; i < elements.m_ui4Count; ++i)
    {
        const unsigned char* at = elements.At(i);
        if (Word(at) == policyOffset && NameEquals(at + 4, P_POLICYINFO_DE_NAME_SIZE, dataElement))
        {
            *record = at;
            return 1;
        }
    }
    return Say(msg, "No such data element", -8);
}

int P_ShmLocateDeSettings(const stP_POLICY_PROVIDER_CTX* context, const unsigned char* key, unsigned int keyLength,
                          const unsigned char** record, char* msg)
{
    if (!Opened(context) || key == nullptr || record == nullptr || keyLength > 32)
    {
        return Say(msg, "Null input", -1);
    }
    stTable settings;
    if (!ReadTable(context->m_pPolicyInfoHeader, InfoSize(context), kSettings, P_POLICYINFO_SETTINGS_RECORD_SIZE,
                   &settings))
    {
        return Corrupt(msg);
    }
    for (uint32_t i = 0; i < settings.m_ui4Count; ++i)
    {
        if (std::memcmp(settings.At(i), key, keyLength) == 0)
        {
            *record = settings.At(i);
            return 1;
        }
    }
    return Say(msg, "No such setting", -8);
}

int P_ShmLocateAuthentication(const stP_POLICY_PROVIDER_CTX* context, const unsigned char* key,
                              const unsigned char** record, char* msg)
{
    if (!Opened(context) || key == nullptr || record == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    stTable entries;
    if (!ReadTable(context->m_pPolicyInfoHeader, InfoSize(context), kAuthentications,
                   P_POLICYINFO_AUTH_RECORD_SIZE, &entries))
    {
        return Corrupt(msg);
    }
    for (uint32_t i = 0; i < entries.m_ui4Count; ++i)
    {
        if (std::memcmp(entries.At(i), key, P_AUTH_USER_KEY_SIZE) == 0)
        {
            *record = entries.At(i);
            return 1;
        }
    }
    return Say(msg, "No such authentication for the policy", -8);
}

int P_ShmFilterPolicyCount(const stP_POLICY_PROVIDER_CTX* context, unsigned int filter, unsigned int* count,
                           char* msg)
{
    if (!Opened(context) || count == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    stTable policies;
    if (!ReadTable(context->m_pPolicyInfoHeader, InfoSize(context), kPolicies, P_POLICYINFO_POLICY_RECORD_SIZE,
                   &policies))
    {
        return Corrupt(msg);
    }
    for (uint32_t i = 0; i < policies.m_ui4Count; ++i)
    {
        if (PolicyPasses(Word(policies.At(i) + 116), filter))
        {
            ++*count;
        }
    }
    return 1;
}

int P_ShmVerifyPassword(const stP_POLICY_PROVIDER_CTX* context, const char* password, unsigned int length,
                        const unsigned char* hash, unsigned int hashLength, char* msg)
{
    if (context == nullptr || context->m_pPolicyKey == nullptr || password == nullptr || hash == nullptr ||
        context->m_pPolicyKey->m_ui4Length > P_BLOB_MAX)
    {
        return Say(msg, "Null input", -1);
    }
    stP_KEY key{};
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_eIvType = IV_NONE;
    key.m_eChecksumType = CHECKSUM_NONE;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = context->m_pPolicyKey->m_ui4Length;
    std::memcpy(key.m_key.m_abData, context->m_pPolicyKey->m_abKey, key.m_key.m_ui4Length);
    unsigned char record[64] = {};
    unsigned int recordLength = sizeof(record);
    stP_RETURNINFO info{};
    int rc = P_Decrypt(&key, nullptr, 0, hash, hashLength, record, &recordLength, &info);
    OPENSSL_cleanse(&key, sizeof(key));
    if (rc != 1)
    {
        OPENSSL_cleanse(record, sizeof(record));
        return Say(msg, "Failed to decrypt password hash", -1);
    }
    rc = P_VerifyPasswordHash(password, int(length), record, recordLength, &info);
    OPENSSL_cleanse(record, sizeof(record));
    return rc == 1 ? 1 : Say(msg, "Authentication failed", rc);
}

int P_ShmGetPolicyList(stP_POLICY_PROVIDER_CTX* context, unsigned int filter, unsigned char* records,
                       unsigned int* count, char* msg)
{
    Clear(msg);
    if (!Opened(context))
    {
        return NotInitialized(msg);
    }
    if (count == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    CUnit unit(&context->m_policyInfo.m_semaphore);
    if (!unit.Held())
    {
        return Say(msg, "Failed to get semaphore", 0);
    }
    unsigned int matching = 0;
    int rc = P_ShmFilterPolicyCount(context, filter, &matching, msg);
    if (rc != 1)
    {
        return rc;
    }
    if (records == nullptr)
    {
        *count = matching;
        return 1;
    }
    if (*count < matching)
    {
        return Say(msg, "Buffer too small!", -16);
    }
    stTable policies;
    ReadTable(context->m_pPolicyInfoHeader, InfoSize(context), kPolicies, P_POLICYINFO_POLICY_RECORD_SIZE,
              &policies);
    unsigned int n = 0;
    for (uint32_t i = 0; i < policies.m_ui4Count; ++i)
    {
        if (PolicyPasses(Word(policies.At(i) + 116), filter))
        {
            std::memcpy(records + size_t(n) * P_POLICYINFO_POLICY_RECORD_SIZE, policies.At(i),
                        P_POLICYINFO_POLICY_RECORD_SIZE);
            ++n;
        }
    }
    *count = n;
    return 1;
}

int P_ShmGetDataElementList(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                            unsigned char* records, unsigned int* count, char* msg)
{
    Clear(msg);
    if (!Opened(context))
    {
        return NotInitialized(msg);
    }
    if (count == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    CUnit unit(&context->m_policyInfo.m_semaphore);
    if (!unit.Held())
    {
        return Say(msg, "Failed to get semaphore", 0);
    }
    const unsigned char* policyRecord = nullptr;
    int rc = CheckPolicy(context, policy, filter, false, &policyRecord, msg, nullptr);
    if (rc != 1)
    {
        return rc;
    }
    const uint32_t declared = Word(policyRecord + 112);
    if (records == nullptr)
    {
        *count = declared;
        return 1;
    }
    if (*count < declared)
    {
        return Say(msg, "Buffer too small!", -16);
    }
    stTable elements;
    if (!ReadTable(context->m_pPolicyInfoHeader, InfoSize(context), kDataElements, P_POLICYINFO_DE_RECORD_SIZE,
                   &elements))
    {
        return Corrupt(msg);
    }
    const uint32_t policyOffset = static_cast<uint32_t>(policyRecord - context->m_pPolicyInfoHeader);
    unsigned int n = 0;
    for (uint32_t i = 0; i < elements.m_ui4Count && n < *count; ++i)
    {
        if (Word(elements.At(i)) == policyOffset)
        {
            std::memcpy(records + size_t(n) * P_POLICYINFO_DE_RECORD_SIZE, elements.At(i),
                        P_POLICYINFO_DE_RECORD_SIZE);
            ++n;
        }
    }
    *count = n;
    return 1;
}

int P_ShmGetDefaultDataElement(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                               unsigned char* out, char* msg)
{
    Clear(msg);
    if (!Opened(context))
    {
        return NotInitialized(msg);
    }
    if (out == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    std::memset(out, 0, P_POLICYINFO_DE_RECORD_SIZE);
    CUnit unit(&context->m_policyInfo.m_semaphore);
    if (!unit.Held())
    {
        return Say(msg, "Failed to get semaphore", 0);
    }
    const unsigned char* policyRecord = nullptr;
    const int rc = CheckPolicy(context, policy, filter, false, &policyRecord, msg,
                               "Found no match to specified policy name");
    if (rc != 1)
    {
        return rc;
    }
    const unsigned char* name = policyRecord + P_POLICYINFO_NAME_SIZE;
    const size_t length = strnlen(reinterpret_cast<const char*>(name), P_POLICYINFO_NAME_SIZE - 1);
    if (length == 0)
    {
        return Say(msg, "No default data element has been configured", -45);
    }
    std::memcpy(out + 4, name, length);
    return 1;
}

int P_ShmGetDeSettings(stP_POLICY_PROVIDER_CTX* context, const char* policy, const char* user,
                       const char* dataElement, unsigned char* out, char* msg)
{
    Clear(msg);
    if (out == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    auto defaults = [out]
    {
        std::memset(out, 0, P_POLICYINFO_SETTINGS_RECORD_SIZE);
        const uint32_t values[4] = {0xFFFF, 0xFFFF, 0, 1};
        std::memcpy(out + 32, values, sizeof(values));
    };
    if (policy == nullptr && user == nullptr && dataElement == nullptr)
    {
        defaults();
        return 1;
    }
    if (dataElement == nullptr || (policy == nullptr && user == nullptr))
    {
        return Say(msg, "Null input", -1);
    }
    if (!Opened(context))
    {
        return NotInitialized(msg);
    }
    CUnit unit(&context->m_policyInfo.m_semaphore);
    if (!unit.Held())
    {
        return Say(msg, "Failed to get semaphore", 0);
    }
    stP_AUTH_CTX* access = nullptr;
    if (policy == nullptr ||
        P_GetAuthenticationCtx(P_AUTH_CTX_POLICY_ACCESS, context->m_pAuthProvider, policy, &access, nullptr) != 1)
    {
        return Say(msg, "No permission to access this policy", -6);
    }
    defaults();
    const std::string resource = std::string(dataElement) + "@" + (user != nullptr ? user : policy);
    unsigned char digest[P_SHA1_LENGTH] = {};
    unsigned int digestLength = sizeof(digest);
    stP_RETURNINFO info{};
    int rc = P_Hash(QID_SHA1, resource.data(), unsigned(resource.size()), digest, &digestLength, &info);
    if (rc != 1)
    {
        return Say(msg, info.m_szMessage, rc);
    }
    const unsigned char* record = nullptr;
    rc = P_ShmLocateDeSettings(context, digest, P_SHA1_LENGTH, &record, msg);
    if (rc == 1)
    {
        std::memcpy(out, record, P_POLICYINFO_SETTINGS_RECORD_SIZE);
    }
    return rc;
}

int P_ShmGetDataEncryptionKey(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                              const char* dataElement, stP_KEY* key, char* msg)
{
    Clear(msg);
    if (!Opened(context))
    {
        return NotInitialized(msg);
    }
    if (key == nullptr || dataElement == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    OPENSSL_cleanse(key, sizeof(*key));
    CKeyQuery query;
    stP_DATAELEMENT_KEY element;
    int rc = query.Find(context, policy, filter, dataElement, "Found no match to specified policy name",
                        &element, msg);
    if (rc == 1)
    {
        rc = KeyFromRecord(element, key, msg);
    }
    OPENSSL_cleanse(&element, sizeof(element));
    return rc;
}

int P_ShmGetkeyList(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                    const char* dataElement, stP_KEY* keys, unsigned int* count, unsigned int* currentKeyId,
                    char* msg)
{
    Clear(msg);
    if (!Opened(context))
    {
        return NotInitialized(msg);
    }
    if (count == nullptr || dataElement == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    CKeyQuery query;
    stP_DATAELEMENT_KEY element;
    int rc = query.Find(context, policy, filter, dataElement, "No match found for specified policy name",
                        &element, msg);
    if (rc != 1)
    {
        return rc;
    }
    if (currentKeyId != nullptr)
    {
        *currentKeyId = element.m_ui4CurrentKeyId;
    }
    OPENSSL_cleanse(&element, sizeof(element));

    const size_t size = context->m_policy.m_ui4Size;
    stP_POLICY_HEADER header;
    P_PolicyShmCopy(context->m_pPolicyImage, size, 0, &header, sizeof(header));
    if (!P_PolicyShmRecordsInBounds(size, header.m_ui4KeyIdKeyOffset, header.m_ui4KeyIdKeyCount,
                                    sizeof(stP_KEYID_KEY)))
    {
        return Corrupt(msg);
    }
    const unsigned int capacity = *count;
    std::vector<uint32_t> seen;
    seen.reserve(100);
    unsigned int written = 0;
    rc = 1;
    for (uint32_t i = 0; i < header.m_ui4KeyIdKeyCount && rc == 1; ++i)
    {
        stP_KEYID_KEY record;
        P_PolicyShmCopy(context->m_pPolicyImage, size,
                        uint64_t(header.m_ui4KeyIdKeyOffset) + uint64_t(i) * sizeof(record), &record, sizeof(record));
        const bool match = P_PolicyShmNameEquals(record.m_szDataElementName, dataElement,
                                                 sizeof(record.m_szDataElementName)) &&
                           std::strlen(dataElement) < sizeof(record.m_szDataElementName);
        bool known = false;
        for (uint32_t id : seen)
        {
            known = known || id == record.m_ui4KeyId;
        }
        if (match && !known)
        {
            seen.push_back(record.m_ui4KeyId);
            if (keys != nullptr)
            {
                if (written == capacity)
                {
                    rc = Say(msg,
                             "Not all keys returned.\n                               More keys were found than "
                             "requested.\n                               Possible buffer overflow if all keys "
                             "returned",
                             -16);
                }
                else
                {
                    stP_KEY& key = keys[written];
                    OPENSSL_cleanse(&key, sizeof(key));
                    key.m_ui4KeyId = record.m_ui4KeyId;
                    rc = KeyFromRecord(record, &key, msg);
                    written += rc == 1 ? 1 : 0;
                }
            }
        }
        OPENSSL_cleanse(&record, sizeof(record));
    }
    if (keys == nullptr)
    {
        *count = static_cast<unsigned int>(seen.size());
        return rc;
    }
    if (rc != 1)
    {
        // A failed list hands back no keys.
        OPENSSL_cleanse(keys, sizeof(stP_KEY) * written);
        *count = 0;
        return rc;
    }
    *count = written;
    return written < capacity ? Say(msg, "Fewer keys returned than requested", -8) : 1;
}

int P_ShmAuthenticate(stP_POLICY_PROVIDER_CTX* context, const char* resource, const char* credentials, char* msg)
{
    Clear(msg);
    if (!Opened(context) || context->m_pPolicyKey == nullptr)
    {
        return NotInitialized(msg);
    }
    if (resource == nullptr || credentials == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    const char* colon = std::strchr(credentials, ':');
    const std::string user = colon != nullptr ? std::string(credentials, colon) : std::string();
    std::string password = colon != nullptr ? std::string(colon + 1) : std::string(credentials);
    if (std::strlen(resource) <= 9)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, "Invalid resource URL", -1);
    }
    const std::string policy = resource + 9;
    if (policy.size() >= P_POLICYINFO_NAME_SIZE)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, "Resource string too long", -16);
    }
    const std::string subject = user.empty() ? policy : user + "@" + policy;
    char userKey[P_AUTH_USER_KEY_SIZE] = {};
    unsigned int digestLength = P_SHA1_LENGTH;
    stP_RETURNINFO info{};
    int rc = P_Hash(QID_SHA1, subject.data(), unsigned(subject.size()), reinterpret_cast<unsigned char*>(userKey),
                    &digestLength, &info);
    if (rc != 1)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, info.m_szMessage, rc);
    }
    CUnit unit(&context->m_policyInfo.m_semaphore);
    if (!unit.Held())
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, "Failed to get semaphore", 0);
    }
    stP_AUTH_CTX* policyCtx = nullptr;
    stP_AUTH_CTX* access = nullptr;
    if (P_GetAuthenticationCtx(P_AUTH_CTX_POLICY, context->m_pAuthProvider, userKey, &policyCtx, nullptr) != 1)
    {
        const unsigned char* record = nullptr;
        rc = P_ShmLocateAuthentication(context, reinterpret_cast<const unsigned char*>(userKey), &record, nullptr);
        if (rc == -43)
        {
            rc = Corrupt(msg);
        }
        else if (rc != 1)
        {
            rc = Say(msg, "Authentication failed", -8);
        }
        else
        {
            rc = P_ShmVerifyPassword(context, password.c_str(), unsigned(password.size()), record + 32, 32, msg);
        }
        if (rc == 1 && P_SetAuthenticationPolicyCtx(context->m_pAuthProvider, userKey, &policyCtx, nullptr) != 1)
        {
            rc = Say(msg, "Could not register security CTX for this resource", 0);
        }
    }
    OPENSSL_cleanse(&password[0], password.size());
    if (rc != 1)
    {
        return rc;
    }
    if (P_GetAuthenticationCtx(P_AUTH_CTX_POLICY_ACCESS, context->m_pAuthProvider, policy.c_str(), &access,
                               nullptr) != 1)
    {
        rc = P_SetAuthenticationPolicyAccessCtx(context->m_pAuthProvider, policy.c_str(), &access, msg);
    }
    if (rc == 1)
    {
        access->m_pGrantedBy = policyCtx;
    }
    return rc;
}
