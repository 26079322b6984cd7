#include "zavcache.h"

#include <openssl/crypto.h>

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "ppolicyshm.h"
#include "preturninfo.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "zavcontextpool.h"
#include "zavfieldtext.h"
#include "zavkeycontext.h"
#include "zavpolicylock.h"
#include "zavtempcache.h"
#include "zavtokenprovider.h"

namespace
{

constexpr unsigned int kMaxRecordedUserName = 255;
static_assert(sizeof(stZAV_FIRST_CALL_ENTRY::m_achUserName) == kMaxRecordedUserName + 1,
              "a recorded user name fits its entry with its terminator");

// Frees both cipher contexts of a context, whichever exist, and wipes it.
void Release(stZAV_KEY_CONTEXT* context)
{
    P_CleanupCryptoCtx(&context->m_encrypt);
    P_CleanupCryptoCtx(&context->m_decrypt);
    ZavFreeBlockCipher(context);
    UnloadContextCache(context);
    OPENSSL_cleanse(context, sizeof(*context));
}

// A session key holds action, function and data type in a byte each: a call
// whose values do not fit is evaluated in full every time.
bool Recordable(const stZAV_REQUEST* request)
{
    return strnlen(request->m_szUserName, sizeof(request->m_szUserName)) <= kMaxRecordedUserName &&
           (request->m_ui4Action | request->m_ui4Function | request->m_ui4DataType) <= 0xFF;
}

const char* SideName(const stZAV_REQUEST* request, int oldSide)
{
    return oldSide == 1 ? request->m_szOldDataElementName : request->m_szDataElementName;
}

// The rights the decision of a side tests: a reprotect asks for reprotect
// access but tests other rights on each side.
inline uint8_t TestedRights(const stZAV_REQUEST* request, int oldSide)
{
    if (request->m_ui4Action == ZAV_ACTION_REPROTECT)
        return oldSide == 1 ? ZAV_OP_REPROTECT | ZAV_OP_UNPROTECT : ZAV_OP_PROTECT | ZAV_OP_REPROTECT;
    return static_cast<uint8_t>(request->m_ui4AccessRequest & 0xFF);
}

inline bool KindHolds(const stZAV_FIRST_CALL_ENTRY& entry, const stZAV_REQUEST* request, int oldSide)
{
    return entry.m_ui1AccessRequest == TestedRights(request, oldSide) && entry.m_ui1Action == request->m_ui4Action &&
           entry.m_ui1Function == request->m_ui4Function && entry.m_ui1DataType == request->m_ui4DataType;
}

// A request's text as Probe would record it in a field of N bytes, in words
// up to the one with its terminator (the bytes after it masked off): an
// entry holds the same text when its bytes through that terminator are
// these. A text that fills the field has no terminator and is compared
// whole.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte of a word is its lowest");
template <size_t N>
struct stProbeText
{
    static_assert(N % 8 == 0, "whole words");
    uint64_t m_aui8Words[N / 8];
    unsigned int m_ui4Words = 0;
    uint64_t m_ui8LastMask = ~0ULL;
    bool m_bFull = false; // no terminator within the field

    explicit stProbeText(const char* text)
    {
        constexpr uint64_t kLow = 0x0101010101010101ULL;
        constexpr uint64_t kHigh = 0x8080808080808080ULL;
        for (size_t i = 0; i < N; i += 8)
        {
            uint64_t word = 0;
            std::memcpy(&word, text + i, 8);
            m_aui8Words[m_ui4Words++] = word;
            // the lowest flagged byte is the text's first zero byte
            const uint64_t zero = (word - kLow) & ~word & kHigh;
            if (zero != 0)
            {
                const unsigned int last = static_cast<unsigned int>(__builtin_ctzll(zero)) / 8;
                m_ui8LastMask = last == 7 ? ~0ULL : (1ULL << (8 * (last + 1))) - 1;
                return;
            }
        }
        m_bFull = true;
    }

