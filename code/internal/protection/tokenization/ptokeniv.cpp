/*
 * Mixes an IV into the characters of a token buffer by adding digits modulo the token base, and
 * takes it out again by subtracting. An internal IV is cut from the clear characters of the value,
 * converted to the base and applied in one call, P_tokenInternalIvOperation. An external IV first
 * goes through P_tokenExternalIvTokenization or P_tokenExternalIvConversion, and its result is
 * then handed to P_tokenExternalIvOperation. Both ways meet in Apply, which limits the change to
 * the permitted span and calls P_tokenIvOperation. Undoing an IV needs the same IV, type, base and
 * identification flags as applying it.
 */
#include "ptokeniv.h"

#include <cstring>
#include <vector>

#include "palphabet.h"
#include "pdigits.h"
#include "ptokenhelper.h"
#include "ptokenvalueidentification.h"
#include "ptokenzav.h"

namespace
{
void SetInfo(stP_RETURNINFO* info, const char* text)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
}

// Types for which the IV operations return -9 without touching the buffer.
bool IsDateType(unsigned int type)
{
    return type == P_TOKEN_DATE_YYYYMMDD || type == P_TOKEN_DATE_DDMMYYYY || type == P_TOKEN_DATE_MMDDYYYY ||
           type == P_TOKEN_DATETIME;
}

// Gives the position of a character in the alphabet of its type; ToChar is the inverse and both
// have to change together. A character outside the alphabet is passed on with its own code.
unsigned char ToDigit(unsigned int type, unsigned char c)
{
    switch (type)
    {
    case P_TOKEN_NUMERIC:
    case P_TOKEN_CREDITCARD:
        return c >= '0' && c <= '9' ? c - '0' : c;
    case P_TOKEN_ALPHABETIC:
        return c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c;
    case P_TOKEN_PRINTABLE:
        // The printable alphabet has a gap: 32 to 126 become 0 to 94, and 160 to 255 continue with
        // 95 to 190.
        return c >= 32 && c <= 126 ? c - 32 : c >= 160 ? c - 65 : c;
    case P_TOKEN_UPPERALPHANUMERIC:
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : c;
    case P_TOKEN_UPPERALPHABETIC:
        return c >= 'A' && c <= 'Z' ? c - 'A' : c;
    case P_TOKEN_DECIMAL:
        // Decimal values have no '0' here, so '1' to '9' become 0 to 8 and the base is 9.
        return c >= '1' && c <= '9' ? c - '1' : c;
    case P_TOKEN_LOWERASCII:
        return c >= 33 && c <= 126 ? c - 33 : c;
    case P_TOKEN_INTEGER:
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c;
    default: // alphanumeric, unicode, binary, email
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'Z' ? c - 'A' + 10
               : c >= 'a' && c <= 'z' ? c - 'a' + 36
                                      : c;
    }
}

// Expects a digit below the base of the type, which the modular result provides; the digit isn't
// checked here.
unsigned char ToChar(unsigned int type, unsigned char d)
{
    switch (type)
    {
    case P_TOKEN_NUMERIC:
    case P_TOKEN_CREDITCARD:
        return '0' + d;
    case P_TOKEN_ALPHABETIC:
        return d < 26 ? 'A' + d : 'a' + d - 26;
    case P_TOKEN_PRINTABLE:
        return d < 95 ? d + 32 : d + 65;
    case P_TOKEN_UPPERALPHANUMERIC:
        return d < 10 ? '0' + d : 'A' + d - 10;
    case P_TOKEN_UPPERALPHABETIC:
        return 'A' + d;
    case P_TOKEN_DECIMAL:
        return '1' + d;
    case P_TOKEN_LOWERASCII:
        return d + 33;
    case P_TOKEN_INTEGER:
        return d < 10 ? '0' + d : 'A' + d - 10;
    default:
        return d < 10 ? '0' + d : d < 36 ? 'A' + d - 10 : 'a' + d - 36;
    }
}

