/*
 * Holds the accessors of the per-call temp cache and the bookkeeping of the locks a call holds. A
 * call fills the cache with its slot, decision and key, reads them back while it works, and clears
 * it at the end. Each lock or semaphore unit taken here is counted in the call's held record only
 * after the take succeeded, so the cleanup can give back what is still held. The functions that
 * return a status use 1 for success and -1 for bad arguments or nothing to release; the lock
 * functions add 0 for a failed lock call.
 */
#include "zavtempcache.h"

#include <openssl/crypto.h>

#include <cstring>

#include "pthreading.h"
#include "zavpolicylock.h"

// A plain memset, which a compiler may drop for memory that is not read again; key bytes are wiped
// with OPENSSL_cleanse instead, as in ClearTempCache.
void ZavZero(void* data, size_t n)
{
    std::memset(data, 0, n);
}

// The two ranges must not overlap, as memcpy requires.
void ZavCopy(void* to, const void* from, size_t n)
{
    std::memcpy(to, from, n);
}

int SetCachePos(stZAV_TEMP_CACHE* temp, unsigned int slot)
{
    // Slots index the provider's arrays of 128 entries: 127 is accepted, 128 is refused and the
    // former slot stays.
    if (temp == nullptr || slot >= ZAV_CACHE_SLOTS)
        return -1;
    temp->m_ui4CachePos = slot;
    return 1;
}

int GetCachePos(const stZAV_TEMP_CACHE* temp, unsigned int* slot)
{
    if (temp == nullptr || slot == nullptr)
        return -1;
    *slot = temp->m_ui4CachePos;
    return 1;
}

int SetLogReturnCode(stZAV_TEMP_CACHE* temp, unsigned int code)
{
    if (temp == nullptr)
        return -1;
    temp->m_ui4LogReturnCode = code;
    return 1;
}

int GetLogReturnCode(const stZAV_TEMP_CACHE* temp, stZAV_ACTION_RESULT* result)
{
    if (temp == nullptr || result == nullptr)
        return -1;
    result->m_ui4LogReturnCode = temp->m_ui4LogReturnCode;
    return 1;
}

int SetUserIsAuthorized(stZAV_TEMP_CACHE* temp, uint8_t flag)
{
    if (temp == nullptr)
        return -1;
    temp->m_ui1UserIsAuthorized = flag;
    return 1;
}

int GetUserIsAuthorized(const stZAV_TEMP_CACHE* temp, uint8_t* flag)
{
    if (temp == nullptr || flag == nullptr)
        return -1;
    *flag = temp->m_ui1UserIsAuthorized;
    return 1;
}

int SetNoAccessOperation(stZAV_TEMP_CACHE* temp, unsigned int value)
{
    if (temp == nullptr)
        return -1;
    temp->m_ui4NoAccessOperation = value;
    return 1;
}

int GetNoAccessOperation(const stZAV_TEMP_CACHE* temp, unsigned int* value)
{
    if (temp == nullptr || value == nullptr)
        return -1;
    *value = temp->m_ui4NoAccessOperation;
    return 1;
}

int SetDataElementID(stZAV_TEMP_CACHE* temp, unsigned int id)
{
    if (temp == nullptr)
        return -1;
    temp->m_ui4DataElementId = id;
    return 1;
}

int GetDataElementID(const stZAV_TEMP_CACHE* temp, unsigned int* id)
{
    if (temp == nullptr || id == nullptr)
        return -1;
    *id = temp->m_ui4DataElementId;
    return 1;
}

int GetAlgorithmFromTempCache(const stZAV_TEMP_CACHE* temp)
{
    // A null cache reads as 0, the same value a zeroed cache gives, so callers cannot tell the two
    // apart.
    return temp == nullptr ? 0 : static_cast<int>(temp->m_keyCtx.m_key.m_eAlgorithm);
}

unsigned int GetKeyIDFormatFromTempCache(const stZAV_TEMP_CACHE* temp)
{
    return temp == nullptr ? 0 : temp->m_keyCtx.m_ui4KeyIdFormat;
}

unsigned int GetCurrentKeyIDFromTempCache(const stZAV_TEMP_CACHE* temp)
{
    return temp == nullptr ? 0 : temp->m_keyCtx.m_ui4CurrentKeyId;
}

