#pragma once

#include "cerror.h"
#include "cmessagetranslator.h"

// Reads the one-list-per-element bodies of the protect family: each element
// must be there (the translator's failure otherwise, with error 600 naming
// the element); an attribute inside it is optional or required (-8 with
// error 600 naming the attribute). Error texts carry only names, never
// values, which may be secrets.
class CWQFieldReader
{
public:
    CWQFieldReader(CMessageTranslator& translator, CError& error)
        : m_clTranslator(translator), m_clError(error)
    {
    }

    // Fills `list`, named `element`, with the next element: 1 or the
    // translator's failure.
    int Element(const PString& element, CMessageAttributeList& list);
    // The attribute's text: 1; -8 when it is absent, `value` then empty,
    // and with error 600 when it is required.
    int Text(const CMessageAttributeList& list, const PString& attribute, bool required, PString& value);

    // The leading base-10 number of the text (blanks and one sign first, 0
    // without digits) cut to 32 bits, so the text an integer field of
    // FF FF FF FF decodes to reads as -1.
    static int Number(const PString& text);

private:
    int Fail(int result, const PString& name);

    CMessageTranslator& m_clTranslator;
    CError& m_clError;
};
