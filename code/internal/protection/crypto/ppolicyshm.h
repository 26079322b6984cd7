#pragma once

#include <cstddef>
#include <cstdint>

#include "palgorithm.h"
#include "preturninfo.h"

// Records of the policy share image as its key and FPE readers see them.
// Host byte order. The image may sit at any address and records follow
// 193-byte ones, so readers copy a record out (P_PolicyShmCopy) instead of
// casting a pointer into the share.

constexpr uint32_t P_POLICY_MAGIC = 20050525;
constexpr uint32_t P_POLICY_VERSION = 14;
constexpr size_t P_POLICY_SHM_SIZE = 20000000; // size of the policy share segment
constexpr unsigned int P_POLICY_USER_BUCKETS = 32;

struct stP_POLICY_USER_BUCKET
{
    uint32_t m_ui4Count;
    uint32_t m_ui4Offset;
    uint32_t m_ui4RecordSize; // 16 + 8 * bucket index
};

struct stP_POLICY_HEADER
{
    uint32_t m_ui4Magic;   // 0
    uint32_t m_ui4Version; // 4
    uint32_t m_ui4Timestamp;
    uint32_t m_ui4CharMapCount;
    uint32_t m_ui4HeaderSize; // 16: character maps start here
    uint32_t m_ui4CustomFormatCount;
    uint32_t m_ui4CustomFormatOffset;
    uint32_t m_ui4CustomFormatSize;
    uint32_t m_ui4DataElementCount;  // 32
    uint32_t m_ui4DataElementOffset; // 36
    uint32_t m_ui4RoleCount;
    uint32_t m_ui4RoleOffset;
    uint32_t m_ui4RoleStride;
    uint32_t m_ui4UserCount; // 52
    stP_POLICY_USER_BUCKET m_userBuckets[P_POLICY_USER_BUCKETS];
    uint32_t m_ui4KeyIdKeyOffset; // 440
    uint32_t m_ui4KeyIdKeyCount;  // 444
    uint32_t m_ui4TotalSize;      // 448
    uint32_t m_ui4TrustedAppCount;
    uint32_t m_ui4TrustedAppOffset;
    uint32_t m_ui4TrustedAppRecordSize;
    uint32_t m_ui4FpePropCount;  // 464
    uint32_t m_ui4FpePropOffset; // 468
    uint32_t m_ui4FpePropRecordSize;
    uint32_t m_ui4FpeIvCodebookOffset;
    uint32_t m_ui4LockingMode; // 480
    uint32_t m_ui4LogAllCallouts;
    uint32_t m_ui4EmptyStringMode;
    uint32_t m_ui4UserNameFolding;
    uint32_t m_ui4Reserved496;
    unsigned char m_abShmKeyBlock[112];  // 500
    uint32_t m_ui4ShmConfig;             // 612
    unsigned char m_abTokenConfig[1040]; // 616
    unsigned char m_abReserved1656[8];
};

constexpr unsigned int P_DATAELEMENT_NAME_SIZE = 56;
constexpr unsigned int P_DATAELEMENT_WRAPPED_KEY_SIZE = 96;
constexpr unsigned int P_KEYID_WRAPPED_KEY_SIZE = 96;

struct stP_DATAELEMENT_KEY
{
    uint32_t m_ui4CipherFormat;
    uint32_t m_ui4CurrentKeyId;
    uint32_t m_ui4KeyLength; // 8: length of the wrapped key at 192
    uint32_t m_ui4Reserved12;
    int32_t m_i4Algorithm; // 16
    uint8_t m_ui1PaddingType;
    uint8_t m_ui1IvType;
    uint8_t m_ui1ChecksumType;
    uint8_t m_ui1Reserved23;
    char m_szName[P_DATAELEMENT_NAME_SIZE]; // 24
    char m_szTokenName[P_DATAELEMENT_NAME_SIZE];
    unsigned char m_abReserved136[56];
    unsigned char m_abWrappedKey[P_DATAELEMENT_WRAPPED_KEY_SIZE]; // 192
    uint32_t m_ui4AlphabetFormat;                                 // 288
    uint32_t m_ui4Reserved292;
};

