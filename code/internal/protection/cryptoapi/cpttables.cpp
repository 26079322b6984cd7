/*
 * Holds the fixed tables of algorithms and key types, with lookups by id, by OID text and by key
 * type, and the range check for export formats. Lookups scan from the first row and return a
 * pointer into the constant table, which the caller must not free, or null when nothing matches.
 * The streaming code takes its block and IV lengths from these rows.
 */
#include "cpt.h"

#include <cstring>

// Ids are neither sorted nor contiguous, so a row's position says nothing about its id. A block
// length of 1 or 0 keeps an algorithm out of cptCryptInit, so changing that column changes what
// can be streamed.
const stCptAlgRow algTable[CPT_ALG_COUNT] = {
    {31, 8, 8, 0, "1.2.840.113549.3.7", "DES-EDE3-CBC"},
    {1, 16, 16, 0, "2.16.840.1.101.3.4.1.2", "AES128-CBC"},
    {6, 16, 16, 0, "2.16.840.1.101.3.4.1.22", "AES192-CBC"},
    {11, 16, 16, 0, "2.16.840.1.101.3.4.1.42", "AES256-CBC"},
    {21, 8, 8, 0, "1.3.14.3.2.7", "DES-CBC"},
    {33, 1, 8, 1, "1.3.6.1.4.1.4929.1.10", "DES-EDE3-CFB"},
    {3, 1, 16, 1, "2.16.840.1.101.3.4.1.4", "AES128-CFB"},
    {8, 1, 16, 1, "2.16.840.1.101.3.4.1.24", "AES192-CFB"},
    {13, 1, 16, 1, "2.16.840.1.101.3.4.1.44", "AES256-CFB"},
    {23, 1, 8, 1, "1.3.14.3.2.9", "DES-CFB"},
    {32, 1, 8, 2, "V.R.X.0.32", "DES-EDE3-DTP"},
    {2, 1, 16, 2, "V.R.X.0.2", "AES128-DTP"},
    {7, 1, 16, 2, "V.R.X.0.7", "AES192-DTP"},
    {12, 1, 16, 2, "V.R.X.0.12", "AES256-DTP"},
    {22, 1, 8, 2, "V.R.X.0.22", "DES-DTP"},
    {15, 1, 1, 3, "V.R.X.0.44", "AES256-FCE"},
    {35, 1, 1, 4, "V.R.X.0.45", "DES-EDE3-CUSP"},
    {4, 1, 1, 4, "V.R.X.0.46", "AES128-CUSP"},
    {16, 1, 1, 4, "V.R.X.0.47", "AES256-CUSP"},
    {48, 1, 1, 4, "V.R.X.0.48", "SHA1-DTP2"},
    {5, 1, 1, 4, "V.R.X.0.49", "AES128-DTP2"},
    {17, 1, 1, 4, "V.R.X.0.50", "AES256-DTP2"},
    {36, 1, 1, 4, "V.R.X.0.51", "DES-EDE3-DTP2"},
    {50, 0, 0, 9, "1.2.840.113549.1.1.1", "RSA"},
};

const stCptKeyRow keyTable[CPT_KEYTYPE_COUNT] = {
    {CPT_KEY_RSA1024_PRIVATE, CPT_KEYCLASS_ASYMMETRIC, "RSA1024_PRIVATE"},
    {CPT_KEY_RSA1024_PUBLIC, CPT_KEYCLASS_ASYMMETRIC, "RSA1024_PUBLIC"},
    {CPT_KEY_RSA2048_PRIVATE, CPT_KEYCLASS_ASYMMETRIC, "RSA2048_PRIVATE"},
    {CPT_KEY_RSA2048_PUBLIC, CPT_KEYCLASS_ASYMMETRIC, "RSA2048_PUBLIC"},
    {CPT_KEY_DES, CPT_KEYCLASS_SYMMETRIC, "DES"},
    {CPT_KEY_DES3, CPT_KEYCLASS_SYMMETRIC, "DES3"},
    {CPT_KEY_AES128, CPT_KEYCLASS_SYMMETRIC, "AES128"},
    {CPT_KEY_AES192, CPT_KEYCLASS_SYMMETRIC, "AES192"},
    {CPT_KEY_AES256, CPT_KEYCLASS_SYMMETRIC, "AES256"},
    {CPT_KEY_HMAC32, CPT_KEYCLASS_HMAC, "HMAC32"},
};

const stCptAlgRow* cptiFindAlg(uint32_t algId)
{
    for (const stCptAlgRow& row : algTable)
    {
        if (row.ui4AlgId == algId)
        {
            return &row;
        }
    }
    return nullptr;
}

const stCptAlgRow* cptiFindAlgByOid(const uint8_t* oid, size_t oidLen)
{
    for (const stCptAlgRow& row : algTable)
    {
        // oid is dotted text that needs no terminator. Comparing lengths first keeps memcmp within
        // both strings and stops prefixes from matching: 1.3.14.3.2 does not find 1.3.14.3.2.7.
        if (strlen(row.pszOid) == oidLen && memcmp(row.pszOid, oid, oidLen) == 0)
        {
            return &row;
        }
    }
    return nullptr;
}

const stCptKeyRow* cptiFindKeyType(uint32_t keyType)
{
    for (const stCptKeyRow& row : keyTable)
    {
        if (row.ui4KeyType == keyType)
        {
            return &row;
        }
    }
    return nullptr;
}

bool cptiIsValidExportFormat(uint32_t exportFormat)
{
    // The range test comes first and applies to CPT_EXPORT_NOTEXPORTABLE too.
    if (exportFormat == 0 || exportFormat > 126)
    {
        return false;
    }
    // Other than that one constant, bit 0 must be clear: 6 passes, 128 has already failed the
    // range test, and an odd value passes only if it equals the constant.
    return exportFormat == CPT_EXPORT_NOTEXPORTABLE || (exportFormat & 1u) == 0;
}
