#pragma once

// Loading of a key-management plug-in module and calls into its five entry
// points. A wrapper returns -1 for a null module record or session argument,
// 0 when the record has no address for the entry point, and otherwise the
// entry point's own result.

#include <cstdint>

#include "preturninfo.h"

typedef int (*KMI_OPEN_SESSION_FN)(const char* name, uint32_t nameLength, void** session);
typedef int (*KMI_CLOSE_SESSION_FN)(void** session);
typedef int (*KMI_CREATE_KEY_FN)(void* session, uint32_t algorithm, uint32_t iv, uint32_t checksum,
                                 uint32_t padding, char* keyId, uint32_t keyIdSize, const char* text1,
                                 uint32_t length1, const char* text2, uint32_t length2, const char* text3,
                                 uint32_t length3, unsigned char* key, uint32_t keySize, uint32_t* keyLength);
typedef int (*KMI_GET_KEY_FN)(void* session, const char* keyId, uint32_t keyIdLength, const char* text1,
                              uint32_t length1, const char* text2, uint32_t length2, const char* text3,
                              uint32_t length3, unsigned char* key, uint32_t keySize, uint32_t* keyLength);
typedef int (*KMI_SET_KEY_FN)(void* session, const char* keyId, uint32_t keyIdLength,
                              const unsigned char* key, uint32_t keyLength);

// The loaded module and its entry points, in this order.
struct stKMI_MODULE
{
    void* pvModule;
    KMI_OPEN_SESSION_FN pfOpenSession;
    KMI_CLOSE_SESSION_FN pfCloseSession;
    KMI_CREATE_KEY_FN pfCreateKey;
    KMI_GET_KEY_FN pfGetKey;
    KMI_SET_KEY_FN pfSetKey;
};

// Buffers the program hands to kmiCreateKey and kmiGetKey.
constexpr uint32_t KMI_BUFFER_SIZE = 512;

// Loads the module at path (the loader refuses modules that others could
// have written) and resolves the five entry points. -1 "Invalid parameter!"
// for a null address, a record already loaded or an empty path; otherwise
// the loader's code and text. On any failure *module stays null.
int keyKMILoad(stKMI_MODULE** module, const char* path, stP_RETURNINFO* info);
// Unloads and frees the record; -1 "Invalid parameter!" for a null address
// or record; else the unload result.
int keyKMIUnLoad(stKMI_MODULE** module, stP_RETURNINFO* info);

int keyKMIOpenSession(const stKMI_MODULE* module, const char* name, uint32_t nameLength, void** session);
int keyKMICloseSession(const stKMI_MODULE* module, void** session);
int keyKMICreateKey(const stKMI_MODULE* module, void* session, uint32_t algorithm, uint32_t iv,
                    uint32_t checksum, uint32_t padding, char* keyId, uint32_t keyIdSize, const char* text1,
                    uint32_t length1, const char* text2, uint32_t length2, const char* text3,
                    uint32_t length3, unsigned char* key, uint32_t keySize, uint32_t* keyLength);
int keyKMIGetKey(const stKMI_MODULE* module, void* session, const char* keyId, uint32_t keyIdLength,
                 const char* text1, uint32_t length1, const char* text2, uint32_t length2, const char* text3,
                 uint32_t length3, unsigned char* key, uint32_t keySize, uint32_t* keyLength);
int keyKMISetKey(const stKMI_MODULE* module, void* session, const char* keyId, uint32_t keyIdLength,
                 const unsigned char* key, uint32_t keyLength);
