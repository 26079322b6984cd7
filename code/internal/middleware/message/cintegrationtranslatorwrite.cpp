/*
 * Collects the values of an outgoing message body and writes them as length-prefixed fields in the
 * order of the id's table. EncodeStatus starts a body, the Encode methods store values as text,
 * number or bytes under an element and attribute name, and GetResult looks up each table row among
 * them, writes it and clears the store. A value is kept in the form it came in and turned into
 * text only when the field needs that. WriteDirect is a second path on which a body object writes
 * its own fields without the store.
 */
#include "cintegrationtranslator.h"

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
// Writes the highest byte first whatever the byte order of the machine: 258 becomes 00 00 01 02.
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
    // With a count of zero the data pointer is never used, so it may be null.
    const int result = AppendWord(out, count);
    if (result != RC_SUCCESS || count == 0)
    {
        return result;
    }
    return out.Add(data, count);
}

// A binary field from its hexadecimal text, decoded straight into the body.
// Text that is not whole bytes of hexadecimal travels as an empty field.
int AppendHexField(CByteBuffer& out, const PString& hex)
{
    const unsigned int length = hex.length();
    const unsigned int at = out.GetCount();
    // Two digits make one byte, and the extra byte leaves room for odd lengths: 8 digits give a
    // room of 5, and 5 digits give 3. The sum below is made in 64 bits because it could wrap in
    // 32.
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
    // The bytes are decoded behind a gap of four for the length word, which is not known yet. The
    // pointer is taken only after SetCount, since growing the buffer can move its storage.
    unsigned char* field = out.GetData() + at + 4;
    unsigned int decoded = room;
    if (P_hex2buffer(hex.c_str(), length, field, &decoded) != RC_SUCCESS)
    {
        decoded = 0;
    }
    // What the field does not keep is left zero, as fresh storage is.
    std::memset(field + decoded, 0, room - decoded);
    // Steps back to write the length into the gap, then takes the decoded bytes in again. With 10
    // bytes already present and 8 valid digits, the count goes from 10 to 19, back to 10, to 14
    // with the length word and ends at 18. This relies on SetCount leaving the stored bytes alone
    // when it shrinks and grows within the same room.
    out.SetCount(at);
    result = AppendWord(out, decoded);
    if (result == RC_SUCCESS)
    {
        out.SetCount(at + 4 + decoded);
    }
    return result;
}
} // namespace

// The limits are the numbers whose decimal text has at most 10 characters, which keeps the result
// equal to that of the text path. So -1 becomes 0xFFFFFFFF, while -1000000000, with 11 characters,
// becomes 0.
std::uint32_t CIntegrationTranslator::IntegerFieldValue(long long number)
{
    return number < -999999999LL || number > 9999999999LL ? 0u : static_cast<std::uint32_t>(number);
}

// An integer field takes eight bytes: the length 4 and then the value, so 5 is written as 00 00 00
// 04 00 00 00 05.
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

// Has to come before the values of a body, since it drops whatever is stored. The status itself is
// written later, by EncodeRequest.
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

// Fields are placed by the table of the id and not by a position in a tree, so the position
// arguments of these overloads are neither read nor set.
int CIntegrationTranslator::Encode(const CMessageAttributeList& list, CMessagePosition& /*added*/)
{
    return Encode(list);
}

int CIntegrationTranslator::Encode(const CMessageAttributeList& list, CMessagePosition& /*parent*/,
                                   CMessagePosition& /*added*/)
{
    return Encode(list);
}

// Stops at the first list that fails; the lists before it are not taken back. An empty deque
// succeeds.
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

// Makes the text at the first request and keeps it in the entry, even though the method is const.
// An entry made from text has it from the start. The reference belongs to the entry and must not
// be held while entries are being added, as the vector may move them.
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

// Prepares the next list slot but does not count it. The caller raises m_ui4ListCount only after
// its entry is stored, so a failure in between leaves the slot free for the next value.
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

// Each call makes a list of its own with a single attribute, even when the element is the same as
// before. GetEncodeValue allows for this by searching all entries.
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
    // Empty input is stored as empty text, which a binary field writes as a length of 0 with no
    // bytes after it.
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
    // A differing count means that the bytes were not all copied. The entry is removed before the
    // list is counted, so no shortened value can reach the body.
    if (m_entries.back().m_clBytes.GetCount() != count)
    {
        m_entries.pop_back();
        return RC_OUT_OF_MEMORY;
    }
    ++m_ui4ListCount;
    return RC_SUCCESS;
}

int CIntegrationTranslator::WriteDirect(unsigned int id, CDirectBody& body, CByteBuffer& out, bool& written)
{
    // When the body does not write this id itself, the output is left untouched and the flag tells
    // the caller so. With the flag true, an error comes from the writing itself.
    written = body.WritesFields(id);
    if (!written)
    {
        return RC_NOT_SUPPORTED;
    }
    // Every counted byte is written: no need to zero the storage.
    out.SetCount(0);
    return body.EncodeFields(out);
}

int CIntegrationTranslator::GetResult(CByteBuffer& out, const CRequest& request)
{
    // The id comes from the header of the request and selects the table; the values must already
    // have been stored by then.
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
        // Without a prepared table the translator's own mapping is asked, and its result code is
        // returned as it is. No field is written in either case.
        unsigned int none = 0;
        stTranslatorFieldTag_* rows = nullptr;
        return m_pclMapping->GetFields(id, none, &rows);
    }
    const unsigned int count = table->m_ui4Count;
    const stTranslatorFieldTag_* const rows = table->m_pRows;
    int result = RC_SUCCESS;
    // Every other id starts with the status as an integer field: a status of 1 gives 00 00 00 04
    // 00 00 00 01 ahead of the first row.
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
        // Each row of the table needs a stored value, even if it is empty. A missing one ends the
        // encoding with the fields before it already in the output, so the buffer is of use only
        // on success.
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
        // What remains goes through text: a number in a text field becomes its decimal digits, and
        // the text "0A0B" in a binary field becomes a length of 2 and two bytes.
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
        // The first stored match wins, so a value stored again under the same two names is not
        // seen. The result points into m_entries and holds only until the entries change.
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
    // The text argument is left as it was, so a caller has to go by the return code.
    return RC_NOT_SUPPORTED;
}
