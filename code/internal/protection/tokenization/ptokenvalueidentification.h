#pragma once

// Value-identification marks of card numbers (options: 1 Luhn, 2 alphabetic
// indicator, 4 card-type digit). Positions are 1-based over the whole value.
// Direction 1 protect, 0 unprotect. In place, nothing terminated.

constexpr int P_VALUE_ID_LUHN = 1;
constexpr int P_VALUE_ID_INDICATOR = 2;
constexpr int P_VALUE_ID_CARD_TYPE = 4;

// 1 when length is 0 or the characters fit the direction and options, else -43.
int CheckValidCreditCard(unsigned char direction, int options, int position, const unsigned char* data,
                         unsigned int length);
// 1 when position <= length - left - right (unsigned), else 0.
int CheckAlphabeticIndicatorPosition(int charsFromLeft, int charsFromRight, int position,
                                     unsigned int length);
int CheckCardTypeDigit(unsigned char direction, unsigned char c);
int GetAlphabeticIndicatorCharacter(unsigned char toLetter, unsigned char c, unsigned char* out);
int GetInvalidCardTypeDigit(unsigned char toInvalid, unsigned char c, unsigned char* out);
// -16 for position 0 or past the data; else 1.
int InvalidCreditCardAplhabeticIndicator(int position, unsigned char* data, unsigned int length);
int ValidCreditCardAplhabeticIndicator(int position, unsigned char* data, unsigned int length);
void InvalidCreditCardInvalidCardType(unsigned char* data);
void ValidCreditCardInvalidCardType(unsigned char* data);
// The result of the last step applied; -1 for null data.
int MakeInvalidCreditCard(int options, int position, int charsFromRight, unsigned char* data,
                          unsigned int length);
int MakeValidCreditCard(int options, int position, int charsFromRight, unsigned char* data,
                        unsigned int length);
