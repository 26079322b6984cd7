/*
 * Lays out token files byte by byte, so that a test can set header fields and parts independently.
 * Blob wraps Content, and stTokenFile joins encoded elements and blobs behind a 68-byte header
 * when Bytes() is called. Nothing is validated here, so inconsistent files can be built as well.
 */
#pragma once

// Builders of token files and "SLTF" blobs for the tests.

#include <cstdint>
#include <numeric>
#include <vector>

#include "cbytebuffer.h"
#include "ctokenelementrecord.h"
#include "ptokencodebook.h"

namespace tokentest
{
// Appends the high byte first: 0x01020304 becomes 01 02 03 04.
inline void PutU32(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// Serialised content: width, count, entries.
inline std::vector<unsigned char> Content(uint32_t width, const std::vector<uint32_t>& values)
{
    std::vector<unsigned char> out;
    PutU32(out, width);
    PutU32(out, static_cast<uint32_t>(values.size()));
    for (uint32_t v : values)
    {
        PutU32(out, v);
    }
    return out;
}

// Buffer form with the "SLTF" head.
inline std::vector<unsigned char> Blob(uint32_t width, const std::vector<uint32_t>& values)
{
    std::vector<unsigned char> content = Content(width, values);
    std::vector<unsigned char> out = {'S', 'L', 'T', 'F'};
    PutU32(out, 2);
    // Counts the content without the 12 head bytes: ten entries give 8 + 10 * 4 = 48, in a blob of
    // 60 bytes.
    PutU32(out, static_cast<uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A permutation of 0..n-1 that is not the identity.
inline std::vector<uint32_t> Reversed(uint32_t n)
{
    std::vector<uint32_t> values(n);
    // Filling through reverse iterators puts 0 in the last place, so n = 4 gives 3, 2, 1, 0. It
    // takes an n of at least 2 to differ from the identity.
    std::iota(values.rbegin(), values.rend(), 0u);
    return values;
}

inline std::vector<unsigned char> Encoded(const CTokenElementRecord& record)
{
    CByteBuffer out;
    CError error;
    record.Encode(out, error);
    return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetCount());
}

struct stTokenFile
{
    uint32_t m_ui4Version = 3;
    std::vector<unsigned char> m_element;
    // Written to the header as it stands, not worked out from m_books, unlike the element sizes
    // and the book counts.
    uint32_t m_ui4BookSize = 0;
    std::vector<std::vector<unsigned char>> m_books;
    std::vector<unsigned char> m_ivElement;
    uint32_t m_ui4IvBookSize = 0;
    std::vector<std::vector<unsigned char>> m_ivBooks;

    std::vector<unsigned char> Bytes() const
    {
        const char magic[] = "Jex TOKEN FILE";
        std::vector<unsigned char> out(magic, magic + 14);
        // The magic is copied without its terminating zero, then padded from 14 to 16 bytes, which
        // puts the version at offset 16.
        out.resize(16, 0);
        PutU32(out, m_ui4Version);
        // Zeros fill offsets 20 to 39; the seven numbers that follow take 40 to 67, and the
        // element starts at 68.
        out.resize(40, 0);
        PutU32(out, 0);
        PutU32(out, static_cast<uint32_t>(m_element.size()));
        PutU32(out, m_ui4BookSize);
        PutU32(out, static_cast<uint32_t>(m_books.size()));
        PutU32(out, static_cast<uint32_t>(m_ivElement.size()));
        PutU32(out, m_ui4IvBookSize);
        PutU32(out, static_cast<uint32_t>(m_ivBooks.size()));
        out.insert(out.end(), m_element.begin(), m_element.end());
        // Blobs follow one another with no separator, so their order in the vector is their order
        // in the file.
        for (const auto& b : m_books)
        {
            out.insert(out.end(), b.begin(), b.end());
        }
        out.insert(out.end(), m_ivElement.begin(), m_ivElement.end());
        for (const auto& b : m_ivBooks)
        {
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    CByteBuffer Buffer() const
    {
        const std::vector<unsigned char> b = Bytes();
        return CByteBuffer(b.data(), static_cast<unsigned int>(b.size()));
    }
};
} // namespace tokentest
