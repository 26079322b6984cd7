#pragma once

// The built-in software provider (provider type 4) on OpenSSL. Symmetric and
// HMAC key contexts hold the key bytes with their precomputed schedules and
// are kept scrambled in memory (unless the key belongs to the clear built-in
// session); every operation works on an unscrambled local copy that is wiped
// afterwards. RSA contexts hold an EVP_PKEY.

#include "cpt.h"

// Seeds OpenSSL's generator through the seed pool (fast poll), then starts
// the TLS library. Returns the seeding result.
int pipAppInitCryptoProvider();
int pipAppTerminateCryptoProvider();

int pipInitProvider(const void* provParams, stCptCtx* provCtx);
int pipCloseProvider(stCptCtx* provCtx);
int pipOpenSession(stCptCtx* provCtx, stCptCtx* ssnCtx);
int pipCloseSession(stCptCtx* ssnCtx);
int pipExpKeyValue(stCptKeyNode* key, uint8_t* out, uint32_t* len);
int pipLoadKeyLabel(stCptSsnNode* session, stCptCtx* keyCtx, stCptKeyProps* props);
int pipSetKeyValue(stCptSsnNode* session, stCptCtx* keyCtx, const stCptKeyProps* props, const uint8_t* value,
                   uint32_t len, uint32_t generate, const stCptMemPar* mem);
int pipCreateKeyPair(stCptCtx* ssnCtx, stCptCtx* privCtx, stCptCtx* pubCtx, const stCptKeyProps* priv,
                     const stCptKeyProps* pub);
int pipCreatePwdKey(stCptSsnNode* session, uint32_t method, uint32_t iterations, const uint8_t* pwd,
                    uint32_t pwdLen, const uint8_t* salt, uint32_t saltLen, const stCptKeyProps* props,
                    stCptCtx* keyCtx);
int pipDestroyKey(stCptCtx* keyCtx, const char* label, uint32_t keyType, const stCptMemPar* mem);
// -1 for null bytes; else RAND_seed and 1.
int pipSeedRandom(void* ssnCtx, const uint8_t* bytes, uint32_t count);
// -1 for a null buffer; 1 when RAND_bytes fills it, else 0.
int pipGenRandomBytes(void* ssnCtx, uint8_t* buf, uint32_t count);
int pipSupportedAlgorithm(stCptCtx* provCtx, uint32_t algId, uint32_t* flag);
int pipEncrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t dataLen,
               uint32_t* outLen);
int pipDecrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t* len);
int pipCryptInit(stCptKeyNode* key, uint32_t direction, const stCptEncPar* par, stCptBlob* iv,
                 stCptCtx* streamCtx);
int pipCryptUpdate(stCptCtx* streamCtx, uint8_t* data, uint32_t len);
int pipCryptFinish(stCptCtx* streamCtx);
int pipSign(stCptKeyNode* key, uint32_t sigAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
            uint32_t* sigLen);
int pipVerify(stCptKeyNode* key, uint32_t sigAlg, const uint8_t* data, uint32_t len, const uint8_t* sig,
              uint32_t sigLen, uint32_t* verified);
int pipInitHSM();

// Algorithm and key tables of the provider.
enum ePipCtxKind : uint32_t
{
    PIP_KIND_NONE = 0,
    PIP_KIND_DES = 1,
    PIP_KIND_DES3 = 2,
    PIP_KIND_AES = 3,
    PIP_KIND_HMAC = 4,
    PIP_KIND_RSA = 5,
};

struct stPipAlgRow
{
    uint32_t ui4AlgId;
    uint32_t ui4BlockLen;
    uint32_t ui4IvLen;
    ePipCtxKind eKind;
};

struct stPipKeyRow
{
    uint32_t ui4KeyType;
    uint32_t ui4Class;
    uint32_t ui4KeyLen;
    ePipCtxKind eKind;
};

constexpr size_t PIP_ALG_COUNT = 24;
extern const stPipAlgRow pipAlgTable[PIP_ALG_COUNT];
extern const stPipKeyRow pipKeyTable[CPT_KEYTYPE_COUNT];

const stPipAlgRow* pipFindAlg(uint32_t algId);
const stPipKeyRow* pipFindKeyType(uint32_t keyType);

// The streaming record of the provider.
struct stPipStream
{
    uint32_t ui4Direction;
    stCptEncPar encPar;
    stCptKeyNode* pKey;
    uint8_t aIv[32];
};

// Password-key scheme 91 masks; stored keys depend on them, never change.
extern const uint8_t PIP_PBE_MASK1[20];
extern const uint8_t PIP_PBE_MASK2[16];
