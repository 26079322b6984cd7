#pragma once

#include "zavcallrecords.h"
#include "preturninfo.h"
#include "ptokentypes.h"

// Length rules of a token element, the character rules of decimal and
// date-time values, padded alphabets and base conversion in token buffers.
// Results: 1 success; -1 a null argument; -9 a type without a padded
// alphabet; -14 out of memory; -16 a buffer too small; -43 invalid input.

// Grows a buffer to hold n bytes (contents not kept, not zeroed); 1 or -14.
int P_tokenGrowBuffer(stTOKEN_BUFFER* buffer, unsigned int n);
// Frees the data and empties the record.
void P_tokenFreeBuffer(stTOKEN_BUFFER* buffer);
// Copies n bytes into the buffer; 1 or -14.
int P_tokenSetBuffer(stTOKEN_BUFFER* buffer, const unsigned char* data, unsigned int n);

int P_tokenGetAlphabetPad(unsigned int type, unsigned int* base, unsigned char* inputMap,
                          unsigned char* outputMap);
unsigned int P_tokenGetMaxLength(unsigned char direction, unsigned int type, unsigned int maxInputLength);
int P_tokenValidateMaxLength(unsigned char direction, unsigned int type, unsigned int length,
                             unsigned int maxInputLength, stP_RETURNINFO* info);
int P_tokenValidateMinLength(unsigned int type, int length, unsigned int allowShortToken,
                             unsigned int minInputLength, unsigned char lengthPreserving,
                             stP_RETURNINFO* info);
// Sets log return code 23 (too long) or 22 (too short) on failure.
int P_tokenValidateInputLength(unsigned char direction, unsigned int type, int length,
                               unsigned int allowShortToken, unsigned int minInputLength,
                               unsigned int maxInputLength, unsigned char lengthPreserving,
                               stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);
// 1 for an acceptable decimal value (digits, at most one sign and one of
// ',' '.'; no '0' when detokenizing), else 0.
int P_IsTokenValidDecimal(const unsigned char* text, unsigned int length, unsigned char direction,
                          stP_RETURNINFO* info);
int P_tokenValidateDateTimeData(const char* text, stP_RETURNINFO* info);
// DECIMAL and INTEGER values are tokenized as a whole number (the digits
// change their count, integers become hexadecimal), so no characters can
// stay in the clear: false for such a setting.
bool P_tokenClearCharactersAllowed(unsigned int type, int charsFromLeft, int charsFromRight);
// The refusal text of such an element.
extern const char* const P_TOKEN_CLEAR_CHARACTERS_TEXT;
// Converts the input's digits (through inputMap) from one base to the other
// (written with outputMap) into out.
int P_tokenBaseConvertInput(const stTOKEN_BUFFER* input, unsigned int fromBase, unsigned int toBase,
                            const unsigned char* inputMap, const unsigned char* outputMap,
                            stTOKEN_BUFFER* out);
