#include "zavcontextpool.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "cfpeblockcipher.h"
#include "zavkeycontext.h"

namespace
{

// Enough for one idle pair per serving thread of a busy slot.
constexpr unsigned int kDepth = 16;

constexpr unsigned int kEncrypt = 1;
constexpr unsigned int kDecrypt = 2;
constexpr unsigned int kBlock = 4;

struct stIdle
{
    stP_KEY m_key; // what the contexts were built from, compared whole
    unsigned int m_ui4Holds;
    stP_CRYPTO_CTX m_encrypt;
    stP_CRYPTO_CTX m_decrypt;
    CFpeBlockCipher* m_pBlockCipher;
};

constexpr unsigned int kNameSize = P_DATAELEMENT_NAME_SIZE;

struct stSlot
{
    uint32_t m_ui4Generation = 1;
    unsigned int m_ui4Count = 0;
    stIdle m_idle[kDepth];
    unsigned int m_ui4DataKind = 0;
    char m_szDataName[kNameSize] = {};
    std::shared_ptr<const void> m_data;
};

void Free(stIdle* idle)
{
    P_CleanupCryptoCtx(&idle->m_encrypt);
    P_CleanupCryptoCtx(&idle->m_decrypt);
    delete idle->m_pBlockCipher; // wipes its key schedule
    OPENSSL_cleanse(idle, sizeof(*idle));
}

void FreeContexts(stZAV_KEY_CONTEXT* context)
{
    P_CleanupCryptoCtx(&context->m_encrypt);
    P_CleanupCryptoCtx(&context->m_decrypt);
    std::memset(&context->m_encrypt, 0, sizeof(context->m_encrypt));
    std::memset(&context->m_decrypt, 0, sizeof(context->m_decrypt));
    ZavFreeBlockCipher(context);
}

unsigned int Wanted(unsigned int action)
{
    return action == ZAV_ACTION_PROTECT ? kEncrypt : action == ZAV_ACTION_UNPROTECT ? kDecrypt : kEncrypt | kDecrypt;
}

// Contexts exist only keyed: CreateCxt frees what it could not key.
unsigned int Holds(const stZAV_KEY_CONTEXT& context)
{
    return (context.m_encrypt.m_pCipherCtx != nullptr ? kEncrypt : 0) |
           (context.m_decrypt.m_pCipherCtx != nullptr ? kDecrypt : 0) |
           (context.m_pBlockCipher != nullptr ? kBlock : 0);
}

// Settings and key bytes; the bytes past the key's length play no part.
bool SameKey(const stP_KEY& a, const stP_KEY& b)
{
    static_assert(offsetof(stP_KEY, m_key) + offsetof(stP_BLOB, m_abData) == 24, "key settings before the bytes");
    const uint32_t length = a.m_key.m_ui4Length;
    return std::memcmp(&a, &b, 24) == 0 && length <= sizeof(a.m_key.m_abData) &&
           CRYPTO_memcmp(a.m_key.m_abData, b.m_key.m_abData, length) == 0;
}

bool Same(const char* a, const char* b)
{
    return std::strncmp(a, b, kNameSize) == 0;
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

namespace
{

// Pops the newest idle entry of temp's slot holding at least wanted and
// built from temp's key; records the slot's generation in temp.
bool Pop(stZAV_PROVIDER* provider, unsigned int wanted, stZAV_TEMP_CACHE* temp, stIdle* found)
{
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    if (pool == nullptr || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return false;
    CPoolLock lock(&pool->m_mutex);
    stSlot& slot = pool->m_slots[temp->m_ui4CachePos];
    temp->m_ui4PoolGeneration = slot.m_ui4Generation;
    for (unsigned int i = slot.m_ui4Count; i-- > 0;)
    {
        stIdle& idle = slot.m_idle[i];
        if ((idle.m_ui4Holds & wanted) == wanted && SameKey(idle.m_key, temp->m_keyCtx.m_key))
        {
            std::memcpy(found, &idle, sizeof(*found));
            std::memmove(&slot.m_idle[i], &slot.m_idle[i + 1], (slot.m_ui4Count - i - 1) * sizeof(stIdle));
            --slot.m_ui4Count;
            std::memset(&slot.m_idle[slot.m_ui4Count], 0, sizeof(stIdle));
            return true;
        }
    }
    return false;
}

} // namespace

int ZavTakeSlotContexts(stZAV_PROVIDER* provider, unsigned int action, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr)
        return -1;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    temp->m_ui4PoolGeneration = 0;
    stIdle found;
    if (Pop(provider, Wanted(action), temp, &found))
    {
        FreeContexts(&context);
        context.m_encrypt = found.m_encrypt;
        context.m_decrypt = found.m_decrypt;
        context.m_pBlockCipher = found.m_pBlockCipher;
        OPENSSL_cleanse(&found, sizeof(found));
        return 1;
    }
    return CreateCxt(action, &context, &context.m_key);
}

void ZavTakeSlotBlockCipher(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || temp->m_keyCtx.m_pBlockCipher != nullptr)
        return;
    temp->m_ui4PoolGeneration = 0;
    stIdle found;
    if (!Pop(provider, kBlock, temp, &found))
        return;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    P_CleanupCryptoCtx(&context.m_encrypt);
    P_CleanupCryptoCtx(&context.m_decrypt);
    context.m_encrypt = found.m_encrypt;
    context.m_decrypt = found.m_decrypt;
    context.m_pBlockCipher = found.m_pBlockCipher;
    OPENSSL_cleanse(&found, sizeof(found));
}

uint32_t ZavSlotGeneration(stZAV_PROVIDER* provider, unsigned int slot)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS)
        return 0;
    CPoolLock lock(&provider->m_pContextPool->m_mutex);
    return provider->m_pContextPool->m_slots[slot].m_ui4Generation;
}

