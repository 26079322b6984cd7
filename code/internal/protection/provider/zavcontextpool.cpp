#include "zavcontextpool.h"

#include <openssl/crypto.h>
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "cfpeblockcipher.h"
#include "pthreading.h"
#include "zavfieldtext.h"
#include "zavkeycontext.h"
#include "zavtempcache.h"

namespace
{

// Idle pairs are kept per serving thread (a thread gives back to, and takes
// first from, its own shard), so that threads of one slot do not meet on
// one lock; a thread whose shard has nothing for it looks in the others.
constexpr unsigned int kShards = 8;
// Enough for the pairs of the directions one thread alternates between.
constexpr unsigned int kDepth = 4;

constexpr unsigned int kEncrypt = 1;
constexpr unsigned int kDecrypt = 2;
constexpr unsigned int kBlock = 4;

struct stIdle
{
    stP_KEY m_key; // what the contexts were built from, compared whole
    unsigned int m_ui4Holds;
    // Given back by a call whose key was loaded from the slot under the
    // entry's generation: it holds the slot's key, no comparison needed.
    uint8_t m_ui1Loaded;
    stP_CRYPTO_CTX m_encrypt;
    stP_CRYPTO_CTX m_decrypt;
    CFpeBlockCipher* m_pBlockCipher;
};

constexpr unsigned int kNameSize = P_DATAELEMENT_NAME_SIZE;

// The pool's locks are held for a few moves and nothing under them blocks
// or takes another lock (a drop takes its slot's shards in order): a word
// taken with one exchange costs a fraction of a mutex, and a taker that
// finds it held spins briefly, then lets the holder run.
class CSpinLock
{
public:
    void Lock()
    {
        if (m_ui4Held.exchange(1, std::memory_order_acquire) != 0)
            LockContended();
    }
    void Unlock() { m_ui4Held.store(0, std::memory_order_release); }

private:
    void LockContended()
    {
        for (unsigned int spins = 0;; ++spins)
        {
            if (m_ui4Held.load(std::memory_order_relaxed) == 0 &&
                m_ui4Held.exchange(1, std::memory_order_acquire) == 0)
                return;
            if (spins < 64)
            {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            else
                sched_yield();
        }
    }

    std::atomic<uint32_t> m_ui4Held{0};
};

struct alignas(64) stShard
{
    CSpinLock m_lock;
    unsigned int m_ui4Count = 0;
    stIdle m_idle[kDepth];
};

// The generation changes only with every shard's lock held (a drop), so it
// can be read under any one of them; it is atomic for the readers that hold
// none.
struct stSlot
{
    std::atomic<uint32_t> m_ui4Generation{1};
    stShard m_shards[kShards];
    CSpinLock m_dataLock;
    // Set under m_dataLock, from one sequence for every pool and slot,
    // whenever m_data changes: a thread's copy of the data taken at this
    // version is the slot's as long as it reads the same.
    std::atomic<uint64_t> m_ui8DataVersion{0};
    unsigned int m_ui4DataKind = 0;
    char m_szDataName[kNameSize] = {};
    std::shared_ptr<const void> m_data;
};

unsigned int OwnShard()
{
    return P_threadNumber() % kShards;
}

void Free(stIdle* idle)
{
    P_CleanupCryptoCtx(&idle->m_encrypt);
    P_CleanupCryptoCtx(&idle->m_decrypt);
    delete idle->m_pBlockCipher; // wipes its key schedule
    OPENSSL_cleanse(idle, sizeof(*idle));
}

bool Live(const stP_CRYPTO_CTX& ctx)
{
    return ctx.m_pCipherCtx != nullptr || ctx.m_pChainCtx != nullptr;
}

// Frees the cipher contexts a key context holds; most calls hold none here.
void FreeLive(stZAV_KEY_CONTEXT* context)
{
    if (Live(context->m_encrypt))
        P_CleanupCryptoCtx(&context->m_encrypt);
    if (Live(context->m_decrypt))
        P_CleanupCryptoCtx(&context->m_decrypt);
    if (context->m_pBlockCipher != nullptr)
        ZavFreeBlockCipher(context);
}

void FreeContexts(stZAV_KEY_CONTEXT* context)
{
    FreeLive(context);
    // Both contexts in one out-of-line zero: assigned, each became a string
    // store, slow to start, on every call.
    static_assert(offsetof(stZAV_KEY_CONTEXT, m_decrypt) == offsetof(stZAV_KEY_CONTEXT, m_encrypt) +
                                                                  sizeof(stP_CRYPTO_CTX),
                  "key context layout");
    ZavZero(&context->m_encrypt, 2 * sizeof(stP_CRYPTO_CTX));
}

unsigned int Wanted(unsigned int action)
{
    return action == ZAV_ACTION_PROTECT     ? kEncrypt
           : action == ZAV_ACTION_UNPROTECT ? kDecrypt
                                            : kEncrypt | kDecrypt;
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
    static_assert(offsetof(stP_KEY, m_key) + offsetof(stP_BLOB, m_abData) == 24,
                  "key settings before the bytes");
    const uint32_t length = a.m_key.m_ui4Length;
    return std::memcmp(&a, &b, 24) == 0 && length <= sizeof(a.m_key.m_abData) &&
           CRYPTO_memcmp(a.m_key.m_abData, b.m_key.m_abData, length) == 0;
}

class CPoolLock
{
public:
    explicit CPoolLock(CSpinLock* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CPoolLock() { m_pLock->Unlock(); }
    CPoolLock(const CPoolLock&) = delete;
    CPoolLock& operator=(const CPoolLock&) = delete;

private:
    CSpinLock* m_pLock;
};

} // namespace

struct stZAV_CONTEXT_POOL
{
    stSlot m_slots[ZAV_CACHE_SLOTS];
    stZAV_LINK_LOCK m_link;
};

namespace
{

std::atomic<uint64_t> g_dataVersions{0};

void NewDataVersion(std::atomic<uint64_t>& version)
{
    version.store(g_dataVersions.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

// A thread's last slot data per slot, held through a reference count of the
// thread's own: a cached call neither takes the slot's data lock nor counts
// the shared reference up and down, which all threads of the slot write.
constexpr unsigned int kDataHints = 8;
struct stSlotDataHint
{
    unsigned int m_ui4Slot = 0;
    uint64_t m_ui8Version = 0;
    unsigned int m_ui4Kind = 0;
    char m_szName[kNameSize] = {};
    std::shared_ptr<const void> m_data;
};
thread_local stSlotDataHint t_dataHints[kDataHints];

// A thread's own idle contexts of loaded calls: taken and given back
// without a lock or a key comparison, as the thread alone uses them. Each
// stands for its slot's key while the slot is at the generation it was
// built under. A drop frees the entries it made stale through the
// registry, so that no key schedule outlives its key in an idle thread;
// the owner claims its block while it reads or changes an entry, and a
// drop that finds it claimed leaves the freeing to the owner's next claim.
// The registry also lets a pool being destroyed, and the thread at its
// exit, free them; the pool's shards keep what does not fit here.
constexpr unsigned int kKept = 4;
struct stKept
{
    stZAV_CONTEXT_POOL* m_pPool; // null: the entry is free
    unsigned int m_ui4Slot;
    uint32_t m_ui4Generation;
    unsigned int m_ui4Holds;
    stP_CRYPTO_CTX m_encrypt;
    stP_CRYPTO_CTX m_decrypt;
    CFpeBlockCipher* m_pBlockCipher;
};
struct alignas(64) stKeptBlock
{
    stKept m_kept[kKept];
    bool m_bRegistered;
    bool m_bEnded; // the thread is ending: it keeps nothing more
    bool m_bOwnClaim;           // the owner holds the claim (read by the owner only)
    std::atomic<bool> m_bBusy;  // claimed by the owner or by a drop
    std::atomic<bool> m_bSweep; // a drop found the block claimed
};
thread_local stKeptBlock t_kept;

std::mutex& KeptRegistryLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<stKeptBlock*>& KeptRegistry()
{
    static std::vector<stKeptBlock*> blocks;
    return blocks;
}

void FreeKept(stKept* kept)
{
    P_CleanupCryptoCtx(&kept->m_encrypt);
    P_CleanupCryptoCtx(&kept->m_decrypt);
    delete kept->m_pBlockCipher; // wipes its key schedule
    OPENSSL_cleanse(kept, sizeof(*kept));
}

void GiveToShards(stZAV_CONTEXT_POOL* pool, unsigned int holds, stZAV_TEMP_CACHE* temp);
bool KeptStale(const stKept& kept);

// Claimed by another only for the few frees of a drop or a destroy.
void ClaimBlock(stKeptBlock* block)
{
    while (block->m_bBusy.exchange(true, std::memory_order_acquire))
        sched_yield();
}

void ReleaseBlock(stKeptBlock* block)
{
    block->m_bBusy.store(false, std::memory_order_release);
}

// A walk over the registry claims each block; the calling thread's own
// block, when it holds its claim already, is read under that claim instead
// of waiting on itself. true: claimed here, to be released.
bool ClaimForWalk(stKeptBlock* block)
{
    if (block == &t_kept && t_kept.m_bOwnClaim)
        return false;
    ClaimBlock(block);
    return true;
}

void FreeStale(stKeptBlock* block)
{
    block->m_bSweep.store(false, std::memory_order_relaxed);
    for (stKept& kept : block->m_kept)
        if (kept.m_pPool != nullptr && KeptStale(kept))
            FreeKept(&kept);
}

// The owner's claim: what a drop left to it is freed first. false while
// the owner holds it already (an entry in use): nested calls then go
// without the thread's entries.
inline bool ClaimOwn()
{
    if (t_kept.m_bOwnClaim)
        return false;
    ClaimBlock(&t_kept);
    t_kept.m_bOwnClaim = true;
    if (t_kept.m_bSweep.load(std::memory_order_relaxed))
        FreeStale(&t_kept);
    return true;
}

inline void ReleaseOwn()
{
    t_kept.m_bOwnClaim = false;
    ReleaseBlock(&t_kept);
}

// Frees the stale entries of pool in every idle thread's block; a claimed
// block is marked for its owner.
void SweepKept(stZAV_CONTEXT_POOL* pool)
{
    std::lock_guard<std::mutex> guard(KeptRegistryLock());
    for (stKeptBlock* block : KeptRegistry())
    {
        if (block->m_bBusy.exchange(true, std::memory_order_acquire))
        {
            block->m_bSweep.store(true, std::memory_order_relaxed);
            continue;
        }
        for (stKept& kept : block->m_kept)
            if (kept.m_pPool == pool && KeptStale(kept))
                FreeKept(&kept);
        ReleaseBlock(block);
    }
}

// When the thread ends its current entries go to their pools' shards, to
// serve other threads; the rest is freed.
struct CKeptOwner
{
    CKeptOwner() = default;
    CKeptOwner(const CKeptOwner&) = delete;
    CKeptOwner& operator=(const CKeptOwner&) = delete;
    ~CKeptOwner()
    {
        std::lock_guard<std::mutex> guard(KeptRegistryLock());
        std::vector<stKeptBlock*>& blocks = KeptRegistry();
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i] == &t_kept)
            {
                blocks[i] = blocks.back();
                blocks.pop_back();
                break;
            }
        t_kept.m_bRegistered = false;
        t_kept.m_bEnded = true;
        for (stKept& kept : t_kept.m_kept)
        {
            if (kept.m_pPool == nullptr)
                continue;
            if (!KeptStale(kept))
            {
                stZAV_CONTEXT_POOL* pool = kept.m_pPool;
                stZAV_TEMP_CACHE temp;
                ZavZero(&temp, sizeof(temp));
                temp.m_ui4CachePos = kept.m_ui4Slot;
                temp.m_ui4PoolGeneration = kept.m_ui4Generation;
                temp.m_ui1PoolKeyLoaded = 1;
                if ((kept.m_ui4Holds & kEncrypt) != 0)
                    temp.m_keyCtx.m_encrypt = kept.m_encrypt;
                if ((kept.m_ui4Holds & kDecrypt) != 0)
                    temp.m_keyCtx.m_decrypt = kept.m_decrypt;
                temp.m_keyCtx.m_pBlockCipher = kept.m_pBlockCipher;
                OPENSSL_cleanse(&kept, sizeof(kept));
                GiveToShards(pool, Holds(temp.m_keyCtx), &temp);
                FreeContexts(&temp.m_keyCtx);
                ZavWipe(&temp, sizeof(temp));
            }
            else
                FreeKept(&kept);
        }
    }
};

// false when the registry could not grow: the thread keeps nothing then.
bool RegisterKept()
{
    if (t_kept.m_bRegistered)
        return true;
    if (t_kept.m_bEnded)
        return false;
    try
    {
        std::lock_guard<std::mutex> guard(KeptRegistryLock());
        KeptRegistry().push_back(&t_kept);
    }
    catch (const std::exception&)
    {
        return false;
    }
    static thread_local CKeptOwner owner;
    (void)owner;
    t_kept.m_bRegistered = true;
    return true;
}

} // namespace

stZAV_LINK_LOCK* ZavLinkLock(stZAV_PROVIDER* provider)
{
    return provider->m_pContextPool != nullptr ? &provider->m_pContextPool->m_link : nullptr;
}

int ZavCreateContextPool(stZAV_CONTEXT_POOL** pool)
{
    if (pool == nullptr)
        return -1;
    *pool = new (std::nothrow) stZAV_CONTEXT_POOL();
    return *pool != nullptr ? 1 : -14;
}

void ZavDestroyContextPool(stZAV_CONTEXT_POOL** pool)
{
    if (pool == nullptr || *pool == nullptr)
        return;
    {
        // No call runs on a pool being destroyed: the threads' entries of
        // it are idle.
        std::lock_guard<std::mutex> guard(KeptRegistryLock());
        for (stKeptBlock* block : KeptRegistry())
        {
            const bool claimed = ClaimForWalk(block);
            for (stKept& kept : block->m_kept)
                if (kept.m_pPool == *pool)
                    FreeKept(&kept);
            if (claimed)
                ReleaseBlock(block);
        }
    }
    for (stSlot& slot : (*pool)->m_slots)
    {
        for (stShard& shard : slot.m_shards)
        {
            for (unsigned int i = 0; i < shard.m_ui4Count; ++i)
                Free(&shard.m_idle[i]);
        }
    }
    delete *pool;
    *pool = nullptr;
}

namespace
{

constexpr size_t kKeySettings = offsetof(stP_KEY, m_key) + offsetof(stP_BLOB, m_abData);

uint32_t UsedKeyBytes(const stP_KEY& key)
{
    const uint32_t length = key.m_key.m_ui4Length;
    return length < sizeof(key.m_key.m_abData) ? length : sizeof(key.m_key.m_abData);
}

// An entry records the settings and the used key bytes only: nothing reads
// the bytes past the key's length, and nothing else was written.
void Record(stIdle* idle, const stP_KEY& key)
{
    std::memcpy(&idle->m_key, &key, kKeySettings);
    ZavCopy(idle->m_key.m_key.m_abData, key.m_key.m_abData, UsedKeyBytes(key));
}

// An emptied entry: the key bytes it recorded are wiped, the settings
// cleared. Its contexts were moved out; an entry past the count is never
// read, so only the pointers are cleared.
void Clear(stIdle* idle)
{
    if (idle->m_ui1Loaded == 0)
    {
        ZavWipe(idle->m_key.m_key.m_abData, UsedKeyBytes(idle->m_key));
        std::memset(&idle->m_key, 0, kKeySettings);
    }
    idle->m_ui4Holds = 0;
    idle->m_ui1Loaded = 0;
    idle->m_encrypt.m_pCipherCtx = idle->m_encrypt.m_pChainCtx = nullptr;
    idle->m_decrypt.m_pCipherCtx = idle->m_decrypt.m_pChainCtx = nullptr;
    idle->m_pBlockCipher = nullptr;
}

// Moves entry from into to (an empty entry): to's key bytes beyond what it
// is given were wiped when it was emptied.
void MoveEntry(stIdle* to, stIdle* from)
{
    Record(to, from->m_key);
    to->m_ui4Holds = from->m_ui4Holds;
    to->m_ui1Loaded = from->m_ui1Loaded;
    to->m_encrypt = from->m_encrypt;
    to->m_decrypt = from->m_decrypt;
    to->m_pBlockCipher = from->m_pBlockCipher;
    Clear(from);
}

// loaded: key is the slot's of this generation, so are the keys of entries
// given back by calls loaded alike, which record no key and serve loaded
// calls only; other entries are compared. The found
// contexts go straight into context, whose own were freed.
bool PopFrom(stShard& shard, unsigned int wanted, const stP_KEY& key, bool loaded, stZAV_KEY_CONTEXT* context)
{
    for (unsigned int i = shard.m_ui4Count; i-- > 0;)
    {
        stIdle& idle = shard.m_idle[i];
        if ((idle.m_ui4Holds & wanted) == wanted &&
            (idle.m_ui1Loaded == 1 ? loaded : SameKey(idle.m_key, key)))
        {
            FreeLive(context);
            context->m_encrypt = idle.m_encrypt;
            context->m_decrypt = idle.m_decrypt;
            context->m_pBlockCipher = idle.m_pBlockCipher;
            Clear(&idle);
            for (unsigned int k = i + 1; k < shard.m_ui4Count; ++k)
                MoveEntry(&shard.m_idle[k - 1], &shard.m_idle[k]);
            --shard.m_ui4Count;
            return true;
        }
    }
    return false;
}

// Pops the newest idle entry of temp's slot holding at least wanted and
// built from temp's key, from the thread's own shard first. A temp whose key
// was loaded with the slot's generation takes any entry of that generation
// and nothing once the slot was dropped; any other temp records the
// generation here and has the keys compared.
bool Pop(stZAV_PROVIDER* provider, unsigned int wanted, stZAV_TEMP_CACHE* temp)
{
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    if (pool == nullptr || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return false;
    stSlot& slot = pool->m_slots[temp->m_ui4CachePos];
    const bool loaded = temp->m_ui1PoolKeyLoaded == 1;
    const unsigned int own = OwnShard();
    for (unsigned int n = 0; n < kShards; ++n)
    {
        stShard& shard = slot.m_shards[(own + n) % kShards];
        CPoolLock lock(&shard.m_lock);
        const uint32_t now = slot.m_ui4Generation.load(std::memory_order_relaxed);
        if (n == 0 && !loaded)
            temp->m_ui4PoolGeneration = now;
        else if (temp->m_ui4PoolGeneration != now)
            return false; // dropped meanwhile: whatever is idle now is newer than the key read
        if (shard.m_ui4Count > 0 && PopFrom(shard, wanted, temp->m_keyCtx.m_key, loaded, &temp->m_keyCtx))
            return true;
    }
    return false;
}

// An entry of the thread's stands for its slot's key only at the
// generation it was built under.
bool KeptStale(const stKept& kept)
{
    return kept.m_pPool->m_slots[kept.m_ui4Slot].m_ui4Generation.load(std::memory_order_acquire) !=
           kept.m_ui4Generation;
}

// The thread's entry for a slot: one per slot number modulo kKept, so
// that a take and a give look at one entry only.
inline stKept& KeptFor(unsigned int slot)
{
    return t_kept.m_kept[slot % kKept];
}

// Moves the thread's entry for a loaded temp's slot and generation, when it
// holds at least wanted, into temp's key context (whose own are freed).
bool TakeKept(stZAV_PROVIDER* provider, unsigned int wanted, stZAV_TEMP_CACHE* temp)
{
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    if (pool == nullptr || temp->m_ui1PoolKeyLoaded != 1 || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return false;
    if (!ClaimOwn())
        return false;
    stKept& kept = KeptFor(temp->m_ui4CachePos);
    if (kept.m_pPool != pool || kept.m_ui4Slot != temp->m_ui4CachePos ||
        kept.m_ui4Generation != temp->m_ui4PoolGeneration || (kept.m_ui4Holds & wanted) != wanted)
    {
        ReleaseOwn();
        return false;
    }
    stZAV_KEY_CONTEXT* context = &temp->m_keyCtx;
    if (Holds(*context) != 0)
        FreeLive(context);
    // Only what the entry holds: a context it does not hold is empty in
    // both (a freed context keeps no pointer).
    const unsigned int holds = kept.m_ui4Holds;
    if ((holds & kEncrypt) != 0)
        context->m_encrypt = kept.m_encrypt;
    if ((holds & kDecrypt) != 0)
        context->m_decrypt = kept.m_decrypt;
    context->m_pBlockCipher = kept.m_pBlockCipher;
    // Moved out: only the owner pointer marks an entry as used.
    kept.m_pPool = nullptr;
    ReleaseOwn();
    return true;
}

// Moves what the entry lacks from one context into it.
inline void Merge(unsigned int bit, unsigned int holds, stKept& kept, stP_CRYPTO_CTX& into, stP_CRYPTO_CTX& from)
{
    if ((holds & bit) != 0 && (kept.m_ui4Holds & bit) == 0)
    {
        into = from;
        from.m_pCipherCtx = from.m_pChainCtx = nullptr;
        kept.m_ui4Holds |= bit;
    }
}

// Keeps a loaded temp's contexts in the thread's entry for its slot; what
// an entry of the same slot and generation lacks is added to it, and the
// rest stays in temp. false when the entry holds another slot's current
// contexts (the shards take these then).
bool GiveKeptClaimed(stZAV_CONTEXT_POOL* pool, unsigned int holds, stZAV_TEMP_CACHE* temp)
{
    stKept& kept = KeptFor(temp->m_ui4CachePos);
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    if (kept.m_pPool != nullptr)
    {
        if (kept.m_pPool == pool && kept.m_ui4Slot == temp->m_ui4CachePos &&
            kept.m_ui4Generation == temp->m_ui4PoolGeneration)
        {
            Merge(kEncrypt, holds, kept, kept.m_encrypt, context.m_encrypt);
            Merge(kDecrypt, holds, kept, kept.m_decrypt, context.m_decrypt);
            if (kept.m_pBlockCipher == nullptr && context.m_pBlockCipher != nullptr)
            {
                kept.m_pBlockCipher = context.m_pBlockCipher;
                context.m_pBlockCipher = nullptr;
                kept.m_ui4Holds |= kBlock;
            }
            return true;
        }
        if (!KeptStale(kept))
            return false;
        FreeKept(&kept);
    }
    kept.m_ui4Slot = temp->m_ui4CachePos;
    kept.m_ui4Generation = temp->m_ui4PoolGeneration;
    kept.m_ui4Holds = holds;
    if ((holds & kEncrypt) != 0)
        kept.m_encrypt = context.m_encrypt;
    else
        kept.m_encrypt.m_pCipherCtx = kept.m_encrypt.m_pChainCtx = nullptr;
    if ((holds & kDecrypt) != 0)
        kept.m_decrypt = context.m_decrypt;
    else
        kept.m_decrypt.m_pCipherCtx = kept.m_decrypt.m_pChainCtx = nullptr;
    kept.m_pBlockCipher = context.m_pBlockCipher;
    kept.m_pPool = pool;
    context.m_encrypt.m_pCipherCtx = context.m_encrypt.m_pChainCtx = nullptr;
    context.m_decrypt.m_pCipherCtx = context.m_decrypt.m_pChainCtx = nullptr;
    context.m_pBlockCipher = nullptr;
    return true;
}

bool GiveKept(stZAV_CONTEXT_POOL* pool, unsigned int holds, stZAV_TEMP_CACHE* temp)
{
    // Registering takes the registry's lock, which a sweep holds while it
    // claims blocks: never under the claim.
    if (!RegisterKept() || !ClaimOwn())
        return false;
    const bool kept = GiveKeptClaimed(pool, holds, temp);
    ReleaseOwn();
    return kept;
}

// The thread's entry for a loaded temp's slot and generation holding at
// least wanted, claimed; null (unclaimed) when there is none.
stKept* ClaimedEntry(stZAV_PROVIDER* provider, const stZAV_TEMP_CACHE* temp, unsigned int wanted)
{
    if (!ClaimOwn())
        return nullptr;
    stKept& kept = KeptFor(temp->m_ui4CachePos);
    if (kept.m_pPool != provider->m_pContextPool || kept.m_ui4Slot != temp->m_ui4CachePos ||
        kept.m_ui4Generation != temp->m_ui4PoolGeneration || (kept.m_ui4Holds & wanted) != wanted)
    {
        ReleaseOwn();
        return nullptr;
    }
    return &kept;
}

} // namespace

stP_CRYPTO_CTX* ZavThreadSlotContext(stZAV_PROVIDER* provider, unsigned int action, const stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || provider->m_pContextPool == nullptr ||
        temp->m_ui1PoolKeyLoaded != 1 || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS ||
        (action != ZAV_ACTION_PROTECT && action != ZAV_ACTION_UNPROTECT))
        return nullptr;
    const unsigned int wanted = Wanted(action);
    stKept* kept = ClaimedEntry(provider, temp, wanted);
    if (kept == nullptr)
        return nullptr;
    return wanted == kEncrypt ? &kept->m_encrypt : &kept->m_decrypt;
}

CFpeBlockCipher* ZavThreadSlotBlockCipher(stZAV_PROVIDER* provider, const stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || provider->m_pContextPool == nullptr ||
        temp->m_ui1PoolKeyLoaded != 1 || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return nullptr;
    stKept* kept = ClaimedEntry(provider, temp, kBlock);
    if (kept == nullptr)
        return nullptr;
    if (kept->m_pBlockCipher == nullptr)
    {
        ReleaseOwn();
        return nullptr;
    }
    return kept->m_pBlockCipher;
}

void ZavEndThreadSlotContext()
{
    if (t_kept.m_bOwnClaim)
        ReleaseOwn();
}

int ZavTakeSlotContexts(stZAV_PROVIDER* provider, unsigned int action, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr)
        return -1;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    if (temp->m_ui1PoolKeyLoaded != 1)
        temp->m_ui4PoolGeneration = 0;
    const unsigned int wanted = Wanted(action);
    if (TakeKept(provider, wanted, temp) || Pop(provider, wanted, temp))
        return 1;
    return CreateCxt(action, &context, &context.m_key);
}

void ZavTakeSlotBlockCipher(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || temp->m_keyCtx.m_pBlockCipher != nullptr)
        return;
    if (temp->m_ui1PoolKeyLoaded != 1)
        temp->m_ui4PoolGeneration = 0;
    if (!TakeKept(provider, kBlock, temp))
        Pop(provider, kBlock, temp);
}

uint32_t ZavSlotGeneration(stZAV_PROVIDER* provider, unsigned int slot)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS)
        return 0;
    return provider->m_pContextPool->m_slots[slot].m_ui4Generation.load(std::memory_order_acquire);
}

