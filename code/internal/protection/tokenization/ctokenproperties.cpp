/*
 * Keeps the settings of a token element and derives the dependent ones from two constant tables,
 * one for token types and one for tokenizers. Choosing a tokenizer sets the codebook count and
 * entry length from its row, while type names, labels and bases are looked up on demand. Validate
 * then checks that type and tokenizer fit together and rewrites length limits and flags to match.
 * Set the type, the length-preserving and short-token flags and the clear-character counts before
 * calling it.
 */
#include "ctokenproperties.h"

#include <cstring>

namespace
{
struct stTypeRow
{
    eP_TOKEN_TYPE m_eType;
    const char* m_pszName;
    const char* m_pszShortName;
    const char* m_pszLabel;
    unsigned m_ui4Base;
};

// The first text of each row is also the key under which the token file import finds a type's
// settings in the policy, so changing it breaks that lookup. The second text is what SetTokenType
// accepts.
const stTypeRow g_astTypes[] = {
    {P_TOKEN_NUMERIC, "NUMERIC", "num", "numeric", 10},
    {P_TOKEN_ALPHABETIC, "ALPHABETIC", "alpha", "alphabetic", 52},
    {P_TOKEN_ALPHANUMERIC, "ALPHANUMERIC", "alphanum", "alphanumeric", 62},
    {P_TOKEN_PRINTABLE, "PRINTABLE", "print", "printable characters", 191},
    {P_TOKEN_DATE_YYYYMMDD, "DATE_YYYYMMDD", "date1", "date [YYYY-MM-DD]", 10},
    {P_TOKEN_DATE_DDMMYYYY, "DATE_DDMMYYYY", "date2", "date [DD/MM/YYYY]", 10},
    {P_TOKEN_UPPERALPHANUMERIC, "UPPERALPHANUMERIC", "upperalphanum", "upper-case alphanumeric", 36},
    {P_TOKEN_UPPERALPHABETIC, "UPPERALPHABETIC", "upperalpha", "upper-case alphabetic", 26},
    {P_TOKEN_DECIMAL, "DECIMAL", "decimal", "decimal", 9},
    {P_TOKEN_DATE_MMDDYYYY, "DATE_MMDDYYYY", "date3", "date [MM/DD/YYYY]", 10},
    {P_TOKEN_UNICODE, "UNICODE", "unicode", "unicode characters", 62},
    {P_TOKEN_BINARY, "BINARY", "binary", "binary data", 62},
    {P_TOKEN_LOWERASCII, "LOWERASCII", "lowerascii", "lower ASCII", 94},
    {P_TOKEN_CREDITCARD, "CREDITCARD", "creditcard", "creditcard", 10},
    {P_TOKEN_DATETIME, "DATETIME", "datetime1", "datetime1 [YYYY-MM-DD HH:MM:SS.MMM]", 10},
    {P_TOKEN_EMAIL, "EMAIL", "email", "email", 62},
    {P_TOKEN_INTEGER, "INTEGER", "integer", "integer", 16},
};

// Each row holds two pairs of book count and entry length, the second for short tokens. SLT_2_6
// has 2 books of length 6, or 8 books of length 1. A pair of zeros means there are no short
// tables.
struct stTokenizerRow
{
    eP_TOKENIZER_TYPE m_eTokenizer;
    const char* m_pszName;
    const char* m_pszLabel;
    unsigned m_ui4Books;
    unsigned m_ui4EntryLength;
    unsigned m_ui4ShortBooks;
    unsigned m_ui4ShortEntryLength;
};

// In the order in which names are matched.
const stTokenizerRow g_astTokenizers[] = {
    {SLT_1_3, "SLT_1_3", "slt_1_3", 1, 3, 3, 1},
    {SLT_1_6, "SLT_1_6", "slt_1_6", 1, 6, 4, 1},
    {SLT_2_3, "SLT_2_3", "slt_2_3", 2, 3, 6, 1},
    {SLT_2_6, "SLT_2_6", "slt_2_6", 2, 6, 8, 1},
    {SLT_6_DECIMAL, "SLT_6_DECIMAL", "slt_6_decimal", 6, 6, 0, 0},
    {SLT_DATETIME, "SLT_DATETIME", "slt_8_datetime", 8, 2, 0, 0},
    {SLT_2_6_3R, "SLT_2_6_3R", "slt_2_6_3r", 2, 6, 8, 1},
};

// Order in which the short names are matched.
const eP_TOKEN_TYPE g_aeShortNameOrder[] = {
    P_TOKEN_NUMERIC,           P_TOKEN_ALPHABETIC, P_TOKEN_UPPERALPHABETIC, P_TOKEN_ALPHANUMERIC,
    P_TOKEN_UPPERALPHANUMERIC, P_TOKEN_PRINTABLE,  P_TOKEN_DATE_YYYYMMDD,   P_TOKEN_DATE_DDMMYYYY,
    P_TOKEN_DATE_MMDDYYYY,     P_TOKEN_DECIMAL,    P_TOKEN_UNICODE,         P_TOKEN_BINARY,
    P_TOKEN_LOWERASCII,        P_TOKEN_CREDITCARD, P_TOKEN_DATETIME,        P_TOKEN_EMAIL,
    P_TOKEN_INTEGER,
};

// Returns null for P_TOKEN_TYPE_NONE and for numbers outside the table. The import casts policy
// numbers straight to the enum, so callers have to expect null.
const stTypeRow* FindType(eP_TOKEN_TYPE type)
{
    for (const stTypeRow& row : g_astTypes)
    {
        if (row.m_eType == type)
        {
            return &row;
        }
    }
    return nullptr;
}

const stTokenizerRow* FindTokenizer(eP_TOKENIZER_TYPE tokenizer)
{
    for (const stTokenizerRow& row : g_astTokenizers)
    {
        if (row.m_eTokenizer == tokenizer)
        {
            return &row;
        }
    }
    return nullptr;
}

bool IsDateType(eP_TOKEN_TYPE type)
{
    // P_TOKEN_DATETIME is left out, so Validate does not force the fixed ten-character date
    // settings on it.
    return type == P_TOKEN_DATE_YYYYMMDD || type == P_TOKEN_DATE_DDMMYYYY || type == P_TOKEN_DATE_MMDDYYYY;
}
} // namespace

