#pragma once

#include <sys/types.h>

// Writes the system's text for an error number into a message buffer (null
// allowed).
void P_setSystemErrorText(int err, char* msg);

// Owner test of System V objects: 1 when both the owner and the creator are
// the effective user or root; otherwise -6 with a message.
int P_isOwnIpcObject(uid_t owner, uid_t creator, char* msg);