namespace
{
inline bool HintIsCurrent(const stSlotDataHint& hint, const stSlot& s, unsigned int slot, unsigned int kind,
                          const char* name)
{
    return hint.m_data != nullptr && hint.m_ui4Slot == slot &&
           hint.m_ui8Version == s.m_ui8DataVersion.load(std::memory_order_acquire) && hint.m_ui4Kind == kind &&
           ZavFieldHoldsText(hint.m_szName, name, false);
}
} // namespace

const void* ZavPeekSlotData(stZAV_PROVIDER* provider, unsigned int slot, unsigned int kind, const char* name)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS || name == nullptr)
        return nullptr;
    const stSlotDataHint& hint = t_dataHints[slot % kDataHints];
    return HintIsCurrent(hint, provider->m_pContextPool->m_slots[slot], slot, kind, name) ? hint.m_data.get()
                                                                                          : nullptr;
}

std::shared_ptr<const void> ZavGetSlotData(stZAV_PROVIDER* provider, unsigned int slot, unsigned int kind,
                                           const char* name, uint32_t* generation)
{
    if (generation != nullptr)
        *generation = 0;
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS ||
        name == nullptr)
        return nullptr;
    stSlot& s = provider->m_pContextPool->m_slots[slot];
    if (generation != nullptr)
        *generation = s.m_ui4Generation.load(std::memory_order_acquire);
    stSlotDataHint& hint = t_dataHints[slot % kDataHints];
    if (HintIsCurrent(hint, s, slot, kind, name))
        return hint.m_data;
    std::shared_ptr<const void> data;
    uint64_t version = 0;
    {
        CPoolLock lock(&s.m_dataLock);
        if (s.m_data == nullptr || s.m_ui4DataKind != kind || !ZavFieldHoldsText(s.m_szDataName, name, false))
            return nullptr;
        data = s.m_data;
        version = s.m_ui8DataVersion.load(std::memory_order_relaxed);
    }
    // The thread's own count keeps one shared reference.
    std::shared_ptr<std::shared_ptr<const void>> holder;
    try
    {
        holder = std::make_shared<std::shared_ptr<const void>>(data);
    }
    catch (const std::bad_alloc&)
    {
        return data;
    }
    std::shared_ptr<const void> own(holder, data.get());
    hint.m_data = own;
    hint.m_ui4Slot = slot;
    hint.m_ui8Version = version;
    hint.m_ui4Kind = kind;
    std::memset(hint.m_szName, 0, sizeof(hint.m_szName));
    std::memcpy(hint.m_szName, name, strnlen(name, kNameSize - 1));
    return own;
}

