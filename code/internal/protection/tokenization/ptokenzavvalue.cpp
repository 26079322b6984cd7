/*
 * Turns one value into its token, or a token back into the value, using the codebooks, alphabets
 * and element properties the caller passes in. P_tokenCodebookTokenizeValue checks and copies the
 * input, then routes it by type: dates and date-times go to their own routines, unicode and binary
 * values through BinaryPath, and the rest through separator stripping, base conversion where
 * needed, Transform and P_tokenPostProcessResult. Transform is shared by BinaryPath and the main
 * route and applies the IVs and rounds in opposite order for the two directions, 1 for tokenizing
 * and 0 for detokenizing. A return of 1 means success, while the log code travels separately in
 * the action result. Between calls the code keeps no state except the numeric alphabet, which is
 * built on first use.
 */
#include "ptokenzav.h"

#include <cstring>
#include <vector>

#include "palphabet.h"
#include "pluhn.h"
#include "ptokendatetime.h"
#include "ptokenhelper.h"
#include "ptokeninteger.h"
#include "ptokeniv.h"
#include "ptokenvalueidentification.h"
#include "ptokenzavresult.h"

// The per-value pipeline of the codebook driver.

using namespace ptokenzavresult;

namespace
{
// Inclusive limit on a whole address. It is checked on the incoming address and again on the
// result, because the local part can grow while it is tokenized.
constexpr unsigned int MAX_EMAIL = 256;

// Releases a token buffer when the scope ends, so the many early returns below need no cleanup of
// their own. Guarded buffers may still trade contents through std::swap, since the destructor
// frees whatever the member holds at that moment.
struct stBufferGuard
{
    // The zero initialisation matters: several paths return before the buffer is filled, and the
    // destructor then hands it over still empty.
    stTOKEN_BUFFER m_b{};
    ~stBufferGuard() { P_tokenFreeBuffer(&m_b); }
};

// Covers pure dates only. P_TOKEN_DATETIME is left out because it takes a different route and is
// tested separately wherever both are meant.
bool IsDateType(unsigned int type)
{
    return type == P_TOKEN_DATE_YYYYMMDD || type == P_TOKEN_DATE_DDMMYYYY || type == P_TOKEN_DATE_MMDDYYYY;
}

// Work-area size: a value must be shorter than this.
unsigned int WorkAreaSize(unsigned char direction, unsigned int type)
{
    if (type == P_TOKEN_BINARY)
    {
        // The caller rejects lengths equal to or above this number, so 4095 bytes is the longest
        // binary value to tokenize and 4097 the longest binary token.
        return direction == 1 ? 4096 : 4098;
    }
    if (type == P_TOKEN_UNICODE && direction == 0)
    {
        // Unicode tokens are text in the element's alphabet and run longer than the bytes they
        // stand for, so detokenizing accepts more, up to 5507 bytes.
        return 5508;
    }
    return 4097;
}

// The numeric alphabet, built once.
struct stNumericMaps
{
    // Serves decimals twice: as the set that tells digits from signs and separators, and as the
    // source map when base 10 digits are converted to base 9.
    unsigned char m_abIn[256];
    unsigned char m_abOut[256];
};

const stNumericMaps& NumericMaps()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // it is only read afterwards, so callers need no lock.
    static const stNumericMaps s_maps = []
    {
        stNumericMaps maps{};
        unsigned int base = 0;
        P_alphabetNumeric(maps.m_abIn, maps.m_abOut, 256, &base);
        return maps;
    }();
    return s_maps;
}

// Longest length that still counts as short for a tokenizer. With SLT_1_3 a value of 2 characters
// is short and one of 3 goes through the rounds. The default of 0 means no non-empty value is
// short.
unsigned int ShortLimit(unsigned int tokenizer)
{
    switch (tokenizer)
    {
    case SLT_1_3:
    case SLT_2_3:
        return 2;
    case SLT_1_6:
    case SLT_2_6:
    case SLT_2_6_3R:
        return 5;
    default:
        return 0;
    }
}

// Derives the log code from the return code and hands the return code back untouched: -1 gives 12,
// -14 gives 20, -16 gives 21, -9 gives 26, and everything else gives 13. A length or format error
// of -43 would therefore be logged as 13, which is why such places call Fail with 22, 23 or 44
// directly.
int Codes(int rc, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result, const char* text)
{
    const unsigned int code = rc == -1 ? 12 : rc == -14 ? 20 : rc == -16 ? 21 : rc == -9 ? 26 : 13;
    return Fail(info, result, text, rc, code);
}
} // namespace

