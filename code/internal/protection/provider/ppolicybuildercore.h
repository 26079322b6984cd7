#pragma once

#include <cstdint>
#include <memory>
#include <openssl/crypto.h>
#include <vector>

#include "ppolicybuilder.h"

// The builder's state, shared by its settings, adds and serialisation.

namespace zavpolicybuilder
{
// The builder holds keys in their scrambled export form, the key block and
// codebook bytes: storage it gives back, also when a vector grows, is wiped.
template <typename T> struct CWipingAllocator
{
    using value_type = T;
    CWipingAllocator() = default;
    template <typename U> CWipingAllocator(const CWipingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n)
    {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U> bool operator==(const CWipingAllocator<U>&) const { return true; }
    template <typename U> bool operator!=(const CWipingAllocator<U>&) const { return false; }
};

using Bytes = std::vector<unsigned char, CWipingAllocator<unsigned char>>;

struct CodepointTable
{
    uint32_t m_ui4Type = 0;
    uint32_t m_ui4Span = 0; // M + 1
    std::vector<int16_t> m_index;
    std::vector<uint16_t> m_list;

    // Bytes of its image entry, padded to a multiple of 8.
    uint64_t EntrySize() const
    {
        const uint64_t raw = 12 + 2ull * m_ui4Span + 2ull * m_list.size();
        return (raw + 7) & ~7ull;
    }
};

struct Role
{
    uint32_t m_ui4Id = 0;
    Bytes m_entries;
};

struct IvCodebook
{
    uint32_t m_ui4Value = 0;
    Bytes m_data;
};

inline int Fail(int code, const char* text, char* msg)
{
    if (msg != nullptr)
    {
        P_setInfoMessage(text, msg);
    }
    return code;
}

inline int NullInput(char* msg)
{
    return Fail(-1, "Null input", msg);
}

inline int OutOfMemory(char* msg)
{
    return Fail(-14, "Out of memory!", msg);
}

inline uint32_t RoleStride(uint32_t dataElements)
{
    return ((dataElements * 12 + 4) & ~7u) + 8;
}
} // namespace zavpolicybuilder

struct stP_POLICYBUILDER
{
    stP_POLICY_HEADER m_header;
    zavpolicybuilder::Bytes m_charMaps;
    zavpolicybuilder::Bytes m_customFormats;
    std::vector<zavpolicybuilder::CodepointTable> m_codepointTables;
    zavpolicybuilder::Bytes m_dataElements;
    std::vector<zavpolicybuilder::Role> m_roles;
    zavpolicybuilder::Bytes m_buckets[P_POLICY_USER_BUCKETS];
    zavpolicybuilder::Bytes m_keyIdKeys;
    zavpolicybuilder::Bytes m_trustedApps;
    zavpolicybuilder::Bytes m_fpeProps;
    std::vector<zavpolicybuilder::IvCodebook> m_ivCodebooks;
};
