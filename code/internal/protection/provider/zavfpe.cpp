/*
 * Splits a value into clear ends and a middle, turns the middle's alphabet characters into
 * numerals, and later writes numerals back into a value of the same layout. preProcessingFPE
 * checks the value and fills a strip with the counts and numerals; postProcessingFPE reads that
 * strip to rebuild the output, so the two must run in this order on the same strip, value and
 * table. Transforming the numerals in between is left to the caller. Credit-card elements get
 * extra checks and digit changes at both ends. Failures mostly go through one helper that sets log
 * code, message and return code together.
 */
#include "zavfpe.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pfpeutil.h"
#include "pluhn.h"
#include "preturninfo.h"
#include "ptokenvalueidentification.h"
#include "zavaudit.h"
#include "zavkeycontext.h"

namespace
{

// Returns rc unchanged, so a caller can record the failure and leave in one statement. The sign of
// rc has meaning to callers: length failures pass 0, while buffer and card failures pass negative
// codes.
int Fail(stZAV_ACTION_RESULT* result, unsigned int code, const char* text, char* message, int rc)
{
    if (result != nullptr)
        result->m_ui4LogReturnCode = code;
    P_setInfoMessage(text, message);
    return rc;
}

// The array reference fixes the size at four bytes, so the terminator is compared too and a longer
// mode name starting with the same three letters does not match.
bool ModeIs(const stP_FPE_PROP* prop, const char (&mode)[4])
{
    return std::memcmp(prop->m_szMode, mode, 4) == 0;
}

// Requires n < width so that the n + 1 bytes compared, terminator included, stay inside the field.
// A field that merely starts with text is therefore no match.
bool FieldIs(const char* field, size_t width, const char* text)
{
    const size_t n = std::strlen(text);
    return n < width && std::memcmp(field, text, n + 1) == 0;
}

// Copies the two bytes instead of casting the pointer, because a unit may start at an odd address.
uint16_t Unit(const unsigned char* p)
{
    uint16_t u = 0;
    std::memcpy(&u, p, 2);
    return u;
}

#if defined(__SSE2__)
// The run the strip names, if it is one a byte can hold.
bool ByteRun(const stZAV_FPE_STRIP* strip)
{
    // A count below 2, including the default 0, means no run. The sum may reach 256 because the
    // last byte is first + count - 1: first 48 and count 10 end at 57.
    return strip->m_ui4RunCount >= 2 && strip->m_ui4RunFirst + strip->m_ui4RunCount <= 256;
}

// Numerals of the leading bytes of from while every byte of a group of
// sixteen is in the strip's run; the bytes taken.
unsigned int RunNumerals(const stZAV_FPE_STRIP* strip, const unsigned char* from, unsigned int units, uint16_t* to)
{
    if (!ByteRun(strip))
        return 0;
    const __m128i first = _mm_set1_epi8(static_cast<char>(strip->m_ui4RunFirst));
    const __m128i last = _mm_set1_epi8(static_cast<char>(strip->m_ui4RunCount - 1));
    const __m128i zero = _mm_setzero_si128();
    unsigned int i = 0;
    for (; i + 16 <= units; i += 16)
    {
        // byte - first, unsigned, is at most count - 1 exactly in the run
        const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), first);
        // With first 48 and count 10, byte 55 gives 7 and passes. Byte 45 wraps round to 253,
        // above 9, so the whole group of sixteen is left for the caller's slower loops.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, last), last)) != 0xFFFF)
            break;
        // Interleaving with zero bytes widens the sixteen differences to 16-bit numerals, low
        // eight first, in their original order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(d, zero));
    }
    return i;
}