namespace
{
// External and internal IV, then the rounds (detokenizing: the rounds,
// then the IVs) on current in place.
int Transform(unsigned char direction, const stTOKENELEMENT_PROPERTIES& p,
              const stTOKEN_CODEBOOK_SET* codebooks, const stTOKEN_BUFFER* tokenizedIv,
              const unsigned char* value, unsigned int length, const unsigned char* outputSet,
              stTOKEN_BUFFER* current, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    const unsigned int type = p.m_ui4TokenType;
    const bool card = type == P_TOKEN_CREDITCARD;
    const int vi = p.m_i4ValueIdentification;
    // Receives the output of each round. It trades places with current after the round, so two
    // buffers are enough for any number of rounds.
    stBufferGuard next;
    int rc = 1;
    if (direction == 1)
    {
        // A null tokenizedIv means that no external IV is in use. The failure passes no text, so
        // Fail leaves the message in info as it is and sets only the log code.
        if (tokenizedIv != nullptr &&
            P_tokenExternalIvOperation(type, p.m_ui4Base, vi, 1, current, tokenizedIv, info) != 1)
        {
            return Fail(info, result, nullptr, -1, 13);
        }
        // The internal IV works from the whole value and the two clear-character counts, not from
        // current alone. Detokenizing must supply the same clear characters, or the step cannot be
        // undone.
        if (p.m_ui1IV == 1 &&
            P_tokenInternalIvOperation(type, p.m_ui4Base, vi, 1, value, length, p.m_i4CharsFromLeft,
                                       p.m_i4CharsFromRight, outputSet, current, info) != 1)
        {
            return Fail(info, result, nullptr, -1, 13);
        }
    }

    // Card numbers keep their card-type digit out of the rounds and drop the
    // Luhn digit, which the marks recompute.
    unsigned char cardType = 0;
    bool keptCardType = false, droppedLuhn = false;
    // The card-type digit is taken first and the Luhn digit second, each only while something is
    // left. If 16 digits arrive and both flags are set, 14 enter the rounds. A single digit is
    // kept as the card type, and droppedLuhn then stays false, so no place is added for it later.
    if (card && (vi & P_VALUE_ID_CARD_TYPE) != 0 && current->m_ui4Length > 0)
    {
        cardType = current->m_pData[0];
        keptCardType = true;
        rc = P_tokenSetBuffer(current, current->m_pData + 1, current->m_ui4Length - 1);
    }
    if (card && (vi & P_VALUE_ID_LUHN) != 0 && current->m_ui4Length > 0)
    {
        --current->m_ui4Length;
        current->m_pData[current->m_ui4Length] = 0;
        droppedLuhn = true;
    }
    // Both properties have to be set for the short workers. Allowing short tokens on an element
    // that does not preserve length still uses the full-width call.
    const bool shortForm = p.m_ui1LengthPreserving == 1 && p.m_ui4AllowShortToken == 1;
    for (unsigned int r = 0; r < p.m_ui4TokenRounds; ++r)
    {
        rc = shortForm
                 ? P_tokenGenerateStaticShortToken(p.m_ui4Tokenizer, current, &next.m_b, codebooks,
                                                   p.m_ui4Base, info, result)
                 // Full-width codebooks: the short workers would read
                 // entries of short codebooks that are not there.
                 : P_tokenGenerateStaticToken(p.m_ui4Tokenizer, 0, current, &next.m_b,
                                              codebooks, p.m_ui4Base, p.m_ui4TokenRounds, info, result);
        if (rc != 1)
        {
            return rc;
        }
        // The output becomes the input of the next round. Because the swap also follows the last
        // round, the result always ends up in current, whether the number of rounds is odd or
        // even.
        std::swap(*current, next.m_b);
    }
    if (keptCardType || droppedLuhn)
    {
        const unsigned int n = current->m_ui4Length;
        // Filled with '0' so that the place of the dropped Luhn digit already holds a digit until
        // the marks recompute it. With card type 4, round output 123 and both flags set, the
        // joined text is 41230.
        std::vector<unsigned char> joined(size_t(n) + 2, '0');
        const unsigned int start = keptCardType ? 1 : 0;
        if (keptCardType)
        {
            joined[0] = cardType;
        }
        std::memcpy(joined.data() + start, current->m_pData, n);
        // Trims the two spare places to what was really taken out: one in front for the card type,
        // one behind for the Luhn digit.
        joined.resize(start + n + (droppedLuhn ? 1 : 0));
        rc = P_tokenSetBuffer(current, joined.data(), unsigned(joined.size()));
        if (rc != 1)
        {
            return Codes(rc, info, result, "Out of memory!");
        }
    }
    if (direction == 0)
    {
        // Undoes the tokenizing steps in reverse: there the external IV went on before the
        // internal one, so here the internal one comes off first. Swapping the two blocks would
        // make existing tokens unreadable.
        if (p.m_ui1IV == 1 &&
            P_tokenInternalIvOperation(type, p.m_ui4Base, vi, 0, value, length, p.m_i4CharsFromLeft,
                                       p.m_i4CharsFromRight, outputSet, current, info) != 1)
        {
            return Fail(info, result, nullptr, -1, 13);
        }
        if (tokenizedIv != nullptr &&
            P_tokenExternalIvOperation(type, p.m_ui4Base, vi, 0, current, tokenizedIv, info) != 1)
        {
            return Fail(info, result, nullptr, -1, 13);
        }
    }

    return 1;
}

// Decimal results: digits back to base 10 when detokenizing, and the first
// decimal separator moved by the change of length, so that the number of
// digits behind it stays the same.
int PostProcessDecimal(unsigned char direction, const unsigned char* /*value*/, unsigned int /*length*/,
                       unsigned int maxInputLength, const stTOKEN_BUFFER* tokenized,
                       const unsigned char* inputSet, const char* separatorMask,
                       const unsigned char* separators, stTOKEN_BUFFER* out, stP_RETURNINFO* info,
                       stZAV_ACTION_RESULT* result)
{
    stBufferGuard digits;
    int rc = 1;
    // Tokenized decimals are base 9 numbers written in the element's alphabet, so detokenizing
    // turns them into ordinary digits first. When tokenizing, the digits already are the token's
    // and are only copied.
    if (direction == 0)
    {
        unsigned char numericIn[256], numericOut[256];
        unsigned int ten = 0;
        P_alphabetNumeric(numericIn, numericOut, 256, &ten);
        rc = P_tokenBaseConvertInput(tokenized, 9, 10, inputSet, numericOut, &digits.m_b);
    }
    else
    {
        rc = P_tokenSetBuffer(&digits.m_b, tokenized->m_pData, tokenized->m_ui4Length);
    }
    if (rc != 1)
    {
        return Fail(info, result, "Failed to convert input data", rc, 13);
    }
    // The mask is read as a C string with one character for each place of the value, so the caller
    // has to terminate it. A '1' marks a sign or separator and a '0' a digit.
    const size_t maskLength = std::strlen(separatorMask);
    unsigned int separatorCount = 0;
    for (size_t j = 0; j < maskLength; ++j)
    {
        separatorCount += separatorMask[j] == '1' ? 1 : 0;
    }
    // Digits now present minus digits the mask was made for. For -123.45 the mask is 1000100, with
    // 7 places and 2 marks, so 5 digits. If the token has 6 digits, diff is 1 and total is 8, and
    // the point moves from index 4 to 5, which leaves two digits behind it.
    const long long diff = (long long)digits.m_b.m_ui4Length - ((long long)maskLength - separatorCount);
    const size_t total = digits.m_b.m_ui4Length + separatorCount;
    // The mask keeps every place of the value it came from and of the result:
    // detokenizing shrinks the digits, tokenizing grows them.
    const size_t places = maskLength > total ? maskLength : total;
    std::vector<char> mask(places + 1, '0');
    std::vector<unsigned char> seps(places + 1, 0);
    std::memcpy(mask.data(), separatorMask, maskLength);
    std::memcpy(seps.data(), separators, maskLength);
    mask[places] = 0;
    for (size_t j = 0; j < maskLength && diff != 0; ++j)
    {
        // Only the first point or comma moves, and the loop then ends. A sign is skipped here, and
        // later separators keep their index.
        if (separatorMask[j] == '1' && (separators[j] == '.' || separators[j] == ','))
        {
            // Never in front of the value nor behind its last character. A
            // sign on the target trades places with the separator; both
            // directions do so, which keeps the move its own inverse.
            const long long target = (long long)j + diff;
            // The target is tested as a signed number before the cast, because a negative one
            // would turn into a huge index. If the target falls outside the result, the separator
            // keeps its place.
            if (target >= 0 && size_t(target) < total)
            {
                const size_t t = size_t(target);
                if (mask[t] == '0')
                {
                    mask[j] = '0';
                    mask[t] = '1';
                    seps[t] = separators[j];
                }
                else
                {
                    // With a minus at 0, a point at 1 and diff -1, the two swap, giving the point
                    // at 0 and the minus at 1. Going the other way, diff 1 takes the point from 0
                    // back to 1 and restores the first order.
                    std::swap(seps[j], seps[t]);
                }
            }
            break;
        }
    }
    rc = P_tokenGrowBuffer(out, unsigned(total) + 2);
    if (rc != 1)
    {
        return Codes(rc, info, result, "Out of memory!");
    }
    // Goes in as the room available and comes back as the length written. The request of two
    // beyond total leaves space for the terminating zero.
    unsigned int written = unsigned(total) + 2;
    if (separatorCount != 0)
    {
        rc = P_unStripCharacters(digits.m_b.m_pData, digits.m_b.m_ui4Length, out->m_pData, &written,
                                 mask.data(), seps.data());
        if (rc != 1)
        {
            return Codes(rc, info, result,
                         rc == -16 ? "Input or output buffer is too small." : "Invalid parameter");
        }
    }
    else
    {
        std::memcpy(out->m_pData, digits.m_b.m_pData, digits.m_b.m_ui4Length);
        written = digits.m_b.m_ui4Length;
    }
    out->m_ui4Length = written;
    out->m_pData[written] = 0;
    // Only tokens are held to the maximum here; a detokenized decimal is not measured again.
    if (direction == 1 && P_tokenValidateMaxLength(1, P_TOKEN_DECIMAL, written, maxInputLength, info) != 1)
    {
        SetCode(result, 23);
        return -43;
    }
    return 1;
}

// Unicode and binary values: the middle bytes as one base-256 number in the
// element's base. A unicode token stays in that alphabet; a binary token is
// turned back into bytes.
int BinaryPath(unsigned char direction, const stTOKENELEMENT_PROPERTIES& p, const unsigned char* inputSet,
               const unsigned char* outputSet, const stTOKEN_BUFFER* tokenizedIv,
               const stTOKEN_CODEBOOK_SET* codebooks, const unsigned char* original,
               unsigned int originalLength, const unsigned char* input, unsigned int inputLength,
               stTOKEN_BUFFER* out, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    const unsigned int type = p.m_ui4TokenType;
    const bool unicodeShort = type == P_TOKEN_UNICODE && p.m_ui4AllowShortToken == 1;
    std::vector<unsigned char> value(original, original + originalLength);
    if (unicodeShort && direction == 1)
    {
        // Two pad bytes lengthen very short unicode values, so a one-byte value is processed as
        // three bytes. Detokenizing cuts the last two bytes off again, so the two places have to
        // change together.
        value.push_back(P_ALPHABET_PAD);
        value.push_back(P_ALPHABET_PAD);
    }
    const unsigned int length = unsigned(value.size());
    // Number of bytes left to tokenize between the clear characters, counted after padding. It is
    // signed so that clear counts larger than the value show up as negative instead of wrapping.
    const long long m = (long long)length - p.m_i4CharsFromLeft - p.m_i4CharsFromRight;
    // With the padding in the clear nothing would be tokenized, and the
    // unpadded value could not be detokenized.
    if (m == 0 && unicodeShort && direction == 1)
    {
        return Fail(info, result, "The input is too short", -43, 22);
    }
    if (m == 0)
    {
        // The clear characters cover the whole value, so there is nothing to transform and the
        // input is the result.
        return P_tokenSetBuffer(out, input, inputLength);
    }
    if (m < 0 || p.m_i4CharsFromLeft < 0 || p.m_i4CharsFromRight < 0)
    {
        return Fail(info, result, "The input is too short", -43, 22);
    }
    const unsigned int left = unsigned(p.m_i4CharsFromLeft), right = unsigned(p.m_i4CharsFromRight);
    unsigned int min = p.m_ui4MinInputLength;
    // Lets a binary token be one byte shorter than the configured minimum when it is detokenized.
    // The test for zero prevents the unsigned value from wrapping.
    if (direction == 0 && type == P_TOKEN_BINARY && min > 0)
    {
        --min;
    }
    int rc = P_tokenValidateInputLength(direction, type, int(m), p.m_ui4AllowShortToken, min,
                                        p.m_ui4MaxInputLength, 1, info, result);
    if (rc != 1)
    {
        return rc;
    }
    // In this mode one or two bytes pass through unchanged in both directions. The test uses the
    // input length, which equals the value length here because padding belongs to mode 1 only.
    if (type == P_TOKEN_UNICODE && p.m_ui4AllowShortToken == 2 && inputLength <= 2)
    {
        return P_tokenSetBuffer(out, input, inputLength);
    }
    unsigned char binaryIn[256], binaryOut[256];
    unsigned int binaryBase = 0;
    if (P_alphabetBinary(binaryIn, binaryOut, 256, &binaryBase) != 1)
    {
        return Fail(info, result, "Failed to get binary alphabet", -1, 13);
    }
    stBufferGuard middle, current;
    rc = P_tokenSetBuffer(&middle.m_b, value.data() + left, unsigned(m));
    if (rc == 1)
    {
        // Raw bytes are read as one base 256 number and rewritten in the element's base, as the
        // rounds work on characters of that alphabet. Detokenizing unicode skips this, since its
        // token was left in the alphabet and can be copied as it is.
        rc = (direction == 1 || type == P_TOKEN_BINARY)
                 ? P_tokenBaseConvertInput(&middle.m_b, 256, p.m_ui4Base, binaryIn, outputSet, &current.m_b)
                 : P_tokenSetBuffer(&current.m_b, middle.m_b.m_pData, middle.m_b.m_ui4Length);
    }
    if (rc != 1)
    {
        return Fail(info, result, "Failed to convert input data", rc, 13);
    }
    rc = Transform(direction, p, codebooks, tokenizedIv, value.data(), length, outputSet, &current.m_b, info,
                   result);
    if (rc != 1)
    {
        return rc;
    }
    stBufferGuard converted;
    // The counterpart of the conversion above: everything becomes bytes again except a freshly
    // made unicode token. A binary token therefore passes through the element's base in both
    // directions but enters and leaves as bytes.
    const bool toBytes = direction == 0 || type == P_TOKEN_BINARY;
    rc = toBytes
             ? P_tokenBaseConvertInput(&current.m_b, p.m_ui4Base, 256, inputSet, binaryOut, &converted.m_b)
             : P_tokenSetBuffer(&converted.m_b, current.m_b.m_pData, current.m_b.m_ui4Length);
    if (rc != 1)
    {
        return Fail(info, result, "Failed to convert output data", rc, 13);
    }
    unsigned int n = converted.m_b.m_ui4Length;
    // The clear characters come from the padded copy, not from the raw input. When the right-hand
    // clear part reaches into the padding, the pad bytes become part of the token, and
    // detokenizing removes them from the end.
    std::vector<unsigned char> joined(value.begin(), value.begin() + left);
    joined.insert(joined.end(), converted.m_b.m_pData, converted.m_b.m_pData + n);
    joined.insert(joined.end(), value.end() - right, value.end());
    if (unicodeShort && direction == 0 && joined.size() >= 2)
    {
        joined.resize(joined.size() - 2);
    }
    return P_tokenSetBuffer(out, joined.data(), unsigned(joined.size()));
}
} // namespace

