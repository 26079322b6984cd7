#include "ppolicybuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <openssl/crypto.h>

#include "parray.h"

namespace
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

int Fail(int code, const char* text, char* msg)
{
    if (msg != nullptr)
    {
        P_setInfoMessage(text, msg);
    }
    return code;
}

int NullInput(char* msg)
{
    return Fail(-1, "Null input", msg);
}

int OutOfMemory(char* msg)
{
    return Fail(-14, "Out of memory!", msg);
}

uint32_t RoleStride(uint32_t dataElements)
{
    return ((dataElements * 12 + 4) & ~7u) + 8;
}
} // namespace

struct stP_POLICYBUILDER
{
    stP_POLICY_HEADER m_header;
    Bytes m_charMaps;
    Bytes m_customFormats;
    std::vector<CodepointTable> m_codepointTables;
    Bytes m_dataElements;
    std::vector<Role> m_roles;
    Bytes m_buckets[P_POLICY_USER_BUCKETS];
    Bytes m_keyIdKeys;
    Bytes m_trustedApps;
    Bytes m_fpeProps;
    std::vector<IvCodebook> m_ivCodebooks;
};

namespace
{
// Header offsets from the counts, in image order. Only the adds that the
// format says recompute call this.
void Recompute(stP_POLICY_HEADER& h)
{
    h.m_ui4CustomFormatOffset = h.m_ui4CharMapCount * P_CHARACTERMAP_RECORD_SIZE + h.m_ui4HeaderSize;
    h.m_ui4DataElementOffset = h.m_ui4CustomFormatOffset + h.m_ui4CustomFormatSize;
    h.m_ui4RoleOffset = h.m_ui4DataElementOffset + h.m_ui4DataElementCount * P_DATAELEMENT_RECORD_SIZE;
    h.m_userBuckets[0].m_ui4Offset = h.m_ui4RoleOffset + h.m_ui4RoleCount * h.m_ui4RoleStride;
    for (unsigned int i = 0; i + 1 < P_POLICY_USER_BUCKETS; ++i)
    {
        const stP_POLICY_USER_BUCKET& b = h.m_userBuckets[i];
        h.m_userBuckets[i + 1].m_ui4Offset = b.m_ui4Count * b.m_ui4RecordSize + b.m_ui4Offset;
    }
    const stP_POLICY_USER_BUCKET& last = h.m_userBuckets[P_POLICY_USER_BUCKETS - 1];
    h.m_ui4KeyIdKeyOffset = last.m_ui4Count * last.m_ui4RecordSize + last.m_ui4Offset;
    h.m_ui4TrustedAppOffset = h.m_ui4KeyIdKeyOffset + h.m_ui4KeyIdKeyCount * P_KEYID_RECORD_SIZE;
    h.m_ui4FpePropOffset = h.m_ui4TrustedAppOffset + h.m_ui4TrustedAppCount * h.m_ui4TrustedAppRecordSize;
    h.m_ui4FpeIvCodebookOffset = h.m_ui4FpePropOffset + h.m_ui4FpePropCount * P_FPE_PROP_RECORD_SIZE;
}

int AppendRecord(Bytes& array, const void* record, unsigned int size, unsigned int expected, uint32_t& count,
                 char* msg)
{
    if (record == nullptr)
    {
        return NullInput(msg);
    }
    if (size != expected)
    {
        return Fail(-1, "Invalid record size", msg);
    }
    try
    {
        const auto* bytes = static_cast<const unsigned char*>(record);
        array.insert(array.end(), bytes, bytes + size);
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory(msg);
    }
    count = static_cast<uint32_t>(array.size() / expected);
    return 1;
}

template <typename F> int Reset(stP_POLICYBUILDER** builder, char* msg, F body)
{
    if (builder == nullptr || *builder == nullptr)
    {
        return NullInput(msg);
    }
    body(**builder);
    return 1;
}

template <typename T, typename A> void Release(std::vector<T, A>& v)
{
    std::vector<T, A>().swap(v);
}
} // namespace