    bool In(const char (&entry)[N]) const
    {
        const unsigned int last = m_ui4Words - 1;
        for (unsigned int k = 0; k < last; ++k)
        {
            uint64_t word = 0;
            std::memcpy(&word, entry + 8 * k, 8);
            if (word != m_aui8Words[k])
                return false;
        }
        uint64_t word = 0;
        std::memcpy(&word, entry + 8 * last, 8);
        return ((word ^ m_aui8Words[last]) & m_ui8LastMask) == 0;
    }
};

// Every change of any first-call table moves this on (under the exclusive
// side of its policy lock); a lookup under either side sees the count of the
// last change.
std::atomic<uint64_t> g_entriesChanged{1};

void EntriesChanged()
{
    g_entriesChanged.fetch_add(1, std::memory_order_relaxed);
}

// The slot this thread's last lookup found, and the tables as they were
// then. While no table changed, a request that the slot holds would be
// found there again by the full lookup, as no entry before it held it.
struct stLookupHint
{
    const stZAV_PROVIDER_CACHE* m_pCache = nullptr;
    uint64_t m_ui8Changed = 0;
    unsigned int m_ui4Slot = 0;
};
thread_local stLookupHint t_hint;

inline __attribute__((always_inline))
bool EntryHolds(const stZAV_FIRST_CALL_ENTRY& entry, const stZAV_REQUEST* request, int oldSide)
{
    return entry.m_ui4RequestNumber == request->m_ui4RequestNumber &&
           entry.m_ui4SessionId == request->m_ui4SessionId &&
           entry.m_ui4SecurityCoordinateId == request->m_ui4SecurityCoordinateId && KindHolds(entry, request, oldSide) &&
           ZavFieldHoldsText(entry.m_achDataElementName, SideName(request, oldSide), true) &&
           ZavFieldHoldsText(entry.m_achUserName, request->m_szUserName, false);
}

// The lookup of GetIfFirstCallFromCache, trying this thread's last slot
// first.
inline __attribute__((always_inline))
void FindSession(const stZAV_PROVIDER_CACHE* cache, const stZAV_REQUEST* request, int oldSide, unsigned char* found,
                 stZAV_TEMP_CACHE* temp)
{
    const uint64_t changed = g_entriesChanged.load(std::memory_order_relaxed);
    const stLookupHint hint = t_hint;
    if (hint.m_pCache == cache && hint.m_ui8Changed == changed && hint.m_ui4Slot < cache->m_ui4EntryCount &&
        hint.m_ui4Slot < ZAV_CACHE_SLOTS && EntryHolds(cache->m_entries[hint.m_ui4Slot], request, oldSide))
    {
        temp->m_ui4CachePos = hint.m_ui4Slot;
        temp->m_ui1Recorded = 1;
        *found = 1;
        return;
    }
    GetIfFirstCallFromCache(cache, request, oldSide, found, temp);
    if (*found == 1)
        t_hint = stLookupHint{cache, changed, temp->m_ui4CachePos};
}

stZAV_FIRST_CALL_ENTRY Probe(const stZAV_REQUEST* request, int oldSide)
{
    stZAV_FIRST_CALL_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.m_ui4RequestNumber = request->m_ui4RequestNumber;
    entry.m_ui4SessionId = request->m_ui4SessionId;
    entry.m_ui1AccessRequest = TestedRights(request, oldSide);
    entry.m_ui1Action = static_cast<uint8_t>(request->m_ui4Action);
    entry.m_ui1Function = static_cast<uint8_t>(request->m_ui4Function);
    entry.m_ui1DataType = static_cast<uint8_t>(request->m_ui4DataType);
    std::memcpy(entry.m_achUserName, request->m_szUserName,
                strnlen(request->m_szUserName, sizeof(entry.m_achUserName)));
    const char* name = SideName(request, oldSide);
    std::memcpy(entry.m_achDataElementName, name, strnlen(name, sizeof(entry.m_achDataElementName)));
    entry.m_ui4SecurityCoordinateId = request->m_ui4SecurityCoordinateId;
    return entry;
}

// The policy's time stamp and lock bit, read under one unit of the policy
// semaphore taken through the call's record (a cancelled call gives it back).
struct stPolicySnapshot
{
    int m_i4Rc = 0; // 1 when read
    uint32_t m_ui4Stamp = 0;
    bool m_bLocked = false;
};

// With the policy's user-name case setting 1 the request's user name
// (when given) is folded to upper case under the same unit: the call's
// lookups, its session and its audit records then use that form.
void FoldUserName(stZAV_REQUEST* request)
{
    for (char& c : request->m_szUserName)
    {
        if (c == '\0')
            break;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

inline __attribute__((always_inline))
stPolicySnapshot ReadPolicy(stZAV_HELD_LOCKS* held, stZAV_ACTION_RESULT* result, char* message,
                            stZAV_REQUEST* request = nullptr)
{
    stPolicySnapshot snapshot;
    const auto* header = static_cast<const stP_POLICY_HEADER*>(held->m_pProvider->m_pPolicyShare);
    if (header == nullptr)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        P_setInfoMessage("Shared memory is not initialized", message);
        snapshot.m_i4Rc = -12;
        return snapshot;
    }
    snapshot.m_i4Rc = ZavTakePolicyUnit(held, message);
    if (snapshot.m_i4Rc != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        return snapshot;
    }
    snapshot.m_ui4Stamp = header->m_ui4Timestamp;
    snapshot.m_bLocked = (header->m_ui4LockingMode & 1) != 0;
    const bool fold = request != nullptr && header->m_ui4UserNameFolding == 1;
    ZavGivePolicyUnit(held, nullptr);
    if (fold)
        FoldUserName(request);
    return snapshot;
}

// Whether the call holds the policy lock shared only: it may read the
// caches, never change them.
bool SharedOnly(const stZAV_HELD_LOCKS* held)
{
    return held->m_ui4PolicyShared > 0 && held->m_ui4PolicyMutex == 0;
}

// Every call runs this, cached or not: a decision taken under an older
// policy, or before the policy was locked, must not be used. The snapshot
// may have been read before the policy lock was taken, so that the
// semaphore is never waited for inside the lock; a publication after it is
// seen by the next call. Runs under the policy lock; a new policy under the
// shared side gives ZAV_RC_RETRY_EXCLUSIVE, as only the exclusive side may
// reset the caches.
inline __attribute__((always_inline))
int CheckPolicy(stZAV_HELD_LOCKS* held, const stPolicySnapshot* early, stZAV_ACTION_RESULT* result, char* message,
                bool* changed)
{
    *changed = false;
    if (held == nullptr || held->m_pProvider == nullptr || result == nullptr)
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    result->m_ui4LogReturnCode = ZAV_LRC_SUCCESS;
    const stPolicySnapshot snapshot = early != nullptr ? *early : ReadPolicy(held, result, message);
    if (snapshot.m_i4Rc != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        if (early != nullptr && snapshot.m_i4Rc == -12)
            P_setInfoMessage("Shared memory is not initialized", message);
        return snapshot.m_i4Rc;
    }
    int rc = 1;
    if (snapshot.m_ui4Stamp != provider->m_ui4PolicyTimeStamp)
    {
        if (SharedOnly(held))
            return ZAV_RC_RETRY_EXCLUSIVE;
        rc = ResetZavProviderCache(provider, message);
        provider->m_ui4PolicyTimeStamp = snapshot.m_ui4Stamp;
        *changed = true;
        if (rc != 1)
            return rc;
    }
    if (snapshot.m_bLocked)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_POLICY_LOCKED;
        P_setInfoMessage("Policy locked", message);
        return -47;
    }
    return 1;
}

} // namespace

