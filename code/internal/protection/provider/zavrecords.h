#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "palgorithm.h"
#include "pcryptoctx.h"
#include "ppolicybuilder.h"
#include "psemaphore.h"
#include "psharedmem.h"
#include "zavcallrecords.h"

class CFpeBlockCipher;

// Release of the writing program, carried in the first four bytes of every
// audit record: major, minor, maintenance, build.
constexpr unsigned char ZAV_RELEASE[4] = {1, 0, 0, 0};

// What a call asks of the provider.
enum eZAV_ACTION : unsigned int
{
    ZAV_ACTION_PROTECT = 1,
    ZAV_ACTION_UNPROTECT = 2,
    ZAV_ACTION_REPROTECT = 3,
    ZAV_ACTION_CHECK_ACCESS = 5,
};

// Which kind of transform the caller expects of the data element.
enum eZAV_FUNCTION : unsigned int
{
    ZAV_FUNCTION_ANY = 0,
    ZAV_FUNCTION_HASHING = 1,
    ZAV_FUNCTION_FORMAT_PRESERVING = 2, // also tokenization and access control only
    ZAV_FUNCTION_ENCRYPTION = 3,
};

constexpr unsigned int ZAV_USER_NAME_SIZE = 513;
constexpr unsigned int ZAV_POLICY_USER_NAME_SIZE = 256;
constexpr unsigned int ZAV_CLIENT_IP_SIZE = 16;
constexpr unsigned int ZAV_PROTECTED_ITEM_SIZE = 256;
constexpr unsigned int ZAV_PRODUCT_ID_SIZE = 9;
constexpr unsigned int ZAV_CACHE_SLOTS = 128;
constexpr unsigned int ZAV_TOKEN_MSG_SIZE = 257;

// The provider request.
struct stZAV_REQUEST
{
    uint32_t m_ui4AccessRequest; // eZAV_OPERATION bits
    uint32_t m_ui4Action;        // eZAV_ACTION
    uint32_t m_ui4Function;      // eZAV_FUNCTION
    char m_szUserName[ZAV_USER_NAME_SIZE];
    char m_szDataElementName[P_DATAELEMENT_NAME_SIZE]; // reprotect: the target
    char m_szOldDataElementName[P_DATAELEMENT_NAME_SIZE];
    uint32_t m_ui4SecurityCoordinateId;
    uint32_t m_ui4DataType; // 0 to 4
    // In: 3 lets the provider find first calls itself, 0 a first call,
    // other values a follow-up. Out: 0 evaluated in full, non-zero cached.
    uint32_t m_ui4FirstCallState;
    uint32_t m_ui4SessionId;
    uint32_t m_ui4RequestNumber;
    uint32_t m_ui4Vendor;
    uint8_t m_ui1SingleSlot; // 1: sessions are neither looked up nor recorded
    uint8_t m_abRowId[ZAV_ROW_ID_SIZE];
    uint32_t m_ui4RowIdLength;
    uint32_t m_ui4InputEncoding; // 0 none, 1 ASCII, 2 UTF-8, 4 UTF-16LE, 5 UTF-16BE
    uint8_t m_ui1FirstCallFlag;  // 1 forces an audit record
    char m_szClientIp[ZAV_CLIENT_IP_SIZE];
    char m_szProtectedItem[ZAV_PROTECTED_ITEM_SIZE];
    char m_szProductId[ZAV_PRODUCT_ID_SIZE];
};

// The key of a data element ready for use.
struct stZAV_KEY_CONTEXT
{
    uint32_t m_ui4KeyIdFormat; // 1: ciphertext carries the key-id header
    uint32_t m_ui4CurrentKeyId;
    uint32_t m_ui4AlphabetFormat;
    char m_szDataElementName[56];
    char m_szTokenElementName[56];
    stP_KEY m_key;
    stP_CRYPTO_CTX m_encrypt;
    stP_CRYPTO_CTX m_decrypt;
    // The keyed block cipher of FF1, DTP2, CUSP and FCE, made on first use
    // (ZavBlockCipher) and freed with the cipher contexts; null until then.
    CFpeBlockCipher* m_pBlockCipher;
};

// The identity and key of a key context; the cipher contexts after it are
// live objects that are never copied on their own.
constexpr size_t ZAV_KEY_CONTEXT_IDENTITY_SIZE = offsetof(stZAV_KEY_CONTEXT, m_key) + sizeof(stP_KEY);
static_assert(ZAV_KEY_CONTEXT_IDENTITY_SIZE == 404, "key context identity layout");

static_assert(sizeof(stP_DATAELEMENT_ACCESS) == 12, "access entry layout");

// The shared part of a user authorisation.
struct stZAV_USER_ID
{
    uint32_t m_ui4NameHash; // CRC-32 of the name, as in the policy's user record
    char m_szName[ZAV_POLICY_USER_NAME_SIZE];
};

// What an access decision produced for one user and data element.
struct stZAV_USER_AUTH
{
    stZAV_USER_ID m_user;
    stP_DATAELEMENT_ACCESS m_access;
};
static_assert(sizeof(stZAV_USER_AUTH) == 272, "user authorisation layout");

