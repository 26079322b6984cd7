/*
 * Moves a base64 key out of a JSON answer and turns it into raw bytes while leaving few copies
 * behind. TakeSecretText scans the answer itself with a stack of open containers, copies the
 * wanted string and overwrites it in place; it has to run before the answer goes to a JSON parser.
 * Decode then checks and converts such a text. Working buffers that held key material are wiped
 * before they are released.
 */
#include "webkey.h"

#include <string>
#include <vector>

#include "creturncode.h"
#include "pconvert.h"
#include "secretwipe.h"

namespace
{
// One open object or array. m_bAtName is true while an object expects a member name, and m_sName
// holds the latest name read. An array has m_bObject false and so cannot match a path step.
struct stLevel
{
    bool m_bObject;
    bool m_bAtName;
    std::string m_sName;
};

bool IsOnPath(const std::vector<stLevel>& levels, const char* const* path, unsigned int depth)
{
    // The depth must match exactly. For the path a, b the text in {"a":{"b":"x"}} matches, while a
    // string inside an array at b sits one level deeper and does not.
    if (levels.size() != depth)
    {
        return false;
    }
    for (unsigned int i = 0; i < depth; ++i)
    {
        if (!levels[i].m_bObject || levels[i].m_sName != path[i])
        {
            return false;
        }
    }
    return true;
}

// Index of the quote that ends the string opened at start, or n.
unsigned int StringEnd(const unsigned char* text, unsigned int n, unsigned int start)
{
    for (unsigned int i = start + 1; i < n; ++i)
    {
        // The byte after a backslash is skipped, so an escaped quote does not end the string: in
        // "a\"b" opened at index 0 the result is 5, not 3.
        if (text[i] == '\\')
        {
            ++i;
        }
        else if (text[i] == '"')
        {
            return i;
        }
    }
    return n;
}

// Index behind the comment that starts at i (text[i] is '/'), or i when none starts there.
unsigned int SkipComment(const unsigned char* text, unsigned int n, unsigned int i)
{
    if (i + 1 >= n)
    {
        return i;
    }
    if (text[i + 1] == '/')
    {
        while (i < n && text[i] != '\n')
        {
            ++i;
        }
        return i;
    }
    if (text[i + 1] == '*')
    {
        for (unsigned int j = i + 2; j + 1 < n; ++j)
        {
            if (text[j] == '*' && text[j + 1] == '/')
            {
                return j + 2;
            }
        }
        return n;
    }
    return i;
}
} // namespace

namespace WebKey
{
int Decode(const PString& uid, const CByteBuffer& base64, CByteBuffer& keyValue, PString& reason)
{
    if (uid.size() == 0)
    {
        reason = PString("Invalid content, the key has no UID");
        return RC_PARSE_ERROR;
    }
    const unsigned int length = base64.GetCount();
    // Decoded data is shorter than its base64 text, so this is room enough; the extra byte keeps
    // the size above zero for an empty text.
    CByteBuffer decoded(length + 1);
    unsigned int count = 0;
    const int rc = length == 0 ? RC_FAILED
                               : P_decodebase64(decoded.GetData(), decoded.GetCapacity(),
                                                reinterpret_cast<const char*>(base64.GetData()), length, &count);
    // The count is checked as well, because valid base64 of another length is no usable key. A
    // 32-byte key takes 44 characters with padding.
    if (rc != RC_SUCCESS || count != KEY_LENGTH)
    {
        WipeSecret(decoded);
        reason = PString("Invalid content, the key value is not a base64 encoded 256-bit key");
        return RC_PARSE_ERROR;
    }
    decoded.SetCount(count);
    // The old key is wiped before the assignment, which might release its memory or overwrite only
    // part of it.
    WipeSecret(keyValue);
    keyValue = decoded;
    WipeSecret(decoded);
    return RC_SUCCESS;
}

int TakeSecretText(CByteBuffer& answer, const char* const* path, unsigned int depth, CByteBuffer& secret)
{
    unsigned char* text = answer.GetData();
    const unsigned int n = answer.GetCount();
    WipeSecret(secret);
    // The copied text cannot be longer than the answer, so this capacity covers the unchecked
    // writes through GetData below.
    if (secret.GetCapacity() < n + 1 && secret.Grow(n + 1 - secret.GetCapacity()) != RC_SUCCESS)
    {
        return RC_OUT_OF_MEMORY;
    }
    std::vector<stLevel> levels;
    int result = RC_FAILED;
    for (unsigned int i = 0; i < n; ++i)
    {
        const unsigned char c = text[i];
        if (c == '/')
        {
            const unsigned int behind = SkipComment(text, n, i);
            if (behind != i)
            {
                // The loop adds one, so the scan goes on at the first byte behind the comment.
                i = behind - 1;
            }
        }
        else if (c == '{' || c == '[')
        {
            levels.push_back({c == '{', c == '{', std::string()});
        }
        else if ((c == '}' || c == ']') && !levels.empty())
        {
            levels.pop_back();
        }
        else if (c == ':' && !levels.empty() && levels.back().m_bObject)
        {
            levels.back().m_bAtName = false;
        }
        else if (c == ',' && !levels.empty() && levels.back().m_bObject)
        {
            levels.back().m_bAtName = true;
        }
        else if (c == '"')
        {
            const unsigned int end = StringEnd(text, n, i);
            // An unterminated string ends the scan; a member already taken is still reported.
            if (end == n)
            {
                break;
            }
            if (!levels.empty() && levels.back().m_bObject && levels.back().m_bAtName)
            {
                levels.back().m_sName.assign(reinterpret_cast<const char*>(text + i + 1), end - i - 1);
            }
            else if (IsOnPath(levels, path, depth))
            {
                // A later duplicate member wins, as it does for the reader.
                WipeSecret(secret);
                // Set anew for each match, so a bad escape in an earlier duplicate does not spoil
                // a good later one.
                result = RC_SUCCESS;
                unsigned int taken = 0;
                for (unsigned int j = i + 1; j < end; ++j)
                {
                    unsigned char byte = text[j];
                    if (byte == '\\')
                    {
                        // The text a\/b gives the three bytes a/b in secret, while all four bytes
                        // in the document become 'A'. After any other escape the loop still runs
                        // to the end, so the whole text is overwritten.
                        if (j + 1 < end && text[j + 1] == '/')
                        {
                            byte = '/';
                            text[j++] = 'A';
                        }
                        else
                        {
                            result = RC_PARSE_ERROR;
                        }
                    }
                    secret.GetData()[taken++] = byte;
                    text[j] = 'A';
                }
                secret.SetCount(result == RC_SUCCESS ? taken : 0);
                if (result != RC_SUCCESS)
                {
                    WipeSecret(secret);
                }
            }
            // Strings are jumped over as a whole, so braces, commas or "//" inside them are not
            // read as structure or comments.
            i = end;
        }
    }
    return result;
}
} // namespace WebKey