void ZavSetSlotData(stZAV_PROVIDER* provider, unsigned int slot, uint32_t generation, unsigned int kind,
                    const char* name, std::shared_ptr<const void> data)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS ||
        name == nullptr || generation == 0)
        return;
    std::shared_ptr<const void> old;
    stSlot& s = provider->m_pContextPool->m_slots[slot];
    CPoolLock lock(&s.m_dataLock);
    // a drop bumps the generation before it clears the data under this lock
    if (s.m_ui4Generation.load(std::memory_order_acquire) != generation)
        return;
    old = std::move(s.m_data);
    s.m_data = std::move(data);
    NewDataVersion(s.m_ui8DataVersion);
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
    if (pool != nullptr && holds != 0 && temp->m_ui4PoolGeneration != 0 &&
        temp->m_ui4CachePos < ZAV_CACHE_SLOTS && temp->m_ui1PoolKeyLoaded == 1 &&
        pool->m_slots[temp->m_ui4CachePos].m_ui4Generation.load(std::memory_order_acquire) ==
            temp->m_ui4PoolGeneration &&
        GiveKept(pool, holds, temp))
    {
        // The contexts are the thread's now; what its entry had already is
        // freed.
        if (Holds(context) != 0)
            FreeContexts(&context);
        temp->m_ui4PoolGeneration = 0;
        temp->m_ui1PoolKeyLoaded = 0;
        return;
    }
    GiveToShards(pool, holds, temp);
    // Frees what was not pooled and clears the contexts either way.
    FreeContexts(&context);
    temp->m_ui4PoolGeneration = 0;
    temp->m_ui1PoolKeyLoaded = 0;
}

