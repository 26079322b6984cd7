#pragma once

#include <cstddef>
#include <cstdint>

// Read cursor over a borrowed byte range: it knows how much is left and
// refuses to read past the end. Lengths are compared with what remains, so
// no offset arithmetic can wrap.
class CBodyReader
{
public:
    CBodyReader(const unsigned char* data, std::size_t size)
        : m_pData(data), m_size(data ? size : 0), m_offset(0)
    {
    }

    std::size_t Remaining() const { return m_size - m_offset; }
    std::size_t Offset() const { return m_offset; }

    // A 32-bit big-endian number; false, nothing consumed, when fewer than 4 bytes remain.
    bool ReadU32(std::uint32_t& value);
    // Points `bytes` at the next n bytes and consumes them; false, nothing
    // consumed, when fewer than n remain.
    bool Take(std::size_t n, const unsigned char*& bytes);

private:
    const unsigned char* m_pData;
    std::size_t m_size;
    std::size_t m_offset;
};