// The bytes of the leading numerals in the strip's run, sixteen at a time;
// the numerals written.
unsigned int RunBytes(const stZAV_FPE_STRIP* strip, const uint16_t* numerals, unsigned int n, unsigned char* to)
{
    if (!ByteRun(strip))
        return 0;
    const __m128i first = _mm_set1_epi8(static_cast<char>(strip->m_ui4RunFirst));
    unsigned int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        // numerals are below the radix, so the narrowing keeps them
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(numerals + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(numerals + i + 8));
        // Adding first undoes the subtraction made in RunNumerals: numeral 7 with first 48 becomes
        // byte 55. The code point list is not consulted here, so the run has to agree with that
        // list or output would differ between long and short values.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi8(_mm_packus_epi16(a, b), first));
    }
    return i;
}
#else
// Without SSE2 both helpers report nothing done, and the callers' scalar loops, which start at the
// returned count, handle the whole value.
unsigned int RunNumerals(const stZAV_FPE_STRIP*, const unsigned char*, unsigned int, uint16_t*)
{
    return 0;
}
unsigned int RunBytes(const stZAV_FPE_STRIP*, const uint16_t*, unsigned int, unsigned char*)
{
    return 0;
}
#endif

const char* kTooShort = "Data is too short to be protected/unprotected.";
const char* kTooLong = "Data is too long to be protected/unprotected.";

// Maps the outcome of the card-changing helpers to a log code and message. Codes other than 1, -16
// and -1 are passed on with result and message untouched.
int CardFinish(int rc, stZAV_ACTION_RESULT* result, char* message)
{
    if (rc == 1)
        return 1;
    if (rc == -16)
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "FPE value identification position is bigger than the data",
                    message, rc);
    if (rc == -1)
        return Fail(result, ZAV_LRC_INPUT_LIMITS, "Invalid parameter", message, rc);
    return rc;
}

} // namespace

unsigned int ZavRunNumerals(const stZAV_FPE_STRIP* strip, const unsigned char* from, unsigned int units, uint16_t* to)
{
    return RunNumerals(strip, from, units, to);
}

unsigned int ZavRunBytes(const stZAV_FPE_STRIP* strip, const uint16_t* numerals, unsigned int n, unsigned char* to)
{
    return RunBytes(strip, numerals, n, to);
}

// Both fields must match: special handling alone, with another alphabet, does not turn on the card
// rules. A null prop counts as no card element.
bool ZavIsCreditCardElement(const stP_FPE_PROP* prop)
{
    return prop != nullptr && FieldIs(prop->m_szSplNumHandlingType, sizeof(prop->m_szSplNumHandlingType), "CCN") &&
           FieldIs(prop->m_szPlaintextAlphabet, sizeof(prop->m_szPlaintextAlphabet), "NUMERIC");
}

int LoadFPEElementPropFromShmem(stZAV_PROVIDER* provider, stP_FPE_PROP* prop, stZAV_ACTION_RESULT* result,
                                const char* dataElementName, char* message)
{
    // Missing arguments give -1 before result is touched, so no log code accompanies this return.
    if (provider == nullptr || prop == nullptr || result == nullptr || dataElementName == nullptr)
        return -1;
    stP_RETURNINFO info{};
    const int rc = P_ExportFPEPropFromSHM(provider->m_pPolicyShare, ZavPolicyImageSize(provider), dataElementName,
                                          prop, &info);
    if (rc == 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
        return 1;
    }
    result->m_ui4LogReturnCode = ZAV_LRC_DATAELEMENT_UNKNOWN;
    P_setInfoMessage(rc == -8 ? "Failed to load FPE prop - No such element" : "Failed to load FPE prop - Internal error",
                     message);
    // An image without FPE properties reads as 0: never a success.
    return rc == 1 ? 1 : (rc == 0 ? -8 : rc);
}

// The maximum is compared in bytes but the minimum in characters. A UTF-16 value of 8 bytes has 4
// characters, so with a minimum of 5 it is too short, although 8 is what is held against the
// maximum.
int validateInputLengthFF1(unsigned int length, int singleByte, unsigned int minimum, unsigned int maximum,
                           char* message, stZAV_ACTION_RESULT* result)
{
    if (!validateMaxLengthFF1(length, maximum))
        return Fail(result, ZAV_LRC_TOO_LONG, kTooLong, message, 0);
    const unsigned int characters = singleByte == 1 ? length : length / 2;
    if (!validateMinLengthFF1(characters, minimum))
        return Fail(result, ZAV_LRC_TOO_SHORT, kTooShort, message, 0);
    return 1;
}

