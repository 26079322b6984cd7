/*
 * Publishes serialised policies into a shared memory segment guarded by a semaphore.
 * P_openZavPublisher either adopts the caller's share and semaphore or opens both by key,
 * P_publishZavPolicy builds the image privately and copies it in under the semaphore, and
 * P_closeZavPublisher releases what was opened by key. The handle keeps a copy of the
 * configuration, which later decides what closing has to detach.
 */
#include "ppolicypublisher.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

struct stP_PUBLISHER
{
    void* m_pShare;
    uint32_t m_ui4Size;
    stP_SEMAPHORE m_semaphore;
    stP_SHAREDMEM m_sharedMem; // only when the publisher attached the share itself
    stP_PUBLISHER_CONFIG m_config;
};

namespace
{
int Fail(int code, const char* text, char* msg)
{
    if (msg != nullptr)
    {
        P_setInfoMessage(text, msg);
    }
    return code;
}
} // namespace

// The handle is stored in *publisher before the configuration is checked, so after most failures
// the caller still has to close it. Only a null argument or -14 leaves *publisher untouched.
int P_openZavPublisher(const stP_PUBLISHER_CONFIG* config, stP_PUBLISHER** publisher, char* msg)
{
    if (config == nullptr || publisher == nullptr)
    {
        return -1;
    }
    auto* p = new (std::nothrow) stP_PUBLISHER();
    if (p == nullptr)
    {
        return Fail(-14, "Out of memory!", msg);
    }
    memset(p, 0, sizeof(*p));
    // Zero is a valid System V semaphore id, so the cleared handle needs -1 to mean that there is
    // none.
    p->m_semaphore.m_i4Id = -1;
    p->m_config = *config;
    *publisher = p;
    if (config->m_ui4StorageType != 0)
    {
        return Fail(-1, "Invalid storage type", msg);
    }
    if (config->m_pShare != nullptr)
    {
        // Publishing takes the handle's full count: with fewer units than
        // the readers share, a publication would overwrite the image under
        // them.
        const stP_SEMAPHORE* sem = config->m_pSemaphore;
        if (sem == nullptr || sem->m_i4Id < 0)
        {
            return Fail(-1, "No semaphore for the policy share", msg);
        }
        if (sem->m_i4Count != P_POLICY_SEMAPHORE_COUNT)
        {
            return Fail(-1, "Semaphore of the policy share must have the full count of 4000 units", msg);
        }
        p->m_pShare = config->m_pShare;
        p->m_ui4Size = config->m_ui4Size;
        p->m_semaphore = *sem;
        return 1;
    }
    unsigned int permission = 0666;
    long long group = -1;
    void* address = nullptr;
    int rc = P_openSharedMem(&p->m_sharedMem, config->m_ui4Key, config->m_ui4Size, &address, &permission,
                             &group, msg);
    if (rc != 1)
    {
        return rc;
    }
    // A writer must take every reader's unit: opening with a full count of 1
    // would let a publication overwrite the image under readers.
    rc = P_openAllSemaphore(&p->m_semaphore, config->m_ui4Key, P_POLICY_SEMAPHORE_COUNT, msg);
    if (rc != 1)
    {
        P_closeSharedMem(&p->m_sharedMem, nullptr);
        p->m_ui4Size = 0;
        return rc;
    }
    // Set only once both the share and the semaphore are open; until then publishing on this
    // handle returns -46.
    p->m_pShare = address;
    p->m_ui4Size = config->m_ui4Size;
    return 1;
}

int P_publishZavPolicy(stP_PUBLISHER* publisher, stP_POLICYBUILDER* builder, unsigned int* size, char* msg)
{
    if (publisher == nullptr)
    {
        return -1;
    }
    if (publisher->m_pShare == nullptr)
    {
        return Fail(-46, "Publisher not initialized", msg);
    }
    if (msg != nullptr)
    {
        msg[0] = 0;
    }
    if (builder == nullptr)
    {
        return Fail(-1, "Null input", msg);
    }
    if (publisher->m_ui4Size == 0)
    {
        return Fail(-1, "Invalid data size", msg);
    }
    if (P_getPolicyBuilderSize(builder) > publisher->m_ui4Size)
    {
        return Fail(-16, "Policy data exceeds shared memory size", msg);
    }
    // The whole share is overwritten later, so the zeroed buffer also clears the remains of a
    // longer earlier policy behind the new image.
    auto* image = static_cast<unsigned char*>(calloc(publisher->m_ui4Size, 1));
    if (image == nullptr)
    {
        return Fail(0, "Failed to allocate required secondry buffer", msg);
    }
    unsigned char ipc[P_SHM_KEY_BLOCK_SIZE + sizeof(uint32_t)];
    memcpy(ipc, publisher->m_config.m_abKeyBlock, P_SHM_KEY_BLOCK_SIZE);
    memcpy(ipc + P_SHM_KEY_BLOCK_SIZE, &publisher->m_config.m_ui4ConfigWord, sizeof(uint32_t));
    // Both settings must be in the builder before it is serialised, because the header is the
    // first thing copied into the image.
    P_setPolicyShmIpcConfig(builder, ipc, msg);
    P_setPolicyTokenConfig(builder, publisher->m_config.m_abTokenConfig, msg);

    unsigned int written = publisher->m_ui4Size;
    int rc = P_serializePolicyBuilder(builder, image, &written, msg);
    if (rc == 1)
    {
        // The semaphore is held only for the copy, never while serialising.
        rc = P_getAllSemaphore(&publisher->m_semaphore, msg);
        if (rc == 1)
        {
            memcpy(publisher->m_pShare, image, publisher->m_ui4Size);
            // Reports the length of the image, which can be smaller than the share.
            if (size != nullptr)
            {
                *size = written;
            }
            P_releaseAllSemaphore(&publisher->m_semaphore, nullptr);
        }
    }
    // The image holds the scrambled key block; do not leave it in freed memory
    // (a plain memset before free is removed by the compiler).
    OPENSSL_cleanse(image, publisher->m_ui4Size);
    free(image);
    return rc;
}

// Closing twice is harmless, as the pointer is cleared and a null handle returns 1. A handle with
// an unsupported storage type returns -1 but is freed all the same.
int P_closeZavPublisher(stP_PUBLISHER** publisher)
{
    if (publisher == nullptr)
    {
        return -1;
    }
    stP_PUBLISHER* p = *publisher;
    if (p == nullptr)
    {
        return 1;
    }
    int rc = 1;
    if (p->m_config.m_ui4StorageType != 0)
    {
        // Opening stopped before any share or semaphore was touched, so there is nothing to
        // detach.
        rc = -1;
    }
    else if (p->m_config.m_pShare == nullptr)
    {
        P_closeSharedMem(&p->m_sharedMem, nullptr);
        P_closeSemaphore(&p->m_semaphore, nullptr);
    }
    delete p;
    *publisher = nullptr;
    return rc;
}
