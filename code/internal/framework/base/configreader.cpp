/*
 * Turns an INI-style file into a linked list of sections and looks values up in it. readConfigFile
 * loads the file into one terminated buffer, parseConfigFileContent cuts it into lines, and
 * handleLine sends each line to addSection or addEntry. The current section pointer is the state
 * carried between lines: a section line moves it, and the entries after it are appended there.
 * Parsing stops at the first line that fails. The list owns its heap records until
 * destroyConfigSectionList frees them, so a pointer from findEntry must not outlive the list,
 * while getConfigValue hands out a copy.
 */
#include "configreader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "creturncode.h"
#include "pfile.h"

namespace
{

// Lines longer than any legal entry still need a terminated copy for
// addEntry; a heap copy keeps arbitrarily long lines off the stack.
int handleLine(const char* line, unsigned int length, stConfigSection* first, stConfigSection** current)
{
    // A run of blanks, then a run of tabs; nothing else is skipped.
    unsigned int i = 0;
    // A blank that follows a tab stays in the line, so a "#" or "[" behind it is no longer seen as
    // the first character.
    while (i < length && line[i] == ' ')
        ++i;
    while (i < length && line[i] == '\t')
        ++i;
    const char* s = line + i;
    const unsigned int n = length - i;
    if (n == 0 || s[0] == '#' || s[0] == ';')
        return RC_SUCCESS;

    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy == nullptr)
        return RC_OUT_OF_MEMORY;
    memcpy(copy, s, n);
    copy[n] = 0;
    int rc;
    // The bracket must be the very last character: "[db] " with a trailing blank goes to addEntry
    // and fails there for lack of "=".
    if (s[0] == '[' && n >= 2 && s[n - 1] == ']')
    {
        // The closing bracket becomes the terminator and copy + 1 skips the opening one, so "[db]"
        // yields "db".
        copy[n - 1] = 0;
        rc = addSection(copy + 1, first, current);
    }
    else
    {
        rc = addEntry(copy, *current);
    }
    free(copy);
    return rc;
}

} // namespace

int readConfigFile(const char* path, stConfigSection** list, int* lineNumber)
{
    if (path == nullptr || list == nullptr || lineNumber == nullptr)
        return RC_INVALID_PARAMETER;
    *list = nullptr;
    *lineNumber = 0;

    unsigned int size = 0;
    int rc = P_getFileSize(path, &size);
    if (rc != RC_SUCCESS)
        return rc;
    FILE* f = nullptr;
    rc = P_openFile(&f, path, "rb");
    if (rc != RC_SUCCESS)
    {
        P_closeFile(&f);
        return rc;
    }
    // One extra byte for the terminator; widening before the addition keeps the largest size from
    // wrapping to 0.
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr)
    {
        P_closeFile(&f);
        return RC_OUT_OF_MEMORY;
    }
    // An empty file is refused by the read (-1); reaching the end is expected.
    unsigned int got = 0;
    rc = P_readFile(f, buffer, size, &got);
    P_closeFile(&f);
    if (rc != RC_SUCCESS && rc != RC_END_OF_FILE)
    {
        free(buffer);
        return rc;
    }
    // The count actually read is used, not the size asked for earlier, so a file that shrank in
    // between exposes no unset bytes.
    buffer[got] = 0;

    rc = parseConfigFileContent(buffer, got, list, lineNumber);
    free(buffer);
    // A failed parse leaves a partial list behind; freeing it here keeps the promise of a null
    // list, while the line number stays set for the caller.
    if (rc != RC_SUCCESS)
        destroyConfigSectionList(list);
    return rc;
}

int parseConfigFileContent(const char* text, unsigned int length, stConfigSection** list, int* lineNumber)
{
    if (text == nullptr || list == nullptr || lineNumber == nullptr)
        return RC_INVALID_PARAMETER;
    *lineNumber = 0;
    *list = static_cast<stConfigSection*>(calloc(1, sizeof(stConfigSection)));
    if (*list == nullptr)
        return RC_OUT_OF_MEMORY;

    // A zero byte ends the content.
    const void* nul = memchr(text, 0, length);
    // Cutting here also means that no line handed on contains a zero byte, which the string
    // functions further down would take for its end.
    if (nul != nullptr)
        length = static_cast<unsigned int>(static_cast<const char*>(nul) - text);

    // Entries ahead of the first section line land in the unnamed section.
    stConfigSection* current = *list;
    unsigned int pos = 0;
    int line = 0;
    while (pos < length)
    {
        // Empty and comment lines are counted too, so the number matches what an editor shows.
        ++line;
        const char* start = text + pos;
        const void* lf = memchr(start, '\n', length - pos);
        unsigned int n;
        if (lf != nullptr)
        {
            n = static_cast<unsigned int>(static_cast<const char*>(lf) - start);
            // The position moves on before the CR is dropped, so it still covers it: for "a=b\r\n"
            // n is 4, the position advances by 5, and then n becomes 3.
            pos += n + 1;
            // Only a CR directly before the LF is a line-end byte.
            if (n > 0 && start[n - 1] == '\r')
                --n;
        }
        else
        {
            n = length - pos;
            pos = length;
        }
        const int rc = handleLine(start, n, *list, &current);
        if (rc != RC_SUCCESS)
        {
            if (rc == RC_PARSE_ERROR)
                *lineNumber = line;
            return rc;
        }
    }
    return RC_SUCCESS;
}