CTokenProperties::CTokenProperties()
    : m_eTokenizer(P_TOKENIZER_NONE), m_ui4EntryLength(0), m_ui4NumCodeBooks(0),
      m_eTokenType(P_TOKEN_TYPE_NONE), m_i4CharsFromLeft(0), m_i4CharsFromRight(0), m_ui4MinInputLength(0),
      m_ui4MaxInputLength(0), m_ui1LengthPreserving(0), m_ui1AllowSeparators(0), m_ui1IV(1),
      m_ui4TokenRounds(0), m_i4ValueIdentification(0), m_i4ValueIdentificationPos(0), m_i4IVTokenFlag(0),
      m_i4DistinguishableDate(0), m_i4TokenizeTime(0), m_i4DateInClear(0), m_i4IntegerSize(0),
      m_ui4AllowShortToken(0)
{
}

CTokenProperties::~CTokenProperties() = default;

// Derives the table sizes from the flags as they are at this moment. Changing the
// length-preserving or short-token flag later does not update them until this is called again.
void CTokenProperties::SetTokenizer(const eP_TOKENIZER_TYPE& tokenizer)
{
    m_eTokenizer = tokenizer;
    const stTokenizerRow* row = FindTokenizer(tokenizer);
    // Only the value 1 selects the short tables. Validate also accepts 2 as short when it sets the
    // minimum length, but with 2 the ordinary tables stay in use.
    const bool isShort = m_ui1LengthPreserving == 1 && m_ui4AllowShortToken == 1;
    if (row == nullptr)
    {
        m_ui4NumCodeBooks = 0;
        m_ui4EntryLength = 0;
    }
    else if (isShort)
    {
        m_ui4NumCodeBooks = row->m_ui4ShortBooks;
        m_ui4EntryLength = row->m_ui4ShortEntryLength;
    }
    else
    {
        m_ui4NumCodeBooks = row->m_ui4Books;
        m_ui4EntryLength = row->m_ui4EntryLength;
    }
}

