/*
 * Converts integers between decimal text or raw host bytes and the fixed-width hexadecimal text an
 * integer token is made of. PreprocessIntegerToken and PostprocessIntegerToken pick a routine by
 * byte size. On the way in, that routine parses or copies the value, turns it big-endian and hands
 * it to ToHex; on the way out, FromHex, the swap back to host order and an optional decimal print
 * undo this. Parsing text of 2 and 4 byte integers does not check the range, so
 * CheckValidIntegerString has to come first. No state is kept between calls.
 */
#include "ptokeninteger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pbyteorder.h"
#include "pconvert.h"
#include "pnumber.h"

namespace
{
// info may be null: the text is then dropped, but the code still reaches the caller.
int Fail(stP_RETURNINFO* info, const char* text, int rc)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return rc;
}

// The N big-endian bytes of a value as 2N hex digits.
int ToHex(const unsigned char* bigEndian, unsigned int n, char* hex, unsigned int* hexLength,
          stP_RETURNINFO* info)
{
    // The largest value has 8 bytes, so 16 digits and one byte of room for a terminator.
    char digits[17];
    unsigned int length = sizeof(digits);
    const int rc = P_buffer2asciihex(bigEndian, n, digits, &length);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int hex string", rc);
    }
    std::memcpy(hex, digits, 2 * n);
    // Because of this terminator hex needs 2n + 1 bytes, though the length leaves it out: bytes 01
    // 02 give "0102" and length 4.
    hex[2 * n] = 0;
    *hexLength = 2 * n;
    return 1;
}

// Reverse of ToHex: takes exactly 2n digits of either letter case and gives n bytes, still
// big-endian. The caller's bytes are written only after the conversion has succeeded, and
// byteLength may be null.
int FromHex(const char* hex, unsigned int hexLength, unsigned int n, unsigned char* bytes,
            unsigned int* byteLength, stP_RETURNINFO* info)
{
    unsigned char buffer[8];
    unsigned int length = sizeof(buffer);
    if (hex == nullptr || hexLength != 2 * n)
    {
        return Fail(info, "Failed to convert hex to int", -1);
    }
    // A character that is no hexadecimal digit ends in -1 here, before the conversion sees it.
    for (unsigned int i = 0; i < hexLength; ++i)
    {
        const char c = hex[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
        {
            return Fail(info, "Failed to convert hex to int", -1);
        }
    }
    const int rc = P_asciihex2buffer(hex, hexLength, buffer, &length);
    if (rc != 1)
    {
        // A 0 is turned into -1 so that it can't be confused with the 0 PostprocessIntegerToken
        // gives for an unsupported size.
        return Fail(info, "Failed to convert hex to int", rc == 0 ? -1 : rc);
    }
    std::memcpy(bytes, buffer, n);
    if (byteLength != nullptr)
    {
        *byteLength = length;
    }
    return 1;
}

// strtoll skips leading blanks, stops at the first character that is no digit and yields 0 if it
// finds no number, so the result is 1 whatever the text holds.
int TextValue(const unsigned char* value, long long* out)
{
    const char* text = reinterpret_cast<const char*>(value);
    *out = std::strtoll(text, nullptr, 10);
    return 1;
}
} // namespace

int CheckIntegerSize(unsigned int length, int integerSize, stP_RETURNINFO* info)
{
    // The sign is tested before the cast, since -1 as unsigned would be 4294967295 and could equal
    // a length.
    if (integerSize < 0 || length != unsigned(integerSize))
    {
        return Fail(info, "Invalid input size", -1);
    }
    return 1;
}

