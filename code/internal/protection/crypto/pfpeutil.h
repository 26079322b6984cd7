#pragma once

#include <cstddef>
#include <cstdint>

#include "ppolicyshm.h"
#include "preturninfo.h"

// Small routines around the format-preserving modes.

// Copies the FPE property record of the named data element out of a policy
// share image of imageSize bytes. The output is zeroed first; fields are
// copied at their own offsets (the word at 40 and the IV name stay zero), and
// every text is copied within its field and ends with a zero. 1 found; 0 an
// image older than version 2 (no message); -8 "No such fpe element"; -43
// "Invalid policy image" when the header or the FPE table does not lie
// inside the image; -1 null input.
int P_ExportFPEPropFromSHM(const void* image, size_t imageSize, const char* name, stP_FPE_PROP* prop,
                           stP_RETURNINFO* msg);

// Reverses the bytes in place. 1; -1 a null buffer.
int P_Reverse(unsigned char* buffer, unsigned int length);

// out[i] = a[i] XOR b[i]; out may be a or b. 1; -1 a null pointer.
int P_nxor(const unsigned char* a, const unsigned char* b, unsigned char* out, unsigned int length);

// Radix 10: the numeric alphabet; 62: digits, lower-case, upper-case letters;
// *radix becomes the symbol count and the alphabet routine's result is
// returned. Any other radix fills nothing and is returned as the result
// (so only a radix of 1 reads as success). -1 a null pointer.
int setFPEAlphabet(unsigned char* inputMap, unsigned char* outputMap, unsigned int* radix);
