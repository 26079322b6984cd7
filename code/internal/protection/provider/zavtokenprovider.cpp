#include "zavtokenprovider.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "ppolicyshm.h"
#include "ptokenbatch.h"
#include "pthreading.h"
#include "zavcontextpool.h"
#include "zavfieldtext.h"
#include "zavtempcache.h"
#include "zavtokenproviderutil.h"

using namespace zavtokenprovider;

namespace
{
constexpr unsigned int kMaxCodebooks = 16; // eight short-token pairs at most are real
constexpr unsigned int kTokenizeCode = 6;
constexpr unsigned int kDetokenizeCode = 8;

// The attached share as bytes, with the size that bounds every read.
struct stShareView
{
    const unsigned char* m_pBase;
    uint64_t m_ui8Size;

    bool Holds(uint64_t offset, uint64_t length) const
    {
        return offset <= m_ui8Size && length <= m_ui8Size - offset;
    }
    uint32_t Word(uint64_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, m_pBase + offset, sizeof(v));
        return v;
    }
};

int Corrupt(char* message, stZAV_ACTION_RESULT* result)
{
    return Fail(message, result, "Invalid shared memory contents", -43, 26);
}

// Steps 1 and 2: the header, then the element's record copied out (and
// where it sits, when asked).
int FindRecord(const stZAV_TOKEN_PROVIDER* provider, const char* name, stTOKENELEMENT_SHM_RECORD* record,
               stZAV_ACTION_RESULT* result, char* message, uint64_t* recordOffset = nullptr)
{
    if (provider->m_pShare == nullptr)
    {
        return Fail(message, result, "Internal error", -1, 12);
    }
    const stShareView share{static_cast<const unsigned char*>(provider->m_pShare), provider->m_shm.m_ui4Size};
    if (!share.Holds(0, ZAV_CODEBOOK_HEADER_SIZE))
    {
        return Corrupt(message, result);
    }
    stZAV_CODEBOOK_SHM_HEADER header;
    std::memcpy(&header, share.m_pBase, sizeof(header));
    if (header.m_ui4Magic == 0 || header.m_ui4RecordCount == 0)
    {
        return Fail(message, result, "No token elements available", 0, 2);
    }
    if (header.m_ui4Magic != ZAV_CODEBOOK_MAGIC)
    {
        return Fail(message, result, "Invalid shared memory contents", -9, 26);
    }
    if (header.m_ui4Version != ZAV_CODEBOOK_VERSION)
    {
        return Fail(message, result, "Unsupported version", -9, 26);
    }
    if (!share.Holds(ZAV_CODEBOOK_HEADER_SIZE, uint64_t(header.m_ui4RecordCount) * sizeof(*record)))
    {
        return Corrupt(message, result);
    }
    if (name == nullptr)
    {
        return Fail(message, result, "Null input", -1, 12);
    }
    const size_t length = std::strlen(name);
    for (uint32_t i = 0; i < header.m_ui4RecordCount; ++i)
    {
        const unsigned char* at = share.m_pBase + ZAV_CODEBOOK_HEADER_SIZE + uint64_t(i) * sizeof(*record);
        const char* field = reinterpret_cast<const char*>(at);
        if (length < ZAV_TOKEN_ELEMENT_NAME_SIZE && strnlen(field, ZAV_TOKEN_ELEMENT_NAME_SIZE) == length &&
            std::memcmp(field, name, length) == 0)
        {
            std::memcpy(record, at, sizeof(*record));
            if (recordOffset != nullptr)
                *recordOffset = uint64_t(at - share.m_pBase);
            return 1;
        }
    }
    return Fail(message, result, "No such token element", -8, 2);
}

uint64_t Power(uint64_t base, unsigned int exponent)
{
    uint64_t v = 1;
    for (unsigned int i = 0; i < exponent && v <= UINT32_MAX; ++i)
    {
        v *= base;
    }
    return v;
}

struct stTable
{
    uint32_t m_ui4Count;
    uint64_t m_ui8Forward; // offsets of the values in the share
    uint64_t m_ui8Inverse;
};

// Where the element's codebooks lie in the share, as offsets so that they
// can be checked again against the share attached at a later call.
struct stElementSets
{
    unsigned int m_ui4Count = 0;
    stTable m_tables[kMaxCodebooks];
    uint32_t m_aui4Widths[kMaxCodebooks];
    bool m_bWithIv = false;
    uint64_t m_ui8IvOffset = 0;
};

