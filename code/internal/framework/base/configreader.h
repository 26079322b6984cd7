#pragma once

// Reader of the INI-style configuration format into a plain list of
// sections, each with its entries in file order. Results are codes of
// CReturnCode.

constexpr unsigned int CONFIG_FIELD_SIZE = 128;
constexpr unsigned int CONFIG_MAX_SECTION_NAME = 126;
constexpr unsigned int CONFIG_MAX_WORD = 127;

struct stConfigEntry
{
    char m_szKey[CONFIG_FIELD_SIZE];
    char m_szValue[CONFIG_FIELD_SIZE];
    stConfigEntry* m_pNext;
};

struct stConfigSection
{
    char m_szName[CONFIG_FIELD_SIZE];
    stConfigEntry* m_pFirstEntry;
    stConfigSection* m_pNext;
};

// Reads and parses the whole file. The list is null unless 1 is returned.
// -1 null argument or empty file; -8 missing file; -6 no right to open it;
// 0 other open or read error; -14 out of memory; otherwise as
// parseConfigFileContent.
int readConfigFile(const char* path, stConfigSection** list, int* lineNumber);

// Parses text up to its length or its first zero byte. The list always
// starts with the unnamed section. -7 syntax error, with the failing line's
// number (counted from 1); -16 a section name over 126 bytes; -14 out of
// memory; the line number is 0 for every failure but -7. On failure the
// partial list is handed back for the caller to free.
int parseConfigFileContent(const char* text, unsigned int length, stConfigSection** list, int* lineNumber);

// Splits an entry line (a terminated text) at its first "=". -7 for 2
// characters or fewer, no "=", or an empty or over-long key or value.
int parseConfigFileLine(const char* line, char* key, char* value);

// Copies first..last (inclusive) into a 128-byte field without leading
// blanks and without trailing blanks and "=". -7 when nothing or more than
// 127 characters are left.
int extractConfigFileWord(const char* first, const char* last, char* target);

// Makes the named section current: the first record is renamed while it is
// still empty and alone, otherwise a record is appended.
int addSection(const char* name, stConfigSection* firstSection, stConfigSection** current);

// Appends the entry of a line to the section's entries.
int addEntry(const char* line, stConfigSection* section);

// The first entry of the chain with exactly this key, or null.
stConfigEntry* findEntry(stConfigEntry* firstEntry, const char* key);

// Copies the value of the first section (of the given name, or any when the
// name is null) that holds the key. -1 null argument, -8 not found, -16
// buffer too small.
int getConfigValue(stConfigSection* list, const char* section, const char* key, char* buffer,
                   unsigned int bufferSize);

// Frees the whole list and sets the pointer to null. -1 for a null pointer.
int destroyConfigSectionList(stConfigSection** list);
