/*
 * Ties the numbers of key settings to their names and looks them up in both directions by scanning
 * constant tables. Algorithms have a table with separate columns for printing and parsing.
 * Padding, IV, checksum and export names share keySettingName and keySettingValue, which take the
 * table and its count as arguments. Key types are found by their own number or through the
 * algorithm lists attached to their rows. A scan ends at the first match, so a repeated id or name
 * would hide the later row, and a miss leaves the output argument unchanged.
 */
#include "keyvocabulary.h"

#include <cstring>

// The printer and the parser spell the triple-DES ids differently; both
// spellings are in use by stored policies and administration output.
const stKeyAlgorithmName g_keyAlgorithmNames[] = {
    {0, "QID_NONE", "QID_NONE"},
    {1, "QID_AES128_CBC", "QID_AES128_CBC"},
    {2, "QID_AES128_DTP", "QID_AES128_DTP"},
    {3, "QID_AES128_CFB", "QID_AES128_CFB"},
    {4, "QID_AES128_CUSP", "QID_AES128_CUSP"},
    {5, "QID_AES128_DTP2", "QID_AES128_DTP2"},
    {6, "QID_AES192_CBC", "QID_AES192_CBC"},
    {7, "QID_AES192_DTP", "QID_AES192_DTP"},
    {8, "QID_AES192_CFB", "QID_AES192_CFB"},
    {11, "QID_AES256_CBC", "QID_AES256_CBC"},
    {12, "QID_AES256_DTP", "QID_AES256_DTP"},
    {13, "QID_AES256_CFB", "QID_AES256_CFB"},
    {15, "QID_AES256_FCE", "QID_AES256_FCE"},
    {16, "QID_AES256_CUSP", "QID_AES256_CUSP"},
    {17, "QID_AES256_DTP2", "QID_AES256_DTP2"},
    {21, "QID_DES_CBC", "QID_DES_CBC"},
    {22, "QID_DES_DTP", "QID_DES_DTP"},
    {23, "QID_DES_CFB", "QID_DES_CFB"},
    {31, "QID_DES_EDE3_CBC", "QID_3DES_CBC"},
    {32, "QID_DES_EDE3_DTP", "QID_3DES_DTP"},
    {33, "QID_DES_EDE3_CFB", "QID_3DES_CFB"},
    {35, "QID_DES_EDE3_CUSP", "QID_3DES_CUSP"},
    {36, "QID_DES_EDE3_DTP2", "QID_3DES_DTP2"},
    {41, "QID_CRC", nullptr},
    {43, "QID_MD5", nullptr},
    {45, "QID_SHA1", nullptr},
    {46, "QID_SHA1_HMAC", "QID_SHA1_HMAC"},
    {48, "QID_SHA1_DTP2", "QID_SHA1_DTP2"},
    {50, "QID_RSA", nullptr},
    {70, "QID_MD5_RSA", nullptr},
    {72, "QID_SHA1_RSA", nullptr},
    {91, "QID_PBE_PIP", nullptr},
    {92, "QID_PBE_PKCS5V2", nullptr},
    {110, "QID_ARC4", "QID_ARC4"},
    {115, "QID_BLOWFISH", "QID_BLOWFISH"},
    {116, "QID_FPE", "QID_FPE"},
    {120, "QID_TOKEN", "QID_TOKEN"},
};
// Computed from the array, so a new row is counted without a further edit. Users need it because
// the header declares the array without a bound.
const size_t g_keyAlgorithmNameCount = sizeof(g_keyAlgorithmNames) / sizeof(g_keyAlgorithmNames[0]);

// The values have gaps, so rows are found by value and not by index: 6 is in the third row.
const stKeySettingName g_keyPaddingNames[] = {
    {1, "PADDING_NONE"},
    {2, "PADDING_PKCS5"},
    {6, "PADDING_RSA_PKCS1_V15"},
};
const size_t g_keyPaddingNameCount = sizeof(g_keyPaddingNames) / sizeof(g_keyPaddingNames[0]);

const stKeySettingName g_keyIvNames[] = {
    {0, "IV_NONE"},
    {6, "IV_SYSTEM_APPEND"},
};
const size_t g_keyIvNameCount = sizeof(g_keyIvNames) / sizeof(g_keyIvNames[0]);

const stKeySettingName g_keyChecksumNames[] = {
    {0, "CHECKSUM_NONE"},
    {1, "CHECKSUM_CRC32"},
    {6, "CHECKSUM_CRC32_APPEND"},
};
const size_t g_keyChecksumNameCount = sizeof(g_keyChecksumNames) / sizeof(g_keyChecksumNames[0]);

// The values are single bits, yet a lookup compares the whole number: 2 finds CPT_EXPORT_CLEAR,
// while the combination 3 finds nothing.
const stKeySettingName g_keyExportFormatNames[] = {
    {1, "CPT_EXPORT_NOTEXPORTABLE"}, {2, "CPT_EXPORT_CLEAR"},  {4, "CPT_EXPORT_SCRAMBLED"},
    {8, "CPT_EXPORT_ENCRYPTED"},     {16, "CPT_EXPORT_SPLIT"}, {32, "CPT_EXPORT_SHMEM"},
    {64, "CPT_EXPORT_PLAINTEXT"},
};
const size_t g_keyExportFormatNameCount = sizeof(g_keyExportFormatNames) / sizeof(g_keyExportFormatNames[0]);