// The element's tables, walked with the counts they carry; each must lie in
// the share and its inverse must be as long as its forward table.
inline __attribute__((always_inline))
bool WalkTables(const stShareView& share, const stTOKENELEMENT_SHM_RECORD& record, stElementSets& sets)
{
    uint64_t pos = record.m_ui4DataOffset;
    if (record.m_ui4CodebookCount > kMaxCodebooks || (record.m_ui4CodebookCount != 0 && pos % 4 != 0))
    {
        return false;
    }
    for (uint32_t k = 0; k < record.m_ui4CodebookCount; ++k)
    {
        if (!share.Holds(pos, 4))
        {
            return false;
        }
        const uint64_t n = share.Word(pos);
        const uint64_t forward = pos + 4;
        if (!share.Holds(forward, 4 * n + 4) || share.Word(forward + 4 * n) != n ||
            !share.Holds(forward + 4 * n + 4, 4 * n))
        {
            return false;
        }
        sets.m_tables[sets.m_ui4Count++] = stTable{uint32_t(n), forward, forward + 4 * n + 4};
        pos = forward + 8 * n + 4;
    }
    return true;
}

// Width and expected count of book j; the tables must carry that count.
inline __attribute__((always_inline))
bool Shape(const stTOKENELEMENT_SHM_RECORD& record, unsigned int j, uint32_t stored, uint32_t* width)
{
    static const unsigned int s_shortWidths[4] = {1, 2, 3, 6};
    const uint32_t tokenizer = record.m_ui4Tokenizer;
    if (tokenizer == SLT_DATETIME)
    {
        *width = j == 0 ? 4 : j == 6 ? 5 : 2;
        return true;
    }
    if (tokenizer == SLT_6_DECIMAL)
    {
        *width = j + 1;
        return j < 9 && Power(9, j + 1) == stored;
    }
    if (record.m_ui1LengthPreserving == 1 && record.m_ui4AllowShortToken == 1)
    {
        const unsigned int size = record.m_ui4CodebookCount > 4 ? j / 2 : j;
        if (size >= 4)
        {
            return false;
        }
        *width = s_shortWidths[size];
        return Power(record.m_ui4Base, *width) == stored;
    }
    *width = tokenizer == SLT_1_3 || tokenizer == SLT_2_3 ? 3 : 6;
    return j >= 2 || stored == record.m_ui4EntryCount;
}

// Steps 4 and 5: the element's codebooks and IV codebook checked against
// the share.
inline __attribute__((always_inline))
bool ResolveSets(const stShareView& share, const stTOKENELEMENT_SHM_RECORD& record, stElementSets& sets)
{
    if (!WalkTables(share, record, sets))
    {
        return false;
    }
    for (unsigned int j = 0; j < sets.m_ui4Count; ++j)
    {
        if (!Shape(record, j, sets.m_tables[j].m_ui4Count, &sets.m_aui4Widths[j]))
        {
            return false;
        }
    }
    sets.m_bWithIv = record.m_ui4IvDataOffset != 0;
    if (sets.m_bWithIv)
    {
        const uint64_t pos = record.m_ui4IvDataOffset;
        if (pos % 4 != 0 || !share.Holds(pos, 4 + 4 * uint64_t(ZAV_IV_CODEBOOK_ENTRIES)) ||
            share.Word(pos) < ZAV_IV_CODEBOOK_ENTRIES)
        {
            return false;
        }
        sets.m_ui8IvOffset = pos;
    }
    return true;
}

// Codebook sets pointing at the share's tables of the direction. In line
// in both runs, the link's own and the provider's.
inline __attribute__((always_inline))
void MakeBooks(const stShareView& share, const stElementSets& sets, unsigned char direction,
               STP_TOKENCODEBOOK* books, STP_TOKENCODEBOOK& ivBook)
{
    for (unsigned int j = 0; j < sets.m_ui4Count; ++j)
    {
        const stTable& table = sets.m_tables[j];
        const uint64_t at = direction == 1 ? table.m_ui8Forward : table.m_ui8Inverse;
        books[j].count = table.m_ui4Count;
        books[j].width = sets.m_aui4Widths[j];
        // The tokenizers only read the tables.
        books[j].values = reinterpret_cast<uint32_t*>(const_cast<unsigned char*>(share.m_pBase + at));
    }
    if (sets.m_bWithIv)
    {
        ivBook.count = ZAV_IV_CODEBOOK_ENTRIES;
        ivBook.width = 3;
        ivBook.values =
            reinterpret_cast<uint32_t*>(const_cast<unsigned char*>(share.m_pBase + sets.m_ui8IvOffset + 4));
    }
}

// A token element resolved once for a first-call slot: its record, where
// it and its tables sit, and the share's header it was read under. Kept in
// the slot's data (dropped with the slot on a new policy) and used only
// while the share attached then still shows the same header, record and
// table counts, so a codebook reload or a reopened link resolves it again.
constexpr unsigned int kTokenSlotData = 2;

struct stTokenElement
{
    uint64_t m_ui8ShareSize;
    stZAV_CODEBOOK_SHM_HEADER m_header;
    uint64_t m_ui8RecordOffset;
    stTOKENELEMENT_SHM_RECORD m_record;
    stElementSets m_sets;
    stTOKENELEMENT_PROPERTIES m_properties;
    uint32_t m_ui4DataTypes; // bit t: the element takes data type t
};

