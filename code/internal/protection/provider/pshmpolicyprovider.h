#pragma once

#include <cstdint>

#include "palgorithm.h"
#include "pauthenticationctx.h"
#include "psemaphore.h"
#include "psharedmem.h"

// Client interface over the policy-info share (policies, their data
// elements and default data element, per-user data-element settings,
// password authentication) and the policy share (data-element keys). A
// client opens a context from "shm://<communication id>"; the context
// verifies the policy-info signature with the policy key and keeps that key.
//
// Every query takes one unit of the policy-info semaphore (key queries one
// of the policy share's too) and gives it back on every path. Every offset,
// count and record size read from the images is checked against the
// attached share before use: an image that does not hold together gives -43
// with "Corrupt policy data". Queries on a named policy need a policy-access
// context for it, which only a successful P_ShmAuthenticate grants; key
// queries need that grant. Callers wipe the stP_KEY outputs when done.
// All functions write their failure text into msg (256 bytes, may be null).

constexpr unsigned int P_POLICYINFO_KEY_BASE = 703396;
constexpr unsigned int P_POLICYINFO_SHM_SIZE = 2000000;
constexpr unsigned int P_POLICYINFO_VERSION = 14;
constexpr unsigned int P_POLICYINFO_HEADER_SIZE = 160;
constexpr unsigned int P_POLICYINFO_POLICY_RECORD_SIZE = 120;
constexpr unsigned int P_POLICYINFO_DE_RECORD_SIZE = 64;
constexpr unsigned int P_POLICYINFO_AUTH_RECORD_SIZE = 64;
constexpr unsigned int P_POLICYINFO_SETTINGS_RECORD_SIZE = 48;
constexpr unsigned int P_POLICYINFO_NAME_SIZE = 56;    // policy and default data-element names
constexpr unsigned int P_POLICYINFO_DE_NAME_SIZE = 60; // data-element name of a data-element record

// Policy filter flags.
constexpr unsigned int P_POLICY_FILTER_TYPE1 = 2;
constexpr unsigned int P_POLICY_FILTER_TYPE2 = 4;

// One attached share and its semaphore.
struct stP_PROVIDER_SHM_OBJECTS
{
    void* m_pAddress;
    uint32_t m_ui4Size;
    stP_SHAREDMEM m_shm;
    stP_SEMAPHORE m_semaphore;
};

// The verified policy key.
struct stP_POLICY_KEY
{
    uint32_t m_ui4Length;
    unsigned char m_abKey[256];
};

struct stP_POLICY_PROVIDER_CTX
{
    stP_PROVIDER_SHM_OBJECTS m_policyInfo;
    stP_PROVIDER_SHM_OBJECTS m_policy;
    stP_AUTH_PROVIDER* m_pAuthProvider;
    const unsigned char* m_pPolicyInfoHeader; // start of the policy-info image
    const unsigned char* m_pPolicyImage;      // start of the policy image
    stP_POLICY_KEY* m_pPolicyKey;             // null until verified
};

// "shm://" and one to three digits, 0 to 255. -7 ("Invalid URI", "Missing
// communication id", "Not a valid number", "Communication id must be
// between 0 and 255") with *id 0.
int P_ProviderGetComIdFromUri(const char* address, unsigned int* id, char* msg);

// Attaches the existing share (permission 0666, no group change), then
// opens its semaphore; a failing semaphore detaches the share again.
int P_OpenProviderShmObjects(stP_PROVIDER_SHM_OBJECTS* objects, unsigned int key, unsigned int size, char* msg);
int P_CloseProviderShmObjects(stP_PROVIDER_SHM_OBJECTS* objects, char* msg);

// Opens a context on the shares of the address's communication id
// (policy-info: id + 703396, 2,000,000 bytes; policy: id + 781728,
// 20,000,000 bytes). kind and authentication go to
// P_OpenAuthenticationProvider. -8 "No policy" for an empty image; -9
// "Invalid policy version"; -8 without an authentication context or a
// configured "zav://" provider; 0 "Failed to verify policy signature"; -43
// for a damaged header. A failed open leaves nothing attached.
int P_ShmOpenPolicyProvider(const char* address, stP_POLICY_PROVIDER_CTX* context, uint32_t kind,
                            const char* authentication, char* msg);
// The same over shares of the given keys and sizes.
int P_ShmOpenPolicyProviderShm(stP_POLICY_PROVIDER_CTX* context, unsigned int infoKey, unsigned int infoSize,
                               unsigned int policyKey, unsigned int policySize, uint32_t kind,
                               const char* authentication, char* msg);