struct stP_KEYID_KEY
{
    uint32_t m_ui4KeyId;
    uint32_t m_ui4KeyLength;                                // 4
    unsigned char m_abWrappedKey[P_KEYID_WRAPPED_KEY_SIZE]; // 8
    int32_t m_i4Algorithm;                                  // 104: the data element's
    uint8_t m_ui1PaddingType;
    uint8_t m_ui1IvType;
    uint8_t m_ui1ChecksumType;
    uint8_t m_ui1Reserved111;
    char m_szDataElementName[P_DATAELEMENT_NAME_SIZE]; // 112
};

struct stP_FPE_PROP
{
    uint32_t m_ui4Id;
    int32_t m_i4Algorithm;
    uint32_t m_ui4FromLeft;
    uint32_t m_ui4FromRight;
    uint32_t m_ui4MaxMessageLength;
    uint32_t m_ui4MinInputLength;
    uint32_t m_ui4Word24;
    uint32_t m_ui4ValueIdentification;
    uint32_t m_ui4ValueIdentificationPos;
    uint32_t m_ui4AllowShortInput;
    uint32_t m_ui4Word40;
    uint32_t m_ui4Word44;
    char m_szName[56];               // 48
    char m_szMode[4];                // 104
    char m_szPlaintextAlphabet[64];  // 108
    char m_szPlainEncoding[16];      // 172
    char m_szCiphertextAlphabet[64]; // 188
    char m_szIvName[56];             // 252
    char m_szCipherEncoding[16];     // 308
    char m_szSplNumHandlingType[16]; // 324
    uint8_t m_ui1AllowSeparators;    // 340
    uint8_t m_ui1Rounds;             // 341
    uint8_t m_ui1LengthPreserving;   // 342
    char m_szTweakMode[10];          // 343
    char m_szKeyMode[10];            // 353
    unsigned char m_abUnused363[5];
};

static_assert(sizeof(stP_POLICY_HEADER) == 1664, "policy header layout");
static_assert(offsetof(stP_POLICY_HEADER, m_ui4DataElementOffset) == 36, "policy header layout");
static_assert(offsetof(stP_POLICY_HEADER, m_ui4KeyIdKeyOffset) == 440, "policy header layout");
static_assert(offsetof(stP_POLICY_HEADER, m_ui4FpePropCount) == 464, "policy header layout");
static_assert(offsetof(stP_POLICY_HEADER, m_ui4LockingMode) == 480, "policy header layout");
static_assert(offsetof(stP_POLICY_HEADER, m_abTokenConfig) == 616, "policy header layout");
static_assert(sizeof(stP_DATAELEMENT_KEY) == 296, "data element record layout");
static_assert(offsetof(stP_DATAELEMENT_KEY, m_abWrappedKey) == 192, "data element record layout");
static_assert(sizeof(stP_KEYID_KEY) == 168, "key-id key record layout");
static_assert(offsetof(stP_KEYID_KEY, m_szDataElementName) == 112, "key-id key record layout");
static_assert(offsetof(stP_KEYID_KEY, m_i4Algorithm) == 104, "key-id key record layout");
static_assert(sizeof(stP_FPE_PROP) == 368, "FPE property record layout");
static_assert(offsetof(stP_FPE_PROP, m_ui1AllowSeparators) == 340, "FPE property record layout");
static_assert(offsetof(stP_FPE_PROP, m_szKeyMode) == 353, "FPE property record layout");

// True when count records of recordSize bytes from offset lie inside the image.
bool P_PolicyShmRecordsInBounds(size_t imageSize, uint64_t offset, uint64_t count, uint64_t recordSize);

// Copies size bytes at offset out of the image; false (nothing copied) when
// they do not lie inside it.
bool P_PolicyShmCopy(const void* image, size_t imageSize, uint64_t offset, void* out, size_t size);

// Compares two name fields of width bytes; a name without a terminator ends
// at the field's end.
bool P_PolicyShmNameEquals(const char* a, const char* b, size_t width);

// Builds the clear key of the data element at index, or of its key with
// keyId (0: its own key; key-id records are consulted only from version 2).
// The image is imageSize bytes; every offset, count, index and name is
// checked against it. 1; -8 "No such data element key"; -43 for an image
// whose header, tables or wrapped keys do not fit; else the wrapped-key
// reader's code. keyId of the result is always 0.
int P_ExportKeyFromSHM(const void* image, size_t imageSize, unsigned int index, unsigned int keyId,
                       stP_KEY* key, stP_RETURNINFO* msg);
