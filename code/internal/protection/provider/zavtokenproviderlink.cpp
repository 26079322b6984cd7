/*
 * Builds, opens and closes the link to the codebook share. Control starts with the attributes read
 * from the policy image, which decide whether opening is allowed and from which key; the open then
 * records semaphore, share pointer and open flag in the provider, and closing undoes them. The
 * attributes stay in the provider, so closing tests the switch value that was kept at opening. No
 * function here takes the provider's lock, so callers must keep other threads off the link while
 * it changes.
 */
#include <cstring>

#include "ppolicyshm.h"
#include "zavtokenprovider.h"
#include "zavtokenproviderutil.h"

using namespace zavtokenprovider;

unsigned int zavCodebookShareKey(unsigned int communicationId)
{
    // Unsigned addition: communication id 5 gives key 789993, and a sum past 32 bits wraps round
    // instead of failing.
    return communicationId + ZAV_CODEBOOK_KEY_BASE;
}

int zavExtractTokenAttributes(const stZAV_PROVIDER* provider, stZAV_TOKEN_ATTRIBUTES* attributes,
                              stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || attributes == nullptr)
    {
        return Fail(message, result, "Null input", -1, 12);
    }
    if (provider->m_pPolicyShare == nullptr)
    {
        return Fail(message, result, "Policy not available", -1, 13);
    }
    // Both attributes are filled in before the switch is judged, so a caller refused with -9 or -1
    // below still gets the id and the raw switch value.
    attributes->m_ui4CommunicationId = provider->m_shmObjects.m_ui4CommunicationId;
    std::memcpy(&attributes->m_ui4TokenProcessing,
                static_cast<const unsigned char*>(provider->m_pPolicyShare) +
                    offsetof(stP_POLICY_HEADER, m_abTokenConfig),
                sizeof(uint32_t));
    if (attributes->m_ui4TokenProcessing == 1)
    {
        return 1;
    }
    if (attributes->m_ui4TokenProcessing == 0)
    {
        return Fail(message, result, "Tokenization is disabled", -9, 26);
    }
    return Fail(message, result, "Invalid tokenproc", -1, 12);
}

// Opens the semaphore first and the share second under the same key; the open flag is set only
// once both have succeeded.
int zavOpenTokenInternalProvider(stZAV_TOKEN_PROVIDER* provider, unsigned int key, unsigned int size,
                                 char* message)
{
    if (provider == nullptr)
    {
        return -1;
    }
    char text[P_RETURNINFO_SIZE] = {};
    int rc = P_openSemaphore(&provider->m_semaphore, key, text);
    if (rc == 1)
    {
        provider->m_semaphore.m_i4Count = ZAV_CODEBOOK_SEMAPHORE_COUNT;
        unsigned int permission = 0666;
        long long group = -1;
        rc = P_openSharedMem(&provider->m_shm, key, size, &provider->m_pShare, &permission, &group, text);
        if (rc != 1)
        {
            // Undoes the first step so that a failed attach leaves no semaphore open. The null
            // text keeps the attach failure's message for the report below.
            P_closeSemaphore(&provider->m_semaphore, nullptr);
            provider->m_pShare = nullptr;
        }
    }
    if (rc != 1)
    {
        // The provider gets the text as it is, even when empty; the fallback wording goes only to
        // the caller's message.
        CopyMessage(provider->m_szMessage, text);
        if (message != nullptr)
        {
            P_setInfoMessage(text[0] != 0 ? text : "Failed to open the codebook share", message);
        }
        return rc == 1 ? 0 : rc;
    }
    provider->m_ui1Open = 1;
    return 1;
}

int zavOpenTokenProvider(const stZAV_TOKEN_ATTRIBUTES* attributes, stZAV_TOKEN_PROVIDER* provider,
                         char* message)
{
    if (attributes == nullptr || provider == nullptr)
    {
        return -1;
    }
    // Everything but the lock, which other threads may be waiting on.
    provider->m_ui4Size = sizeof(stZAV_TOKEN_PROVIDER);
    // The old handles are overwritten, not closed, so a link that is still open must be closed
    // before this call.
    provider->m_ui1Open = 0;
    provider->m_pShare = nullptr;
    provider->m_semaphore = stP_SEMAPHORE{-1, 0};
    provider->m_shm = stP_SHAREDMEM{};
    std::memset(provider->m_szMessage, 0, sizeof(provider->m_szMessage));
    provider->m_attributes = *attributes;
    if (attributes->m_ui4TokenProcessing != 1)
    {
        P_setInfoMessage("Invalid tokenproc", provider->m_szMessage);
        if (message != nullptr)
        {
            P_setInfoMessage("Invalid tokenproc", message);
        }
        return -1;
    }
    return zavOpenTokenInternalProvider(provider, zavCodebookShareKey(attributes->m_ui4CommunicationId),
                                        ZAV_CODEBOOK_SHM_SIZE, message);
}

int zavCloseTokenInternalProvider(stZAV_TOKEN_PROVIDER* provider)
{
    if (provider == nullptr)
    {
        return -1;
    }
    char text[P_RETURNINFO_SIZE] = {};
    // If the semaphore fails to close, the share stays attached and the open flag stands. Once it
    // has closed, pointer and flag are cleared whatever the detach returns, so the old mapping is
    // not followed again.
    int rc = P_closeSemaphore(&provider->m_semaphore, text);
    if (rc == 1)
    {
        rc = P_closeSharedMem(&provider->m_shm, text);
        provider->m_pShare = nullptr;
        provider->m_ui1Open = 0;
    }
    if (rc != 1)
    {
        CopyMessage(provider->m_szMessage, text);
    }
    return rc;
}

int zavCloseTokenProvider(stZAV_TOKEN_PROVIDER* provider)
{
    if (provider == nullptr)
    {
        return -1;
    }
    if (provider->m_attributes.m_ui4TokenProcessing != 1)
    {
        P_setInfoMessage("Invalid tokenproc", provider->m_szMessage);
        return -1;
    }
    return zavCloseTokenInternalProvider(provider);
}

int zavGetTokenProviderMessage(const stZAV_TOKEN_PROVIDER* provider, char* text)
{
    if (provider == nullptr)
    {
        return -1;
    }
    if (text != nullptr)
    {
        // Copies the full fixed size however short the message is, so the caller's buffer must
        // hold all of it.
        std::memcpy(text, provider->m_szMessage, ZAV_TOKEN_MSG_SIZE);
    }
    return 1;
}

int zavSaveTokenProvider(const stZAV_TOKEN_PROVIDER* provider, void* buffer, unsigned int* size)
{
    // On entry size is the buffer's capacity, on success the bytes written; a refusal leaves it
    // unchanged.
    if (provider == nullptr || buffer == nullptr || size == nullptr || *size < sizeof(*provider))
    {
        return -1;
    }
    std::memcpy(buffer, provider, sizeof(*provider));
    *size = sizeof(*provider);
    return 1;
}

int zavLoadTokenProvider(stZAV_TOKEN_PROVIDER* provider, const void* source, unsigned int size)
{
    if (provider == nullptr || source == nullptr || size != sizeof(*provider))
    {
        return -1;
    }
    // The share pointer is restored as a plain address; nothing is attached or opened here.
    std::memcpy(provider, source, sizeof(*provider));
    return 1;
}
