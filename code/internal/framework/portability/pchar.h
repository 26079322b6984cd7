#pragma once

// Functions over 0-terminated character arrays. White space is the blank
// and the horizontal tab only; a digit is "0" to "9".

// Zero-fills dest and copies at most n characters of src (fewer when it ends
// earlier). 1; -1 for a null pointer, size 0 or n = 0; -16 when n is not
// below the destination size.
int P_strncpy(char* dest, unsigned int destSize, const char* src, unsigned int n);
// Appends text to the 0-terminated dest. 1; -1 for a null pointer or size 0;
// -16 when the joined text and its terminator do not fit (also when dest
// holds no terminator within its size).
int P_strcat(char* dest, unsigned int destSize, const char* text);
// Copies the value of an environment variable with its terminator. 1; -1 for
// a null pointer or size 0; -8 when it is not set; -16 when the value is not
// shorter than the size.
int P_getenv(char* dest, unsigned int destSize, const char* name);

// 1 for a blank or a tab, else 0.
int isWhiteSpace(char c);
// First character that is not white space (the terminator when none);
// null for null.
const char* skipWhiteSpace(const char* text);
char* skipWhiteSpace(char* text);
// 1 for a digit, else 0.
int isCharNumeric(char c);
// 1 for a non-empty text of digits only; else 0 (also for null).
int isStringNumeric(const char* text);
// 1 when the text holds at least one digit; else 0 (also for null).
int isStringWithNumbers(const char* text);
// Trailing white space overwritten with zeros; nothing for null.
void trimRight(char* text);
// Leading white space removed by moving the rest to the start.
void trimLeft(char* text);
// Copies begin..end (end included) without leading blanks and without
// trailing blanks and "=" (the key of "key = value" with end on the "="),
// terminated. 1; -16 when nothing is left (also for begin behind end) or
// the part is not shorter than the destination size; -1 for a null pointer.
int subString(const char* begin, const char* end, char* dest, unsigned int destSize);
