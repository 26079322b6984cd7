/*
 * Describes one key of a data element and maps it to four attributes and back. Encode and Decode
 * share the key constants, so the names agree on both sides. CDataElementMdc keeps a list of these
 * objects and looks at their states when it works out whether a key can be created.
 */
#include "cdataelementkeyinfomdc.h"

#include "cindatavalidation.h"
#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
const char* const kId = "id";
const char* const kCreateTime = "createtime";
const char* const kActivatedTime = "activatedtime";
const char* const kKeyState = "keystate";
} // namespace

// The times start as "0" rather than empty, so an object that was not filled still encodes a text
// for both.
CDataElementKeyInfoMdc::CDataElementKeyInfoMdc()
    : m_i4KeyId(0), m_sCreatedTime("0"), m_sActivatedTime("0"), m_eKeyState(KEY_STATE_UNSET)
{
}

int CDataElementKeyInfoMdc::SetKeyID(int id)
{
    m_i4KeyId = id;
    return RC_SUCCESS;
}

int CDataElementKeyInfoMdc::SetCreatedTime(const PString& time)
{
    m_sCreatedTime = time;
    return RC_SUCCESS;
}

int CDataElementKeyInfoMdc::SetActivatedTime(const PString& time)
{
    m_sActivatedTime = time;
    return RC_SUCCESS;
}

int CDataElementKeyInfoMdc::SetKeyState(eP_KEY_STATE state)
{
    m_eKeyState = state;
    return RC_SUCCESS;
}

int CDataElementKeyInfoMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString(kId), m_i4KeyId));
    list.Add(CMessageAttribute(PString(kCreateTime), m_sCreatedTime));
    list.Add(CMessageAttribute(PString(kActivatedTime), m_sActivatedTime));
    list.Add(CMessageAttribute(PString(kKeyState), static_cast<int>(m_eKeyState)));
    return RC_SUCCESS;
}

// Stops at the first failure; fields read before it keep their new values.
int CDataElementKeyInfoMdc::Decode(CMessageAttributeList& list, CError& error)
{
    int result = CMdcFields::Required(list, kId, m_i4KeyId, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = CInDataValidation().ValidateID(m_i4KeyId);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, kId, result);
    }
    result = CMdcFields::Required(list, kCreateTime, m_sCreatedTime, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = CMdcFields::Required(list, kActivatedTime, m_sActivatedTime, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Read through an int because the attribute is a number and the field an enum. Starting from
    // the current state keeps that state if the read leaves the int untouched. The number is not
    // checked against the known states.
    int state = m_eKeyState;
    result = CMdcFields::Required(list, kKeyState, state, error);
    m_eKeyState = static_cast<eP_KEY_STATE>(state);
    return result;
}
