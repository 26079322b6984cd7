/*
 * Runs protection requests against a policy held in shared memory, and looks after the provider
 * record they work on: setting it up, attaching and detaching the shares, copying it out and back,
 * and tearing it down. A request is validated, looked up through FirstCall, executed under the
 * policy locks and then audited; a value whose audit fails is withdrawn. Re-protection makes two
 * lookups, one for each side. Each request pairs a lock record with a temp for key contexts, and
 * both must be given back on every way out, thread cancellation included. InitializeZavProvider
 * comes before OpenZavProvider, which keeps the mutexes, pool and policy lock made there.
 */
#include "zavprovider.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cstring>

#include "preturninfo.h"
#include "psystem.h"
#include "pthreading.h"
#include "pzavshmreader.h"
#include "zavaccess.h"
#include "zavaudit.h"
#include "zavcache.h"
#include "zavcontextpool.h"
#include "zavexec.h"
#include "zavkeycontext.h"
#include "zavpolicylock.h"
#include "zavtempcache.h"
#include "zavtokenprovider.h"

namespace
{

// Either pointer alone is enough to need the clean-up, so a context that was only partly set up is
// released too.
void CleanupIfHeld(stP_CRYPTO_CTX* ctx)
{
    if (ctx->m_pCipherCtx != nullptr || ctx->m_pChainCtx != nullptr)
        P_CleanupCryptoCtx(ctx);
}

bool HoldsLive(const stZAV_KEY_CONTEXT& context)
{
    return context.m_encrypt.m_pCipherCtx != nullptr || context.m_encrypt.m_pChainCtx != nullptr ||
           context.m_decrypt.m_pCipherCtx != nullptr || context.m_decrypt.m_pChainCtx != nullptr ||
           context.m_pBlockCipher != nullptr;
}

// Most calls gave their contexts back to the pool: only what is still held
// is freed. A call that never held one (tokens, refusals) has nothing to
// give back; the wipe below clears the rest either way.
inline void FreeTemp(stZAV_PROVIDER* provider, stZAV_TEMP_CACHE* temp)
{
    if (HoldsLive(temp->m_keyCtx))
    {
        // The pool gets the first chance to take the contexts back. The checks after it read the
        // same fields again, so only what the pool left in the temp is freed.
        ZavGiveSlotContexts(provider, temp);
        CleanupIfHeld(&temp->m_keyCtx.m_encrypt);
        CleanupIfHeld(&temp->m_keyCtx.m_decrypt);
        if (temp->m_keyCtx.m_pBlockCipher != nullptr)
            ZavFreeBlockCipher(&temp->m_keyCtx);
    }
    // The whole struct is wiped, not just the key context. For the thread's temp this also
    // restores the all-zero state the next bulk call starts from.
    ZavWipe(temp, sizeof(*temp));
}

// The temp of the thread's bulk call.
struct stThreadTemp
{
    stZAV_TEMP_CACHE m_temp;
    bool m_bBusy;
};
// Thread-local storage with static duration starts zeroed, so the first bulk call on a thread
// finds a clear temp without any set-up.
thread_local stThreadTemp t_bulkTemp;

// What a bulk call holds. A call that unwinds (cancelled, or an exception)
// gives back its locks and leaves no key bytes in the thread's temp.
struct stBulkHold
{
    stZAV_HELD_LOCKS m_held;
    stZAV_TEMP_CACHE* m_pTemp;
};

// Clean-up handler for ZavPerformBulk, run only when the call unwinds; a normal return pops it
// without running it. The busy flag is cleared only when the hold used the thread's own temp. A
// nested call works on a local temp, and the flag then still belongs to the outer call.
void UnwindBulkHold(void* arg)
{
    auto* hold = static_cast<stBulkHold*>(arg);
    CleanupZavProviderLocks(&hold->m_held);
    ZavWipe(hold->m_pTemp, sizeof(*hold->m_pTemp));
    if (hold->m_pTemp == &t_bulkTemp.m_temp)
        t_bulkTemp.m_bBusy = false;
}

// State 3 in the request selects the lookup for callers without first-call support; any other
// value selects the one with it. oldSide is 1 for the old side of a re-protect. lock is 1 to try
// the shared side of the policy lock, 2 for the exclusive side, and 0 when an earlier lookup
// already holds it.
int FirstCall(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, stZAV_TEMP_CACHE* temp, int oldSide, int lock,
              stZAV_ACTION_RESULT* result, char* message)
{
    return request->m_ui4FirstCallState == 3
               ? GetFirstCallForNoFirstCallSupport(held, request, temp, oldSide, lock, result, message)
               : GetFirstCallForFirstCallSupport(held, request, temp, oldSide, lock, result, message);
}

// Does the work of a bulk call once ZavPerformBulk has set up the temp and the unwinding. It may
// return from several places with locks still recorded in held, because the caller gives back
// whatever is left there.
int BulkBody(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* iv, unsigned int ivLength,
             const unsigned char* oldIv, unsigned int oldIvLength, const unsigned char* tweak, unsigned int tweakLength,
             const unsigned char* oldTweak, unsigned int oldTweakLength, stP_DATA_ITEM* input, unsigned int count,
             stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex, unsigned char* outNull,
             stZAV_ACTION_RESULT* result, bool bulk, char* message, stZAV_TEMP_CACHE* temp)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    if (provider->m_pPolicyShare == nullptr)
    {
        // A return of 0 means the action was not carried out, with the reason in the log return
        // code. This check comes first because the steps below need the policy.
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        P_setInfoMessage("Policy not available", message);
        return 0;
    }
    *outNull = 1;
    // outNull is already 1 here, so an early return below reads as a null answer. Clearing the
    // code keeps one left in result by an earlier call from being taken for this one's.
    result->m_ui4LogReturnCode = 0;
    int rc = ValidateAction(provider, request, result, message);
    if (rc != 1)
        return rc;
    // A pointer with length 0 is turned into null, so the steps below see a single form of an
    // absent tweak.
    if (tweakLength == 0)
        tweak = nullptr;
    if (oldTweakLength == 0)
        oldTweak = nullptr;
    // The count is later cast to int, so anything above 2147483647 would turn negative. A count of
    // 0 passes even with null arrays, since no item is then read.
    if (count > 0x7FFFFFFFu || (count != 0 && (input == nullptr || output == nullptr)))
    {
        P_setInfoMessage("Indata validation failed", message);
        return -1;
    }

