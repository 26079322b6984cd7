/*
 * Puts reversible marks on card numbers in place, takes them off again, and checks characters and
 * positions against the same rules. Mark applies the steps chosen by the option bits, and the two
 * Make functions call it with opposite directions. The card-type step swaps digits through two
 * paired tables, the indicator step swaps a digit for a letter, and the Luhn step is handed to
 * pluhn.h. Nothing is remembered between calls, so unprotecting needs the same options and
 * position that were used to protect.
 */
#include "ptokenvalueidentification.h"

#include <cctype>

#include "pluhn.h"

namespace
{
bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Valid card-type digits and the invalid digit each one becomes.
const unsigned char g_abValid[5] = {'0', '3', '4', '5', '6'};
// Paired by index with the table above, so '4' becomes '7' and '7' becomes '4'. The two tables
// share no digit and together cover 0 to 9, which keeps the swap reversible.
const unsigned char g_abInvalid[5] = {'1', '2', '7', '8', '9'};

int IndicatorStep(int position, unsigned char* data, unsigned int length, unsigned char toLetter)
{
    // The position is 1-based, so the last byte is position == length; the sign test comes first
    // because the cast would turn a negative position into a large number.
    if (position <= 0 || unsigned(position) > length)
    {
        return -16;
    }
    GetAlphabeticIndicatorCharacter(toLetter, data[position - 1], &data[position - 1]);
    return 1;
}

// Protecting maps the card type first and then makes the Luhn digit
// invalid, so that the number stays Luhn-invalid with its final first
// digit; the letter comes last and never reaches a Luhn step.
// Unprotecting takes the letter back first, then the card type, and makes
// the Luhn digit valid over the restored digits.
int Mark(int options, int position, int charsFromRight, unsigned char* data, unsigned int length,
         unsigned char protect)
{
    if (data == nullptr)
    {
        return -1;
    }
    int rc = 1;
    // Keeps the first result other than 1, while the later steps still run. Unprotecting with
    // options 6 and position 0 returns -16, yet the card-type digit has already been restored in
    // data.
    auto keep = [&rc](int step)
    {
        if (rc == 1)
        {
            rc = step;
        }
    };
    auto indicator = [&]()
    {
        if ((options & P_VALUE_ID_INDICATOR) != 0)
        {
            keep(IndicatorStep(position, data, length, protect));
        }
    };
    auto cardType = [&]()
    {
        // The length test protects the read of data[0]; an empty value passes this step unchanged.
        if ((options & P_VALUE_ID_CARD_TYPE) != 0 && length != 0)
        {
            GetInvalidCardTypeDigit(protect, data[0], &data[0]);
        }
    };
    auto luhn = [&]()
    {
        if ((options & P_VALUE_ID_LUHN) != 0)
        {
            keep(protect ? InvalidLuhn(data, length, charsFromRight)
                         : ValidLuhn(data, length, charsFromRight));
        }
    };
    if (protect)
    {
        cardType();
        luhn();
        indicator();
    }
    else
    {
        indicator();
        cardType();
        luhn();
    }
    return rc;
}
} // namespace

int CheckValidCreditCard(unsigned char direction, int options, int position, const unsigned char* data,
                         unsigned int length)
{
    if (length == 0)
    {
        return 1;
    }
    if (data == nullptr)
    {
        return -43;
    }
    // Only unprotecting expects a letter. With position 3, index 2 must then be alphabetic and
    // every other byte a digit; when protecting, all bytes must be digits.
    const bool indicator = direction == 0 && (options & P_VALUE_ID_INDICATOR) != 0;
    for (unsigned int i = 0; i < length; ++i)
    {
        const bool atIndicator = indicator && position > 0 && i == unsigned(position - 1);
        if (atIndicator ? std::isalpha(data[i]) == 0 : !IsDigit(data[i]))
        {
            return -43;
        }
    }
    return 1;
}

int CheckAlphabeticIndicatorPosition(int charsFromLeft, int charsFromRight, int position, unsigned int length)
{
    // Room is what remains between the clear ends: length 16 with 6 left and 4 right gives 6, so
    // position 6 passes and 7 does not. Position 0 passes here, but IndicatorStep rejects it.
    const unsigned int room = length - unsigned(charsFromLeft) - unsigned(charsFromRight);
    return unsigned(position) <= room ? 1 : 0;
}

int CheckCardTypeDigit(unsigned char direction, unsigned char c)
{
    const unsigned char* set = direction == 1 ? g_abValid : g_abInvalid;
    for (int i = 0; i < 5; ++i)
    {
        if (set[i] == c)
        {
            return 1;
        }
    }
    return 0;
}

int GetAlphabeticIndicatorCharacter(unsigned char toLetter, unsigned char c, unsigned char* out)
{
    // '7' becomes 'H' and 'H' becomes '7' again. Characters outside the expected range are copied
    // unchanged, and the result is still 1.
    if (toLetter == 1 && IsDigit(c))
    {
        *out = static_cast<unsigned char>('A' + (c - '0'));
    }
    else if (toLetter == 0 && c >= 'A' && c <= 'J')
    {
        *out = static_cast<unsigned char>('0' + (c - 'A'));
    }
    else
    {
        *out = c;
    }
    return 1;
}

int GetInvalidCardTypeDigit(unsigned char toInvalid, unsigned char c, unsigned char* out)
{
    const unsigned char* from = toInvalid == 1 ? g_abValid : g_abInvalid;
    const unsigned char* to = toInvalid == 1 ? g_abInvalid : g_abValid;
    *out = c;
    for (int i = 0; i < 5; ++i)
    {
        if (from[i] == c)
        {
            *out = to[i];
            // Stops at the first match, so a digit is swapped at most once.
            break;
        }
    }
    return 1;
}

int InvalidCreditCardAplhabeticIndicator(int position, unsigned char* data, unsigned int length)
{
    return IndicatorStep(position, data, length, 1);
}

int ValidCreditCardAplhabeticIndicator(int position, unsigned char* data, unsigned int length)
{
    return IndicatorStep(position, data, length, 0);
}

void InvalidCreditCardInvalidCardType(unsigned char* data)
{
    // Reads data[0] without a length, so the caller must pass at least one byte.
    GetInvalidCardTypeDigit(1, data[0], &data[0]);
}

void ValidCreditCardInvalidCardType(unsigned char* data)
{
    GetInvalidCardTypeDigit(0, data[0], &data[0]);
}

int MakeInvalidCreditCard(int options, int position, int charsFromRight, unsigned char* data,
                          unsigned int length)
{
    return Mark(options, position, charsFromRight, data, length, 1);
}

int MakeValidCreditCard(int options, int position, int charsFromRight, unsigned char* data,
                        unsigned int length)
{
    return Mark(options, position, charsFromRight, data, length, 0);
}