int UnloadContextCache(stZAV_KEY_CONTEXT* context)
{
    if (context == nullptr)
        return -1;
    std::memset(context->m_szDataElementName, 0, sizeof(context->m_szDataElementName));
    std::memset(context->m_szTokenElementName, 0, sizeof(context->m_szTokenElementName));
    context->m_ui4KeyIdFormat = 0;
    context->m_ui4CurrentKeyId = 0;
    context->m_ui4AlphabetFormat = 0;
    return zavUnloadKey(&context->m_key);
}

int CheckAndResetPolicy(stZAV_HELD_LOCKS* held, stZAV_ACTION_RESULT* result, char* message)
{
    bool changed = false;
    return CheckPolicy(held, nullptr, result, message, &changed);
}

int CheckAndResetPolicyAtUnknownCall(stZAV_HELD_LOCKS* held, stZAV_ACTION_RESULT* result, char* message)
{
    bool changed = false;
    const int rc = CheckPolicy(held, nullptr, result, message, &changed);
    return rc == 1 && changed ? -41 : rc;
}

int CheckAndResetPolicy(stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 0;
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    rc = CheckAndResetPolicy(&held, result, message);
    pthread_cleanup_pop(1);
    return rc;
}

int CheckAndResetPolicyAtUnknownCall(stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 0;
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    rc = CheckAndResetPolicyAtUnknownCall(&held, result, message);
    pthread_cleanup_pop(1);
    return rc;
}

