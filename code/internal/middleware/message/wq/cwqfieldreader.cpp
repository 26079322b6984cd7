/*
 * Pairs each translator read with error reporting, so message classes can return a failure code
 * without filling the error themselves.
 */
#include "cwqfieldreader.h"

#include <cstdint>
#include <cstdlib>

#include "creturncode.h"

int CWQFieldReader::Fail(int result, const PString& name)
{
    m_clError.SetMessage(CError::eAttribute);
    m_clError.AddParameter(name);
    return result;
}

int CWQFieldReader::Element(const PString& element, CMessageAttributeList& list)
{
    // Clearing matters because a translator may append to the list, and the name must be set first
    // because Decode searches by it.
    list.Clear();
    list.SetName(element);
    const int result = m_clTranslator.Decode(list);
    return result == RC_SUCCESS ? RC_SUCCESS : Fail(result, element);
}

int CWQFieldReader::Text(const CMessageAttributeList& list, const PString& attribute, bool required,
                         PString& value)
{
    const CMessageAttribute* found = list.Lookup(attribute);
    if (found != nullptr)
    {
        value = found->GetValue();
        return RC_SUCCESS;
    }
    value = PString();
    return required ? Fail(RC_NOT_FOUND, attribute) : RC_NOT_FOUND;
}

int CWQFieldReader::Number(const PString& text)
{
    // Parsing in 64 bits keeps values above the int range intact until the cut: "4294967295"
    // becomes FF FF FF FF, then -1.
    return static_cast<int>(static_cast<std::uint32_t>(std::strtoll(text.c_str(), nullptr, 10)));
}