// Both limits are inclusive. The maximum is tested first, so a value that breaks both is reported
// as too long.
int validateInputLengthFF3(unsigned int length, unsigned int minimum, unsigned int maximum, char* message,
                           stZAV_ACTION_RESULT* result)
{
    if (!validateMaxLengthFF3(length, maximum))
        return Fail(result, ZAV_LRC_TOO_LONG, kTooLong, message, 0);
    if (!validateMinLengthFF3(length, minimum))
        return Fail(result, ZAV_LRC_TOO_SHORT, kTooShort, message, 0);
    return 1;
}

int preProcessingFPE(const stP_FPE_PROP* prop, int direction, const int16_t* table, unsigned int tableLength,
                     unsigned char* value, unsigned int valueLength, int singleByte, stZAV_FPE_STRIP* strip,
                     char* message, stZAV_ACTION_RESULT* result)
{
    if (prop == nullptr || table == nullptr || value == nullptr || strip == nullptr || result == nullptr)
        return -1;
    // Clears what an earlier value left in the strip, but not the numeral area, its room or the
    // run, which belong to the caller and are needed further down.
    strip->m_ui4Numerals = strip->m_ui4KeptLength = strip->m_ui4Stripped = 0;
    strip->m_ui4MiddleLength = strip->m_ui4Left = strip->m_ui4Right = 0;
    // Clear lengths in bytes; in UTF-16 a surrogate pair is one character.
    uint64_t left = 0;
    // 64-bit sums keep large clear-length settings from wrapping round and slipping past the
    // comparison with valueLength.
    uint64_t right = 0;
    if (singleByte == 1)
    {
        left = prop->m_ui4FromLeft;
        right = prop->m_ui4FromRight;
    }
    else
    {
        for (unsigned int c = 0; c < prop->m_ui4FromLeft; ++c)
        {
            // The bound is tested before the unit is read. Beyond the end each further character
            // counts as 2 bytes, so the sum grows past valueLength and the value is refused below.
            // A pair followed by one plain character gives 4 + 2 = 6 bytes for two characters.
            const bool pair = left + 2 <= valueLength && Unit(value + left) >= 0xD800 && Unit(value + left) <= 0xDB7F;
            left += pair ? 4 : 2;
        }
        for (unsigned int c = 0; c < prop->m_ui4FromRight; ++c)
        {
            // Walking backwards meets the second half of a surrogate pair first, hence the
            // low-surrogate range here.
            const bool pair = right + 2 <= valueLength && Unit(value + valueLength - right - 2) >= 0xDC00 &&
                              Unit(value + valueLength - right - 2) <= 0xDFFF;
            right += pair ? 4 : 2;
        }
    }
    strip->m_ui4Left = static_cast<unsigned int>(std::min<uint64_t>(left, 0xFFFFFFFFu));
    strip->m_ui4Right = static_cast<unsigned int>(std::min<uint64_t>(right, 0xFFFFFFFFu));
    // Once this test passes, both parts fit in 32 bits, so the clamped copies in the strip equal
    // the exact lengths.
    if (left + right > valueLength)
        return Fail(result, ZAV_LRC_TOO_SHORT, kTooShort, message, 0);
    const unsigned int middle = valueLength - strip->m_ui4Left - strip->m_ui4Right;
    // With the whole value in clear there is nothing to transform. The call succeeds with zero
    // counts, before the mode, maximum length and card rules are looked at.
    if (middle == 0)
        return 1;
    if (!ModeIs(prop, "FF1") && !ModeIs(prop, "FF3"))
    {
        P_setInfoMessage("FF3 or FF1 mode is not found", message);
        return 0;
    }
    // This limit covers the whole value, clear parts and separators included; the kept characters
    // are measured again at the end.
    if (valueLength > prop->m_ui4MaxMessageLength)
        return Fail(result, ZAV_LRC_TOO_LONG, kTooLong, message, 0);

    const bool card = ZavIsCreditCardElement(prop);
    const int options = static_cast<int>(prop->m_ui4ValueIdentification);
    // The setting is relative to the end of the left clear part, while the card helpers take an
    // offset from the start of the value.
    const int position = static_cast<int>(prop->m_ui4FromLeft + prop->m_ui4ValueIdentificationPos);
    if (card)
    {
        const auto dir = static_cast<unsigned char>(direction);
        int rc = CheckValidCreditCard(dir, options, position, value, valueLength);
        if (rc != 1)
            return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input for the creditcard FPE type", message, rc);
        if ((options & P_VALUE_ID_INDICATOR) != 0 &&
            CheckAlphabeticIndicatorPosition(static_cast<int>(prop->m_ui4FromLeft),
                                             static_cast<int>(prop->m_ui4FromRight),
                                             static_cast<int>(prop->m_ui4ValueIdentificationPos), valueLength) != 1)
            return Fail(result, ZAV_LRC_INPUT_INVALID, "FPE value identification position is invalid", message, -43);
        // value[0] can be read because a non-empty middle means at least one byte.
        if ((options & P_VALUE_ID_CARD_TYPE) != 0 && CheckCardTypeDigit(dir, value[0]) != 1)
            return Fail(result, ZAV_LRC_INPUT_INVALID,
                        direction == 1 ? "Card type must be valid input" : "Card type must be invalid input", message,
                        -43);
        if ((options & P_VALUE_ID_LUHN) != 0)
        {
            unsigned char digit = 0;
            const bool valid = CheckLuhn(value, valueLength, &digit) == 1;
            // The expected outcome flips with the direction: protect demands a correct Luhn digit,
            // unprotect demands a wrong one. A value that still passes the Luhn check is thus
            // refused on unprotect.
            if (valid != (direction == 1))
                return Fail(result, ZAV_LRC_INPUT_INVALID,
                            direction == 1 ? "Luhn value must be valid" : "Luhn value must be invalid", message, -43);
        }
        // Changes value in place, so it must come after the checks above, which look at the
        // protected form, and before the numerals are read from the middle below.
        if (direction == 0 && options != 0)
        {
            rc = CardFinish(MakeValidCreditCard(options, position, static_cast<int>(prop->m_ui4FromRight), value,
                                                valueLength),
                            result, message);
            if (rc != 1)
                return rc;
        }
    }

    const unsigned int units = singleByte == 1 ? middle : middle / 2;
    // Reached when a two-byte value has a middle of a single byte, since 1 / 2 is 0.
    if (units == 0)
        return -1;
    // Room is demanded for every unit of the middle, not just for those kept, because the number
    // kept is known only after the pass that writes them.
    if (strip->m_pNumerals == nullptr || units > strip->m_ui4NumeralRoom)
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Input or output buffer is too small.", message, -16);
    strip->m_ui4MiddleLength = middle;
    // Membership and numeral from one look-up per character.
    const unsigned char* from = value + left;
    uint16_t* to = strip->m_pNumerals;
    unsigned int kept = 0;
    if (singleByte == 1 && tableLength >= 256)
    {
        // Every byte has its entry. Sixteen, then four at a time while all
        // are in the alphabet, the common case, then one at a time.
        unsigned int i = RunNumerals(strip, from, units, to);
        for (; i + 4 <= units; i += 4)
        {
            const int a = table[from[i]];
            const int b = table[from[i + 1]];
            const int c = table[from[i + 2]];
            const int d = table[from[i + 3]];
            // Table entries are negative for characters outside the alphabet, and the sign bit
            // survives the OR, so one test covers four look-ups.
            if ((a | b | c | d) < 0)
                break;
            to[i] = static_cast<uint16_t>(a);
            to[i + 1] = static_cast<uint16_t>(b);
            to[i + 2] = static_cast<uint16_t>(c);
            to[i + 3] = static_cast<uint16_t>(d);
        }
        // Everything before i was kept, so input and output positions still agree. From here they
        // may drift apart: for "12-34" with a digits table the first group holds the separator,
        // this loop starts at 0, and the result is four numerals with one character stripped.
        kept = i;
        for (; i < units; ++i)
        {
            const int numeral = table[from[i]];
            if (numeral >= 0)
                to[kept++] = static_cast<uint16_t>(numeral);
        }
    }
    else if (singleByte == 1)
    {
        for (unsigned int i = 0; i < units; ++i)
        {
            const unsigned int code = from[i];
            // Codes past the end of the table count as outside the alphabet, which also keeps the
            // look-up in bounds.
            const int numeral = code < tableLength ? table[code] : -1;
            if (numeral >= 0)
                to[kept++] = static_cast<uint16_t>(numeral);
        }
    }
    else
    {
        for (unsigned int i = 0; i < units; ++i)
        {
            const unsigned int code = Unit(from + 2 * i);
            const int numeral = code < tableLength ? table[code] : -1;
            if (numeral >= 0)
                to[kept++] = static_cast<uint16_t>(numeral);
        }
    }
    strip->m_ui4Numerals = kept;
    strip->m_ui4Stripped = units - kept;
    strip->m_ui4KeptLength = singleByte == 1 ? kept : kept * 2;
    // A middle made up of separators alone is a success and skips the length limits.
    // postProcessingFPE then writes just the two clear parts.
    if (kept == 0)
    {
        strip->m_ui4MiddleLength = 0;
        return 1;
    }
    const unsigned int keptLength = strip->m_ui4KeptLength;
    // Limits apply to the kept characters, so separators do not help reach the minimum: "12-34"
    // counts as 4.
    if (ModeIs(prop, "FF1"))
        return validateInputLengthFF1(keptLength, singleByte, prop->m_ui4MinInputLength, prop->m_ui4MaxMessageLength,
                                      message, result);
    return validateInputLengthFF3(keptLength, prop->m_ui4MinInputLength, prop->m_ui4MaxMessageLength, message, result);
}