int parseConfigFileLine(const char* line, char* key, char* value)
{
    if (line == nullptr || key == nullptr || value == nullptr)
        return RC_INVALID_PARAMETER;
    const size_t n = strlen(line);
    const char* eq = strchr(line, '=');
    if (n <= 2 || eq == nullptr)
        return RC_PARSE_ERROR;
    // The range includes the "=" itself, which extractConfigFileWord strips with the blanks before
    // it: "port = 80" gives the key "port" and the value "80".
    const int rc = extractConfigFileWord(line, eq, key);
    if (rc != RC_SUCCESS)
        return rc;
    // The "=" is the last character, as in "ab=", so there is no value to extract.
    if (eq + 1 > line + n - 1)
        return RC_PARSE_ERROR;
    return extractConfigFileWord(eq + 1, line + n - 1, value);
}

int extractConfigFileWord(const char* first, const char* last, char* target)
{
    if (first == nullptr || last == nullptr || target == nullptr || last < first)
        return RC_PARSE_ERROR;
    // Stops at the last character, so an all-blank word keeps one blank; the next loop then moves
    // last before first, and the word is refused as empty.
    while (first < last && *first == ' ')
        ++first;
    while (last >= first && (*last == ' ' || *last == '='))
        --last;
    if (last < first)
        return RC_PARSE_ERROR;
    const size_t n = static_cast<size_t>(last - first) + 1;
    // 127 characters plus the terminator exactly fill a 128-byte field.
    if (n > CONFIG_MAX_WORD)
        return RC_PARSE_ERROR;
    memcpy(target, first, n);
    target[n] = 0;
    return RC_SUCCESS;
}

int addSection(const char* name, stConfigSection* firstSection, stConfigSection** current)
{
    if (name == nullptr || firstSection == nullptr || current == nullptr)
        return RC_INVALID_PARAMETER;
    const size_t n = strlen(name);
    if (n > CONFIG_MAX_SECTION_NAME)
        return RC_BUFFER_TOO_SMALL;
    stConfigSection* target = firstSection;
    // Only a list with no entries and no second section reuses its first record, so "[a]" directly
    // followed by "[b]" at the start leaves just "b". Later sections are appended even when the
    // name repeats.
    if (firstSection->m_pFirstEntry != nullptr || firstSection->m_pNext != nullptr)
    {
        stConfigSection* tail = firstSection;
        while (tail->m_pNext != nullptr)
            tail = tail->m_pNext;
        target = static_cast<stConfigSection*>(calloc(1, sizeof(stConfigSection)));
        if (target == nullptr)
            return RC_OUT_OF_MEMORY;
        tail->m_pNext = target;
    }
    memcpy(target->m_szName, name, n);
    target->m_szName[n] = 0;
    *current = target;
    return RC_SUCCESS;
}

int addEntry(const char* line, stConfigSection* section)
{
    if (line == nullptr || section == nullptr)
        return RC_INVALID_PARAMETER;
    stConfigEntry* entry = static_cast<stConfigEntry*>(calloc(1, sizeof(stConfigEntry)));
    if (entry == nullptr)
        return RC_OUT_OF_MEMORY;
    // Parsing comes before linking, so a bad line leaves the section as it was. The zeroed record
    // already ends the chain with a null next pointer.
    const int rc = parseConfigFileLine(line, entry->m_szKey, entry->m_szValue);
    if (rc != RC_SUCCESS)
    {
        free(entry);
        return rc;
    }
    // Walking the address of each link lets an empty chain and a longer one be extended by the
    // same assignment. Repeated keys are all kept, and findEntry returns the earliest.
    stConfigEntry** slot = &section->m_pFirstEntry;
    while (*slot != nullptr)
        slot = &(*slot)->m_pNext;
    *slot = entry;
    return RC_SUCCESS;
}

stConfigEntry* findEntry(stConfigEntry* firstEntry, const char* key)
{
    if (key == nullptr)
        return nullptr;
    for (stConfigEntry* e = firstEntry; e != nullptr; e = e->m_pNext)
    {
        if (strcmp(e->m_szKey, key) == 0)
            return e;
    }
    return nullptr;
}

int getConfigValue(stConfigSection* list, const char* section, const char* key, char* buffer,
                   unsigned int bufferSize)
{
    if (list == nullptr || key == nullptr || buffer == nullptr)
        return RC_INVALID_PARAMETER;
    for (stConfigSection* s = list; s != nullptr; s = s->m_pNext)
    {
        if (section != nullptr && strcmp(s->m_szName, section) != 0)
            continue;
        const stConfigEntry* e = findEntry(s->m_pFirstEntry, key);
        // A section of the right name without the key does not end the search, since a later one
        // may repeat the name.
        if (e == nullptr)
            continue;
        const size_t n = strlen(e->m_szValue);
        // The terminator needs room too: "8080" takes a buffer of 5. A value that does not fit
        // ends the search with the buffer untouched.
        if (n >= bufferSize)
            return RC_BUFFER_TOO_SMALL;
        memcpy(buffer, e->m_szValue, n + 1);
        return RC_SUCCESS;
    }
    return RC_NOT_FOUND;
}

int destroyConfigSectionList(stConfigSection** list)
{
    if (list == nullptr)
        return RC_INVALID_PARAMETER;
    stConfigSection* s = *list;
    while (s != nullptr)
    {
        stConfigEntry* e = s->m_pFirstEntry;
        while (e != nullptr)
        {
            // The link is read before the record that holds it is freed.
            stConfigEntry* next = e->m_pNext;
            free(e);
            e = next;
        }
        stConfigSection* next = s->m_pNext;
        free(s);
        s = next;
    }
    *list = nullptr;
    return RC_SUCCESS;
}