    // Re-protect leaves before the lookup and audit below. PerformReProtectData keeps its own lock
    // record and its own temps, so held and temp are not passed on.
    if (request->m_ui4Action == ZAV_ACTION_REPROTECT)
    {
        if (count != 1)
        {
            P_setInfoMessage("Bulk re-protect is not supported", message);
            return -9;
        }
        // The length goes in as the room in the buffer and comes back as the size of the result,
        // so it must be set to the capacity first.
        output[0].m_ui4Length = output[0].m_ui4Capacity;
        rc = PerformReProtectData(provider, request, iv, ivLength, oldIv, oldIvLength, tweak, tweakLength, oldTweak,
                                  oldTweakLength, input[0].m_pData, input[0].m_ui4Length, output[0].m_pData,
                                  &output[0].m_ui4Length, outNull, result, message);
        // The item's null flag mirrors outNull, and processed follows from it: a null result
        // counts as 0 items, a real one as 1.
        output[0].m_ui1IsNull = *outNull;
        *processed = output[0].m_ui1IsNull == 0 ? 1 : 0;
        return rc;
    }

    rc = FirstCall(held, request, temp, 0, 1, result, message);
    if (rc == 1)
        rc = ApplyAndExecPolicyActions(held, request, iv, ivLength, tweak, tweakLength, input,
                                       static_cast<int>(count), output, processed, failedIndex, result, bulk, temp,
                                       message);
    else
    {
        // The first-call handling keeps the policy mutex only on success.
        CleanupZavProviderLocks(held);
        result->m_ui4Severity = GetSingleCallSeverity(result->m_ui4LogReturnCode, request->m_ui4Action,
                                                      result->m_ui4NoAccessOperation);
        // Every item is marked null with the same code, so the caller finds no leftover answer and
        // the audit step below sees the refusal on each item.
        for (unsigned int j = 0; j < count; ++j)
        {
            output[j].m_ui1IsNull = 1;
            output[j].m_ui4Length = 0;
            output[j].m_i4LogReturnCode = static_cast<int32_t>(result->m_ui4LogReturnCode);
        }
    }
    // Auditing also runs when the lookup or the action failed, so refusals are recorded as well as
    // successes.
    const int audited = HandleAuditing(provider, request, output, count, 1, result, bulk, temp, message, held);
    if (audited != 1)
    {
        // A value whose audit record is lost does not leave as an answer.
        ZavFailUnaudited(result, output, count);
        *processed = 0;
        *outNull = 1;
        // The audit's own code replaces rc here, even when the action itself succeeded.
        return audited;
    }
    return rc;
}

} // namespace

