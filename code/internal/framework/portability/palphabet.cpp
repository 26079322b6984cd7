/*
 * Converts between characters and their index within an alphabet, and separates a value into the
 * characters inside and outside an alphabet so that it can be put together again. An alphabet is a
 * list of byte ranges, from which two opposite lookup tables are built, at compile time for a few
 * alphabets and during the call for the rest. The strip and split functions use the caller's table
 * only to test membership, and note in marker strings where each character came from. The unstrip
 * and merge functions replay those markers, so buffers and markers must stay together. Nothing is
 * kept between calls.
 */
#include "palphabet.h"

#include <array>
#include <cstring>

#include "creturncode.h"

namespace
{

// Both ends belong to the range, so {'0', '9'} covers ten symbols.
struct stRange
{
    unsigned int first;
    unsigned int last;
};

// Symbols of each alphabet in index order.
struct stAlphabetDef
{
    // Used as a lookup key that must match exactly, not as bits to be combined.
    unsigned int mask;
    // Only this many entries of ranges are read; the rest are zero-filled and must not be taken
    // for a range holding byte 0.
    unsigned int rangeCount;
    stRange ranges[3];
};

// The order of the ranges fixes the index of each symbol, so reordering them changes every value
// computed from an index. In the alphanumeric entry '0' to '9' get 0 to 9, 'a' starts at 10 and
// 'A' at 36. The ranges of one entry must not overlap, or a byte would get two indexes. The
// upper-case variants of the ASCII and printable sets leave a gap at 0x61 to 0x7A, which is 'a' to
// 'z'.
constexpr stAlphabetDef kAlphabets[] = {
    {P_ALPHABET_MASK_NUMERIC, 1, {{'0', '9'}}},
    {P_ALPHABET_MASK_DECIMAL, 1, {{'1', '9'}}},
    {P_ALPHABET_MASK_HEX, 2, {{'0', '9'}, {'A', 'F'}}},
    {P_ALPHABET_MASK_UPPER_ALPHABETIC, 1, {{'A', 'Z'}}},
    {P_ALPHABET_MASK_ALPHABETIC, 2, {{'a', 'z'}, {'A', 'Z'}}},
    {P_ALPHABET_MASK_UPPER_ALPHANUMERIC, 2, {{'0', '9'}, {'A', 'Z'}}},
    {P_ALPHABET_MASK_ALPHANUMERIC, 3, {{'0', '9'}, {'a', 'z'}, {'A', 'Z'}}},
    {P_ALPHABET_MASK_LOWER_ASCII, 1, {{0x21, 0x7E}}},
    {P_ALPHABET_MASK_UPPER_LOWER_ASCII, 2, {{0x21, 0x60}, {0x7B, 0x7E}}},
    {P_ALPHABET_MASK_PRINTABLE, 2, {{0x20, 0x7E}, {0xA0, 0xFF}}},
    {P_ALPHABET_MASK_UPPER_PRINTABLE, 3, {{0x20, 0x60}, {0x7B, 0x7E}, {0xA0, 0xFF}}},
};

// The two tables are inverse to each other: for a byte b of the alphabet, output[input[b]] is b
// again. The empty initialisers allow a local of this type inside a constexpr function before
// C++20.
struct stMaps
{
    std::array<unsigned char, P_ALPHABET_MAP_SIZE> input{};
    std::array<unsigned char, P_ALPHABET_MAP_SIZE> output{};
    // Number of indexes in use, the pad symbol included; valid indexes run from 0 to count - 1.
    unsigned int count = 0;
};

// Returns a pointer into the constant table, or null for a mask that has no entry. Being
// constexpr, it also serves the tables below, where dereferencing a null result would stop the
// compilation.
constexpr const stAlphabetDef* findAlphabet(unsigned int mask)
{
    for (const stAlphabetDef& def : kAlphabets)
    {
        if (def.mask == mask)
        {
            return &def;
        }
    }
    return nullptr;
}

// Numbers the symbols in range order, starting at 0, or at 1 when the pad symbol takes index 0.
// For the numeric alphabet '0' maps to 0 and count is 10; with pad '0' maps to 1 and count is 11.
constexpr stMaps buildMaps(const stAlphabetDef& def, bool pad)
{
    stMaps maps;
    // Everything starts as unmapped, so bytes outside the ranges and indexes from count upwards
    // stay recognisable as such.
    for (unsigned int i = 0; i < P_ALPHABET_MAP_SIZE; ++i)
    {
        maps.input[i] = P_ALPHABET_NONE;
        maps.output[i] = P_ALPHABET_NONE;
    }
    unsigned int index = 0;
    if (pad)
    {
        // The pad entry is written before the ranges, so a range that contained the pad symbol
        // would replace its input index while output[0] still named it.
        maps.input[P_ALPHABET_PAD] = 0;
        maps.output[0] = P_ALPHABET_PAD;
        index = 1;
    }
    for (unsigned int r = 0; r < def.rangeCount; ++r)
    {
        // The counter is wider than a byte on purpose: with an unsigned char a range ending at
        // 0xFF would never finish, as the counter would wrap to 0.
        for (unsigned int b = def.ranges[r].first; b <= def.ranges[r].last; ++b)
        {
            maps.input[b] = static_cast<unsigned char>(index);
            maps.output[index] = static_cast<unsigned char>(b);
            ++index;
        }
    }
    maps.count = index;
    return maps;
}

// Identity tables: each byte is its own index, so no range description is needed.
constexpr stMaps binaryMaps()
{
    stMaps maps;
    for (unsigned int i = 0; i < P_ALPHABET_MAP_SIZE; ++i)
    {
        maps.input[i] = static_cast<unsigned char>(i);
        maps.output[i] = static_cast<unsigned char>(i);
    }
    maps.count = P_ALPHABET_MAP_SIZE;
    return maps;
}

// The alphabets that are copied from constant tables rather than built.
constexpr stMaps kNumericMaps = buildMaps(*findAlphabet(P_ALPHABET_MASK_NUMERIC), false);
constexpr stMaps kNumericPadMaps = buildMaps(*findAlphabet(P_ALPHABET_MASK_NUMERIC), true);
constexpr stMaps kAlphaNumericPadMaps = buildMaps(*findAlphabet(P_ALPHABET_MASK_ALPHANUMERIC), true);
constexpr stMaps kBinaryMaps = binaryMaps();

// The size must match exactly, not just be large enough, because the copies use the constant and
// not the caller's size.
bool mapArgsValid(const unsigned char* inputMap, const unsigned char* outputMap, unsigned int mapSize,
                  const unsigned int* count)
{
    return inputMap != nullptr && outputMap != nullptr && count != nullptr && mapSize == P_ALPHABET_MAP_SIZE;
}

// Checks its arguments before the first write, so on RC_INVALID_PARAMETER the caller's tables and
// count are unchanged.
int copyMaps(const stMaps& maps, unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
             unsigned int* count)
{
    if (!mapArgsValid(inputMap, outputMap, mapSize, count))
    {
        return RC_INVALID_PARAMETER;
    }
    memcpy(inputMap, maps.input.data(), P_ALPHABET_MAP_SIZE);
    memcpy(outputMap, maps.output.data(), P_ALPHABET_MAP_SIZE);
    *count = maps.count;
    return RC_SUCCESS;
}

// Strip shared by the three variants: Unit is the entry type, isMember
// decides membership.
template <typename Unit, typename Member>
int stripUnits(const Unit* value, unsigned int length, Unit* output, unsigned int* outputSize, char* marker,
               Unit* removed, Member isMember, bool terminate)
{
    // outputSize is both input and result: the capacity in units on entry, the number of units
    // kept on success.
    const unsigned int capacity = *outputSize;
    // The capacity is held against the full length, before it is known how many units will be
    // removed. This refusal leaves outputSize and the buffers as they were.
    if (capacity < length)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    unsigned int kept = 0;
    bool fits = true;
    for (unsigned int i = 0; i < length && fits; ++i)
    {
        if (!isMember(value[i]))
        {
            // A removed unit is stored at its original position, not packed, and the other entries
            // of removed are not written. For "12-34" with the numeric alphabet the output is
            // "1234", the marker "00100" and removed[2] is '-'. The removed buffer therefore needs
            // room for length units.
            marker[i] = '1';
            removed[i] = value[i];
        }
        else if (kept < capacity)
        {
            output[kept++] = value[i];
            marker[i] = '0';
        }
        else
        {
            fits = false;
        }
    }
    // One unit of the output must stay free, even when no terminator is written. With a capacity
    // of 4, "1234" is refused because all four are kept, while "12-4" passes with three.
    if (!fits || kept >= capacity)
    {
        *outputSize = 0;
        // Index 0 exists here, because the callers refuse a zero length and the capacity is at
        // least the length.
        if (terminate)
        {
            output[0] = 0;
            marker[0] = 0;
        }
        return RC_BUFFER_TOO_SMALL;
    }
    if (terminate)
    {
        output[kept] = 0;
    }
    // The marker is terminated in all variants, since the way back finds its end with strlen. It
    // needs length + 1 characters.
    marker[length] = 0;
    *outputSize = kept;
    return RC_SUCCESS;
}

// Reverses stripUnits. The length is that of the stripped value; the original length is worked out
// from the marker.
template <typename Unit>
int unstripUnits(const Unit* stripped, unsigned int length, Unit* output, unsigned int* outputSize,
                 const char* marker, const Unit* removed)
{
    if (stripped == nullptr || output == nullptr || outputSize == nullptr || marker == nullptr ||
        removed == nullptr || length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    const size_t markerLength = strlen(marker);
    size_t total = length;
    for (size_t j = 0; j < markerLength; ++j)
    {
        // Each '1' stands for one unit to put back, so "00100" with four stripped units gives a
        // total of five.
        total += marker[j] == '1' ? 1 : 0;
    }
    // The output must be larger than the total, so five units need a capacity of at least six. No
    // terminator is written into the spare unit.
    if (*outputSize <= total)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    size_t produced = 0;
    size_t next = 0;
    // Walks the original positions, with j indexing both marker and removed. The stripped units
    // fill the positions not marked '1', and those left over when the marker ends are appended.
    // The loop ends because total is exactly the number of '1' marks plus the stripped units.
    for (size_t j = 0; produced < total; ++j)
    {
        if (j < markerLength && marker[j] == '1')
        {
            output[produced++] = removed[j];
        }
        else if (next < length)
        {
            output[produced++] = stripped[next++];
        }
    }
    *outputSize = static_cast<unsigned int>(total);
    return RC_SUCCESS;
}

} // namespace

// The general entry: any nonzero pad reserves index 0 for the pad symbol. The tables are built
// during the call, then copied out.
int P_getAlphabetMapping(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int mask, unsigned int* count, int pad)
{
    // Checked here as well as in copyMaps, because the branch for an unknown mask writes to the
    // caller's tables itself.
    if (!mapArgsValid(inputMap, outputMap, mapSize, count))
    {
        return RC_INVALID_PARAMETER;
    }
    const stAlphabetDef* def = findAlphabet(mask);
    if (def == nullptr)
    {
        // An unknown mask still leaves defined results: both tables entirely unmapped and a count
        // of 0, so no symbol of an earlier call remains.
        memset(inputMap, P_ALPHABET_NONE, P_ALPHABET_MAP_SIZE);
        memset(outputMap, P_ALPHABET_NONE, P_ALPHABET_MAP_SIZE);
        *count = 0;
        return RC_INVALID_FORMAT;
    }
    return copyMaps(buildMaps(*def, pad != 0), inputMap, outputMap, mapSize, count);
}

int P_alphabetNumeric(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                      unsigned int* count)
{
    return copyMaps(kNumericMaps, inputMap, outputMap, mapSize, count);
}

int P_alphabetNumericPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                         unsigned int* count)
{
    return copyMaps(kNumericPadMaps, inputMap, outputMap, mapSize, count);
}