// Accepts an IV of 1 to 256 bytes and writes its tokenized form to out. Lengths are tested before
// the element type, so an empty IV on a date element reports the length error -43, not the type
// error -9.
int P_tokenPrepareExternalIv(const stTOKENELEMENT_PROPERTIES* properties, const unsigned char* iv,
                             unsigned int ivLength, const stTOKEN_CODEBOOK_SET* ivCodebooks,
                             const unsigned char* outputSet, stTOKEN_BUFFER* out, stP_RETURNINFO* info,
                             stZAV_ACTION_RESULT* result)
{
    if (properties == nullptr || iv == nullptr || out == nullptr)
    {
        return Fail(info, result, "Invalid parameter!", -1, 12);
    }
    if (ivLength == 0)
    {
        return Fail(info, result, "The IV value is too short", -43, 12);
    }
    if (ivLength > 256)
    {
        return Fail(info, result, "The IV value is too long", -43, 12);
    }
    const unsigned int type = properties->m_ui4TokenType;
    // An IV needs codebooks of its own. Dates and date-times are refused because their tokenizing
    // routines are not given a tokenized IV at all, so accepting one would silently have no
    // effect.
    if (ivCodebooks == nullptr || ivCodebooks->m_ui4Count == 0 || IsDateType(type) ||
        type == P_TOKEN_DECIMAL || type == P_TOKEN_DATETIME)
    {
        return Fail(info, result, "IV can't be used with this token element", -9, 26);
    }
    const int rc = P_tokenExternalIvTokenization(properties, iv, ivLength, ivCodebooks, outputSet, out, info);
    if (rc != 1)
    {
        // Sets the log code alone, because the call above was given info and any message in it
        // should survive.
        SetCode(result, 13);
    }
    return rc;
}