int CTokenProperties::SetTokenizer(const PString& name)
{
    for (const stTokenizerRow& row : g_astTokenizers)
    {
        // The match is exact and case-sensitive: "SLT_1_3" is found, the label "slt_1_3" is not.
        if (std::strcmp(name.c_str(), row.m_pszName) == 0)
        {
            SetTokenizer(row.m_eTokenizer);
            return 1;
        }
    }
    SetErrorInfo(PString("Invalid tokenizer."));
    // A failed lookup does not keep the earlier tokenizer; it resets the choice and brings both
    // table sizes to 0.
    SetTokenizer(P_TOKENIZER_NONE);
    return -1;
}

int CTokenProperties::SetTokenType(const PString& name)
{
    for (eP_TOKEN_TYPE type : g_aeShortNameOrder)
    {
        // The result of FindType is used without a null check, which holds because each type in
        // g_aeShortNameOrder has a row in g_astTypes. A type added to the order list needs a row
        // too.
        if (std::strcmp(name.c_str(), FindType(type)->m_pszShortName) == 0)
        {
            m_eTokenType = type;
            return 1;
        }
    }
    SetErrorInfo(PString("Invalid token type."));
    m_eTokenType = P_TOKEN_TYPE_NONE;
    return -1;
}

int CTokenProperties::GetTokenStringFromType(const eP_TOKEN_TYPE& type, PString& name)
{
    // Cleared first so that an unknown type leaves an empty name, which the import tests instead
    // of the return code.
    name = "";
    const stTypeRow* row = FindType(type);
    if (row == nullptr)
    {
        return -1;
    }
    name = row->m_pszName;
    return 1;
}

unsigned CTokenProperties::GetBaseFromType(const eP_TOKEN_TYPE& type)
{
    const stTypeRow* row = FindType(type);
    // An unknown type counts as base 10, the same as numeric.
    return row == nullptr ? 10 : row->m_ui4Base;
}

PString CTokenProperties::GetTokenTypeLabel() const
{
    const stTypeRow* row = FindType(m_eTokenType);
    return row == nullptr ? PString("?") : PString(row->m_pszLabel);
}

PString CTokenProperties::GetTokenizerLabel() const
{
    const stTokenizerRow* row = FindTokenizer(m_eTokenizer);
    return row == nullptr ? PString("?") : PString(row->m_pszLabel);
}

// Replaces whatever limits the tokenizer set. Ten is the length of a date such as YYYY-MM-DD, and
// with no clear characters the sum check in Validate gives 10 against 10 and passes.
void CTokenProperties::SetDateProperties()
{
    m_i4CharsFromLeft = 0;
    m_i4CharsFromRight = 0;
    m_ui4MinInputLength = 10;
    m_ui4MaxInputLength = 10;
    m_ui1LengthPreserving = 1;
    m_ui1AllowSeparators = 0;
    m_ui1IV = 0;
}

void CTokenProperties::SetDecimalProperties()
{
    m_i4CharsFromLeft = 0;
    m_i4CharsFromRight = 0;
    // Limits already set are kept where they fit: a maximum of 20 stays, while 0 or 50 becomes 38.
    // A minimum of 0 becomes 1.
    if (m_ui4MinInputLength == 0)
    {
        m_ui4MinInputLength = 1;
    }
    if (m_ui4MaxInputLength == 0 || m_ui4MaxInputLength > 38)
    {
        m_ui4MaxInputLength = 38;
    }
    m_ui1LengthPreserving = 0;
    m_ui1AllowSeparators = 1;
    m_ui1IV = 0;
}

