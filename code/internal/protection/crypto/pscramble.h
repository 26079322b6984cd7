#pragma once

#include "palgorithm.h"
#include "preturninfo.h"

// The protection side of the scrambling routines: the same persistent record
// format, methods and key preparation as the scr library, with its triple DES
// run through P_Encrypt/P_Decrypt. Null out buffers ask for the size (result 1).
// Results: 1; -1; -16; -202 malformed record; -203 impossible length; -43
// for wrapped keys that do not read back.

int P_scrPersistentScrambleFormat(const void* data, unsigned int dataLength, void* out,
                                  unsigned int* outLength, int method);
// Method 201.
int P_scrPersistentScramble(const void* data, unsigned int dataLength, void* out, unsigned int* outLength);
int P_scrPersistentUnscramble(const void* record, unsigned int recordLength, void* out,
                              unsigned int* outLength);

int P_PersistentScramble(const void* data, int dataLength, void* out, unsigned int* outLength,
                         stP_RETURNINFO* msg);
int P_PersistentUnscramble(const void* record, int recordLength, void* out, unsigned int* outLength);

void P_scrPrepKeys200(unsigned char* key);
void P_scrPrepKeys201(unsigned char* key);
void P_scrPrepKeys202to205(int method, unsigned char* key);
void P_scrPrepKeys230to235(int method, unsigned char* key);
// Triple DES CBC over length bytes through the P_ crypto routines; wipes the key parts.
int P_scrDes3Encrypt(const unsigned char* in, unsigned char* out, unsigned int length, unsigned char* key1,
                     unsigned char* key2, unsigned char* key3, const unsigned char* iv, int direction);

// Wrapped key: 00 01, export format 4 (BE32), then a method-203 record of
// the inner record {props, 3, 6, L, "PIP", "AES256", key, SHA-1}. A 32-byte
// key gives 90 bytes.
int P_WrapScrambleKey(const unsigned char* key, unsigned int keyLength, unsigned char* out,
                      unsigned int* outLength, stP_RETURNINFO* msg);
// Reads a wrapped key back and verifies its digest; -43 "Invalid key data"
// when the lengths or the digest do not hold.
int P_UnscrambleWrappedKey(const unsigned char* record, unsigned int recordLength, unsigned char* key,
                           unsigned int* keyLength, stP_RETURNINFO* msg);

// User and password file: one method-201 record of "user\npassword". Written
// with mode 0600 to a temporary name and renamed into place.
int P_ScrambleUserPasswordFile(const char* path, const char* user, unsigned int userLength,
                               const char* password, unsigned int passwordLength, stP_RETURNINFO* msg);
int P_UnscrambleUserPasswordFile(const char* path, char* user, unsigned int userSize, char* password,
                                 unsigned int passwordSize, stP_RETURNINFO* msg);
