#include "cintegrationtranslator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "creturncode.h"
#include "pconvert.h"
#include "pnumber.h"
#include "pspareblocks.h"

namespace
{
struct stFieldSpec
{
    const char* m_pszElement;
    const char* m_pszAttribute;
    int m_i4Kind;
};

using FieldList = std::vector<stFieldSpec>;

// The protect-family request layout and the protect-family response layout;
// the other layouts are variants of these or short lists of their own.
const FieldList& ProtectRequestFields()
{
    static const FieldList fields = {
        {"member", "username", eFieldText},
        {"dataelement", "name", eFieldText},
        {"oldexternaliv", "data", eFieldBinary},
        {"newexternaliv", "data", eFieldBinary},
        {"oldexternaltweak", "data", eFieldBinary},
        {"newexternaltweak", "data", eFieldBinary},
        {"plaintextencoding", "data", eFieldBinary},
        {"targetuserfirstcall", "firstcall", eFieldInteger},
        {"function", "functiontype", eFieldInteger},
        {"datatype", "datatype", eFieldInteger},
        {"encryptdata", "data", eFieldBinary},
        {"isnull", "nullindicator", eFieldInteger},
        {"securitycoordinate", "sc_id", eFieldInteger},
        {"databaseorapplicationvendor", "vendor", eFieldInteger},
    };
    return fields;
}

const FieldList& ProtectResponseFields()
{
    static const FieldList fields = {
        {"returnvalue", "logtype", eFieldInteger},
        {"returnvalue", "retcode", eFieldInteger},
        {"returnvalue", "errormessage", eFieldText},
        {"encryptdata", "data", eFieldBinary},
        {"isnull", "nullindicator", eFieldInteger},
        {"noaccessdataelement", "noaccessoperation", eFieldInteger},
    };
    return fields;
}

// Index of the data field in the protect-family request and response layouts.
const unsigned int kRequestDataRow = 10;
const unsigned int kResponseDataRow = 3;

FieldList WithRow(FieldList fields, unsigned int index, const stFieldSpec& row)
{
    fields[index] = row;
    return fields;
}

bool RequestLayout(unsigned int id, FieldList& fields)
{
    const FieldList& p = ProtectRequestFields();
    switch (id)
    {
    case 9000:
    case 9002:
    case 9027:
    case 9029:
        fields = p;
        return true;
    case 9004:
        fields = p;
        fields.insert(fields.begin() + 1, stFieldSpec{"olddataelement", "name", eFieldText});
        return true;
    case 9006:
        fields = WithRow(p, kRequestDataRow, {"hashdata", "data", eFieldBinary});
        return true;
    case 9016:
        fields = WithRow(p, kRequestDataRow, {"accesstype", "accesstype", eFieldText});
        return true;
    case 9014:
        fields.assign(p.begin(), p.begin() + kRequestDataRow);
        fields.push_back({"policy", "name", eFieldText});
        return true;
    case 9008:
    case 9010:
        fields = {{"dataelement", "name", eFieldText},
                  {"newexternaliv", "data", eFieldText},
                  {"newexternaltweak", "data", eFieldText},
                  {"plaintextencoding", "data", eFieldText},
                  {"encryptdata", "data", eFieldText}};
        return true;
    case 9052:
        fields = {{"dataelement", "name", eFieldText}};
        return true;
    case 9054:
        fields = {{"dataelement", "name", eFieldText}, {"encryptdata", "data", eFieldBinary}};
        return true;
    case 1000:
        fields = {{"login", "name", eFieldText},
                  {"login", "password", eFieldText},
                  {"login", "ipaddress", eFieldText}};
        return true;
    case 0:
        fields = {{"error", "retcode", eFieldInteger}, {"error", "description", eFieldText}};
        return true;
    default:
        return false;
    }
}

bool ResponseLayout(unsigned int id, FieldList& fields)
{
    switch (id)
    {
    case 9001:
    case 9003:
    case 9005:
    case 9007:
    case 9015:
    case 9028:
    case 9030:
        fields = ProtectResponseFields();
        return true;
    case 9017:
        fields = WithRow(ProtectResponseFields(), kResponseDataRow, {"accesstype", "accesstype", eFieldText});
        return true;
    case 9009:
    case 9011:
        fields = {{"returnvalue", "retcode", eFieldInteger},
                  {"returnvalue", "rowid", eFieldInteger},
                  {"returnvalue", "errormessage", eFieldText},
                  {"encryptdata", "data", eFieldText}};
        return true;
    case 9053:
    case 9055:
        fields = {{"returnvalue", "retcode", eFieldInteger}, {"dataelement", "id", eFieldInteger}};
        return true;
    case 1001:
        fields = {{"returnvalue", "retcode", eFieldInteger}};
        return true;
    default:
        return false;
    }
}

void CopyName(char (&target)[50], const char* name)
{
    const std::size_t n = std::strlen(name);
    // Every name of the layouts is far shorter; a longer one is cut, never overrun.
    const std::size_t kept = n < sizeof(target) ? n : sizeof(target) - 1;
    std::memset(target, 0, sizeof(target));
    std::memcpy(target, name, kept);
}

struct stLayout
{
    unsigned int m_ui4Count;
    stTranslatorFieldTag_ m_rows[CIntegrationTranslatorMapping::m_ui4MaxRows];
};

stLayout MakeLayout(const FieldList& fields)
{
    stLayout layout{};
    for (const stFieldSpec& field : fields)
    {
        if (layout.m_ui4Count == CIntegrationTranslatorMapping::m_ui4MaxRows)
        {
            break;
        }
        stTranslatorFieldTag_& row = layout.m_rows[layout.m_ui4Count++];
        CopyName(row.m_szElementName, field.m_pszElement);
        CopyName(row.m_szAttributeName, field.m_pszAttribute);
        row.m_i4Kind = field.m_i4Kind;
    }
    return layout;
}

template <std::size_t N>
std::map<unsigned int, stLayout> MakeLayouts(const unsigned int (&ids)[N],
                                             bool (*layoutOf)(unsigned int, FieldList&))
{
    std::map<unsigned int, stLayout> layouts;
    for (unsigned int id : ids)
    {
        FieldList fields;
        if (layoutOf(id, fields))
        {
            layouts.emplace(id, MakeLayout(fields));
        }
    }
    return layouts;
}

// The rows are made once per process; every translator still registers its
// own copy, as cheap as a block copy.
const stLayout* FindLayout(const std::map<unsigned int, stLayout>& layouts, unsigned int id)
{
    const auto found = layouts.find(id);
    return found == layouts.end() ? nullptr : &found->second;
}

// Names compared where most differ in their first letter or are the same
// table text: the call of a full comparison only when it can decide.
inline bool SameName(const char* a, const char* b)
{
    return a == b || (a[0] == b[0] && std::strcmp(a, b) == 0);
}

int AppendWord(CByteBuffer& out, std::uint32_t value)
{
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return out.Add(bytes, 4);
}

// A length word and the bytes; no bytes for an empty field.
int AppendField(CByteBuffer& out, const unsigned char* data, std::uint32_t count)
{
    const int result = AppendWord(out, count);
    if (result != RC_SUCCESS || count == 0)
    {
        return result;
    }
    return out.Add(data, count);
}

// Binary values up to this size are made into text on the stack.
constexpr unsigned int kShortBinary = 256;

// A binary field from its hexadecimal text, decoded straight into the body.
// Text that is not whole bytes of hexadecimal travels as an empty field.
int AppendHexField(CByteBuffer& out, const PString& hex)
{
    const unsigned int length = hex.length();
    const unsigned int at = out.GetCount();
    const unsigned int room = length / 2 + 1;
    if (length == 0 || static_cast<unsigned long long>(at) + 4 + room > 0xFFFFFFFFull)
    {
        return length == 0 ? AppendWord(out, 0) : RC_OUT_OF_MEMORY;
    }
    int result = out.SetCount(at + 4 + room);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    unsigned char* field = out.GetData() + at + 4;
    unsigned int decoded = room;
    if (P_hex2buffer(hex.c_str(), length, field, &decoded) != RC_SUCCESS)
    {
        decoded = 0;
    }
    // What the field does not keep is left zero, as fresh storage is.
    std::memset(field + decoded, 0, room - decoded);
    out.SetCount(at);
    result = AppendWord(out, decoded);
    if (result == RC_SUCCESS)
    {
        out.SetCount(at + 4 + decoded);
    }
    return result;
}

// The checks of the field whose length word is at `at`, `remaining` bytes
// left in the body: 1 with its length; -7 past the end or an integer not 4
// bytes long; not supported for a row of no known kind. A length word in the
// last 4 bytes reads as the end of the body, even when it announces 0 bytes:
// clients end bodies that way.
inline int CheckField(const unsigned char* at, std::size_t remaining, int kind, std::uint32_t& length)
{
    if (remaining <= 4)
    {
        return RC_END_OF_FILE;
    }
    length = (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
             std::uint32_t{at[3]};
    if (length > remaining - 4)
    {
        return RC_PARSE_ERROR;
    }
    if (length == 0)
    {
        return RC_SUCCESS;
    }
    switch (kind)
    {
    case eFieldBinary:
    case eFieldText:
        return RC_SUCCESS;
    case eFieldInteger:
        return length == 4 ? RC_SUCCESS : RC_PARSE_ERROR;
    default:
        return RC_NOT_SUPPORTED;
    }
}

PString FieldName(const stTranslatorFieldTag_& row)
{
    return PString(row.m_szElementName) + PString(".") + PString(row.m_szAttributeName);
}

const unsigned int kRequestIds[] = {9002, 9004, 9006, 9008, 9010, 9000, 9014,
                                    9016, 1000, 9052, 9054, 9027, 9029, 0};
const unsigned int kResponseIds[] = {9007, 9009, 9011, 9001, 9003, 9005, 9015,
                                     9017, 1001, 9053, 9055, 9028, 9030};
} // namespace

namespace
{
const std::map<unsigned int, stLayout>& RequestLayouts()
{
    static const std::map<unsigned int, stLayout> layouts = MakeLayouts(kRequestIds, RequestLayout);
    return layouts;
}

const std::map<unsigned int, stLayout>& ResponseLayouts()
{
    static const std::map<unsigned int, stLayout> layouts = MakeLayouts(kResponseIds, ResponseLayout);
    return layouts;
}

// The field tables of every request and response id, built once per
// process and only read afterwards: a translator is made for every
// message, and copying the tables each time cost more than the message.
CIntegrationTranslatorMapping& SharedMapping()
{
    static CIntegrationTranslatorMapping* const mapping = []
    {
        CIntegrationTranslatorMapping* made = new CIntegrationTranslatorMapping();
        for (unsigned int id : kRequestIds)
        {
            const stLayout* layout = FindLayout(RequestLayouts(), id);
            if (layout != nullptr)
            {
                made->SetFields(id, layout->m_ui4Count, layout->m_rows);
            }
        }
        for (unsigned int id : kResponseIds)
        {
            const stLayout* layout = FindLayout(ResponseLayouts(), id);
            if (layout != nullptr)
            {
                made->SetFields(id, layout->m_ui4Count, layout->m_rows);
            }
        }
        return made;
    }();
    return *mapping;
}

// Whether no element name of the table of that id comes back after another
// element: a body read by it then has each list name once.
bool HasUniqueElements(unsigned int id)
{
    static const auto* const repeated = []
    {
        auto* made = new std::vector<unsigned int>();
        const auto scan = [&](const unsigned int* ids, std::size_t n)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                unsigned int count = 0;
                stTranslatorFieldTag_* rows = nullptr;
                if (SharedMapping().GetFields(ids[i], count, &rows) != RC_SUCCESS)
                {
                    continue;
                }
                for (unsigned int r = 1; r < count; ++r)
                {
                    if (std::strcmp(rows[r].m_szElementName, rows[r - 1].m_szElementName) == 0)
                    {
                        continue;
                    }
                    for (unsigned int e = 0; e + 1 < r; ++e)
                    {
                        if (std::strcmp(rows[r].m_szElementName, rows[e].m_szElementName) == 0)
                        {
                            made->push_back(ids[i]);
                            r = count;
                            break;
                        }
                    }
                }
            }
        };
        scan(kRequestIds, sizeof(kRequestIds) / sizeof(kRequestIds[0]));
        scan(kResponseIds, sizeof(kResponseIds) / sizeof(kResponseIds[0]));
        return made;
    }();
    for (unsigned int id2 : *repeated)
    {
        if (id2 == id)
        {
            return false;
        }
    }
    return true;
}

