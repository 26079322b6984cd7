#pragma once

// The provider-neutral crypto library: library start and stop, memory hooks,
// provider nodes and their function tables, sessions, the process-wide seed
// pool, and keys with their export blobs.
//
// Every function returns an int: 1 success, 0 a missing provider node or a
// provider failure without a code of its own, else a negative code of the
// common table (creturncode.h). Arguments are checked here before a provider
// is called; a provider's code is returned unchanged.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Memory hooks

typedef void* (*CPT_MALLOC_FN)(size_t size, void* param1, void* param2);
typedef void* (*CPT_REALLOC_FN)(void* ptr, size_t size, void* param1, void* param2);
typedef void (*CPT_FREE_FN)(void* ptr, void* param1, void* param2);

struct stCptMemFuncs
{
    CPT_MALLOC_FN pfMalloc;
    CPT_REALLOC_FN pfRealloc;
    CPT_FREE_FN pfFree;
};

// Opaque words a caller hands to key operations; they travel to the hooks.
struct stCptMemPar
{
    void* pvParam1;
    void* pvParam2;
};

extern stCptMemFuncs g_sysCalls;

void* cptiDefMalloc(size_t size, void* param1, void* param2);
void* cptiDefRealloc(void* ptr, size_t size, void* param1, void* param2);
void cptiDefFree(void* ptr, void* param1, void* param2);

// -1 for a null record or hook; 1 (and nothing changed) when hooks are set.
int cptInitLibrary(const stCptMemFuncs* hooks);
// The library's own allocation; cptiMalloc installs the default hooks first.
void* cptiMalloc(size_t size, void* param1, void* param2);
void* cptiRealloc(void* ptr, size_t size, void* param1, void* param2);
void cptiFree(void* ptr, void* param1, void* param2);

// ---------------------------------------------------------------------------
// Records shared with the providers

// {size, pointer}: a provider's own area inside a library record.
struct stCptCtx
{
    uint32_t ui4Size;
    void* pvData;
};

// {length, pointer}. Out: the length is the capacity on entry and the bytes
// written on return; a null pointer asks for the needed length.
struct stCptBlob
{
    uint32_t ui4Len;
    uint8_t* pData;
};

// Encryption parameters of the cipher calls.
struct stCptEncPar
{
    uint32_t ui4AlgId;
    uint8_t ui1Padding;  // 1 none, 2 PKCS#5, 6 RSA PKCS#1 v1.5
    uint8_t ui1IvType;   // 0 none, 6 system generated and appended
    uint8_t ui1Checksum; // 0 none, 1 CRC-32, 6 CRC-32 block appended
};

constexpr uint8_t CPT_PADDING_NONE = 1;
constexpr uint8_t CPT_PADDING_PKCS5 = 2;
constexpr uint8_t CPT_PADDING_RSA_PKCS1_V15 = 6;
constexpr uint8_t CPT_IV_NONE = 0;
constexpr uint8_t CPT_IV_SYSTEM_APPEND = 6;
constexpr uint8_t CPT_CHECKSUM_NONE = 0;
constexpr uint8_t CPT_CHECKSUM_CRC32 = 1;
constexpr uint8_t CPT_CHECKSUM_CRC32_APPEND = 6;

// Key types (rows of keyTable).
enum eCptKeyType : uint32_t
{
    CPT_KEY_RSA1024_PRIVATE = 0,
    CPT_KEY_RSA1024_PUBLIC = 1,
    CPT_KEY_RSA2048_PRIVATE = 2,
    CPT_KEY_RSA2048_PUBLIC = 3,
    CPT_KEY_DES = 4,
    CPT_KEY_DES3 = 5,
    CPT_KEY_AES128 = 6,
    CPT_KEY_AES192 = 7,
    CPT_KEY_AES256 = 8,
    CPT_KEY_HMAC32 = 9,
};

enum eCptKeyClass : uint32_t
{
    CPT_KEYCLASS_ASYMMETRIC = 0,
    CPT_KEYCLASS_SYMMETRIC = 1,
    CPT_KEYCLASS_HMAC = 2,
};

// Export format bits.
constexpr uint32_t CPT_EXPORT_NOTEXPORTABLE = 1;
constexpr uint32_t CPT_EXPORT_CLEAR = 2;
constexpr uint32_t CPT_EXPORT_SCRAMBLED = 4;
constexpr uint32_t CPT_EXPORT_ENCRYPTED = 8;
constexpr uint32_t CPT_EXPORT_SPLIT = 16;
constexpr uint32_t CPT_EXPORT_SHMEM = 32;
constexpr uint32_t CPT_EXPORT_PLAINTEXT = 64;

