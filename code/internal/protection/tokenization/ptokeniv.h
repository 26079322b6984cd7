#pragma once

#include "preturninfo.h"
#include "ptokentypes.h"

// IVs added digit-wise, modulo the token base, to the characters about to be
// tokenized (and subtracted after detokenizing). The internal IV is made of
// the value's clear characters; the external IV is the caller's, tokenized
// with the IV element's codebooks first. Results: 1; -1; -9 for date types;
// -14 out of memory; the failing conversion's code otherwise.

int P_tokenCreateInternalIv(const unsigned char* value, unsigned int length, int charsFromLeft,
                            int charsFromRight, stTOKEN_BUFFER* out);
int P_tokenConverInternalIv(unsigned int base, const unsigned char* outputTable, stTOKEN_BUFFER* buffer);
int P_tokenInternalIvOperation(unsigned int type, unsigned int base, int valueIdentification,
                               unsigned char direction, const unsigned char* value, unsigned int length,
                               int charsFromLeft, int charsFromRight, const unsigned char* outputTable,
                               stTOKEN_BUFFER* buffer, stP_RETURNINFO* info);
int P_tokenExternalIvTokenization(const stTOKENELEMENT_PROPERTIES* properties, const unsigned char* iv,
                                  unsigned int ivLength, const stTOKEN_CODEBOOK_SET* ivCodebooks,
                                  const unsigned char* outputTable, stTOKEN_BUFFER* out,
                                  stP_RETURNINFO* info);
int P_tokenExternalIvOperation(unsigned int type, unsigned int base, int valueIdentification,
                               unsigned char direction, stTOKEN_BUFFER* buffer,
                               const stTOKEN_BUFFER* tokenizedIv, stP_RETURNINFO* info);
int P_tokenIvOperation(unsigned int type, unsigned int base, unsigned int unused, unsigned char direction,
                       const stTOKEN_BUFFER* value, const stTOKEN_BUFFER* iv, stTOKEN_BUFFER* out);
// The IV bytes in the element's base without tokenization.
int P_tokenExternalIvConversion(const stTOKENELEMENT_PROPERTIES* properties, const unsigned char* iv,
                                unsigned int ivLength, unsigned int unused, const unsigned char* outputTable,
                                stTOKEN_BUFFER* out, stP_RETURNINFO* info);
