#pragma once

// Digit strings in an arbitrary radix: arrays of digit values (one byte or
// one 16-bit unit per digit), not characters.

// Digit-wise addition / subtraction of a key modulo the radix into out (which
// may be data itself). A key shorter than the data repeats over it; a longer
// key is folded onto it in passes, the key index running on over the passes,
// until the pass that uses the key's last digit is complete. Subtraction with
// the same key undoes addition.
// 1; -1 for a null pointer, n or m = 0, radix 0 or radix above 256 (the 16-bit
// add: above 65536; the 16-bit subtract has no upper bound).
int P_modmAdd(const unsigned char* data, unsigned int n, const unsigned char* key, unsigned int m,
              unsigned int radix, unsigned char* out);
int P_modmSub(const unsigned char* data, unsigned int n, const unsigned char* key, unsigned int m,
              unsigned int radix, unsigned char* out);
int P_modmAddUnicode(const unsigned short* data, unsigned int n, const unsigned short* key, unsigned int m,
                     unsigned int radix, unsigned short* out);
int P_modmSubUnicode(const unsigned short* data, unsigned int n, const unsigned short* key, unsigned int m,
                     unsigned int radix, unsigned short* out);

// Converts the number written in n input characters from the source radix
// to the target radix. sourceMap gives each input character's digit value
// (256 entries), targetAlphabet the output character of each target digit.
// Leading zero digits of the input are carried over as that many target
// zeros; the rest is written in as few digits as it needs, then a zero byte.
// Needed output: n * ceil(ln s / ln t) + 2 characters.
// 1 with *outlen the characters written; -1 for a null input, map, alphabet
// or outlen, n = 0, a radix outside 2..256 or an input character whose value
// is not below the source radix; -16 with *outlen the needed length when the
// output is null or shorter; -14 out of memory.
int P_BaseConvert(unsigned int sourceRadix, unsigned int targetRadix, const unsigned char* sourceMap,
                  const unsigned char* targetAlphabet, const unsigned char* input, unsigned int n,
                  unsigned char* output, unsigned int* outlen);
// The same on 16-bit units with radices 2..65536 (a 65536-entry map); it
// writes no terminator. The two ignored pointers are kept for callers that
// pass the inverse tables.
int P_BaseConvertUnicode(unsigned int sourceRadix, unsigned int targetRadix, const unsigned short* sourceMap,
                         const void* ignoredSourceAlphabet, const unsigned short* targetAlphabet,
                         const void* ignoredTargetMap, const unsigned short* input, unsigned int n,
                         unsigned short* output, unsigned int* outlen);
