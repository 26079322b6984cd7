#pragma once

#include <cstdint>

#include "palgorithm.h"
#include "pcryptoctx.h"

// Release of the writing program, carried in the first four bytes of every
// audit record: major, minor, maintenance, build.
constexpr unsigned char ZAV_RELEASE[4] = {1, 0, 0, 0};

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

// The key of a data element ready for use.
struct stZAV_KEY_CONTEXT
{
    uint32_t m_ui4KeyIdFormat; // 1: ciphertext carries the key-id header
    uint32_t m_ui4CurrentKeyId;
    uint32_t m_ui4AlphabetFormat;
    char m_szDataElementName[56];
    char m_szTokenElementName[56];
    stP_KEY m_key;
    stP_CRYPTO_CTX m_encrypt;
    stP_CRYPTO_CTX m_decrypt;
};
