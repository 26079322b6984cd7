#pragma once

#include "preturninfo.h"
#include "ptokentypes.h"

// Static lookup-table tokenizers: replace a string in place by reading
// windows of it as numbers and looking them up in codebooks. Every window
// order reads the same backwards, so the same call with the inverse
// codebooks undoes a call.
//
// Entry functions: 1; -1 "Null input" for a null codebook, input, length or
// output, or a codebook too small for its windows; -16 "Output buffer is too
// small" when *outLength < length (output untouched); -43 a date-time field
// without an entry. The output (length bytes) is not terminated.

int P_SLT_2_3(const STP_TOKENCODEBOOK* a, const STP_TOKENCODEBOOK* b, unsigned int length,
              const unsigned char* input, unsigned int* outLength, unsigned char* output, unsigned int base,
              unsigned int shortFlag, stP_RETURNINFO* info);
int P_SLT_1_3(const STP_TOKENCODEBOOK* codebook, unsigned int length, const unsigned char* input,
              unsigned int* outLength, unsigned char* output, unsigned int base, unsigned int shortFlag,
              stP_RETURNINFO* info);
int P_SLT_2_6(const STP_TOKENCODEBOOK* a, const STP_TOKENCODEBOOK* b, unsigned int length,
              const unsigned char* input, unsigned int* outLength, unsigned char* output,
              unsigned int shortFlag, stP_RETURNINFO* info);
int P_SLT_1_6(const STP_TOKENCODEBOOK* codebook, unsigned int length, const unsigned char* input,
              unsigned int* outLength, unsigned char* output, unsigned int shortFlag, stP_RETURNINFO* info);
// Zero-free decimal digits with the six codebooks of 9^1 .. 9^6 entries.
int P_SLT_DECIMAL(const stTOKEN_CODEBOOK_SET* set, unsigned int length, const unsigned char* input,
                  unsigned int* outLength, unsigned char* output, unsigned int unused, stP_RETURNINFO* info);
// One date-time field of 2, 3, 4 (a year) or 5 digits.
int P_SLT_DATETIME(const STP_TOKENCODEBOOK* codebook, unsigned int length, const unsigned char* input,
                   unsigned int* outLength, unsigned char* output, unsigned int offset, unsigned int leap,
                   stP_RETURNINFO* info);

// Workers, in place.
void P_SLT_2_1_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* b, unsigned int base);
void P_SLT_2_2_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* b, unsigned int base);
void P_SLT_2_3_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* b, unsigned int base);
void P_SLT_2_6_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* b);
void P_SLT_DECIMAL_Impl(unsigned char* s, unsigned int length, const uint32_t* values);
void P_SLT_DECIMAL_GT6_Impl(unsigned char* s, unsigned int length, const uint32_t* values);

// Rank of a zero-free number among the zero-free numbers of its length; 1.
int P_SLT_RankTheValueForIndex(uint32_t value, uint32_t* rank);
// 1 when none of the n lowest decimal digits of value is 0.
int P_SLT_CheckNoZeroes(unsigned int n, uint32_t value);