int postProcessingFPE(const stP_FPE_PROP* prop, int direction, const unsigned char* value, unsigned int valueLength,
                      int singleByte, const int16_t* table, unsigned int tableLength, const uint16_t* list,
                      const stZAV_FPE_STRIP* strip, unsigned char* out, unsigned int room, unsigned int* outLength,
                      char* message, stZAV_ACTION_RESULT* result)
{
    if (prop == nullptr || value == nullptr || table == nullptr || list == nullptr || strip == nullptr ||
        out == nullptr || outLength == nullptr || result == nullptr)
        return -1;
    const unsigned int left = strip->m_ui4Left;
    const unsigned int right = strip->m_ui4Right;
    const unsigned int n = strip->m_ui4Numerals;
    // Without numerals the middle is treated as empty, whatever the strip says about its length.
    const unsigned int middle = n != 0 ? strip->m_ui4MiddleLength : 0;
    const unsigned int units = singleByte == 1 ? middle : middle / 2;
    const unsigned int produced = singleByte == 1 ? units : units * 2;
    const uint64_t total = uint64_t(left) + produced + right;
    // Checked before the first write. The sums are 64-bit so that they cannot wrap, and a missing
    // numeral area is accepted only when there are no numerals to read.
    if (uint64_t(left) + middle + right > valueLength || total > room || (n != 0 && strip->m_pNumerals == nullptr))
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Input or output buffer is too small.", message, -16);
    if (left != 0)
        std::memcpy(out, value, left);
    unsigned char* to = out + left;
    const unsigned char* from = value + left;
    const uint16_t* numerals = strip->m_pNumerals;
    // With nothing stripped, numeral i belongs at position i, so the middle of value need not be
    // read and groups can be written at once.
    if (singleByte == 1 && strip->m_ui4Stripped == 0)
    {
        unsigned int i = RunBytes(strip, numerals, n, to);
        for (; i + 4 <= n; i += 4)
        {
            to[i] = static_cast<unsigned char>(list[numerals[i]] & 0xFF);
            to[i + 1] = static_cast<unsigned char>(list[numerals[i + 1]] & 0xFF);
            to[i + 2] = static_cast<unsigned char>(list[numerals[i + 2]] & 0xFF);
            to[i + 3] = static_cast<unsigned char>(list[numerals[i + 3]] & 0xFF);
        }
        for (; i < n; ++i)
            to[i] = static_cast<unsigned char>(list[numerals[i]] & 0xFF);
    }
    else if (singleByte == 1)
    {
        // A character left out is one the table has no numeral for.
        unsigned int k = 0;
        for (unsigned int i = 0; i < units; ++i)
        {
            const unsigned int code = from[i];
            // Repeats the table test made when the numerals were collected, so k advances exactly
            // at the kept characters. New numerals 9, 8, 7, 6 for "12-34" give "98-76" with a
            // digits list. The k < n test stops reads past the last numeral.
            const bool kept = code < tableLength && table[code] >= 0 && k < n;
            to[i] = kept ? static_cast<unsigned char>(list[numerals[k++]] & 0xFF) : from[i];
        }
    }
    else
    {
        unsigned int k = 0;
        for (unsigned int i = 0; i < units; ++i)
        {
            const unsigned int code = Unit(from + 2 * i);
            const bool kept = code < tableLength && table[code] >= 0 && k < n;
            if (kept)
                std::memcpy(to + 2 * i, &list[numerals[k++]], 2);
            else
                std::memcpy(to + 2 * i, from + 2 * i, 2);
        }
    }
    if (right != 0)
        std::memcpy(to + produced, value + valueLength - right, right);
    const auto length = static_cast<unsigned int>(total);
    *outLength = length;
    // Runs on the assembled output, since the position and right-hand offsets refer to the whole
    // value. *outLength is already set by then, so the return code, not the length, tells whether
    // finishing succeeded.
    if (ZavIsCreditCardElement(prop))
    {
        const int options = static_cast<int>(prop->m_ui4ValueIdentification);
        const int position = static_cast<int>(prop->m_ui4FromLeft + prop->m_ui4ValueIdentificationPos);
        const int fromRight = static_cast<int>(prop->m_ui4FromRight);
        int rc = 1;
        // Protect makes the card invalid whatever the options are, whereas unprotect restores only
        // when an option is set.
        if (direction == 1)
            rc = MakeInvalidCreditCard(options, position, fromRight, out, length);
        else if (options != 0)
            rc = MakeValidCreditCard(options, position, fromRight, out, length);
        return CardFinish(rc, result, message);
    }
    return 1;
}