// Wipes and releases the key, detaches both shares, closes the
// authentication provider and zeroes the context; 1.
int P_ShmClosePolicyProvider(stP_POLICY_PROVIDER_CTX* context, char* msg);

// 1 when address lies inside the policy-info share, else 0 "Corrupt policy data".
int P_ShmValidatePtr(const stP_POLICY_PROVIDER_CTX* context, const void* address, char* msg);
// Unscrambles the policy key from the image and keeps it when the image's
// signature verifies with it; 0 "Failed to verify policy signature".
int P_ShmInitializePolicyCrypto(stP_POLICY_PROVIDER_CTX* context, const stP_AUTH_CTX* authContext, char* msg);
// HMAC-SHA1 of the 128 signed bytes of the image with key, into out (20 bytes).
int P_ShmCreatePolicySignature(const stP_POLICY_PROVIDER_CTX* context, const stP_BLOB* key, unsigned char* out,
                               char* msg);
// HMAC-SHA1 of data with the verified key; *outLength (at least 20 in)
// becomes 20. -16 "The key for signing is too big".
int P_ShmHashValue(const stP_POLICY_PROVIDER_CTX* context, const void* data, unsigned int length,
                   unsigned char* out, unsigned int* outLength, char* msg);

// Queries. -46 "Provider not initialized" before a successful open; -6 "No
// permission to access this policy"; -8 "Found no match to specified policy
// name" / "Found no match to specified policy type".
int P_ShmGetPolicyList(stP_POLICY_PROVIDER_CTX* context, unsigned int filter, unsigned char* records,
                       unsigned int* count, char* msg);
int P_ShmGetDataElementList(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                            unsigned char* records, unsigned int* count, char* msg);
// out: a 64-byte data-element record with the default name at offset 4;
// -45 "No default data element has been configured".
int P_ShmGetDefaultDataElement(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                               unsigned char* out, char* msg);
// out: the 48-byte settings record (defaults 0xFFFF, 0xFFFF, 0, 1).
int P_ShmGetDeSettings(stP_POLICY_PROVIDER_CTX* context, const char* policy, const char* user,
                       const char* dataElement, unsigned char* out, char* msg);
int P_ShmGetDataEncryptionKey(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                              const char* dataElement, stP_KEY* key, char* msg);
// keys null: *count receives the number of distinct key ids. Else *count is
// the capacity in and the number returned out: -16 when more keys exist,
// -8 "Fewer keys returned than requested" when fewer.
int P_ShmGetkeyList(stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter,
                    const char* dataElement, stP_KEY* keys, unsigned int* count, unsigned int* currentKeyId,
                    char* msg);
// resource: nine characters of scheme, then the policy name; credentials
// "user:password" (or a password alone). 1 also when already authenticated;
// -8 "Authentication failed"; -1 "Invalid resource URL".
int P_ShmAuthenticate(stP_POLICY_PROVIDER_CTX* context, const char* resource, const char* credentials, char* msg);

// Lookups; the caller holds a unit of the policy-info semaphore.
// The first policy record of that exact name and its offset from the header;
// -8 "No such policy". shareSize bounds every read.
int P_ShmLocatePolicy(const void* header, unsigned int shareSize, const char* name, const unsigned char** record,
                      unsigned int* offset, char* msg);
int P_ShmLocateDataElement(const stP_POLICY_PROVIDER_CTX* context, const char* policy, const char* dataElement,
                           const unsigned char** record, char* msg);
int P_ShmLocateDeSettings(const stP_POLICY_PROVIDER_CTX* context, const unsigned char* key, unsigned int keyLength,
                          const unsigned char** record, char* msg);
int P_ShmLocateAuthentication(const stP_POLICY_PROVIDER_CTX* context, const unsigned char* key,
                              const unsigned char** record, char* msg);
int P_ShmFilterPolicyCount(const stP_POLICY_PROVIDER_CTX* context, unsigned int filter, unsigned int* count,
                           char* msg);
// Decrypts the 32-byte hash with the policy key (AES-256-CBC, no IV, block
// padding) and checks the password; -1 "Failed to decrypt password hash",
// else "Authentication failed" with the check's code.
int P_ShmVerifyPassword(const stP_POLICY_PROVIDER_CTX* context, const char* password, unsigned int length,
                        const unsigned char* hash, unsigned int hashLength, char* msg);
