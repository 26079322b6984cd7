#pragma once

#include <cstdint>

// The records that cross the tokenizers' interface as well as the
// provider's: one value of a call and the call's result.

constexpr unsigned int ZAV_ROW_ID_SIZE = 23;

// The masking bytes of a call's result, which the audit record carries.
struct stZAV_MASK_GROUP
{
    uint8_t m_ui1MaskLeft;
    uint8_t m_ui1MaskRight;
    uint8_t m_abReserved2[2];
    uint8_t m_ui1MaskCharacter;
    uint8_t m_abReserved5[3];
};
static_assert(sizeof(stZAV_MASK_GROUP) == 8, "mask group layout");

// The result of a provider call.
struct stZAV_ACTION_RESULT
{
    uint32_t m_ui4LogReturnCode;
    uint32_t m_ui4Severity; // 0 success, 1 warning/constraint, 2 error, 3 refused unprotect
    uint32_t m_ui4NoAccessOperation;
    uint32_t m_ui4Algorithm;
    uint32_t m_ui4OutputEncoding;
    stZAV_MASK_GROUP m_mask;
};

// One value of a provider call.
struct stP_DATA_ITEM
{
    uint32_t m_ui4Capacity; // bytes available at m_pData
    uint32_t m_ui4Length;
    unsigned char* m_pData;
    uint8_t m_ui1IsNull;
    uint8_t m_abRowId[ZAV_ROW_ID_SIZE];
    uint32_t m_ui4RowIdLength;
    int32_t m_i4LogReturnCode;
};