// Depending on the tweak mode, tweakLength is an input (the caller's own tweak is merely measured)
// or an output (the tweak is built here from the clear parts). In the second case tweak must have
// room for 256 bytes. Modes other than FF1 return 1 with both left alone.
int generateTweakFPE(const stP_FPE_PROP* prop, const unsigned char* value, unsigned int valueLength, int singleByte,
                     unsigned int left, unsigned int right, int bigEndianHost, unsigned char* tweak,
                     unsigned int* tweakLength)
{
    if (prop == nullptr || value == nullptr || tweak == nullptr || tweakLength == nullptr)
        return -1;
    if (!ModeIs(prop, "FF1"))
        return 1;
    if (FieldIs(prop->m_szTweakMode, sizeof(prop->m_szTweakMode), "EXT_API"))
        return *tweakLength > 256 ? -51 : 1;
    if (!FieldIs(prop->m_szTweakMode, sizeof(prop->m_szTweakMode), "EXT_INPUT"))
        return 0;
    // The first byte serves as the sign of a tweak already supplied, so the caller has to pass a
    // buffer whose first byte is zero when the tweak is to be built.
    if (tweak[0] != 0)
        return -52;
    if (left + right > valueLength)
        return -1;
    unsigned int n = 0;
    auto put = [&](const unsigned char* from, unsigned int length)
    {
        // Bytes beyond 256 are dropped without an error, and the left part takes its share first:
        // 200 bytes on the left and 100 on the right leave room for 56 of the latter.
        for (unsigned int i = 0; i < length && n < 256; ++i)
        {
            // UTF-16 on a little-endian host goes in big-endian order.
            const bool swap = singleByte != 1 && bigEndianHost == 0;
            // i ^ 1 swaps neighbours, reading offsets 0, 1, 2, 3 as 1, 0, 3, 2, so the unit bytes
            // 41 00 go in as 00 41. This makes the tweak independent of host byte order and relies
            // on parts of even length.
            tweak[n++] = swap ? from[i ^ 1u] : from[i];
        }
    };
    put(value, left);
    put(value + valueLength - right, right);
    *tweakLength = n;
    return 1;
}