namespace
{
// An id appears in one of these lists at most, so the row order does not affect
// keyTypeForAlgorithm. The ids 41, 43, 45, 91 and 92 are in none of them and imply no key type.
const uint32_t kNoKeyAlgorithms[] = {0, 120};
const uint32_t kRsaAlgorithms[] = {50, 70, 72};
const uint32_t kDesAlgorithms[] = {21, 22, 23};
const uint32_t kDes3Algorithms[] = {31, 32, 33, 35, 36};
const uint32_t kAes128Algorithms[] = {1, 2, 3, 4, 5};
const uint32_t kAes192Algorithms[] = {6, 7, 8};
// The ids 110, 115 and 116 (QID_ARC4, QID_BLOWFISH and QID_FPE) also lead to the AES256 key type.
const uint32_t kAes256Algorithms[] = {11, 12, 13, 15, 16, 17, 110, 115, 116};
const uint32_t kHmacAlgorithms[] = {46, 48};

// Expands to two initializers, the list and its length, which fill the last two fields of a row.
// The argument must be a true array, because sizeof on a pointer would give a wrong length.
#define KEY_ALGS(a) a, sizeof(a) / sizeof(a[0])
} // namespace

// "RSA2048_PRIVAT" is the name administration output has always shown.
const stKeyTypeRow g_keyTypeRows[] = {
    {-1, "NONE", KEY_ALGS(kNoKeyAlgorithms)},   {0, "RSA1024_PRIVATE", KEY_ALGS(kRsaAlgorithms)},
    {1, "RSA1024_PUBLIC", nullptr, 0},          {2, "RSA2048_PRIVAT", nullptr, 0},
    {3, "RSA2048_PUBLIC", nullptr, 0},          {4, "DES", KEY_ALGS(kDesAlgorithms)},
    {5, "DES3", KEY_ALGS(kDes3Algorithms)},     {6, "AES128", KEY_ALGS(kAes128Algorithms)},
    {7, "AES192", KEY_ALGS(kAes192Algorithms)}, {8, "AES256", KEY_ALGS(kAes256Algorithms)},
    {9, "HMAC32", KEY_ALGS(kHmacAlgorithms)},
};
const size_t g_keyTypeRowCount = sizeof(g_keyTypeRows) / sizeof(g_keyTypeRows[0]);

// The result points into the static table, so it stays valid and must not be freed.
const stKeyAlgorithmName* keyFindAlgorithm(uint32_t id)
{
    for (size_t i = 0; i < g_keyAlgorithmNameCount; ++i)
    {
        if (g_keyAlgorithmNames[i].ui4Id == id)
        {
            return &g_keyAlgorithmNames[i];
        }
    }
    return nullptr;
}

// Compares with the parser column only: "QID_3DES_CBC" yields 31, while the printed form
// "QID_DES_EDE3_CBC" is refused.
bool keyParseAlgorithm(const char* name, uint32_t* id)
{
    for (size_t i = 0; i < g_keyAlgorithmNameCount; ++i)
    {
        const char* parsed = g_keyAlgorithmNames[i].pszParsed;
        // Rows such as 41 have no parser name, and strcmp must not be given a null pointer.
        if (parsed != nullptr && strcmp(parsed, name) == 0)
        {
            *id = g_keyAlgorithmNames[i].ui4Id;
            return true;
        }
    }
    return false;
}

// The count must be the one that belongs to the table, as nothing else bounds the scan.
const char* keySettingName(const stKeySettingName* table, size_t count, uint32_t value)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (table[i].ui4Value == value)
        {
            return table[i].pszName;
        }
    }
    return nullptr;
}

// The name must not be null, since it goes straight to strcmp.
bool keySettingValue(const stKeySettingName* table, size_t count, const char* name, uint32_t* value)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (strcmp(table[i].pszName, name) == 0)
        {
            *value = table[i].ui4Value;
            return true;
        }
    }
    return false;
}

// Searches the list of each row until the id turns up: 33 is in kDes3Algorithms and gives 5, 50
// gives 0, and 92 gives false. Rows with a null list have count 0, so the inner loop does not
// touch their pointer. The RSA types 1 to 3 are such rows and are therefore not returned here.
bool keyTypeForAlgorithm(uint32_t id, int32_t* keyType)
{
    for (size_t i = 0; i < g_keyTypeRowCount; ++i)
    {
        for (size_t k = 0; k < g_keyTypeRows[i].count; ++k)
        {
            if (g_keyTypeRows[i].pAlgorithms[k] == id)
            {
                *keyType = g_keyTypeRows[i].i4KeyType;
                return true;
            }
        }
    }
    return false;
}

// The number -1 has a row of its own and gives "NONE", so null means that the number is not
// listed.
const char* keyTypeName(int32_t keyType)
{
    for (size_t i = 0; i < g_keyTypeRowCount; ++i)
    {
        if (g_keyTypeRows[i].i4KeyType == keyType)
        {
            return g_keyTypeRows[i].pszName;
        }
    }
    return nullptr;
}