// Every element and attribute name of the tables, mapped to its row text:
// values stored under a known name need no copy of it.
const std::unordered_map<std::string_view, const char*>& KnownNames()
{
    static const auto* const names = []
    {
        auto* made = new std::unordered_map<std::string_view, const char*>();
        CIntegrationTranslatorMapping& mapping = SharedMapping();
        const auto add = [&](const unsigned int* ids, std::size_t n)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                unsigned int count = 0;
                stTranslatorFieldTag_* rows = nullptr;
                if (mapping.GetFields(ids[i], count, &rows) != RC_SUCCESS)
                {
                    continue;
                }
                for (unsigned int r = 0; r < count; ++r)
                {
                    made->emplace(rows[r].m_szElementName, rows[r].m_szElementName);
                    made->emplace(rows[r].m_szAttributeName, rows[r].m_szAttributeName);
                }
            }
        };
        add(kRequestIds, sizeof(kRequestIds) / sizeof(kRequestIds[0]));
        add(kResponseIds, sizeof(kResponseIds) / sizeof(kResponseIds[0]));
        return made;
    }();
    return *names;
}

// The known text of a name of the tables, null for any other name.
const char* KnownName(const char* name)
{
    const auto& known = KnownNames();
    const auto found = known.find(std::string_view(name));
    return found != known.end() ? found->second : nullptr;
}

