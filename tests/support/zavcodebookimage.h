/*
 * Collects token elements with their codebooks and serialises them into one byte image. Record()
 * makes a record with defaults, Add() stores it with its books, and At() lets a caller amend it
 * before Build(). Build() works on copies of the records: it writes the data blocks first,
 * deriving entry counts from the books, then BlockSize() turns those counts into offsets. The
 * formulas in BlockSize() must therefore agree byte for byte with what Append() wrote.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ptokencodebook.h"
#include "zavtokenprovider.h"

// Writes codebook share images the way the load-codebook service lays them
// out: the 16-byte header, the 652-byte records in load order, then each
// record's data block ({n, forward, n, inverse} per codebook) without gaps.
// Entry counts and data offsets follow the service's rules, so a reader
// that walks the image as published reads these the same way.
class CZavCodebookImage
{
public:
    // Holds the codebooks it is given and destroys them.
    struct Element
    {
        stTOKENELEMENT_SHM_RECORD m_record;
        std::vector<STP_TOKENCODEBOOK*> m_forward;
        std::vector<STP_TOKENCODEBOOK*> m_inverse;
        // Must be an index returned by Add(); a later element will do too, since Build() has all
        // data offsets before it looks this one up.
        int m_iIvElement = -1; // index of the IV element, -1 for none
    };

    CZavCodebookImage() = default;
    // A copy would hold the same codebook pointers, and both destructors would destroy them.
    CZavCodebookImage(const CZavCodebookImage&) = delete;
    CZavCodebookImage& operator=(const CZavCodebookImage&) = delete;
    ~CZavCodebookImage()
    {
        for (Element& e : m_elements)
        {
            for (auto* books : {&e.m_forward, &e.m_inverse})
            {
                for (STP_TOKENCODEBOOK*& b : *books)
                {
                    P_TokenDestroyCodeBook(&b, nullptr);
                }
            }
        }
    }

    static stTOKENELEMENT_SHM_RECORD Record(const std::string& name, unsigned int type, unsigned int tokenizer,
                                            const unsigned char* inputSet, const unsigned char* outputSet,
                                            unsigned int base)
    {
        stTOKENELEMENT_SHM_RECORD r;
        std::memset(&r, 0, sizeof(r));
        // Copying one byte less than the field into a zeroed record keeps the name terminated; a
        // longer name is cut.
        std::strncpy(r.m_szName, name.c_str(), sizeof(r.m_szName) - 1);
        r.m_ui4TokenType = type;
        r.m_ui4Tokenizer = tokenizer;
        std::memcpy(r.m_abInputSet, inputSet, 256);
        std::memcpy(r.m_abOutputSet, outputSet, 256);
        r.m_ui4Base = base;
        r.m_ui4MaxInputLength = 4096;
        r.m_ui1LengthPreserving = 1;
        r.m_ui1AllowSeparators = 1;
        r.m_ui4TokenRounds = 1;
        return r;
    }

    // Adds an element; forward and inverse books pair up by position.
    int Add(const stTOKENELEMENT_SHM_RECORD& record, std::vector<STP_TOKENCODEBOOK*> forward,
            std::vector<STP_TOKENCODEBOOK*> inverse, int ivElement = -1)
    {
        // The inverse list needs as many books as the forward one, because Build() indexes both by
        // the forward position. The books belong to this object from here on.
        Element e;
        e.m_record = record;
        e.m_forward = std::move(forward);
        e.m_inverse = std::move(inverse);
        e.m_iIvElement = ivElement;
        m_elements.push_back(std::move(e));
        return static_cast<int>(m_elements.size()) - 1;
    }

    // The reference lasts until the next Add(), which may move the elements.
    Element& At(int index) { return m_elements[static_cast<size_t>(index)]; }

    std::vector<unsigned char> Build(uint32_t lastUpdated = 0)
    {
        const uint32_t records = static_cast<uint32_t>(m_elements.size());
        // Two records put the first data block at 16 + 2 * 652 = 1320.
        const uint32_t dataStart = ZAV_CODEBOOK_HEADER_SIZE + records * sizeof(stTOKENELEMENT_SHM_RECORD);
        std::vector<stTOKENELEMENT_SHM_RECORD> out;
        std::vector<unsigned char> data;
        for (Element& e : m_elements)
        {
            stTOKENELEMENT_SHM_RECORD r = e.m_record;
            r.m_ui4CodebookCount = static_cast<uint32_t>(e.m_forward.size());
            r.m_ui4EntryCount = 0;
            // Where books differ in size the record carries the sum of their counts; otherwise the
            // last book's count stands for all of them, so those books must be of equal size.
            const bool summed = r.m_ui4TokenType == P_TOKEN_DECIMAL || r.m_ui4TokenType == P_TOKEN_DATETIME ||
                                (r.m_ui1LengthPreserving == 1 && r.m_ui4AllowShortToken == 1);
            for (size_t k = 0; k < e.m_forward.size(); ++k)
            {
                const uint32_t n = e.m_forward[k]->count;
                r.m_ui4EntryCount = summed ? r.m_ui4EntryCount + n : n;
                Append(data, n, e.m_forward[k]->values);
                Append(data, e.m_inverse[k]->count, e.m_inverse[k]->values);
            }
            // With more than four books the sum is halved and BlockSize() doubles it again: counts
            // 10, 100, 1000 given twice sum to 2220 and are stored as 1110.
            if (e.m_forward.size() > 4 && r.m_ui4AllowShortToken == 1)
            {
                r.m_ui4EntryCount /= 2;
            }
            out.push_back(r);
        }
        // Data offsets as the service computes them from each record's fields.
        uint32_t offset = dataStart;
        for (stTOKENELEMENT_SHM_RECORD& r : out)
        {
            r.m_ui4DataOffset = offset;
            offset += BlockSize(r);
        }
        for (size_t i = 0; i < out.size(); ++i)
        {
            const int iv = m_elements[i].m_iIvElement;
            out[i].m_ui4IvDataOffset = iv < 0 ? 0 : out[static_cast<size_t>(iv)].m_ui4DataOffset;
        }
        stZAV_CODEBOOK_SHM_HEADER header{ZAV_CODEBOOK_MAGIC, ZAV_CODEBOOK_VERSION, records, lastUpdated};
        std::vector<unsigned char> image(sizeof(header));
        std::memcpy(image.data(), &header, sizeof(header));
        const size_t recordBytes = out.size() * sizeof(stTOKENELEMENT_SHM_RECORD);
        image.resize(image.size() + recordBytes);
        // Without elements out.data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (recordBytes != 0)
        {
            std::memcpy(image.data() + sizeof(header), out.data(), recordBytes);
        }
        image.insert(image.end(), data.begin(), data.end());
        return image;
    }

    static uint32_t BlockSize(const stTOKENELEMENT_SHM_RECORD& r)
    {
        const uint32_t b = r.m_ui4CodebookCount;
        const uint32_t e = r.m_ui4EntryCount;
        // Build() sums by token type while this branches on the tokenizer, so a date element needs
        // both fields to match.
        if (r.m_ui4Tokenizer == SLT_DATETIME)
            return 8 * (b + e);
        // 48 is two 4-byte counts for each of six books, so a record with this tokenizer needs
        // exactly six.
        if (r.m_ui4Tokenizer == SLT_6_DECIMAL)
            return 48 + 8 * e;
        if (r.m_ui1LengthPreserving == 1 && r.m_ui4AllowShortToken == 1)
            return b < 5 ? 8 * (b + e) : 8 * (b + 2 * e);
        // Three books of 10 entries take 8 * 3 * 11 = 264 bytes, the same as three pairs of
        // 44-byte blocks.
        return 8 * b * (1 + e);
    }

private:
    static void Append(std::vector<unsigned char>& data, uint32_t n, const uint32_t* values)
    {
        const size_t at = data.size();
        data.resize(at + 4 + 4 * size_t(n));
        std::memcpy(data.data() + at, &n, 4);
        std::memcpy(data.data() + at + 4, values, 4 * size_t(n));
    }

    std::vector<Element> m_elements;
};