// The part of the buffer the IV acts on: card numbers keep their card-type
// and Luhn positions out of it.
void Span(unsigned int type, int valueIdentification, unsigned int length, unsigned int* first,
          unsigned int* n)
{
    *first = 0;
    *n = length;
    if (type != P_TOKEN_CREDITCARD)
    {
        return;
    }
    // With both flags a 16-digit card number gives first 1 and n 14, so the first and last digits
    // stay unchanged. The tests of n keep a very short buffer from wrapping below zero.
    if ((valueIdentification & P_VALUE_ID_CARD_TYPE) != 0 && *n > 0)
    {
        *first = 1;
        --*n;
    }
    if ((valueIdentification & P_VALUE_ID_LUHN) != 0 && *n > 0)
    {
        --*n;
    }
}

// Applies iv to the span of buffer in place.
int Apply(unsigned int type, unsigned int base, int valueIdentification, unsigned char direction,
          stTOKEN_BUFFER* buffer, const stTOKEN_BUFFER* iv)
{
    // An empty IV counts as success and leaves the buffer as it is, which is the normal case for a
    // value without clear characters.
    if (iv->m_ui4Length == 0 || buffer->m_ui4Length == 0)
    {
        return 1;
    }
    unsigned int first = 0, n = 0;
    Span(type, valueIdentification, buffer->m_ui4Length, &first, &n);
    if (n == 0)
    {
        return 1;
    }
    // The operation works on a copy of the span, and the buffer is overwritten only after success,
    // so a failure leaves its characters as they were. The result has as many characters as the
    // span, which is why n bytes can be copied back.
    stTOKEN_BUFFER part{}, result{};
    int rc = P_tokenSetBuffer(&part, buffer->m_pData + first, n);
    if (rc == 1)
    {
        rc = P_tokenIvOperation(type, base, 0, direction, &part, iv, &result);
    }
    if (rc == 1)
    {
        std::memcpy(buffer->m_pData + first, result.m_pData, n);
    }
    P_tokenFreeBuffer(&part);
    P_tokenFreeBuffer(&result);
    return rc;
}

// Reads the bytes as digits of base 256 and writes them in the target base with outputTable. The
// number of digits may therefore differ from n. out belongs to the caller, who frees it.
int ToBase(const unsigned char* bytes, unsigned int n, unsigned int base, const unsigned char* outputTable,
           stTOKEN_BUFFER* out, stP_RETURNINFO* info)
{
    unsigned char binaryIn[256], binaryOut[256];
    unsigned int binaryBase = 0;
    if (P_alphabetBinary(binaryIn, binaryOut, 256, &binaryBase) != 1)
    {
        SetInfo(info, "Failed to get binary alphabet");
        return -1;
    }
    stTOKEN_BUFFER source{};
    int rc = P_tokenSetBuffer(&source, bytes, n);
    if (rc == 1)
    {
        rc = P_tokenBaseConvertInput(&source, 256, base, binaryIn, outputTable, out);
    }
    P_tokenFreeBuffer(&source);
    return rc;
}
} // namespace

// Joins the clear characters of both ends: "1234567890" with 2 from the left and 3 from the right
// gives "12890". Overlapping ends are refused with -1; with no clear characters the result is
// empty and still a success.
int P_tokenCreateInternalIv(const unsigned char* value, unsigned int length, int charsFromLeft,
                            int charsFromRight, stTOKEN_BUFFER* out)
{
    // Negative counts are ruled out before the casts, and two non-negative ints can't overflow an
    // unsigned sum.
    if (out == nullptr || (value == nullptr && length != 0) || charsFromLeft < 0 || charsFromRight < 0 ||
        unsigned(charsFromLeft) + unsigned(charsFromRight) > length)
    {
        return -1;
    }
    const unsigned int n = unsigned(charsFromLeft) + unsigned(charsFromRight);
    // One byte more than the IV for the terminator, which m_ui4Length doesn't count.
    int rc = P_tokenGrowBuffer(out, n + 1);
    if (rc != 1)
    {
        return rc;
    }
    if (charsFromLeft > 0)
    {
        std::memcpy(out->m_pData, value, unsigned(charsFromLeft));
    }
    if (charsFromRight > 0)
    {
        std::memcpy(out->m_pData + charsFromLeft, value + length - unsigned(charsFromRight),
                    unsigned(charsFromRight));
    }
    out->m_pData[n] = 0;
    out->m_ui4Length = n;
    out->m_ui1Empty = n == 0 ? 1 : 0;
    return 1;
}