int P_createPolicyBuilder(stP_POLICYBUILDER** builder, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    auto* b = new (std::nothrow) stP_POLICYBUILDER();
    if (b == nullptr)
    {
        return OutOfMemory(msg);
    }
    stP_POLICY_HEADER& h = b->m_header;
    memset(&h, 0, sizeof(h));
    h.m_ui4Magic = P_POLICY_MAGIC;
    h.m_ui4Version = P_POLICY_VERSION;
    h.m_ui4Timestamp = static_cast<uint32_t>(time(nullptr));
    h.m_ui4HeaderSize = P_POLICY_HEADER_SIZE;
    for (unsigned int i = 0; i < P_POLICY_USER_BUCKETS; ++i)
    {
        h.m_userBuckets[i].m_ui4RecordSize = 16 + 8 * i;
    }
    h.m_ui4TrustedAppRecordSize = P_TRUSTED_APP_RECORD_SIZE;
    *builder = b;
    return 1;
}

int P_destroyPolicyBuilder(stP_POLICYBUILDER** builder, char*)
{
    if (builder != nullptr)
    {
        if (*builder != nullptr)
        {
            OPENSSL_cleanse(&(*builder)->m_header, sizeof((*builder)->m_header));
        }
        delete *builder;
        *builder = nullptr;
    }
    return 1;
}

#define ZAV_BUILDER_SETTER(name, field)                                                                      \
    int name(stP_POLICYBUILDER* builder, uint32_t value, char* msg)                                          \
    {                                                                                                        \
        if (builder == nullptr)                                                                              \
        {                                                                                                    \
            return NullInput(msg);                                                                           \
        }                                                                                                    \
        builder->m_header.field = value;                                                                     \
        return 1;                                                                                            \
    }

ZAV_BUILDER_SETTER(P_setPolicyTimestamp, m_ui4Timestamp)
ZAV_BUILDER_SETTER(P_setPolicyLockingMode, m_ui4LockingMode)
ZAV_BUILDER_SETTER(P_setPolicyLogAllCallouts, m_ui4LogAllCallouts)
ZAV_BUILDER_SETTER(P_setEmptyString, m_ui4EmptyStringMode)
ZAV_BUILDER_SETTER(P_setUserCaseSensitive, m_ui4UserNameFolding)
#undef ZAV_BUILDER_SETTER

int P_getPolicyLockingMode(const stP_POLICYBUILDER* builder, uint32_t* mode, char* msg)
{
    if (builder == nullptr || mode == nullptr)
    {
        return NullInput(msg);
    }
    *mode = builder->m_header.m_ui4LockingMode;
    return 1;
}

int P_setPolicyShmIpcConfig(stP_POLICYBUILDER* builder, const unsigned char* keyBlockAndWord, char* msg)
{
    if (builder == nullptr || keyBlockAndWord == nullptr)
    {
        return NullInput(msg);
    }
    memcpy(builder->m_header.m_abShmKeyBlock, keyBlockAndWord, P_SHM_KEY_BLOCK_SIZE);
    memcpy(&builder->m_header.m_ui4ShmConfig, keyBlockAndWord + P_SHM_KEY_BLOCK_SIZE, sizeof(uint32_t));
    return 1;
}

int P_setPolicyTokenConfig(stP_POLICYBUILDER* builder, const unsigned char* block, char* msg)
{
    if (builder == nullptr || block == nullptr)
    {
        return NullInput(msg);
    }
    memcpy(builder->m_header.m_abTokenConfig, block, P_TOKEN_CONFIG_SIZE);
    return 1;
}

const stP_POLICY_HEADER* P_getPolicyBuilderHeader(const stP_POLICYBUILDER* builder)
{
    return builder != nullptr ? &builder->m_header : nullptr;
}

int P_resetCharacterMapArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_charMaps);
                     b.m_header.m_ui4CharMapCount = 0;
                 });
}

int P_resetCustomFormatMetaDataArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_customFormats);
                     b.m_header.m_ui4CustomFormatCount = 0;
                     b.m_header.m_ui4CustomFormatSize = 0;
                 });
}

