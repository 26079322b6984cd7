#pragma once

// System information, processes, loadable modules and system error texts.
// Where a function answers a null output buffer with -16, it writes the
// size the caller must provide, terminating zero included.

#include "preturninfo.h"

// Writes the system's text for the error number into the message buffer.
// 1; -1 for a null buffer.
int P_getReturnInfo(int errnum, stP_RETURNINFO* info);

// Route of the portability layer's own log lines (levels as eLogLevelTag:
// 2 SEVERE, 3 WARNING, 4 INFO, 5 CONFIG). Until the application installs a
// hook the lines are dropped; the texts also reach the caller's message
// buffer where the function has one.
typedef void (*P_LOG_HOOK)(int level, const char* text);
void P_setLogHook(P_LOG_HOOK hook);
void P_log(int level, const char* text);

// "Linux_x64". Null buffer: size 10 and -16; a smaller size -16; -1 for a
// null size pointer.
int P_getPlatformName(char* buffer, unsigned int* size, stP_RETURNINFO* info);
// The size must be at least 512 (-16). -1 for null or 0; 0 when the call fails.
int P_getHostName(char* buffer, unsigned int size);
// Name of the effective user, or its numeric id when it has no entry. The
// size must be at least 256 (-16). 0 when the lookup fails.
int P_getUserName(char* buffer, unsigned int size);
// First IPv4 address of host as dotted text. -1 "Null input"; null buffer:
// size 16 and -16; -12 with the resolver's text; -16 when it does not fit.
int P_getIpAddressForHost(const char* host, char* buffer, unsigned int* size, stP_RETURNINFO* info);
// gid = -1, then the group's id. 1; -8 "Not found!"; -1 for null.
int P_getGroupIdFromName(const char* name, long long* gid, stP_RETURNINFO* info);
// Megabytes open to unprivileged users on the file system of path. 1; 0
// when its status cannot be read; -1 for null.
int P_getDiskFreeSpace(const char* path, unsigned int* megabytes);
// Absolute, resolved path of the running program. -1 "Null input"; 0 with
// the system text; else the copy's result.
int P_getPathToExecutable(char* buffer, unsigned int size, stP_RETURNINFO* info);
int P_getpid();

// Runs the command line (its first length bytes) through /bin/sh and waits.
// 1 for exit status 0; -8 "Executable not found" for 127; 0 "Executed
// process terminated with error" for another status; 0 with an empty
// message when a signal ended it; 0 with the system text when the shell
// cannot start; -1 "Null input".
int P_execute(const char* command, unsigned int length, stP_RETURNINFO* info);

// Loads a shared library by path with every symbol resolved at once. The
// file and its folder must belong to root or the effective user and must not
// be writable by group or others, and the path must name a folder (no
// library-path search); otherwise -6 and the refusal with the resolved path
// is logged. 1; 0 with the loader's text; -8 when the file is missing; -1
// "Invalid parameter!".
int P_loadLoadModule(void** module, const char* path, stP_RETURNINFO* info);
// 1 with the symbol's address; 0 with the loader's text; -46 "Object is not
// initialized!" for a null handle; -1 "Invalid parameter!".
int P_getFuncAddress(void** module, void** address, const char* symbol, stP_RETURNINFO* info);
// Unloads and nulls the handle; 1 also when nothing was loaded; -1 for null.
int P_unloadLoadModule(void** module, stP_RETURNINFO* info);
// File name of the loaded module holding address when it contains pattern.
// 1; -16 "Buffer too small!"; 0 "The specified module could not be found";
// 0 with the system text when no module holds it; -1 "Null input".
int P_getPathToLoadModule(const char* pattern, const void* address, char* buffer, unsigned int size,
                          stP_RETURNINFO* info);
