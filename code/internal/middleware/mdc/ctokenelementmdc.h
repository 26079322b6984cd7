/*
 * Declares a plain holder of eighteen tokenization settings that can write itself to an attribute
 * list and read itself back. Each setting has a getter and a setter, and the setters' int result
 * is a constant success that says nothing about the value. Callers learn of unsuitable values from
 * Decode.
 */
#pragma once

#include "cbasemdc.h"

// Tokenization settings of a data element, the "tokenelement" child of a
// "dataelement" element.
class CTokenElementMdc : public CBaseMdc
{
public:
    // Gives each number a start value and the token option a non-empty one; the other texts start
    // empty.
    CTokenElementMdc();
    CTokenElementMdc(const CTokenElementMdc& other) = default;
    CTokenElementMdc& operator=(const CTokenElementMdc& other) = default;
    ~CTokenElementMdc() override = default;

    // All 18 keys, always. 1.
    int Encode(CMessageAttributeList& list) override;
    // Every key optional except the kept "tokenoption". A "decimal" type
    // checks its lengths, a "creditcard" type its alphabetic indicator
    // position (0 on failure). Otherwise the lookup of the last key: 1, or
    // -8 without "tokenallowshortdata".
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    PString GetLabel() const { return m_sLabel; }
    int SetLabel(const PString& value);
    PString GetFormatLabel() const { return m_sFormatLabel; }
    // Travels under the key "formatname", not under a key with "label" in it.
    int SetFormatLabel(const PString& value);
    PString GetTokenizer() const { return m_sTokenizer; }
    int SetTokenizer(const PString& value);
    PString GetTokenType() const { return m_sTokenType; }
    // Set this with care for the exact spelling, since Decode picks its extra checks by comparing
    // the whole text.
    int SetTokenType(const PString& value);
    int GetFromLeft() const { return m_i4FromLeft; }
    int SetFromLeft(int value);
    int GetFromRight() const { return m_i4FromRight; }
    int SetFromRight(int value);
    int GetLengthPreserving() const { return m_i4LengthPreserving; }
    int SetLengthPreserving(int value);
    int GetAllowSeparators() const { return m_i4AllowSeparators; }
    int SetAllowSeparators(int value);
    PString GetTokenOption() const { return m_sTokenOption; }
    int SetTokenOption(const PString& value);
    int GetMinLength() const { return m_i4MinLength; }
    int SetMinLength(int value);
    int GetMaxLength() const { return m_i4MaxLength; }
    int SetMaxLength(int value);
    int GetTokenValueIdentification() const { return m_i4TokenValueIdentification; }
    int SetTokenValueIdentification(int value);
    int GetAlphabeticIndicatorPos() const { return m_i4AlphabeticIndicatorPos; }
    // Travels as "tokenalphaindpos"; for the type "creditcard" Decode wants 1 to 32.
    int SetAlphabeticIndicatorPos(int value);
    int GetTokenizeTime() const { return m_i4TokenizeTime; }
    int SetTokenizeTime(int value);
    int GetDistinguishableDate() const { return m_i4DistinguishableDate; }
    int SetDistinguishableDate(int value);
    int GetDateInClear() const { return m_i4DateInClear; }
    int SetDateInClear(int value);
    int GetIntegerSize() const { return m_i4IntegerSize; }
    int SetIntegerSize(int value);
    unsigned int GetAllowShortToken() const { return m_ui4AllowShortToken; }
    // Travels as "tokenallowshortdata", the key whose lookup gives Decode its final result.
    int SetAllowShortToken(unsigned int value);

private:
    PString m_sLabel;
    PString m_sFormatLabel;
    PString m_sTokenizer;
    PString m_sTokenType;
    // The numbers have no initialisers here, so the constructor must list each one. A new int
    // without an entry there would start with an indeterminate value, and Encode would write it
    // out.
    int m_i4FromLeft;
    int m_i4FromRight;
    int m_i4LengthPreserving;
    int m_i4AllowSeparators;
    PString m_sTokenOption;
    int m_i4MinLength;
    int m_i4MaxLength;
    int m_i4TokenValueIdentification;
    int m_i4AlphabeticIndicatorPos;
    int m_i4TokenizeTime;
    int m_i4DistinguishableDate;
    int m_i4DateInClear;
    int m_i4IntegerSize;
    unsigned int m_ui4AllowShortToken;
};