// Parses to 64 bits first and narrows afterwards. The order of the tests matters: sizes 2 and 4
// treat an overflow of the parser as outside their own range, so the message names the limits of
// that size, and -18 gets the 8-byte message only for the remaining sizes. For example, 40000
// fails for size 2 and passes for size 4.
int CheckValidIntegerString(const char* text, int integerSize, stP_RETURNINFO* info)
{
    long long value = 0;
    const int rc = P_atoi8(text, &value);
    if (rc == -1 || rc == 0)
    {
        return Fail(info, "Integer input error. Only digits allowed\n", -43);
    }
    if (integerSize == 2 && (rc != 1 || value < -32768 || value > 32767))
    {
        return Fail(info, "Integer input out of range. Valid values are -32768 to 32767\n", -43);
    }
    if (integerSize == 4 && (rc != 1 || value < -2147483648LL || value > 2147483647LL))
    {
        return Fail(info, "Integer input out of range. Valid values are -2147483648 to 2147483647\n", -43);
    }
    if (rc == -18)
    {
        return Fail(
            info,
            "Integer input out of range. Valid values are -9223372036854775808 to 9223372036854775807\n",
            -43);
    }
    return rc;
}

int PreprocessInt2(const unsigned char* value, unsigned int /*length*/, char* hex, unsigned int* hexLength,
                   unsigned int dataType, stP_RETURNINFO* info)
{
    unsigned short v = 0;
    if (dataType == 4)
    {
        // Copied bytewise, so value needs no particular alignment.
        std::memcpy(&v, value, 2);
    }
    else if (dataType == 0)
    {
        long long parsed = 0;
        TextValue(value, &parsed);
        // Keeps the low 16 bits, which is the two's complement form of a negative number: -2
        // becomes 0xFFFE and leaves as "FFFE".
        v = static_cast<unsigned short>(parsed);
    }
    else
    {
        return -9;
    }
    const int rc = P_toBigEndianUi2(&v);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int to bigendian", rc);
    }
    return ToHex(reinterpret_cast<const unsigned char*>(&v), 2, hex, hexLength, info);
}

int PreprocessInt4(const unsigned char* value, unsigned int /*length*/, char* hex, unsigned int* hexLength,
                   unsigned int dataType, stP_RETURNINFO* info)
{
    int v = 0;
    if (dataType == 4)
    {
        std::memcpy(&v, value, 4);
    }
    else if (dataType == 0)
    {
        long long parsed = 0;
        TextValue(value, &parsed);
        // Going through unsigned keeps the low 32 bits; -2 becomes 0xFFFFFFFE and leaves as
        // "FFFFFFFE".
        v = static_cast<int>(static_cast<unsigned int>(parsed));
    }
    else
    {
        return -9;
    }
    const int rc = P_toBigEndianI4(&v);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int to bigendian", rc);
    }
    return ToHex(reinterpret_cast<const unsigned char*>(&v), 4, hex, hexLength, info);
}

// Unlike the 2 and 4 byte routines, this one parses text with P_atoi8 and checks its result, so
// malformed or overflowing text fails here even without an earlier check.
int PreprocessInt8(const unsigned char* value, unsigned int /*length*/, char* hex, unsigned int* hexLength,
                   unsigned int dataType, stP_RETURNINFO* info)
{
    long long v = 0;
    if (dataType == 4)
    {
        std::memcpy(&v, value, 8);
    }
    else if (dataType == 0)
    {
        const int rc = P_atoi8(reinterpret_cast<const char*>(value), &v);
        if (rc != 1)
        {
            return Fail(info, "Integer input error. Only digits allowed\n", rc == 0 ? -43 : rc);
        }
    }
    else
    {
        return -9;
    }
    const int rc = P_toBigEndianI8(&v);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int to bigendian", rc);
    }
    return ToHex(reinterpret_cast<const unsigned char*>(&v), 8, hex, hexLength, info);
}

// The length is not used by the routines behind this, so for data type 0 the text itself has to be
// terminated.
int PreprocessIntegerToken(const unsigned char* value, unsigned int length, char* hex,
                           unsigned int* hexLength, int integerSize, unsigned int dataType,
                           stP_RETURNINFO* info)
{
    if (value == nullptr || hex == nullptr || hexLength == nullptr)
    {
        return -1;
    }
    switch (integerSize)
    {
    case 2:
        return PreprocessInt2(value, length, hex, hexLength, dataType, info);
    case 4:
        return PreprocessInt4(value, length, hex, hexLength, dataType, info);
    case 8:
        return PreprocessInt8(value, length, hex, hexLength, dataType, info);
    default:
        return 1;
    }
}

