/*
 * Holds the settings of one token element as plain values that callers fill and read through small
 * accessors. The inline setters store what they are given without checking it, while the overloads
 * that take a name can refuse it with -1. Order matters in one place: the length-preserving and
 * allow-short-token values have to be in place before the tokenizer is set, because their setters
 * do not work out the codebook figures again. Validate comes after the type and the tokenizer,
 * since it compares the two.
 */
#pragma once

#include "cbaseobject.h"
#include "ctokenformatrecord.h"

// Every setting of one token element. The codebook count and entry length
// are derived from the tokenizer when it is set, from the length-preserving
// and allow-short-token values held at that moment.
class CTokenProperties : public CBaseObject
{
public:
    // The plain number and flag fields have no initialisers in the class, so a new field of that
    // kind has to be given its starting value in this constructor.
    CTokenProperties();
    // Copies field by field, so the derived entry length and codebook count come across as they
    // stand and are not worked out again.
    CTokenProperties(const CTokenProperties& other) = default;
    CTokenProperties& operator=(const CTokenProperties& other) = default;
    ~CTokenProperties() override;

    PString GetLabel() const { return m_sLabel; }
    // Any text is accepted, so the result is 1 in every case.
    int SetLabel(const PString& label)
    {
        m_sLabel = label;
        return 1;
    }
    eP_TOKENIZER_TYPE GetTokenizer() const { return m_eTokenizer; }
    // Returns nothing, unlike the overload by name, so the call itself cannot report a refusal to
    // the caller.
    void SetTokenizer(const eP_TOKENIZER_TYPE& tokenizer);
    // By name ("SLT_1_3" ...); 1, or -1 with "Invalid tokenizer." and tokenizer 0.
    int SetTokenizer(const PString& name);
    // There is no setter to match: the value follows from the tokenizer.
    unsigned GetEntryLength() const { return m_ui4EntryLength; }
    unsigned GetNumCodeBooks() const { return m_ui4NumCodeBooks; }
    // Replaces the derived count and leaves the entry length alone; setting the tokenizer
    // afterwards derives the count anew.
    void SetNumCodeBooks(unsigned count) { m_ui4NumCodeBooks = count; }
    eP_TOKEN_TYPE GetTokenType() const { return m_eTokenType; }
    void SetTokenType(const eP_TOKEN_TYPE& type) { m_eTokenType = type; }
    // By short name ("num" ...); 1, or -1 with "Invalid token type." and type 0.
    int SetTokenType(const PString& name);
    CTokenFormatRecord GetTokenFormat() const { return m_clTokenFormat; }
    // Refers to the member itself, so it shows later changes and must not outlive this object;
    // GetTokenFormat hands out a copy instead.
    const CTokenFormatRecord& TokenFormat() const { return m_clTokenFormat; }
    void SetTokenFormat(const CTokenFormatRecord& format) { m_clTokenFormat = format; }
    int GetCharsFromLeft() const { return m_i4CharsFromLeft; }
    void SetCharsFromLeft(int n) { m_i4CharsFromLeft = n; }
    int GetCharsFromRight() const { return m_i4CharsFromRight; }
    void SetCharsFromRight(int n) { m_i4CharsFromRight = n; }
    unsigned GetMinInputLength() const { return m_ui4MinInputLength; }
    // Validate sets the length bounds too, so a value stored here may not survive a later call to
    // it.
    void SetMinInputLength(unsigned n) { m_ui4MinInputLength = n; }
    unsigned GetMaxInputLength() const { return m_ui4MaxInputLength; }
    void SetMaxInputLength(unsigned n) { m_ui4MaxInputLength = n; }
    unsigned char GetLengthPreserving() const { return m_ui1LengthPreserving; }
    void SetLengthPreserving(const unsigned char& flag) { m_ui1LengthPreserving = flag; }
    unsigned char GetAllowSeparators() const { return m_ui1AllowSeparators; }
    void SetAllowSeparators(const unsigned char& flag) { m_ui1AllowSeparators = flag; }
    unsigned char GetIV() const { return m_ui1IV; }
    void SetIV(const unsigned char& flag) { m_ui1IV = flag; }
    PString GetOptionString() const { return m_sOptionString; }
    void SetOptionString(const PString& text) { m_sOptionString = text; }
    unsigned GetTokenRounds() const { return m_ui4TokenRounds; }
    void SetTokenRounds(unsigned n) { m_ui4TokenRounds = n; }
    int GetTokenValueIdentification() const { return m_i4ValueIdentification; }
    void SetTokenValueIdentification(int n) { m_i4ValueIdentification = n; }
    int GetTokenValueIdentificationPos() const { return m_i4ValueIdentificationPos; }
    void SetTokenValueIdentificationPos(int n) { m_i4ValueIdentificationPos = n; }
    PString GetIVName() const { return m_sIVName; }
    int SetIVName(const PString& name)
    {
        m_sIVName = name;
        return 1;
    }
    int GetIVTokenFlag() const { return m_i4IVTokenFlag; }
    void SetIVTokenFlag(int flag) { m_i4IVTokenFlag = flag; }
    int GetDistinguichableDate() const { return m_i4DistinguishableDate; }
    void SetDistinguichableDate(int n) { m_i4DistinguishableDate = n; }
    int GetTokenizeTime() const { return m_i4TokenizeTime; }
    void SetTokenizeTime(int n) { m_i4TokenizeTime = n; }
    int GetDateInClear() const { return m_i4DateInClear; }
    void SetDateInClear(int n) { m_i4DateInClear = n; }
    int GetIntegerSize() const { return m_i4IntegerSize; }
    void SetIntegerSize(int n) { m_i4IntegerSize = n; }
    unsigned GetAllowShortToken() const { return m_ui4AllowShortToken; }
    void SetAllowShortToken(unsigned n) { m_ui4AllowShortToken = n; }

    // The type's name ("NUMERIC" ...); 1, or -1 and an empty text.
    static int GetTokenStringFromType(const eP_TOKEN_TYPE& type, PString& name);
    // The base of a type; 10 for an unknown one.
    static unsigned GetBaseFromType(const eP_TOKEN_TYPE& type);
    PString GetTokenTypeLabel() const;
    PString GetTokenizerLabel() const;
    // Changes one field inside the format record. SetTokenFormat replaces the whole record, so a
    // base set before that call is lost.
    void SetBaseFrom(unsigned base) { m_clTokenFormat.SetBaseFrom(base); }

    void SetDateProperties();
    void SetDecimalProperties();
    // Checks the tokenizer against the type and sets the length bounds; 1 or -1.
    int Validate();

private:
    PString m_sLabel;
    eP_TOKENIZER_TYPE m_eTokenizer;
    unsigned m_ui4EntryLength;
    unsigned m_ui4NumCodeBooks;
    eP_TOKEN_TYPE m_eTokenType;
    CTokenFormatRecord m_clTokenFormat;
    int m_i4CharsFromLeft;
    int m_i4CharsFromRight;
    unsigned m_ui4MinInputLength;
    unsigned m_ui4MaxInputLength;
    unsigned char m_ui1LengthPreserving;
    unsigned char m_ui1AllowSeparators;
    unsigned char m_ui1IV;
    PString m_sOptionString;
    unsigned m_ui4TokenRounds;
    int m_i4ValueIdentification;
    int m_i4ValueIdentificationPos;
    PString m_sIVName;
    int m_i4IVTokenFlag;
    int m_i4DistinguishableDate;
    int m_i4TokenizeTime;
    int m_i4DateInClear;
    int m_i4IntegerSize;
    unsigned m_ui4AllowShortToken;
};