int FlushAllContextInCache(stZAV_PROVIDER_CACHE* cache, char* message)
{
    if (cache == nullptr)
        return -1;
    (void)message;
    for (stZAV_KEY_CONTEXT& context : cache->m_keyContexts)
        Release(&context);
    for (stZAV_KEY_CONTEXT& context : cache->m_keyIdContexts)
        Release(&context);
    return 1;
}

int FlushKeyIdContextInCache(stZAV_PROVIDER_CACHE* cache, char* message)
{
    if (cache == nullptr)
        return -1;
    (void)message;
    cache->m_ui4KeyIdContextCount = 0;
    for (stZAV_KEY_CONTEXT& context : cache->m_keyIdContexts)
        Release(&context);
    return 1;
}

int ClearZavProviderCache(stZAV_PROVIDER_CACHE* cache, char* message)
{
    if (cache == nullptr)
        return -1;
    const int rc = FlushAllContextInCache(cache, message);
    EntriesChanged();
    cache->m_ui4WritePos = 0;
    cache->m_ui4EntryCount = 0;
    cache->m_ui4KeyIdContextCount = 0;
    OPENSSL_cleanse(&cache->m_user, sizeof(cache->m_user));
    std::memset(cache->m_access, 0, sizeof(cache->m_access));
    return rc;
}

int ResetZavProviderCache(stZAV_PROVIDER* provider, char* message)
{
    if (provider == nullptr)
        return -1;
    const int rc = ClearZavProviderCache(&provider->m_cache, message);
    std::memset(provider->m_aui1SlotUserIsAuthorized, 0, sizeof(provider->m_aui1SlotUserIsAuthorized));
    zavResetTokenLink(provider);
    ZavDropAllSlotContexts(provider);
    return rc;
}

int GetIfFirstCallFromCache(const stZAV_PROVIDER_CACHE* cache, const stZAV_REQUEST* request, int oldSide,
                            unsigned char* found, stZAV_TEMP_CACHE* temp)
{
    if (cache == nullptr || request == nullptr || found == nullptr || temp == nullptr)
        return -1;
    *found = 0;
    // The request is compared with each entry in place, as Probe would
    // record it, numbers first. A user name that fills its entry's field is
    // not recorded, so matches none.
    const stProbeText<sizeof(stZAV_FIRST_CALL_ENTRY::m_achUserName)> user(request->m_szUserName);
    if (user.m_bFull)
        return 1;
    const stProbeText<sizeof(stZAV_FIRST_CALL_ENTRY::m_achDataElementName)> name(SideName(request, oldSide));
    const uint32_t number = request->m_ui4RequestNumber;
    const uint32_t session = request->m_ui4SessionId;
    const uint32_t coordinate = request->m_ui4SecurityCoordinateId;
    const unsigned int count =
        cache->m_ui4EntryCount < ZAV_CACHE_SLOTS ? cache->m_ui4EntryCount : ZAV_CACHE_SLOTS;
    for (unsigned int i = 0; i < count; ++i)
    {
        const stZAV_FIRST_CALL_ENTRY& entry = cache->m_entries[i];
        if (entry.m_ui4RequestNumber == number && entry.m_ui4SessionId == session &&
            entry.m_ui4SecurityCoordinateId == coordinate && KindHolds(entry, request, oldSide) &&
            name.In(entry.m_achDataElementName) && user.In(entry.m_achUserName))
        {
            temp->m_ui4CachePos = i;
            temp->m_ui1Recorded = 1;
            *found = 1;
            break;
        }
    }
    return 1;
}