// The record's character sets are not part of the proof: a kept element is
// run with the sets as they are in the share now, read under the same unit
// as its codebooks. Everything else of the record was derived from.
constexpr size_t kSetsAt = offsetof(stTOKENELEMENT_SHM_RECORD, m_abInputSet);
constexpr size_t kSetsEnd = offsetof(stTOKENELEMENT_SHM_RECORD, m_ui4TokenType);
static_assert(offsetof(stTOKENELEMENT_SHM_RECORD, m_abOutputSet) + 256 == kSetsEnd, "the sets lie together");

// The bits that differ between a and b over [kAt, kEnd), in 16-byte
// pieces (the last one ends at the range's end, overlapping its neighbour):
// a few wide compares in line, where memcmp would be called per range.
typedef unsigned long long tWide __attribute__((vector_size(16)));

template <size_t kFrom>
inline __attribute__((always_inline))
tWide Piece(const unsigned char* a, const unsigned char* b)
{
    tWide x;
    tWide y;
    std::memcpy(&x, a + kFrom, 16);
    std::memcpy(&y, b + kFrom, 16);
    return x ^ y;
}

template <size_t kAt, size_t kEnd, size_t... kPieces>
inline __attribute__((always_inline))
tWide Pieces(const unsigned char* a, const unsigned char* b, std::index_sequence<kPieces...>)
{
    return (Piece<(kAt + 16 * kPieces + 16 <= kEnd ? kAt + 16 * kPieces : kEnd - 16)>(a, b) | ...);
}

template <size_t kAt, size_t kEnd>
inline __attribute__((always_inline))
tWide Differences(const unsigned char* a, const unsigned char* b)
{
    static_assert(kEnd - kAt >= 16, "one piece at least");
    return Pieces<kAt, kEnd>(a, b, std::make_index_sequence<(kEnd - kAt + 15) / 16>{});
}

inline __attribute__((always_inline))
bool StillHolds(const stShareView& share, const stTokenElement& element)
{
    const unsigned char* record = share.m_pBase + element.m_ui8RecordOffset;
    const auto* kept = reinterpret_cast<const unsigned char*>(&element.m_record);
    if (share.m_ui8Size != element.m_ui8ShareSize)
        return false;
    const tWide differ = Differences<0, sizeof(element.m_header)>(
                             share.m_pBase, reinterpret_cast<const unsigned char*>(&element.m_header)) |
                         Differences<0, kSetsAt>(record, kept) |
                         Differences<kSetsEnd, sizeof(element.m_record)>(record, kept);
    if ((differ[0] | differ[1]) != 0)
        return false;
    // Same size, so every offset is still inside; the counts must still be
    // those the bounds were checked with.
    const stElementSets& sets = element.m_sets;
    for (unsigned int j = 0; j < sets.m_ui4Count; ++j)
    {
        const stTable& table = sets.m_tables[j];
        if (share.Word(table.m_ui8Forward - 4) != table.m_ui4Count ||
            share.Word(table.m_ui8Forward + 4ull * table.m_ui4Count) != table.m_ui4Count)
        {
            return false;
        }
    }
    return !sets.m_bWithIv || share.Word(sets.m_ui8IvOffset) >= ZAV_IV_CODEBOOK_ENTRIES;
}

// The slot a provider call may keep its resolved element in.
struct stElementSlot
{
    stZAV_PROVIDER* m_pProvider;
    unsigned int m_ui4Slot;
};

// A thread's own copy of an element its provider calls resolved, so that a
// follow-up call takes no shared reference and no slot lookup. Proved by
// StillHolds on each use like a slot's element; the provider and the name
// only choose it. Used only while the driver runs, which calls nothing that
// could come back here.
constexpr unsigned int kThreadElements = 4;

struct stThreadElement
{
    const stZAV_PROVIDER* m_pProvider; // null: empty
    char m_szName[sizeof(stZAV_KEY_CONTEXT::m_szTokenElementName)];
    alignas(stTokenElement) unsigned char m_abElement[sizeof(stTokenElement)];

    const stTokenElement* Element() const
    {
        return std::launder(reinterpret_cast<const stTokenElement*>(m_abElement));
    }
    void Keep(const stZAV_PROVIDER* provider, const char* name, const stTokenElement& element)
    {
        new (m_abElement) stTokenElement(element);
        std::memset(m_szName, 0, sizeof(m_szName));
        std::memcpy(m_szName, name, strnlen(name, sizeof(m_szName) - 1));
        m_pProvider = provider;
    }
};
static_assert(std::is_trivially_copyable<stTokenElement>::value, "kept by copying");

thread_local stThreadElement t_elements[kThreadElements];

// The thread's copy for the slot's element, when it is still the share's.
inline __attribute__((always_inline))
const stTokenElement* ThreadElement(const stShareView& share, const stElementSlot& slot, const char* name)
{
    const stThreadElement& mine = t_elements[slot.m_ui4Slot % kThreadElements];
    if (mine.m_pProvider != slot.m_pProvider || !ZavFieldHoldsText(mine.m_szName, name, false))
        return nullptr;
    const stTokenElement* element = mine.Element();
    return StillHolds(share, *element) ? element : nullptr;
}

