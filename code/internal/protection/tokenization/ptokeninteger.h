#pragma once

#include "preturninfo.h"

// Integer tokens of 2, 4 or 8 bytes as the upper-case hexadecimal text of
// their big-endian bytes. Data type 0: decimal text; 4: raw bytes in host order.

int CheckIntegerSize(unsigned int length, int integerSize, stP_RETURNINFO* info);
// 1 for a decimal integer within the size's range, else -43 with a text.
int CheckValidIntegerString(const char* text, int integerSize, stP_RETURNINFO* info);
// The hexadecimal form into hex (at least 17 bytes); sizes other than 2, 4
// and 8 give 1 and write nothing; -9 for another data type.
int PreprocessIntegerToken(const unsigned char* value, unsigned int length, char* hex,
                           unsigned int* hexLength, int integerSize, unsigned int dataType,
                           stP_RETURNINFO* info);
// The integer back: bytes (8-byte buffer) for data types other than 0,
// decimal text (64-byte buffer) for 0; sizes other than 2, 4 and 8 give 0.
int PostprocessIntegerToken(const char* hex, unsigned int hexLength, unsigned char* bytes,
                            unsigned int* byteLength, int integerSize, char* text, unsigned int* textLength,
                            unsigned int dataType, stP_RETURNINFO* info);
int PreprocessInt2(const unsigned char* value, unsigned int length, char* hex, unsigned int* hexLength,
                   unsigned int dataType, stP_RETURNINFO* info);
int PreprocessInt4(const unsigned char* value, unsigned int length, char* hex, unsigned int* hexLength,
                   unsigned int dataType, stP_RETURNINFO* info);
int PreprocessInt8(const unsigned char* value, unsigned int length, char* hex, unsigned int* hexLength,
                   unsigned int dataType, stP_RETURNINFO* info);
int PostprocessInt2(const char* hex, unsigned int hexLength, unsigned char* bytes, unsigned int* byteLength,
                    char* text, unsigned int* textLength, unsigned int dataType, stP_RETURNINFO* info);
int PostprocessInt4(const char* hex, unsigned int hexLength, unsigned char* bytes, unsigned int* byteLength,
                    char* text, unsigned int* textLength, unsigned int dataType, stP_RETURNINFO* info);
int PostprocessInt8(const char* hex, unsigned int hexLength, unsigned char* bytes, unsigned int* byteLength,
                    char* text, unsigned int* textLength, unsigned int dataType, stP_RETURNINFO* info);