// Makes the two mutexes, the context pool and the policy lock. A pool or lock pointer that is
// already set is kept, so a fresh record must be zeroed before the first call. Each failure undoes
// the mutexes made before it.
int InitializeZavProvider(stZAV_PROVIDER* provider, char* message)
{
    if (provider == nullptr)
        return -1;
    if (P_createMutex(&provider->m_policyMutex) != 1)
    {
        P_setInfoMessage("Failed to create policy Mutex", message);
        return -12;
    }
    if (P_createMutex(&provider->m_logMutex) != 1)
    {
        P_destroyMutex(&provider->m_policyMutex);
        P_setInfoMessage("Failed to create log Mutex", message);
        return -12;
    }
    // Remembered before the pool is made, so the failure path destroys only a pool created by this
    // call and never one the record already had.
    const bool madePool = provider->m_pContextPool == nullptr;
    if ((madePool && ZavCreateContextPool(&provider->m_pContextPool) != 1) ||
        (provider->m_pPolicyLock == nullptr && ZavCreatePolicyLock(&provider->m_pPolicyLock) != 1))
    {
        if (madePool)
            ZavDestroyContextPool(&provider->m_pContextPool);
        P_destroyMutex(&provider->m_policyMutex);
        P_destroyMutex(&provider->m_logMutex);
        P_setInfoMessage("Out of memory!", message);
        return -14;
    }
    return 1;
}

// Rebuilds the record from zero around its mutexes, pool and policy lock. It takes no policy mutex
// while doing so, so no other thread may be using the record at the same time.
int OpenZavProvider(const stZAV_SHM_OBJECTS* objects, stZAV_PROVIDER* provider, char* message)
{
    if (objects == nullptr || provider == nullptr)
        return -1;
    const pthread_mutex_t policyMutex = provider->m_policyMutex;
    const pthread_mutex_t logMutex = provider->m_logMutex;
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    stZAV_POLICY_LOCK* lock = provider->m_pPolicyLock;
    // Must run before the memset, which erases the slots that name these contexts.
    ZavDropAllSlotContexts(provider);
    std::memset(provider, 0, sizeof(*provider));
    provider->m_policyMutex = policyMutex;
    provider->m_logMutex = logMutex;
    provider->m_pContextPool = pool;
    provider->m_pPolicyLock = lock;
    // The handed-in pointers are kept as given, because CloseZavProvider later reads them to tell
    // which shares were attached here.
    provider->m_shmObjects = *objects;
    const unsigned int id = objects->m_ui4CommunicationId;
    // A share that is handed in is used as it is, together with its semaphore. Otherwise it is
    // attached by the communication id. The log share below follows the same rule.
    if (objects->m_pPolicyShare != nullptr)
    {
        provider->m_pPolicyShare = objects->m_pPolicyShare;
        provider->m_policySemaphore = objects->m_policySemaphore;
    }
    else if (zavInitShMem(&provider->m_policySemaphore, &provider->m_policyShm, id, ZAV_SHM_POLICY,
                          &provider->m_pPolicyShare) != 1)
    {
        P_setInfoMessage("Failed to initialize policy shared mem", message);
        return -46;
    }
    if (objects->m_pLogShare != nullptr)
    {
        provider->m_pLogShare = objects->m_pLogShare;
        provider->m_logSemaphore = objects->m_logSemaphore;
    }
    else if (zavInitShMem(&provider->m_logSemaphore, &provider->m_logShm, id, ZAV_SHM_LOG, &provider->m_pLogShare) !=
             1)
    {
        P_setInfoMessage("Failed to initialize log shared mem", message);
        return -46;
    }
    // The counter share comes without a semaphore, hence the null argument here and again in
    // CloseZavProvider.
    if (objects->m_pCounterShare != nullptr)
        provider->m_pCounterShare = objects->m_pCounterShare;
    else if (zavInitShMem(nullptr, &provider->m_counterShm, id, ZAV_SHM_COUNTER, &provider->m_pCounterShare) != 1)
    {
        P_setInfoMessage("Failed to initialize counter shared mem", message);
        return -46;
    }
    // A local buffer takes the semaphore's failure text, because not getting it is no failure of
    // the open: the time stamp then stays 0 from the memset and the call still returns 1.
    char msg[P_RETURNINFO_SIZE] = {};
    if (P_getSemaphore(&provider->m_policySemaphore, msg) == 1)
    {
        // The header is read only when the image is large enough to contain one, and only while
        // the semaphore is held.
        if (ZavPolicyImageSize(provider) >= sizeof(stP_POLICY_HEADER))
            provider->m_ui4PolicyTimeStamp =
                static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare)->m_ui4Timestamp;
        P_releaseSemaphore(&provider->m_policySemaphore, nullptr);
    }
    return 1;
}

