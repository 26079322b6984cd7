/*
 * Replaces characters by table lookup: a window of a few characters is read as a number, that
 * number indexes a codebook, and the entry is written back over the window. The entry functions
 * check pointers, sizes and codebooks, copy the input to the output with Start and then let the
 * Impl functions work in place. Longer values are covered by overlapping windows, walked forwards
 * and then backwards, so a change at one end can reach the other. Zero-free decimals and date
 * parts compute their index differently. The only shared state is a set of digit maps, built on
 * first use and read-only afterwards.
 */
#include "ptokenslt.h"

#include <vector>

#include "pcalendar.h"

namespace
{
// Fixed character <-> digit mappings of each base; built once.
struct stDigitMap
{
    // Indexed by character; the digit is below the base, which keeps window indexes in range.
    unsigned char m_abToDigit[256];
    // Indexed by digit; only entries below the base are read.
    unsigned char m_abToChar[256];
};

void BuildMap(unsigned int base, stDigitMap& map)
{
    for (unsigned int c = 0; c < 256; ++c)
    {
        unsigned int d = 0;
        if (base == 10)
        {
            d = (c >= '0' && c <= '9') ? c - '0' : 0;
        }
        else if (base == 16)
        {
            // 'A' is 65, so subtracting 55 gives 10, and 'F' gives 15.
            d = c <= '9' ? (c >= '0' ? c - '0' : 0) : c - 55;
        }
        else if (base == 26 || base == 52)
        {
            // One formula serves both bases: in base 26 a lower-case letter gets 26 or more and is
            // set to 0 below.
            d = (c >= 'A' && c <= 'Z')   ? c - 'A'
                : (c >= 'a' && c <= 'z') ? c - 'a' + 26
                : (c >= '0' && c <= '9') ? c - '0'
                                         : 0;
        }
        else if (base == 94)
        {
            d = c >= 33 ? c - 33 : 0;
        }
        else if (base == 191)
        {
            // 160 becomes 95 and 255 becomes 190, the highest digit of this base.
            d = (c >= 32 && c <= 126) ? c - 32 : c > 126 ? c - 65 : 0;
        }
        else
        {
            d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'Z') ? c - 'A' + 10
                : (c >= 'a' && c <= 'z') ? c - 'a' + 36
                                         : 0;
        }
        // A character outside the alphabet must never index past a codebook.
        map.m_abToDigit[c] = static_cast<unsigned char>(d < base ? d : 0);
    }
    for (unsigned int d = 0; d < 256; ++d)
    {
        unsigned int c = 0;
        if (base == 10 || base == 16)
        {
            c = d < 10 ? '0' + d : 'A' + d - 10;
        }
        else if (base == 26 || base == 52)
        {
            c = d < 26 ? 'A' + d : 'a' + d - 26;
        }
        else if (base == 94)
        {
            c = d + 33;
        }
        else if (base == 191)
        {
            c = d < 95 ? d + 32 : d + 65;
        }
        else
        {
            c = d < 10 ? '0' + d : d < 36 ? 'A' + d - 10 : 'a' + d - 36;
        }
        map.m_abToChar[d] = static_cast<unsigned char>(c);
    }
}

// The static local is initialized once, even with several threads calling. Maps are indexed by the
// base itself, so slots 0 and 1 stay unused, and a base outside 2 to 256 gets the map of 62.
const stDigitMap& MapOf(unsigned int base)
{
    static const std::vector<stDigitMap> s_maps = []
    {
        std::vector<stDigitMap> maps(257);
        for (unsigned int b = 2; b <= 256; ++b)
        {
            BuildMap(b, maps[b]);
        }
        return maps;
    }();
    return s_maps[base <= 256 && base >= 2 ? base : 62];
}

// Same lookup as Window with width and base known at compile time; a change to one belongs in the
// other as well.
template <unsigned int W, unsigned int BASE>
inline void WindowOf(unsigned char* s, const stDigitMap& map, const uint32_t* values)
{
    uint32_t index = 0;
    for (unsigned int i = 0; i < W; ++i)
    {
        index = index * BASE + map.m_abToDigit[s[i]];
    }
    uint32_t entry = values[index];
    for (unsigned int i = W; i-- > 0;)
    {
        s[i] = map.m_abToChar[entry % BASE];
        entry /= BASE;
    }
}

// The first character is the most significant digit. In base 10, "042" gives index 42; if the
// entry there is 917, the window becomes "917". values needs base to the power of w entries, which
// the callers check with Holds.
inline void Window(unsigned char* s, unsigned int w, unsigned int base, const stDigitMap& map,
                   const uint32_t* values)
{
    uint32_t index = 0;
    for (unsigned int i = 0; i < w; ++i)
    {
        index = index * base + map.m_abToDigit[s[i]];
    }
    uint32_t entry = values[index];
    // Filled from the right, because the remainder gives the lowest digit first; leading zeros are
    // thus kept.
    for (unsigned int i = w; i-- > 0;)
    {
        s[i] = map.m_abToChar[entry % base];
        entry /= base;
    }
}

