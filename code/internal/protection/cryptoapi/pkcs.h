#pragma once

// The PKCS#11 provider (provider type 3) of the crypto library, and the
// module handling that it shares with the direct HSM client (phsm.h).
//
// Keys live as token objects in the HSM and are found by label and key
// name; their values leave it only through the export slot. No slot writes a
// message or logs a failure: PKCS#11 results reach the caller as common codes
// through pkcsiMapRv. A context pair whose size tag or pointer does not fit
// gives -1.

#include "cpt.h"
#include "preturninfo.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Module handling shared by both PKCS#11 clients of the process

// One user's hold on a loaded and initialised module.
struct stPkcsModuleRef
{
    void* pvModule;
    CK_FUNCTION_LIST* pFuncs;
};

enum ePkcsOpenStep : uint32_t
{
    PKCS_STEP_NONE = 0,
    PKCS_STEP_LOAD = 1, // loading the file or finding C_GetFunctionList
    PKCS_STEP_FUNCTION_LIST = 2,
    PKCS_STEP_INITIALIZE = 3,
    PKCS_STEP_GET_INFO = 4,
    PKCS_STEP_VERSION = 5, // cryptoki major version other than 2
};

// Loads the module at path (the module loader's ownership and permission
// checks apply) and initialises it with OS locking. A module is initialised
// once per process however many users open it, and finalised only when the
// user count drops to 0 and this process initialised it; a module that
// someone else initialised is used as it is. 1; the loader's code (its text
// in info); the mapped PKCS#11 code of the failing step; 0 for a version
// mismatch. failedStep (may be null) names the step; on failure nothing
// stays loaded.
int pkcsiOpenModule(const char* path, stPkcsModuleRef* ref, ePkcsOpenStep* failedStep, stP_RETURNINFO* info);
// Gives the hold back and unloads. 1; the mapped C_Finalize failure when the
// last user finalised; 0 when the module could not be unloaded.
int pkcsiCloseModule(stPkcsModuleRef* ref);
// PKCS#11 return value to common code; CKR_OK is 1.
int pkcsiMapRv(CK_RV rv);

// ---------------------------------------------------------------------------
// Provider records

constexpr uint32_t PKCS_PROV_CTX_TAG = 32;
constexpr uint32_t PKCS_OBJ_CTX_TAG = 24;

// What cptInitProvider hands to slot 0 for type 3, as the pair {32, &params}.
// The PIN is the caller's; the provider keeps no copy.
struct stPkcsProvParams
{
    const char* pszModulePath;
    int32_t i4SlotId;
    const uint8_t* pPin;
    int32_t i4PinLen;
};

struct stPkcsProvCtx
{
    CK_SLOT_ID ulSlotId;
    CK_FUNCTION_LIST* pFuncs;
    void* pvModule;
    CK_SESSION_HANDLE hLoginSession; // kept open so the user stays logged in
};

struct stPkcsSsnCtx
{
    CK_SLOT_ID ulSlotId;
    CK_SESSION_HANDLE hSession;
    CK_FUNCTION_LIST* pFuncs;
};

struct stPkcsKeyCtx
{
    CK_SESSION_HANDLE hSession;
    CK_OBJECT_HANDLE hObject;
    CK_FUNCTION_LIST* pFuncs;
};

static_assert(sizeof(stPkcsProvParams) == PKCS_PROV_CTX_TAG, "provider parameter record");
static_assert(sizeof(stPkcsProvCtx) == PKCS_PROV_CTX_TAG, "provider record");
static_assert(sizeof(stPkcsSsnCtx) == PKCS_OBJ_CTX_TAG, "session record");
static_assert(sizeof(stPkcsKeyCtx) == PKCS_OBJ_CTX_TAG, "key record");

struct stPkcsAlgRow
{
    uint32_t ui4AlgId;
    uint32_t ui4BlockLen;
    CK_MECHANISM_TYPE ulMechanism;
};

struct stPkcsKeyRow
{
    uint32_t ui4KeyType;
    uint32_t ui4KeyLen;
    CK_KEY_TYPE ulKeyType;
    CK_MECHANISM_TYPE ulGenMechanism;
};

constexpr size_t PKCS_ALG_COUNT = 3;
constexpr size_t PKCS_KEY_COUNT = 3;
extern const stPkcsAlgRow pkcsAlgTable[PKCS_ALG_COUNT];
extern const stPkcsKeyRow pkcsKeyTable[PKCS_KEY_COUNT];

const stPkcsAlgRow* pkcsiFindAlg(uint32_t algId);
const stPkcsKeyRow* pkcsiFindKeyType(uint32_t keyType);
const stPkcsKeyRow* pkcsiFindP11KeyType(CK_KEY_TYPE p11Type, uint32_t keyLen);

// The record of a pair when its tag fits, else null.
stPkcsProvCtx* pkcsiProvCtx(const stCptCtx* ctx);
stPkcsSsnCtx* pkcsiSsnCtx(const stCptCtx* ctx);
stPkcsKeyCtx* pkcsiKeyCtx(const stCptCtx* ctx);

// The label text that makes pkcsDestroyKey delete the token object.
constexpr const char* PKCS_DELETE_TOKEN_KEY = "DEL_TKEY";

// ---------------------------------------------------------------------------
// Slots of pkcsCptFuncs

int pkcsInitProvider(const void* provParams, stCptCtx* provCtx);
int pkcsCloseProvider(stCptCtx* provCtx);
int pkcsOpenSession(stCptCtx* provCtx, stCptCtx* ssnCtx);
int pkcsCloseSession(stCptCtx* ssnCtx);
int pkcsExpKeyValue(stCptKeyNode* key, uint8_t* out, uint32_t* len);
int pkcsLoadKeyLabel(stCptSsnNode* session, stCptCtx* keyCtx, stCptKeyProps* props);
int pkcsSetKeyValue(stCptSsnNode* session, stCptCtx* keyCtx, const stCptKeyProps* props, const uint8_t* value,
                    uint32_t len, uint32_t generate, const stCptMemPar* mem);
int pkcsDestroyKey(stCptCtx* keyCtx, const char* label, uint32_t keyType, const stCptMemPar* mem);
int pkcsSeedRandom(void* ssnCtx, const uint8_t* bytes, uint32_t count);
int pkcsGenRandomBytes(void* ssnCtx, uint8_t* buf, uint32_t count);
int pkcsSupportedAlgorithm(stCptCtx* provCtx, uint32_t algId, uint32_t* flag);
int pkcsEncrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t dataLen,
                uint32_t* outLen);
int pkcsDecrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t* len);

// Initialises the token in slotId with the label (blank-padded to 32 bytes;
// longer labels give -1) and the security-officer PIN, then sets the user
// PIN. The label is read up to its terminator; labelLen and reserved1 are
// not used here. 1; -1 for a null path, label or PIN; -5 when
// a token with this label exists; 0 when the token or PIN setting fails;
// else the mapped code of the failing call.
int pkcsInitHSM(const char* modulePath, const void* reserved1, uint32_t slotId, const char* label,
                uint32_t labelLen, const uint8_t* soPin, uint32_t soPinLen, const uint8_t* userPin,
                uint32_t userPinLen);
