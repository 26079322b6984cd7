#pragma once

// Builds integration bodies field by field for tests: a 32-bit big-endian
// length, then the bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "cbytebuffer.h"

class IntegrationBody
{
public:
    // A field of the bytes of the text (no terminator).
    IntegrationBody& Text(const std::string& text)
    {
        Word(static_cast<std::uint32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    IntegrationBody& Bytes(const std::vector<unsigned char>& bytes)
    {
        Word(static_cast<std::uint32_t>(bytes.size()));
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // An integer field: length 4, then the value.
    IntegrationBody& Int(std::uint32_t value)
    {
        Word(4);
        return Word(value);
    }
    // A bare big-endian word, for length words that lie.
    IntegrationBody& Word(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
        {
            m_bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
        return *this;
    }
    IntegrationBody& Raw(const std::vector<unsigned char>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const std::vector<unsigned char>& Get() const { return m_bytes; }
    CByteBuffer Buffer() const
    {
        return CByteBuffer(m_bytes.data(), static_cast<unsigned int>(m_bytes.size()));
    }

private:
    std::vector<unsigned char> m_bytes;
};

inline std::vector<unsigned char> BufferBytes(const CByteBuffer& buffer)
{
    const unsigned char* data = buffer.GetData();
    return data ? std::vector<unsigned char>(data, data + buffer.GetCount()) : std::vector<unsigned char>();
}
