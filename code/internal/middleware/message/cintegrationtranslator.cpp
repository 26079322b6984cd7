#include "cintegrationtranslator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "creturncode.h"
#include "integrationtranslatortables.h"
#include "pspareblocks.h"

using integrationtables::KnownName;
using integrationtables::SameName;
using integrationtables::SharedMapping;

namespace
{
// Translators alive at once on a thread in the usual case (a request and
// its answer), and the most storage kept for later ones: a large body's
// storage is not held by an idle connection.
constexpr unsigned int kSpareSets = 2;
constexpr std::size_t kSpareBody = 4096;
constexpr std::size_t kSpareItems = 64;
// The most body storage a reset translator keeps.
constexpr std::size_t kKeptBody = 64 * 1024;

PString FieldName(const stTranslatorFieldTag_& row)
{
    return PString(row.m_szElementName) + PString(".") + PString(row.m_szAttributeName);
}
} // namespace

struct CIntegrationTranslator::stSpares
{
    struct stSet
    {
        std::vector<stEntry> m_entries;
        std::vector<stField> m_fields;
        std::vector<unsigned char> m_body;
    };
    stSet m_sets[kSpareSets];
    unsigned int m_ui4Sets = 0;
    stP_SPARE_BLOCKS<kSpareSets> m_blocks;
};

CIntegrationTranslator::stSpares* CIntegrationTranslator::Spares()
{
    return P_threadSpares<stSpares>();
}

void* CIntegrationTranslator::operator new(std::size_t size)
{
    stSpares* spares = size == sizeof(CIntegrationTranslator) ? Spares() : nullptr;
    void* block = spares != nullptr ? spares->m_blocks.Take() : nullptr;
    return block != nullptr ? block : ::operator new(size);
}

void* CIntegrationTranslator::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    stSpares* spares = size == sizeof(CIntegrationTranslator) ? Spares() : nullptr;
    void* block = spares != nullptr ? spares->m_blocks.Take() : nullptr;
    return block != nullptr ? block : ::operator new(size, std::nothrow);
}

void CIntegrationTranslator::operator delete(void* block, const std::nothrow_t&) noexcept
{
    // Only when a constructor throws; pooled blocks came from the global
    // operator new too.
    ::operator delete(block);
}

void CIntegrationTranslator::operator delete(void* block, std::size_t size)
{
    if (block == nullptr)
    {
        return;
    }
    // Blocks of one size only: a class made from this one would be larger.
    stSpares* spares = size == sizeof(CIntegrationTranslator) ? Spares() : nullptr;
    if (spares == nullptr || !spares->m_blocks.Keep(block))
    {
        ::operator delete(block);
    }
}

CIntegrationTranslator::CIntegrationTranslator()
    : m_ui4MessageId(0), m_pclMapping(&SharedMapping()), m_listNames(), m_listFirstField(), m_ui4ListCount(0),
      m_ui4NextList(0), m_bNamesUnique(false), m_i4Status(0)
{
    stSpares* spares = Spares();
    if (spares != nullptr && spares->m_ui4Sets > 0)
    {
        stSpares::stSet& set = spares->m_sets[--spares->m_ui4Sets];
        m_entries.swap(set.m_entries);
        m_fields.swap(set.m_fields);
        m_body.swap(set.m_body);
    }
}

CIntegrationTranslator::~CIntegrationTranslator()
{
    ClearLists();
    // The body carried the request's values.
    std::fill(m_body.begin(), m_body.end(), static_cast<unsigned char>(0));
    m_body.clear();
    stSpares* spares = Spares();
    if (spares != nullptr && spares->m_ui4Sets < kSpareSets && m_body.capacity() <= kSpareBody &&
        m_entries.capacity() <= kSpareItems && m_fields.capacity() <= kSpareItems)
    {
        stSpares::stSet& set = spares->m_sets[spares->m_ui4Sets++];
        set.m_entries.swap(m_entries);
        set.m_fields.swap(m_fields);
        set.m_body.swap(m_body);
    }
}