void FailAll(stP_DATA_ITEM* output, unsigned int count, unsigned int code, unsigned int* processed,
             int* errorIndex)
{
    if (output != nullptr)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            output[i].m_ui1IsNull = 1;
            output[i].m_ui4Length = 0;
            output[i].m_i4LogReturnCode = static_cast<int32_t>(code);
        }
    }
    if (processed != nullptr)
    {
        *processed = count;
    }
    if (errorIndex != nullptr)
    {
        *errorIndex = 0;
    }
}

int ReadRecord(stZAV_TOKEN_PROVIDER* provider, const char* name, stTOKENELEMENT_SHM_RECORD* record,
               stZAV_ACTION_RESULT* result, char* message)
{
    const int rc = FindRecord(provider, name, record, result, message);
    if (rc != 1)
    {
        return rc;
    }
    // Zero rounds would hand back the clear characters alone.
    if (record->m_ui4TokenRounds == 0)
    {
        return Fail(message, result, "Unsupported number of token rounds.", -9, 26);
    }
    return 1;
}

inline __attribute__((always_inline))
int InternalBody(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* name, const unsigned char* iv,
                 unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
                 stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result,
                 stP_RETURNINFO* info, const stElementSlot* slot)
{
    if (processed != nullptr)
    {
        *processed = 0;
    }
    const stShareView share{static_cast<const unsigned char*>(provider->m_pShare), provider->m_shm.m_ui4Size};
    // Held as it came from the slot: a cast copy would count the shared
    // reference up and down once more on every call.
    std::shared_ptr<const void> held;
    const stTokenElement* cached = nullptr;
    uint32_t generation = 0;
    if (slot != nullptr && provider->m_pShare != nullptr && name != nullptr)
    {
        cached = ThreadElement(share, *slot, name);
        if (cached == nullptr)
        {
            held = ZavGetSlotData(slot->m_pProvider, slot->m_ui4Slot, kTokenSlotData, name, &generation);
            cached = static_cast<const stTokenElement*>(held.get());
            if (cached != nullptr && !StillHolds(share, *cached))
            {
                cached = nullptr;
                held.reset();
            }
            if (cached != nullptr)
                t_elements[slot->m_ui4Slot % kThreadElements].Keep(slot->m_pProvider, name, *cached);
        }
    }
    int rc = 1;
    // Resolved here, a call without a slot keeps it on its stack.
    stTokenElement local;
    std::shared_ptr<stTokenElement> kept;
    const stTokenElement* use = cached;
    if (cached == nullptr)
    {
        if (slot != nullptr)
        {
            kept = std::make_shared<stTokenElement>();
        }
        stTokenElement* element = kept != nullptr ? kept.get() : &local;
        rc = FindRecord(provider, name, &element->m_record, result, info->m_szMessage, &element->m_ui8RecordOffset);
        // Zero rounds would hand back the clear characters alone.
        if (rc == 1 && element->m_record.m_ui4TokenRounds == 0)
        {
            rc = Fail(info->m_szMessage, result, "Unsupported number of token rounds.", -9, 26);
        }
        if (rc == 1 && !zavTokenTypeAcceptsDataType(element->m_record.m_ui4TokenType, dataType))
        {
            rc = Fail(info->m_szMessage, result, "Unsupported operation for that datatype", -9, 26);
        }
        if (rc == 1 && !ResolveSets(share, element->m_record, element->m_sets))
        {
            rc = Corrupt(info->m_szMessage, result);
        }
        if (rc == 1)
        {
            element->m_ui8ShareSize = share.m_ui8Size;
            std::memcpy(&element->m_header, share.m_pBase, sizeof(element->m_header));
            zavTokenRecordToProperties(&element->m_record, &element->m_properties);
            if (kept != nullptr)
            {
                element->m_ui4DataTypes = AcceptedDataTypes(element->m_record.m_ui4TokenType);
                ZavSetSlotData(slot->m_pProvider, slot->m_ui4Slot, generation, kTokenSlotData, name, kept);
                t_elements[slot->m_ui4Slot % kThreadElements].Keep(slot->m_pProvider, name, *element);
            }
            use = element;
        }
    }
    else if (dataType >= 32 || (cached->m_ui4DataTypes >> dataType & 1u) == 0)
    {
        rc = Fail(info->m_szMessage, result, "Unsupported operation for that datatype", -9, 26);
    }
    if (rc != 1)
    {
        FailAll(output, count, result != nullptr ? result->m_ui4LogReturnCode : 12, processed, errorIndex);
        return rc;
    }
    const stTokenElement& element = *use;
    // A kept element takes the sets from the share (see StillHolds).
    const unsigned char* record = cached != nullptr ? share.m_pBase + cached->m_ui8RecordOffset
                                                    : reinterpret_cast<const unsigned char*>(&element.m_record);
    STP_TOKENCODEBOOK books[kMaxCodebooks];
    STP_TOKENCODEBOOK ivBook{};
    MakeBooks(share, element.m_sets, direction, books, ivBook);
    const bool withIv = element.m_sets.m_bWithIv;
    const unsigned int bookCount = element.m_sets.m_ui4Count;
    const stTOKEN_CODEBOOK_SET set{bookCount, bookCount == 0 ? nullptr : books};
    const stTOKEN_CODEBOOK_SET ivSet{withIv ? 1u : 0u, withIv ? &ivBook : nullptr};
    return P_tokenCodebookTokenization(direction, &element.m_properties,
                                       record + offsetof(stTOKENELEMENT_SHM_RECORD, m_abInputSet),
                                       record + offsetof(stTOKENELEMENT_SHM_RECORD, m_abOutputSet), iv, ivLength,
                                       dataType, &ivSet, &set, input, count, output, processed, errorIndex, info,
                                       result);
}

