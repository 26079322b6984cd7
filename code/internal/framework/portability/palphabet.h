#pragma once

#include <cstdint>

// Alphabets of the format-preserving modes and the codebook tokenizers: an
// input map (byte -> symbol index, 0xFF outside the alphabet), an output map
// (symbol index -> byte, 0xFF from the count on) and the symbol count, always
// built together. A pad alphabet reserves symbol 0 for the pad byte 0x02.
//
// Results: 1 success; -1 a null pointer, a zero length or a map size other
// than 256 (nothing written); -16 an output too small; -43 an unknown
// alphabet (mask or name).

constexpr unsigned int P_ALPHABET_MAP_SIZE = 256;
constexpr unsigned char P_ALPHABET_NONE = 0xFF; // map entry of a byte outside the alphabet
constexpr unsigned char P_ALPHABET_PAD = 0x02;  // symbol 0 of a pad alphabet

// Masks of P_getAlphabetMapping.
constexpr unsigned int P_ALPHABET_MASK_NUMERIC = 0x001;
constexpr unsigned int P_ALPHABET_MASK_DECIMAL = 0x010;
constexpr unsigned int P_ALPHABET_MASK_HEX = 0x081;
constexpr unsigned int P_ALPHABET_MASK_UPPER_ALPHABETIC = 0x004;
constexpr unsigned int P_ALPHABET_MASK_ALPHABETIC = 0x006;
constexpr unsigned int P_ALPHABET_MASK_UPPER_ALPHANUMERIC = 0x005;
constexpr unsigned int P_ALPHABET_MASK_ALPHANUMERIC = 0x007;
constexpr unsigned int P_ALPHABET_MASK_LOWER_ASCII = 0x040;
constexpr unsigned int P_ALPHABET_MASK_UPPER_LOWER_ASCII = 0x200;
constexpr unsigned int P_ALPHABET_MASK_PRINTABLE = 0x00F;
constexpr unsigned int P_ALPHABET_MASK_UPPER_PRINTABLE = 0x105;

// Formats of P_AlphatbetGetFormatFromString.
enum eP_ALPHABET_FORMAT : int
{
    P_ALPHABET_FORMAT_NUMERIC = 1,
    P_ALPHABET_FORMAT_ALPHABETIC = 2,
    P_ALPHABET_FORMAT_ALPHANUMERIC = 3,
    P_ALPHABET_FORMAT_PRINTABLE = 4,
};

// Fills both maps with 0xFF, then builds the alphabet of the mask (with the
// pad symbol when pad is not 0). An unknown mask gives -43 with both maps
// all 0xFF and a count of 0.
int P_getAlphabetMapping(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int mask, unsigned int* count, int pad);

int P_alphabetNumeric(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                      unsigned int* count);
int P_alphabetNumericPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int* count);
int P_alphabetDecimal(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                      unsigned int* count);
int P_alphabetDecimalPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int* count);
int P_alphabetHex(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                  unsigned int* count);
int P_alphabetUpperCaseAlphabetic(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                  unsigned int* count);
int P_alphabetUpperCaseAlphabeticPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                     unsigned int* count);
int P_alphabetAlphabetic(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int* count);
int P_alphabetAlphabeticPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                            unsigned int* count);
int P_alphabetUpperCaseAlphaNumeric(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                    unsigned int* count);
int P_alphabetUpperCaseAlphaNumericPad(unsigned char* inputMap, unsigned char* outputMap,
                                       unsigned int mapSize, unsigned int* count);
int P_alphabetAlphaNumeric(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                           unsigned int* count);
int P_alphabetAlphaNumericPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                              unsigned int* count);
int P_alphabetLowerAscii(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int* count);
int P_alphabetLowerAsciiPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                            unsigned int* count);
int P_alphabetUpperCaseLowerAscii(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                  unsigned int* count);
int P_alphabetUpperCaseLowerAsciiPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                     unsigned int* count);
int P_alphabetPrintable(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                        unsigned int* count);
int P_alphabetPrintablePad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                           unsigned int* count);
int P_alphabetUpperCasePrintable(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                 unsigned int* count);
int P_alphabetUpperCasePrintablePad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                                    unsigned int* count);
// Every byte, identity maps. Its input map cannot tell byte 0xFF from a byte
// outside the alphabet.
int P_alphabetBinary(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                     unsigned int* count);

// "NUMERIC" 1, "ALPHABETIC" 2, "ALPHANUMERIC" 3, "PRINTABLE" 4 (exact,
// case-sensitive); -43 for any other text; -1 for null arguments.
int P_AlphatbetGetFormatFromString(const char* name, int* format);

// Removes every byte whose input-map entry is 0xFF. output gets the kept
// bytes and a terminating 0 (so it needs room for kept + 1 and, in any case,
// outputSize >= length), marker one '1' (removed) or '0' (kept) per position
// and a terminating 0, removed[i] the byte removed at position i.
// *outputSize: in the capacity, out the kept count (0 on -16).
int P_stripCharacters(const unsigned char* value, unsigned int length, const unsigned char* inputMap,
                      unsigned int mapSize, unsigned char* output, unsigned int* outputSize, char* marker,
                      unsigned char* removed);
// The same over a table of 16-bit entries: a byte (unit) is removed when it
// is not below tableLength or its entry is -1. No terminator in the output.
int P_stripASCIICodepoints(const unsigned char* value, unsigned int length, const int16_t* table,
                           unsigned int tableLength, unsigned char* output, unsigned int* outputSize,
                           unsigned char* removed, char* marker);
int P_stripUTF16Codepoints(const uint16_t* value, unsigned int length, const int16_t* table,
                           unsigned int tableLength, uint16_t* output, unsigned int* outputSize,
                           uint16_t* removed, char* marker);

// Puts the removed entries back where the marker has '1'. The result has
// length plus the number of '1' entries; the output size must be greater
// than that (-16 otherwise) and receives it. No terminator is written.
int P_unStripCharacters(const unsigned char* stripped, unsigned int length, unsigned char* output,
                        unsigned int* outputSize, const char* marker, const unsigned char* removed);
int P_unStripASCIICodepoints(const unsigned char* stripped, unsigned int length, unsigned char* output,
                             unsigned int* outputSize, const unsigned char* removed, const char* marker);
int P_unStripUTF16Codepoints(const uint16_t* stripped, unsigned int length, uint16_t* output,
                             unsigned int* outputSize, const uint16_t* removed, const char* marker);

// Splits a value into alphabet members that are not digits (upper-cased when
// upperCase is 1, the case marker then telling '0' upper-cased / '1' kept),
// digits and bytes outside the alphabet; the class marker has '0' other, '1'
// member, '2' digit per position. Every output needs outputSize > length.
int P_splitCharacters(int upperCase, const unsigned char* value, unsigned int length,
                      const unsigned char* inputMap, unsigned int mapSize, unsigned int outputSize,
                      unsigned char* members, unsigned int* memberCount, unsigned char* digits,
                      unsigned int* digitCount, unsigned char* others, unsigned int* otherCount,
                      char* classMarker, char* caseMarker);
// The inverse of the split. With lowerCase 1 the members marked '0' are
// lower-cased in place first. -1 as well when the markers ask for more
// entries of a class than it holds or end before all entries are placed.
int P_mergeCharacters(int lowerCase, unsigned char* members, unsigned int memberCount,
                      const unsigned char* digits, unsigned int digitCount, const unsigned char* others,
                      unsigned int otherCount, unsigned int outputSize, const char* classMarker,
                      const char* caseMarker, unsigned char* output, unsigned int* outLength);
