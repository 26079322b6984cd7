#pragma once

#include <cstdint>

// Vocabulary and plain records shared by the codebook tokenizers.

enum eP_TOKEN_TYPE : uint32_t
{
    P_TOKEN_TYPE_NONE = 0,
    P_TOKEN_NUMERIC = 1,
    P_TOKEN_ALPHABETIC = 2,
    P_TOKEN_ALPHANUMERIC = 3,
    P_TOKEN_PRINTABLE = 4,
    P_TOKEN_DATE_YYYYMMDD = 5,
    P_TOKEN_DATE_DDMMYYYY = 6,
    P_TOKEN_UPPERALPHANUMERIC = 7,
    P_TOKEN_UPPERALPHABETIC = 8,
    P_TOKEN_DECIMAL = 9,
    P_TOKEN_DATE_MMDDYYYY = 10,
    P_TOKEN_UNICODE = 11,
    P_TOKEN_BINARY = 12,
    P_TOKEN_LOWERASCII = 13,
    P_TOKEN_CREDITCARD = 14,
    P_TOKEN_DATETIME = 15,
    P_TOKEN_EMAIL = 16,
    P_TOKEN_INTEGER = 17,
};

enum eP_TOKENIZER_TYPE : uint32_t
{
    P_TOKENIZER_NONE = 0,
    SLT_1_3 = 2,
    SLT_2_3 = 3,
    SLT_1_6 = 4,
    SLT_2_6 = 5,
    SLT_6_DECIMAL = 6,
    SLT_DATETIME = 7,
    SLT_2_6_3R = 8,
};

// One codebook: entry i replaces the plain value of rank i. Allocated by the
// function that creates, inverts or reads it; released by
// P_TokenDestroyCodeBook only.
struct STP_TOKENCODEBOOK
{
    uint32_t count;   // number of entries
    uint32_t width;   // digit positions of one entry
    uint32_t* values; // count entries, host byte order
};

// The codebooks of one element in the element's order.
struct stTOKEN_CODEBOOK_SET
{
    uint32_t m_ui4Count;
    STP_TOKENCODEBOOK* m_pCodeBooks;
};

// Flat copy of a token element's settings handed to the tokenization functions.
struct stTOKENELEMENT_PROPERTIES
{
    uint32_t m_ui4Tokenizer; // eP_TOKENIZER_TYPE
    uint32_t m_ui4TokenType; // eP_TOKEN_TYPE
    int32_t m_i4CharsFromLeft;
    int32_t m_i4CharsFromRight;
    uint32_t m_ui4MinInputLength;
    uint32_t m_ui4MaxInputLength;
    uint8_t m_ui1LengthPreserving;
    uint8_t m_ui1IV;
    uint8_t m_abReserved[2];
    uint32_t m_ui4TokenRounds;
    int32_t m_i4ValueIdentification;
    int32_t m_i4ValueIdentificationPos;
    uint32_t m_ui4Base;
    int32_t m_i4DistinguishableDate;
    int32_t m_i4TokenizeTime;
    int32_t m_i4DateInClear;
    int32_t m_i4IntegerSize;
    uint32_t m_ui4AllowShortToken;
};
static_assert(sizeof(stTOKENELEMENT_PROPERTIES) == 64, "token element properties layout");

// Growable working buffer of the tokenization functions; the declaring
// function frees it (P_tokenFreeBuffer).
struct stTOKEN_BUFFER
{
    uint32_t m_ui4Capacity;
    uint32_t m_ui4Length;
    unsigned char* m_pData;
    uint8_t m_ui1Empty; // 1: the internal IV of the value is empty
};