// Assembles the final value from the left clear characters, the transformed middle with its
// separators put back, and the right clear characters, then applies card marks, the maximum length
// and the integer form in that order. The clear counts must not be negative and together must not
// exceed length, since they are used for copying without another check. The mask must be
// zero-terminated.
int P_tokenPostProcessResult(unsigned char direction, const unsigned char* value, unsigned int length,
                             int charsFromLeft, int charsFromRight, unsigned int /*minInputLength*/,
                             unsigned int maxInputLength, const stTOKEN_BUFFER* tokenized,
                             unsigned int tokenType, int valueIdentification, int valueIdentificationPosition,
                             int integerSize, unsigned int dataType, const unsigned char* inputSet,
                             const unsigned char* /*outputSet*/, unsigned int base, const char* separatorMask,
                             const unsigned char* separators, unsigned char lengthPreserving,
                             stTOKEN_BUFFER* out, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    if (value == nullptr || tokenized == nullptr || out == nullptr || separatorMask == nullptr ||
        separators == nullptr)
    {
        return Fail(info, result, "Invalid parameter!", -1, 12);
    }
    if (tokenType == P_TOKEN_DECIMAL)
    {
        // Decimals leave here, as their separator has to move with the digit count, whereas for
        // the other types the mask is applied as it was recorded.
        return PostProcessDecimal(direction, value, length, maxInputLength, tokenized, inputSet,
                                  separatorMask, separators, out, info, result);
    }
    stBufferGuard plain;
    const stTOKEN_BUFFER* body = tokenized;
    // Undoes the padding of elements that do not preserve length: the middle returns to the pad
    // alphabet, where the pad character can be recognised.
    if (direction == 0 && lengthPreserving != 1)
    {
        unsigned int padBase = 0;
        unsigned char padIn[256], padOut[256];
        int rc = P_tokenGetAlphabetPad(tokenType, &padBase, padIn, padOut);
        if (rc != 1)
        {
            return Codes(rc, info, result, "Failed to convert output data");
        }
        rc = P_tokenBaseConvertInput(tokenized, base, padBase, inputSet, padOut, &plain.m_b);
        if (rc != 1)
        {
            return Fail(info, result, "Failed to convert output data", rc, 13);
        }
        unsigned int skip = 0;
        // Padding was put in front, so only leading pad characters are dropped. With a minimum of
        // 5, abc was converted as two pads plus abc, and skipping two gives abc back. A middle of
        // nothing but pads ends up empty, which the code below allows for.
        while (skip < plain.m_b.m_ui4Length && plain.m_b.m_pData[skip] == P_ALPHABET_PAD)
        {
            ++skip;
        }
        rc = P_tokenSetBuffer(&plain.m_b, plain.m_b.m_pData + skip, plain.m_b.m_ui4Length - skip);
        if (rc != 1)
        {
            return Codes(rc, info, result, "Out of memory!");
        }
        body = &plain.m_b;
    }

    const unsigned int left = unsigned(charsFromLeft), right = unsigned(charsFromRight);
    unsigned int separatorCount = 0;
    for (const char* m = separatorMask; *m != 0; ++m)
    {
        separatorCount += *m == '1' ? 1 : 0;
    }
    // Upper bound for the assembled text: each separator in the mask adds one character to the
    // body, and the spare two leave room for the terminating zero.
    const unsigned int capacity = left + right + body->m_ui4Length + separatorCount + 2;
    int rc = P_tokenGrowBuffer(out, capacity);
    if (rc != 1)
    {
        return Codes(rc, info, result, "Out of memory!");
    }
    std::memcpy(out->m_pData, value, left);
    unsigned int middle = 0;
    if (body->m_ui4Length != 0)
    {
        // Passed in as the room behind the left clear characters and returned as the length
        // written, which then fixes where the right clear characters begin.
        middle = capacity - left;
        rc = P_unStripCharacters(body->m_pData, body->m_ui4Length, out->m_pData + left, &middle,
                                 separatorMask, separators);
        if (rc != 1)
        {
            return Codes(rc, info, result,
                         rc == -16 ? "Input or output buffer is too small." : "Invalid parameter");
        }
    }
    // Taken from the end of the original value and placed by the new middle length, because the
    // middle may have grown or shrunk.
    std::memcpy(out->m_pData + left + middle, value + length - right, right);
    out->m_ui4Length = left + middle + right;
    out->m_pData[out->m_ui4Length] = 0;

    // Tokenizing makes the number recognisable as a token by breaking the chosen marks, and
    // detokenizing makes them valid again. This has to follow the joining, since the position
    // counts from the start of the whole number and the Luhn digit depends on all of it.
    if (tokenType == P_TOKEN_CREDITCARD && valueIdentification != 0)
    {
        const int position = charsFromLeft + valueIdentificationPosition;
        rc = direction == 1 ? MakeInvalidCreditCard(valueIdentification, position, charsFromRight,
                                                    out->m_pData, out->m_ui4Length)
                            : MakeValidCreditCard(valueIdentification, position, charsFromRight, out->m_pData,
                                                  out->m_ui4Length);
        if (rc == -16)
        {
            return Fail(info, result, "Token value identification position is bigger than the data", -16, 21);
        }
        if (rc != 1)
        {
            return Fail(info, result, "Invalid parameter", -1, 12);
        }
    }
    // Measures the assembled token including clear characters and separators. It runs before the
    // integer conversion, so for integers it is the hexadecimal text that is measured.
    if (direction == 1 && P_tokenValidateMaxLength(1, tokenType, out->m_ui4Length, maxInputLength, info) != 1)
    {
        SetCode(result, 23);
        return -43;
    }
    // Until here an integer is hexadecimal text. Data type 0 returns it as text, and the others
    // return exactly integerSize bytes, which must fit the 8-byte array.
    if (tokenType == P_TOKEN_INTEGER)
    {
        unsigned char bytes[8];
        unsigned int byteLength = 0;
        char text[64];
        unsigned int textLength = 0;
        rc = PostprocessIntegerToken(reinterpret_cast<const char*>(out->m_pData), out->m_ui4Length, bytes,
                                     &byteLength, integerSize, text, &textLength, dataType, info);
        if (rc != 1)
        {
            SetCode(result, 13);
            // A callee result of 0 is turned into -1, so that no caller has to read 0 as a
            // failure.
            return rc == 0 ? -1 : rc;
        }
        rc = dataType == 0 ? P_tokenSetBuffer(out, reinterpret_cast<unsigned char*>(text), textLength)
                           : P_tokenSetBuffer(out, bytes, unsigned(integerSize));
        if (rc != 1)
        {
            return Codes(rc, info, result, "Out of memory!");
        }
    }
    return 1;
}

