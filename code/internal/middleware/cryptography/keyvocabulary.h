#pragma once

// Name and number tables of the key settings, shared by the key record and
// the key-property classes. Names are compared byte for byte.

#include <cstddef>
#include <cstdint>

struct stKeyAlgorithmName
{
    uint32_t ui4Id;
    const char* pszPrinted; // AlgorithmToString
    const char* pszParsed;  // AlgorithmId; null when the id is not accepted by name
};

struct stKeySettingName
{
    uint32_t ui4Value;
    const char* pszName;
};

struct stKeyTypeRow
{
    int32_t i4KeyType;
    const char* pszName;
    const uint32_t* pAlgorithms;
    size_t count;
};

extern const stKeyAlgorithmName g_keyAlgorithmNames[];
extern const size_t g_keyAlgorithmNameCount;
extern const stKeySettingName g_keyPaddingNames[];
extern const size_t g_keyPaddingNameCount;
extern const stKeySettingName g_keyIvNames[];
extern const size_t g_keyIvNameCount;
extern const stKeySettingName g_keyChecksumNames[];
extern const size_t g_keyChecksumNameCount;
extern const stKeySettingName g_keyExportFormatNames[];
extern const size_t g_keyExportFormatNameCount;
extern const stKeyTypeRow g_keyTypeRows[];
extern const size_t g_keyTypeRowCount;

// The row of an id, or null.
const stKeyAlgorithmName* keyFindAlgorithm(uint32_t id);
// The id accepted under name (parser column), or false.
bool keyParseAlgorithm(const char* name, uint32_t* id);
// Lookups in a setting table; null / false when absent.
const char* keySettingName(const stKeySettingName* table, size_t count, uint32_t value);
bool keySettingValue(const stKeySettingName* table, size_t count, const char* name, uint32_t* value);
// The key type that an algorithm id implies, or false for ids without one.
bool keyTypeForAlgorithm(uint32_t id, int32_t* keyType);
// The name of a key type, or null.
const char* keyTypeName(int32_t keyType);
