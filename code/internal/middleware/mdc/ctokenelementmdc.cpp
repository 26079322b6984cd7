/*
 * Stores tokenization settings and copies them to and from one flat attribute list under fixed
 * keys. The setters accept any value and return RC_SUCCESS, so the limits on lengths and indicator
 * position are applied in Decode, depending on the token type. Decode fills the members as it
 * goes, and a failed check leaves the later ones unread. A new setting needs a member, a default
 * in the constructor and a line in both Encode and Decode under the same key.
 */
#include "ctokenelementmdc.h"

#include "cindatavalidation.h"
#include "cmdcfields.h"
#include "creturncode.h"

// The lengths start as the range 1 to 28 and the other numbers as 0. An indicator position of 0 is
// refused by Decode for the type "creditcard", so such an element needs a position set before it
// is encoded.
CTokenElementMdc::CTokenElementMdc()
    : m_i4FromLeft(0), m_i4FromRight(0), m_i4LengthPreserving(0), m_i4AllowSeparators(0),
      m_sTokenOption("C:y:y"), m_i4MinLength(1), m_i4MaxLength(28), m_i4TokenValueIdentification(0),
      m_i4AlphabeticIndicatorPos(0), m_i4TokenizeTime(0), m_i4DistinguishableDate(0), m_i4DateInClear(0),
      m_i4IntegerSize(0), m_ui4AllowShortToken(0)
{
}

