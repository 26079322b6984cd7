#pragma once

// An unscrambled local copy of a symmetric or HMAC key context, wiped when
// it goes out of scope. The stored context is never unscrambled in place.

#include "pip.h"

class CPipKeyCopy
{
public:
    static constexpr uint32_t MAX_CTX_SIZE = 1024;

    CPipKeyCopy() = default;
    ~CPipKeyCopy();
    CPipKeyCopy(const CPipKeyCopy&) = delete;
    CPipKeyCopy& operator=(const CPipKeyCopy&) = delete;

    // 1; -1 for a key without a context record; -201 for a record larger than
    // the copy; else the unscrambling code. With a prefix (a multiple of 4)
    // only that head of the record is copied and unscrambled: the memory
    // scrambling chains each 4-byte group to the one before, so a head of
    // whole groups comes back on its own.
    int Open(const stCptKeyNode* key, uint32_t prefix = 0);
    const void* Data() const { return m_aBuf; }
    ePipCtxKind Kind() const { return m_eKind; }

private:
    alignas(16) uint8_t m_aBuf[MAX_CTX_SIZE];
    uint32_t m_ui4Size = 0;
    ePipCtxKind m_eKind = PIP_KIND_NONE;
};

// The kind of a key's context, telling RSA contexts by their tag.
ePipCtxKind pipContextKind(const stCptKeyNode* key);
