#pragma once

#include <deque>

#include "pstring.h"

// Splits a text at a separator character (configured lists, listener
// strings, header lines, version numbers).
class CStringTokenizer
{
public:
    CStringTokenizer() = default;
    virtual ~CStringTokenizer() = default;

    // The pieces between the separators, in order. With skipEmpty 0 a text of
    // k separators gives k + 1 pieces (an empty text one empty piece); with
    // skipEmpty set only the non-empty pieces remain.
    static std::deque<PString> Split(const PString& text, char separator, unsigned char skipEmpty);
};
