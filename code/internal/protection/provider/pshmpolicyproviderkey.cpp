/*
 * Answers the two key queries: the current key of a data element, and the list of its keys by key
 * id. Both go through CKeyQuery, which takes the policy-info unit, checks the policy and the
 * element there, then takes the policy share's unit and copies the element's record out of the
 * image. KeyFromRecord then turns an image record into the caller's key by unwrapping its key
 * bytes. The query object must outlive the reads of the image, since its destructor gives both
 * units back. Copied records hold wrapped keys and are wiped after use.
 */
#include "pshmpolicyprovider.h"

#include <cstring>
#include <openssl/crypto.h>
#include <optional>
#include <vector>

#include "ppolicyshm.h"
#include "pscramble.h"
#include "pshmpolicyprovidercore.h"

using namespace zavpolicyinfo;

namespace
{
// The data element's record of the policy image, copied out.
int FindImageElement(const stP_POLICY_PROVIDER_CTX* context, const char* name, stP_DATAELEMENT_KEY* element,
                     char* msg)
{
    const size_t size = context->m_policy.m_ui4Size;
    stP_POLICY_HEADER header;
    // The header is copied once, so the loop runs on the same offset and count that were checked.
    // The bounds check covers the whole table, which is why the copies in the loop are not tested
    // again.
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
        // The length test refuses a name that would fill the field without a terminator.
        if (P_PolicyShmNameEquals(element->m_szName, name, sizeof(element->m_szName)) &&
            std::strlen(name) < sizeof(element->m_szName))
        {
            return 1;
        }
    }
    // Without a match, element still holds the last record examined, including its wrapped key.
    OPENSSL_cleanse(element, sizeof(*element));
    return Say(msg, "No such data element key", -8);
}

int Unwrap(const unsigned char* wrapped, unsigned int wrappedLength, size_t field, stP_KEY* key, char* msg)
{
    // The length comes from the image, so it is held against the size of the array it describes
    // before any byte is read.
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
        // The whole key is wiped, including the algorithm fields and key id set before this call.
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
        // Key queries take the policy-info unit first and the policy unit second. Keeping one
        // order matters: two queries that took them in opposite orders could each wait for the
        // other.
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
            // The image is searched by element name alone, so this lookup is what ties the element
            // to the policy. It must succeed before any key is read.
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
        // Both units are still held on return, so the caller can go on reading the image.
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
    // Works for both record types because they share these field names. The key id is not set
    // here; the list query fills it in itself.
    key->m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(record.m_i4Algorithm);
    key->m_eIvType = static_cast<eP_IV_TYPE>(record.m_ui1IvType);
    key->m_eChecksumType = static_cast<eP_CHECKSUM_TYPE>(record.m_ui1ChecksumType);
    key->m_ePaddingType = static_cast<eP_PADDING_TYPE>(record.m_ui1PaddingType);
    return Unwrap(record.m_abWrappedKey, record.m_ui4KeyLength, sizeof(record.m_abWrappedKey), key, msg);
}
} // namespace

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
    // Cleared before the search, so a failed query leaves no earlier key in the caller's buffer.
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
    // No wipe is needed here: a failed Find has either left element unwritten or wiped it.
    if (rc != 1)
    {
        return rc;
    }
    // Filled in before the list is read, so the caller gets the current key id even if the list
    // then fails.
    if (currentKeyId != nullptr)
    {
        *currentKeyId = element.m_ui4CurrentKeyId;
    }
    OPENSSL_cleanse(&element, sizeof(element));

    const size_t size = context->m_policy.m_ui4Size;
    stP_POLICY_HEADER header;
    // The result is not tested because Find has already made the same copy with the same size.
    P_PolicyShmCopy(context->m_pPolicyImage, size, 0, &header, sizeof(header));
    if (!P_PolicyShmRecordsInBounds(size, header.m_ui4KeyIdKeyOffset, header.m_ui4KeyIdKeyCount,
                                    sizeof(stP_KEYID_KEY)))
    {
        return Corrupt(msg);
    }
    const unsigned int capacity = *count;
    std::vector<uint32_t> seen;
    // This is a starting allocation, not a limit; the vector grows past 100 ids.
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
        // Each key id counts once, and its first record wins: ids 5, 5 and 7 give two keys, with
        // the second 5 skipped.
        if (match && !known)
        {
            seen.push_back(record.m_ui4KeyId);
            if (keys != nullptr)
            {
                // Tested before the slot is used, so nothing is written past the caller's array.
                // With a capacity of 2, a third distinct id ends the loop with -16.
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
                    // A slot counts once its key is unwrapped, so written is also the number of
                    // keys the failure path has to wipe.
                    written += rc == 1 ? 1 : 0;
                }
            }
        }
        OPENSSL_cleanse(&record, sizeof(record));
    }
    // Counting unwraps no key, so rc is still 1 here and the count covers the whole table.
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
    // Unlike the failures above, this -8 leaves valid keys behind: with room for 3 and two
    // distinct ids, *count is 2 and both keys can be used. Callers that treat every code but 1 as
    // empty would lose them, and would also skip wiping them.
    return written < capacity ? Say(msg, "Fewer keys returned than requested", -8) : 1;
}