// Runs the whole pipeline for one value. A null input is accepted only with length 0 and a null
// output only with capacity 0. Once the parameters have passed, outLength is zero until a result
// has been delivered, so a failed call reports no output.
int P_tokenCodebookTokenizeValue(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                 const unsigned char* inputSet, const unsigned char* outputSet,
                                 const stTOKEN_BUFFER* tokenizedIv, unsigned int dataType,
                                 const stTOKEN_CODEBOOK_SET* codebooks, const unsigned char* input,
                                 unsigned int inputLength, unsigned char* output, unsigned int capacity,
                                 unsigned int* outLength, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    if (properties == nullptr || inputSet == nullptr || outputSet == nullptr || codebooks == nullptr ||
        (input == nullptr && inputLength != 0) || outLength == nullptr ||
        (output == nullptr && capacity != 0))
    {
        return Fail(info, result, "Invalid parameter!", -1, 12);
    }
    const stTOKENELEMENT_PROPERTIES& p = *properties;
    const unsigned int type = p.m_ui4TokenType;
    // The success code is set in advance, 6 for tokenizing and 8 for detokenizing, and a later
    // failure overwrites it. Successful returns therefore do not touch the result again.
    SetCode(result, direction == 1 ? 6 : 8);
    *outLength = 0;
    if (inputLength >= WorkAreaSize(direction, type))
    {
        return Fail(info, result, "The input is too long", -43, 23);
    }
    // Zero rounds would hand back the clear characters alone.
    if (p.m_ui4TokenRounds == 0)
    {
        return Fail(info, result, "Unsupported number of token rounds.", -9, 26);
    }
    if (!P_tokenClearCharactersAllowed(type, p.m_i4CharsFromLeft, p.m_i4CharsFromRight))
    {
        return Fail(info, result, P_TOKEN_CLEAR_CHARACTERS_TEXT, -9, 26);
    }

    // The value, terminated, in a work area of its own.
    std::vector<unsigned char> work(size_t(inputLength) + 1, 0);
    if (inputLength != 0)
    {
        std::memcpy(work.data(), input, inputLength);
    }
    unsigned char* value = work.data();
    unsigned int length = inputLength;
    // A first check of the whole number without any identification flags. The second one further
    // down takes the element's flags and position into account and also covers tokens.
    if (type == P_TOKEN_CREDITCARD && direction == 1 && CheckValidCreditCard(1, 0, 0, value, length) != 1)
    {
        return Fail(info, result, "Invalid input for the creditcard token type", -43, 44);
    }

    // Decimal values keep signs and separators in place; the digits alone
    // are tokenized.
    const unsigned char* numericIn = NumericMaps().m_abIn;
    // Decimals are split by the ten ordinary digits, not by the element's own set, so signs,
    // points and commas land in the mask.
    const unsigned char* stripSet = type == P_TOKEN_DECIMAL ? numericIn : inputSet;
    if (type == P_TOKEN_DECIMAL && length != 0 && P_IsTokenValidDecimal(value, length, direction, info) != 1)
    {
        return Fail(info, result, "Invalid input for the decimal token type", -43, 44);
    }

    // Shared exit of the routes that produce a complete result by themselves. Capacity is tested
    // before copying, so a buffer that is too small stays untouched and outLength stays 0.
    auto deliver = [&](const stTOKEN_BUFFER& done) -> int
    {
        if (done.m_ui4Length > capacity)
        {
            return Fail(info, result, "Buffer too small!", -16, 21);
        }
        std::memcpy(output, done.m_pData, done.m_ui4Length);
        *outLength = done.m_ui4Length;
        return 1;
    };
    // Handled before clear characters are counted or separators stripped, as the date-time routine
    // receives the full text and the properties. An empty value falls through and is returned as
    // empty.
    if (type == P_TOKEN_DATETIME && length != 0)
    {
        // The date-time rules read the value as text; a NUL byte would cut it short.
        if (std::memchr(value, 0, length) != nullptr)
        {
            return Fail(info, result, "Invalid datetime format", -43, 44);
        }
        stBufferGuard done;
        const int rc = P_tokenCodebookTokenizationDateTime(direction, properties, inputSet, outputSet,
                                                           codebooks, reinterpret_cast<const char*>(value),
                                                           &done.m_b, info, result);
        return rc == 1 ? deliver(done.m_b) : rc;
    }

    // Branches off before any alphabet-based stripping, because these values are arbitrary bytes.
    // Both the terminated copy and the original input are passed on; the latter is what BinaryPath
    // returns for unchanged values.
    if ((type == P_TOKEN_UNICODE || type == P_TOKEN_BINARY) && length != 0)
    {
        stBufferGuard done;
        const int rc = BinaryPath(direction, p, inputSet, outputSet, tokenizedIv, codebooks, value, length,
                                  input, inputLength, &done.m_b, info, result);
        return rc == 1 ? deliver(done.m_b) : rc;
    }

    // Email: only the local part is tokenized.
    std::vector<unsigned char> domain;
    if (type == P_TOKEN_EMAIL && length != 0)
    {
        const unsigned char* at = nullptr;
        // Searches from the end, so the last @ separates the parts: a@b@c has the local part a@b
        // and the domain @c. Testing before decrementing lets the unsigned index stop cleanly at
        // 0.
        for (unsigned int i = length; i-- > 0;)
        {
            if (value[i] == 0x40)
            {
                at = value + i;
                break;
            }
        }
        if (at == nullptr)
        {
            return Fail(info, result, "Invalid email address", -43, 44);
        }
        const unsigned int local = unsigned(at - value);
        // Includes the @ itself. The limit of 254 therefore allows 253 characters after it, and a
        // length below 2 means that nothing follows it.
        const unsigned int domainLength = length - local;
        // Length problems are collected, not returned at once, so the last one found decides the
        // message. With 300 characters in all and 40 in the local part, the domain length is 260
        // and its message replaces the one about the total. Fail gets no result here because the
        // log code is chosen once, below.
        int status = 1;
        if (length > MAX_EMAIL)
        {
            status = Fail(info, nullptr, "Invalid email address, total length > 256", -18, 0);
        }
        if (domainLength > 254)
        {
            status = Fail(info, nullptr, "Invalid email address, domain length > 254", -18, 0);
        }
        if (domainLength < 2)
        {
            status = Fail(info, nullptr, "Invalid email address, wrong domain length", -43, 0);
        }
        // Returns immediately and so takes precedence over a status collected above. A local part
        // has 1 to 64 characters.
        if (local == 0 || local > 64)
        {
            return Fail(info, result, "Invalid email address, wrong local length", -43, 44);
        }
        if (status != 1)
        {
            SetCode(result, status == -18 ? 23 : 44);
            return status;
        }
        domain.resize(domainLength);
        std::memcpy(domain.data(), at, domainLength);
        // From here on the value is the local part alone, and clear characters are counted within
        // it. The domain is kept aside and appended after post-processing.
        length = local;
        value[length] = 0;
    }

    // Computed in 64 bits with sign, so that 3 characters with 2 clear on each side give -1 and
    // are rejected below, where an unsigned subtraction would wrap.
    const long long m = (long long)length - p.m_i4CharsFromLeft - p.m_i4CharsFromRight;
    // Copies from input, not from the work area, which may by now lack the domain, hold upper-case
    // letters or contain hexadecimal text. It counts as success.
    auto unchanged = [&]() -> int
    {
        const unsigned int total = inputLength;
        if (total > capacity)
        {
            return Fail(info, result, "Buffer too small!", -16, 21);
        }
        if (total != 0)
        {
            std::memcpy(output, input, total);
        }
        *outLength = total;
        return 1;
    };
    if (length == 0 || m == 0)
    {
        return unchanged();
    }
    if (m < 0 || p.m_i4CharsFromLeft < 0 || p.m_i4CharsFromRight < 0)
    {
        return Fail(info, result, "The input is too short", -43, 22);
    }

    // The date routine does its own transformation and gets neither the external IV nor the data
    // type.
    if (IsDateType(type))
    {
        stBufferGuard done;
        const int rc = P_tokenCodebookTokenizationDate(direction, properties, inputSet, codebooks, value,
                                                       length, &done.m_b, info, result);
        return rc == 1 ? deliver(done.m_b) : rc;
    }

    // Integers are tokenized as the hexadecimal text of their bytes.
    char hex[17] = {};
    if (type == P_TOKEN_INTEGER)
    {
        // Type 4 input is checked by its byte length and type 0 as the text of a number. The
        // remaining data types go straight to the conversion.
        const int check = dataType == 4   ? CheckIntegerSize(length, p.m_i4IntegerSize, info)
                          : dataType == 0 ? CheckValidIntegerString(reinterpret_cast<const char*>(value),
                                                                    p.m_i4IntegerSize, info)
                                          : 1;
        if (check != 1)
        {
            SetCode(result, 44);
            return check;
        }
        unsigned int hexLength = 0;
        const int rc =
            PreprocessIntegerToken(value, length, hex, &hexLength, p.m_i4IntegerSize, dataType, info);
        if (rc != 1 || hexLength == 0)
        {
            // A conversion that succeeds but yields no digits is still an error and becomes -9,
            // because returning its 1 would look like success.
            return Fail(info, result, nullptr, rc == 1 ? -9 : rc, 13);
        }
        // Replaces the contents of the work area and may reallocate it, so value and length have
        // to be set anew before anything reads them.
        work.assign(size_t(hexLength) + 1, 0);
        std::memcpy(work.data(), hex, hexLength);
        value = work.data();
        length = hexLength;
    }
    // The clear counts refer to the caller's input, not to hexadecimal digits, so the whole
    // hexadecimal text is tokenized.
    const unsigned int left = type == P_TOKEN_INTEGER ? 0 : unsigned(p.m_i4CharsFromLeft);
    const unsigned int right = type == P_TOKEN_INTEGER ? 0 : unsigned(p.m_i4CharsFromRight);
    const unsigned int middleLength = length - left - right;
    unsigned char* middle = value + left;
    // Folds only a to z in the part that is tokenized; clear characters keep their case. The
    // original case of the middle is not recorded, so detokenizing returns capitals.
    if (type == P_TOKEN_UPPERALPHANUMERIC || type == P_TOKEN_UPPERALPHABETIC)
    {
        for (unsigned int i = 0; i < middleLength; ++i)
        {
            if (middle[i] >= 'a' && middle[i] <= 'z')
            {
                middle[i] = static_cast<unsigned char>(middle[i] - 'a' + 'A');
            }
        }
    }
    // The maximum applies to the middle with its separators still in it, whereas the minimum
    // further down is tested after they are stripped.
    if (P_tokenValidateMaxLength(direction, type, middleLength, p.m_ui4MaxInputLength, info) != 1)
    {
        SetCode(result, 23);
        return -43;
    }

    // A short card number that protect handed back unchanged carries no
    // token marks: unprotect hands it back too. Protected card numbers are
    // digits only, so the middle part is what the rounds would see.
    if (type == P_TOKEN_CREDITCARD && direction == 0 && p.m_ui4AllowShortToken == 2 &&
        middleLength <= ShortLimit(p.m_ui4Tokenizer))
    {
        return unchanged();
    }
    if (type == P_TOKEN_CREDITCARD)
    {
        const int vi = p.m_i4ValueIdentification;
        // Position in the whole number, counted from 1. With 6 clear characters on the left and an
        // identification position of 1 it is 7, which is index 6, the first character after the
        // clear ones.
        const int position = p.m_i4CharsFromLeft + p.m_i4ValueIdentificationPos;
        if (CheckValidCreditCard(direction, vi, position, value, length) != 1)
        {
            return Fail(info, result, "Invalid input for the creditcard token type", -43, 44);
        }
        if ((vi & P_VALUE_ID_INDICATOR) != 0 &&
            CheckAlphabeticIndicatorPosition(p.m_i4CharsFromLeft, p.m_i4CharsFromRight,
                                             p.m_i4ValueIdentificationPos, length) != 1)
        {
            return Fail(info, result, "Token value identification position is invalid", -43, 44);
        }
        // A token's card type and Luhn digit are those of its digits: the
        // letter of the indicator stands for the digit it replaced.
        std::vector<unsigned char> digits(value, value + length);
        if (direction == 0 && (vi & P_VALUE_ID_INDICATOR) != 0 && position > 0 &&
            unsigned(position) <= length)
        {
            GetAlphabeticIndicatorCharacter(0, digits[size_t(position) - 1], &digits[size_t(position) - 1]);
        }
        if ((vi & P_VALUE_ID_CARD_TYPE) != 0 && CheckCardTypeDigit(direction, digits[0]) != 1)
        {
            return Fail(info, result,
                        direction == 1 ? "Card type must be valid input" : "Card type must be invalid input",
                        -43, 44);
        }
        if ((vi & P_VALUE_ID_LUHN) != 0)
        {
            unsigned char check = 0;
            const bool valid = CheckLuhn(digits.data(), length, &check) == 1;
            // Tokenizing demands a valid Luhn digit and detokenizing an invalid one. This keeps a
            // real card number from being taken for a token, and a token from being tokenized
            // again.
            if (valid != (direction == 1))
            {
                return Fail(info, result,
                            direction == 1 ? "Luhn value must be valid" : "Luhn value must be invalid", -43,
                            44);
            }
        }
        if (direction == 0 && vi != 0)
        {
            // Works on value in place, and middle points into the same storage. It has to run
            // before stripping, so that the following steps see the restored digits and not the
            // marks.
            const int rc = MakeValidCreditCard(vi, position, p.m_i4CharsFromRight, value, length);
            if (rc == -16)
            {
                return Fail(info, result, "Token value identification position is bigger than the data", -16,
                            21);
            }
            if (rc != 1)
            {
                return Fail(info, result, "Invalid parameter", -1, 12);
            }
        }
    }

    // Separators out; the mask keeps their places.
    std::vector<unsigned char> stripped(middleLength + 1), separators(middleLength + 1);
    std::vector<char> mask(middleLength + 1);
    // Room on entry, number of kept characters on return. The extra place in each vector avoids
    // empty arrays and leaves space for the end of the mask.
    unsigned int strippedLength = middleLength + 1;
    int rc = P_stripCharacters(middle, middleLength, stripSet, 256, stripped.data(), &strippedLength,
                               mask.data(), separators.data());
    if (rc != 1)
    {
        return Codes(rc, info, result, "Invalid parameter");
    }
    if (P_tokenValidateMinLength(type, int(strippedLength), p.m_ui4AllowShortToken, p.m_ui4MinInputLength,
                                 p.m_ui1LengthPreserving, info) != 1)
    {
        SetCode(result, 22);
        return -43;
    }
    // The middle held nothing but separators. There is no character to transform, so the input
    // goes back as it came.
    if (strippedLength == 0)
    {
        return unchanged();
    }

    stBufferGuard current;
    rc = P_tokenSetBuffer(&current.m_b, stripped.data(), strippedLength);
    if (rc != 1)
    {
        return Codes(rc, info, result, "Out of memory!");
    }
    // The same number can need more digits in base 9: 9 is written 10 there. The digit count may
    // therefore differ from the mask, and PostProcessDecimal moves the separator to make up for
    // it.
    if (direction == 1 && type == P_TOKEN_DECIMAL)
    {
        stBufferGuard digits;
        rc = P_tokenSetBuffer(&digits.m_b, current.m_b.m_pData, current.m_b.m_ui4Length);
        if (rc == 1)
        {
            rc = P_tokenBaseConvertInput(&digits.m_b, 10, 9, numericIn, outputSet, &current.m_b);
        }
        if (rc != 1)
        {
            return Codes(rc, info, result, rc == -14 ? "Out of memory!" : "Failed to convert input data");
        }
    }
    else if (direction == 1 && p.m_ui1LengthPreserving != 1)
    {
        unsigned int padBase = 0;
        unsigned char padIn[256], padOut[256];
        rc = P_tokenGetAlphabetPad(type, &padBase, padIn, padOut);
        if (rc != 1)
        {
            return Fail(info, result, nullptr, rc, rc == -9 ? 26 : 13);
        }
        // Missing characters up to the minimum. Three characters with a minimum of 5 give two
        // pads, placed in front so that detokenizing can drop them as a leading run.
        const unsigned int pad =
            strippedLength < p.m_ui4MinInputLength ? p.m_ui4MinInputLength - strippedLength : 0;
        std::vector<unsigned char> padded(size_t(pad) + strippedLength, P_ALPHABET_PAD);
        std::memcpy(padded.data() + pad, stripped.data(), strippedLength);
        stBufferGuard source;
        rc = P_tokenSetBuffer(&source.m_b, padded.data(), unsigned(padded.size()));
        if (rc == 1)
        {
            // Padding adds a character that the element's alphabet need not contain, so the text
            // is read in the pad alphabet's base and rewritten in the element's.
            rc = P_tokenBaseConvertInput(&source.m_b, padBase, p.m_ui4Base, padIn, outputSet, &current.m_b);
        }
        if (rc != 1)
        {
            return Codes(rc, info, result,
                         rc == -14 ? "Out of memory!" : "Failed to convert padded input data");
        }
    }

    // Measured after padding and conversion, on exactly what the rounds would receive. A
    // length-preserving element with SLT_1_6 returns 5 characters unchanged and transforms 6.
    if (p.m_ui4AllowShortToken == 2 && current.m_b.m_ui4Length <= ShortLimit(p.m_ui4Tokenizer))
    {
        return unchanged();
    }

    // The value is passed along with its clear characters for the internal IV. For an email,
    // length covers the local part only, so the domain has no influence on the token.
    rc =
        Transform(direction, p, codebooks, tokenizedIv, value, length, outputSet, &current.m_b, info, result);
    if (rc != 1)
    {
        return rc;
    }
    const int vi = p.m_i4ValueIdentification;

    // Post-processing reads the mask as a C string, so its end is set here at the number of places
    // in the middle.
    mask[middleLength] = 0;
    stBufferGuard final;
    rc = P_tokenPostProcessResult(direction, value, length, int(left), int(right), p.m_ui4MinInputLength,
                                  p.m_ui4MaxInputLength, &current.m_b, type, vi, p.m_i4ValueIdentificationPos,
                                  p.m_i4IntegerSize, dataType, inputSet, outputSet, p.m_ui4Base, mask.data(),
                                  separators.data(), p.m_ui1LengthPreserving, &final.m_b, info, result);
    if (rc != 1)
    {
        return rc;
    }
    // The domain is added only now, after the maximum length of the element was tested on the
    // local part. A local part grown to 200 characters with a domain of 60 makes 260 and is
    // refused.
    const size_t total = size_t(final.m_b.m_ui4Length) + domain.size();
    if (!domain.empty() && total > MAX_EMAIL)
    {
        return Fail(info, result, "The tokenized email became too long", -18, 23);
    }
    // The last check before the caller's buffer is written. Both parts are counted together, so a
    // failure leaves neither a partial address nor a length behind.
    if (total > capacity)
    {
        return Fail(info, result, "Buffer too small!", -16, 21);
    }
    std::memcpy(output, final.m_b.m_pData, final.m_b.m_ui4Length);
    if (!domain.empty())
    {
        std::memcpy(output + final.m_b.m_ui4Length, domain.data(), domain.size());
    }
    *outLength = static_cast<unsigned int>(total);
    return 1;
}