int P_resetCustomFormatCodepointMap(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg, [](stP_POLICYBUILDER& b) { Release(b.m_codepointTables); });
}

int P_resetDataElementArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_dataElements);
                     b.m_header.m_ui4DataElementCount = 0;
                 });
}

int P_resetRoleAccessArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_roles);
                     b.m_header.m_ui4RoleCount = 0;
                 });
}

int P_resetUserArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     for (unsigned int i = 0; i < P_POLICY_USER_BUCKETS; ++i)
                     {
                         Release(b.m_buckets[i]);
                         b.m_header.m_userBuckets[i].m_ui4Count = 0;
                     }
                     b.m_header.m_ui4UserCount = 0;
                 });
}

int P_resetKeyArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_keyIdKeys);
                     b.m_header.m_ui4KeyIdKeyCount = 0;
                 });
}

int P_resetTrustedApplicationArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_trustedApps);
                     b.m_header.m_ui4TrustedAppCount = 0;
                 });
}

int P_resetFPEPropElementArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg,
                 [](stP_POLICYBUILDER& b)
                 {
                     Release(b.m_fpeProps);
                     b.m_header.m_ui4FpePropCount = 0;
                 });
}

int P_resetFPEIVCodeBookElementArray(stP_POLICYBUILDER** builder, char* msg)
{
    return Reset(builder, msg, [](stP_POLICYBUILDER& b) { Release(b.m_ivCodebooks); });
}

int P_addPolicyCharacterMap(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    const int rc = AppendRecord(builder->m_charMaps, record, size, P_CHARACTERMAP_RECORD_SIZE,
                                builder->m_header.m_ui4CharMapCount, msg);
    if (rc == 1)
    {
        Recompute(builder->m_header);
    }
    return rc;
}

int P_addPolicyCustomFormatMetaData(stP_POLICYBUILDER* builder, const void* record, unsigned int size,
                                    char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    return AppendRecord(builder->m_customFormats, record, size, P_CUSTOMFORMAT_RECORD_SIZE,
                        builder->m_header.m_ui4CustomFormatCount, msg);
}

int P_addPolicyCustomFormatCodepointMap(stP_POLICYBUILDER* builder, stP_CUSTOMFORMAT_CODEPOINTS* codepoints,
                                        unsigned int size, char* msg)
{
    if (builder == nullptr || codepoints == nullptr)
    {
        return NullInput(msg);
    }
    if (size != sizeof(stP_CUSTOMFORMAT_CODEPOINTS))
    {
        return Fail(-1, "Invalid record size", msg);
    }
    if (codepoints->m_pCodepoints == nullptr || codepoints->m_ui4Count == 0)
    {
        return Fail(-1, "Invalid code point list", msg);
    }
    CodepointTable table;
    int rc = 1;
    try
    {
        const uint32_t n = codepoints->m_ui4Count;
        const uint32_t m = codepoints->m_pCodepoints[n - 1] & 0xFFFF;
        table.m_ui4Type = codepoints->m_ui4Type;
        table.m_ui4Span = m + 1;
        table.m_index.assign(m + 1, -1);
        table.m_list.reserve(n);
        uint32_t p = 0;
        for (uint32_t j = 0; j <= m; ++j)
        {
            if (p < n && j == (codepoints->m_pCodepoints[p] & 0xFFFF))
            {
                table.m_index[j] = static_cast<int16_t>(p);
                table.m_list.push_back(static_cast<uint16_t>(j));
                ++p;
            }
        }
        // The list keeps the count the caller gave, even if the input was not
        // strictly ascending; positions not seen stay zero.
        table.m_list.resize(n, 0);
        builder->m_codepointTables.push_back(std::move(table));
        const uint64_t grow = (2ull * (m + 1) + 2ull * n + 100 + 7) & ~7ull;
        builder->m_header.m_ui4CustomFormatSize += static_cast<uint32_t>(grow);
    }
    catch (const std::bad_alloc&)
    {
        rc = OutOfMemory(msg);
    }
    free(codepoints->m_pCodepoints);
    codepoints->m_pCodepoints = nullptr;
    return rc;
}

