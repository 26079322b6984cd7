#pragma once

#include "scr.h"

// The persistent record format, shared by the scr library and its P_ twin;
// the two differ only in how they run triple DES.
using scrDes3Function = int (*)(const unsigned char* in, unsigned char* out, unsigned int length,
                                unsigned char* key1, unsigned char* key2, unsigned char* key3,
                                const unsigned char* iv, int direction);

bool scrIsPersistentMethod(int method);
// The three key parts of a method, 24 bytes.
void scrPrepareKey(int method, unsigned char* key);
int scrPersistentScrambleWith(scrDes3Function des3, const void* data, unsigned int dataLength, int method,
                              void* out, unsigned int* outLength);
int scrPersistentUnscrambleWith(scrDes3Function des3, const void* record, unsigned int recordLength,
                                void* out, unsigned int* outLength);