// The per-call cache; it lives on the entry point's stack.
struct stZAV_TEMP_CACHE
{
    uint32_t m_ui4CachePos; // first-call slot, 0 to 127
    stZAV_KEY_CONTEXT m_keyCtx;
    uint32_t m_ui4DataElementId; // index in the policy
    stZAV_USER_AUTH m_userAuth;
    uint32_t m_ui4LogReturnCode;
    uint8_t m_ui1UserIsAuthorized;
    uint32_t m_ui4NoAccessOperation;
    uint32_t m_ui4PoolGeneration; // of the slot's pooled contexts taken, 0 none
    // 1: m_ui4PoolGeneration was read with the slot's key (LoadTempCache, under
    // the policy lock), so every idle pair of that generation has this key.
    uint8_t m_ui1PoolKeyLoaded;
    // 1: m_ui4CachePos is this call's session, found or recorded; a call
    // that is not recorded saves its decision nowhere.
    uint8_t m_ui1Recorded;
};

// The key of a session, compared byte for byte as a whole: every byte,
// padding included, is written or zero. It holds everything a decision
// depends on, so that a cached decision answers only the calls its first
// call would have decided the same way.
struct stZAV_FIRST_CALL_ENTRY
{
    uint32_t m_ui4RequestNumber;
    uint32_t m_ui4SessionId;
    uint8_t m_ui1AccessRequest;                    // the rights the decision tests
    char m_achUserName[ZAV_POLICY_USER_NAME_SIZE]; // not terminated when full
    char m_achDataElementName[P_DATAELEMENT_NAME_SIZE];
    uint8_t m_ui1Action;
    uint8_t m_ui1Function;
    uint8_t m_ui1DataType;
    uint32_t m_ui4SecurityCoordinateId;
};
static_assert(sizeof(stZAV_FIRST_CALL_ENTRY) == 328, "first-call entry has no hidden padding");

// The token attributes of the policy; only the communication id and the
// token-processing switch are used.
struct stZAV_TOKEN_ATTRIBUTES
{
    uint32_t m_ui4CommunicationId;
    uint32_t m_aui4Reserved[6];
    uint32_t m_ui4TokenProcessing;
};

// The link to the codebook share.
struct stZAV_TOKEN_PROVIDER
{
    uint32_t m_ui4Size;
    uint8_t m_ui1Open; // 1 once the codebook share is attached
    void* m_pShare;
    stP_SEMAPHORE m_semaphore;
    stP_SHAREDMEM m_shm;
    char m_szMessage[ZAV_TOKEN_MSG_SIZE];
    stZAV_TOKEN_ATTRIBUTES m_attributes;
    // Held shared by every in-process tokenization on the link and alone by
    // the reopen, so a reopen never detaches a share a running call reads.
    // A zero-filled lock is ready for use; opening and closing leave it alone.
    pthread_rwlock_t m_linkLock;
};

// The shares the owner of a provider hands in; a null address lets the
// provider attach that share itself.
struct stZAV_SHM_OBJECTS
{
    uint32_t m_ui4CommunicationId; // key offset 0 to 255 of all shares
    void* m_pReserved;
    uint32_t m_ui4Reserved;
    void* m_pPolicyShare;
    stP_SEMAPHORE m_policySemaphore;
    void* m_pLogShare;
    stP_SEMAPHORE m_logSemaphore;
    void* m_pObject3; // recorded, not used
    stP_SEMAPHORE m_object3Semaphore;
    void* m_pCodebookShare; // recorded, not used: the token link attaches its own
    void* m_pCounterShare;
};

// The provider's caches; changed only under its policy lock held
// exclusively, read under either side.
struct stZAV_PROVIDER_CACHE
{
    stZAV_USER_ID m_user;
    stP_DATAELEMENT_ACCESS m_access[ZAV_CACHE_SLOTS];
    uint32_t m_ui4KeyIdContextCount; // valid entries of m_keyIdContexts
    stZAV_KEY_CONTEXT m_keyContexts[ZAV_CACHE_SLOTS];
    stZAV_KEY_CONTEXT m_keyIdContexts[ZAV_CACHE_SLOTS];
    uint32_t m_ui4WritePos;
    uint32_t m_ui4EntryCount;
    stZAV_FIRST_CALL_ENTRY m_entries[ZAV_CACHE_SLOTS];
};

// One per provider, shared by every thread that calls it.
struct stZAV_PROVIDER
{
    stZAV_SHM_OBJECTS m_shmObjects;
    void* m_pPolicyShare; // start of the policy header
    stP_SHAREDMEM m_policyShm;
    stP_SEMAPHORE m_policySemaphore;
    void* m_pLogShare;
    stP_SHAREDMEM m_logShm;
    stP_SEMAPHORE m_logSemaphore;
    void* m_pCounterShare;
    stP_SHAREDMEM m_counterShm;
    pthread_mutex_t m_policyMutex; // recursive; the exclusive side of the policy lock (zavpolicylock.h)
    pthread_mutex_t m_logMutex;    // recursive
    uint32_t m_ui4PolicyTimeStamp;
    uint32_t m_ui4LogAllCallouts;
    stZAV_TOKEN_PROVIDER m_tokenProvider;
    stZAV_PROVIDER_CACHE m_cache;
    uint32_t m_aui4SlotDataElementId[ZAV_CACHE_SLOTS];
    uint32_t m_aui4SlotLogReturnCode[ZAV_CACHE_SLOTS];
    uint8_t m_aui1SlotUserIsAuthorized[ZAV_CACHE_SLOTS];
    uint32_t m_aui4SlotNoAccessOperation[ZAV_CACHE_SLOTS];
    // Idle cipher contexts of the slots (zavcontextpool.h); owned, made with
    // the mutexes and not part of a saved record.
    struct stZAV_CONTEXT_POOL* m_pContextPool;
    // The shared side of the policy lock; owned like the pool. Without it
    // (a record not made by InitializeZavProvider) every hold is exclusive.
    struct stZAV_POLICY_LOCK* m_pPolicyLock;
};
