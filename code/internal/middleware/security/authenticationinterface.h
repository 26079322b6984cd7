#pragma once

#include "preturninfo.h"

// C layer between CAuthenticationHandler and a loaded authentication
// plug-in. The module block is a 64-byte zeroed block of eight pointer
// slots: the module handle, then the entry points in the order below. Every
// entry point returns an int, 1 meaning success.
//
// Signatures of the entry points as the plug-in exports them (C linkage):
//   authgetversion(char* buffer, int size)
//   authopen(void** session, const char* configurationName, char* msg)
//   authclose(void** session)
//   authisconnected(void* session)
//   authcheck(void* session, const char* user, const char* password, int option, char* msg)
//   authchangepassword(void* session, const char* user, const char* first, const char* second, char* msg)
//   authgetrolesforuser(void* session, const char* user, char* buffer, int size, char* msg)
// msg is a 256-byte buffer for a failure text.

constexpr unsigned int AUTH_MODULE_BLOCK_SIZE = 64;

enum eAUTH_SLOT : unsigned int
{
    AUTH_SLOT_MODULE = 0,
    AUTH_SLOT_GETVERSION = 1,
    AUTH_SLOT_OPEN = 2,
    AUTH_SLOT_CLOSE = 3,
    AUTH_SLOT_ISCONNECTED = 4,
    AUTH_SLOT_CHECK = 5,
    AUTH_SLOT_CHANGEPASSWORD = 6,
    AUTH_SLOT_GETROLES = 7,
};

typedef int (*fnAuthGetVersion)(char*, int);
typedef int (*fnAuthOpen)(void**, const char*, char*);
typedef int (*fnAuthClose)(void**);
typedef int (*fnAuthIsConnected)(void*);
typedef int (*fnAuthCheck)(void*, const char*, const char*, int, char*);
typedef int (*fnAuthChangePassword)(void*, const char*, const char*, const char*, char*);
typedef int (*fnAuthGetRolesForUser)(void*, const char*, char*, int, char*);

// Loads the module (through the portability loader, which refuses modules
// others could have written) and resolves all seven entry points. 1; -1
// "Invalid parameter!" for a null address or a block already loaded; -14;
// the loader's code and text (the block is freed again).
int authLoad(void** block, const char* path, stP_RETURNINFO* info);
// Unloads and frees the block and nulls the address. 1 when a module was
// closed, 0 when none was open; -1 for a null address or block.
int authUnLoad(void** block);

// -1 "Invalid parameter!" for a null block, text or address, or a session of
// 0; 0 when the entry point is missing; else the entry point's result.
int authOpen(void* block, void** session, const char* configurationName, stP_RETURNINFO* info);
int authCheck(void* block, void* session, const char* user, const char* password, int option,
              stP_RETURNINFO* info);
int authChangePassword(void* block, void* session, const char* user, const char* first, const char* second,
                       stP_RETURNINFO* info);
int authGetRolesForUser(void* block, void* session, const char* user, char* buffer, int size,
                        stP_RETURNINFO* info);
// -1 for a null block, session address or buffer, or a size of 0; 0 when the
// entry point is missing; else its result.
int authClose(void* block, void** session);
int authIsConnected(void* block, void* session);
int authGetVersion(void* block, char* buffer, int size);
