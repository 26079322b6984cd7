/*
 * Builds the field tables of the message bodies, which say for every known message id which
 * element and attribute fill each field and in what form, and answers the translator's questions
 * about them. RequestLayout and ResponseLayout turn an id into a field list, MakeLayouts packs the
 * lists into fixed rows, and SharedMapping registers those rows in one mapping. IdTable reads the
 * mapping back into an indexed form that FieldCount and Row use. Each stage is a function-local
 * static built at its first use from the stage before it, so no builder may call IdTable, directly
 * or through a helper.
 */
#include "cintegrationtranslator.h"

#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "creturncode.h"
#include "integrationtranslatortables.h"

namespace
{
// One row of a layout as it is written in the source. Both names point at string literals and are
// not owned; CopyName later puts their text into the fixed arrays of the translator's rows.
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
    // Row order is the order of the fields in the body, because EncodeRequest walks the rows from
    // first to last. Positions count as well: encryptdata must stay at index 10, the ten rows
    // before it are what 9014 takes over, and dataelement must stay at index 1 for the insertion
    // made by 9004.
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
    // The three returnvalue rows must stay next to each other, or HasUniqueElements would report
    // the name as coming back. They take indexes 0 to 2, which puts encryptdata at index 3, the
    // row that 9017 replaces.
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

// The list comes in by value, so the shared static layout keeps its rows and only the copy is
// changed. The index must lie inside the list, since operator[] does not check it.
FieldList WithRow(FieldList fields, unsigned int index, const stFieldSpec& row)
{
    fields[index] = row;
    return fields;
}

// Fills the list and returns true for an id with a case here; otherwise returns false and leaves
// the list untouched. MakeLayouts asks only for the ids in kRequestIds, so a case without an entry
// there has no effect.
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
        // The new row goes in front of dataelement and pushes the later rows up by one. This
        // layout therefore has 15 rows with encryptdata at index 11, and kRequestDataRow does not
        // fit it.
        fields.insert(fields.begin() + 1, stFieldSpec{"olddataelement", "name", eFieldText});
        return true;
    case 9006:
        fields = WithRow(p, kRequestDataRow, {"hashdata", "data", eFieldBinary});
        return true;
    case 9016:
        fields = WithRow(p, kRequestDataRow, {"accesstype", "accesstype", eFieldText});
        return true;
    case 9014:
        // Takes rows 0 to 9, stopping just before encryptdata, and adds policy as the eleventh
        // row. The rows after encryptdata, from isnull on, are not part of this body.
        fields.assign(p.begin(), p.begin() + kRequestDataRow);
        fields.push_back({"policy", "name", eFieldText});
        return true;
    case 9008:
    case 9010:
        // The same names are binary in the protect-family layout, but here every row is text:
        // EncodeRequest writes the characters as they stand and decodes no hexadecimal.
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
        // Zero is a key like any other, so a message id of 0 finds this layout and is not taken
        // for an unknown id.
        fields = {{"error", "retcode", eFieldInteger}, {"error", "description", eFieldText}};
        return true;
    default:
        return false;
    }
}

// Works as RequestLayout does, for the ids in kResponseIds: false means no layout, and the list is
// then left as it was.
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
        // The body of these two ids starts directly with this retcode row, because EncodeRequest
        // leaves out the leading status field for 9009 and 9011.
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

// Clears the whole array first, so the text always ends in a zero byte and no old bytes remain
// behind it. A name of 49 characters fits whole; one of 60 keeps its first 49.
void CopyName(char (&target)[50], const char* name)
{
    const std::size_t n = std::strlen(name);
    // Every name of the layouts is far shorter; a longer one is cut, never overrun.
    const std::size_t kept = n < sizeof(target) ? n : sizeof(target) - 1;
    std::memset(target, 0, sizeof(target));
    std::memcpy(target, name, kept);
}

// Only the first m_ui4Count rows carry fields. The rows lie in a plain array, so that SetFields
// can take them as a count and a pointer.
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
        // A list longer than the maximum loses its last rows here without an error, so a new
        // layout has to stay within m_ui4MaxRows.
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

// Calls layoutOf for each id and keeps the packed result under that id. An id that layoutOf
// refuses gets no entry, and emplace keeps the first layout if an id is listed twice.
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
    // The result points into the map. It stays valid for the callers here because both maps are
    // filled once and not changed afterwards.
    const auto found = layouts.find(id);
    return found == layouts.end() ? nullptr : &found->second;
}

// These lists decide which ids exist: a new id needs an entry here as well as a case in
// RequestLayout or ResponseLayout. If its layout is a protect-family one unchanged, DirectLayout
// has to name it too.
const unsigned int kRequestIds[] = {9002, 9004, 9006, 9008, 9010, 9000, 9014,
                                    9016, 1000, 9052, 9054, 9027, 9029, 0};
