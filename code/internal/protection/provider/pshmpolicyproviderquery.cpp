/*
 * Answers queries for policies, data elements and settings by copying records out of the share
 * into the caller's buffer while the semaphore is held. Checks on the context and output pointers
 * come before the unit is taken; access check, lookup and copy follow under it. The two
 * data-element queries share CheckPolicy as their gate, while the settings query checks access
 * itself because it needs no policy record. The list functions work in two calls: a null buffer
 * asks for the number of records, then *count carries the capacity in and the number copied out.
 */
#include "pshmpolicyprovider.h"

#include <cstring>
#include <string>

#include "pdigest.h"
#include "pshmpolicyprovidercore.h"

using namespace zavpolicyinfo;

namespace zavpolicyinfo
{
// Checks access before it searches the share, so a refused caller gets -6 without a lookup. With
// grant set, the access context must also name a grantor in m_pGrantedBy. On 1, *record points
// into the share, so the caller must already hold the unit and keep it while reading.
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
    // The lookup writes its message here and not to msg, so that notFound can replace it for -8
    // while other failures keep their own text.
    char text[P_RETURNINFO_SIZE] = {};
    const int rc = P_ShmLocatePolicy(context->m_pPolicyInfoHeader, context->m_policyInfo.m_ui4Size, policy, record,
                                     &offset, text);
    if (rc != 1)
    {
        return Say(msg, rc == -8 && notFound != nullptr ? notFound : text, rc);
    }
    const uint32_t type = Word(*record + 116);
    // Only types 1 and 2 are held against the filter; a policy with another type value passes
    // under every filter.
    if ((type == 1 || type == 2) && !PolicyPasses(type, filter))
    {
        return Say(msg, "Found no match to specified policy type", -8);
    }
    return 1;
}
} // namespace zavpolicyinfo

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
    // Held from the count to the last copy: if the table changed in between, the number checked
    // against the buffer would no longer fit the records copied.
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
    // Capacity is in records, not bytes. With 3 matches and room for 2 nothing is copied and
    // *count stays 2; a call with null records gives the number needed.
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
    // The policy record carries its number of elements at byte 112, so the size query is answered
    // without reading the element table.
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
    // Rebuilds the offset from the share header that each element record stores as its link to the
    // policy.
    const uint32_t policyOffset = static_cast<uint32_t>(policyRecord - context->m_pPolicyInfoHeader);
    unsigned int n = 0;
    // The bound on n protects the buffer when the table holds more elements than the policy
    // declares: with 3 declared, room for 3 and 4 in the table, the copy stops at 3.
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
    // Cleared before the steps that can still fail, so a failure from here on leaves an empty
    // record and not old data.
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
    // The default element's name follows the policy name in the record. Stopping one byte short of
    // the field keeps the last byte of the cleared name in out as its terminator, even when the
    // field is full.
    const size_t length = strnlen(reinterpret_cast<const char*>(name), P_POLICYINFO_NAME_SIZE - 1);
    if (length == 0)
    {
        return Say(msg, "No default data element has been configured", -45);
    }
    // Same place as in a data-element record, behind the 4-byte policy offset, which stays 0 here.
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
    // With all three names null the caller asks for the defaults alone; this is answered before
    // the context is looked at, so it works without an open share.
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
    // A user without a policy gets past the argument check above but ends here with -6, since
    // access is decided by policy.
    if (policy == nullptr ||
        P_GetAuthenticationCtx(P_AUTH_CTX_POLICY_ACCESS, context->m_pAuthProvider, policy, &access, nullptr) != 1)
    {
        return Say(msg, "No permission to access this policy", -6);
    }
    // Filled in before the lookup, so when no setting is found the caller gets -8 and still has
    // usable defaults in out.
    defaults();
    // The key is the SHA-1 of element and owner, with the user taking precedence over the policy:
    // element "SSN" with user "ann" hashes "SSN@ann", and without a user under policy "HR" it
    // hashes "SSN@HR".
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