namespace
{

// Moves temp's contexts into an idle entry of the thread's shard when the
// slot is still at temp's generation; what does not fit stays in temp.
void GiveToShards(stZAV_CONTEXT_POOL* pool, unsigned int holds, stZAV_TEMP_CACHE* temp)
{
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    if (pool != nullptr && holds != 0 && temp->m_ui4PoolGeneration != 0 &&
        temp->m_ui4CachePos < ZAV_CACHE_SLOTS)
    {
        stSlot& slot = pool->m_slots[temp->m_ui4CachePos];
        stShard& shard = slot.m_shards[OwnShard()];
        CPoolLock lock(&shard.m_lock);
        if (slot.m_ui4Generation.load(std::memory_order_relaxed) == temp->m_ui4PoolGeneration &&
            shard.m_ui4Count < kDepth)
        {
            stIdle& idle = shard.m_idle[shard.m_ui4Count++];
            // The generation stands for a loaded key: no copy of it is kept.
            idle.m_ui1Loaded = temp->m_ui1PoolKeyLoaded == 1 ? 1 : 0;
            if (idle.m_ui1Loaded == 0)
                Record(&idle, context.m_key);
            idle.m_ui4Holds = holds;
            idle.m_encrypt = context.m_encrypt;
            idle.m_decrypt = context.m_decrypt;
            idle.m_pBlockCipher = context.m_pBlockCipher;
            context.m_encrypt.m_pCipherCtx = context.m_encrypt.m_pChainCtx = nullptr;
            context.m_decrypt.m_pCipherCtx = context.m_decrypt.m_pChainCtx = nullptr;
            context.m_pBlockCipher = nullptr;
        }
    }
}

} // namespace