constexpr size_t CPT_LABEL_SIZE = 64;

struct stCptKeyProps
{
    uint32_t ui4KeyType;
    uint32_t ui4ExportFormat;
    uint32_t ui4IsKeyToken;
    char szLabel[CPT_LABEL_SIZE];
    char szKeyId[CPT_LABEL_SIZE];
};

struct stCptProvNode;
struct stCptSsnNode;

struct stCptKeyNode
{
    stCptProvNode* pProvNode;
    stCptSsnNode* pSession; // a session or one of the pseudo-handles 1, 2, 3
    stCptKeyProps props;
    stCptCtx keyCtx;
    int32_t i4IsMasterKey;
};

// Parameters of the master-key slots; defined with the master keys.
struct stCptMasterKeyPar;

typedef int (*CPT_SEED_FN)(void* arg, const uint8_t* bytes, uint32_t count);

// The 27-slot provider function table.
struct stCptFuncs
{
    int (*InitProvider)(const void* provParams, stCptCtx* provCtx);
    int (*CloseProvider)(stCptCtx* provCtx);
    int (*OpenSession)(stCptCtx* provCtx, stCptCtx* ssnCtx);
    int (*CloseSession)(stCptCtx* ssnCtx);
    int (*CreMasterKey)(stCptSsnNode* session, stCptMasterKeyPar* par, stCptCtx* mkCtx);
    int (*ExportMasterKey)(stCptKeyNode* masterKey, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                           uint32_t pwdLen, stCptBlob* out);
    int (*ImportMasterKey)(stCptProvNode* node, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                           uint32_t pwdLen, const stCptBlob* in, stCptCtx* mkCtx);
    int (*DestroyMasterKey)(stCptCtx* mkCtx, const char* label);
    int (*WrapMasterKey)(stCptCtx* mkCtx, stCptKeyNode* key, stCptBlob* out);
    int (*UnwrapMasterKey)(stCptSsnNode* session, stCptCtx* mkCtx, stCptBlob* blob, stCptKeyProps* props);
    int (*ExpKeyValue)(stCptKeyNode* key, uint8_t* out, uint32_t* len);
    int (*LoadKeyLabel)(stCptSsnNode* session, stCptCtx* keyCtx, stCptKeyProps* props);
    int (*SetKeyValue)(stCptSsnNode* session, stCptCtx* keyCtx, const stCptKeyProps* props,
                       const uint8_t* value, uint32_t len, uint32_t generate, const stCptMemPar* mem);
    int (*CreateKeyPair)(stCptCtx* ssnCtx, stCptCtx* privCtx, stCptCtx* pubCtx, const stCptKeyProps* priv,
                         const stCptKeyProps* pub);
    int (*CreatePwdKey)(stCptSsnNode* session, uint32_t method, uint32_t iterations, const uint8_t* pwd,
                        uint32_t pwdLen, const uint8_t* salt, uint32_t saltLen, const stCptKeyProps* props,
                        stCptCtx* keyCtx);
    int (*DestroyKey)(stCptCtx* keyCtx, const char* label, uint32_t keyType, const stCptMemPar* mem);
    int (*SeedRandom)(void* ssnCtx, const uint8_t* bytes, uint32_t count);
    int (*GenRandomBytes)(void* ssnCtx, uint8_t* buf, uint32_t count);
    int (*SupportedAlgorithm)(stCptCtx* provCtx, uint32_t algId, uint32_t* flag);
    int (*Encrypt)(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t dataLen,
                   uint32_t* outLen);
    int (*Decrypt)(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t* len);
    int (*CryptInit)(stCptKeyNode* key, uint32_t direction, const stCptEncPar* par, stCptBlob* iv,
                     stCptCtx* streamCtx);
    int (*CryptUpdate)(stCptCtx* streamCtx, uint8_t* data, uint32_t len);
    int (*CryptFinish)(stCptCtx* streamCtx);
    int (*Sign)(stCptKeyNode* key, uint32_t sigAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
                uint32_t* sigLen);
    int (*Verify)(stCptKeyNode* key, uint32_t sigAlg, const uint8_t* data, uint32_t len, const uint8_t* sig,
                  uint32_t sigLen, uint32_t* verified);
    int (*InitHSM)();
};

