/*
 * Keeps numbers as text from construction on; the conversion operators parse that text again at
 * each call.
 */
#include "cmessageattribute.h"

#include <utility>

CMessageAttribute::CMessageAttribute(PString name, PString value)
    : m_sName(std::move(name)), m_sValue(std::move(value))
{
}

CMessageAttribute::CMessageAttribute(const PString& name, int value) : m_sName(name), m_sValue(PString(value))
{
}

CMessageAttribute::CMessageAttribute(const PString& name, unsigned int value)
    : m_sName(name), m_sValue(PString(value))
{
}

void CMessageAttribute::Initialize(const PString& name, const PString& value)
{
    m_sName = name;
    m_sValue = value;
}

CMessageAttribute::operator int() const
{
    int value = 0;
    // The result of ToInt is dropped, so a caller cannot tell the text "0" from one without
    // digits.
    m_sValue.ToInt(value);
    return value;
}

CMessageAttribute::operator unsigned int() const
{
    unsigned int value = 0;
    m_sValue.ToInt(value);
    return value;
}