// Order is pad, digits, lower case, upper case, so '0' has index 1, 'a' 11 and 'A' 37, with a
// count of 63.
int P_alphabetAlphaNumericPad(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                              unsigned int* count)
{
    return copyMaps(kAlphaNumericPadMaps, inputMap, outputMap, mapSize, count);
}

int P_alphabetBinary(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize,
                     unsigned int* count)
{
    return copyMaps(kBinaryMaps, inputMap, outputMap, mapSize, count);
}

// Defines a function with the signature of the ones above that fixes mask and pad; undefined again
// after its last use.
#define ZAV_MASK_ALPHABET(name, mask, pad)                                                                   \
    int name(unsigned char* inputMap, unsigned char* outputMap, unsigned int mapSize, unsigned int* count)   \
    {                                                                                                        \
        return P_getAlphabetMapping(inputMap, outputMap, mapSize, mask, count, pad);                         \
    }

ZAV_MASK_ALPHABET(P_alphabetDecimal, P_ALPHABET_MASK_DECIMAL, 0)
ZAV_MASK_ALPHABET(P_alphabetDecimalPad, P_ALPHABET_MASK_DECIMAL, 1)
ZAV_MASK_ALPHABET(P_alphabetHex, P_ALPHABET_MASK_HEX, 0)
ZAV_MASK_ALPHABET(P_alphabetUpperCaseAlphabetic, P_ALPHABET_MASK_UPPER_ALPHABETIC, 0)
ZAV_MASK_ALPHABET(P_alphabetUpperCaseAlphabeticPad, P_ALPHABET_MASK_UPPER_ALPHABETIC, 1)
ZAV_MASK_ALPHABET(P_alphabetAlphabetic, P_ALPHABET_MASK_ALPHABETIC, 0)
ZAV_MASK_ALPHABET(P_alphabetAlphabeticPad, P_ALPHABET_MASK_ALPHABETIC, 1)
ZAV_MASK_ALPHABET(P_alphabetUpperCaseAlphaNumeric, P_ALPHABET_MASK_UPPER_ALPHANUMERIC, 0)
ZAV_MASK_ALPHABET(P_alphabetUpperCaseAlphaNumericPad, P_ALPHABET_MASK_UPPER_ALPHANUMERIC, 1)
ZAV_MASK_ALPHABET(P_alphabetAlphaNumeric, P_ALPHABET_MASK_ALPHANUMERIC, 0)
ZAV_MASK_ALPHABET(P_alphabetLowerAscii, P_ALPHABET_MASK_LOWER_ASCII, 0)
ZAV_MASK_ALPHABET(P_alphabetLowerAsciiPad, P_ALPHABET_MASK_LOWER_ASCII, 1)
ZAV_MASK_ALPHABET(P_alphabetUpperCaseLowerAscii, P_ALPHABET_MASK_UPPER_LOWER_ASCII, 0)
ZAV_MASK_ALPHABET(P_alphabetUpperCaseLowerAsciiPad, P_ALPHABET_MASK_UPPER_LOWER_ASCII, 1)
ZAV_MASK_ALPHABET(P_alphabetPrintable, P_ALPHABET_MASK_PRINTABLE, 0)
ZAV_MASK_ALPHABET(P_alphabetPrintablePad, P_ALPHABET_MASK_PRINTABLE, 1)
ZAV_MASK_ALPHABET(P_alphabetUpperCasePrintable, P_ALPHABET_MASK_UPPER_PRINTABLE, 0)
ZAV_MASK_ALPHABET(P_alphabetUpperCasePrintablePad, P_ALPHABET_MASK_UPPER_PRINTABLE, 1)