unsigned int ZavIdleSlotContexts(stZAV_PROVIDER* provider, unsigned int slot)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS)
        return 0;
    unsigned int count = 0;
    stSlot& s = provider->m_pContextPool->m_slots[slot];
    for (stShard& shard : s.m_shards)
    {
        CPoolLock lock(&shard.m_lock);
        count += shard.m_ui4Count;
    }
    // The threads' own entries count while no call runs.
    const uint32_t generation = s.m_ui4Generation.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> guard(KeptRegistryLock());
    for (stKeptBlock* block : KeptRegistry())
    {
        const bool claimed = ClaimForWalk(block);
        for (const stKept& kept : block->m_kept)
            if (kept.m_pPool == provider->m_pContextPool && kept.m_ui4Slot == slot &&
                kept.m_ui4Generation == generation)
                ++count;
        if (claimed)
            ReleaseBlock(block);
    }
    return count;
}

unsigned int ZavThreadKeptEntries(stZAV_PROVIDER* provider)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr)
        return 0;
    unsigned int count = 0;
    std::lock_guard<std::mutex> guard(KeptRegistryLock());
    for (stKeptBlock* block : KeptRegistry())
    {
        const bool claimed = ClaimForWalk(block);
        for (const stKept& kept : block->m_kept)
            count += kept.m_pPool == provider->m_pContextPool ? 1 : 0;
        if (claimed)
            ReleaseBlock(block);
    }
    return count;
}

