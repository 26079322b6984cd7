/*
 * Declares a value type that joins a token type to its base and its two 256-byte sets. The token
 * file import fills one from the first matching format of the policy and hands it to the token
 * properties. Sets pass in and out as whole blocks or are read in place, and no setter checks one
 * field against another.
 */
#pragma once

#include "pstring.h"
#include "ptokentypes.h"

// The character sets and base of one token type.
class CTokenFormatRecord
{
public:
    CTokenFormatRecord();
    CTokenFormatRecord(const CTokenFormatRecord& other);
    CTokenFormatRecord& operator=(const CTokenFormatRecord& other);
    virtual ~CTokenFormatRecord();

    eP_TOKEN_TYPE GetTokenType() const { return m_eTokenType; }
    void SetTokenType(const eP_TOKEN_TYPE& type) { m_eTokenType = type; }
    unsigned GetBaseFrom() const { return m_ui4BaseFrom; }
    void SetBaseFrom(const unsigned& base) { m_ui4BaseFrom = base; }
    unsigned GetPredefinedFlag() const { return m_ui4PredefinedFlag; }
    void SetPredefinedFlag(const unsigned& flag) { m_ui4PredefinedFlag = flag; }
    PString GetFormatLabel() const { return m_sFormatLabel; }
    void SetFormatLabel(const PString& label) { m_sFormatLabel = label; }

    // Copy 256 bytes out of / into the set; a null pointer leaves the set alone.
    void GetInputSet(unsigned char* out) const;
    void GetOutputSet(unsigned char* out) const;
    void SetInputSet(const unsigned char* set);
    void SetOutputSet(const unsigned char* set);
    // The pointer leads into this record: it shows later changes to the set and must not be used
    // once the record is gone. GetInputSet gives an independent copy.
    const unsigned char* InputSet() const { return m_abInputSet; }
    const unsigned char* OutputSet() const { return m_abOutputSet; }
    // 512 upper-case hexadecimal digits.
    PString GetInputSetAsHexString() const;
    PString GetOutputSetAsHexString() const;

    // These labels are not the type names of CTokenProperties: "ISO DATE" here is "DATE_YYYYMMDD"
    // there, so one cannot serve as lookup key for the other.
    static PString NumericLabel() { return "NUMERIC"; }
    static PString AlphabeticLabel() { return "ALPHABETIC"; }
    static PString UpperCaseAlphabeticLabel() { return "UPPER-CASE ALPHABETIC"; }
    static PString AlphaNumericLabel() { return "ALPHANUMERIC"; }
    static PString UpperCaseAlphaNumericLabel() { return "UPPER-CASE ALPHANUMERIC"; }
    static PString PrintableLabel() { return "PRINTABLE"; }
    static PString DateISOLabel() { return "ISO DATE"; }
    static PString DateUsLabel() { return "US DATE"; }
    static PString DateUsLongLabel() { return "LONG US DATE"; }
    static PString DecimalLabel() { return "DECIMAL"; }
    static PString UnicodeLabel() { return "UNICODE"; }
    static PString BinaryLabel() { return "BINARY"; }
    static PString LowerAsciiLabel() { return "LOWER ASCII"; }
    static PString CreditCardLabel() { return "CREDITCARD"; }
    static PString IntegerLabel() { return "INTEGER"; }

    // Copies into and out of a set use this length, so changing it changes the buffers callers
    // must supply and the length of the hexadecimal text.
    static constexpr unsigned int SET_SIZE = 256;

private:
    eP_TOKEN_TYPE m_eTokenType;
    PString m_sFormatLabel;
    unsigned char m_abInputSet[SET_SIZE];
    unsigned char m_abOutputSet[SET_SIZE];
    unsigned m_ui4BaseFrom;
    unsigned m_ui4PredefinedFlag;
};