constexpr uint32_t CPT_PKCS11 = 3;
constexpr uint32_t CPT_PIP = 4;

struct stCptProvNode
{
    uint32_t ui4ProvType;
    stCptCtx provCtx;
    const stCptFuncs* pFuncs;
};

constexpr uint32_t CPT_STREAM_HELD_MAX = 40;

// At most one streaming operation per session.
struct stCptStream
{
    stCptKeyNode* pActiveKey;
    stCptEncPar encPar;
    uint32_t ui4Direction;
    uint32_t ui4Crc;
    uint8_t aHeld[CPT_STREAM_HELD_MAX]; // kept scrambled in memory
    uint32_t ui4HeldCount;
    stCptCtx provStream;
};

constexpr size_t CPT_SESSION_VALUE_SIZE = 16;

struct stCptSsnNode
{
    stCptProvNode* pProvNode;
    uint8_t aSessionValue[CPT_SESSION_VALUE_SIZE];
    stCptCtx ssnCtx;
    stCptStream stream;
};

// Pseudo-handles naming the built-in session (1 clear, 2 scrambled key
// values) and a detached master-key inner key (3).
#define CPT_SSN_CLEAR (reinterpret_cast<stCptSsnNode*>(uintptr_t{1}))
#define CPT_SSN_SCRAMBLED (reinterpret_cast<stCptSsnNode*>(uintptr_t{2}))
#define CPT_SSN_DETACHED (reinterpret_cast<stCptSsnNode*>(uintptr_t{3}))

inline bool cptiIsPseudoSession(const stCptSsnNode* session)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(session);
    return v >= 1 && v <= 3;
}

extern const stCptFuncs pip4CptFuncs;
extern const stCptFuncs pkcsCptFuncs;
extern stCptProvNode pip4CptNode;
extern stCptSsnNode pipSsnNode;

// ---------------------------------------------------------------------------
// Algorithm and key tables

struct stCptAlgInfo
{
    uint32_t ui4AlgId;
    char szName[21];
    char szOid[53];
    uint32_t ui4BlockLen;
    uint32_t ui4IvLen;
};

struct stCptAlgRow
{
    uint32_t ui4AlgId;
    uint32_t ui4BlockLen;
    uint32_t ui4IvLen;
    uint32_t ui4ModeClass; // 0 block, 1 CFB, 2 DTP, 3 FCE, 4 CUSP/DTP2, 9 RSA
    const char* pszOid;
    const char* pszName;
};

constexpr size_t CPT_ALG_COUNT = 24;
extern const stCptAlgRow algTable[CPT_ALG_COUNT];

struct stCptKeyRow
{
    uint32_t ui4KeyType;
    uint32_t ui4Class;
    const char* pszName;
};

constexpr size_t CPT_KEYTYPE_COUNT = 10;
extern const stCptKeyRow keyTable[CPT_KEYTYPE_COUNT];

// Row lookups; null when absent.
const stCptAlgRow* cptiFindAlg(uint32_t algId);
const stCptAlgRow* cptiFindAlgByOid(const uint8_t* oid, size_t oidLen);
const stCptKeyRow* cptiFindKeyType(uint32_t keyType);
// Not 0, not above 126, and exactly 1 or even.
bool cptiIsValidExportFormat(uint32_t exportFormat);

// ---------------------------------------------------------------------------
// Library start and stop

extern uint32_t g_ui4Init_state;

// Starts the library or counts one more user; message texts go into the
// 256-byte buffer, which may be null.
int cptAppInitCryptoLibrary(char* message);
// Counts one user less; the last one stops the software provider.
int cptAppTerminateCryptoLibrary(void* ignored);

// ---------------------------------------------------------------------------
// Providers and sessions

// -1 for a null out pointer or an unknown type; -14; else the slot's code.
int cptInitProvider(uint32_t provType, const void* provParams, stCptProvNode** node);
int cptRemoveProvider(stCptProvNode* node);
int cptSupportAlgorithm(stCptProvNode* node, uint32_t algId, uint32_t* flag);
// With a null array only the count of supported ids; -16 for a short array.
int cptGetProviderAlgorithms(stCptProvNode* node, stCptAlgInfo* infos, uint32_t* count);
int cptGetAlgorithmInfo(uint32_t algId, stCptAlgInfo* info);
int cptOpenSession(stCptProvNode* node, stCptSsnNode** session);
// Initialises a hardware token through the PKCS#11 provider, without a node
// (arguments as pkcsInitHSM, pkcs.h). -1 at once when labelLen, soPinLen or
// userPinLen is 0 or soPin or userPin is null.
int cptInitHSM(const char* modulePath, const void* reserved1, uint32_t slotId, const char* label,
               uint32_t labelLen, const uint8_t* soPin, uint32_t soPinLen, const uint8_t* userPin,
               uint32_t userPinLen);
