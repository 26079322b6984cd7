#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Read position over a byte range that never reads past its end: every read
// checks what is left first and, when it does not fit, fails and leaves the
// cursor where it was. Parsers of outside input read through this instead of
// indexing the raw buffer.
class CReadCursor
{
public:
    CReadCursor() = default;
    CReadCursor(const unsigned char* data, size_t size) : m_pData(data), m_uSize(data ? size : 0) {}

    size_t Remaining() const { return m_uSize - m_uPos; }
    size_t Position() const { return m_uPos; }
    bool Empty() const { return Remaining() == 0; }
    const unsigned char* Current() const { return m_pData + m_uPos; }

    bool ReadU8(uint8_t& value)
    {
        if (Remaining() < 1)
        {
            return false;
        }
        value = m_pData[m_uPos++];
        return true;
    }

    bool ReadU32BE(uint32_t& value)
    {
        if (Remaining() < 4)
        {
            return false;
        }
        const unsigned char* p = m_pData + m_uPos;
        value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        m_uPos += 4;
        return true;
    }

    // Copies n bytes out.
    bool ReadBytes(void* out, size_t n)
    {
        if (Remaining() < n)
        {
            return false;
        }
        if (n)
        {
            memcpy(out, m_pData + m_uPos, n);
        }
        m_uPos += n;
        return true;
    }

    bool Skip(size_t n)
    {
        if (Remaining() < n)
        {
            return false;
        }
        m_uPos += n;
        return true;
    }

    // Splits off the next n bytes as a cursor of their own and moves past them.
    bool Take(size_t n, CReadCursor& part)
    {
        if (Remaining() < n)
        {
            return false;
        }
        part = CReadCursor(m_pData + m_uPos, n);
        m_uPos += n;
        return true;
    }

private:
    const unsigned char* m_pData = nullptr;
    size_t m_uSize = 0;
    size_t m_uPos = 0;
};
