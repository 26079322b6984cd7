#include "zavcontextpool.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cstring>
#include <new>

#include "zavkeycontext.h"

namespace
{

// Enough for one idle pair per serving thread of a busy slot.
constexpr unsigned int kDepth = 16;

struct stIdle
{
    stP_KEY m_key; // what the contexts were built from, compared whole
    unsigned int m_ui4Action;
    stP_CRYPTO_CTX m_encrypt;
    stP_CRYPTO_CTX m_decrypt;
};

struct stSlot
{
    uint32_t m_ui4Generation = 1;
    unsigned int m_ui4Count = 0;
    stIdle m_idle[kDepth];
};

void Free(stIdle* idle)
{
    P_CleanupCryptoCtx(&idle->m_encrypt);
    P_CleanupCryptoCtx(&idle->m_decrypt);
    OPENSSL_cleanse(idle, sizeof(*idle));
}

void FreeContexts(stZAV_KEY_CONTEXT* context)
{
    P_CleanupCryptoCtx(&context->m_encrypt);
    P_CleanupCryptoCtx(&context->m_decrypt);
    std::memset(&context->m_encrypt, 0, sizeof(context->m_encrypt));
    std::memset(&context->m_decrypt, 0, sizeof(context->m_decrypt));
}

bool Serves(unsigned int built, unsigned int wanted)
{
    return built == wanted || (built != ZAV_ACTION_PROTECT && built != ZAV_ACTION_UNPROTECT);
}

class CPoolLock
{
public:
    explicit CPoolLock(pthread_mutex_t* mutex) : m_pMutex(mutex) { pthread_mutex_lock(m_pMutex); }
    ~CPoolLock() { pthread_mutex_unlock(m_pMutex); }
    CPoolLock(const CPoolLock&) = delete;
    CPoolLock& operator=(const CPoolLock&) = delete;

private:
    pthread_mutex_t* m_pMutex;
};

} // namespace

struct stZAV_CONTEXT_POOL
{
    pthread_mutex_t m_mutex;
    stSlot m_slots[ZAV_CACHE_SLOTS];
};

int ZavCreateContextPool(stZAV_CONTEXT_POOL** pool)
{
    if (pool == nullptr)
        return -1;
    *pool = new (std::nothrow) stZAV_CONTEXT_POOL();
    if (*pool == nullptr)
        return -14;
    pthread_mutex_init(&(*pool)->m_mutex, nullptr);
    return 1;
}

void ZavDestroyContextPool(stZAV_CONTEXT_POOL** pool)
{
    if (pool == nullptr || *pool == nullptr)
        return;
    for (stSlot& slot : (*pool)->m_slots)
        for (unsigned int i = 0; i < slot.m_ui4Count; ++i)
            Free(&slot.m_idle[i]);
    pthread_mutex_destroy(&(*pool)->m_mutex);
    delete *pool;
    *pool = nullptr;
}

int ZavTakeSlotContexts(stZAV_PROVIDER* provider, unsigned int action, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr)
        return -1;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    temp->m_ui4PoolGeneration = 0;
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    if (pool != nullptr && temp->m_ui4CachePos < ZAV_CACHE_SLOTS)
    {
        stIdle found;
        bool have = false;
        {
            CPoolLock lock(&pool->m_mutex);
            stSlot& slot = pool->m_slots[temp->m_ui4CachePos];
            temp->m_ui4PoolGeneration = slot.m_ui4Generation;
            for (unsigned int i = slot.m_ui4Count; i-- > 0;)
            {
                stIdle& idle = slot.m_idle[i];
                if (Serves(idle.m_ui4Action, action) &&
                    CRYPTO_memcmp(&idle.m_key, &context.m_key, sizeof(stP_KEY)) == 0)
                {
                    std::memcpy(&found, &idle, sizeof(found));
                    std::memmove(&slot.m_idle[i], &slot.m_idle[i + 1], (slot.m_ui4Count - i - 1) * sizeof(stIdle));
                    --slot.m_ui4Count;
                    std::memset(&slot.m_idle[slot.m_ui4Count], 0, sizeof(stIdle));
                    have = true;
                    break;
                }
            }
        }
        if (have)
        {
            FreeContexts(&context);
            context.m_encrypt = found.m_encrypt;
            context.m_decrypt = found.m_decrypt;
            OPENSSL_cleanse(&found, sizeof(found));
            return 1;
        }
    }
    return CreateCxt(action, &context, &context.m_key);
}

void ZavGiveSlotContexts(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr)
        return;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    const bool holds = ZavCtxHoldsKey(context.m_encrypt) || ZavCtxHoldsKey(context.m_decrypt);
    if (pool != nullptr && holds && temp->m_ui4PoolGeneration != 0 && temp->m_ui4CachePos < ZAV_CACHE_SLOTS)
    {
        CPoolLock lock(&pool->m_mutex);
        stSlot& slot = pool->m_slots[temp->m_ui4CachePos];
        if (slot.m_ui4Generation == temp->m_ui4PoolGeneration && slot.m_ui4Count < kDepth)
        {
            stIdle& idle = slot.m_idle[slot.m_ui4Count++];
            idle.m_key = context.m_key;
            const bool encrypt = ZavCtxHoldsKey(context.m_encrypt);
            const bool decrypt = ZavCtxHoldsKey(context.m_decrypt);
            idle.m_ui4Action = encrypt && decrypt ? ZAV_ACTION_REPROTECT
                               : encrypt          ? ZAV_ACTION_PROTECT
                                                  : ZAV_ACTION_UNPROTECT;
            idle.m_encrypt = context.m_encrypt;
            idle.m_decrypt = context.m_decrypt;
            std::memset(&context.m_encrypt, 0, sizeof(context.m_encrypt));
            std::memset(&context.m_decrypt, 0, sizeof(context.m_decrypt));
        }
    }
    FreeContexts(&context);
    temp->m_ui4PoolGeneration = 0;
}

unsigned int ZavIdleSlotContexts(stZAV_PROVIDER* provider, unsigned int slot)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS)
        return 0;
    CPoolLock lock(&provider->m_pContextPool->m_mutex);
    return provider->m_pContextPool->m_slots[slot].m_ui4Count;
}

void ZavDropSlotContexts(stZAV_PROVIDER* provider, unsigned int slot)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS)
        return;
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    CPoolLock lock(&pool->m_mutex);
    stSlot& s = pool->m_slots[slot];
    for (unsigned int i = 0; i < s.m_ui4Count; ++i)
        Free(&s.m_idle[i]);
    s.m_ui4Count = 0;
    ++s.m_ui4Generation;
    if (s.m_ui4Generation == 0)
        s.m_ui4Generation = 1;
}

void ZavDropAllSlotContexts(stZAV_PROVIDER* provider)
{
    for (unsigned int slot = 0; slot < ZAV_CACHE_SLOTS; ++slot)
        ZavDropSlotContexts(provider, slot);
}