int Internal(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* name, const unsigned char* iv,
             unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
             stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result,
             stP_RETURNINFO* info)
{
    return InternalBody(provider, direction, name, iv, ivLength, dataType, input, count, output, processed,
                        errorIndex, result, info, nullptr);
}

// One codebook unit around the run; a cancelled thread gives it back.
struct stCodebookUnit
{
    stP_SEMAPHORE* m_pSemaphore;
    bool m_bHeld;
};

void GiveCodebookUnit(void* arg)
{
    auto* unit = static_cast<stCodebookUnit*>(arg);
    if (unit->m_bHeld)
    {
        P_releaseSharedSemaphore(unit->m_pSemaphore, nullptr);
        unit->m_bHeld = false;
    }
}

// The provider's run (slot given) has the element's handling in line: it
// is called from one place per call, and each layer would marshal the same
// fourteen arguments again.
inline __attribute__((always_inline))
int RunBody(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* name, const unsigned char* iv,
            unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
            stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result,
            stP_RETURNINFO* info, const stElementSlot* slot)
{
    if (provider == nullptr)
    {
        return Fail(info->m_szMessage, result, "Null input", -1, 12);
    }
    if (provider->m_attributes.m_ui4TokenProcessing != 1)
    {
        return Fail(info->m_szMessage, result, "Invalid tokenproc", -1, 12);
    }
    int rc = 0;
    stCodebookUnit unit{&provider->m_semaphore, false};
    pthread_cleanup_push(GiveCodebookUnit, &unit);
    // The failure has a text of its own.
    if (P_getSharedSemaphore(&provider->m_semaphore, nullptr) != 1)
    {
        // A set that cannot be taken was removed under the link.
        rc = Fail(info->m_szMessage, result, "Failed to get codebook semaphore", -11, 13);
    }
    else
    {
        unit.m_bHeld = true;
        if (slot != nullptr)
            rc = InternalBody(provider, direction, name, iv, ivLength, dataType, input, count, output, processed,
                              errorIndex, result, info, slot);
        else
            rc = Internal(provider, direction, name, iv, ivLength, dataType, input, count, output, processed,
                          errorIndex, result, info);
    }
    pthread_cleanup_pop(1);
    return rc;
}

int Run(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* name, const unsigned char* iv,
        unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
        stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result,
        stP_RETURNINFO* info)
{
    return RunBody(provider, direction, name, iv, ivLength, dataType, input, count, output, processed, errorIndex,
                   result, info, nullptr);
}

int RunWithProviderMessage(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* name,
                           const unsigned char* iv, unsigned int ivLength, unsigned int dataType,
                           const stP_DATA_ITEM* input, unsigned int count, stP_DATA_ITEM* output,
                           unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result)
{
    stP_RETURNINFO info{};
    const int rc = Run(provider, direction, name, iv, ivLength, dataType, input, count, output, processed,
                       errorIndex, result, &info);
    if (provider != nullptr)
    {
        CopyMessage(provider->m_szMessage, info.m_szMessage);
    }
    return rc;
}
} // namespace

int zavTokenize(stZAV_TOKEN_PROVIDER* provider, const char* tokenElement, const unsigned char* iv,
                unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
                stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result)
{
    return RunWithProviderMessage(provider, 1, tokenElement, iv, ivLength, dataType, input, count, output,
                                  processed, errorIndex, result);
}

int zavDetokenize(stZAV_TOKEN_PROVIDER* provider, const char* tokenElement, const unsigned char* iv,
                  unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
                  stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex,
                  stZAV_ACTION_RESULT* result)
{
    return RunWithProviderMessage(provider, 0, tokenElement, iv, ivLength, dataType, input, count, output,
                                  processed, errorIndex, result);
}

int zavInternalTokenization(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* tokenElement,
                            const unsigned char* iv, unsigned int ivLength, unsigned int dataType,
                            const stP_DATA_ITEM* input, unsigned int count, stP_DATA_ITEM* output,
                            unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result)
{
    if (provider == nullptr)
    {
        return -1;
    }
    stP_RETURNINFO info{};
    const int rc = Internal(provider, direction, tokenElement, iv, ivLength, dataType, input, count, output,
                            processed, errorIndex, result, &info);
    CopyMessage(provider->m_szMessage, info.m_szMessage);
    return rc;
}

