/*
 * Passes text through code-page calls without converting a byte. The in-place calls just clear the
 * message, the buffer-to-buffer calls end in CopyUnchanged, and the EBCDIC calls report an error.
 * In the copying calls *outlen carries the capacity in and the length out, so a caller has to set
 * it again before the next call.
 */
#include "pcodepage.h"

#include <cstring>

#include "preturninfo.h"

namespace
{
int CopyUnchanged(const char* input, unsigned int n, char* out, unsigned int* outlen)
{
    if (input == nullptr || out == nullptr || outlen == nullptr || *outlen < n)
    {
        return 0;
    }
    // *outlen is still the capacity here and has to be used before it becomes n. With n = 3 and
    // *outlen = 8, the last five bytes of out stay zero.
    memset(out, 0, *outlen);
    memcpy(out, input, n);
    *outlen = n;
    return 1;
}

int NothingToDo(char* message)
{
    if (message != nullptr)
    {
        message[0] = 0;
    }
    return 1;
}

int Unsupported(char* message)
{
    if (message != nullptr)
    {
        P_setInfoMessage("Not supported!", message);
    }
    return -9;
}
} // namespace

int P_systemToAscii(char* /*text*/, unsigned int* /*length*/, char* message)
{
    return NothingToDo(message);
}

int P_asciiToSystem(char* /*text*/, unsigned int* /*length*/, char* message)
{
    return NothingToDo(message);
}

int P_utf8ToSystem(const char* input, unsigned int n, char* out, unsigned int* outlen)
{
    return CopyUnchanged(input, n, out, outlen);
}

int P_ISO8859_15ToSystem(const char* input, unsigned int n, char* out, unsigned int* outlen)
{
    return CopyUnchanged(input, n, out, outlen);
}

int P_systemToUtf8(const char* input, unsigned int n, char* out, unsigned int* outlen, int /*unused*/)
{
    if (outlen == nullptr)
    {
        return -1;
    }
    // Answered before CopyUnchanged, which would return 0 for a null out; input and n are not
    // looked at.
    if (out == nullptr)
    {
        *outlen = 0;
        return 1;
    }
    return CopyUnchanged(input, n, out, outlen);
}

int P_systemToISO8859_15(const char* input, unsigned int n, char* out, unsigned int* outlen)
{
    return P_systemToUtf8(input, n, out, outlen, 0);
}

int P_asciiToEbcdic(char* /*text*/, unsigned int /*length*/, char* message)
{
    return Unsupported(message);
}

int P_ebcdicToAscii(char* /*text*/, unsigned int /*length*/, char* message)
{
    return Unsupported(message);
}