int CloseZavProvider(stZAV_PROVIDER* provider)
{
    if (provider == nullptr)
        return -1;
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 1;
    // The push and pop are macros that open and close one block, so no return may stand between
    // them. The result is carried in rc instead.
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    if (ZavLockPolicyMutex(&held) != 1)
        rc = -1;
    else
    {
        const stZAV_SHM_OBJECTS& objects = provider->m_shmObjects;
        // The shares are ended only when all three were attached by OpenZavProvider; a share that
        // was handed in is left to whoever supplied it. The pointers are cleared either way, after
        // which requests are refused with "Policy not available".
        if (objects.m_pPolicyShare == nullptr && objects.m_pLogShare == nullptr && objects.m_pCounterShare == nullptr)
        {
            zavEndShMem(&provider->m_policySemaphore, &provider->m_policyShm);
            zavEndShMem(&provider->m_logSemaphore, &provider->m_logShm);
            zavEndShMem(nullptr, &provider->m_counterShm);
        }
        provider->m_pPolicyShare = nullptr;
        provider->m_pLogShare = nullptr;
        provider->m_pCounterShare = nullptr;
        ZavUnlockPolicyMutex(&held);
    }
    pthread_cleanup_pop(0);
    return rc;
}

// Takes no lock and destroys the mutexes, so every other thread must be done with the record
// before this call.
int TerminateZavProvider(stZAV_PROVIDER* provider, char* message)
{
    if (provider == nullptr)
        return -1;
    if (provider->m_tokenProvider.m_ui1Open == 1)
        zavCloseTokenProvider(&provider->m_tokenProvider);
    // Runs after the close, which still needs the fields. OPENSSL_cleanse is used because a plain
    // memset of memory not read again may be optimised away.
    OPENSSL_cleanse(&provider->m_tokenProvider, sizeof(provider->m_tokenProvider));
    FlushAllContextInCache(&provider->m_cache, message);
    ZavDestroyContextPool(&provider->m_pContextPool);
    ZavDestroyPolicyLock(&provider->m_pPolicyLock);
    P_destroyMutex(&provider->m_policyMutex);
    P_destroyMutex(&provider->m_logMutex);
    return 1;
}

