#pragma once

// Luhn check digits over decimal digit strings (in place, not terminated).
// CalcLuhn, CheckLuhn and GetLuhn give -1 for a null pointer or fewer than
// 2 characters; -7 for a character that is not a digit; -24 for a number
// whose check digit does not match.

int CalcLuhn(const unsigned char* digits, unsigned int n, unsigned char* checkDigit);
// Check digit of the first length - 1 digits into *out, compared with the last.
int CheckLuhn(const unsigned char* digits, unsigned int length, unsigned char* out);
// Luhn test of the whole number; *out 0 when valid.
int GetLuhn(const unsigned char* digits, unsigned int length, int* out);
// Makes the number Luhn-valid / -invalid; with charsFromRight clear digits at
// the end the digit before them changes instead of the last one.
int ValidLuhn(unsigned char* data, unsigned int length, int charsFromRight);
int InvalidLuhn(unsigned char* data, unsigned int length, int charsFromRight);
