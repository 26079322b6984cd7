#pragma once

#include "cpt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Imports one input as a key blob, and its two halves as a pair of split
// shares, into the clear built-in session. Out-of-bounds access is for the
// sanitizers to catch; a key that breaks the reader's promise is false.
// Needs a started library.
inline bool KeyBlobCheckOne(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0xFFFF)
    {
        return true;
    }
    // Exact-size copies, so that any read past the input is outside the allocation.
    std::vector<uint8_t> whole(data, data + size);
    std::vector<uint8_t> first(data, data + size / 2);
    std::vector<uint8_t> second(data + size / 2, data + size / 2 * 2);
    stCptImportPar par = {};
    bool ok = true;
    auto import = [&](stCptBlob* blobs, uint32_t count, size_t limit)
    {
        stCptKeyNode* key = nullptr;
        if (cptImportKey(CPT_SSN_CLEAR, blobs, count, &par, nullptr, &key) != 1)
        {
            return;
        }
        uint32_t len = 0;
        if (key->pProvNode->pFuncs->ExpKeyValue(key, nullptr, &len) != 1 || len == 0 || len > limit)
        {
            ok = false;
        }
        cptDestroyKey(key, nullptr, nullptr);
    };
    stCptBlob one = {static_cast<uint32_t>(whole.size()), whole.data()};
    import(&one, 1, size);
    if (!first.empty() && !second.empty())
    {
        stCptBlob two[2] = {{static_cast<uint32_t>(first.size()), first.data()},
                            {static_cast<uint32_t>(second.size()), second.data()}};
        import(two, 2, size);
    }
    return ok;
}