int GetTokenProperties(stZAV_TOKEN_PROVIDER* provider, const char* tokenElement,
                       stTOKENELEMENT_SHM_RECORD* record, stZAV_ACTION_RESULT* result, char* message)
{
    if (provider == nullptr || record == nullptr)
    {
        return Fail(message, result, "Null input", -1, 12);
    }
    return ReadRecord(provider, tokenElement, record, result, message);
}

namespace
{
// A hold of the link's lock (see stZAV_LINK_LOCK): a tokenization or a
// properties read counts itself in its thread's counter when the provider
// has one, every other hold goes through the rwlock.
struct stLinkHold
{
    pthread_rwlock_t* m_pRw;
    stZAV_LINK_LOCK* m_pLock;
    std::atomic<uint32_t>* m_pCount; // a counted read
    bool m_bOwnCount;                // the count is the thread's alone
    bool m_bWrite;
};

void TakeLinkShared(stZAV_PROVIDER* provider, stLinkHold* hold)
{
    hold->m_pRw = &provider->m_tokenProvider.m_linkLock;
    hold->m_pLock = ZavLinkLock(provider);
    hold->m_pCount = nullptr;
    hold->m_bOwnCount = false;
    hold->m_bWrite = false;
    if (hold->m_pLock == nullptr)
    {
        pthread_rwlock_rdlock(hold->m_pRw);
        return;
    }
    const unsigned int number = P_threadNumber();
    const unsigned int shard = number < kZavLinkOwnReaderShards ? number : kZavLinkOwnReaderShards;
    std::atomic<uint32_t>& count = hold->m_pLock->m_shards[shard].m_ui4Count;
    hold->m_bOwnCount = shard < kZavLinkOwnReaderShards;
    for (;;)
    {
        // Count first, then read the flag; a writer raises the flag first,
        // then reads the counters: one of the two sees the other.
        count.fetch_add(1, std::memory_order_seq_cst);
        if (hold->m_pLock->m_ui4Writer.load(std::memory_order_seq_cst) == 0)
        {
            hold->m_pCount = &count;
            return;
        }
        count.fetch_sub(1, std::memory_order_release);
        // The writer holds the rwlock throughout: wait there, not spinning.
        pthread_rwlock_rdlock(hold->m_pRw);
        pthread_rwlock_unlock(hold->m_pRw);
    }
}

void TakeLinkExclusive(stZAV_PROVIDER* provider, stLinkHold* hold)
{
    hold->m_pRw = &provider->m_tokenProvider.m_linkLock;
    hold->m_pLock = ZavLinkLock(provider);
    hold->m_pCount = nullptr;
    hold->m_bOwnCount = false;
    hold->m_bWrite = true;
    pthread_rwlock_wrlock(hold->m_pRw);
    if (hold->m_pLock == nullptr)
        return;
    hold->m_pLock->m_ui4Writer.store(1, std::memory_order_seq_cst);
    // Readers hold the link for one tokenization: spin briefly, then let
    // them run.
    for (stZAV_LINK_READERS& shard : hold->m_pLock->m_shards)
    {
        unsigned int spins = 0;
        while (shard.m_ui4Count.load(std::memory_order_seq_cst) != 0)
        {
            if (++spins > 64)
                sched_yield();
        }
    }
}

void GiveLink(void* arg)
{
    auto* hold = static_cast<stLinkHold*>(arg);
    if (hold->m_pCount != nullptr)
    {
        std::atomic<uint32_t>& count = *hold->m_pCount;
        if (hold->m_bOwnCount)
            count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        else
            count.fetch_sub(1, std::memory_order_release);
        return;
    }
    if (hold->m_bWrite && hold->m_pLock != nullptr)
        hold->m_pLock->m_ui4Writer.store(0, std::memory_order_release);
    pthread_rwlock_unlock(hold->m_pRw);
}

// Opens the link from the policy's token attributes (reopen: closes it
// first). Runs under the policy mutex and the link held alone.
int OpenLink(stZAV_HELD_LOCKS* held, bool reopen, stZAV_ACTION_RESULT* result, char* message)
{
    stZAV_PROVIDER* provider = held->m_pProvider;
    stZAV_TOKEN_PROVIDER* link = &provider->m_tokenProvider;
    if (reopen && link->m_ui1Open == 1)
    {
        link->m_ui1Open = 0;
        zavCloseTokenProvider(link);
    }
    if (link->m_ui1Open == 1)
    {
        return 1;
    }
    char text[P_RETURNINFO_SIZE] = {};
    int rc = ZavTakePolicyUnit(held, text);
    if (rc != 1)
    {
        return Fail(message, result, text[0] != 0 ? text : "Failed to get semaphore", rc, 13);
    }
    stZAV_TOKEN_ATTRIBUTES attributes{};
    rc = zavExtractTokenAttributes(provider, &attributes, result, message);
    ZavGivePolicyUnit(held, nullptr);
    if (rc != 1)
    {
        return rc;
    }
    rc = zavOpenTokenProvider(&attributes, link, nullptr);
    if (rc != 1)
    {
        if (message != nullptr)
        {
            P_setInfoMessage(link->m_szMessage[0] != 0 ? link->m_szMessage : "Failed to open the codebook share",
                             message);
        }
        SetCode(result, 17);
    }
    return rc;
}

int OpenLinkLocked(stZAV_PROVIDER* provider, bool reopen, stZAV_ACTION_RESULT* result, char* message)
{
    // Only an open holds provider locks: a cancelled one gives back the
    // policy lock and unit it took, and a call on an open link pays nothing.
    stZAV_HELD_LOCKS held{provider, 0, 0, 0, 0, 0};
    int rc = 0;
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &held);
    if (ZavLockPolicyMutex(&held) != 1)
    {
        rc = Fail(message, result, "Failed to acquire policy mutex", 0, 13);
    }
    else
    {
        stLinkHold hold;
        TakeLinkExclusive(provider, &hold);
        pthread_cleanup_push(GiveLink, &hold);
        rc = OpenLink(&held, reopen, result, message);
        pthread_cleanup_pop(1);
        ZavUnlockPolicyMutex(&held);
    }
    pthread_cleanup_pop(1);
    return rc;
}