// What a translator uses of the table of one id, found without scanning
// the store: its rows, whether its element names are unique, and each row's
// names as the known texts, which the names a translator holds are too, so
// equal names mostly compare as equal pointers.
struct stIdTable
{
    unsigned int m_ui4Id = 0;
    unsigned int m_ui4Count = 0;
    stTranslatorFieldTag_* m_pRows = nullptr;
    bool m_bUnique = false;
    std::vector<const char*> m_elements;
    std::vector<const char*> m_attributes;
};

struct stIdTables
{
    std::vector<stIdTable> m_tables;
    // The ids of the tables, side by side for the search.
    std::vector<unsigned int> m_ids;
};

const stIdTable* IdTable(unsigned int id)
{
    static const auto* const tables = []
    {
        auto* all = new stIdTables();
        std::vector<stIdTable>* made = &all->m_tables;
        const auto add = [&](const unsigned int* ids, std::size_t n)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                stIdTable table;
                table.m_ui4Id = ids[i];
                if (SharedMapping().GetFields(ids[i], table.m_ui4Count, &table.m_pRows) != RC_SUCCESS)
                {
                    continue;
                }
                table.m_bUnique = HasUniqueElements(ids[i]);
                for (unsigned int r = 0; r < table.m_ui4Count; ++r)
                {
                    // A name outside the known texts keeps its own text.
                    const char* element = table.m_pRows[r].m_szElementName;
                    const char* attribute = table.m_pRows[r].m_szAttributeName;
                    const char* knownElement = element != nullptr ? KnownName(element) : nullptr;
                    const char* knownAttribute = attribute != nullptr ? KnownName(attribute) : nullptr;
                    table.m_elements.push_back(knownElement != nullptr ? knownElement : element);
                    table.m_attributes.push_back(knownAttribute != nullptr ? knownAttribute : attribute);
                }
                made->push_back(std::move(table));
            }
        };
        add(kRequestIds, sizeof(kRequestIds) / sizeof(kRequestIds[0]));
        add(kResponseIds, sizeof(kResponseIds) / sizeof(kResponseIds[0]));
        for (const stIdTable& table : all->m_tables)
        {
            all->m_ids.push_back(table.m_ui4Id);
        }
        return all;
    }();
    // A thread asks for the ids of one request and its answer again and
    // again; the tables never change once built.
    thread_local const stIdTable* last = nullptr;
    if (last != nullptr && last->m_ui4Id == id)
    {
        return last;
    }
    // The first table of an id, as the store gives it.
    for (std::size_t i = 0; i < tables->m_ids.size(); ++i)
    {
        if (tables->m_ids[i] == id)
        {
            last = &tables->m_tables[i];
            return last;
        }
    }
    return nullptr;
}
} // namespace