int P_tokenConverInternalIv(unsigned int base, const unsigned char* outputTable, stTOKEN_BUFFER* buffer)
{
    if (buffer == nullptr || outputTable == nullptr)
    {
        return -1;
    }
    if (buffer->m_ui4Length == 0)
    {
        return 1;
    }
    // The source is read during the conversion, so the result goes to a buffer of its own and
    // replaces the IV only once it is complete.
    stTOKEN_BUFFER converted{};
    int rc = ToBase(buffer->m_pData, buffer->m_ui4Length, base, outputTable, &converted, nullptr);
    if (rc == 1)
    {
        rc = P_tokenSetBuffer(buffer, converted.m_pData, converted.m_ui4Length);
    }
    P_tokenFreeBuffer(&converted);
    return rc;
}

// Direction 1 adds and any other value subtracts. In base 10, digit 7 with IV digit 5 gives 12 mod
// 10 = 2, and subtracting 5 from 2 gives 7 again. Empty values or IVs are refused here, so Apply
// filters them out beforehand.
int P_tokenIvOperation(unsigned int type, unsigned int base, unsigned int /*unused*/, unsigned char direction,
                       const stTOKEN_BUFFER* value, const stTOKEN_BUFFER* iv, stTOKEN_BUFFER* out)
{
    if (value == nullptr || iv == nullptr || out == nullptr || value->m_ui4Length == 0 ||
        iv->m_ui4Length == 0)
    {
        return -1;
    }
    if (IsDateType(type))
    {
        return -9;
    }
    const unsigned int n = value->m_ui4Length;
    const unsigned int m = iv->m_ui4Length;
    // Value and IV are turned into digits with the same type, since the sum only makes sense if
    // both use one alphabet.
    std::vector<unsigned char> digits(n), key(m), result(n);
    for (unsigned int i = 0; i < n; ++i)
    {
        digits[i] = ToDigit(type, value->m_pData[i]);
    }
    for (unsigned int j = 0; j < m; ++j)
    {
        key[j] = ToDigit(type, iv->m_pData[j]);
    }
    int rc = direction == 1 ? P_modmAdd(digits.data(), n, key.data(), m, base, result.data())
                            : P_modmSub(digits.data(), n, key.data(), m, base, result.data());
    if (rc != 1)
    {
        return rc;
    }
    rc = P_tokenGrowBuffer(out, n + 1);
    if (rc != 1)
    {
        return rc;
    }
    for (unsigned int i = 0; i < n; ++i)
    {
        out->m_pData[i] = ToChar(type, result[i]);
    }
    out->m_pData[n] = 0;
    out->m_ui4Length = n;
    return 1;
}

// value has to show the same clear characters in both directions, otherwise the IV built here
// differs and the subtraction doesn't restore the buffer.
int P_tokenInternalIvOperation(unsigned int type, unsigned int base, int valueIdentification,
                               unsigned char direction, const unsigned char* value, unsigned int length,
                               int charsFromLeft, int charsFromRight, const unsigned char* outputTable,
                               stTOKEN_BUFFER* buffer, stP_RETURNINFO* info)
{
    if (buffer == nullptr)
    {
        return -1;
    }
    if (IsDateType(type))
    {
        SetInfo(info, "Internal IV Operation failed");
        return -9;
    }
    stTOKEN_BUFFER iv{};
    int rc = P_tokenCreateInternalIv(value, length, charsFromLeft, charsFromRight, &iv);
    if (rc != 1)
    {
        SetInfo(info, "Failed to create internal IV");
    }
    else if ((rc = P_tokenConverInternalIv(base, outputTable, &iv)) != 1)
    {
        SetInfo(info, "Failed to convert internal IV");
    }
    else if ((rc = Apply(type, base, valueIdentification, direction, buffer, &iv)) != 1)
    {
        SetInfo(info, "Internal IV Operation failed");
    }
    P_tokenFreeBuffer(&iv);
    return rc;
}