// Windows 0, 1, .., n-1 then n-2 .. 0, window k at 2k (the last at L - w),
// codebook a for even k and b for odd k.
template <typename F> void Walk(unsigned int length, unsigned int w, F window)
{
    // Shorter input stays unchanged; without this exit the unsigned subtraction below would wrap.
    if (length < w)
    {
        return;
    }
    // For length 8 and width 3 this is 6 / 2 + 1 = 4 windows, at 0, 2, 4 and 5, and the way back
    // visits 4, 2 and 0. For length 3 it is a single window without a way back.
    const unsigned int n = (length - w + 1) / 2 + 1;
    auto at = [&](unsigned int k) { return k == n - 1 ? length - w : 2 * k; };
    for (unsigned int k = 0; k < n; ++k)
    {
        // The codebook follows the window number and not the position: in the example the window
        // at 5 is number 3 and so uses the odd codebook. Windows overlap and change the text in
        // place, so another order would give another token.
        window(at(k), (k & 1) == 0);
    }
    for (unsigned int k = n - 1; k-- > 0;)
    {
        window(at(k), (k & 1) == 0);
    }
}

void Passes(unsigned char* s, unsigned int length, unsigned int w, unsigned int base, const uint32_t* a,
            const uint32_t* b)
{
    const stDigitMap& map = MapOf(base);
    // Decimal windows are the hot case: constant divisors.
    if (base == 10 && w == 6)
    {
        Walk(length, w, [&](unsigned int at, bool even) { WindowOf<6, 10>(s + at, map, even ? a : b); });
    }
    else if (base == 10 && w == 3)
    {
        Walk(length, w, [&](unsigned int at, bool even) { WindowOf<3, 10>(s + at, map, even ? a : b); });
    }
    else
    {
        Walk(length, w, [&](unsigned int at, bool even) { Window(s + at, w, base, map, even ? a : b); });
    }
}

// 64 bits are ample for the widths used here: 256 to the power of 3 is 16777216.
uint64_t Power(unsigned int base, unsigned int w)
{
    uint64_t p = 1;
    for (unsigned int i = 0; i < w; ++i)
    {
        p *= base;
    }
    return p;
}

// Guards the unchecked lookups: an index made of w digits below the base is less than base to the
// power of w, so that many entries cover it.
bool Holds(const STP_TOKENCODEBOOK* book, uint64_t entries)
{
    return book != nullptr && book->values != nullptr && book->count >= entries;
}

int Fail(stP_RETURNINFO* info, const char* text, int rc)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return rc;
}

// The common start of every entry function: checks and the copy.
int Start(const void* codebook, unsigned int length, const unsigned char* input, unsigned int* outLength,
          unsigned char* output, stP_RETURNINFO* info)
{
    if (codebook == nullptr || input == nullptr || outLength == nullptr || output == nullptr)
    {
        return Fail(info, "Null input", -1);
    }
    if (*outLength < length)
    {
        return Fail(info, "Output buffer is too small", -16);
    }
    for (unsigned int i = 0; i < length; ++i)
    {
        output[i] = input[i];
    }
    *outLength = length;
    return 1;
}

uint32_t ReadDecimal(const unsigned char* s, unsigned int n)
{
    uint32_t v = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        v = v * 10 + ((s[i] >= '0' && s[i] <= '9') ? unsigned(s[i] - '0') : 0);
    }
    return v;
}

// Writes exactly n digits with leading zeros; higher digits of v are dropped.
void WriteDecimal(unsigned char* s, unsigned int n, uint32_t v)
{
    for (unsigned int i = n; i-- > 0;)
    {
        s[i] = static_cast<unsigned char>('0' + v % 10);
        v /= 10;
    }
}

// Rank of the zero-free digits s[0..n): digits below '1' count as '1'.
uint32_t RankOf(const unsigned char* s, unsigned int n)
{
    // Counts in base 9 with '1' as zero: "213" has the digits 1, 0 and 2, so its rank is 81 + 0 +
    // 2 = 83.
    uint32_t rank = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        const unsigned int d = (s[i] >= '1' && s[i] <= '9') ? unsigned(s[i] - '1') : 0;
        rank = rank * 9 + d;
    }
    return rank;
}

// The index is a rank, but the entry is written as an ordinary decimal number. Entries should be
// free of zeros, since the next overlapping window would rank a '0' like a '1'.
void DecimalWindow(unsigned char* s, unsigned int w, const uint32_t* values)
{
    WriteDecimal(s, w, values[RankOf(s, w)]);
}
} // namespace

