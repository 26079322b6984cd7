/*
 * Reads single attributes into fields, with a different rule for a missing key in each family of
 * methods. Optional overwrites the field regardless, Kept leaves it alone, and Required leaves it
 * alone and reports an error. NonNegative builds on Optional and adds a range check. Numbers go
 * through PlainNumber or the attribute's own conversion, as the caller chooses.
 */
#include "cmdcfields.h"

#include "cindatavalidation.h"
#include "creturncode.h"

namespace
{
int Lookup(const CMessageAttributeList& list, const char* key, CMessageAttribute& attribute)
{
    return list.Find(PString(key), attribute);
}

int ToInt(const CMessageAttribute& attribute, CMdcFields::eConversion conversion)
{
    return conversion == CMdcFields::ePlain ? CMdcFields::PlainNumber(attribute.GetValue())
                                            : static_cast<int>(attribute);
}
} // namespace

// Skips leading white space, takes one optional sign, then reads digits up to the first other
// character. " -12x" gives -12, and a text without leading digits gives 0.
int CMdcFields::PlainNumber(const PString& text)
{
    const char* p = text.c_str();
    if (p == nullptr)
    {
        return 0;
    }
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    // Accumulating modulo 2^32 keeps the low 32 bits of any length of digits.
    unsigned int value = 0;
    // Unsigned arithmetic wraps where int would overflow with undefined behaviour: "4294967297"
    // ends as 1.
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10u + static_cast<unsigned int>(*p - '0');
    }
    if (negative)
    {
        // Negating while still unsigned also handles "-2147483648", whose magnitude does not fit
        // an int.
        value = 0u - value;
    }
    return static_cast<int>(value);
}

int CMdcFields::Optional(const CMessageAttributeList& list, const char* key, PString& field)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    // Assigned without looking at found: for a missing key the field takes the value of the
    // untouched local attribute and loses its old content.
    field = attribute.GetValue();
    return found;
}

int CMdcFields::Optional(const CMessageAttributeList& list, const char* key, int& field,
                         eConversion conversion)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    field = ToInt(attribute, conversion);
    return found;
}

int CMdcFields::Optional(const CMessageAttributeList& list, const char* key, unsigned int& field,
                         eConversion conversion)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    // With ePlain a signed text wraps, so "-1" becomes 4294967295.
    field = conversion == ePlain ? static_cast<unsigned int>(PlainNumber(attribute.GetValue()))
                                 : static_cast<unsigned int>(attribute);
    return found;
}

int CMdcFields::Kept(const CMessageAttributeList& list, const char* key, PString& field)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    // The caller's earlier value serves as the default when the lookup fails.
    if (found == RC_SUCCESS)
    {
        field = attribute.GetValue();
    }
    return found;
}

int CMdcFields::Kept(const CMessageAttributeList& list, const char* key, int& field, eConversion conversion)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    if (found == RC_SUCCESS)
    {
        field = ToInt(attribute, conversion);
    }
    return found;
}

int CMdcFields::Required(const CMessageAttributeList& list, const char* key, PString& field, CError& error)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    if (found != RC_SUCCESS)
    {
        // The lookup's own code is passed on, and the field has not been written.
        return Fail(error, key, found);
    }
    field = attribute.GetValue();
    return found;
}

int CMdcFields::Required(const CMessageAttributeList& list, const char* key, int& field, CError& error,
                         eConversion conversion)
{
    CMessageAttribute attribute;
    const int found = Lookup(list, key, attribute);
    if (found != RC_SUCCESS)
    {
        return Fail(error, key, found);
    }
    field = ToInt(attribute, conversion);
    return found;
}

// Names the offending key in the error and hands result back unchanged, so callers can report and
// return in one statement.
int CMdcFields::Fail(CError& error, const char* key, int result)
{
    error.SetMessage(CError::eAttribute);
    error.AddParameter(PString(key));
    return result;
}

int CMdcFields::NonNegative(const CMessageAttributeList& list, const char* key, int& field, CError& error)
{
    // The lookup result is dropped on purpose: a missing key is no error in itself, and the value
    // stored is what gets judged. A refused number stays in the field, so "-5" leaves -5 there.
    Optional(list, key, field, ePlain);
    const int valid = CInDataValidation().ValidateNumber(field);
    return valid == RC_SUCCESS ? valid : Fail(error, key, valid);
}