int P_addPolicyDataElement(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    stP_POLICY_HEADER& h = builder->m_header;
    const int rc = AppendRecord(builder->m_dataElements, record, size, P_DATAELEMENT_RECORD_SIZE,
                                h.m_ui4DataElementCount, msg);
    if (rc == 1)
    {
        Recompute(h);
        h.m_ui4RoleStride = RoleStride(h.m_ui4DataElementCount);
        Recompute(h);
    }
    return rc;
}

int P_addRoleAccess(stP_POLICYBUILDER* builder, uint32_t roleId, const stP_ARRAY* entries, char* msg)
{
    if (builder == nullptr || entries == nullptr)
    {
        return NullInput(msg);
    }
    try
    {
        Role role;
        role.m_ui4Id = roleId;
        unsigned int count = 0;
        P_getArrayObjectCount(entries, &count, nullptr);
        if (count > 0)
        {
            unsigned int bytes = 0;
            P_serializeArray(entries, nullptr, &bytes, nullptr);
            role.m_entries.resize(bytes);
            const int rc = P_serializeArray(entries, role.m_entries.data(), &bytes, msg);
            if (rc != 1)
            {
                return rc;
            }
            role.m_entries.resize(bytes);
        }
        builder->m_roles.push_back(std::move(role));
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory(msg);
    }
    builder->m_header.m_ui4RoleCount += 1;
    return 1;
}

int P_addPolicyUser(stP_POLICYBUILDER* builder, const char* name, uint32_t hash, uint32_t roleId, char* msg)
{
    if (builder == nullptr || name == nullptr)
    {
        return NullInput(msg);
    }
    const size_t length = strnlen(name, 256);
    if (length == 0 || length >= 256)
    {
        return Fail(-18, "Length of username is too long or zero", msg);
    }
    stP_POLICY_HEADER& h = builder->m_header;
    uint32_t roleOffset = 0;
    for (size_t r = 0; r < builder->m_roles.size(); ++r)
    {
        if (builder->m_roles[r].m_ui4Id == roleId)
        {
            roleOffset = static_cast<uint32_t>(r) * h.m_ui4RoleStride + h.m_ui4RoleOffset;
            break;
        }
    }
    const unsigned int bucket = static_cast<unsigned int>(length / 8);
    const unsigned int recordSize = 16 + 8 * bucket;
    unsigned char record[16 + 8 * 31] = {};
    memcpy(record, &hash, 4);
    memcpy(record + 4, &roleOffset, 4);
    memcpy(record + 8, name, length);
    try
    {
        builder->m_buckets[bucket].insert(builder->m_buckets[bucket].end(), record, record + recordSize);
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory(msg);
    }
    h.m_userBuckets[bucket].m_ui4Count =
        static_cast<uint32_t>(builder->m_buckets[bucket].size() / recordSize);
    h.m_ui4UserCount += 1;
    Recompute(h);
    return 1;
}

int P_addKeyWithKeyId(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    return AppendRecord(builder->m_keyIdKeys, record, size, P_KEYID_RECORD_SIZE,
                        builder->m_header.m_ui4KeyIdKeyCount, msg);
}

int P_addTrustedApplication(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    stP_POLICY_HEADER& h = builder->m_header;
    const int rc = AppendRecord(builder->m_trustedApps, record, size, P_TRUSTED_APP_RECORD_SIZE,
                                h.m_ui4TrustedAppCount, msg);
    if (rc == 1)
    {
        Recompute(h);
        h.m_ui4RoleStride = RoleStride(h.m_ui4DataElementCount);
        Recompute(h);
    }
    return rc;
}

