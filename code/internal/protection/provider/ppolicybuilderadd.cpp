/*
 * Fills a policy builder one item at a time, appending checked input to its arrays and keeping the
 * header's counts, sizes and offsets beside them. Fixed-size records go through AppendRecord;
 * code-point tables, roles, users and codebooks are built by their own functions. Recompute then
 * lays the arrays out behind one another, but the custom format, code-point, role and key id adds
 * do not call it, so later offsets wait for the next add that does. Users store their role's image
 * position, so whatever moves the roles has to be added before them.
 */
#include "ppolicybuilder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "parray.h"
#include "ppolicybuildercore.h"

using namespace zavpolicybuilder;

namespace
{
// Header offsets from the counts, in image order. Only the adds that the
// format says recompute call this.
void Recompute(stP_POLICY_HEADER& h)
{
    // Each statement builds on offsets set before it, so their order is the order of the arrays in
    // the image. Counts and sizes must be current before the call.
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

// Takes exactly one record of the expected size. The count is derived from the array's length
// instead of being incremented, so it cannot drift from the data, and it stays unchanged on
// failure.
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
} // namespace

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
    // Only the count rises here. The room for this record is added to the section size by the
    // matching P_addPolicyCustomFormatCodepointMap call, so the two belong together.
    return AppendRecord(builder->m_customFormats, record, size, P_CUSTOMFORMAT_RECORD_SIZE,
                        builder->m_header.m_ui4CustomFormatCount, msg);
}

// Builds a lookup table and a compact list from code points in strictly ascending order. Once the
// arguments pass the checks, the function owns m_pCodepoints and frees it on success and on
// failure, so it must come from malloc; after an earlier return it still belongs to the caller.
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
        // The last code point fixes the span. For 48, 50 it is 51: m_index[48] becomes 0,
        // m_index[50] becomes 1, the other 49 entries keep -1, and m_list holds 48, 50.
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
        // This is CodepointTable::EntrySize plus 88 bytes for the paired format record; the 100
        // also contains the 12 bytes of fixed table fields. Ten code points ending at 57 give 116
        // + 20 + 107 = 243, cut to 240, against an entry of 152. The serialiser checks the sum, so
        // both formulas must change together.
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
        // The stride grows with the data elements, and the arrays behind the roles can be placed
        // only once it is known. Three elements give 12 * 3 + 4 = 40, plus 8, so 48 bytes per
        // role.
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
            // The call with a null buffer asks for the size; the second one fills the buffer, and
            // the last resize trims it to the length reported.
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

// Needs the roles and everything in front of them in place, with offsets and stride recomputed,
// because the role's position is written into the record here and not corrected later.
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
        // The first role with this id wins. Without a match the offset stays 0 and the user is
        // still stored.
        if (builder->m_roles[r].m_ui4Id == roleId)
        {
            roleOffset = static_cast<uint32_t>(r) * h.m_ui4RoleStride + h.m_ui4RoleOffset;
            break;
        }
    }
    // A 13-byte name goes to bucket 1 with 24-byte records: hash, role offset and a 16-byte name
    // field ending in three zeros. The field is always longer than the name, so a terminator
    // remains even at 255 bytes.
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
    // Keys added after trusted applications or FPE properties shift those arrays, so another
    // recomputing add must follow before serialisation.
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

// Needs an FPE property to be present already; without one nothing is stored and the result is 0.
// The unnamed size is not consulted, so m_pData must supply P_FPE_IV_CODEBOOK_DATA bytes.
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