// Changes the object as well as checking it. The tokenizer sets the length limits first, the token
// type may then override them, and the sum is tested on the final values. After a -1, changes made
// up to that point remain.
int CTokenProperties::Validate()
{
    const bool isShort =
        m_ui1LengthPreserving == 1 && (m_ui4AllowShortToken == 1 || m_ui4AllowShortToken == 2);
    switch (m_eTokenizer)
    {
    case SLT_1_3:
    case SLT_2_3:
        // Printable tokens are refused for SLT_2_3 only; SLT_1_3 accepts them.
        if (m_eTokenizer == SLT_2_3 && m_eTokenType == P_TOKEN_PRINTABLE)
        {
            SetErrorInfo(PString("Printable token type can only be used with a single SLT-3 tokenizer.\n"));
            return -1;
        }
        // The minimum equals the entry length of the ordinary tables, 3 here and 6 for the SLT-6
        // group, and drops to 1 for short tokens.
        m_ui4MinInputLength = isShort ? 1 : 3;
        m_ui4MaxInputLength = m_eTokenType == P_TOKEN_EMAIL ? 64 : 4096;
        break;
    case SLT_1_6:
    case SLT_2_6:
    case SLT_2_6_3R:
        if (m_eTokenType != P_TOKEN_NUMERIC && !IsDateType(m_eTokenType) &&
            m_eTokenType != P_TOKEN_CREDITCARD)
        {
            SetErrorInfo(PString(
                "Only numeric, creditcard and date token types can be used with the SLT-6 tokenizer.\n"));
            return -1;
        }
        m_ui4MinInputLength = isShort ? 1 : 6;
        m_ui4MaxInputLength = 4096;
        break;
    // Sets no limits here because SetDecimalProperties does so further down.
    case SLT_6_DECIMAL:
        if (m_eTokenType != P_TOKEN_DECIMAL)
        {
            SetErrorInfo(PString("Decimal tokenizer can only be used with decimal token type.\n"));
            return -1;
        }
        break;
    case SLT_DATETIME:
        // The range runs from a bare YYYY-MM-DD, 10 characters, to YYYY-MM-DD HH:MM:SS.MMM, 23
        // characters.
        m_ui4MinInputLength = 10;
        m_ui4MaxInputLength = 23;
        break;
    default:
        break;
    }

    if (IsDateType(m_eTokenType))
    {
        SetDateProperties();
    }
    else if (m_eTokenType == P_TOKEN_DECIMAL)
    {
        // The switch refuses the decimal tokenizer for other types; this refuses the decimal type
        // with other tokenizers, so the two occur only together.
        if (m_eTokenizer != SLT_6_DECIMAL)
        {
            SetErrorInfo(PString("Decimal token type requires decimal tokenizer.\n"));
            return -1;
        }
        SetDecimalProperties();
    }
    else
    {
        // Overrides any earlier IV setting: the flag is on exactly when characters are left clear
        // on either side.
        m_ui1IV = (m_i4CharsFromLeft != 0 || m_i4CharsFromRight != 0) ? 1 : 0;
    }

    const unsigned sum = static_cast<unsigned>(m_i4CharsFromLeft) +
                         static_cast<unsigned>(m_i4CharsFromRight) + m_ui4MinInputLength;
    // At least the minimum length must remain beside the clear characters. For email with SLT_1_3
    // and ordinary tables, 30 left, 32 right and minimum 3 make 65, which exceeds 64 and fails.
    if (sum > m_ui4MaxInputLength)
    {
        SetErrorInfo(PString("Left, right and min length exceeds max length."));
        return -1;
    }
    return 1;
}
