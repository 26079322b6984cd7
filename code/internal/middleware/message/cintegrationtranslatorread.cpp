/*
 * Reads a length-prefixed binary body by the field table of its message id and answers lookups
 * from it. LoadData and LoadBody go through DecodeRequest, which copies the body into m_body and
 * records where each field lies; a text is made only when a caller needs one. Locate finds a value
 * by element and attribute, first among these fields, then among the stored entries. StoreFields
 * turns the fields into entries and empties m_fields, so later lookups use the entries. ReadDirect
 * and ReadFields skip the copy and the lists and point into the caller's content.
 */
#include "cintegrationtranslator.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "creturncode.h"
#include "integrationtranslatortables.h"
#include "pconvert.h"
#include "pnumber.h"

using integrationtables::IdTable;
using integrationtables::stIdTable;
using integrationtables::SameName;

namespace
{
// Binary values up to this size are made into text on the stack.
constexpr unsigned int kShortBinary = 256;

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
    // Big-endian, widened to unsigned before the shift so a high first byte cannot overflow a
    // signed int: 00 00 01 02 gives 258.
    length = (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
             std::uint32_t{at[3]};
    // At least 5 bytes remain here, so the subtraction cannot wrap. With 10 bytes left, a length
    // of 6 just fits and 7 is a parse error.
    if (length > remaining - 4)
    {
        return RC_PARSE_ERROR;
    }
    // Tested before the kind, so an empty field passes for any row, integers included. Code that
    // reads an integer's 4 bytes must therefore rule out length 0 first.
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
} // namespace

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
    // Has to come before DecodeRequest, which overwrites the m_body that the old fields point
    // into, appends to m_fields and counts lists on from m_ui4ListCount.
    ClearLists();
    m_ui4MessageId = header.GetMessageId();
    return DecodeRequest(content);
}

// Walks the table rows and the body in step, one field a row, and records each field's place
// without converting it. After a failure, the fields read before the bad one stay stored until the
// lists are next cleared.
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
    // Set after the caller's ClearLists, which resets it; it lets FindList start its search after
    // the last list found.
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
        // Compared with the preceding row only: rows of elements A, A, B, A give three lists, the
        // last a second A.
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
                // Taken before the push below, so it is the index of this list's first field;
                // FindField starts there.
                m_listFirstField[m_ui4ListCount] = static_cast<unsigned int>(m_fields.size());
                m_listNames[m_ui4ListCount++] = current;
                currentStored = true;
            }
            // The list count was raised when the list was opened, so the current list is the count
            // less one.
            m_fields.push_back(
                stField{m_ui4ListCount - 1, table->m_attributes[i], row.m_i4Kind, bytes, length});
        }
        else if (read != RC_END_OF_FILE)
        {
            // The end of the body is no failure: the reader stays where it is, so each later row
            // meets the same end and adds nothing. Any other result ends the loop.
            result = InvalidField(read, i, row, id);
        }
    }
    return result;
}

// Tells the caller through `how` how far it got: eNone when the body does not read this id from
// fields, eNotLoaded when the content did not parse, eDecoded once the body's own DecodeFields is
// called, whatever that returns.
int CIntegrationTranslator::ReadDirect(unsigned int id, const CByteBuffer& content, CDirectBody& body,
                                       CError& error, eDirect& how)
{
    how = eDirect::eNone;
    if (!body.ReadsFields(id))
    {
        return RC_NOT_SUPPORTED;
    }
    // Not initialised: only the first `read` elements are filled, and DecodeFields must not look
    // past them. They point into `content`, which has to stay unchanged during that call.
    stBodyField fields[CIntegrationTranslatorMapping::m_ui4MaxRows];
    unsigned int read = 0;
    const int loaded = ReadFields(id, content, fields, CIntegrationTranslatorMapping::m_ui4MaxRows, read);
    if (loaded != RC_SUCCESS)
    {
        how = eDirect::eNotLoaded;
        // InvalidField and NoLayout record their text in the translator; it is copied out as the
        // caller looks at `error`.
        error = GetError();
        return loaded;
    }
    how = eDirect::eDecoded;
    return body.DecodeFields(fields, read, error);
}

// Makes the same walk as DecodeRequest but straight over `content`, leaving m_body alone. For a
// table of two text rows, the body 00 00 00 02 41 42 00 00 00 00 gives one field: 10 bytes remain,
// the first takes 6, and the last 4 read as the end, so `read` is 1.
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
    // Null data counts as an empty body, so the first check reports the end and `at` is never
    // dereferenced.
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
        // Widened before adding, as a 32-bit sum could wrap. CheckField has already shown that
        // these bytes are there, so `remaining` cannot go below zero.
        at += 4 + static_cast<std::size_t>(length);
        remaining -= 4 + static_cast<std::size_t>(length);
    }
    read = n;
    return RC_SUCCESS;
}

