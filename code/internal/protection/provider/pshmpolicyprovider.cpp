/*
 * Attaches a client to the two policy shares and detaches it again. The communication id in the
 * address selects both share keys; each share is opened with its semaphore, then the
 * authentication provider is opened, and the image headers are checked under the policy-info
 * semaphore before the policy key is verified. One rc runs through these steps, so once the first
 * share is attached a failure skips the remaining steps and ends in P_ShmClosePolicyProvider. That
 * close can handle a partly filled context because the context is zeroed before anything is
 * opened. The image pointers stored here stay usable until the close.
 */
#include "pshmpolicyprovider.h"

#include <cstring>
#include <openssl/crypto.h>

#include "pshmpolicyprovidercore.h"
#include "pzavshmreader.h"

using namespace zavpolicyinfo;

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
    // An id of -1 marks the semaphore as not open in case attaching the share fails.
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
        // Null is passed instead of msg so that the semaphore's failure text reaches the caller.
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
            // The semaphore is closed even when the detach failed; the first failure is the one
            // returned.
            rc = rc == 1 ? closed : rc;
        }
    }
    // With the address cleared, closing the same record again does nothing and returns 1.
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
    // Zeroing comes before parsing, so a bad address leaves a context that Opened rejects.
    std::memset(context, 0, sizeof(*context));
    unsigned int id = 0;
    const int rc = P_ProviderGetComIdFromUri(address, &id, msg);
    if (rc != 1)
    {
        return rc;
    }
    // Both keys move with the id: id 5 gives the policy-info key 703396 + 5 = 703401.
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
        // The guard's scope must end before the cleanup below, because that cleanup closes this
        // semaphore and the unit has to be given back first.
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
            // Offset 100 is the policy count, the word after the policy table's record size at 96.
            // Emptiness is tested before the version, so an image of zeros gives -8 and not -9.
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
                // This relies on the header pointer stored above, through which the key and the
                // signed bytes are read.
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
        // The key is wiped before the delete, since freed memory would otherwise keep its bytes.
        OPENSSL_cleanse(context->m_pPolicyKey, sizeof(*context->m_pPolicyKey));
        delete context->m_pPolicyKey;
    }
    P_CloseProviderShmObjects(&context->m_policyInfo, nullptr);
    P_CloseProviderShmObjects(&context->m_policy, nullptr);
    P_CloseAuthenticationProvider(&context->m_pAuthProvider, nullptr);
    // Zeroing drops the image pointers, so a query on a closed context stops at the Opened check
    // instead of reading a detached share.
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
    // The first byte alone is tested, not the length of what follows: in a share of 2,000,000
    // bytes offset 1,999,999 passes and 2,000,000 fails. A caller that reads a record must check
    // its end as well.
    if (at < start || uint64_t(at - start) >= InfoSize(context))
    {
        return Say(msg, "Corrupt policy data", 0);
    }
    return 1;
}