namespace
{

void DropSlot(stZAV_CONTEXT_POOL* pool, unsigned int slot)
{
    stSlot& s = pool->m_slots[slot];
    for (stShard& shard : s.m_shards)
        shard.m_lock.Lock();
    for (stShard& shard : s.m_shards)
    {
        for (unsigned int i = 0; i < shard.m_ui4Count; ++i)
            Free(&shard.m_idle[i]);
        shard.m_ui4Count = 0;
    }
    uint32_t next = s.m_ui4Generation.load(std::memory_order_relaxed) + 1;
    if (next == 0)
        next = 1;
    s.m_ui4Generation.store(next, std::memory_order_release);
    for (stShard& shard : s.m_shards)
        shard.m_lock.Unlock();
    std::shared_ptr<const void> old;
    {
        CPoolLock lock(&s.m_dataLock);
        old = std::move(s.m_data);
        NewDataVersion(s.m_ui8DataVersion);
        s.m_ui4DataKind = 0;
    }
}

} // namespace

void ZavDropSlotContexts(stZAV_PROVIDER* provider, unsigned int slot)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr || slot >= ZAV_CACHE_SLOTS)
        return;
    DropSlot(provider->m_pContextPool, slot);
    SweepKept(provider->m_pContextPool);
}

void ZavDropAllSlotContexts(stZAV_PROVIDER* provider)
{
    if (provider == nullptr || provider->m_pContextPool == nullptr)
        return;
    for (unsigned int slot = 0; slot < ZAV_CACHE_SLOTS; ++slot)
        DropSlot(provider->m_pContextPool, slot);
    SweepKept(provider->m_pContextPool);
}
