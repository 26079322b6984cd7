/*
 * Converts between UTF-16 and UTF-8 in one pass, a code point at a time. Each step decodes and
 * checks the next sequence, encodes it and gives the bytes to BoundedWriter, which does the
 * counting and the capacity checks. A negative input length runs the same loop with no output, so
 * the size asked for and the size written come from the same code. An invalid sequence ends the
 * work at once and leaves *outlen as the caller set it.
 */
#include "punicode.h"

#include <cstring>

#include <utf8proc.h>

namespace
{
// Given for bad UTF-8 input only; bad UTF-16 input gives 0.
const int kInvalidUtf8 = -58;

// Each surrogate range has 1024 values, so each half of a pair carries ten bits.
bool IsHighSurrogate(unsigned int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(unsigned int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

unsigned int ReadUnit(const unsigned char* at)
{
    // Copied with memcpy because a byte pointer need not be aligned for a 16-bit read.
    unsigned short unit;
    memcpy(&unit, at, sizeof(unit));
    return unit;
}

// Writes into the output only while it fits; counts the bytes either way.
class BoundedWriter
{
public:
    BoundedWriter(unsigned char* out, unsigned int capacity) : m_out(out), m_capacity(capacity) {}

    // After the first piece that does not fit, nothing more is written, even if a smaller piece
    // would. With capacity 4 and pieces of 3, 2 and 1 bytes, only the first is stored and the
    // count ends at 6. Testing m_fits first also keeps the subtraction from wrapping once the
    // count has passed the capacity.
    void Put(const void* bytes, unsigned int n)
    {
        // While everything fitted, the count is within the capacity.
        if (m_fits && m_out != nullptr && n <= m_capacity - m_count)
        {
            memcpy(m_out + m_count, bytes, n);
        }
        else
        {
            m_fits = false;
        }
        m_count += n;
    }
    bool Fits() const { return m_fits; }
    unsigned int Count() const
    {
        // Stops at the largest 32-bit value; a plain cast would wrap to a small, wrong size.
        return m_count > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(m_count);
    }

private:
    unsigned char* m_out;
    unsigned long long m_capacity;
    unsigned long long m_count = 0;
    bool m_fits = true;
};

bool ArgumentsValid(const unsigned char* input, int inlen, const unsigned char* output, unsigned int* outlen,
                    unsigned int capacity, const char* message)
{
    // A null output with capacity 0 passes: a positive input length then converts in full, stores
    // nothing and ends in -16 with the size.
    return input != nullptr && inlen != 0 && !(output == nullptr && capacity != 0) && outlen != nullptr &&
           message != nullptr;
}

// Only a whole zero unit ends the input; the zero byte inside 0x0041 does not. The caller must
// supply that terminator, as no other limit applies.
size_t Utf16UnitsToTerminator(const unsigned char* input)
{
    size_t units = 0;
    while (ReadUnit(input + 2 * units) != 0)
    {
        ++units;
    }
    return units;
}

// Code point of the unit (or pair) at index i of count units; advances i.
// -1 for a surrogate that does not form a pair inside the input.
long NextUtf16CodePoint(const unsigned char* input, size_t count, size_t& i)
{
    const unsigned int first = ReadUnit(input + 2 * i);
    if (!IsHighSurrogate(first) && !IsLowSurrogate(first))
    {
        ++i;
        return static_cast<long>(first);
    }
    // The index test comes before the second read, so a high surrogate in last place never leads
    // past the input.
    if (!IsHighSurrogate(first) || i + 1 >= count)
    {
        return -1;
    }
    const unsigned int second = ReadUnit(input + 2 * (i + 1));
    if (!IsLowSurrogate(second))
    {
        return -1;
    }
    // The index moves only after both halves have passed. Example: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    i += 2;
    return 0x10000L + ((static_cast<long>(first) - 0xD800) << 10) + (static_cast<long>(second) - 0xDC00);
}
} // namespace

int P_Utf16ToUtf8(const unsigned char* input, int inlen, unsigned char* output, unsigned int* outlen,
                  unsigned int capacity, char* message)
{
    if (!ArgumentsValid(input, inlen, output, outlen, capacity, message))
    {
        return -1;
    }
    const bool sizeMode = inlen < 0;
    if (!sizeMode && inlen % 2 != 0)
    {
        return 0;
    }
    const size_t count = sizeMode ? Utf16UnitsToTerminator(input) : static_cast<size_t>(inlen) / 2;
    // Size mode drops the caller's output as well, so nothing is written even when a buffer was
    // passed.
    BoundedWriter writer(sizeMode ? nullptr : output, sizeMode ? 0 : capacity);
    for (size_t i = 0; i < count;)
    {
        const long cp = NextUtf16CodePoint(input, count, i);
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t n =
            cp < 0 ? 0 : utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), encoded);
        // One test catches both a broken surrogate pair, turned into 0 above, and a code point
        // utf8proc refuses to encode.
        if (n <= 0)
        {
            return 0;
        }
        writer.Put(encoded, static_cast<unsigned int>(n));
    }
    *outlen = writer.Count();
    if (sizeMode || !writer.Fits())
    {
        return -16;
    }
    return 1;
}

int P_Utf8ToUtf16(const unsigned char* input, int inlen, unsigned char* output, unsigned int* outlen,
                  unsigned int capacity, char* message)
{
    if (!ArgumentsValid(input, inlen, output, outlen, capacity, message))
    {
        return -1;
    }
    const bool sizeMode = inlen < 0;
    const size_t total = sizeMode ? strlen(reinterpret_cast<const char*>(input)) : static_cast<size_t>(inlen);
    BoundedWriter writer(sizeMode ? nullptr : output, sizeMode ? 0 : capacity);
    for (size_t pos = 0; pos < total;)
    {
        utf8proc_int32_t cp = 0;
        // Only the rest of the input: a sequence cut by its end is invalid.
        const utf8proc_ssize_t used =
            utf8proc_iterate(input + pos, static_cast<utf8proc_ssize_t>(total - pos), &cp);
        if (used <= 0 || cp < 0)
        {
            return kInvalidUtf8;
        }
        pos += static_cast<size_t>(used);
        // 0x1F600 becomes D83D DE00. The low half can be masked from cp directly, since
        // subtracting 0x10000 leaves the lower ten bits alone.
        if (cp > 0xFFFF)
        {
            const unsigned short pair[2] = {static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10)),
                                            static_cast<unsigned short>(0xDC00 + (cp & 0x3FF))};
            // Both halves go in as one piece, so a full buffer never ends in half a pair.
            writer.Put(pair, sizeof(pair));
        }
        else
        {
            const auto unit = static_cast<unsigned short>(cp);
            writer.Put(&unit, sizeof(unit));
        }
    }
    if (sizeMode)
    {
        *outlen += writer.Count();
        return -16;
    }
    *outlen = writer.Count();
    return writer.Fits() ? 1 : -16;
}