const unsigned int kResponseIds[] = {9007, 9009, 9011, 9001, 9003, 9005, 9015,
                                     9017, 1001, 9053, 9055, 9028, 9030};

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
} // namespace

namespace integrationtables
{
// The field tables of every request and response id, built once per
// process and only read afterwards: a translator is made for every
// message, and copying the tables each time cost more than the message.
CIntegrationTranslatorMapping& SharedMapping()
{
    // The language runs this initializer once, even when several threads arrive together. The
    // mapping is never deleted, so row pointers taken from it stay usable while static objects are
    // destroyed at exit.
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
} // namespace integrationtables

namespace
{
using integrationtables::SharedMapping;

// Whether no element name of the table of that id comes back after another
// element: a body read by it then has each list name once.
bool HasUniqueElements(unsigned int id)
{
    // Collects the ids whose tables do repeat an element, once per process. An id that has no
    // table is not in that list, so the answer for it is true.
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
                // Rows of one element standing together count as a single occurrence, so a row
                // equal to its predecessor is skipped. For the elements A, A, B, A, row 1 is
                // skipped, row 2 matches nothing earlier, and row 3 differs from B but matches row
                // 0, so the id is recorded.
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
                            // Ends the loop over the rows as well as the inner one, so an id is
                            // recorded at most once.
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
    // The keys are views of the row text and not copies, so they rely on the rows of the shared
    // mapping staying in place and unchanged.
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
                    // emplace keeps the first text it sees for a name. An attribute such as
                    // "data", found in many tables, therefore ends up with one pointer shared by
                    // all of them.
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
} // namespace

namespace integrationtables
{
// The known text of a name of the tables, null for any other name.
const char* KnownName(const char* name)
{
    // The name must not be null, because the view measures its length. TableName and IdTable test
    // for null before they call.
    const auto& known = KnownNames();
    const auto found = known.find(std::string_view(name));
    return found != known.end() ? found->second : nullptr;
}

// The two vectors run in parallel: position i of m_ids belongs to position i of m_tables.
struct stIdTables
{
    std::vector<stIdTable> m_tables;
    // The ids of the tables, side by side for the search.
    std::vector<unsigned int> m_ids;
};

// Finds the prepared table of an id, or null for an id without one. The first call builds the
// tables for all ids; later calls only search, and the pointer returned stays valid for the rest
// of the process.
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
                // Worked out once here and kept with the table, so that a reader of the table need
                // not search the list of repeated ids for each message.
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
        // The ids are gathered only after both lists are added, from the tables that were really
        // made; skipped ids would otherwise shift the positions.
        for (const stIdTable& table : all->m_tables)
        {
            all->m_ids.push_back(table.m_ui4Id);
        }
        return all;
    }();
    // A thread asks for the ids of one request and its answer again and
    // again; the tables never change once built.
    thread_local const stIdTable* last = nullptr;
    // Only a successful search is remembered, so asking for an unknown id neither returns the last
    // table nor displaces it.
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
} // namespace integrationtables

using integrationtables::IdTable;
using integrationtables::stIdTable;
using integrationtables::KnownName;

// Swaps a name for the shared text of the tables where there is one. Any other name, null
// included, comes back as the same pointer, so its lifetime remains the caller's concern.
const char* CIntegrationTranslator::TableName(const char* name)
{
    const char* known = name != nullptr ? KnownName(name) : nullptr;
    return known != nullptr ? known : name;
}

// Registers nothing; it only tells whether a request layout exists. A response id such as 9001
// fails here and succeeds in InitializeRspMapping.
int CIntegrationTranslator::InitializeReqMapping(unsigned int id)
{
    return FindLayout(RequestLayouts(), id) != nullptr ? RC_SUCCESS : RC_FAILED;
}

int CIntegrationTranslator::InitializeRspMapping(unsigned int id)
{
    return FindLayout(ResponseLayouts(), id) != nullptr ? RC_SUCCESS : RC_FAILED;
}

// Ids whose layout replaces or drops a row, such as 9006, 9014, 9016 and 9017, must stay out of
// these cases and give eNone. 9004 has a value of its own because of its additional olddataelement
// row.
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

// Zero stands for an unknown id, so a loop over the fields of such an id simply does not run.
unsigned int CIntegrationTranslator::FieldCount(unsigned int id)
{
    const stIdTable* table = IdTable(id);
    return table != nullptr ? table->m_ui4Count : 0;
}

// Gives one field of a table by position, counted from zero. For an unknown id or an index at or
// past the count it fails and leaves the row untouched.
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