void CIntegrationTranslator::Reset()
{
    // The list names and first fields past the list count are never read.
    ClearLists();
    if (!m_body.empty())
    {
        std::fill(m_body.begin(), m_body.end(), static_cast<unsigned char>(0));
        m_body.clear();
    }
    if (m_body.capacity() > kKeptBody)
    {
        // A translator kept between requests holds no more than a connection
        // keeps of a frame, whatever the last request was.
        std::vector<unsigned char>().swap(m_body);
    }
    m_ui4MessageId = 0;
    m_i4Status = 0;
    if (m_bFailed)
    {
        m_clError = CError();
        m_bFailed = false;
    }
}

int CIntegrationTranslator::Fail(int code, const PString& text)
{
    CError error;
    error.SetMessage(CError::eFreeText, text);
    error.SetReturnCode(code);
    SetErrorInfo(error);
    m_bFailed = true;
    return code;
}

int CIntegrationTranslator::TooManyLists(unsigned int id)
{
    return Fail(RC_BUFFER_TOO_SMALL, PString("Too many elements in the body of message ") + PString(id));
}

int CIntegrationTranslator::NoLayout(unsigned int id)
{
    unsigned int none = 0;
    stTranslatorFieldTag_* rows = nullptr;
    const int missing = m_pclMapping->GetFields(id, none, &rows);
    return Fail(missing, PString("No integration body layout for message ") + PString(id));
}

int CIntegrationTranslator::InvalidField(int code, unsigned int index, const stTranslatorFieldTag_& row,
                                         unsigned int id)
{
    return Fail(code, PString("Field ") + PString(index + 1) + PString(" (") + FieldName(row) +
                          PString(") of the body of message ") + PString(id) + PString(" is invalid"));
}

void CIntegrationTranslator::clearHeldLists()
{
    m_entries.clear();
    m_fields.clear();
    m_ownedNames.clear();
    m_ui4ListCount = 0;
}

const char* CIntegrationTranslator::KeepName(const char* name)
{
    // Writers pass the same name texts call after call: a small cache by
    // address, checked against the text, spares most of the lookups.
    struct stCached
    {
        const char* m_pszGiven;
        const char* m_pszKnown;
    };
    thread_local stCached cache[64] = {};
    // Mixed, as the table texts lie 50 bytes apart and would share slots.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(name);
    stCached& slot = cache[(address * 0x9E3779B97F4A7C15ull) >> 58];
    // A known text itself (see TableName) never changes: no comparison.
    if (slot.m_pszGiven == name && (slot.m_pszKnown == name || std::strcmp(slot.m_pszKnown, name) == 0))
    {
        return slot.m_pszKnown;
    }
    if (const char* known = KnownName(name))
    {
        slot = stCached{name, known};
        return known;
    }
    const std::size_t n = std::strlen(name);
    std::unique_ptr<char[]> copy(new char[n + 1]);
    std::memcpy(copy.get(), name, n + 1);
    m_ownedNames.push_back(std::move(copy));
    return m_ownedNames.back().get();
}

const char* CIntegrationTranslator::KeepName(const PString& name)
{
    return KeepName(name.c_str());
}

unsigned int CIntegrationTranslator::FindList(const char* name)
{
    if (m_bNamesUnique)
    {
        // Readers ask in body order: start after the last list found. With
        // every name once, the first match is the only one.
        for (unsigned int n = 0; n < m_ui4ListCount; ++n)
        {
            const unsigned int i = (m_ui4NextList + n) % m_ui4ListCount;
            if (SameName(m_listNames[i], name))
            {
                m_ui4NextList = i + 1;
                return i;
            }
        }
        return m_ui4ListCount;
    }
    unsigned int i = 0;
    while (i < m_ui4ListCount && !SameName(m_listNames[i], name))
    {
        ++i;
    }
    return i;
}

int CIntegrationTranslator::StoreList(const CMessageAttributeList& list)
{
    if (m_ui4ListCount >= m_ui4MaxLists)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    StoreFields();
    // A written list may repeat a name already stored.
    m_bNamesUnique = false;
    const unsigned int index = m_ui4ListCount;
    m_listNames[index] = KeepName(list.GetName());
    for (unsigned int i = 0; i < list.GetCount(); ++i)
    {
        const CMessageAttribute& attribute = list.At(i);
        m_entries.emplace_back(index, KeepName(attribute.GetName()), attribute.GetValue());
    }
    ++m_ui4ListCount;
    return RC_SUCCESS;
}
