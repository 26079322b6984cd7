#pragma once

// System information, processes, loadable modules and system error texts.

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
