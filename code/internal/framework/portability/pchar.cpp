/*
 * Copies, joins, trims and classifies 0-terminated text in buffers whose size the caller passes
 * in. The copying functions check the room before they write, so a failed call leaves dest as it
 * was. Trimming works in place and rests on isWhiteSpace and skipWhiteSpace; subString has its own
 * rule and strips blanks but no tabs.
 */
#include "pchar.h"

#include <cstdlib>
#include <cstring>

int P_strncpy(char* dest, unsigned int destSize, const char* src, unsigned int n)
{
    if (dest == nullptr || src == nullptr || destSize == 0 || n == 0)
    {
        return -1;
    }
    // The test looks at n, not at the length of src: n = 8 into 8 bytes fails even for a
    // 2-character text. Whatever passes leaves at least one byte of the zero fill as terminator.
    if (n >= destSize)
    {
        return -16;
    }
    memset(dest, 0, destSize);
    const size_t length = strnlen(src, n);
    memcpy(dest, src, length);
    return 1;
}

int P_strcat(char* dest, unsigned int destSize, const char* text)
{
    if (dest == nullptr || text == nullptr || destSize == 0)
    {
        return -1;
    }
    // strnlen stops at destSize, so an unterminated dest shows up as used == destSize. With size 8
    // and 5 characters used, 2 more fit and 3 do not, as the terminator needs the last byte.
    const size_t used = strnlen(dest, destSize);
    const size_t added = strlen(text);
    if (used == destSize || added >= destSize - used)
    {
        return -16;
    }
    memcpy(dest + used, text, added + 1);
    return 1;
}

int P_getenv(char* dest, unsigned int destSize, const char* name)
{
    if (dest == nullptr || name == nullptr || destSize == 0)
    {
        return -1;
    }
    const char* value = getenv(name);
    if (value == nullptr)
    {
        return -8;
    }
    const size_t length = strlen(value);
    if (length >= destSize)
    {
        return -16;
    }
    memcpy(dest, value, length + 1);
    return 1;
}

int isWhiteSpace(char c)
{
    return (c == ' ' || c == '\t') ? 1 : 0;
}

const char* skipWhiteSpace(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    while (isWhiteSpace(*text))
    {
        ++text;
    }
    return text;
}

char* skipWhiteSpace(char* text)
{
    return const_cast<char*>(skipWhiteSpace(static_cast<const char*>(text)));
}

int isCharNumeric(char c)
{
    return (c >= '0' && c <= '9') ? 1 : 0;
}

int isStringNumeric(const char* text)
{
    if (text == nullptr || *text == 0)
    {
        return 0;
    }
    for (; *text != 0; ++text)
    {
        if (!isCharNumeric(*text))
        {
            return 0;
        }
    }
    return 1;
}

int isStringWithNumbers(const char* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    for (; *text != 0; ++text)
    {
        if (isCharNumeric(*text))
        {
            return 1;
        }
    }
    return 0;
}

void trimRight(char* text)
{
    if (text == nullptr)
    {
        return;
    }
    size_t length = strlen(text);
    while (length > 0 && isWhiteSpace(text[length - 1]))
    {
        text[--length] = 0;
    }
}

void trimLeft(char* text)
{
    if (text == nullptr)
    {
        return;
    }
    const char* first = skipWhiteSpace(text);
    if (first != text)
    {
        // The two ranges overlap, which memcpy does not allow; the + 1 moves the terminator along.
        memmove(text, first, strlen(first) + 1);
    }
}

int subString(const char* begin, const char* end, char* dest, unsigned int destSize)
{
    if (begin == nullptr || end == nullptr || dest == nullptr)
    {
        return -1;
    }
    if (begin > end)
    {
        return -16;
    }
    // Indices, so that nothing points before the part.
    size_t first = 0;
    // The character at end belongs to the part. For "key = value" with end at index 4, last starts
    // at 5 and the second loop takes it back to 3, leaving "key".
    size_t last = static_cast<size_t>(end - begin) + 1;
    while (first < last && begin[first] == ' ')
    {
        ++first;
    }
    while (last > first && (begin[last - 1] == ' ' || begin[last - 1] == '='))
    {
        --last;
    }
    const size_t length = last - first;
    if (length == 0 || length >= destSize)
    {
        return -16;
    }
    memcpy(dest, begin + first, length);
    dest[length] = 0;
    return 1;
}
