#pragma once

// Growable list of owned byte blocks, kept in the order they were added.
// Policy and access builders collect fixed-size records in one and then
// concatenate them into a share image. Starts with 100 slots and grows by
// 100. One thread at a time.
//
// Every function takes the caller's 256-byte message buffer (null allowed)
// last and writes its failure text there: -1 "Null input" for a null array
// or pointer, -14 "Out of memory!", -16 "Buffer too small!".
struct stP_ARRAY;

constexpr unsigned int P_ARRAY_GROWTH = 100;

int P_createArray(stP_ARRAY** array, char* info);
// Frees the objects and the array and sets *array to null; 1 also when it
// is already null.
int P_destroyArray(stP_ARRAY** array, char* info);
// Appends a copy of length bytes; -1 "Invalid parameter!" for length 0. On
// failure the array holds what it held before.
int P_addObjectToArray(stP_ARRAY* array, const void* bytes, unsigned int length, char* info);
// Copies object index out. A null output is the size query: *size becomes
// the object's length and the result is -16. A short output gives -16 with
// *size unchanged. -1 "Invalid array index", -1 "Invalid object size".
int P_getObjectAtArrayIndex(const stP_ARRAY* array, unsigned int index, void* output, unsigned int* size,
                            char* info);
int P_getArrayObjectCount(const stP_ARRAY* array, unsigned int* count, char* info);
int P_getArrayCapacity(const stP_ARRAY* array, unsigned int* capacity, char* info);
// Appends copies of every object of source to target (which may be source);
// stops at the first failure and returns it.
int P_copyArray(const stP_ARRAY* source, stP_ARRAY* target, char* info);
// All objects back to back, without lengths. Size query and short output as
// for P_getObjectAtArrayIndex; -1 "Invalid data size".
int P_serializeArray(const stP_ARRAY* array, void* output, unsigned int* size, char* info);