int cptCloseSession(stCptSsnNode* session);

// ---------------------------------------------------------------------------
// Seed pool

constexpr uint32_t CPT_SEED_POOL_SIZE = 256;

struct stCptRandomInfo
{
    uint8_t aPool[CPT_SEED_POOL_SIZE];
    uint32_t ui4Count;
};

// The poll context: where the pool goes when it is handed on.
struct stCptPollCtx
{
    void* pvArg;
    CPT_SEED_FN pfSeed;
};

extern stCptRandomInfo g_randomInfo;
extern int32_t g_isSeeded;

// Adds bytes onto the pool; a full pool is handed to the seeding function.
void cptiAddSeedBuffer(stCptPollCtx* pollCtx, const void* bytes, size_t count);
// Mode 1 fast poll; 2 adds one slow poll per process; 0 always polls slowly.
// -1 for a null function or another mode.
int cptiSeedRandom(void* arg, int mode, CPT_SEED_FN seedFn);

// ---------------------------------------------------------------------------
// Keys and key blobs

struct stCptExportPar
{
    uint32_t ui4ExportType;
    stCptKeyNode* pWrapKey;
    const stCptEncPar* pWrapPar;
};

struct stCptImportPar
{
    stCptKeyNode* pUnwrapKey;
    uint32_t ui4LabelFlag;
    char szLabel[CPT_LABEL_SIZE];
};

constexpr uint32_t CPT_PBE_PIP = 91;
constexpr uint32_t CPT_PBE_PKCS5V2 = 92;

struct stCptPwdPar
{
    uint32_t ui4Method;
    uint32_t ui4Iterations;
};

// Share tag and split id carried inside split blobs.
constexpr size_t CPT_SPLIT_INFO_SIZE = 5;
constexpr uint8_t CPT_SPLIT_TAGS[3] = {48, 12, 3};

int cptCreateKey(stCptSsnNode* session, const stCptKeyProps* props, stCptKeyNode** key);
int cptSetKey(stCptSsnNode* session, const stCptKeyProps* props, const uint8_t* value, uint32_t len,
              const stCptMemPar* mem, stCptKeyNode** key);
int cptGetKey(stCptSsnNode* session, const char* label, const char* keyName, stCptKeyNode** key);
int cptCreatePwdKey(stCptSsnNode* session, const stCptKeyProps* props, const stCptPwdPar* par,
                    const uint8_t* pwd, uint32_t pwdLen, const uint8_t* salt, uint32_t saltLen,
                    stCptKeyNode** key);
int cptCreateKeyPair(stCptSsnNode* session, const stCptKeyProps* privProps, const stCptKeyProps* pubProps,
                     stCptKeyNode** privKey, stCptKeyNode** pubKey);
// -205 while the key streams; on any result other than 1 the handle is kept.
int cptDestroyKey(stCptKeyNode* key, const char* label, const stCptMemPar* mem);
// One blob (count 1) or three split shares (count 3).
int cptExportKey(stCptKeyNode* key, const stCptExportPar* par, stCptBlob* blobs, uint32_t count);
// One blob (count 1) or two split shares (count 2); the blobs stay unchanged.
int cptImportKey(stCptSsnNode* session, const stCptBlob* blobs, uint32_t count, const stCptImportPar* par,
                 const stCptMemPar* mem, stCptKeyNode** key);

// Writes one blob of the export type; a null output pointer only sizes it.
int cptiWrapKeyValue(const uint8_t* value, uint32_t len, const stCptKeyProps* props, const uint8_t* splitInfo,
                     stCptKeyNode* wrapKey, const stCptEncPar* wrapPar, uint32_t exportType, stCptBlob* out);
// Opens one blob in place: on return it holds the bare key bytes.
int cptiUnwrapKeyValue(stCptKeyNode* unwrapKey, stCptBlob* blob, stCptKeyProps* props, uint8_t* splitInfo);