// Copies the record byte for byte, so the pointers in it are copied but not what they point to.
// The policy mutex is held throughout, so the copy cannot mix two states changed under that mutex.
int SaveZavProvider(stZAV_PROVIDER* provider, void* buffer, unsigned int* length, char* message)
{
    if (provider == nullptr || buffer == nullptr || length == nullptr || *length < sizeof(stZAV_PROVIDER))
        return -1;
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 1;
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    if (ZavLockPolicyMutex(&held) != 1)
    {
        P_setInfoMessage("Failed to acquire policy mutex", message);
        rc = -12;
    }
    else
    {
        std::memcpy(buffer, provider, sizeof(stZAV_PROVIDER));
        // Idle cipher contexts stay with the record that owns them.
        static_cast<stZAV_PROVIDER*>(buffer)->m_pContextPool = nullptr;
        // With both pointers null in the copy, the pool and the policy lock keep a single owner.
        // LoadZavProvider puts the receiving record's own back in their place.
        static_cast<stZAV_PROVIDER*>(buffer)->m_pPolicyLock = nullptr;
        *length = sizeof(stZAV_PROVIDER);
        ZavUnlockPolicyMutex(&held);
    }
    pthread_cleanup_pop(0);
    return rc;
}

// Overwrites the record with one saved by SaveZavProvider. The length must match exactly, whereas
// saving also accepts a larger buffer. As in OpenZavProvider, no lock is taken, so the record must
// not be in use.
int LoadZavProvider(stZAV_PROVIDER* provider, const void* buffer, unsigned int length)
{
    if (provider == nullptr || buffer == nullptr || length != sizeof(stZAV_PROVIDER))
        return -1;
    // The saved record's mutexes were copied while its owner held the policy
    // mutex, and its token link's lock may have been held: the record keeps
    // locks of its own.
    const bool initialised = provider->m_pPolicyLock != nullptr;
    const pthread_mutex_t policyMutex = provider->m_policyMutex;
    const pthread_mutex_t logMutex = provider->m_logMutex;
    stZAV_CONTEXT_POOL* pool = provider->m_pContextPool;
    stZAV_POLICY_LOCK* lock = provider->m_pPolicyLock;
    // Done while the record still names its own slots; the copy below replaces them with the saved
    // ones.
    ZavDropAllSlotContexts(provider);
    std::memcpy(provider, buffer, sizeof(stZAV_PROVIDER));
    provider->m_pContextPool = pool;
    provider->m_pPolicyLock = lock;
    std::memset(&provider->m_tokenProvider.m_linkLock, 0, sizeof(provider->m_tokenProvider.m_linkLock));
    // A record with a policy lock has been through InitializeZavProvider and gets its own mutexes
    // back. One without has none worth keeping, so new ones are made over the copied bytes.
    if (initialised)
    {
        provider->m_policyMutex = policyMutex;
        provider->m_logMutex = logMutex;
    }
    else if (P_createMutex(&provider->m_policyMutex) != 1 || P_createMutex(&provider->m_logMutex) != 1)
        return -12;
    return 1;
}

int ZavPerformBulk(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* externalIv,
                   unsigned int externalIvLength, const unsigned char* oldExternalIv, unsigned int oldExternalIvLength,
                   const unsigned char* externalTweak, unsigned int externalTweakLength,
                   const unsigned char* oldExternalTweak, unsigned int oldExternalTweakLength, stP_DATA_ITEM* input,
                   unsigned int count, stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex,
                   unsigned char* outNull, stZAV_ACTION_RESULT* result, unsigned char bulk, char* message)
{
    // The thread's temp is all zero between calls (wiped whole at the end of
    // each), so a call starts on it without zeroing 900 bytes first. A call
    // made while the thread is already inside one gets its own.
    stZAV_TEMP_CACHE* temp = &t_bulkTemp.m_temp;
    stZAV_TEMP_CACHE own;
    // The old flag is saved and put back at the end. An outer call saves false and sets true; a
    // nested one saves true and puts true back; the outer one then restores false.
    const bool nested = t_bulkTemp.m_bBusy;
    if (nested)
    {
        ZavZero(&own, sizeof(own));
        temp = &own;
    }
    t_bulkTemp.m_bBusy = true;
    stBulkHold hold{{provider, 0, 0, 0, 0, 0}, temp};
    int rc = 0;
    pthread_cleanup_push(UnwindBulkHold, &hold);
    rc = BulkBody(&hold.m_held, request, externalIv, externalIvLength, oldExternalIv, oldExternalIvLength,
                  externalTweak, externalTweakLength, oldExternalTweak, oldExternalTweakLength, input, count, output,
                  processed, failedIndex, outNull, result, bulk != 0, message, temp);
    pthread_cleanup_pop(0);
    // Most calls end holding nothing: no call for them.
    const stZAV_HELD_LOCKS& held = hold.m_held;
    // The five fields are combined with OR, so one test finds out whether anything is still held.
    if ((held.m_ui4LogUnits | held.m_ui4PolicyUnits | held.m_ui4LogMutex | held.m_ui4PolicyMutex |
         held.m_ui4PolicyShared) != 0)
        CleanupZavProviderLocks(&hold.m_held);
    // Comes after the locks are given back and before the busy flag is restored, so the thread's
    // temp is zero again by the time it is marked free.
    FreeTemp(provider, temp);
    t_bulkTemp.m_bBusy = nested;
    return rc;
}