int SetKeyCtx(stZAV_TEMP_CACHE* temp, const stZAV_KEY_CONTEXT* context)
{
    if (temp == nullptr || context == nullptr)
        return -1;
    // The copy is bytewise, so both contexts then hold the same m_pBlockCipher pointer and cipher
    // state, and only one of them may free these. The address test avoids a memcpy onto itself.
    if (&temp->m_keyCtx != context)
        std::memcpy(&temp->m_keyCtx, context, sizeof(*context));
    return 1;
}

int GetKeyCtx(const stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* context)
{
    if (temp == nullptr || context == nullptr)
        return -1;
    if (&temp->m_keyCtx != context)
        std::memcpy(context, &temp->m_keyCtx, sizeof(*context));
    return 1;
}

int GetProviderKey(const stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* out)
{
    if (temp == nullptr || out == nullptr)
        return -1;
    // Copies the first 404 bytes only, up to the end of the key. The cipher contexts and block
    // cipher of out keep what they had, so out must already be initialised.
    if (&temp->m_keyCtx != out)
        std::memcpy(out, &temp->m_keyCtx, ZAV_KEY_CONTEXT_IDENTITY_SIZE);
    return 1;
}

int SetUserAuth(stZAV_TEMP_CACHE* temp, stZAV_USER_AUTH auth)
{
    if (temp == nullptr)
        return -1;
    temp->m_userAuth = auth;
    return 1;
}

int GetUserAuth(const stZAV_TEMP_CACHE* temp, stZAV_USER_AUTH* auth)
{
    if (temp == nullptr || auth == nullptr)
        return -1;
    *auth = temp->m_userAuth;
    return 1;
}

int ClearUserAuth(stZAV_TEMP_CACHE* temp)
{
    if (temp == nullptr)
        return -1;
    // An empty name and no operations are enough to void the authorisation; the name hash and the
    // remaining bytes stay.
    temp->m_userAuth.m_user.m_szName[0] = '\0';
    temp->m_userAuth.m_access.m_ui1Operations = 0;
    return 1;
}

int ClearTempCache(stZAV_TEMP_CACHE* temp)
{
    if (temp == nullptr)
        return -1;
    // The slot outlives the wipe because it says where the call's session lives. Nothing is freed
    // here, so cipher contexts and the block cipher have to be released before their pointers are
    // zeroed.
    const uint32_t slot = temp->m_ui4CachePos;
    // cleanse, not memset: the key bytes must not outlive the call
    OPENSSL_cleanse(temp, sizeof(*temp));
    temp->m_ui4CachePos = slot;
    return 1;
}

namespace
{

bool Usable(const stZAV_HELD_LOCKS* held)
{
    return held != nullptr && held->m_pProvider != nullptr;
}

int Lock(pthread_mutex_t* mutex, uint32_t* depth)
{
    if (P_lockMutex(mutex) != 1)
        return 0;
    ++*depth;
    return 1;
}

int Unlock(pthread_mutex_t* mutex, uint32_t* depth)
{
    // A count of 0 means this call does not hold the mutex, so it is left alone. The count drops
    // only after a successful unlock, so a failed one is still on record.
    if (*depth == 0)
        return -1;
    if (P_unlockMutex(mutex) != 1)
        return 0;
    --*depth;
    return 1;
}

using SemaphoreCall = int (*)(stP_SEMAPHORE*, char*);

// Same counting as Lock, for semaphore units; the semaphore function is passed in.
int Take(SemaphoreCall take, stP_SEMAPHORE* semaphore, uint32_t* units, char* msg)
{
    if (take(semaphore, msg) != 1)
        return 0;
    ++*units;
    return 1;
}

int Give(SemaphoreCall give, stP_SEMAPHORE* semaphore, uint32_t* units, char* msg)
{
    if (*units == 0)
        return -1;
    if (give(semaphore, msg) != 1)
        return 0;
    --*units;
    return 1;
}

} // namespace

int ZavLockPolicyMutex(stZAV_HELD_LOCKS* held)
{
    // Refused while the call holds the shared side: the exclusive take would wait for all readers
    // to leave, this call among them.
    if (!Usable(held) || held->m_ui4PolicyShared > 0)
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    if (ZavPolicyLockExclusive(&provider->m_policyMutex, provider->m_pPolicyLock) != 1)
        return 0;
    ++held->m_ui4PolicyMutex;
    return 1;
}

