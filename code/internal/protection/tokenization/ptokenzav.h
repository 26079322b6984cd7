#pragma once

#include "zavcallrecords.h"
#include "preturninfo.h"
#include "ptokentypes.h"

// One tokenization round of a string in the element's alphabet with the
// element's codebooks (forward when tokenizing, inverse when detokenizing).
// 1; -1 (code 12) null buffers or a codebook set too small for the
// tokenizer; -16 (code 21); -9 (code 26) "Unsupported tokenizer type.".
int P_tokenGenerateStaticToken(unsigned int tokenizer, unsigned int allowShortToken, const stTOKEN_BUFFER* in,
                               stTOKEN_BUFFER* out, const stTOKEN_CODEBOOK_SET* codebooks, unsigned int base,
                               unsigned int tokenRounds, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);
// The same with the short-token codebooks chosen by the length.
int P_tokenGenerateStaticShortToken(unsigned int tokenizer, const stTOKEN_BUFFER* in, stTOKEN_BUFFER* out,
                                    const stTOKEN_CODEBOOK_SET* codebooks, unsigned int base,
                                    stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);

// Turns the tokenized string back into the final value: padding and base
// of non-length-preserving elements, separators, clear characters, card
// marks, integers. out receives the result.
int P_tokenPostProcessResult(unsigned char direction, const unsigned char* value, unsigned int length,
                             int charsFromLeft, int charsFromRight, unsigned int minInputLength,
                             unsigned int maxInputLength, const stTOKEN_BUFFER* tokenized,
                             unsigned int tokenType, int valueIdentification, int valueIdentificationPosition,
                             int integerSize, unsigned int dataType, const unsigned char* inputSet,
                             const unsigned char* outputSet, unsigned int base, const char* separatorMask,
                             const unsigned char* separators, unsigned char lengthPreserving,
                             stTOKEN_BUFFER* out, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);

// The external IV of a call, tokenized once for all its values: 1 with out
// set; -43 (code 12) for a length of 0 or above 256; -9 (code 26) for an
// element that takes no IV; code 13 when its tokenization fails.
int P_tokenPrepareExternalIv(const stTOKENELEMENT_PROPERTIES* properties, const unsigned char* iv,
                             unsigned int ivLength, const stTOKEN_CODEBOOK_SET* ivCodebooks,
                             const unsigned char* outputSet, stTOKEN_BUFFER* out, stP_RETURNINFO* info,
                             stZAV_ACTION_RESULT* result);

// Tokenizes (direction 1) or detokenizes (0) one value with one element:
// the per-value steps of the codebook driver. tokenizedIv is the prepared
// external IV or null. 1 with the result in output (*outLength bytes);
// otherwise the status with the log return code in result and the text in
// info: -1 (12), -9 (26), -14 (20), -16 (21), -18 (23), -43 (22, 23, 44),
// and code 13 for an internal conversion or IV step.
int P_tokenCodebookTokenizeValue(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                 const unsigned char* inputSet, const unsigned char* outputSet,
                                 const stTOKEN_BUFFER* tokenizedIv, unsigned int dataType,
                                 const stTOKEN_CODEBOOK_SET* codebooks, const unsigned char* value,
                                 unsigned int length, unsigned char* output, unsigned int capacity,
                                 unsigned int* outLength, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);
