#pragma once

// One input of the token-file fuzz target: the first byte picks the reader,
// the rest is its input. Each reader must either refuse the input with one
// of its failure codes (and its error text, where it sets one) or read it
// into a record that holds together; anything else is eBroken. Crashes and
// out-of-bounds reads are the sanitizers' business.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctokenimport.h"
#include "ptokencodebook.h"
#include "tokentestfiles.h"

enum class eTokenFileOutcome
{
    eBroken,
    eAccepted,
    eRefused,
};

namespace tokenfilecheck
{
// The element the fixed policy names, and the binary part the policy
// inputs are laid over.
constexpr const char* ELEMENT_NAME = "TE_NUM";

inline std::vector<unsigned char> FixedFile()
{
    CTokenElementRecord element;
    element.SetLabel(PString(ELEMENT_NAME));
    tokentest::stTokenFile file;
    file.m_element = tokentest::Encoded(element);
    file.m_books.push_back(tokentest::Blob(1, tokentest::Reversed(10)));
    return file.Bytes();
}

// Every codebook read is a real one that fits in the input.
inline bool BooksSound(const std::list<CTokenCodeBook*>& books, unsigned int size)
{
    for (CTokenCodeBook* book : books)
    {
        if (book == nullptr || book->GetHandle() == nullptr || book->GetHandle()->count == 0 ||
            book->GetHandle()->count > size / 4)
        {
            return false;
        }
    }
    return true;
}

// A refusal is a code below 1; the reader names its reason except for the
// codes it documents without one (0: no codebooks, -14: no memory).
inline eTokenFileOutcome Refusal(int rc, const CTokenImport& reader)
{
    if (rc > 0)
    {
        return eTokenFileOutcome::eBroken;
    }
    if (rc != 0 && rc != -14 && reader.GetErrorText().length() == 0)
    {
        return eTokenFileOutcome::eBroken;
    }
    return eTokenFileOutcome::eRefused;
}
} // namespace tokenfilecheck

inline eTokenFileOutcome TokenFileCheckOne(const uint8_t* data, size_t size)
{
    using tokenfilecheck::ELEMENT_NAME;
    if (size == 0)
    {
        return eTokenFileOutcome::eRefused;
    }
    // Exact-size copy so a read past the end is caught.
    std::vector<unsigned char> rest(data + 1, data + size);
    const unsigned int n = static_cast<unsigned int>(rest.size());
    switch (data[0] % 4)
    {
    case 0:
    {
        // The bytes as a token file under a fixed policy.
        CTokenImport reader;
        const std::string policy =
            R"({"policies":[{"dataelements":[{"tokenname":"TE_NUM","tokenelement":{"type":1,"NUMERIC":{"tokenizer":2,"tokenizationrounds":1}}}]}],"formats":[]})";
        const int rc =
            reader.Initialize(CByteBuffer(rest.data(), n), PString(ELEMENT_NAME), PString(policy.c_str()));
        if (!tokenfilecheck::BooksSound(reader.GetCodeBooks(), n) ||
            !tokenfilecheck::BooksSound(reader.GetIVCodeBooks(), n))
        {
            return eTokenFileOutcome::eBroken;
        }
        if (rc != 1)
        {
            return tokenfilecheck::Refusal(rc, reader);
        }
        // Read whole: the codebooks are there and the policy's settings are
        // in force.
        const CTokenProperties p = reader.GetTokenElement().GetProperties();
        const bool sound = !reader.GetCodeBooks().empty() && p.GetTokenType() == P_TOKEN_NUMERIC &&
                           p.GetTokenizer() == SLT_1_3 && p.GetTokenRounds() == 1u;
        return sound ? eTokenFileOutcome::eAccepted : eTokenFileOutcome::eBroken;
    }
    case 1:
    {
        // The bytes as one "SLTF" blob.
        STP_TOKENCODEBOOK* book = nullptr;
        unsigned int position = 0;
        const unsigned int blobSize = n < 4 ? n : rest[0];
        const int rc = P_TokenImportCodeBookEx(&book, rest.data(), n, &position, blobSize, nullptr);
        eTokenFileOutcome outcome = eTokenFileOutcome::eBroken;
        if (rc == 1 && book != nullptr && position <= n && book->count != 0 && book->count <= n / 4)
        {
            outcome = eTokenFileOutcome::eAccepted;
        }
        else if (rc != 1 && book == nullptr && position == 0)
        {
            outcome = eTokenFileOutcome::eRefused;
        }
        P_TokenDestroyCodeBook(&book, nullptr);
        return outcome;
    }
    case 2:
    {
        // A version byte and an element field list: a refused list leaves
        // the record as it was.
        CTokenElementRecord record;
        record.SetLabel(PString("unchanged"));
        const unsigned version = rest.empty() ? 3 : rest[0] % 5;
        const std::vector<unsigned char> list(rest.begin() + (rest.empty() ? 0 : 1), rest.end());
        const int rc =
            record.Decode(CByteBuffer(list.data(), static_cast<unsigned int>(list.size())), version);
        if (rc == 1)
        {
            return eTokenFileOutcome::eAccepted;
        }
        return std::strcmp(record.GetLabel().c_str(), "unchanged") == 0 ? eTokenFileOutcome::eRefused
                                                                        : eTokenFileOutcome::eBroken;
    }
    default:
    {
        // The bytes as the policy over a fixed, valid binary part.
        std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
        text = text.c_str();
        const std::vector<unsigned char> file = tokenfilecheck::FixedFile();
        CTokenImport reader;
        const int rc = reader.Initialize(CByteBuffer(file.data(), static_cast<unsigned int>(file.size())),
                                         PString(ELEMENT_NAME), PString(text.c_str()));
        if (reader.GetCodeBooks().size() != 1 || !reader.GetIVCodeBooks().empty())
        {
            return eTokenFileOutcome::eBroken;
        }
        if (rc == 1)
        {
            return eTokenFileOutcome::eAccepted;
        }
        // Only the policy part can fail here, and it says why.
        return (rc == -7 || rc == -9) && reader.GetErrorText().length() != 0 ? eTokenFileOutcome::eRefused
                                                                             : eTokenFileOutcome::eBroken;
    }
    }
}
