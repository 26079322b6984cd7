#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ppolicyshm.h"
#include "pscramble.h"

// Runs the readers of outside bytes over one input: as a policy share image,
// as a wrapped key and as a persistent record. Out-of-bounds access is for
// the sanitizers to catch; a result that breaks a reader's promise is false.
inline bool PolicyShmCheckOne(const uint8_t* data, size_t size)
{
    // Exact-size copies, so that any read past the input is outside the allocation.
    std::vector<uint8_t> image(data, data + size);
    for (unsigned int index : {0u, 1u, 2u, 0xFFFFFFFFu})
    {
        for (unsigned int keyId : {0u, 1u, 5u})
        {
            stP_KEY key;
            stP_RETURNINFO msg{};
            int rc = P_ExportKeyFromSHM(image.data(), image.size(), index, keyId, &key, &msg);
            if (rc == 1 && (key.m_key.m_ui4Length > P_BLOB_MAX || key.m_ui4KeyId != 0))
            {
                return false;
            }
        }
    }
    unsigned char keyOut[P_BLOB_MAX];
    unsigned int keyLength = sizeof(keyOut);
    stP_RETURNINFO msg{};
    int rc = P_UnscrambleWrappedKey(image.data(), static_cast<unsigned int>(image.size()), keyOut, &keyLength,
                                    &msg);
    if (rc == 1 && keyLength > sizeof(keyOut))
    {
        return false;
    }
    unsigned int need = 0;
    if (P_scrPersistentUnscramble(image.data(), static_cast<unsigned int>(image.size()), nullptr, &need) == 1)
    {
        std::vector<uint8_t> out(need);
        unsigned int got = need;
        rc = P_scrPersistentUnscramble(image.data(), static_cast<unsigned int>(image.size()), out.data(),
                                       &got);
        if (rc == 1 && got > need)
        {
            return false;
        }
    }
    return true;
}