// bytes is filled even when text is asked for, first in big-endian and then in host order, so it
// needs room for the integer with either data type.
int PostprocessInt2(const char* hex, unsigned int hexLength, unsigned char* bytes, unsigned int* byteLength,
                    char* text, unsigned int* textLength, unsigned int dataType, stP_RETURNINFO* info)
{
    int rc = FromHex(hex, hexLength, 2, bytes, byteLength, info);
    if (rc != 1)
    {
        return rc;
    }
    unsigned short v = 0;
    std::memcpy(&v, bytes, 2);
    rc = P_fromBigEndianUi2(&v);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int from bigendian", rc);
    }
    std::memcpy(bytes, &v, 2);
    if (dataType != 0)
    {
        return 1;
    }
    // The cast to short brings the sign back: 0xFFFE prints as -2, where the unsigned value would
    // print as 65534.
    const int n = std::snprintf(text, 64, "%d", static_cast<int>(static_cast<short>(v)));
    *textLength = static_cast<unsigned int>(n);
    return 1;
}

int PostprocessInt4(const char* hex, unsigned int hexLength, unsigned char* bytes, unsigned int* byteLength,
                    char* text, unsigned int* textLength, unsigned int dataType, stP_RETURNINFO* info)
{
    int rc = FromHex(hex, hexLength, 4, bytes, byteLength, info);
    if (rc != 1)
    {
        return rc;
    }
    int v = 0;
    std::memcpy(&v, bytes, 4);
    rc = P_fromBigEndianI4(&v);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int from bigendian", rc);
    }
    std::memcpy(bytes, &v, 4);
    // For raw output the work ends here, and text and textLength stay as they were.
    if (dataType != 0)
    {
        return 1;
    }
    rc = P_i4toa(v, text, 64);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int to string", rc);
    }
    *textLength = static_cast<unsigned int>(std::strlen(text));
    return 1;
}

int PostprocessInt8(const char* hex, unsigned int hexLength, unsigned char* bytes, unsigned int* byteLength,
                    char* text, unsigned int* textLength, unsigned int dataType, stP_RETURNINFO* info)
{
    int rc = FromHex(hex, hexLength, 8, bytes, byteLength, info);
    if (rc != 1)
    {
        return rc;
    }
    long long v = 0;
    std::memcpy(&v, bytes, 8);
    rc = P_fromBigEndianI8(&v);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int from bigendian", rc);
    }
    std::memcpy(bytes, &v, 8);
    if (dataType != 0)
    {
        return 1;
    }
    // The longest result, -9223372036854775808, takes 20 characters and a terminator, so 64 bytes
    // suffice.
    rc = P_i8toa(v, text, 64);
    if (rc != 1)
    {
        return Fail(info, "Failed to convert int to string", rc);
    }
    *textLength = static_cast<unsigned int>(std::strlen(text));
    return 1;
}

int PostprocessIntegerToken(const char* hex, unsigned int hexLength, unsigned char* bytes,
                            unsigned int* byteLength, int integerSize, char* text, unsigned int* textLength,
                            unsigned int dataType, stP_RETURNINFO* info)
{
    // hex is not tested here because FromHex does it, and byteLength is optional.
    if (bytes == nullptr || text == nullptr || textLength == nullptr)
    {
        return -1;
    }
    switch (integerSize)
    {
    case 2:
        return PostprocessInt2(hex, hexLength, bytes, byteLength, text, textLength, dataType, info);
    case 4:
        return PostprocessInt4(hex, hexLength, bytes, byteLength, text, textLength, dataType, info);
    case 8:
        return PostprocessInt8(hex, hexLength, bytes, byteLength, text, textLength, dataType, info);
    default:
        // An unsupported size is neither success nor a negative code here, so callers have to
        // compare with 1.
        return 0;
    }
}
