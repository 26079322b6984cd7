/*
 * Decides which data types a token type takes, and fills a properties structure from a token
 * element record. Acceptance is kept as one bit mask per token type, and
 * zavTokenTypeAcceptsDataType picks a single bit out of it. The record copy goes field by field,
 * so the two structures need not share a layout, and a field added to both needs its own line
 * here.
 */
#include <cstring>

#include "zavtokenprovider.h"
#include "zavtokenproviderutil.h"

namespace zavtokenprovider
{

// A token type with no case gets an empty mask and so accepts nothing. The date types, for
// example, give 1 + 2 + 8 = 11, which takes data types 0, 1 and 3 but not 2.
uint32_t AcceptedDataTypes(unsigned int tokenType)
{
    switch (tokenType)
    {
    case P_TOKEN_NUMERIC:
    case P_TOKEN_ALPHABETIC:
    case P_TOKEN_ALPHANUMERIC:
    case P_TOKEN_PRINTABLE:
    case P_TOKEN_UPPERALPHANUMERIC:
    case P_TOKEN_UPPERALPHABETIC:
    case P_TOKEN_DECIMAL:
    case P_TOKEN_LOWERASCII:
    case P_TOKEN_CREDITCARD:
    case P_TOKEN_DATETIME:
    case P_TOKEN_EMAIL:
        return 1u << 0 | 1u << 1;
    case P_TOKEN_DATE_YYYYMMDD:
    case P_TOKEN_DATE_DDMMYYYY:
    case P_TOKEN_DATE_MMDDYYYY:
        return 1u << 0 | 1u << 1 | 1u << 3;
    case P_TOKEN_UNICODE:
        return 1u << 0 | 1u << 2;
    case P_TOKEN_BINARY:
        return 1u << 0;
    case P_TOKEN_INTEGER:
        return 1u << 0 | 1u << 4;
    default:
        return 0;
    }
}

} // namespace zavtokenprovider

using namespace zavtokenprovider;

// The range test has to come first, because shifting a 32-bit value by 32 or more is undefined.
bool zavTokenTypeAcceptsDataType(unsigned int tokenType, unsigned int dataType)
{
    return dataType < 32 && (AcceptedDataTypes(tokenType) >> dataType & 1u) != 0;
}

void zavTokenRecordToProperties(const stTOKENELEMENT_SHM_RECORD* record, stTOKENELEMENT_PROPERTIES* properties)
{
    // Clearing first makes every field not copied below read as zero instead of leftover memory.
    std::memset(properties, 0, sizeof(*properties));
    properties->m_ui4Tokenizer = record->m_ui4Tokenizer;
    properties->m_ui4TokenType = record->m_ui4TokenType;
    properties->m_i4CharsFromLeft = record->m_i4CharsFromLeft;
    properties->m_i4CharsFromRight = record->m_i4CharsFromRight;
    properties->m_ui4MinInputLength = record->m_ui4MinInputLength;
    properties->m_ui4MaxInputLength = record->m_ui4MaxInputLength;
    properties->m_ui1LengthPreserving = record->m_ui1LengthPreserving;
    properties->m_ui1IV = record->m_ui1IV;
    properties->m_ui4TokenRounds = record->m_ui4TokenRounds;
    properties->m_i4ValueIdentification = record->m_i4ValueIdentification;
    properties->m_i4ValueIdentificationPos = record->m_i4ValueIdentificationPos;
    properties->m_ui4Base = record->m_ui4Base;
    properties->m_i4DistinguishableDate = record->m_i4DistinguishableDate;
    properties->m_i4TokenizeTime = record->m_i4TokenizeTime;
    properties->m_i4DateInClear = record->m_i4DateInClear;
    properties->m_i4IntegerSize = record->m_i4IntegerSize;
    properties->m_ui4AllowShortToken = record->m_ui4AllowShortToken;
}