// A single window needs only the first codebook. Like the other Impl functions, it relies on the
// entry function for the size check.
void P_SLT_2_1_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* /*b*/, unsigned int base)
{
    if (length >= 1)
    {
        Window(s, 1, base, MapOf(base), a->values);
    }
}

void P_SLT_2_2_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* /*b*/, unsigned int base)
{
    if (length >= 2)
    {
        Window(s, 2, base, MapOf(base), a->values);
    }
}

void P_SLT_2_3_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* b, unsigned int base)
{
    Passes(s, length, 3, base, a->values, b->values);
}

void P_SLT_2_6_Impl(unsigned char* s, unsigned int length, const STP_TOKENCODEBOOK* a,
                    const STP_TOKENCODEBOOK* b)
{
    Passes(s, length, 6, 10, a->values, b->values);
}

void P_SLT_DECIMAL_Impl(unsigned char* s, unsigned int length, const uint32_t* values)
{
    DecimalWindow(s, length, values);
}

void P_SLT_DECIMAL_GT6_Impl(unsigned char* s, unsigned int length, const uint32_t* values)
{
    if (length < 6)
    {
        return;
    }
    // Same positions as in Walk, but one codebook serves every window: length 9 gives 0, 2, 3 and
    // back over 2 and 0.
    const unsigned int n = (length - 6 + 1) / 2 + 1;
    auto at = [&](unsigned int k) { return k == n - 1 ? length - 6 : 2 * k; };
    for (unsigned int k = 0; k < n; ++k)
    {
        DecimalWindow(s + at(k), 6, values);
    }
    for (unsigned int k = n - 1; k-- > 0;)
    {
        DecimalWindow(s + at(k), 6, values);
    }
}

int P_SLT_RankTheValueForIndex(uint32_t value, uint32_t* rank)
{
    unsigned char digits[10];
    unsigned int n = 0;
    // The body runs at least once, so 0 counts as the single digit '0' and gets rank 0. Ten digits
    // hold any 32-bit value.
    do
    {
        digits[n++] = static_cast<unsigned char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 10);
    unsigned char ordered[10];
    // Division gave the lowest digit first, while RankOf expects the highest first.
    for (unsigned int i = 0; i < n; ++i)
    {
        ordered[i] = digits[n - 1 - i];
    }
    if (rank != nullptr)
    {
        *rank = RankOf(ordered, n);
    }
    return 1;
}

// Looks at the lowest n digits, at most 7. A value with fewer digits than n fails too, as its
// missing leading digits are zeros: 45 fails for n = 3.
int P_SLT_CheckNoZeroes(unsigned int n, uint32_t value)
{
    for (unsigned int i = 0; i < n && i < 7; ++i)
    {
        if (value % 10 == 0)
        {
            return 0;
        }
        value /= 10;
    }
    return 1;
}

int P_SLT_2_3(const STP_TOKENCODEBOOK* a, const STP_TOKENCODEBOOK* b, unsigned int length,
              const unsigned char* input, unsigned int* outLength, unsigned char* output, unsigned int base,
              unsigned int shortFlag, stP_RETURNINFO* info)
{
    const int rc = Start(a == nullptr || b == nullptr ? nullptr : a, length, input, outLength, output, info);
    if (rc != 1)
    {
        return rc;
    }
    if (base < 2 || base > 256)
    {
        return Fail(info, "Null input", -1);
    }
    // One window over the whole value, using codebook a only. Without the flag, one or two
    // characters come back as they were, with result 1.
    if (shortFlag == 1 && (length == 1 || length == 2))
    {
        if (!Holds(a, Power(base, length)))
        {
            return Fail(info, "Codebook too small for its windows", -1);
        }
        (length == 1 ? P_SLT_2_1_Impl : P_SLT_2_2_Impl)(output, length, a, b, base);
        return 1;
    }
    if (length >= 3 && (!Holds(a, Power(base, 3)) || !Holds(b, Power(base, 3))))
    {
        return Fail(info, "Codebook too small for its windows", -1);
    }
    P_SLT_2_3_Impl(output, length, a, b, base);
    return 1;
}

// With the same codebook on both sides, the alternation in Walk has no effect.
int P_SLT_1_3(const STP_TOKENCODEBOOK* codebook, unsigned int length, const unsigned char* input,
              unsigned int* outLength, unsigned char* output, unsigned int base, unsigned int shortFlag,
              stP_RETURNINFO* info)
{
    return P_SLT_2_3(codebook, codebook, length, input, outLength, output, base, shortFlag, info);
}

