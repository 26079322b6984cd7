#pragma once

#include <cstdint>
#include <cstring>

#include "ppolicyshm.h"
#include "preturninfo.h"
#include "pshmpolicyprovider.h"

// What the open, crypto, lookup, query, key and authentication files of the
// policy-info share reader share.

namespace zavpolicyinfo
{
inline int Say(char* msg, const char* text, int rc)
{
    if (msg != nullptr && text != nullptr)
    {
        P_setInfoMessage(text, msg);
    }
    return rc;
}

inline int Corrupt(char* msg)
{
    return Say(msg, "Corrupt policy data", -43);
}

inline void Clear(char* msg)
{
    if (msg != nullptr)
    {
        std::memset(msg, 0, P_RETURNINFO_SIZE);
    }
}

inline uint32_t Word(const unsigned char* at)
{
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

inline bool NameEquals(const unsigned char* field, size_t width, const char* name)
{
    const size_t length = std::strlen(name);
    return length < width && strnlen(reinterpret_cast<const char*>(field), width) == length &&
           std::memcmp(field, name, length) == 0;
}

// A record table of the policy-info image: size, count and offset words at
// the given header offset, checked against the share.
struct stTable
{
    const unsigned char* m_pFirst = nullptr;
    uint32_t m_ui4Stride = 0;
    uint32_t m_ui4Count = 0;
    uint32_t m_ui4Offset = 0;

    const unsigned char* At(uint32_t i) const { return m_pFirst + uint64_t(i) * m_ui4Stride; }
};

inline bool ReadTable(const unsigned char* base, uint64_t size, unsigned int sizeField, unsigned int minimum,
               stTable* table)
{
    if (size < P_POLICYINFO_HEADER_SIZE)
    {
        return false;
    }
    table->m_ui4Stride = Word(base + sizeField);
    table->m_ui4Count = Word(base + sizeField + 4);
    table->m_ui4Offset = Word(base + sizeField + 8);
    if (table->m_ui4Count == 0)
    {
        table->m_pFirst = base;
        return true;
    }
    if (table->m_ui4Stride < minimum ||
        !P_PolicyShmRecordsInBounds(size, table->m_ui4Offset, table->m_ui4Count, table->m_ui4Stride))
    {
        return false;
    }
    table->m_pFirst = base + table->m_ui4Offset;
    return true;
}

// Header offsets of the four tables (their record size word).
constexpr unsigned int kPolicies = 96;
constexpr unsigned int kDataElements = 108;
constexpr unsigned int kAuthentications = 120;
constexpr unsigned int kSettings = 132;

inline bool Opened(const stP_POLICY_PROVIDER_CTX* context)
{
    return context != nullptr && context->m_pPolicyInfoHeader != nullptr && context->m_pPolicyImage != nullptr;
}

inline uint64_t InfoSize(const stP_POLICY_PROVIDER_CTX* context)
{
    return context->m_policyInfo.m_ui4Size;
}

inline bool PolicyPasses(uint32_t type, unsigned int filter)
{
    return ((filter & P_POLICY_FILTER_TYPE1) != 0 && type == 1) ||
           ((filter & P_POLICY_FILTER_TYPE2) != 0 && type == 2);
}

// One unit of a semaphore for the life of the guard.
class CUnit
{
public:
    explicit CUnit(stP_SEMAPHORE* semaphore) : m_pSemaphore(semaphore)
    {
        m_bHeld = P_getSemaphore(semaphore, nullptr) == 1;
    }
    ~CUnit()
    {
        if (m_bHeld)
        {
            P_releaseSemaphore(m_pSemaphore, nullptr);
        }
    }
    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;
    bool Held() const { return m_bHeld; }

private:
    stP_SEMAPHORE* m_pSemaphore;
    bool m_bHeld;
};

// The access, policy and filter checks of the queries on a named policy.
// grant: the access must come from a password authentication (key queries).
int CheckPolicy(const stP_POLICY_PROVIDER_CTX* context, const char* policy, unsigned int filter, bool grant,
                const unsigned char** record, char* msg, const char* notFound);

inline int NotInitialized(char* msg)
{
    return Say(msg, "Provider not initialized", -46);
}
} // namespace zavpolicyinfo
