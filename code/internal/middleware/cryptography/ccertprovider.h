#pragma once

#include "kpt.h"

#include <cstdint>

// One provider of the certificate library; the library knows only the
// built-in software provider (id 1).
class CCertProvider
{
public:
    CCertProvider();
    explicit CCertProvider(unsigned int id);
    // The library handle has one owner: a copy would release it twice.
    CCertProvider(const CCertProvider&) = delete;
    CCertProvider& operator=(const CCertProvider&) = delete;
    virtual ~CCertProvider();

    int Initialize();
    // -1 without a handle.
    int GetHandle(stKptProvNode*& handle) const;
    int GetId(unsigned int& id) const;
    // The handle is forgotten whatever the library says.
    int Remove();

private:
    uint32_t m_ui4Id;
    stKptProvNode* m_pHandle;
};
