#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Whether a name field holds text as it is recorded there (zero after the
// text), compared word by word up to the word with the text's terminator.
// text must be readable for N bytes (a field of the same size). A text with
// no terminator within N bytes matches only with full = true, compared whole.
template <size_t N>
inline __attribute__((always_inline)) bool ZavFieldHoldsText(const char (&field)[N], const char* text, bool full)
{
    static_assert(N % 8 == 0, "whole words");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte of a word is its lowest");
    constexpr uint64_t kLow = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    for (size_t i = 0; i < N; i += 8)
    {
        uint64_t word = 0;
        uint64_t held = 0;
        std::memcpy(&word, text + i, 8);
        std::memcpy(&held, field + i, 8);
        // the lowest flagged byte is the text's first zero byte
        const uint64_t zero = (word - kLow) & ~word & kHigh;
        if (zero != 0)
            return ((word ^ held) & (zero ^ (zero - 1))) == 0;
        if (word != held)
            return false;
    }
    return full;
}

// Copies a name field's text, up to its terminator and at most N - 1 bytes,
// into a field of the same size, terminated; the bytes after the terminator
// within its word are written as zero, those after that word are left as
// they are. Word by word as above: names are short, and a measure and a copy
// call cost more. The length copied.
template <size_t N>
inline __attribute__((always_inline)) size_t ZavCopyFieldText(char (&to)[N], const char (&from)[N])
{
    static_assert(N % 8 == 0 && N >= 8, "whole words");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte of a word is its lowest");
    constexpr uint64_t kLow = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    for (size_t i = 0;; i += 8)
    {
        uint64_t word = 0;
        std::memcpy(&word, from + i, 8);
        // the last byte of the field ends the text whatever it holds
        if (i + 8 == N)
            word &= 0x00FFFFFFFFFFFFFFULL;
        const uint64_t zero = (word - kLow) & ~word & kHigh;
        if (zero == 0)
        {
            std::memcpy(to + i, &word, 8);
            continue;
        }
        word &= zero ^ (zero - 1);
        std::memcpy(to + i, &word, 8);
        return i + static_cast<size_t>(__builtin_ctzll(zero)) / 8;
    }
}
