#pragma once

#include "pstring.h"

// One name/value pair of a message element. Both are texts; numbers travel
// as decimal text and are converted on the way in and out.
class CMessageAttribute
{
public:
    CMessageAttribute() = default;
    CMessageAttribute(PString name, PString value);
    // Signed decimal text, "-8" for -8.
    CMessageAttribute(const PString& name, int value);
    // Unsigned decimal text, never with a sign: 0xFFFFFFF8 gives "4294967288".
    CMessageAttribute(const PString& name, unsigned int value);
    CMessageAttribute(const CMessageAttribute& other) = default;
    CMessageAttribute& operator=(const CMessageAttribute& other) = default;
    CMessageAttribute(CMessageAttribute&& other) noexcept = default;
    CMessageAttribute& operator=(CMessageAttribute&& other) noexcept = default;
    virtual ~CMessageAttribute() = default;

    void Initialize(const PString& name, const PString& value);

    const PString& GetName() const { return m_sName; }
    const PString& GetValue() const { return m_sValue; }

    operator PString() const { return m_sValue; }
    // Base-10 conversion cut to 32 bits, so "4294967288" reads as -8 and "-1"
    // as 4294967295. 0 for a text too long to be a 32-bit number (more than
    // 11 characters, or 11 without a leading "-", for int; more than 10 for
    // unsigned) and for a text without leading digits.
    operator int() const;
    operator unsigned int() const;

private:
    PString m_sName;
    PString m_sValue;
};