int CIntegrationTranslator::ReadField(CReadCursor& reader, const stTranslatorFieldTag_& row,
                                      const unsigned char*& bytes, std::uint32_t& length)
{
    const int result = CheckField(reader.Current(), reader.Remaining(), row.m_i4Kind, length);
    // Two cases share RC_PARSE_ERROR. For a field past the end, the reader stays put and `bytes`
    // is not set; an integer of the wrong length does lie within the body, so it is skipped and
    // its error returned below.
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
    // Also keeps an empty integer field away from the 4-byte read below.
    if (length == 0)
    {
        return RC_SUCCESS;
    }
    switch (field.m_i4Kind)
    {
    case eFieldBinary:
    {
        // Two digits a byte, so 256 bytes fill all 512 characters. `written` goes in as the room
        // and comes back as the number used; longer values take the CByteBuffer way.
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
        // The largest value, 4294967295, has 10 digits and so fits with its terminator. CheckField
        // let through no other length than 4 here.
        char digits[12];
        const unsigned int number = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                    (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
        P_ui4toa(number, digits, sizeof(digits));
        return value.Append(static_cast<unsigned int>(std::strlen(digits)), digits);
    }
    default:
    {
        // A text ends at its first zero byte, if it has one: 41 42 00 43 gives "AB".
        const void* zero = std::memchr(bytes, 0, length);
        const std::size_t n = zero ? static_cast<const unsigned char*>(zero) - bytes : length;
        return value.Append(static_cast<unsigned int>(n), reinterpret_cast<const char*>(bytes));
    }
    }
}

// Converts each read field to text under the same list index and attribute, so the list names and
// FindList results stay valid.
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
    // Emptied so that no value is held twice and a second call adds nothing; FindField then
    // returns null and Locate turns to the entries.
    m_fields.clear();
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
    // The loop below reads entries only. The conversion covers the whole body, not just this list,
    // and leaves binary fields as texts, for which DecodeBytes then answers RC_NOT_SUPPORTED.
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
    // Must precede the assignment, which would otherwise put the new list's position in place of
    // the caller's.
    found.GetPosition() = std::move(list.GetPosition());
    list = std::move(found);
    return RC_SUCCESS;
}

int CIntegrationTranslator::Decode(CMessageAttributeList& list, const CMessagePosition& /*at*/)
{
    // Lists are found by name alone here, so the position has no effect.
    return Decode(list);
}

// Success means only that the element exists; the attribute may still be missing, which callers
// see from Found().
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
    // A missing element returns before this and leaves `found` unset. A missing attribute gives
    // success with `found` false and `value` unchanged; an empty field gives true and an empty
    // text.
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
        // The kind is checked before the length, so even an empty text or integer field is
        // refused, with `found` and `value` untouched.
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
    // An empty value counts as found and leaves the buffer cleared.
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
            // Built as unsigned and then widened, so the result is never negative: FF FF FF FF
            // gives 4294967295.
            value = static_cast<long long>((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
            return RC_SUCCESS;
        }
        // Text and binary fields go through their text and are read as decimal up to the first
        // other character: "12ab" gives 12, and the binary bytes 12 34 become "1234" and give
        // 1234.
        PString text;
        const int made = FieldText(*at.m_pField, text);
        value = std::strtoll(text.c_str(), nullptr, 10);
        return made;
    }
    if (at.m_pEntry != nullptr)
    {
        // A stored number is returned as it is; other forms are parsed from their text, where one
        // without leading digits gives 0.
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
    // Stops at the first field of another list, so only this list's own run is searched.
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
    // Scans the entries of all lists in stored order; for a repeated attribute the first one wins.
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
    // Table rows name an element and an attribute but no parent, so there is no level below to
    // read.
    return RC_NOT_SUPPORTED;
}

int CIntegrationTranslator::Decode(std::deque<CMessageAttributeList>& /*lists*/, const PString& /*name*/)
{
    // Only the single-list Decode is served, even where a body holds several lists of one name;
    // `lists` stays unchanged.
    return RC_NOT_SUPPORTED;
}

int CIntegrationTranslator::Decode(std::deque<CMessageAttributeList>& /*lists*/,
                                   const CMessagePosition& /*parent*/, const PString& /*name*/)
{
    return RC_NOT_SUPPORTED;
}
