/*
 * Supplies the groundwork for tokenization: a growable byte buffer, the choice of alphabet per
 * token type, the checks on input length and form, and conversion between number bases. Buffers
 * start zeroed, are filled through the set or grow functions and end in the free function, which
 * owns the release of their malloc memory. The checks return a status and mostly leave a message
 * in info; a log code is set only by the check that receives a result record.
 */
#include "ptokenhelper.h"

#include <cstdlib>
#include <cstring>

#include "palphabet.h"
#include "pdigits.h"

namespace
{
void SetInfo(stP_RETURNINFO* info, const char* text)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

// Makes room for n bytes but does not keep the content: when the block is too small it is freed
// first and the length drops to 0. A block that is large enough is reused with its length
// unchanged. On -14 the buffer is empty and can be used again.
int P_tokenGrowBuffer(stTOKEN_BUFFER* buffer, unsigned int n)
{
    if (buffer == nullptr)
    {
        return -1;
    }
    if (buffer->m_pData != nullptr && buffer->m_ui4Capacity >= n)
    {
        return 1;
    }
    std::free(buffer->m_pData);
    // Asks for at least one byte, so a null pointer always means that memory ran out.
    buffer->m_pData = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
    buffer->m_ui4Capacity = buffer->m_pData == nullptr ? 0 : n;
    buffer->m_ui4Length = 0;
    return buffer->m_pData == nullptr ? -14 : 1;
}

void P_tokenFreeBuffer(stTOKEN_BUFFER* buffer)
{
    if (buffer != nullptr)
    {
        // Clearing the record afterwards makes a second call harmless and lets the buffer be grown
        // again.
        std::free(buffer->m_pData);
        *buffer = stTOKEN_BUFFER{};
    }
}

// Stores a copy with a zero byte behind it that the length does not count, so the data can also be
// read as text. data may lie inside the same buffer only if n + 1 fits its capacity, because
// growing frees the old block before the copy.
int P_tokenSetBuffer(stTOKEN_BUFFER* buffer, const unsigned char* data, unsigned int n)
{
    const int rc = P_tokenGrowBuffer(buffer, n + 1);
    if (rc != 1)
    {
        return rc;
    }
    if (n != 0)
    {
        std::memmove(buffer->m_pData, data, n);
    }
    buffer->m_pData[n] = 0;
    buffer->m_ui4Length = n;
    return 1;
}

// Both maps must have room for 256 entries. Email shares the alphanumeric alphabet, and a type
// without a case, such as decimal, gets -9 with the outputs untouched.
int P_tokenGetAlphabetPad(unsigned int type, unsigned int* base, unsigned char* inputMap,
                          unsigned char* outputMap)
{
    if (base == nullptr || inputMap == nullptr || outputMap == nullptr)
    {
        return -1;
    }
    switch (type)
    {
    case P_TOKEN_NUMERIC:
        return P_alphabetNumericPad(inputMap, outputMap, 256, base);
    case P_TOKEN_ALPHABETIC:
        return P_alphabetAlphabeticPad(inputMap, outputMap, 256, base);
    case P_TOKEN_ALPHANUMERIC:
    case P_TOKEN_EMAIL:
        return P_alphabetAlphaNumericPad(inputMap, outputMap, 256, base);
    case P_TOKEN_PRINTABLE:
        return P_alphabetPrintablePad(inputMap, outputMap, 256, base);
    case P_TOKEN_UPPERALPHANUMERIC:
        return P_alphabetUpperCaseAlphaNumericPad(inputMap, outputMap, 256, base);
    case P_TOKEN_UPPERALPHABETIC:
        return P_alphabetUpperCaseAlphabeticPad(inputMap, outputMap, 256, base);
    case P_TOKEN_UNICODE:
    case P_TOKEN_BINARY:
        return P_alphabetBinary(inputMap, outputMap, 256, base);
    case P_TOKEN_LOWERASCII:
        return P_alphabetLowerAsciiPad(inputMap, outputMap, 256, base);
    default:
        return -9;
    }
}

// Unicode doubles the limit in both directions, so 50 becomes 100. Binary input being unprotected
// has a fixed limit, whatever the element's own maximum is.
unsigned int P_tokenGetMaxLength(unsigned char direction, unsigned int type, unsigned int maxInputLength)
{
    if (type == P_TOKEN_UNICODE)
    {
        return 2 * maxInputLength;
    }
    if (type == P_TOKEN_BINARY && direction == 0)
    {
        return 4098;
    }
    return maxInputLength;
}

int P_tokenValidateMaxLength(unsigned char direction, unsigned int type, unsigned int length,
                             unsigned int maxInputLength, stP_RETURNINFO* info)
{
    // A maximum of 0 refuses every input, even for binary, whose limit would otherwise not depend
    // on it.
    if (maxInputLength == 0 || P_tokenGetMaxLength(direction, type, maxInputLength) < length)
    {
        SetInfo(info, "The input is too long");
        return -43;
    }
    return 1;
}

// An empty input passes here, unlike in P_tokenValidateInputLength. A shorter input fails only
// when allowShortToken is not 2 and the element is length preserving or decimal: with a minimum of
// 3, two characters fail for decimal but pass for an alphabetic element that is not length
// preserving.
int P_tokenValidateMinLength(unsigned int type, int length, unsigned int allowShortToken,
                             unsigned int minInputLength, unsigned char lengthPreserving,
                             stP_RETURNINFO* info)
{
    if (length < 0 || (length > 0 && allowShortToken != 2 && unsigned(length) < minInputLength &&
                       (lengthPreserving == 1 || type == P_TOKEN_DECIMAL)))
    {
        SetInfo(info, "The input is too short");
        return -43;
    }
    return 1;
}

// Tests the maximum first (log code 23), then the minimum (22). Zero and negative lengths skip the
// first block and end as too short; the length > 0 test also makes the casts to unsigned valid.
int P_tokenValidateInputLength(unsigned char direction, unsigned int type, int length,
                               unsigned int allowShortToken, unsigned int minInputLength,
                               unsigned int maxInputLength, unsigned char lengthPreserving,
                               stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    if (length > 0)
    {
        if (P_tokenValidateMaxLength(direction, type, unsigned(length), maxInputLength, info) != 1)
        {
            if (result != nullptr)
            {
                result->m_ui4LogReturnCode = 23;
            }
            return -43;
        }
        if (allowShortToken == 2 || unsigned(length) >= minInputLength ||
            (lengthPreserving != 1 && type != P_TOKEN_DECIMAL))
        {
            return 1;
        }
    }
    SetInfo(info, "The input is too short");
    if (result != nullptr)
    {
        result->m_ui4LogReturnCode = 22;
    }
    return -43;
}

// Returns 1 or 0, not a negative code, and an empty text gives 0 without a message. When
// unprotecting, a 0 digit is refused, as decimal tokens do not contain one.
int P_IsTokenValidDecimal(const unsigned char* text, unsigned int length, unsigned char direction,
                          stP_RETURNINFO* info)
{
    if (text == nullptr || text[0] == 0)
    {
        return 0;
    }
    const unsigned char first = text[0];
    if (!IsDigit(first) && first != '+' && first != '-' && first != ',' && first != '.')
    {
        SetInfo(info, "Input data is not numeric");
        return 0;
    }
    // With length 0 only the first character has been checked, and the rule about 0 is not
    // applied.
    if (length == 0)
    {
        return 1;
    }
    if (direction == 0 && first == '0')
    {
        SetInfo(info, "Input data can't include '0' when unprotecting");
        return 0;
    }
    unsigned int signs = 0;
    unsigned int separators = 0;
    for (unsigned int i = 0; i < length; ++i)
    {
        const unsigned char c = text[i];
        if (c == '+' || c == '-')
        {
            ++signs;
        }
        else if (c == ',' || c == '.')
        {
            ++separators;
        }
        else if (!IsDigit(c))
        {
            SetInfo(info, "Input data is not numeric");
            return 0;
        }
        else if (direction == 0 && c == '0')
        {
            SetInfo(info, "Input data can't include '0' when unprotecting");
            return 0;
        }
    }
    // Signs and separators are counted wherever they stand, so 1,234.5 fails for having two
    // separators. No message is set here.
    return signs <= 1 && separators <= 1 ? 1 : 0;
}

// Checks the length and the character between date and time only; digits and ranges are left to
// the parsing that follows. The lengths fit yyyy-mm-dd, the same with hh:mm:ss, and that with a
// three-digit fraction.
int P_tokenValidateDateTimeData(const char* text, stP_RETURNINFO* info)
{
    if (text == nullptr)
    {
        SetInfo(info, "Data is invalid");
        return -1;
    }
    const size_t n = std::strlen(text);
    if (n == 10)
    {
        return 1;
    }
    if (n == 19 || n == 23)
    {
        if (text[10] == ' ' || text[10] == 'T')
        {
            return 1;
        }
        SetInfo(info, "Invalid datetime format");
        return -43;
    }
    SetInfo(info, "Invalid data length");
    return -43;
}

const char* const P_TOKEN_CLEAR_CHARACTERS_TEXT =
    "Characters in the clear can't be used with this token element";

// Decimal and integer elements are tokenized whole, so both counts must be 0 for them. The
// function sets no message itself.
bool P_tokenClearCharactersAllowed(unsigned int type, int charsFromLeft, int charsFromRight)
{
    return (type != P_TOKEN_DECIMAL && type != P_TOKEN_INTEGER) ||
           (charsFromLeft == 0 && charsFromRight == 0);
}

// input and out must be different buffers, since making room in out can free the block that input
// still points to.
int P_tokenBaseConvertInput(const stTOKEN_BUFFER* input, unsigned int fromBase, unsigned int toBase,
                            const unsigned char* inputMap, const unsigned char* outputMap,
                            stTOKEN_BUFFER* out)
{
    if (input == nullptr || out == nullptr || (input->m_ui4Length != 0 && input->m_pData == nullptr))
    {
        return -1;
    }
    // Equal bases need no conversion, so the bytes are copied unchanged and the maps are not used.
    if (fromBase == toBase)
    {
        return P_tokenSetBuffer(out, input->m_pData, input->m_ui4Length);
    }
    unsigned int needed = 0;
    // The first call has no output and only asks for the size. Here -16, output too small, is the
    // expected answer; any other code is returned as it is, with out unchanged.
    int rc = P_BaseConvert(fromBase, toBase, inputMap, outputMap, input->m_pData, input->m_ui4Length, nullptr,
                           &needed);
    if (rc != -16)
    {
        return rc;
    }
    rc = P_tokenGrowBuffer(out, needed);
    if (rc != 1)
    {
        return rc;
    }
    // Passes the real capacity, which can exceed needed when the block was reused; the call
    // replaces it with the length written.
    unsigned int length = out->m_ui4Capacity;
    rc = P_BaseConvert(fromBase, toBase, inputMap, outputMap, input->m_pData, input->m_ui4Length,
                       out->m_pData, &length);
    if (rc == 1)
    {
        out->m_ui4Length = length;
    }
    return rc;
}
