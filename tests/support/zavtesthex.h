/*
 * Decoding pairs digits high half first and skips every character that is not a hex digit;
 * encoding gives lowercase without separators.
 */
#pragma once

#include <cctype>
#include <string>
#include <vector>

// Hexadecimal text to bytes and back, for known-answer tables in tests.
inline std::vector<unsigned char> zavHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    // -1 means no high digit is waiting, since 0 is a valid digit.
    int hi = -1;
    for (char c : hex)
    {
        if (isxdigit(static_cast<unsigned char>(c)) == 0)
        {
            continue; // spaces group the digits
        }
        int v = isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : (tolower(c) - 'a' + 10);
        if (hi < 0)
        {
            hi = v;
        }
        else
        {
            // "4f" gives 4 << 4 | 15, which is 0x4f.
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    // An unpaired last digit is dropped: "abc" gives only 0xab.
    return out;
}

inline std::string zavToHex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string zavToHex(const std::vector<unsigned char>& data)
{
    return zavToHex(data.data(), data.size());
}
