/*
 * Walks the tables of the policy information share to find single records, and hands back pointers
 * into the share itself instead of copies. Each lookup checks its arguments, has ReadTable set up
 * a view of one table, then scans it in order and takes the first match. Data elements are tied to
 * a policy by the byte offset of its record, so their lookup goes through P_ShmLocatePolicy first.
 * No function here takes the semaphore, so a caller holds it for as long as it uses a returned
 * pointer.
 */
#include "pshmpolicyprovider.h"

#include <cstring>

#include "pshmpolicyprovidercore.h"

using namespace zavpolicyinfo;

// offset may be null when only the record is wanted. On failure neither output is written, so
// callers test for 1 before they use them.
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
            // Counted from the start of the share header: a policy record 160 bytes in gives 160,
            // the value its data elements carry in their first word.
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
        // The element name starts behind the 4-byte policy offset. Both must match, because
        // elements of different policies share this one table and may have the same name.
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
    // The values of a settings record start at byte 32, so a longer key would be compared with
    // them as well.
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
        // Only keyLength bytes count: a 20-byte SHA-1 digest matches whatever bytes 20 to 31 hold.
        if (std::memcmp(settings.At(i), key, keyLength) == 0)
        {
            *record = settings.At(i);
            return 1;
        }
    }
    return Say(msg, "No such setting", -8);
}

// No key length is passed, so key must point to at least P_AUTH_USER_KEY_SIZE readable bytes.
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
            // Adds to what the caller passed in, so *count has to start at 0: with 3 matches it
            // goes from 0 to 3, but from 2 to 5.
            ++*count;
        }
    }
    return 1;
}
