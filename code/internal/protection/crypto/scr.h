#pragma once

#include <cstdint>

// Scrambling: hides key material and small persistent items whose protection
// does not come from a user-managed key. It is obfuscation, not encryption:
// the files and shares it writes must still be protected by access rights.
//
//  - memory scrambling: chained XOR with two random keys drawn once per process;
//  - shared-memory scrambling: the same chained XOR keyed by a fixed table and
//    a salt, so that another process can undo it;
//  - persistent scrambling: triple-DES CBC under keys prepared for a method
//    number, in a self-describing record: 00 01 method(BE16) [IV(8)] ciphertext.
//
// Results: 1; -1 invalid parameter; -16 buffer too small; -202 malformed
// record; -203 impossible length.

constexpr unsigned int SCR_MAX_DATA = 10000;
constexpr unsigned int SCR_MEM_KEY1_SIZE = 16;
constexpr unsigned int SCR_MEM_KEY2_SIZE = 128;
constexpr unsigned int SCR_KEY_SETS = 12;
constexpr unsigned int SCR_KEY_SET_SIZE = 24; // three 8-byte pieces
constexpr unsigned int SCR_SHMEM_TABLE_SIZE = 128;
constexpr unsigned int SCR_FIXED_IV_SIZE = 8;
// Key sets, then the shared-memory table, then the fixed IV of methods 230 to 235.
constexpr unsigned int SCR_KEY_MATERIAL_SIZE =
    SCR_KEY_SETS * SCR_KEY_SET_SIZE + SCR_SHMEM_TABLE_SIZE + SCR_FIXED_IV_SIZE;

enum eScrambleMethod : int
{
    SCR_METHOD_200 = 200,
    SCR_METHOD_201 = 201, // credentials files
    SCR_METHOD_202 = 202,
    SCR_METHOD_203 = 203, // wrapped keys
    SCR_METHOD_204 = 204,
    SCR_METHOD_205 = 205,
    SCR_METHOD_230 = 230, // fixed IV: the same data always gives the same record
    SCR_METHOD_235 = 235,
};

// Draws the memory-scrambling keys; memory scrambling refuses to work before. 1 or 0.
int scrInitLibrary();

int scrMemScramble(void* buffer, unsigned int length, int method);
int scrMemUnscramble(void* buffer, unsigned int length, int method);
int scrShMemScramble(void* buffer, unsigned int length, const void* salt, unsigned int saltLength,
                     int method);
int scrShMemUnscramble(void* buffer, unsigned int length, const void* salt, unsigned int saltLength,
                       int method);

// Makes a persistent record of 1 to 10000 bytes; the data may lie in the out
// buffer itself. A null out asks for the record length. When the scrambling
// step fails, the record's bytes of out are wiped (in-place data with them).
int scrPersistentScramble(const void* data, unsigned int dataLength, int method, void* out,
                          unsigned int* outLength);
// Restores the data; a null out asks for the data part's length (an upper bound).
int scrPersistentUnscramble(const void* record, unsigned int recordLength, void* out,
                            unsigned int* outLength);

// Triple-DES key preparation for a method: three 8-byte parts into key (24 bytes).
void prepKeys200(unsigned char* key);
void prepKeys201(unsigned char* key);
void prepKeys202to205(int method, unsigned char* key);
void prepKeys230to235(int method, unsigned char* key);

// Triple-DES CBC without padding over length bytes (a multiple of 8), in
// place allowed; direction 1 encrypts. Wipes the key parts. 1 or 0.
int des3Encrypt(const unsigned char* in, unsigned char* out, unsigned int length, unsigned char* key1,
                unsigned char* key2, unsigned char* key3, const unsigned char* iv, int direction);

// The key material. The built-in default can be replaced once at start-up
// from a setting (848 hexadecimal digits); records written under one material
// are readable only under the same; a later call replaces (and wipes) an
// earlier replacement. 1; -1 for a text of the wrong form.
int scrSetKeyMaterialHex(const char* hex);
// Back to the built-in material; a replaced material is wiped.
void scrResetKeyMaterial();
// The material in force (SCR_KEY_MATERIAL_SIZE bytes); never logged. Read it
// only under a CScrMaterialReader (scrcore.h): a replacement wipes the block.
const unsigned char* scrKeyMaterial();