// Compares every byte, padding included, which holds because the wipe covers the whole struct. It
// also returns 0 while the thread is inside a bulk call, even if the bytes happen to be zero.
int ZavThreadTempIsClear()
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&t_bulkTemp.m_temp);
    for (size_t i = 0; i < sizeof(t_bulkTemp.m_temp); ++i)
        if (bytes[i] != 0)
            return 0;
    return t_bulkTemp.m_bBusy ? 0 : 1;
}

// Single-value form of the bulk path. It uses a temp on its own stack rather than the thread's.
// Actions other than re-protect read only the B and D pairs; re-protect uses all four.
int PerformPolicyActionsEx(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* a,
                           unsigned int aLength, const unsigned char* b, unsigned int bLength, const unsigned char* c,
                           unsigned int cLength, const unsigned char* d, unsigned int dLength,
                           const unsigned char* input, unsigned int inputLength, unsigned char* output,
                           unsigned int* outputLength, unsigned char* outNull, stZAV_ACTION_RESULT* result,
                           char* message)
{
    if (provider == nullptr || request == nullptr || outNull == nullptr || result == nullptr)
        return -1;
    stP_DATA_ITEM in{};
    in.m_pData = const_cast<unsigned char*>(input);
    in.m_ui4Capacity = inputLength;
    in.m_ui4Length = inputLength;
    // Only a null pointer with length 0 counts as a null value. A valid pointer with length 0 is
    // an empty value and stays not null.
    in.m_ui1IsNull = input == nullptr && inputLength == 0 ? 1 : 0;
    stP_DATA_ITEM out{};
    out.m_pData = output;
    out.m_ui4Capacity = outputLength != nullptr ? *outputLength : 0;
    stZAV_TEMP_CACHE temp;
    std::memset(&temp, 0, sizeof(temp));
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 0;
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    if (provider->m_pPolicyShare == nullptr)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_INTERNAL;
        P_setInfoMessage("Policy not available", message);
        rc = 0;
    }
    else
    {
        *outNull = 1;
        result->m_ui4LogReturnCode = 0;
        rc = ValidateAction(provider, request, result, message);
        if (rc == 1)
        {
                    if (cLength == 0)
                c = nullptr;
            if (dLength == 0)
                d = nullptr;
            // Re-protect cannot do without outputLength and gets -1 here. The other actions accept
            // null, with a capacity of 0.
            if (request->m_ui4Action == ZAV_ACTION_REPROTECT)
                rc = outputLength == nullptr ? -1
                                             : PerformReProtectData(provider, request, a, aLength, b, bLength, c,
                                                                    cLength, d, dLength, input, inputLength, output,
                                                                    outputLength, outNull, result, message);
            else
            {
                unsigned int processed = 0;
                int failed = -1;
                rc = FirstCall(&held, request, &temp, 0, 1, result, message);
                if (rc == 1)
                    rc = ApplyAndExecPolicyActions(&held, request, b, bLength, d, dLength, &in, 1, &out, &processed,
                                                   &failed, result, false, &temp, message);
                else
                    CleanupZavProviderLocks(&held);
                // The length is reported only on success. On any other outcome it becomes 0, so
                // the caller does not take the buffer's old size for a result.
                if (outputLength != nullptr)
                    *outputLength = rc == 1 ? out.m_ui4Length : 0;
                *outNull = out.m_ui1IsNull != 0 ? 1 : 0;
                int audited = 1;
                // Taken through held, so the clean-up handler also gives it back if the thread is
                // cancelled during the audit.
                if (ZavLockLogMutex(&held) != 1)
                {
                    P_setInfoMessage("Failed to acquire log mutex", message);
                    audited = -12;
                }
                else
                {
                    // Worked out before the audit call, which receives the same result, and only
                    // after the action has settled the code it is based on.
                    result->m_ui4Severity = GetSingleCallSeverity(result->m_ui4LogReturnCode, request->m_ui4Action,
                                                                  result->m_ui4NoAccessOperation);
                    audited = HandleAuditing(provider, request, nullptr, 1, 1, result, false, &temp, message, &held);
                    ZavUnlockLogMutex(&held);
                }
                if (audited != 1)
                {
                    // A value whose audit record is lost does not leave as an answer.
                    ZavFailUnaudited(result, &out, 1);
                    if (outputLength != nullptr)
                        *outputLength = 0;
                    *outNull = 1;
                    rc = audited;
                }
            }
        }
    }
    // Puts the host name and a colon before the text. A 3-byte host and a 20-byte message need 24
    // bytes and fit in 256; a 56-byte host with 199 bytes comes to exactly 256, leaves no room for
    // the terminator, and the message stays as it was.
    if (result->m_ui4Severity != 0)
    {
        char host[P_RETURNINFO_SIZE] = {};
        if (P_getHostName(host, sizeof(host)) == 1)
        {
            // Each part only while the whole stays within the buffer.
            const size_t hostLength = std::strlen(host);
            const size_t messageLength = strnlen(message, P_RETURNINFO_SIZE - 1);
            if (hostLength + 1 + messageLength < P_RETURNINFO_SIZE)
            {
                char joined[P_RETURNINFO_SIZE] = {};
                std::memcpy(joined, host, hostLength);
                joined[hostLength] = ':';
                std::memcpy(joined + hostLength + 1, message, messageLength);
                // Copies the whole buffer, zeros included, which ends the string and clears any
                // old tail. The message must therefore have room for P_RETURNINFO_SIZE bytes.
                std::memcpy(message, joined, sizeof(joined));
            }
        }
    }
    // The argument 1 runs the handler on the normal way out too, so every branch above can leave
    // its remaining locks to it.
    pthread_cleanup_pop(1);
    FreeTemp(provider, &temp);
    return rc;
}

