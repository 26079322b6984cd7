#pragma once

// Conversions between UTF-16 (host byte order, lengths in bytes) and UTF-8.
// Both take: input, input length in bytes, output, out length, output
// capacity in bytes, message buffer (required, never written).
//
// A negative input length asks for the size of a 0-terminated input: the
// result is then -16 (or the conversion's error code). Otherwise the input
// length is converted; every write is checked against the capacity, and a
// result that does not fit gives -16 with *outlen the bytes needed (the
// output then holds a part and is not to be used).
// -1: null input, input length 0, null output with a capacity, null message.

// 1 with *outlen the UTF-8 bytes written; 0 when a unit does not form a
// code point (a high surrogate must be followed, inside the input, by a low
// one; a lone low surrogate or an odd byte count is invalid). Size mode sets
// *outlen to the bytes needed.
int P_Utf16ToUtf8(const unsigned char* input, int inlen, unsigned char* output, unsigned int* outlen,
                  unsigned int capacity, char* message);

// 1 with *outlen the UTF-16 bytes written; -58 for an invalid or cut UTF-8
// sequence. Size mode adds the bytes needed to *outlen (set it to 0 first).
int P_Utf8ToUtf16(const unsigned char* input, int inlen, unsigned char* output, unsigned int* outlen,
                  unsigned int capacity, char* message);