const char* CIntegrationTranslator::TableName(const char* name)
{
    const char* known = name != nullptr ? KnownName(name) : nullptr;
    return known != nullptr ? known : name;
}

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

int CIntegrationTranslator::InitializeReqMapping(unsigned int id)
{
    return FindLayout(RequestLayouts(), id) != nullptr ? RC_SUCCESS : RC_FAILED;
}

int CIntegrationTranslator::InitializeRspMapping(unsigned int id)
{
    return FindLayout(ResponseLayouts(), id) != nullptr ? RC_SUCCESS : RC_FAILED;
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

void CIntegrationTranslator::ClearLists()
{
    m_entries.clear();
    m_fields.clear();
    m_ownedNames.clear();
    m_ui4ListCount = 0;
    m_ui4NextList = 0;
    m_bNamesUnique = false;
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

int CIntegrationTranslator::LoadData(const CRequest& request)
{
    // Lists of an earlier body must not answer for this one.
    ClearLists();
    m_ui4MessageId = request.Header().GetMessageId();
    return DecodeRequest(request.GetContent());
}

int CIntegrationTranslator::LoadBody(const CHeader& header, const CRequestInfo& /*info*/,
                                     const CByteBuffer& content)
{
    ClearLists();
    m_ui4MessageId = header.GetMessageId();
    return DecodeRequest(content);
}

int CIntegrationTranslator::DecodeRequest(const CByteBuffer& content)
{
    const unsigned int id = m_ui4MessageId;
    const stIdTable* table = IdTable(id);
    if (table == nullptr)
    {
        return NoLayout(id);
    }
    const unsigned int count = table->m_ui4Count;
    const stTranslatorFieldTag_* const rows = table->m_pRows;
    m_fields.reserve(count);
    m_bNamesUnique = table->m_bUnique;
    // The fields point into a copy of the body: the content may go before
    // the values are asked for.
    m_body.assign(content.GetData(), content.GetData() + content.GetCount());
    CReadCursor reader(m_body.data(), m_body.size());
    // Consecutive rows of one element make one list; a list without a
    // value read is not stored.
    const char* current = count != 0 ? table->m_elements[0] : "";
    bool currentStored = false;
    int result = RC_SUCCESS;
    for (unsigned int i = 0; i < count && result == RC_SUCCESS; ++i)
    {
        const stTranslatorFieldTag_& row = rows[i];
        if (!SameName(current, table->m_elements[i]))
        {
            current = table->m_elements[i];
            currentStored = false;
        }
        const unsigned char* bytes = nullptr;
        std::uint32_t length = 0;
        const int read = ReadField(reader, row, bytes, length);
        if (read == RC_SUCCESS)
        {
            if (!currentStored)
            {
                if (m_ui4ListCount >= m_ui4MaxLists)
                {
                    return TooManyLists(id);
                }
                m_listFirstField[m_ui4ListCount] = static_cast<unsigned int>(m_fields.size());
                m_listNames[m_ui4ListCount++] = current;
                currentStored = true;
            }
            m_fields.push_back(
                stField{m_ui4ListCount - 1, table->m_attributes[i], row.m_i4Kind, bytes, length});
        }
        else if (read != RC_END_OF_FILE)
        {
            result = InvalidField(read, i, row, id);
        }
    }
    return result;
}

CIntegrationTranslator::eDirectLayout CIntegrationTranslator::DirectLayout(unsigned int id)
{
    // The ids whose layouts RequestLayout and ResponseLayout give as the
    // protect-family layouts themselves.
    switch (id)
    {
    case 9000:
    case 9002:
    case 9027:
    case 9029:
        return eDirectLayout::eProtectRequest;
    case 9004:
        return eDirectLayout::eReprotectRequest;
    case 9001:
    case 9003:
    case 9005:
    case 9007:
    case 9015:
    case 9028:
    case 9030:
        return eDirectLayout::eProtectResponse;
    default:
        return eDirectLayout::eNone;
    }
}

unsigned int CIntegrationTranslator::FieldCount(unsigned int id)
{
    const stIdTable* table = IdTable(id);
    return table != nullptr ? table->m_ui4Count : 0;
}

int CIntegrationTranslator::Row(unsigned int id, unsigned int index, stRow& row)
{
    const stIdTable* table = IdTable(id);
    if (table == nullptr || index >= table->m_ui4Count)
    {
        return RC_FAILED;
    }
    row = stRow{table->m_elements[index], table->m_attributes[index], table->m_pRows[index].m_i4Kind};
    return RC_SUCCESS;
}

int CIntegrationTranslator::ReadFields(unsigned int id, const CByteBuffer& content, stBodyField* fields,
                                       unsigned int capacity, unsigned int& read)
{
    ClearLists();
    m_ui4MessageId = id;
    read = 0;
    const stIdTable* table = IdTable(id);
    if (table == nullptr)
    {
        return NoLayout(id);
    }
    const unsigned int count = table->m_ui4Count;
    if (count > capacity)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    const unsigned char* at = content.GetData();
    std::size_t remaining = at != nullptr ? content.GetCount() : 0;
    unsigned int n = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        std::uint32_t length = 0;
        const int field = CheckField(at, remaining, table->m_pRows[i].m_i4Kind, length);
        if (field == RC_END_OF_FILE)
        {
            // Every later row ends too.
            break;
        }
        if (field != RC_SUCCESS)
        {
            read = n;
            return InvalidField(field, i, table->m_pRows[i], id);
        }
        fields[n++] = stBodyField{at + 4, length};
        at += 4 + static_cast<std::size_t>(length);
        remaining -= 4 + static_cast<std::size_t>(length);
    }
    read = n;
    return RC_SUCCESS;
}

std::uint32_t CIntegrationTranslator::IntegerFieldValue(long long number)
{
    return number < -999999999LL || number > 9999999999LL ? 0u : static_cast<std::uint32_t>(number);
}

int CIntegrationTranslator::WriteNumberField(CByteBuffer& out, std::uint32_t value)
{
    const int result = AppendWord(out, 4);
    return result == RC_SUCCESS ? AppendWord(out, value) : result;
}

int CIntegrationTranslator::WriteField(CByteBuffer& out, const unsigned char* data, std::uint32_t count)
{
    return AppendField(out, data, count);
}

int CIntegrationTranslator::WriteHexField(CByteBuffer& out, const PString& hex)
{
    return AppendHexField(out, hex);
}

int CIntegrationTranslator::ReadField(CReadCursor& reader, const stTranslatorFieldTag_& row,
                                      const unsigned char*& bytes, std::uint32_t& length)
{
    const int result = CheckField(reader.Current(), reader.Remaining(), row.m_i4Kind, length);
    if (result == RC_END_OF_FILE || (result == RC_PARSE_ERROR && length > reader.Remaining() - 4))
    {
        return result;
    }
    bytes = reader.Current() + 4;
    reader.Skip(4 + static_cast<std::size_t>(length));
    return result;
}

int CIntegrationTranslator::FieldText(const stField& field, PString& value)
{
    const unsigned char* bytes = field.m_pBytes;
    const std::uint32_t length = field.m_ui4Length;
    // The old text is cut, not replaced: its storage takes the new one.
    value.erase(0);
    if (length == 0)
    {
        return RC_SUCCESS;
    }
    switch (field.m_i4Kind)
    {
    case eFieldBinary:
    {
        char hex[2 * kShortBinary];
        unsigned int written = sizeof(hex);
        if (length > kShortBinary || P_buffer2hex(bytes, length, hex, &written) != RC_SUCCESS)
        {
            return CByteBuffer(bytes, length).ToHex(value);
        }
        return value.Append(written, hex);
    }
    case eFieldInteger:
    {
        char digits[12];
        const unsigned int number = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                    (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
        P_ui4toa(number, digits, sizeof(digits));
        return value.Append(static_cast<unsigned int>(std::strlen(digits)), digits);
    }
    default:
    {
        const void* zero = std::memchr(bytes, 0, length);
        const std::size_t n = zero ? static_cast<const unsigned char*>(zero) - bytes : length;
        return value.Append(static_cast<unsigned int>(n), reinterpret_cast<const char*>(bytes));
    }
    }
}

void CIntegrationTranslator::StoreFields()
{
    if (m_fields.empty())
    {
        return;
    }
    m_entries.reserve(m_entries.size() + m_fields.size());
    for (const stField& field : m_fields)
    {
        PString value;
        FieldText(field, value);
        m_entries.emplace_back(field.m_ui4List, field.m_pszAttribute, std::move(value));
    }
    m_fields.clear();
}

int CIntegrationTranslator::EncodeStatus(int status)
{
    // A new body begins: neither a decoded body nor a body whose encoding
    // failed half-way may lend it values.
    ClearLists();
    m_i4Status = status;
    return RC_SUCCESS;
}

int CIntegrationTranslator::Encode(const CMessageAttributeList& list)
{
    return StoreList(list);
}

int CIntegrationTranslator::Encode(const CMessageAttributeList& list, CMessagePosition& /*added*/)
{
    return Encode(list);
}

int CIntegrationTranslator::Encode(const CMessageAttributeList& list, CMessagePosition& /*parent*/,
                                   CMessagePosition& /*added*/)
{
    return Encode(list);
}

int CIntegrationTranslator::Encode(const std::deque<CMessageAttributeList>& lists)
{
    for (const CMessageAttributeList& list : lists)
    {
        const int result = Encode(list);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CIntegrationTranslator::Encode(const std::deque<CMessageAttributeList>& lists,
                                   CMessagePosition& /*added*/)
{
    return Encode(lists);
}

int CIntegrationTranslator::Encode(const std::deque<CMessageAttributeList>& lists,
                                   CMessagePosition& /*parent*/, CMessagePosition& /*added*/)
{
    return Encode(lists);
}

CIntegrationTranslator::stEntry::stEntry(unsigned int list, const char* attribute, PString text)
    : m_ui4List(list), m_pszAttribute(attribute), m_eForm(eForm::eText), m_oText(std::move(text)),
      m_i8Number(0), m_clBytes(0u)
{
}

CIntegrationTranslator::stEntry::stEntry(unsigned int list, const char* attribute, long long number)
    : m_ui4List(list), m_pszAttribute(attribute), m_eForm(eForm::eNumber), m_oText(), m_i8Number(number),
      m_clBytes(0u)
{
}

CIntegrationTranslator::stEntry::stEntry(unsigned int list, const char* attribute, const unsigned char* data,
                                         unsigned int count)
    : m_ui4List(list), m_pszAttribute(attribute), m_eForm(eForm::eBytes), m_oText(), m_i8Number(0),
      m_clBytes(data, count)
{
}

const PString& CIntegrationTranslator::stEntry::Text() const
{
    if (!m_oText)
    {
        if (m_eForm == eForm::eNumber)
        {
            m_oText.emplace(m_i8Number);
        }
        else
        {
            m_oText.emplace();
            m_clBytes.ToHex(*m_oText);
        }
    }
    return *m_oText;
}

int CIntegrationTranslator::NextList(const char* element, unsigned int& index)
{
    if (m_ui4ListCount >= m_ui4MaxLists)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    StoreFields();
    m_bNamesUnique = false;
    index = m_ui4ListCount;
    m_listNames[index] = KeepName(element);
    if (m_entries.empty())
    {
        // A response writes six values; a request fourteen.
        m_entries.reserve(16);
    }
    return RC_SUCCESS;
}

int CIntegrationTranslator::EncodeAttribute(const char* element, const char* attribute, PString value)
{
    unsigned int index = 0;
    const int result = NextList(element, index);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    m_entries.emplace_back(index, KeepName(attribute), std::move(value));
    ++m_ui4ListCount;
    return RC_SUCCESS;
}

int CIntegrationTranslator::EncodeNumber(const char* element, const char* attribute, long long value)
{
    // Numbers of 32-bit fields (signed or not) are written as they are;
    // any other goes through its text, as it always did.
    if (value < -2147483648LL || value > 4294967295LL)
    {
        return EncodeAttribute(element, attribute, PString(value));
    }
    unsigned int index = 0;
    const int result = NextList(element, index);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    m_entries.emplace_back(index, KeepName(attribute), value);
    ++m_ui4ListCount;
    return RC_SUCCESS;
}

int CIntegrationTranslator::EncodeBytes(const char* element, const char* attribute, const unsigned char* data,
                                        unsigned int count)
{
    if (data == nullptr || count == 0)
    {
        return EncodeAttribute(element, attribute, PString());
    }
    unsigned int index = 0;
    const int result = NextList(element, index);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    m_entries.emplace_back(index, KeepName(attribute), data, count);
    if (m_entries.back().m_clBytes.GetCount() != count)
    {
        m_entries.pop_back();
        return RC_OUT_OF_MEMORY;
    }
    ++m_ui4ListCount;
    return RC_SUCCESS;
}

int CIntegrationTranslator::DecodeStatus(int& status)
{
    status = 1;
    return RC_SUCCESS;
}

int CIntegrationTranslator::Decode(CMessageAttributeList& list)
{
    const unsigned int index = FindList(list.GetName().c_str());
    if (index == m_ui4ListCount)
    {
        return RC_NOT_FOUND;
    }
    StoreFields();
    // Name and attributes only: the caller's position stays.
    CMessageAttributeList found(list.GetName());
    for (const stEntry& entry : m_entries)
    {
        if (entry.m_ui4List == index)
        {
            found.Add(CMessageAttribute(PString(entry.m_pszAttribute), entry.Text()));
        }
    }
    found.GetPosition() = std::move(list.GetPosition());
    list = std::move(found);
    return RC_SUCCESS;
}

int CIntegrationTranslator::Decode(CMessageAttributeList& list, const CMessagePosition& /*at*/)
{
    return Decode(list);
}

int CIntegrationTranslator::Locate(const char* element, const char* attribute, stLocated& at)
{
    const unsigned int index = FindList(element);
    if (index == m_ui4ListCount)
    {
        return RC_NOT_FOUND;
    }
    at.m_pField = FindField(index, attribute);
    at.m_pEntry = at.m_pField == nullptr ? FindEntry(index, attribute) : nullptr;
    return RC_SUCCESS;
}

int CIntegrationTranslator::DecodeAttribute(const char* element, const char* attribute, PString& value,
                                            bool& found)
{
    stLocated at;
    if (Locate(element, attribute, at) != RC_SUCCESS)
    {
        return RC_NOT_FOUND;
    }
    found = at.Found();
    if (at.m_pField != nullptr)
    {
        return FieldText(*at.m_pField, value);
    }
    if (at.m_pEntry != nullptr)
    {
        value = at.m_pEntry->Text();
    }
    return RC_SUCCESS;
}

int CIntegrationTranslator::DecodeBytes(const char* element, const char* attribute, CByteBuffer& value,
                                        bool& found)
{
    stLocated at;
    if (Locate(element, attribute, at) != RC_SUCCESS)
    {
        return RC_NOT_FOUND;
    }
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    if (at.m_pField != nullptr)
    {
        if (at.m_pField->m_i4Kind != eFieldBinary)
        {
            return RC_NOT_SUPPORTED;
        }
        bytes = at.m_pField->m_pBytes;
        length = at.m_pField->m_ui4Length;
    }
    else if (at.m_pEntry != nullptr)
    {
        if (at.m_pEntry->m_eForm != eForm::eBytes)
        {
            return RC_NOT_SUPPORTED;
        }
        bytes = at.m_pEntry->m_clBytes.GetData();
        length = at.m_pEntry->m_clBytes.GetCount();
    }
    found = at.Found();
    if (!found)
    {
        return RC_SUCCESS;
    }
    value.Clear();
    return length == 0 ? RC_SUCCESS : value.Add(bytes, length);
}

int CIntegrationTranslator::DecodeNumber(const char* element, const char* attribute, long long& value,
                                         bool& found)
{
    stLocated at;
    if (Locate(element, attribute, at) != RC_SUCCESS)
    {
        return RC_NOT_FOUND;
    }
    found = at.Found();
    if (at.m_pField != nullptr)
    {
        if (at.m_pField->m_ui4Length == 0)
        {
            // The empty text has no digits.
            value = 0;
            return RC_SUCCESS;
        }
        if (at.m_pField->m_i4Kind == eFieldInteger)
        {
            const unsigned char* bytes = at.m_pField->m_pBytes;
            value = static_cast<long long>((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
            return RC_SUCCESS;
        }
        PString text;
        const int made = FieldText(*at.m_pField, text);
        value = std::strtoll(text.c_str(), nullptr, 10);
        return made;
    }
    if (at.m_pEntry != nullptr)
    {
        value = at.m_pEntry->m_eForm == eForm::eNumber
                    ? at.m_pEntry->m_i8Number
                    : std::strtoll(at.m_pEntry->Text().c_str(), nullptr, 10);
    }
    return RC_SUCCESS;
}

const CIntegrationTranslator::stField* CIntegrationTranslator::FindField(unsigned int list,
                                                                         const char* attribute) const
{
    // Read fields exist only for lists of the read body, which holds each
    // list's fields together from the first one on.
    if (m_fields.empty() || list >= m_ui4ListCount)
    {
        return nullptr;
    }
    for (std::size_t i = m_listFirstField[list]; i < m_fields.size() && m_fields[i].m_ui4List == list; ++i)
    {
        if (SameName(m_fields[i].m_pszAttribute, attribute))
        {
            return &m_fields[i];
        }
    }
    return nullptr;
}

const CIntegrationTranslator::stEntry* CIntegrationTranslator::FindEntry(unsigned int list,
                                                                         const char* attribute) const
{
    for (const stEntry& entry : m_entries)
    {
        if (entry.m_ui4List == list && SameName(entry.m_pszAttribute, attribute))
        {
            return &entry;
        }
    }
    return nullptr;
}

int CIntegrationTranslator::DecodeSubLevel(CMessageAttributeList& /*list*/,
                                           const CMessagePosition& /*parent*/)
{
    return RC_NOT_SUPPORTED;
}

int CIntegrationTranslator::Decode(std::deque<CMessageAttributeList>& /*lists*/, const PString& /*name*/)
{
    return RC_NOT_SUPPORTED;
}

int CIntegrationTranslator::Decode(std::deque<CMessageAttributeList>& /*lists*/,
                                   const CMessagePosition& /*parent*/, const PString& /*name*/)
{
    return RC_NOT_SUPPORTED;
}

int CIntegrationTranslator::GetResult(CByteBuffer& out, const CRequest& request)
{
    m_ui4MessageId = request.Header().GetMessageId();
    const int result = EncodeRequest(out);
    // The next body starts from nothing, whether or not this one was written.
    ClearLists();
    return result;
}

int CIntegrationTranslator::EncodeRequest(CByteBuffer& out)
{
    StoreFields();
    out.Clear();
    const unsigned int id = m_ui4MessageId;
    const stIdTable* table = IdTable(id);
    if (table == nullptr)
    {
        unsigned int none = 0;
        stTranslatorFieldTag_* rows = nullptr;
        return m_pclMapping->GetFields(id, none, &rows);
    }
    const unsigned int count = table->m_ui4Count;
    const stTranslatorFieldTag_* const rows = table->m_pRows;
    int result = RC_SUCCESS;
    if (id != 9009 && id != 9011)
    {
        result = AppendWord(out, 4);
        if (result == RC_SUCCESS)
        {
            result = AppendWord(out, static_cast<std::uint32_t>(m_i4Status));
        }
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        const stTranslatorFieldTag_& row = rows[i];
        const stEntry* found = GetEncodeValue(table->m_elements[i], table->m_attributes[i]);
        if (found == nullptr)
        {
            return RC_NOT_FOUND;
        }
        // Bytes into a binary field and numbers into an integer field are
        // written as they are: the same bytes as through their texts.
        if (row.m_i4Kind == eFieldBinary && found->m_eForm == eForm::eBytes)
        {
            result = AppendField(out, found->m_clBytes.GetData(), found->m_clBytes.GetCount());
            if (result != RC_SUCCESS)
            {
                return result;
            }
            continue;
        }
        if (row.m_i4Kind == eFieldInteger && found->m_eForm == eForm::eNumber)
        {
            result = AppendWord(out, 4);
            if (result == RC_SUCCESS)
            {
                result = AppendWord(out, IntegerFieldValue(found->m_i8Number));
            }
            if (result != RC_SUCCESS)
            {
                return result;
            }
            continue;
        }
        const PString& value = found->Text();
        switch (row.m_i4Kind)
        {
        case eFieldText:
            result = AppendField(out, reinterpret_cast<const unsigned char*>(value.c_str()), value.length());
            break;
        case eFieldBinary:
            result = AppendHexField(out, value);
            break;
        case eFieldInteger:
        {
            // A text longer than 10 characters is written as 0, a signed
            // one included.
            unsigned int number = 0;
            if (value.ToInt(number) != RC_SUCCESS)
            {
                number = 0;
            }
            result = AppendWord(out, 4);
            if (result == RC_SUCCESS)
            {
                result = AppendWord(out, number);
            }
            break;
        }
        default:
            result = RC_NOT_SUPPORTED;
            break;
        }
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

const CIntegrationTranslator::stEntry* CIntegrationTranslator::GetEncodeValue(const char* element,
                                                                              const char* attribute) const
{
    // An element of the right name without the attribute does not end the
    // search: "returnvalue" comes as several lists of one attribute each.
    for (const stEntry& entry : m_entries)
    {
        if (SameName(entry.m_pszAttribute, attribute) && SameName(m_listNames[entry.m_ui4List], element))
        {
            return &entry;
        }
    }
    return nullptr;
}

int CIntegrationTranslator::AddPreEncoded(const PString& /*fragment*/)
{
    return RC_NOT_SUPPORTED;
}

int CIntegrationTranslator::GetPreEncoded(PString& /*text*/)
{
    return RC_NOT_SUPPORTED;
}