int SetFirstCallInCache(stZAV_PROVIDER_CACHE* cache, const stZAV_REQUEST* request, int oldSide, char* message,
                        stZAV_TEMP_CACHE* temp)
{
    if (cache == nullptr || request == nullptr || temp == nullptr)
        return -1;
    (void)message;
    if (cache->m_ui4WritePos >= ZAV_CACHE_SLOTS)
        cache->m_ui4WritePos = 0;
    const unsigned int slot = cache->m_ui4WritePos;
    // Whatever the slot held belongs to the session it held before: the new
    // session must never find that key or access entry under its own name.
    Release(&cache->m_keyContexts[slot]);
    std::memset(&cache->m_access[slot], 0, sizeof(cache->m_access[slot]));
    EntriesChanged();
    cache->m_entries[slot] = Probe(request, oldSide);
    temp->m_ui4CachePos = slot;
    temp->m_ui1Recorded = 1;
    ++cache->m_ui4WritePos;
    if (cache->m_ui4EntryCount < ZAV_CACHE_SLOTS)
        ++cache->m_ui4EntryCount;
    return 1;
}

int ClearFirstCallInCache(stZAV_PROVIDER_CACHE* cache, unsigned int slot)
{
    if (cache == nullptr || slot >= ZAV_CACHE_SLOTS)
        return -1;
    EntriesChanged();
    std::memset(&cache->m_entries[slot], 0, sizeof(cache->m_entries[slot]));
    if (cache->m_ui4WritePos > 0)
        --cache->m_ui4WritePos;
    if (cache->m_ui4EntryCount > 0)
        --cache->m_ui4EntryCount;
    return 1;
}

int FindKeyIDContextInCache(const stZAV_PROVIDER_CACHE* cache, unsigned int keyId, stZAV_KEY_CONTEXT* context)
{
    if (cache == nullptr || context == nullptr)
        return -1;
    const unsigned int count =
        cache->m_ui4KeyIdContextCount < ZAV_CACHE_SLOTS ? cache->m_ui4KeyIdContextCount : ZAV_CACHE_SLOTS;
    for (unsigned int i = 0; i < count; ++i)
    {
        // A cleared entry keeps its place in the table but holds no key.
        const stZAV_KEY_CONTEXT& candidate = cache->m_keyIdContexts[i];
        if (candidate.m_key.m_ui4KeyId == keyId && candidate.m_key.m_key.m_ui4Length != 0)
        {
            std::memcpy(context, &candidate, sizeof(*context));
            return 1;
        }
    }
    return -8;
}

int SetKeyIDContextInCache(stZAV_PROVIDER_CACHE* cache, const stZAV_TEMP_CACHE* temp,
                           stZAV_KEY_CONTEXT context)
{
    if (cache == nullptr || temp == nullptr)
        return -1;
    if (cache->m_ui4KeyIdContextCount >= ZAV_CACHE_SLOTS)
        return -16;
    stZAV_KEY_CONTEXT& target = cache->m_keyIdContexts[cache->m_ui4KeyIdContextCount];
    // Never overwrite live cipher contexts: they would leak.
    Release(&target);
    std::memcpy(&target, &context, sizeof(context));
    ++cache->m_ui4KeyIdContextCount;
    OPENSSL_cleanse(&context, sizeof(context));
    return 1;
}

