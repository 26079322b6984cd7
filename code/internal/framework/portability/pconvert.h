#pragma once

// Hexadecimal and base64 converters over caller-owned buffers. Lengths are
// in bytes (characters for text); none of these allocates or keeps state.

// Bytes to upper-case hexadecimal text, high nibble first, no terminator.
// 1 with *outlen = 2n; -1 for a null pointer, n = 0 or *outlen below 2n.
int P_buffer2hex(const unsigned char* data, unsigned int n, char* out, unsigned int* outlen);
// The same text as P_buffer2hex on this platform.
int P_buffer2asciihex(const unsigned char* data, unsigned int n, char* out, unsigned int* outlen);

// Hexadecimal text (either case) to bytes; characters are not validated (a
// pair whose second character is not a digit yields its first digit alone).
// *outlen = n / 2. 1 for an even n, 0 for an odd n (output not to be used);
// -1 for a null pointer, n = 0 or *outlen below n / 2.
int P_hex2buffer(const char* text, unsigned int n, unsigned char* out, unsigned int* outlen);
int P_asciihex2buffer(const char* text, unsigned int n, unsigned char* out, unsigned int* outlen);

// Value of one hexadecimal digit (either case), -1 for any other character.
int P_hexDigitValue(char c);

// Value of up to four hexadecimal digits at the start of text, stopping at
// maxlen, a zero byte or the first non-digit; 0 when there is none.
int ax2i(const char* text, unsigned int maxlen);
int ax2i_ascii(const char* text, unsigned int maxlen);

// Standard base64 alphabet with "=" padding.
extern const char base64_table[65];

// Base64 of n bytes, no terminator, no line breaks. A null out with cap 0
// asks for the size (*outlen = 4 * ceil(n / 3), 1). -1 for a null data or
// outlen, a null out with cap != 0, cap 0 or cap below the size; else 1
// with *outlen the characters written.
int P_encodebase64(char* out, unsigned int cap, const unsigned char* data, unsigned int n,
                   unsigned int* outlen);
// One group of 1 to 3 bytes as four characters, "=" for missing bytes. 1.
int P_encodehelper(char* out4, const unsigned char* data, unsigned int count);

// Base64 text of n characters (or up to its zero byte) to bytes. A null out
// with cap 0 asks for the size (*outlen = n, an upper bound, 1). -1 for a
// null text or outlen, a null out with cap != 0, cap 0 or cap below n.
// 1 with *outlen the bytes written; 0 at the first bad group, *outlen then
// covering the bytes decoded before it. A final group cut short by the end
// of the text is bad; nothing is read past n characters.
int P_decodebase64(unsigned char* out, unsigned int cap, const char* text, unsigned int n,
                   unsigned int* outlen);
// One four-character group to up to three bytes (*count). A group starting
// with "=" yields nothing. 1, or 0 for a bad group (*count still gives the
// bytes decoded before the bad character).
int P_decodehelper(unsigned char* out3, const char* group, unsigned int* count);