// One tokenization on the open link, with the link held shared. A closed
// link is only reported in closed (nothing else is touched), so that a
// caller tests and runs under one hold of the lock.
inline __attribute__((always_inline))
int RunShared(stZAV_TOKEN_PROVIDER* link, unsigned char direction, const char* name, const unsigned char* iv,
              unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
              stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result,
              stP_RETURNINFO* info, const stElementSlot* slot, bool* closed)
{
    int rc = 0;
    stLinkHold hold;
    TakeLinkShared(slot->m_pProvider, &hold);
    pthread_cleanup_push(GiveLink, &hold);
    if (link->m_ui1Open == 1)
        rc = RunBody(link, direction, name, iv, ivLength, dataType, input, count, output, processed, errorIndex,
                     result, info, slot);
    else
        *closed = true;
    pthread_cleanup_pop(1);
    return rc;
}
} // namespace

int zavResetTokenLink(stZAV_PROVIDER* provider)
{
    if (provider == nullptr)
    {
        return -1;
    }
    stZAV_TOKEN_PROVIDER* link = &provider->m_tokenProvider;
    stLinkHold hold;
    TakeLinkExclusive(provider, &hold);
    pthread_cleanup_push(GiveLink, &hold);
    if (link->m_ui1Open == 1)
    {
        link->m_ui1Open = 0;
        zavCloseTokenProvider(link);
    }
    pthread_cleanup_pop(1);
    return 1;
}

namespace
{
// The properties of the element under a codebook unit, from the thread's
// copy when one still holds for it, with the link held as a tokenization
// holds it. A closed link is only reported in closed.
int ReadPropertiesShared(stZAV_PROVIDER* provider, const char* name, stTOKENELEMENT_PROPERTIES* properties,
                         stZAV_ACTION_RESULT* result, char* message, bool* closed)
{
    stZAV_TOKEN_PROVIDER* link = &provider->m_tokenProvider;
    int rc = 1;
    stLinkHold hold;
    TakeLinkShared(provider, &hold);
    pthread_cleanup_push(GiveLink, &hold);
    if (link->m_ui1Open != 1)
    {
        *closed = true;
    }
    else
    {
        stCodebookUnit unit{&link->m_semaphore, false};
        pthread_cleanup_push(GiveCodebookUnit, &unit);
        if (P_getSharedSemaphore(&link->m_semaphore, nullptr) != 1)
        {
            rc = Fail(message, result, "Failed to get codebook semaphore", -11, 13);
        }
        else
        {
            unit.m_bHeld = true;
            const stShareView share{static_cast<const unsigned char*>(link->m_pShare), link->m_shm.m_ui4Size};
            const stTokenElement* mine = nullptr;
            const size_t length = name != nullptr ? strnlen(name, ZAV_TOKEN_ELEMENT_NAME_SIZE) : 0;
            for (unsigned int i = 0; share.m_pBase != nullptr && name != nullptr &&
                                     length < ZAV_TOKEN_ELEMENT_NAME_SIZE && mine == nullptr && i < kThreadElements;
                 ++i)
            {
                const stThreadElement& kept = t_elements[i];
                if (kept.m_pProvider == provider && kept.m_szName[length] == 0 &&
                    std::memcmp(kept.m_szName, name, length) == 0 && StillHolds(share, *kept.Element()))
                    mine = kept.Element();
            }
            if (mine != nullptr)
            {
                *properties = mine->m_properties;
            }
            else
            {
                stTOKENELEMENT_SHM_RECORD record;
                rc = GetTokenProperties(link, name, &record, result, message);
                if (rc == 1)
                    zavTokenRecordToProperties(&record, properties);
            }
        }
        pthread_cleanup_pop(1);
    }
    pthread_cleanup_pop(1);
    return rc;
}
} // namespace

