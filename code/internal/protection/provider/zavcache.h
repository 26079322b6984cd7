#pragma once

#include "zavrecords.h"

// The provider's first-call, slot key-context and key-id caches and the
// reset on a new policy. Everything here runs under the provider's policy
// lock (zavpolicylock.h): lookups and copies under either side, changes
// under the exclusive side only.

// Empties every cache when the policy's time stamp changed, then tests the
// lock (-47, log return code 39), both under one unit of the policy
// semaphore. 1, or the clear's code; CheckAndResetPolicyAtUnknownCall gives
// -41 after a reset of an unlocked policy.
// The unit is taken and given back through the call's held-locks record;
// the provider forms make a record of their own.
struct stZAV_HELD_LOCKS;
int CheckAndResetPolicy(stZAV_HELD_LOCKS* held, stZAV_ACTION_RESULT* result, char* message);
int CheckAndResetPolicyAtUnknownCall(stZAV_HELD_LOCKS* held, stZAV_ACTION_RESULT* result, char* message);
int CheckAndResetPolicy(stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message);
int CheckAndResetPolicyAtUnknownCall(stZAV_PROVIDER* provider, stZAV_ACTION_RESULT* result, char* message);
// Flushes and empties the cache region; the user-authorised flags of the
// slots live in the provider record and are cleared by ResetZavProviderCache.
int ClearZavProviderCache(stZAV_PROVIDER_CACHE* cache, char* message);
int ResetZavProviderCache(stZAV_PROVIDER* provider, char* message);

// First-call handling of a call (held names the provider and records what
// the call holds). With lock 1 the policy lock is taken here and stays held
// for the caller to release (ZavUnlockPolicyMutex): shared for a follow-up of
// a recorded session under an unchanged policy (state non-zero out), else
// exclusive (always so for state 0 out). Lock 2 takes it exclusive whatever
// the call; lock 0 runs under what the caller holds. NoFirstCallSupport finds
// sessions itself (state 3 in); FirstCallSupport trusts the caller's state,
// and a follow-up of a session the cache does not know ends with -8.
// Follow-up calls check the policy like first calls: a locked policy gives
// -47, a new one sends the call to a full evaluation (state 0 out, session
// recorded anew).
// With lock 0 under a shared hold, a call that would change the caches gives
// ZAV_RC_RETRY_EXCLUSIVE: give back everything and start again with lock 2.
constexpr int ZAV_RC_RETRY_EXCLUSIVE = 2;
int GetFirstCallForNoFirstCallSupport(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp,
                                      int oldSide, int lock, stZAV_ACTION_RESULT* result, char* message);
int GetFirstCallForFirstCallSupport(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp,
                                    int oldSide, int lock, stZAV_ACTION_RESULT* result, char* message);

// oldSide 1: the lookup is for the old data element of a reprotect.
int GetIfFirstCallFromCache(const stZAV_PROVIDER_CACHE* cache, const stZAV_REQUEST* request, int oldSide,
                            unsigned char* found, stZAV_TEMP_CACHE* temp);
// Writes the session at the write position; the slot's key context is freed
// and its access entry cleared, whoever held them.
int SetFirstCallInCache(stZAV_PROVIDER_CACHE* cache, const stZAV_REQUEST* request, int oldSide, char* message,
                        stZAV_TEMP_CACHE* temp);
int ClearFirstCallInCache(stZAV_PROVIDER_CACHE* cache, unsigned int slot);

int FindKeyIDContextInCache(const stZAV_PROVIDER_CACHE* cache, unsigned int keyId,
                            stZAV_KEY_CONTEXT* context);
// -16 when all 128 key-id contexts are in use (callers flush first).
int SetKeyIDContextInCache(stZAV_PROVIDER_CACHE* cache, const stZAV_TEMP_CACHE* temp,
                           stZAV_KEY_CONTEXT context);
int ClearKeyIDContextInCache(stZAV_PROVIDER_CACHE* cache, char* message, const stZAV_TEMP_CACHE* temp);
int FlushKeyIdContextInCache(stZAV_PROVIDER_CACHE* cache, char* message);
int FlushAllContextInCache(stZAV_PROVIDER_CACHE* cache, char* message);
// Wipes identity and key of a context (its cipher contexts are left alone).
int UnloadContextCache(stZAV_KEY_CONTEXT* context);

// Slot state to and from the temp cache; a loaded key context carries the
// key but no live cipher context. Load writes the user name up to its
// terminator and the key's used bytes only (a fresh temp is zero past them).
int LoadTempCache(const stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp);
int SaveTempCache(stZAV_PROVIDER* provider, const stZAV_TEMP_CACHE* temp);
// For a zeroed temp of a cached call: when the slot holds a token element
// (no key, no cipher contexts), loads only what the token path reads (the
// decision, the access entry, the algorithm and the token element's name)
// and returns 1; 0 leaves the temp as it was (LoadTempCache then). The
// caller holds the policy lock.
int LoadTokenDecision(const stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp);

// After a first call's evaluation, under the exclusive side of the policy
// lock: keep saves temp's decision into the session's slot; otherwise the
// session is forgotten (its entry matches no call, its slot refuses), so
// that the next call is evaluated again. A call that is not recorded has no
// slot and changes none.
void ZavKeepDecision(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp, bool keep);