int P_addFPEProp(stP_POLICYBUILDER* builder, const void* record, unsigned int size, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    const int rc = AppendRecord(builder->m_fpeProps, record, size, P_FPE_PROP_RECORD_SIZE,
                                builder->m_header.m_ui4FpePropCount, msg);
    if (rc == 1)
    {
        Recompute(builder->m_header);
    }
    return rc;
}

int P_addFPEIVCodeBook(stP_POLICYBUILDER* builder, const stP_FPEIVCODEBOOK* codebook, unsigned int,
                       uint32_t value, char* msg)
{
    if (builder == nullptr || codebook == nullptr)
    {
        return NullInput(msg);
    }
    int rc = 0;
    if (builder->m_header.m_ui4FpePropCount != 0)
    {
        if (codebook->m_pData == nullptr)
        {
            return NullInput(msg);
        }
        try
        {
            IvCodebook book;
            book.m_ui4Value = value;
            book.m_data.assign(codebook->m_pData, codebook->m_pData + P_FPE_IV_CODEBOOK_DATA);
            builder->m_ivCodebooks.push_back(std::move(book));
            rc = 1;
        }
        catch (const std::bad_alloc&)
        {
            rc = OutOfMemory(msg);
        }
    }
    Recompute(builder->m_header);
    return rc;
}

unsigned int P_getPolicyBuilderSize(stP_POLICYBUILDER* builder)
{
    if (builder == nullptr)
    {
        return 0;
    }
    stP_POLICY_HEADER& h = builder->m_header;
    h.m_ui4TrustedAppRecordSize = P_TRUSTED_APP_RECORD_SIZE;
    h.m_ui4FpePropRecordSize = P_FPE_PROP_RECORD_SIZE;
    uint64_t size = P_POLICY_HEADER_SIZE + uint64_t(h.m_ui4CharMapCount) * P_CHARACTERMAP_RECORD_SIZE +
                    h.m_ui4CustomFormatSize + uint64_t(h.m_ui4DataElementCount) * P_DATAELEMENT_RECORD_SIZE +
                    uint64_t(h.m_ui4RoleCount) * h.m_ui4RoleStride;
    for (const auto& b : h.m_userBuckets)
    {
        size += uint64_t(b.m_ui4Count) * b.m_ui4RecordSize;
    }
    size += uint64_t(h.m_ui4KeyIdKeyCount) * P_KEYID_RECORD_SIZE +
            uint64_t(h.m_ui4TrustedAppCount) * P_TRUSTED_APP_RECORD_SIZE +
            uint64_t(h.m_ui4FpePropCount) * P_FPE_PROP_RECORD_SIZE;
    if (h.m_ui4FpePropCount != 0)
    {
        size += P_FPE_IV_CODEBOOK_SIZE;
    }
    const unsigned int result = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(size);
    h.m_ui4TotalSize = result;
    return result;
}

namespace
{
// Writes into the caller's buffer, refusing anything past its capacity.
class CImageWriter
{
public:
    CImageWriter(unsigned char* buffer, uint64_t capacity) : m_pBuffer(buffer), m_ui8Capacity(capacity) {}

    bool Put(const void* data, uint64_t length)
    {
        if (length > m_ui8Capacity - m_ui8Position)
        {
            return false;
        }
        if (length > 0)
        {
            memcpy(m_pBuffer + m_ui8Position, data, length);
        }
        m_ui8Position += length;
        return true;
    }

    bool Put32(uint32_t value) { return Put(&value, sizeof(value)); }

    bool Zeros(uint64_t length)
    {
        if (length > m_ui8Capacity - m_ui8Position)
        {
            return false;
        }
        memset(m_pBuffer + m_ui8Position, 0, length);
        m_ui8Position += length;
        return true;
    }

    // Moves to an absolute position at or after the current one, zero-filling.
    bool SkipTo(uint64_t position) { return position >= m_ui8Position && Zeros(position - m_ui8Position); }

    uint64_t Position() const { return m_ui8Position; }
    unsigned char* At(uint64_t position) { return m_pBuffer + position; }

private:
    unsigned char* m_pBuffer;
    uint64_t m_ui8Capacity;
    uint64_t m_ui8Position = 0;
};
} // namespace

