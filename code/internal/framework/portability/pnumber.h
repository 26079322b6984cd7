#pragma once

// Integers to decimal text. The output gets "0" for zero, else an optional
// "-" and the digits without leading zeros, then a terminating zero.
// 1; -1 for a null output or a capacity below 2; -16 when the text and its
// terminator do not fit, the output then untouched (at most 12 bytes are
// needed for P_i4toa, 11 for P_ui4toa and 21 for P_i8toa).
int P_i4toa(int value, char* out, unsigned int cap);
int P_ui4toa(unsigned int value, char* out, unsigned int cap);
int P_i8toa(long long value, char* out, unsigned int cap);

// tolower / toupper of the system library (only ASCII letters change: the
// process keeps the "C" locale).
char P_toLower(char c);
char P_toUpper(char c);
// Upper-cases count characters from start in place. 1; -1 for null, a start
// not below the length, count 0 or start + count beyond the length.
int P_stringToUpper(char* text, unsigned int start, unsigned int count);
// A text of up to 8 "0"/"1" characters to a byte, the last character being
// bit 0 (other characters count as 0). 1; -1 for a null pointer, an empty
// text or more than 8 characters (*out is 0 then).
int P_stringToBinary(const char* text, unsigned char* out);
// Decimal text (digits, optionally "-" first) to a 64-bit value through
// strtoll. 1; -1 for a null pointer or another character (*value 0); -18
// out of range (*value the largest or smallest value); 0 for another library
// error. An empty text and a lone "-" give 0 and 1.
int P_atoi8(const char* text, long long* value);
