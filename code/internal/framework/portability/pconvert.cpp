/*
 * Turns bytes into hexadecimal or base64 text and back. The hexadecimal calls take the capacity
 * from *outlen and overwrite it with the count; the base64 calls take it as cap and use *outlen
 * for output alone. Base64 runs group by group: the helpers handle one group, while the outer
 * functions check the room and move the positions. Since the text written has no terminator, a
 * caller must go by the count.
 */
#include "pconvert.h"

#include <cstring>

namespace
{
const char kHexDigits[] = "0123456789ABCDEF";

// Index of a base64 character, -1 for anything outside the alphabet
// ("=" and the zero byte included).
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
    {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z')
    {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9')
    {
        return c - '0' + 52;
    }
    if (c == '+')
    {
        return 62;
    }
    if (c == '/')
    {
        return 63;
    }
    return -1;
}

unsigned int Base64Size(unsigned int n)
{
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters. n + 2 must
    // not wrap, which the limit in P_encodebase64 ensures.
    return ((n + 2) / 3) * 4;
}
} // namespace

int P_hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

const char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int P_buffer2hex(const unsigned char* data, unsigned int n, char* out, unsigned int* outlen)
{
    // Halving the capacity instead of doubling n keeps the test right for an n whose double would
    // overflow.
    if (data == nullptr || out == nullptr || outlen == nullptr || n == 0 || *outlen / 2 < n)
    {
        return -1;
    }
    for (unsigned int i = 0; i < n; ++i)
    {
        out[2 * i] = kHexDigits[data[i] >> 4];
        out[2 * i + 1] = kHexDigits[data[i] & 0x0F];
    }
    *outlen = 2 * n;
    return 1;
}

int P_buffer2asciihex(const unsigned char* data, unsigned int n, char* out, unsigned int* outlen)
{
    return P_buffer2hex(data, n, out, outlen);
}

int ax2i(const char* text, unsigned int maxlen)
{
    if (text == nullptr)
    {
        return 0;
    }
    int value = 0;
    // Four digits at most keep the value within 0 to 65535. "1F" gives 1, then 1 * 16 + 15 = 31.
    for (unsigned int i = 0; i < maxlen && i < 4 && text[i] != 0; ++i)
    {
        const int digit = P_hexDigitValue(text[i]);
        if (digit < 0)
        {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

int ax2i_ascii(const char* text, unsigned int maxlen)
{
    return ax2i(text, maxlen);
}

int P_hex2buffer(const char* text, unsigned int n, unsigned char* out, unsigned int* outlen)
{
    if (text == nullptr || out == nullptr || outlen == nullptr || n == 0 || *outlen < n / 2)
    {
        return -1;
    }
    const unsigned int bytes = n / 2;
    memset(out, 0, bytes);
    for (unsigned int i = 0; i < bytes; ++i)
    {
        out[i] = static_cast<unsigned char>(ax2i(text + 2 * i, 2));
    }
    *outlen = bytes;
    // An odd n still converts its full pairs and sets *outlen, leaving out the last character:
    // "ABC" writes 0xAB, sets 1 and returns 0.
    return (n % 2 == 0) ? 1 : 0;
}

int P_asciihex2buffer(const char* text, unsigned int n, unsigned char* out, unsigned int* outlen)
{
    return P_hex2buffer(text, n, out, outlen);
}

int P_encodehelper(char* out4, const unsigned char* data, unsigned int count)
{
    const unsigned int b0 = data[0];
    // count decides what is read, so data needs no bytes beyond it. The single byte 0x4D becomes
    // the bits 0x4D0000, whose first two 6-bit parts are 19 and 16, hence "TQ==".
    const unsigned int b1 = count > 1 ? data[1] : 0;
    const unsigned int b2 = count > 2 ? data[2] : 0;
    const unsigned int bits = (b0 << 16) | (b1 << 8) | b2;
    out4[0] = base64_table[(bits >> 18) & 0x3F];
    out4[1] = base64_table[(bits >> 12) & 0x3F];
    out4[2] = count > 1 ? base64_table[(bits >> 6) & 0x3F] : '=';
    out4[3] = count > 2 ? base64_table[bits & 0x3F] : '=';
    return 1;
}

int P_encodebase64(char* out, unsigned int cap, const unsigned char* data, unsigned int n,
                   unsigned int* outlen)
{
    // Keeps the size within 32 bits: at the limit, 3221225467 bytes make 1073741823 groups and
    // 4294967292 characters.
    if (outlen == nullptr || n > 0xFFFFFFFFu / 4 * 3 - 2)
    {
        return -1;
    }
    const unsigned int needed = Base64Size(n);
    if (out == nullptr && cap == 0)
    {
        *outlen = needed;
        return 1;
    }
    if (out == nullptr || data == nullptr || cap == 0 || cap < needed)
    {
        return -1;
    }
    unsigned int written = 0;
    for (unsigned int i = 0; i < n; i += 3)
    {
        const unsigned int left = n - i;
        P_encodehelper(out + written, data + i, left < 3 ? left : 3);
        written += 4;
    }
    *outlen = written;
    return 1;
}

int P_decodehelper(unsigned char* out3, const char* group, unsigned int* count)
{
    *count = 0;
    if (group[0] == '=')
    {
        return 1;
    }
    // A byte takes six bits from the first character and two from the second, so a group cannot
    // end here.
    if (group[1] == '=')
    {
        return 0;
    }
    const int v0 = Base64Value(group[0]);
    const int v1 = Base64Value(group[1]);
    if (v0 < 0 || v1 < 0)
    {
        return 0;
    }
    // "TQ==" gives (19 << 2) | (16 >> 4) = 77, which is 0x4D. *count rises with each finished
    // byte, so a bad character further on does not lose the bytes before it.
    out3[0] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
    *count = 1;
    if (group[2] == '=')
    {
        return 1;
    }
    const int v2 = Base64Value(group[2]);
    if (v2 < 0)
    {
        return 0;
    }
    out3[1] = static_cast<unsigned char>(((v1 & 0x0F) << 4) | (v2 >> 2));
    *count = 2;
    if (group[3] == '=')
    {
        return 1;
    }
    const int v3 = Base64Value(group[3]);
    if (v3 < 0)
    {
        return 0;
    }
    out3[2] = static_cast<unsigned char>(((v2 & 0x03) << 6) | v3);
    *count = 3;
    return 1;
}

int P_decodebase64(unsigned char* out, unsigned int cap, const char* text, unsigned int n,
                   unsigned int* outlen)
{
    if (outlen == nullptr)
    {
        return -1;
    }
    if (out == nullptr && cap == 0)
    {
        *outlen = n;
        return 1;
    }
    // cap is held against n, not against the smaller decoded size: 4 characters need a cap of 4
    // although they yield at most 3 bytes.
    if (out == nullptr || text == nullptr || cap == 0 || cap < n)
    {
        return -1;
    }
    *outlen = 0;
    unsigned int pos = 0;
    // A zero byte at the start of a group ends the text with success, so n may be larger than the
    // text.
    while (pos < n && text[pos] != 0)
    {
        if (n - pos < 4)
        {
            // A group cut short by the end of the text.
            return 0;
        }
        unsigned int produced = 0;
        const int rc = P_decodehelper(out + *outlen, text + pos, &produced);
        *outlen += produced;
        if (rc != 1)
        {
            return 0;
        }
        pos += 4;
    }
    return 1;
}