int ClearKeyIDContextInCache(stZAV_PROVIDER_CACHE* cache, char* message, const stZAV_TEMP_CACHE* temp)
{
    if (cache == nullptr || temp == nullptr || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return -1;
    (void)message;
    Release(&cache->m_keyIdContexts[temp->m_ui4CachePos]);
    return 1;
}

int LoadTempCache(const stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return -1;
    const unsigned int s = temp->m_ui4CachePos;
    temp->m_ui4DataElementId = provider->m_aui4SlotDataElementId[s];
    temp->m_ui4NoAccessOperation = provider->m_aui4SlotNoAccessOperation[s];
    temp->m_ui1UserIsAuthorized = provider->m_aui1SlotUserIsAuthorized[s];
    temp->m_ui4LogReturnCode = provider->m_aui4SlotLogReturnCode[s];
    // Texts up to their terminator and the key's used bytes only: nothing
    // reads past them, and a fresh temp is zero there. The live part after
    // the identity is cleared.
    const stZAV_USER_ID& user = provider->m_cache.m_user;
    temp->m_userAuth.m_user.m_ui4NameHash = user.m_ui4NameHash;
    ZavCopyFieldText(temp->m_userAuth.m_user.m_szName, user.m_szName);
    temp->m_userAuth.m_access = provider->m_cache.m_access[s];
    const stZAV_KEY_CONTEXT& slot = provider->m_cache.m_keyContexts[s];
    const uint32_t length = slot.m_key.m_key.m_ui4Length;
    const size_t used = length < sizeof(slot.m_key.m_key.m_abData) ? length : sizeof(slot.m_key.m_key.m_abData);
    constexpr size_t kKeyBytesAt = offsetof(stZAV_KEY_CONTEXT, m_key) + offsetof(stP_KEY, m_key) +
                                   offsetof(stP_BLOB, m_abData);
    auto* context = reinterpret_cast<unsigned char*>(&temp->m_keyCtx);
    ZavCopy(context, &slot, kKeyBytesAt + used);
    // Everything after the identity (the cipher contexts and the block
    // cipher) in one out-of-line zero rather than string stores per part.
    ZavZero(context + ZAV_KEY_CONTEXT_IDENTITY_SIZE, sizeof(stZAV_KEY_CONTEXT) - ZAV_KEY_CONTEXT_IDENTITY_SIZE);
    // The slot's key and its pool generation change together, under the
    // exclusive side of the policy lock, and the caller holds the lock: the
    // pairs of this generation are this key's.
    temp->m_ui4PoolGeneration = ZavSlotGeneration(const_cast<stZAV_PROVIDER*>(provider), s);
    temp->m_ui1PoolKeyLoaded = temp->m_ui4PoolGeneration != 0 ? 1 : 0;
    return 1;
}

int LoadTokenDecision(const stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return -1;
    const unsigned int s = temp->m_ui4CachePos;
    const stZAV_KEY_CONTEXT& slot = provider->m_cache.m_keyContexts[s];
    if (slot.m_key.m_eAlgorithm != QID_TOKEN || slot.m_key.m_key.m_ui4Length != 0)
        return 0;
    temp->m_ui4DataElementId = provider->m_aui4SlotDataElementId[s];
    temp->m_ui4NoAccessOperation = provider->m_aui4SlotNoAccessOperation[s];
    temp->m_ui1UserIsAuthorized = provider->m_aui1SlotUserIsAuthorized[s];
    temp->m_ui4LogReturnCode = provider->m_aui4SlotLogReturnCode[s];
    temp->m_userAuth.m_access = provider->m_cache.m_access[s];
    temp->m_keyCtx.m_key.m_eAlgorithm = slot.m_key.m_eAlgorithm;
    std::memcpy(temp->m_keyCtx.m_szTokenElementName, slot.m_szTokenElementName,
                sizeof(slot.m_szTokenElementName));
    return 1;
}

int SaveTempCache(stZAV_PROVIDER* provider, const stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || temp == nullptr || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return -1;
    const unsigned int s = temp->m_ui4CachePos;
    stZAV_KEY_CONTEXT& slot = provider->m_cache.m_keyContexts[s];
    Release(&slot);
    ZavDropSlotContexts(provider, s);
    provider->m_aui4SlotDataElementId[s] = temp->m_ui4DataElementId;
    provider->m_aui4SlotNoAccessOperation[s] = temp->m_ui4NoAccessOperation;
    provider->m_aui1SlotUserIsAuthorized[s] = temp->m_ui1UserIsAuthorized;
    provider->m_aui4SlotLogReturnCode[s] = temp->m_ui4LogReturnCode;
    provider->m_cache.m_user = temp->m_userAuth.m_user;
    provider->m_cache.m_access[s] = temp->m_userAuth.m_access;
    std::memcpy(&slot, &temp->m_keyCtx, ZAV_KEY_CONTEXT_IDENTITY_SIZE);
    return 1;
}

void ZavKeepDecision(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp, bool keep)
{
    if (provider == nullptr || temp == nullptr || temp->m_ui1Recorded != 1 || temp->m_ui4CachePos >= ZAV_CACHE_SLOTS)
        return;
    if (keep)
    {
        SaveTempCache(provider, temp);
        return;
    }
    const unsigned int s = temp->m_ui4CachePos;
    // A zeroed entry has no data element name, which every call has.
    EntriesChanged();
    std::memset(&provider->m_cache.m_entries[s], 0, sizeof(provider->m_cache.m_entries[s]));
    Release(&provider->m_cache.m_keyContexts[s]);
    std::memset(&provider->m_cache.m_access[s], 0, sizeof(provider->m_cache.m_access[s]));
    ZavDropSlotContexts(provider, s);
    provider->m_aui4SlotDataElementId[s] = 0;
    provider->m_aui4SlotNoAccessOperation[s] = 0;
    provider->m_aui1SlotUserIsAuthorized[s] = 0;
    provider->m_aui4SlotLogReturnCode[s] = ZAV_LRC_PERMISSION_DENIED;
    temp->m_ui1Recorded = 0;
}

namespace
{

int TakeMutex(stZAV_HELD_LOCKS* held, int lock, stZAV_ACTION_RESULT* result, char* message)
{
    if (lock == 0)
        return 1;
    const int rc = ZavLockPolicyMutex(held);
    if (rc != 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        P_setInfoMessage("Failed to acquire policy mutex", message);
        return rc == 0 ? -12 : rc;
    }
    return 1;
}

// Records the session in the slot at the write position; until the call's
// evaluation saves its decision there, the slot refuses.
int Record(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp, int oldSide,
           char* message)
{
    const int rc = SetFirstCallInCache(&provider->m_cache, request, oldSide, message, temp);
    if (rc != 1)
    {
        P_setInfoMessage("Failed to set first call in cache", message);
        return rc;
    }
    const unsigned int s = temp->m_ui4CachePos;
    ZavDropSlotContexts(provider, s);
    provider->m_aui4SlotDataElementId[s] = 0;
    provider->m_aui4SlotNoAccessOperation[s] = 0;
    provider->m_aui1SlotUserIsAuthorized[s] = 0;
    provider->m_aui4SlotLogReturnCode[s] = ZAV_LRC_PERMISSION_DENIED;
    return rc;
}

int ResetAndRecord(stZAV_HELD_LOCKS* held, const stPolicySnapshot* early, stZAV_REQUEST* request,
                   stZAV_TEMP_CACHE* temp, int oldSide, stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    if (SharedOnly(held))
        return ZAV_RC_RETRY_EXCLUSIVE;
    request->m_ui4FirstCallState = 0;
    bool changed = false;
    int rc = CheckPolicy(held, early, result, message, &changed);
    if (rc != 1)
    {
        if (rc != -47)
            P_setInfoMessage("Failed to reset policy", message);
        return rc;
    }
    if (!Recordable(request))
        return rc;
    return Record(provider, request, temp, oldSide, message);
}

// A follow-up call of a recorded session: the policy is checked as on a first
// call. After a new policy the caches are empty, so the session is recorded
// anew and evaluated in full (state 0).
inline __attribute__((always_inline))
int CheckFollowUp(stZAV_HELD_LOCKS* held, const stPolicySnapshot* early, stZAV_REQUEST* request,
                  stZAV_TEMP_CACHE* temp, int oldSide, stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    request->m_ui4FirstCallState = 1;
    bool changed = false;
    const int rc = CheckPolicy(held, early, result, message, &changed);
    if (rc != 1 || !changed)
        return rc;
    request->m_ui4FirstCallState = 0;
    return Recordable(request) ? Record(provider, request, temp, oldSide, message) : 1;
}

bool Usable(const stZAV_HELD_LOCKS* held, const stZAV_REQUEST* request, const stZAV_TEMP_CACHE* temp,
            const stZAV_ACTION_RESULT* result)
{
    return held != nullptr && held->m_pProvider != nullptr && request != nullptr && temp != nullptr &&
           result != nullptr;
}

inline __attribute__((always_inline))
int NoFirstCallSupportBody(stZAV_HELD_LOCKS* held, const stPolicySnapshot* early, stZAV_REQUEST* request,
                           stZAV_TEMP_CACHE* temp, int oldSide, stZAV_ACTION_RESULT* result, char* message)
{
    unsigned char found = 0;
    FindSession(&held->m_pProvider->m_cache, request, oldSide, &found, temp);
    if (found == 0)
        return ResetAndRecord(held, early, request, temp, oldSide, result, message);
    return CheckFollowUp(held, early, request, temp, oldSide, result, message);
}

int FirstCallSupportBody(stZAV_HELD_LOCKS* held, const stPolicySnapshot* early, stZAV_REQUEST* request,
                         stZAV_TEMP_CACHE* temp, int oldSide, stZAV_ACTION_RESULT* result, char* message)
{
    int rc = 1;
    if (request->m_ui1SingleSlot == 1)
    {
        temp->m_ui1Recorded = temp->m_ui4CachePos < ZAV_CACHE_SLOTS ? 1 : 0;
        if (request->m_ui4FirstCallState != 0)
        {
            // No session is recorded: a new policy only sends the call back
            // to a full evaluation.
            bool changed = false;
            rc = CheckPolicy(held, early, result, message, &changed);
            if (rc != 1 || !changed)
                return rc;
            request->m_ui4FirstCallState = 0;
            return 1;
        }
        // The evaluation that follows saves into the slot.
        if (SharedOnly(held))
            return ZAV_RC_RETRY_EXCLUSIVE;
        bool changed = false;
        rc = CheckPolicy(held, early, result, message, &changed);
        if (rc != 1 && rc != -47)
            P_setInfoMessage("Failed to reset policy", message);
        return rc;
    }
    if (request->m_ui4FirstCallState != 0)
    {
        unsigned char found = 0;
        FindSession(&held->m_pProvider->m_cache, request, oldSide, &found, temp);
        if (found == 1)
            return CheckFollowUp(held, early, request, temp, oldSide, result, message);
        // No slot holds a decision for this session: never run on a guess.
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        P_setInfoMessage("Failed to get session from cache", message);
        return -8;
    }
    return ResetAndRecord(held, early, request, temp, oldSide, result, message);
}

// The unit is taken and given back before the lock: the lock then covers
// only the session lookup and the slot. A cached call of a recorded session
// under an unchanged policy is served under the shared side; whatever has to
// change the caches starts again under the exclusive side, and checks again
// what it saw.
// Body: what the first-call handling does once the lock is held.
template <int (*Body)(stZAV_HELD_LOCKS*, const stPolicySnapshot*, stZAV_REQUEST*, stZAV_TEMP_CACHE*, int,
                      stZAV_ACTION_RESULT*, char*)>
int RunFirstCall(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp,
                 int oldSide, int lock, stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    stPolicySnapshot snapshot;
    const stPolicySnapshot* early = nullptr;
    if (lock != 0)
    {
        snapshot = ReadPolicy(held, result, message, request);
        early = &snapshot;
    }
    // A thread that holds the lock exclusively already nests in that hold
    // here (ZavLockPolicyShared), as it would below.
    if (lock == 1 && snapshot.m_i4Rc == 1 && provider->m_pPolicyLock != nullptr && held->m_ui4PolicyMutex == 0 &&
        held->m_ui4PolicyShared == 0 && request->m_ui4FirstCallState != 0)
    {
        const uint32_t state = request->m_ui4FirstCallState;
        const uint32_t slot = temp->m_ui4CachePos;
        if (ZavLockPolicyShared(held) == 1)
        {
            const int rc = Body(held, early, request, temp, oldSide, result, message);
            if (rc != ZAV_RC_RETRY_EXCLUSIVE)
                return rc;
            ZavUnlockPolicyMutex(held);
            request->m_ui4FirstCallState = state;
            temp->m_ui4CachePos = slot;
        }
    }
    const int rc = TakeMutex(held, lock, result, message);
    if (rc != 1)
        return rc;
    return Body(held, early, request, temp, oldSide, result, message);
}

} // namespace

int GetFirstCallForNoFirstCallSupport(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp,
                                      int oldSide, int lock, stZAV_ACTION_RESULT* result, char* message)
{
    if (!Usable(held, request, temp, result))
        return -1;
    return RunFirstCall<NoFirstCallSupportBody>(held, request, temp, oldSide, lock, result, message);
}

int GetFirstCallForFirstCallSupport(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp,
                                    int oldSide, int lock, stZAV_ACTION_RESULT* result, char* message)
{
    if (!Usable(held, request, temp, result))
        return -1;
    return RunFirstCall<FirstCallSupportBody>(held, request, temp, oldSide, lock, result, message);
}
