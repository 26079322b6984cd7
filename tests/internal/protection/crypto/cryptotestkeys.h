/*
 * Builds policy keys for the crypto tests from hex text and holds the sample keys they share.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "palgorithm.h"
#include "zavtesthex.h"

inline stP_KEY zavMakeKey(eP_CRYPTO_ALGORITHM algorithm, const std::string& keyHex,
                          eP_CHECKSUM_TYPE checksum = CHECKSUM_NONE, eP_PADDING_TYPE padding = PADDING_NONE,
                          eP_IV_TYPE iv = IV_NONE)
{
    stP_KEY key;
    memset(&key, 0, sizeof(key));
    key.m_eAlgorithm = algorithm;
    key.m_eChecksumType = checksum;
    key.m_ePaddingType = padding;
    key.m_eIvType = iv;
    std::vector<unsigned char> bytes = zavHex(keyHex);
    /* The length is that of the decoded bytes, so the hex must fit into m_abData. */
    key.m_key.m_ui4Length = static_cast<uint32_t>(bytes.size());
    /* Empty hex gives a key of length 0, which the plain digest test uses. */
    if (!bytes.empty())
    {
        memcpy(key.m_key.m_abData, bytes.data(), bytes.size());
    }
    return key;
}

const std::string kAes128Key = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kAes256Key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kDes3Key = "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123";