// tokenizedIv must already be written in the alphabet of the element, because its characters are
// read with the same type as the buffer.
int P_tokenExternalIvOperation(unsigned int type, unsigned int base, int valueIdentification,
                               unsigned char direction, stTOKEN_BUFFER* buffer,
                               const stTOKEN_BUFFER* tokenizedIv, stP_RETURNINFO* info)
{
    if (buffer == nullptr || tokenizedIv == nullptr)
    {
        return -1;
    }
    const int rc =
        IsDateType(type) ? -9 : Apply(type, base, valueIdentification, direction, buffer, tokenizedIv);
    if (rc != 1)
    {
        SetInfo(info, "IV Operation failed");
    }
    return rc;
}

// Works in decimal between two conversions: the IV bytes become decimal digits, these pass through
// the codebooks once per round, and the result is rewritten in the base of the element.
int P_tokenExternalIvTokenization(const stTOKENELEMENT_PROPERTIES* properties, const unsigned char* iv,
                                  unsigned int ivLength, const stTOKEN_CODEBOOK_SET* ivCodebooks,
                                  const unsigned char* outputTable, stTOKEN_BUFFER* out, stP_RETURNINFO* info)
{
    if (properties == nullptr || iv == nullptr || ivLength == 0 || ivCodebooks == nullptr ||
        outputTable == nullptr || out == nullptr)
    {
        return -1;
    }
    // Short IVs are stretched to a whole window.
    unsigned char padded[3];
    const unsigned char* bytes = iv;
    unsigned int n = ivLength;
    if (ivLength < 3)
    {
        for (unsigned int i = 0; i < 3; ++i)
        {
            // Repeats the last byte up to three: "AB" becomes "ABB" and "A" becomes "AAA".
            padded[i] = iv[i < ivLength ? i : ivLength - 1];
        }
        bytes = padded;
        n = 3;
    }
    unsigned char numericIn[256], numericOut[256];
    unsigned int ten = 0;
    if (P_alphabetNumeric(numericIn, numericOut, 256, &ten) != 1)
    {
        SetInfo(info, "Failed to get numeric alphabet");
        return -1;
    }
    stTOKEN_BUFFER digits{}, next{};
    int rc = ToBase(bytes, n, 10, numericOut, &digits, info);
    if (rc != 1)
    {
        SetInfo(info, "Failed to convert IV value");
    }
    // A second codebook selects the variant that alternates between two; with one codebook the
    // single-book variant is used.
    const unsigned int tokenizer = ivCodebooks->m_ui4Count > 1 ? SLT_2_3 : SLT_1_3;
    for (unsigned int r = 0; rc == 1 && r < properties->m_ui4TokenRounds; ++r)
    {
        rc = P_tokenGenerateStaticToken(tokenizer, 0, &digits, &next, ivCodebooks, 10, 1, info, nullptr);
        if (rc != 1)
        {
            SetInfo(info, "Failed to tokenize IV value");
            break;
        }
        // The output of this round is the input of the next, and the old input buffer is reused
        // for output. With zero rounds the digits go on unchanged.
        std::swap(digits, next);
    }
    if (rc == 1)
    {
        rc = P_tokenBaseConvertInput(&digits, 10, properties->m_ui4Base, numericIn, outputTable, out);
    }
    P_tokenFreeBuffer(&digits);
    P_tokenFreeBuffer(&next);
    return rc;
}

// Needs no codebooks and doesn't stretch short IVs; the result can be used with
// P_tokenExternalIvOperation as it is.
int P_tokenExternalIvConversion(const stTOKENELEMENT_PROPERTIES* properties, const unsigned char* iv,
                                unsigned int ivLength, unsigned int /*unused*/,
                                const unsigned char* outputTable, stTOKEN_BUFFER* out, stP_RETURNINFO* info)
{
    if (properties == nullptr || iv == nullptr || ivLength == 0 || outputTable == nullptr || out == nullptr)
    {
        return -1;
    }
    return ToBase(iv, ivLength, properties->m_ui4Base, outputTable, out, info);
}
