/*
 * Turns a filled policy builder into one contiguous image. P_getPolicyBuilderSize adds up the
 * space from the header's counts, and P_serializePolicyBuilder copies the header and then the
 * arrays through a bounds-checked writer. The offsets were fixed earlier by the adds; here they
 * are only compared with the writer's position, and a difference ends the call with -43. Only the
 * custom format records are completed on the way, inside the image, because their table positions
 * are known only once the tables are written.
 */
#include "ppolicybuilder.h"

#include <cstring>

#include "ppolicybuildercore.h"

using namespace zavpolicybuilder;

// Also updates the header: the two record sizes and the total size are stored here, so the call
// must come before the header is copied. The sum is kept in 64 bits and capped at 0xFFFFFFFF, so
// an oversized policy cannot wrap round to a small size. A null builder gives 0.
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
        // The position never exceeds the capacity, so this subtraction cannot wrap, whereas
        // position + length could for a huge length.
        if (length > m_ui8Capacity - m_ui8Position)
        {
            return false;
        }
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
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
    // Does no bounds check; the caller has to stay within bytes already written.
    unsigned char* At(uint64_t position) { return m_pBuffer + position; }

private:
    unsigned char* m_pBuffer;
    uint64_t m_ui8Capacity;
    uint64_t m_ui8Position = 0;
};
} // namespace

// A null buffer is a size query: the needed size goes to *size and the result is -16, not 1.
// Otherwise *size is the capacity on entry and the image length after success, and a failure
// leaves it unchanged. A failure midway can leave a partial image in the buffer, so its content
// counts only after a return of 1.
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
        // Changes the builder's header, not the image; the next size calculation replaces the
        // value.
        h.m_ui4TotalSize = capacity;
        return Fail(code, text, msg);
    };
    const char* tooSmall = "Buffer too small!";
    // Readers find every array through the header alone: an image whose
    // arrays do not sit where the header says is never handed out.
    const char* mismatch = "Policy image does not match its header";
    // Empty arrays pass whatever their offset says, since adds that do not recompute may leave it
    // outdated.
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
    // The count of 1 forces the first check even without character maps, so the header's own size
    // field is verified too.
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
        // An entry is type, span, index, list length and list. With a span of 58 and ten code
        // points the index starts at 8, the list at 8 + 116 + 4 = 128, and the end at 148 is
        // padded to 152.
        const uint64_t listAt = indexAt + 2ull * table.m_ui4Span + 4;
        if (!out.Put32(table.m_ui4Type) || !out.Put32(table.m_ui4Span) ||
            !out.Put(table.m_index.data(), 2ull * table.m_index.size()) ||
            !out.Put32(static_cast<uint32_t>(table.m_list.size())) ||
            !out.Put(table.m_list.data(), 2ull * table.m_list.size()) ||
            !out.SkipTo(entryStart + table.EntrySize()))
        {
            return fail(-16, tooSmall);
        }
        // Finds the format record by type and writes the index and list offsets, relative to the
        // section start, into its bytes 4 to 11. Patching the image leaves the builder unchanged
        // for another run. The search stops at the first match, so types have to be unique.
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
    // Confirms that the size summed up by the code-point adds equals the records and tables
    // actually written.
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
        // Pads a short role up to the stride. One that is too long is caught by the next role's
        // start check or, after the last role, by the later position checks.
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
        // The second condition ties the record size used when the users were added to the one in
        // the header.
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
        // A reference, so the key bytes are not copied.
        const Bytes& m_data;
        uint32_t m_ui4Count;
        uint32_t m_ui4Offset;
    } const tail[] = {
        {builder->m_keyIdKeys, h.m_ui4KeyIdKeyCount, h.m_ui4KeyIdKeyOffset},
        {builder->m_trustedApps, h.m_ui4TrustedAppCount, h.m_ui4TrustedAppOffset},
        {builder->m_fpeProps, h.m_ui4FpePropCount, h.m_ui4FpePropOffset},
    };
    // The order of this table must match the order in which Recompute assigns the offsets.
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
            // The image has room for one codebook, so only the first one added is written.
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
    // Catches what the checks above pass over, such as an overlong last role with no records after
    // it.
    if (out.Position() != needed)
    {
        return fail(-43, mismatch);
    }
    *size = static_cast<unsigned int>(out.Position());
    h.m_ui4TotalSize = *size;
    return 1;
}