int P_SLT_2_6(const STP_TOKENCODEBOOK* a, const STP_TOKENCODEBOOK* b, unsigned int length,
              const unsigned char* input, unsigned int* outLength, unsigned char* output,
              unsigned int shortFlag, stP_RETURNINFO* info)
{
    const int rc = Start(a == nullptr || b == nullptr ? nullptr : a, length, input, outLength, output, info);
    if (rc != 1)
    {
        return rc;
    }
    if (shortFlag == 1 && length >= 1 && length <= 5)
    {
        // Lengths 3 to 5 are too short for a 6-digit window and use 3-digit ones. Codebook a then
        // needs 1000 entries, and b is checked only in this case because lengths 1 and 2 don't
        // read it.
        const unsigned int w = length <= 2 ? length : 3;
        if (!Holds(a, Power(10, w)) || (w == 3 && !Holds(b, 1000)))
        {
            return Fail(info, "Codebook too small for its windows", -1);
        }
        if (length == 1)
        {
            P_SLT_2_1_Impl(output, length, a, b, 10);
        }
        else if (length == 2)
        {
            P_SLT_2_2_Impl(output, length, a, b, 10);
        }
        else
        {
            P_SLT_2_3_Impl(output, length, a, b, 10);
        }
        return 1;
    }
    if (length >= 6 && (!Holds(a, 1000000) || !Holds(b, 1000000)))
    {
        return Fail(info, "Codebook too small for its windows", -1);
    }
    P_SLT_2_6_Impl(output, length, a, b);
    return 1;
}

int P_SLT_1_6(const STP_TOKENCODEBOOK* codebook, unsigned int length, const unsigned char* input,
              unsigned int* outLength, unsigned char* output, unsigned int shortFlag, stP_RETURNINFO* info)
{
    return P_SLT_2_6(codebook, codebook, length, input, outLength, output, shortFlag, info);
}

// The set holds one codebook per window width, with width 1 at index 0, so six are required even
// for short values.
int P_SLT_DECIMAL(const stTOKEN_CODEBOOK_SET* set, unsigned int length, const unsigned char* input,
                  unsigned int* outLength, unsigned char* output, unsigned int /*unused*/,
                  stP_RETURNINFO* info)
{
    const bool usable = set != nullptr && set->m_pCodeBooks != nullptr && set->m_ui4Count >= 6;
    const int rc = Start(usable ? set : nullptr, length, input, outLength, output, info);
    if (rc != 1)
    {
        return rc;
    }
    // Has to come before the index below, where length - 1 would wrap for an empty value.
    if (length == 0)
    {
        return 1;
    }
    // Four digits use codebook 3 with at least 9 to the power of 4 = 6561 entries; from six digits
    // on it is codebook 5 with 531441.
    const unsigned int book = length <= 6 ? length - 1 : 5;
    if (!Holds(&set->m_pCodeBooks[book], Power(9, book + 1)))
    {
        return Fail(info, "Codebook too small for its windows", -1);
    }
    if (length <= 6)
    {
        P_SLT_DECIMAL_Impl(output, length, set->m_pCodeBooks[book].values);
    }
    else
    {
        P_SLT_DECIMAL_GT6_Impl(output, length, set->m_pCodeBooks[5].values);
    }
    return 1;
}

// The caller picks the codebook to suit the part: length 4 is handled as a year, while lengths 2,
// 3 and 5 are indexed by their distance from offset. Other lengths are returned as copied, with
// result 1.
int P_SLT_DATETIME(const STP_TOKENCODEBOOK* codebook, unsigned int length, const unsigned char* input,
                   unsigned int* outLength, unsigned char* output, unsigned int offset, unsigned int leap,
                   stP_RETURNINFO* info)
{
    const int rc = Start(codebook != nullptr && codebook->values != nullptr ? codebook : nullptr, length,
                         input, outLength, output, info);
    if (rc != 1)
    {
        return rc;
    }
    if (length < 2 || length > 5)
    {
        return 1;
    }
    const uint32_t value = ReadDecimal(output, length);
    long long index = 0;
    if (length == 4)
    {
        // Years count from 600 within their kind, so a leap year maps to a leap year.
        if (value < 600)
        {
            return Fail(info, "Invalid date format", -43);
        }
        const long long leapYears = P_getNumLeapDays(600, value);
        // Leap years and common years are numbered separately from 0. If one leap year is counted
        // up to 601, that year gets (601 - 600 + 1) - 1 - 1 = 0 among the common years.
        index = (leap == 1 ? leapYears : (long long)(value - 600 + 1) - leapYears) - 1;
    }
    else
    {
        // Signed arithmetic lets a value below offset turn negative and be refused below; with
        // offset 1, "05" gives index 4 and "00" gives -1.
        index = (long long)value - offset;
    }
    if (index < 0 || index >= codebook->count)
    {
        return Fail(info, "Invalid date format", -43);
    }
    // The width of the part is kept, so an entry of 7 in a two-digit part is written as "07".
    WriteDecimal(output, length, codebook->values[index]);
    return 1;
}