int GetTokenPropertiesFromShmem(stZAV_PROVIDER* provider, const char* tokenElement,
                                stTOKENELEMENT_PROPERTIES* properties, stZAV_ACTION_RESULT* result,
                                char* message)
{
    if (provider == nullptr || properties == nullptr)
    {
        return Fail(message, result, "Null input", -1, 12);
    }
    if (provider->m_pPolicyShare == nullptr)
    {
        return Fail(message, result, "Policy not available", 0, 13);
    }
    // Tested and read under one hold; a link found closed is opened once.
    bool closed = false;
    int rc = ReadPropertiesShared(provider, tokenElement, properties, result, message, &closed);
    if (closed)
    {
        rc = OpenLinkLocked(provider, false, result, message);
        if (rc == 1)
        {
            closed = false;
            rc = ReadPropertiesShared(provider, tokenElement, properties, result, message, &closed);
            if (closed)
                rc = Fail(message, result, "Failed to get codebook semaphore", -11, 13);
        }
    }
    return rc;
}

int PerformTokenization(stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const unsigned char* iv,
                        unsigned int ivLength, const stP_DATA_ITEM* input, unsigned int count,
                        stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex,
                        stZAV_ACTION_RESULT* result, const stZAV_TEMP_CACHE* temp, char* message)
{
    if (processed != nullptr)
    {
        *processed = 0;
    }
    if (provider == nullptr || request == nullptr || temp == nullptr || result == nullptr)
    {
        return Fail(message, result, "Null input", -1, 12);
    }
    const unsigned int action = request->m_ui4Action;
    result->m_ui4LogReturnCode = action == ZAV_ACTION_UNPROTECT ? 9 : 7;
    if (action != ZAV_ACTION_PROTECT && action != ZAV_ACTION_UNPROTECT)
    {
        return Fail(message, result, "The requested action is not supported for tokenization", -9, 26);
    }
    const unsigned char direction = action == ZAV_ACTION_PROTECT ? 1 : 0;
    stZAV_TOKEN_PROVIDER* link = &provider->m_tokenProvider;
    int rc = 1;
    // Read only as a text.
    stP_RETURNINFO info;
    info.m_szMessage[0] = '\0';
    const char* name = temp->m_keyCtx.m_szTokenElementName;
    const stElementSlot slot{provider, temp->m_ui4CachePos};
    // Tested and run under one hold of the link lock. A link found closed
    // (the first call, or a reset since) is opened and the run tried again
    // however often resets come: a reset is no failure of the call. Only a
    // run that fails with the share replaced under it reopens, once.
    bool reopened = false;
    for (;;)
    {
        bool closed = false;
        rc = RunShared(link, direction, name, iv, ivLength, request->m_ui4DataType, input, count, output, processed,
                       errorIndex, result, &info, &slot, &closed);
        if (closed)
        {
            // An open that failed is not tried again.
            rc = OpenLinkLocked(provider, false, result, message);
            if (rc != 1)
                break;
            continue;
        }
        if (reopened || (rc != -202 && rc != -11))
            break;
        rc = OpenLinkLocked(provider, true, result, message);
        if (rc != 1)
            break;
        reopened = true;
        info.m_szMessage[0] = '\0';
    }

    if (rc != 1 && processed != nullptr && *processed == 0)
    {
        FailAll(output, count, result->m_ui4LogReturnCode, processed, errorIndex);
    }
    if (output != nullptr && processed != nullptr)
    {
        for (unsigned int i = 0; i < *processed && i < count; ++i)
        {
            if (output[i].m_ui4Length == 0)
            {
                output[i].m_ui1IsNull = 1;
            }
        }
    }
    if (rc == 1)
    {
        result->m_ui4LogReturnCode = direction == 1 ? kTokenizeCode : kDetokenizeCode;
    }
    if (message != nullptr && info.m_szMessage[0] != 0)
    {
        P_setInfoMessage(info.m_szMessage, message);
    }
    return rc;
}

void zavRestoreEmptyTokenItems(const stP_DATA_ITEM* input, stP_DATA_ITEM* output, unsigned int processed,
                               unsigned int emptyStringMode)
{
    if (input == nullptr || output == nullptr || emptyStringMode == 0)
    {
        return;
    }
    for (unsigned int i = 0; i < processed; ++i)
    {
        const int32_t code = output[i].m_i4LogReturnCode;
        if (input[i].m_ui1IsNull == 0 && input[i].m_ui4Length == 0 && output[i].m_ui1IsNull == 1 &&
            (code == int32_t(kTokenizeCode) || code == int32_t(kDetokenizeCode)))
        {
            output[i].m_ui1IsNull = 0;
        }
    }
}
