#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pstring.h"

// Read-only view of a private copy of a share image. Every read checks its
// offset and length against the copy's size with arithmetic that cannot
// wrap; a read that does not fit fails and leaves its output at zero or
// empty, so damaged counts and offsets never lead outside the copy.
class CShareImage
{
public:
    CShareImage(const unsigned char* data, size_t size) : m_pData(data), m_uSize(data != nullptr ? size : 0) {}

    size_t Size() const { return m_uSize; }
    // True when [offset, offset + length) lies inside the copy.
    bool Holds(unsigned long long offset, unsigned long long length) const
    {
        return offset <= m_uSize && length <= m_uSize - offset;
    }
    // True when count records of size bytes from offset lie inside.
    bool HoldsArray(unsigned long long offset, unsigned long long count, unsigned long long size) const
    {
        if (size != 0 && count > (static_cast<unsigned long long>(m_uSize) / size))
        {
            return false;
        }
        return Holds(offset, count * size);
    }
    uint32_t U32(unsigned long long offset) const
    {
        uint32_t value = 0;
        if (Holds(offset, 4))
        {
            memcpy(&value, m_pData + offset, 4);
        }
        return value;
    }
    uint16_t U16(unsigned long long offset) const
    {
        uint16_t value = 0;
        if (Holds(offset, 2))
        {
            memcpy(&value, m_pData + offset, 2);
        }
        return value;
    }
    uint8_t U8(unsigned long long offset) const { return Holds(offset, 1) ? m_pData[offset] : 0; }
    // The text of a field of fieldSize bytes: up to its first zero byte, or
    // the whole field when it has none.
    PString Text(unsigned long long offset, unsigned long long fieldSize) const
    {
        PString text;
        if (!Holds(offset, 0))
        {
            return text;
        }
        const unsigned long long room = m_uSize - offset < fieldSize ? m_uSize - offset : fieldSize;
        const void* zero = memchr(m_pData + offset, 0, static_cast<size_t>(room));
        const size_t length =
            zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - (m_pData + offset))
                            : static_cast<size_t>(room);
        text.Append(static_cast<unsigned int>(length), reinterpret_cast<const char*>(m_pData + offset));
        return text;
    }
    const unsigned char* At(unsigned long long offset) const { return Holds(offset, 0) ? m_pData + offset : nullptr; }

private:
    const unsigned char* m_pData;
    size_t m_uSize;
};