int PerformPolicyActions(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* input,
                         unsigned int inputLength, unsigned char* output, unsigned int* outputLength,
                         unsigned char* outNull, stZAV_ACTION_RESULT* result, char* message)
{
    return PerformPolicyActionsEx(provider, request, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, input,
                                  inputLength, output, outputLength, outNull, result, message);
}

namespace
{
// Sends an action that carries no data down the full path, with a null input and no output room.
// Only the decision in result and the message reach the caller; length and null flag are dropped.
int Shortcut(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result, char* message)
{
    unsigned int length = 0;
    unsigned char isNull = 1;
    return PerformPolicyActions(provider, request, nullptr, 0, nullptr, &length, &isNull, result, message);
}
} // namespace

// Does not set the action itself: request->m_ui4Action must already name it. The two wrappers
// below run the same code and depend on the caller in the same way.
int PerformDeleteAction(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result, char* message)
{
    return Shortcut(provider, request, result, message);
}

int PerformManageProtectionAction(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result,
                                  char* message)
{
    return Shortcut(provider, request, result, message);
}

int PerformCreateAction(stZAV_PROVIDER* provider, stZAV_REQUEST* request, stZAV_ACTION_RESULT* result, char* message)
{
    return Shortcut(provider, request, result, message);
}

// Looks up the new and the old side under one policy hold, then runs both in a single step. The
// caller passes the output room in outputLength; a failed lookup sets it to 0.
int PerformReProtectData(stZAV_PROVIDER* provider, stZAV_REQUEST* request, const unsigned char* newIv,
                         unsigned int newIvLength, const unsigned char* oldIv, unsigned int oldIvLength,
                         const unsigned char* newTweak, unsigned int newTweakLength, const unsigned char* oldTweak,
                         unsigned int oldTweakLength, const unsigned char* input, unsigned int inputLength,
                         unsigned char* output, unsigned int* outputLength, unsigned char* outNull,
                         stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || request == nullptr || outputLength == nullptr || result == nullptr)
        return -1;
    stZAV_TEMP_CACHE newTemp, oldTemp;
    std::memset(&newTemp, 0, sizeof(newTemp));
    std::memset(&oldTemp, 0, sizeof(oldTemp));
    char work[P_RETURNINFO_SIZE + 1] = {};
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 0;
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    // Both lookups use the state field of the same request and may change it, so the starting
    // value is kept for the second side and for a retry.
    const uint32_t initialState = request->m_ui4FirstCallState;
    const bool finds = initialState == 3;
    // Both sides are looked up under one hold. When the new side was found
    // under the shared side of the policy lock but the old one needs a
    // change of the caches, both start again under the exclusive side.
    for (int lock = 1;; lock = 2)
    {
        rc = FirstCall(&held, request, &newTemp, 0, lock, result, message);
        const uint32_t newState = request->m_ui4FirstCallState;
        if (rc == 1)
        {
            // Puts 3 back so that FirstCall picks the same kind of lookup for the old side as it
            // did for the new one.
            if (finds)
                request->m_ui4FirstCallState = 3;
            // Lock 0, because the first lookup already holds the policy; the old side relies on
            // that hold.
            rc = FirstCall(&held, request, &oldTemp, 1, 0, result, message);
            // When the new side ended at state 0, that outcome is what the caller gets, whatever
            // the old side's lookup left in the field.
            if (finds && newState == 0)
                request->m_ui4FirstCallState = 0;
        }
        // The loop runs at most twice. With lock 1, a retry code from either side releases
        // everything and goes round with lock 2; the same code at lock 2 ends the loop and is
        // handled as a failure.
        if (rc != ZAV_RC_RETRY_EXCLUSIVE || lock == 2)
            break;
        CleanupZavProviderLocks(&held);
        // Without this the second round could start from a state left by the first and take the
        // other kind of lookup.
        request->m_ui4FirstCallState = initialState;
    }
    if (rc == 1)
    {
        const unsigned int newSlot = newTemp.m_ui4CachePos;
        const unsigned int oldSlot = oldTemp.m_ui4CachePos;
        // Sides of one session share a temp; calls that are not recorded
        // have no session and keep a temp each.
        const bool same = newSlot == oldSlot && newTemp.m_ui1Recorded == 1 && oldTemp.m_ui1Recorded == 1;
        stZAV_TEMP_CACHE* old = same ? &newTemp : &oldTemp;
        rc = ApplyAndExecPolicyActionsReProtect(&held, request, newIv, newIvLength, oldIv, oldIvLength, newTweak,
                                                newTweakLength, oldTweak, oldTweakLength, input, inputLength, output,
                                                outputLength, outNull, newSlot, oldSlot, result, &newTemp, old,
                                                message, work);
    }
    else
    {
        CleanupZavProviderLocks(&held);
        *outputLength = 0;
        if (outNull != nullptr)
            *outNull = 1;
        // Set here because neither BulkBody nor PerformPolicyActionsEx works out a severity for a
        // re-protect.
        result->m_ui4Severity = ZAV_SEVERITY_ERROR;
    }
    // Text gathered in work replaces the message only when there is some, so a text written by a
    // failed lookup survives.
    if (work[0] != '\0')
        P_setInfoMessage(work, message);
    pthread_cleanup_pop(1);
    FreeTemp(provider, &newTemp);
    // Freed even when both sides shared newTemp, since the old side's lookup was still made into
    // oldTemp.
    FreeTemp(provider, &oldTemp);
    return rc;
}