std::shared_ptr<const void> ZavGetSlotData(stZAV_PROVIDER* provider, unsigned int slot, unsigned int kind,
                                           const char* name)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS || name == nullptr)
        return nullptr;
    CPoolLock lock(&provider->m_pContextPool->m_mutex);
    const stSlot& s = provider->m_pContextPool->m_slots[slot];
    if (s.m_data == nullptr || s.m_ui4DataKind != kind || !Same(s.m_szDataName, name))
        return nullptr;
    return s.m_data;
}

void ZavSetSlotData(stZAV_PROVIDER* provider, unsigned int slot, uint32_t generation, unsigned int kind,
                    const char* name, std::shared_ptr<const void> data)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS || name == nullptr ||
        generation == 0)
        return;
    std::shared_ptr<const void> old;
    CPoolLock lock(&provider->m_pContextPool->m_mutex);
    stSlot& s = provider->m_pContextPool->m_slots[slot];
    if (s.m_ui4Generation != generation)
        return;
    old = std::move(s.m_data);
    s.m_data = std::move(data);
    s.m_ui4DataKind = kind;
    std::memset(s.m_szDataName, 0, sizeof(s.m_szDataName));
    std::memcpy(s.m_szDataName, name, strnlen(name, kNameSize - 1));
}

void ZavGiveSlotContexts(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr)
        return;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    const unsigned int holds = Holds(context);
    if (pool != nullptr && holds != 0 && temp->m_ui4PoolGeneration != 0 && temp->m_ui4CachePos < ZAV_CACHE_SLOTS)
    {
        CPoolLock lock(&pool->m_mutex);
        stSlot& slot = pool->m_slots[temp->m_ui4CachePos];
        if (slot.m_ui4Generation == temp->m_ui4PoolGeneration && slot.m_ui4Count < kDepth)
        {
            stIdle& idle = slot.m_idle[slot.m_ui4Count++];
            idle.m_key = context.m_key;
            idle.m_ui4Holds = holds;
            idle.m_encrypt = context.m_encrypt;
            idle.m_decrypt = context.m_decrypt;
            idle.m_pBlockCipher = context.m_pBlockCipher;
            std::memset(&context.m_encrypt, 0, sizeof(context.m_encrypt));
            std::memset(&context.m_decrypt, 0, sizeof(context.m_decrypt));
            context.m_pBlockCipher = nullptr;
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
    s.m_data.reset();
    s.m_ui4DataKind = 0;
    ++s.m_ui4Generation;
    if (s.m_ui4Generation == 0)
        s.m_ui4Generation = 1;
}

void ZavDropAllSlotContexts(stZAV_PROVIDER* provider)
{
    for (unsigned int slot = 0; slot < ZAV_CACHE_SLOTS; ++slot)
        ZavDropSlotContexts(provider, slot);
}
