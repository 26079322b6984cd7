#pragma once

#include "cerror.h"
#include "cmessageattributelist.h"

// Key rules shared by the container readers: an optional key sets its field
// whether found or not (absent gives "" or 0), a kept key changes the field
// only when found, a required key stops reading with error 600 and the key
// as parameter. Each answers the lookup's result: 1 found, -8 absent.
class CMdcFields
{
public:
    // How an integer value is read: the attribute's own conversion (0 for a
    // text too long to be a 32-bit number) or a plain base-10 one (leading
    // white space, a sign, the leading digits, cut to 32 bits).
    enum eConversion
    {
        eAttribute,
        ePlain
    };

    static int Optional(const CMessageAttributeList& list, const char* key, PString& field);
    static int Optional(const CMessageAttributeList& list, const char* key, int& field,
                        eConversion conversion = eAttribute);
    static int Optional(const CMessageAttributeList& list, const char* key, unsigned int& field,
                        eConversion conversion = eAttribute);

    static int Kept(const CMessageAttributeList& list, const char* key, PString& field);
    static int Kept(const CMessageAttributeList& list, const char* key, int& field,
                    eConversion conversion = eAttribute);

    static int Required(const CMessageAttributeList& list, const char* key, PString& field, CError& error);
    static int Required(const CMessageAttributeList& list, const char* key, int& field, CError& error,
                        eConversion conversion = eAttribute);

    // Optional plain number that must be 0 or above: 1, else error 600 with the key and 0.
    static int NonNegative(const CMessageAttributeList& list, const char* key, int& field, CError& error);

    // Records a failed key (class 600, the key as parameter) and answers result.
    static int Fail(CError& error, const char* key, int result);

    static int PlainNumber(const PString& text);
};
