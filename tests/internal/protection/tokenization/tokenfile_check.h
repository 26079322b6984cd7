#pragma once

// One input of the token-file fuzz target: the first byte picks the reader,
// the rest is its input. Returns false when a reader breaks one of its own
// promises; crashes and out-of-bounds reads are the sanitizers' business.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctokenimport.h"
#include "ptokencodebook.h"

inline bool TokenFileCheckOne(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return true;
    }
    // Exact-size copy so a read past the end is caught.
    std::vector<unsigned char> rest(data + 1, data + size);
    const unsigned int n = static_cast<unsigned int>(rest.size());
    switch (data[0] % 4)
    {
    case 0:
    {
        CTokenImport reader;
        const std::string policy =
            R"({"policies":[{"dataelements":[{"tokenname":"TE_NUM","tokenelement":{"type":1,"NUMERIC":{"tokenizer":2}}}]}],"formats":[]})";
        const int rc =
            reader.Initialize(CByteBuffer(rest.data(), n), PString("TE_NUM"), PString(policy.c_str()));
        for (CTokenCodeBook* book : reader.GetCodeBooks())
        {
            if (book->GetHandle() == nullptr || book->GetHandle()->count == 0 ||
                book->GetHandle()->count > n / 4)
            {
                return false;
            }
        }
        return rc == 1 || rc <= 0;
    }
    case 1:
    {
        STP_TOKENCODEBOOK* book = nullptr;
        unsigned int position = 0;
        const unsigned int blobSize = n < 4 ? n : rest[0];
        const int rc = P_TokenImportCodeBookEx(&book, rest.data(), n, &position, blobSize, nullptr);
        const bool sound = rc == 1 ? (book != nullptr && position <= n && book->count <= n / 4)
                                   : (book == nullptr && position == 0);
        P_TokenDestroyCodeBook(&book, nullptr);
        return sound;
    }
    case 2:
    {
        CTokenElementRecord record;
        record.SetLabel(PString("unchanged"));
        const int rc = record.Decode(CByteBuffer(rest.data(), n), rest.empty() ? 3 : rest[0] % 5);
        return rc == 1 || std::strcmp(record.GetLabel().c_str(), "unchanged") == 0;
    }
    default:
    {
        // The policy text over a fixed, valid binary part is tested by the
        // replayed seeds; here only the JSON walk sees the bytes.
        std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
        text = text.c_str();
        CTokenImport reader;
        reader.Initialize(CByteBuffer(), PString("TE_NUM"), PString(text.c_str()));
        return true;
    }
    }
}
