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

// Holds the key material in force: scrKeyMaterial() and everything derived
// from it may be read only while one of these lives, since a replacement
// wipes the material it replaces. Not recursive.
class CScrMaterialReader
{
public:
    CScrMaterialReader();
    ~CScrMaterialReader();
    CScrMaterialReader(const CScrMaterialReader&) = delete;
    CScrMaterialReader& operator=(const CScrMaterialReader&) = delete;
};

// Wipes the keys prepared under the material in force; called by the writers
// of the material, which hold it exclusively.
void scrWipePreparedKeys();
int scrPersistentScrambleWith(scrDes3Function des3, const void* data, unsigned int dataLength, int method,
                              void* out, unsigned int* outLength);
int scrPersistentUnscrambleWith(scrDes3Function des3, const void* record, unsigned int recordLength,
                                void* out, unsigned int* outLength);
