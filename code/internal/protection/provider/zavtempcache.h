#pragma once

#include <cstddef>
#include <cstdint>
#include <string.h>

#include "psemaphore.h"
#include "zavpolicylock.h"
#include "zavrecords.h"

// Wipes n bytes that held a secret, as OPENSSL_cleanse does, but with the
// library's wide stores: the per-call records are wiped on every call, and
// the cleanse loop stores eight bytes at a time.
inline void ZavWipe(void* data, size_t n)
{
    if (data != nullptr && n != 0)
        explicit_bzero(data, n);
}

// Zero and copy for the per-call records' middle sizes (a few dozen to a
// thousand bytes). Out of line, so that the library's vector routines do
// them: inlined with a known size they become string instructions, which
// are slow to start.
void ZavZero(void* data, size_t n);
void ZavCopy(void* to, const void* from, size_t n);

// Accessors of the per-call temp cache. Each returns 1, or -1 for a null
// argument.
int SetCachePos(stZAV_TEMP_CACHE* temp, unsigned int slot);
int GetCachePos(const stZAV_TEMP_CACHE* temp, unsigned int* slot);
int SetLogReturnCode(stZAV_TEMP_CACHE* temp, unsigned int code);
int GetLogReturnCode(const stZAV_TEMP_CACHE* temp, stZAV_ACTION_RESULT* result);
int SetUserIsAuthorized(stZAV_TEMP_CACHE* temp, uint8_t flag);
int GetUserIsAuthorized(const stZAV_TEMP_CACHE* temp, uint8_t* flag);
int SetNoAccessOperation(stZAV_TEMP_CACHE* temp, unsigned int value);
int GetNoAccessOperation(const stZAV_TEMP_CACHE* temp, unsigned int* value);
int SetDataElementID(stZAV_TEMP_CACHE* temp, unsigned int id);
int GetDataElementID(const stZAV_TEMP_CACHE* temp, unsigned int* id);

// These return the value itself (0 for a null temp).
int GetAlgorithmFromTempCache(const stZAV_TEMP_CACHE* temp);
unsigned int GetKeyIDFormatFromTempCache(const stZAV_TEMP_CACHE* temp);
unsigned int GetCurrentKeyIDFromTempCache(const stZAV_TEMP_CACHE* temp);

// Whole key context, live cipher contexts included.
int SetKeyCtx(stZAV_TEMP_CACHE* temp, const stZAV_KEY_CONTEXT* context);
int GetKeyCtx(const stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* context);
// Identity and key only; the cipher contexts of out are left as they are.
int GetProviderKey(const stZAV_TEMP_CACHE* temp, stZAV_KEY_CONTEXT* out);

int SetUserAuth(stZAV_TEMP_CACHE* temp, stZAV_USER_AUTH auth);
int GetUserAuth(const stZAV_TEMP_CACHE* temp, stZAV_USER_AUTH* auth);
int ClearUserAuth(stZAV_TEMP_CACHE* temp);
// Wipes everything but the slot; the key bytes do not survive.
int ClearTempCache(stZAV_TEMP_CACHE* temp);

// What one call holds of the provider's locks, so that a cancelled call
// gives back exactly that and nothing of another thread's.
struct stZAV_HELD_LOCKS
{
    stZAV_PROVIDER* m_pProvider;
    uint32_t m_ui4PolicyMutex; // exclusive holds of the policy lock taken by this call
    uint32_t m_ui4LogMutex;
    uint32_t m_ui4PolicyUnits; // through the process's lease: give back in the taking thread
    uint32_t m_ui4LogUnits;
    uint32_t m_ui4PolicyShared; // shared holds of the policy lock (one real hold, nested ones counted)
};

// Take and give back through the held record; 1, 0 when the lock call
// failed, -1 for a null record or provider. A give without a matching take
// is refused with -1.
// ZavLockPolicyMutex takes the policy lock exclusively; a call that holds it
// shared is refused with -1 (give the shared hold back first).
// ZavLockPolicyShared takes it shared, or nests in the thread's exclusive
// hold (then counted as exclusive); see zavpolicylock.h for what may run
// under it. ZavUnlockPolicyMutex gives back the call's latest hold: the
// exclusive ones first, as a call holds either kind, never both.
int ZavLockPolicyMutex(stZAV_HELD_LOCKS* held);
inline int ZavLockPolicyShared(stZAV_HELD_LOCKS* held);
inline int ZavUnlockPolicyMutex(stZAV_HELD_LOCKS* held);
int ZavLockLogMutex(stZAV_HELD_LOCKS* held);
int ZavUnlockLogMutex(stZAV_HELD_LOCKS* held);
inline int ZavTakePolicyUnit(stZAV_HELD_LOCKS* held, char* msg);
inline int ZavGivePolicyUnit(stZAV_HELD_LOCKS* held, char* msg);
int ZavTakeLogUnit(stZAV_HELD_LOCKS* held, char* msg);
int ZavGiveLogUnit(stZAV_HELD_LOCKS* held, char* msg);

// Releases what the call still holds; 0 for a null record or provider.
int CleanupZavProviderLocks(stZAV_HELD_LOCKS* held);
// For pthread_cleanup_push: the argument is the call's stZAV_HELD_LOCKS.
void CleanupZavProviderLocksHandler(void* held);

// Every call takes and gives these once or twice: the common cases are in
// line, the rest (nesting, a writer about, an exclusive hold) out of line.
int ZavLockPolicySharedSlow(stZAV_HELD_LOCKS* held);
int ZavUnlockPolicyMutexSlow(stZAV_HELD_LOCKS* held);

inline int ZavLockPolicyShared(stZAV_HELD_LOCKS* held)
{
    if (held != nullptr && held->m_pProvider != nullptr && (held->m_ui4PolicyShared | held->m_ui4PolicyMutex) == 0)
    {
        stZAV_POLICY_LOCK* lock = held->m_pProvider->m_pPolicyLock;
        if (lock != nullptr && ZavPolicyTryLockShared(lock))
        {
            held->m_ui4PolicyShared = 1;
            return 1;
        }
    }
    return ZavLockPolicySharedSlow(held);
}

inline int ZavUnlockPolicyMutex(stZAV_HELD_LOCKS* held)
{
    if (held != nullptr && held->m_pProvider != nullptr && held->m_ui4PolicyMutex == 0 &&
        held->m_ui4PolicyShared == 1)
    {
        held->m_ui4PolicyShared = 0;
        ZavPolicyUnlockShared(held->m_pProvider->m_pPolicyLock);
        return 1;
    }
    return ZavUnlockPolicyMutexSlow(held);
}

inline int ZavTakePolicyUnit(stZAV_HELD_LOCKS* held, char* msg)
{
    if (held == nullptr || held->m_pProvider == nullptr)
        return -1;
    if (P_getSharedSemaphore(&held->m_pProvider->m_policySemaphore, msg) != 1)
        return 0;
    ++held->m_ui4PolicyUnits;
    return 1;
}

inline int ZavGivePolicyUnit(stZAV_HELD_LOCKS* held, char* msg)
{
    if (held == nullptr || held->m_pProvider == nullptr || held->m_ui4PolicyUnits == 0)
        return -1;
    if (P_releaseSharedSemaphore(&held->m_pProvider->m_policySemaphore, msg) != 1)
        return 0;
    --held->m_ui4PolicyUnits;
    return 1;
}