int CTokenElementMdc::SetLabel(const PString& value)
{
    m_sLabel = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetFormatLabel(const PString& value)
{
    m_sFormatLabel = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetTokenizer(const PString& value)
{
    m_sTokenizer = value;
    return RC_SUCCESS;
}

// The type steers the checks in Decode, which compares it with "decimal" and "creditcard". Other
// texts are stored and decoded without those checks.
int CTokenElementMdc::SetTokenType(const PString& value)
{
    m_sTokenType = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetFromLeft(int value)
{
    m_i4FromLeft = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetFromRight(int value)
{
    m_i4FromRight = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetLengthPreserving(int value)
{
    m_i4LengthPreserving = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetAllowSeparators(int value)
{
    m_i4AllowSeparators = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetTokenOption(const PString& value)
{
    m_sTokenOption = value;
    return RC_SUCCESS;
}

// The value is not compared with the maximum: with the default maximum of 28, a minimum of 30 is
// stored. The pair is first checked when a "decimal" element is decoded.
int CTokenElementMdc::SetMinLength(int value)
{
    m_i4MinLength = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetMaxLength(int value)
{
    m_i4MaxLength = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetTokenValueIdentification(int value)
{
    m_i4TokenValueIdentification = value;
    return RC_SUCCESS;
}

// Values outside 1 to 32 are accepted here and matter only when a "creditcard" element is decoded.
int CTokenElementMdc::SetAlphabeticIndicatorPos(int value)
{
    m_i4AlphabeticIndicatorPos = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetTokenizeTime(int value)
{
    m_i4TokenizeTime = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetDistinguishableDate(int value)
{
    m_i4DistinguishableDate = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetDateInClear(int value)
{
    m_i4DateInClear = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetIntegerSize(int value)
{
    m_i4IntegerSize = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::SetAllowShortToken(unsigned int value)
{
    m_ui4AllowShortToken = value;
    return RC_SUCCESS;
}

int CTokenElementMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("label"), m_sLabel));
    list.Add(CMessageAttribute(PString("formatname"), m_sFormatLabel));
    list.Add(CMessageAttribute(PString("tokenizer"), m_sTokenizer));
    list.Add(CMessageAttribute(PString("tokentype"), m_sTokenType));
    list.Add(CMessageAttribute(PString("tokenfromleft"), m_i4FromLeft));
    list.Add(CMessageAttribute(PString("tokenfromright"), m_i4FromRight));
    list.Add(CMessageAttribute(PString("tokenlengthpreserving"), m_i4LengthPreserving));
    list.Add(CMessageAttribute(PString("tokenallowseparators"), m_i4AllowSeparators));
    list.Add(CMessageAttribute(PString("tokenoption"), m_sTokenOption));
    list.Add(CMessageAttribute(PString("minlength"), m_i4MinLength));
    list.Add(CMessageAttribute(PString("maxlength"), m_i4MaxLength));
    list.Add(CMessageAttribute(PString("tokenvalueidentification"), m_i4TokenValueIdentification));
    list.Add(CMessageAttribute(PString("tokenalphaindpos"), m_i4AlphabeticIndicatorPos));
    list.Add(CMessageAttribute(PString("tokenizetime"), m_i4TokenizeTime));
    list.Add(CMessageAttribute(PString("tokendistinguishabledate"), m_i4DistinguishableDate));
    list.Add(CMessageAttribute(PString("dateinclear"), m_i4DateInClear));
    list.Add(CMessageAttribute(PString("integersize"), m_i4IntegerSize));
    // Decode returns the lookup result of this key, so leaving the attribute out would change what
    // the reader's Decode returns, even with all the other keys present.
    list.Add(CMessageAttribute(PString("tokenallowshortdata"), m_ui4AllowShortToken));
    return RC_SUCCESS;
}

int CTokenElementMdc::Decode(CMessageAttributeList& list, CError& error)
{
    // The results of these lookups are ignored on purpose of the keys being optional: a missing
    // one does not stop the decode.
    CMdcFields::Optional(list, "label", m_sLabel);
    CMdcFields::Optional(list, "formatname", m_sFormatLabel);
    CMdcFields::Optional(list, "tokenizer", m_sTokenizer);
    CMdcFields::Optional(list, "tokentype", m_sTokenType);
    CMdcFields::Optional(list, "tokenfromleft", m_i4FromLeft, CMdcFields::ePlain);
    CMdcFields::Optional(list, "tokenfromright", m_i4FromRight, CMdcFields::ePlain);
    CMdcFields::Optional(list, "tokenlengthpreserving", m_i4LengthPreserving, CMdcFields::ePlain);
    CMdcFields::Optional(list, "tokenallowseparators", m_i4AllowSeparators, CMdcFields::ePlain);
    CMdcFields::Kept(list, "tokenoption", m_sTokenOption);
    CMdcFields::Optional(list, "minlength", m_i4MinLength, CMdcFields::ePlain);
    CMdcFields::Optional(list, "maxlength", m_i4MaxLength, CMdcFields::ePlain);
    // The type and both lengths must have been read before this point. The && keeps the length
    // check from running for other types, whose lengths are taken as they come.
    if (m_sTokenType == PString("decimal") &&
        CInDataValidation().ValidateMaxAndMinLength(m_i4MinLength, m_i4MaxLength, error) != RC_SUCCESS)
    {
        // The validator has been given `error` already, so only the names of the two attributes
        // are added, the minimum first.
        error.AddParameter(PString("minlength"));
        error.AddParameter(PString("maxlength"));
        return RC_FAILED;
    }
    CMdcFields::Optional(list, "tokenvalueidentification", m_i4TokenValueIdentification, CMdcFields::ePlain);
    CMdcFields::Optional(list, "tokenalphaindpos", m_i4AlphabeticIndicatorPos, CMdcFields::ePlain);
    // Both ends are allowed: 1 and 32 pass, 0 and 33 fail. The position has to be read just
    // before, or the check would judge the value left from earlier.
    if (m_sTokenType == PString("creditcard") &&
        (m_i4AlphabeticIndicatorPos < 1 || m_i4AlphabeticIndicatorPos > 32))
    {
        return CMdcFields::Fail(error, "tokenalphaindpos", RC_FAILED);
    }
    CMdcFields::Optional(list, "tokenizetime", m_i4TokenizeTime, CMdcFields::ePlain);
    CMdcFields::Optional(list, "tokendistinguishabledate", m_i4DistinguishableDate, CMdcFields::ePlain);
    CMdcFields::Optional(list, "dateinclear", m_i4DateInClear, CMdcFields::ePlain);
    CMdcFields::Optional(list, "integersize", m_i4IntegerSize, CMdcFields::ePlain);
    // By now the other settings are stored, so a result other than RC_SUCCESS from this line does
    // not mean that the object is unchanged.
    return CMdcFields::Optional(list, "tokenallowshortdata", m_ui4AllowShortToken, CMdcFields::ePlain);
}