#undef ZAV_MASK_ALPHABET

int P_AlphatbetGetFormatFromString(const char* name, int* format)
{
    if (name == nullptr || format == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    static const struct
    {
        const char* name;
        int format;
    } kFormats[] = {{"NUMERIC", P_ALPHABET_FORMAT_NUMERIC},
                    {"ALPHABETIC", P_ALPHABET_FORMAT_ALPHABETIC},
                    {"ALPHANUMERIC", P_ALPHABET_FORMAT_ALPHANUMERIC},
                    {"PRINTABLE", P_ALPHABET_FORMAT_PRINTABLE}};
    // The comparison is exact and case-sensitive. Without a match, format is left untouched.
    for (const auto& f : kFormats)
    {
        if (strcmp(name, f.name) == 0)
        {
            *format = f.format;
            return RC_SUCCESS;
        }
    }
    return RC_INVALID_FORMAT;
}

int P_stripCharacters(const unsigned char* value, unsigned int length, const unsigned char* inputMap,
                      unsigned int mapSize, unsigned char* output, unsigned int* outputSize, char* marker,
                      unsigned char* removed)
{
    if (value == nullptr || inputMap == nullptr || output == nullptr || outputSize == nullptr ||
        marker == nullptr || removed == nullptr || length == 0 || mapSize != P_ALPHABET_MAP_SIZE)
    {
        return RC_INVALID_PARAMETER;
    }
    // Membership comes from an input map as filled by the mapping functions, and the output is
    // terminated with a zero byte.
    return stripUnits(
        value, length, output, outputSize, marker, removed,
        [inputMap](unsigned char b) { return inputMap[b] != P_ALPHABET_NONE; }, true);
}

int P_stripASCIICodepoints(const unsigned char* value, unsigned int length, const int16_t* table,
                           unsigned int tableLength, unsigned char* output, unsigned int* outputSize,
                           unsigned char* removed, char* marker)
{
    if (value == nullptr || table == nullptr || output == nullptr || outputSize == nullptr ||
        marker == nullptr || removed == nullptr || length == 0 || tableLength == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // Here the table has a length of its own and marks foreign entries with -1. A byte beyond its
    // end counts as foreign, and the length test must come first to keep the lookup in bounds. The
    // output is not terminated, so the caller has to use outputSize.
    return stripUnits(
        value, length, output, outputSize, marker, removed,
        [table, tableLength](unsigned char b) { return b < tableLength && table[b] != -1; }, false);
}

int P_stripUTF16Codepoints(const uint16_t* value, unsigned int length, const int16_t* table,
                           unsigned int tableLength, uint16_t* output, unsigned int* outputSize,
                           uint16_t* removed, char* marker)
{
    if (value == nullptr || table == nullptr || output == nullptr || outputSize == nullptr ||
        marker == nullptr || removed == nullptr || length == 0 || tableLength == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // Works on single 16-bit units, not on whole code points: the halves of a surrogate pair are
    // looked up, marked and removed one by one.
    return stripUnits(
        value, length, output, outputSize, marker, removed,
        [table, tableLength](uint16_t u) { return u < tableLength && table[u] != -1; }, false);
}

int P_unStripCharacters(const unsigned char* stripped, unsigned int length, unsigned char* output,
                        unsigned int* outputSize, const char* marker, const unsigned char* removed)
{
    return unstripUnits(stripped, length, output, outputSize, marker, removed);
}

int P_unStripASCIICodepoints(const unsigned char* stripped, unsigned int length, unsigned char* output,
                             unsigned int* outputSize, const unsigned char* removed, const char* marker)
{
    return unstripUnits(stripped, length, output, outputSize, marker, removed);
}

int P_unStripUTF16Codepoints(const uint16_t* stripped, unsigned int length, uint16_t* output,
                             unsigned int* outputSize, const uint16_t* removed, const char* marker)
{
    return unstripUnits(stripped, length, output, outputSize, marker, removed);
}

// Sorts each character into one of three packed buffers and writes its class to classMarker: '0'
// for others, '1' for members, '2' for digits. With upperCase 1 and an alphanumeric map, "aB-7"
// gives members "AB", digits "7", others "-", classMarker "1102" and caseMarker "01".
int P_splitCharacters(int upperCase, const unsigned char* value, unsigned int length,
                      const unsigned char* inputMap, unsigned int mapSize, unsigned int outputSize,
                      unsigned char* members, unsigned int* memberCount, unsigned char* digits,
                      unsigned int* digitCount, unsigned char* others, unsigned int* otherCount,
                      char* classMarker, char* caseMarker)
{
    if (value == nullptr || inputMap == nullptr || members == nullptr || memberCount == nullptr ||
        digits == nullptr || digitCount == nullptr || others == nullptr || otherCount == nullptr ||
        classMarker == nullptr || caseMarker == nullptr || length == 0 || mapSize != P_ALPHABET_MAP_SIZE)
    {
        return RC_INVALID_PARAMETER;
    }
    // A single class may receive the whole value, so each buffer needs room for length characters
    // and a terminator. The same space is needed for classMarker, and for caseMarker when
    // upperCase is 1.
    if (outputSize <= length)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    unsigned int m = 0;
    unsigned int d = 0;
    unsigned int o = 0;
    unsigned int c = 0;
    for (unsigned int i = 0; i < length; ++i)
    {
        const unsigned char b = value[i];
        // Membership is tested first and on the original byte. A digit outside the alphabet
        // therefore goes to others, and a lower-case letter must itself be in the map, even if it
        // is to be converted.
        if (inputMap[b] == P_ALPHABET_NONE)
        {
            classMarker[i] = '0';
            others[o++] = b;
        }
        else if (b >= '0' && b <= '9')
        {
            classMarker[i] = '2';
            digits[d++] = b;
        }
        else
        {
            classMarker[i] = '1';
            // caseMarker gets one entry per member, not per input position: '0' for a converted
            // letter, '1' for a member left as it was. For any upperCase other than 1 it stays an
            // empty string.
            if (upperCase == 1 && b >= 'a' && b <= 'z')
            {
                members[m++] = static_cast<unsigned char>(b - 'a' + 'A');
                caseMarker[c++] = '0';
            }
            else
            {
                members[m++] = b;
                if (upperCase == 1)
                {
                    caseMarker[c++] = '1';
                }
            }
        }
    }
    members[m] = 0;
    digits[d] = 0;
    others[o] = 0;
    classMarker[length] = 0;
    caseMarker[c] = 0;
    *memberCount = m;
    *digitCount = d;
    *otherCount = o;
    return RC_SUCCESS;
}

// Reverses P_splitCharacters. The value of outLength is set only on success; after a failure in
// the merge loop the output may be partly filled.
int P_mergeCharacters(int lowerCase, unsigned char* members, unsigned int memberCount,
                      const unsigned char* digits, unsigned int digitCount, const unsigned char* others,
                      unsigned int otherCount, unsigned int outputSize, const char* classMarker,
                      const char* caseMarker, unsigned char* output, unsigned int* outLength)
{
    if ((members == nullptr && digits == nullptr && others == nullptr) || output == nullptr ||
        outLength == nullptr || classMarker == nullptr || caseMarker == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Summed in 64 bits, so three large counts cannot wrap around and pass the size check.
    const uint64_t total = uint64_t(memberCount) + digitCount + otherCount;
    if (outputSize <= total)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    // The markers come from the caller; every class is read only within its
    // own count, and a class without input counts as empty.
    const unsigned int mCount = members != nullptr ? memberCount : 0;
    const unsigned int dCount = digits != nullptr ? digitCount : 0;
    const unsigned int oCount = others != nullptr ? otherCount : 0;
    // Restores the case inside the caller's members buffer, before the class markers are checked,
    // so the buffer can be changed even when the call fails later. The loop stops at the end of
    // caseMarker, and members beyond it keep their case.
    if (lowerCase == 1)
    {
        for (unsigned int i = 0; i < mCount && caseMarker[i] != 0; ++i)
        {
            if (caseMarker[i] == '0' && members[i] >= 'A' && members[i] <= 'Z')
            {
                members[i] = static_cast<unsigned char>(members[i] - 'A' + 'a');
            }
        }
    }
    unsigned int m = 0;
    unsigned int d = 0;
    unsigned int o = 0;
    // Takes the next character from the buffer its class names. As total is the sum of the three
    // counts and no class may exceed its own, finishing the loop means that all three were used
    // up.
    for (uint64_t k = 0; k < total; ++k)
    {
        const char cls = classMarker[k];
        // A classMarker shorter than the total ends the call here, before anything behind its
        // terminator is read.
        if (cls == 0)
        {
            return RC_INVALID_PARAMETER;
        }
        if (cls == '0')
        {
            if (o >= oCount)
            {
                return RC_INVALID_PARAMETER;
            }
            output[k] = others[o++];
        }
        else if (cls == '1')
        {
            if (m >= mCount)
            {
                return RC_INVALID_PARAMETER;
            }
            output[k] = members[m++];
        }
        else
        {
            // Every class character other than '0' and '1' is treated as a digit, not just '2'.
            if (d >= dCount)
            {
                return RC_INVALID_PARAMETER;
            }
            output[k] = digits[d++];
        }
    }
    // In bounds because outputSize was required to be larger than total, which also means that
    // total fits the unsigned int below.
    output[total] = 0;
    *outLength = static_cast<unsigned int>(total);
    return RC_SUCCESS;
}
