/*
 * Stores one token format and moves it to and from an attribute list, with the two character sets
 * travelling as hex text. Decode checks the name before it touches the other fields and gives up
 * if the base is missing, so a failed call can leave the record partly updated.
 */
#include "cformatmdc.h"

#include "cindatavalidation.h"
#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
// An empty set, or one that ToHex cannot convert, is left out without an error; ReadHex later
// takes the missing key as an empty set.
void AddHex(CMessageAttributeList& list, const char* key, const CByteBuffer& set)
{
    PString hex;
    if (set.GetCount() != 0 && set.ToHex(hex) == RC_SUCCESS)
    {
        list.Add(CMessageAttribute(PString(key), hex));
    }
}

// An empty or absent value empties the set; text that is not hex leaves it as it was.
void ReadHex(const CMessageAttributeList& list, const char* key, CByteBuffer& set)
{
    PString hex;
    CMdcFields::Optional(list, key, hex);
    set.ToByte(hex);
}
} // namespace

int CFormatMdc::SetFormatName(const PString& name)
{
    m_sFormatName = name;
    return RC_SUCCESS;
}

int CFormatMdc::SetInputSet(CByteBuffer& set)
{
    m_clInputSet = set;
    return RC_SUCCESS;
}

int CFormatMdc::SetOutputSet(CByteBuffer& set)
{
    m_clOutputSet = set;
    return RC_SUCCESS;
}

int CFormatMdc::SetType(int type)
{
    m_i4Type = type;
    return RC_SUCCESS;
}

int CFormatMdc::SetBaseFrom(int base)
{
    m_i4BaseFrom = base;
    return RC_SUCCESS;
}

int CFormatMdc::SetPredefinedFlag(int flag)
{
    m_i4PredefinedFlag = flag;
    return RC_SUCCESS;
}

int CFormatMdc::Encode(CMessageAttributeList& list)
{
    if (m_sFormatName.length() != 0)
    {
        list.Add(CMessageAttribute(PString("formatname"), m_sFormatName));
    }
    list.Add(CMessageAttribute(PString("typeid"), m_i4Type));
    AddHex(list, "inputset", m_clInputSet);
    AddHex(list, "outputset", m_clOutputSet);
    // Written even when 0, because Decode refuses a format without this key.
    list.Add(CMessageAttribute(PString("basefrom"), m_i4BaseFrom));
    list.Add(CMessageAttribute(PString("predefinedflag"), m_i4PredefinedFlag));
    return RC_SUCCESS;
}

int CFormatMdc::Decode(CMessageAttributeList& list, CError& error)
{
    CMdcFields::Optional(list, "formatname", m_sFormatName);
    const int valid = CInDataValidation().ValidateName(m_sFormatName);
    if (valid != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "formatname", valid);
    }
    CMdcFields::Optional(list, "typeid", m_i4Type);
    ReadHex(list, "inputset", m_clInputSet);
    ReadHex(list, "outputset", m_clOutputSet);
    // By now the name, type and both sets are already replaced; a failure here leaves the
    // predefined flag as it was.
    const int result = CMdcFields::Required(list, "basefrom", m_i4BaseFrom, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMdcFields::Optional(list, "predefinedflag", m_i4PredefinedFlag);
    return RC_SUCCESS;
}
