#pragma once

// Direct PKCS#11 client for the random pool: opens an HSM through a module
// loaded by path, logs the user in, and then runs AES-CBC with a key found by
// label (block padding done here), draws random bytes, creates AES keys and
// reads, writes and removes data objects by label. Every function returns 1
// or a common code and writes its failure text into info. A handle is used
// by one thread; the module is shared with the crypto library's PKCS#11
// provider of the same process (pkcs.h).

#include "preturninfo.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>

constexpr unsigned int P_HSM_TEXT_SIZE = 257;
constexpr uint32_t P_HSM_VALID_TAG = 32;

struct stP_HSM_CONFIG
{
    char m_szModulePath[P_HSM_TEXT_SIZE];
    char m_szUserPin[P_HSM_TEXT_SIZE];
    uint32_t m_ui4SlotId;
};

struct stP_HSM_SESSION
{
    CK_SLOT_ID m_ulSlotId; // set once the login succeeded
    CK_SESSION_HANDLE m_hSession;
    void* m_pvModule;
    CK_FUNCTION_LIST* m_pFuncs;
};

struct stP_HSM
{
    stP_HSM_CONFIG m_config; // the PIN copy is wiped on close
    stP_HSM_SESSION* m_pSession;
    uint32_t m_ui4Tag;
};

// On success *handle is the open, logged-in handle; on failure it is null and
// nothing stays loaded. -9 for a cryptoki major version other than 2.
int P_hsmOpen(const stP_HSM_CONFIG* config, stP_HSM** handle, stP_RETURNINFO* info);
// Releases everything and nulls *handle; 1 also for a null handle.
int P_hsmClose(stP_HSM** handle, stP_RETURNINFO* info);

// AES-CBC with the secret key object of the label; without an IV the IV is
// 16 zero bytes, a given IV must have 16 (-203). A null output asks for the
// size: -16 with *outLength set. Encryption appends block padding,
// decryption removes it.
int P_hsmDecrypt(stP_HSM* handle, const char* keyLabel, const unsigned char* iv, unsigned int ivLength,
                 const unsigned char* data, unsigned int dataLength, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* info);
int P_hsmEncrypt(stP_HSM* handle, const char* keyLabel, const unsigned char* iv, unsigned int ivLength,
                 const unsigned char* data, unsigned int dataLength, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* info);
// direction 1 encrypts, 0 decrypts.
int P_hsmDoCrypto(stP_HSM* handle, const char* keyLabel, const unsigned char* iv, unsigned int ivLength,
                  const unsigned char* data, unsigned int dataLength, unsigned char* out,
                  unsigned int* outLength, int direction, stP_RETURNINFO* info);

int P_hsmGetRandomBytes(stP_HSM* handle, unsigned char* buffer, unsigned int count, stP_RETURNINFO* info);
// A new private, sensitive, non-extractable 32-byte AES token key; -5 when
// a key of the label exists.
int P_hsmCreateKey(stP_HSM* handle, const char* label, stP_RETURNINFO* info);
// The value of a data object; -16 with *length set when it does not fit.
int P_hsmReadDataObject(stP_HSM* handle, const char* label, unsigned char* buffer, unsigned int* length,
                        stP_RETURNINFO* info);
// A new private data object; -5 when one of the label exists.
int P_hsmWriteDataObject(stP_HSM* handle, const char* label, const unsigned char* value, unsigned int length,
                         stP_RETURNINFO* info);
int P_hsmRemoveDataObject(stP_HSM* handle, const char* label, stP_RETURNINFO* info);
// The one token object of the class and label: 1; -208 none; 0 several;
// else the mapped search failure. A null info reports nothing.
int P_hsmGetObjectHandle(const stP_HSM_SESSION* state, CK_OBJECT_CLASS objectClass, const char* label,
                         CK_OBJECT_HANDLE* object, stP_RETURNINFO* info);