int ZavLockPolicySharedSlow(stZAV_HELD_LOCKS* held)
{
    if (!Usable(held))
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    if (held->m_ui4PolicyShared > 0)
    {
        // Never a second real take: a writer may be waiting between the two.
        ++held->m_ui4PolicyShared;
        return 1;
    }
    // In these cases the hold becomes an exclusive one and is counted as such, so the unlock later
    // releases the side that was really taken.
    if (held->m_ui4PolicyMutex > 0 || provider->m_pPolicyLock == nullptr ||
        ZavPolicyLockOwned(provider->m_pPolicyLock))
        return ZavLockPolicyMutex(held);
    ZavPolicyLockShared(&provider->m_policyMutex, provider->m_pPolicyLock);
    held->m_ui4PolicyShared = 1;
    return 1;
}

int ZavUnlockPolicyMutexSlow(stZAV_HELD_LOCKS* held)
{
    if (!Usable(held))
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    // The lock functions here never let both counts be above 0, so the count that is set names the
    // side to release.
    if (held->m_ui4PolicyMutex > 0)
    {
        if (ZavPolicyUnlockExclusive(&provider->m_policyMutex, provider->m_pPolicyLock) != 1)
            return 0;
        --held->m_ui4PolicyMutex;
        return 1;
    }
    if (held->m_ui4PolicyShared == 0)
        return -1;
    // Nested shared holds were only counted, so of three unlocks the first two just count down and
    // the third releases the lock.
    if (--held->m_ui4PolicyShared == 0)
        ZavPolicyUnlockShared(provider->m_pPolicyLock);
    return 1;
}

int ZavLockLogMutex(stZAV_HELD_LOCKS* held)
{
    return Usable(held) ? Lock(&held->m_pProvider->m_logMutex, &held->m_ui4LogMutex) : -1;
}

int ZavUnlockLogMutex(stZAV_HELD_LOCKS* held)
{
    return Usable(held) ? Unlock(&held->m_pProvider->m_logMutex, &held->m_ui4LogMutex) : -1;
}

int ZavTakeLogUnit(stZAV_HELD_LOCKS* held, char* msg)
{
    return Usable(held) ? Take(P_getSemaphore, &held->m_pProvider->m_logSemaphore, &held->m_ui4LogUnits, msg)
                        : -1;
}

int ZavGiveLogUnit(stZAV_HELD_LOCKS* held, char* msg)
{
    return Usable(held)
               ? Give(P_releaseSemaphore, &held->m_pProvider->m_logSemaphore, &held->m_ui4LogUnits, msg)
               : -1;
}

int CleanupZavProviderLocks(stZAV_HELD_LOCKS* held)
{
    if (!Usable(held))
        return 0;
    // The OR of all counts is 0 only if each one is 0, so one test covers the five of them.
    if ((held->m_ui4LogUnits | held->m_ui4PolicyUnits | held->m_ui4LogMutex | held->m_ui4PolicyMutex |
         held->m_ui4PolicyShared) == 0)
        return 1; // what most calls hold when they end
    char msg[256] = {};
    // semaphore units first: they were taken inside the mutexes
    while (held->m_ui4LogUnits > 0 && ZavGiveLogUnit(held, msg) == 1)
    {
    }
    while (held->m_ui4PolicyUnits > 0 && ZavGivePolicyUnit(held, msg) == 1)
    {
    }
    while (held->m_ui4LogMutex > 0 && ZavUnlockLogMutex(held) == 1)
    {
    }
    // Last, because the policy lock may have been taken more than once and on either side; the
    // unlock picks the side from the counts.
    while ((held->m_ui4PolicyMutex > 0 || held->m_ui4PolicyShared > 0) && ZavUnlockPolicyMutex(held) == 1)
    {
    }
    return 1;
}

// Has the signature pthread_cleanup_push expects. A second run does no harm, since released holds
// are already counted down to 0.
void CleanupZavProviderLocksHandler(void* held)
{
    CleanupZavProviderLocks(static_cast<stZAV_HELD_LOCKS*>(held));
}