int P_serializePolicyBuilder(stP_POLICYBUILDER* builder, void* buffer, unsigned int* size, char* msg)
{
    if (builder == nullptr)
    {
        return NullInput(msg);
    }
    if (size == nullptr || (buffer != nullptr && *size == 0))
    {
        return Fail(-1, "Invalid data size", msg);
    }
    const unsigned int needed = P_getPolicyBuilderSize(builder);
    if (buffer == nullptr)
    {
        *size = needed;
        return Fail(-16, "Buffer too small!", msg);
    }
    if (*size < needed)
    {
        return Fail(-16, "Policy data exceeds shared memory size", msg);
    }
    stP_POLICY_HEADER& h = builder->m_header;
    const unsigned int capacity = *size;
    CImageWriter out(static_cast<unsigned char*>(buffer), capacity);
    auto fail = [&](int code, const char* text)
    {
        h.m_ui4TotalSize = capacity;
        return Fail(code, text, msg);
    };
    const char* tooSmall = "Buffer too small!";
    // Readers find every array through the header alone: an image whose
    // arrays do not sit where the header says is never handed out.
    const char* mismatch = "Policy image does not match its header";
    auto at = [&](uint32_t count, uint64_t offset) { return count == 0 || out.Position() == offset; };

    // A custom format's alphabet is reached only through its code-point
    // table; the section has one table per format record.
    if (builder->m_codepointTables.size() != h.m_ui4CustomFormatCount)
    {
        return fail(-43, "Custom formats and code-point tables do not pair up");
    }
    if (!out.Put(&h, sizeof(h)) || !out.Put(builder->m_charMaps.data(), builder->m_charMaps.size()))
    {
        return fail(-16, tooSmall);
    }
    if (!at(1, h.m_ui4HeaderSize + uint64_t(h.m_ui4CharMapCount) * P_CHARACTERMAP_RECORD_SIZE) ||
        !at(h.m_ui4CustomFormatCount, h.m_ui4CustomFormatOffset))
    {
        return fail(-43, mismatch);
    }
    if (!out.Put(builder->m_customFormats.data(), builder->m_customFormats.size()))
    {
        return fail(-16, tooSmall);
    }
    const uint64_t sectionStart = h.m_ui4CustomFormatOffset;
    for (size_t t = 0; t < builder->m_codepointTables.size(); ++t)
    {
        const CodepointTable& table = builder->m_codepointTables[t];
        const uint64_t entryStart = out.Position();
        const uint64_t indexAt = entryStart + 8;
        const uint64_t listAt = indexAt + 2ull * table.m_ui4Span + 4;
        if (!out.Put32(table.m_ui4Type) || !out.Put32(table.m_ui4Span) ||
            !out.Put(table.m_index.data(), 2ull * table.m_index.size()) ||
            !out.Put32(static_cast<uint32_t>(table.m_list.size())) ||
            !out.Put(table.m_list.data(), 2ull * table.m_list.size()) ||
            !out.SkipTo(entryStart + table.EntrySize()))
        {
            return fail(-16, tooSmall);
        }
        for (uint32_t m = 0; m < h.m_ui4CustomFormatCount; ++m)
        {
            unsigned char* record = out.At(sectionStart + uint64_t(m) * P_CUSTOMFORMAT_RECORD_SIZE);
            uint32_t type = 0;
            memcpy(&type, record, 4);
            if (type == table.m_ui4Type)
            {
                const uint32_t indexOffset = static_cast<uint32_t>(indexAt - sectionStart);
                const uint32_t listOffset = static_cast<uint32_t>(listAt - sectionStart);
                memcpy(record + 4, &indexOffset, 4);
                memcpy(record + 8, &listOffset, 4);
                break;
            }
        }
    }
    if (!at(h.m_ui4CustomFormatCount, sectionStart + h.m_ui4CustomFormatSize) ||
        !at(h.m_ui4DataElementCount, h.m_ui4DataElementOffset))
    {
        return fail(-43, mismatch);
    }
    if (!out.Put(builder->m_dataElements.data(), builder->m_dataElements.size()))
    {
        return fail(-16, tooSmall);
    }
    for (size_t r = 0; r < builder->m_roles.size(); ++r)
    {
        const Role& role = builder->m_roles[r];
        const uint64_t start = out.Position();
        // A role with more entries than the stride holds would move every
        // later record away from where the users point.
        if (start != h.m_ui4RoleOffset + uint64_t(r) * h.m_ui4RoleStride)
        {
            return fail(-43, mismatch);
        }
        if (!out.Put32(role.m_ui4Id) || !out.Put(role.m_entries.data(), role.m_entries.size()))
        {
            return fail(-16, tooSmall);
        }
        if (out.Position() < start + h.m_ui4RoleStride && !out.SkipTo(start + h.m_ui4RoleStride))
        {
            return fail(-16, tooSmall);
        }
    }
    uint64_t usersWritten = 0;
    for (unsigned int i = 0; i < P_POLICY_USER_BUCKETS; ++i)
    {
        const Bytes& bucket = builder->m_buckets[i];
        const stP_POLICY_USER_BUCKET& entry = h.m_userBuckets[i];
        if (!at(entry.m_ui4Count, entry.m_ui4Offset) ||
            bucket.size() != uint64_t(entry.m_ui4Count) * entry.m_ui4RecordSize)
        {
            return fail(-43, mismatch);
        }
        if (!out.Put(bucket.data(), bucket.size()))
        {
            return fail(-16, tooSmall);
        }
        usersWritten += bucket.size();
    }
    if (h.m_ui4UserCount != 0 && usersWritten == 0)
    {
        return fail(0, "No user records written");
    }
    // An empty array's offset is never followed, and only the next
    // recomputing add corrects it: only arrays with records are checked.
    struct Array
    {
        const Bytes& m_data;
        uint32_t m_ui4Count;
        uint32_t m_ui4Offset;
    } const tail[] = {
        {builder->m_keyIdKeys, h.m_ui4KeyIdKeyCount, h.m_ui4KeyIdKeyOffset},
        {builder->m_trustedApps, h.m_ui4TrustedAppCount, h.m_ui4TrustedAppOffset},
        {builder->m_fpeProps, h.m_ui4FpePropCount, h.m_ui4FpePropOffset},
    };
    for (const Array& a : tail)
    {
        if (!at(a.m_ui4Count, a.m_ui4Offset))
        {
            return fail(-43, mismatch);
        }
        if (!out.Put(a.m_data.data(), a.m_data.size()))
        {
            return fail(-16, tooSmall);
        }
    }
    if (h.m_ui4FpePropCount != 0)
    {
        if (!at(1, h.m_ui4FpeIvCodebookOffset))
        {
            return fail(-43, mismatch);
        }
        // An FPE property without an IV codebook still gets the codebook's
        // room, so the image matches its size.
        if (!builder->m_ivCodebooks.empty())
        {
            const IvCodebook& book = builder->m_ivCodebooks.front();
            if (!out.Put32(book.m_ui4Value) || !out.Put(book.m_data.data(), book.m_data.size()))
            {
                return fail(-16, tooSmall);
            }
        }
        else if (!out.Zeros(P_FPE_IV_CODEBOOK_SIZE))
        {
            return fail(-16, tooSmall);
        }
    }
    if (out.Position() != needed)
    {
        return fail(-43, mismatch);
    }
    *size = static_cast<unsigned int>(out.Position());
    h.m_ui4TotalSize = *size;
    return 1;
}

bool P_sortOnHashid(const st_USER_ROLE& a, const st_USER_ROLE& b)
{
    return static_cast<int32_t>(a.m_ui4Hash) < static_cast<int32_t>(b.m_ui4Hash);
}

bool P_sortOnMemberName(const st_USER_ROLE& a, const st_USER_ROLE& b)
{
    return strncmp(a.m_szName, b.m_szName, sizeof(a.m_szName)) < 0;
}
