/*
 * Moves through the bytes by one shared check in Take, which ReadU32 also uses.
 */
#include "cbodyreader.h"

bool CBodyReader::ReadU32(std::uint32_t& value)
{
    const unsigned char* p = nullptr;
    if (!Take(4, p))
    {
        return false;
    }
    // The bytes 00 00 01 02 give 258.
    value = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
            std::uint32_t{p[3]};
    return true;
}

bool CBodyReader::Take(std::size_t n, const unsigned char*& bytes)
{
    if (n > Remaining())
    {
        return false;
    }
    bytes = m_pData + m_offset;
    m_offset += n;
    return true;
}
