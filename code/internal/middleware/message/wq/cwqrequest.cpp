/*
 * Moves the values of a request between its members and a message body, driven by a layout: a list
 * that ties each element and attribute name to a text or number member. The layouts are built once
 * from the translator's tables and shared by all requests through a pointer. Encode and Decode
 * walk the layout through a translator, while DecodeFields takes the fields of a body directly,
 * which ReadsFields allows only for a layout that matches its table. Texts and binary values sit
 * in stText, which holds a value as a PString, as short text, as its own bytes or as a view into
 * the body, and converts only when asked.
 */
#include "cwqrequest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cintegrationtranslator.h"
#include "creturncode.h"

namespace
{
// The table whose rows the protect and the reprotect layouts follow.
constexpr unsigned int kProtectTable = 9027;
constexpr unsigned int kReprotectTable = 9004;
} // namespace

std::vector<CWQRequest::stElement> CWQRequest::ProtectMembers()
{
    // The member of each element; the order and the kinds of the fields are
    // the translator's table's. The first twelve are required.
    return {
        {"member", "username", &CWQRequest::m_sUserName, nullptr, true},
        {"dataelement", "name", &CWQRequest::m_sDataElementName, nullptr, true},
        {"oldexternaliv", "data", &CWQRequest::m_sOldExternalIV, nullptr, true},
        {"newexternaliv", "data", &CWQRequest::m_sExternalIV, nullptr, true},
        {"oldexternaltweak", "data", &CWQRequest::m_sOldExternalTweak, nullptr, true},
        {"newexternaltweak", "data", &CWQRequest::m_sExternalTweak, nullptr, true},
        {"plaintextencoding", "data", &CWQRequest::m_sPlainTextEncoding, nullptr, true},
        {"targetuserfirstcall", "firstcall", nullptr, &CWQRequest::m_i4FirstCall, true},
        {"function", "functiontype", nullptr, &CWQRequest::m_i4FunctionType, true},
        {"datatype", "datatype", nullptr, &CWQRequest::m_i4DataType, true},
        {"encryptdata", "data", &CWQRequest::m_sData, nullptr, true},
        {"isnull", "nullindicator", nullptr, &CWQRequest::m_i4NullIndicator, true},
        {"securitycoordinate", "sc_id", nullptr, &CWQRequest::m_i4SecurityCoordinateId, false},
        {"databaseorapplicationvendor", "vendor", nullptr, &CWQRequest::m_i4Vendor, false},
    };
}

// Walks the rows of the table and copies the matching member for each, so the result has the
// table's order whatever the order of the members. One row without a matching member, or a member
// of the wrong kind, ends the walk and marks the layout incomplete.
CWQRequest::stLayout CWQRequest::LayoutOfTable(unsigned int id, const std::vector<stElement>& members)
{
    stLayout made{{}, false};
    made.m_bComplete = true;
    const unsigned int count = CIntegrationTranslator::FieldCount(id);
    for (unsigned int i = 0; i < count && made.m_bComplete; ++i)
    {
        CIntegrationTranslator::stRow row{};
        CIntegrationTranslator::Row(id, i, row);
        const auto bound = std::find_if(members.begin(), members.end(), [&](const stElement& element)
                                        { return element.m_sElement == row.m_pszElement &&
                                                 element.m_sAttribute == row.m_pszAttribute; });
        // A number member takes an integer field, a text member a text or
        // binary one.
        made.m_bComplete = bound != members.end() &&
                           (bound->m_pNumber != nullptr) == (row.m_i4Kind == eFieldInteger);
        if (made.m_bComplete)
        {
            // The entry is copied before its binary flag is set, because the flag comes from the
            // row and the caller's list stays as it was.
            made.m_elements.push_back(*bound);
            made.m_elements.back().m_bBinary = row.m_i4Kind == eFieldBinary;
        }
    }
    // A table with fewer rows than members also counts as incomplete: 14 rows against 15 members
    // would leave one value that is never read or written.
    made.m_bComplete = made.m_bComplete && made.m_elements.size() == members.size();
    if (!made.m_bComplete)
    {
        // Not read straight from bodies; the lists still carry every member.
        made.m_elements = members;
    }
    // Done last, on the finished list: the names handed over are the c_str() of strings inside the
    // vector, and a later push_back could move them.
    WithTableNames(made);
    return made;
}

const CWQRequest::stLayout& CWQRequest::ProtectLayout()
{
    // Made once: a request is decoded for every protect call.
    static const stLayout layout = LayoutOfTable(kProtectTable, ProtectMembers());
    return layout;
}

CWQRequest::stLayout& CWQRequest::WithTableNames(stLayout& layout)
{
    for (stElement& element : layout.m_elements)
    {
        element.m_pszElement = CIntegrationTranslator::TableName(element.m_sElement.c_str());
        element.m_pszAttribute = CIntegrationTranslator::TableName(element.m_sAttribute.c_str());
    }
    return layout;
}

const CWQRequest::stLayout& CWQRequest::ReprotectLayout()
{
    static const stLayout layout = []
    {
        std::vector<stElement> members = ProtectMembers();
        // Appended at the end here; its place in the body comes from the table when LayoutOfTable
        // reorders the members.
        members.push_back({"olddataelement", "name", &CWQRequest::m_sOldDataElementName, nullptr, true});
        // Overrides the two entries that the protect list marks as optional.
        for (stElement& element : members)
        {
            element.m_bRequired = true;
        }
        stLayout made = LayoutOfTable(kReprotectTable, members);
        // Set after the call, since LayoutOfTable starts each layout with this flag false.
        made.m_bLastLookupDecides = true;
        return made;
    }();
    return layout;
}

// The layout does not depend on the id: a request built from an id alone gets the protect layout.
CWQRequest::CWQRequest(const unsigned int& messageId) : CWQRequest(messageId, ProtectLayout()) {}

// Only the address of the layout is kept, so it must outlive the request and its copies; the
// function-local statics do. The texts need no entry here, as stText starts out empty.
CWQRequest::CWQRequest(const unsigned int& messageId, const stLayout& layout)
    : CBaseMessage(messageId), m_pLayout(&layout), m_i4FirstCall(0), m_i4Vendor(0),
      m_i4SecurityCoordinateId(0), m_i4FunctionType(0), m_i4DataType(0), m_i4NullIndicator(0)
{
}

// Writes every element of the layout, the optional ones too, so an unset number goes out as 0 and
// an unset text as an empty one. A failure stops the loop with the earlier elements already handed
// to the translator.
int CWQRequest::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    for (const stElement& element : m_pLayout->m_elements)
    {
        // Exactly one of the two member pointers is set in each entry; a null text therefore means
        // that the number is to be used.
        const stText* text = element.m_pText ? &(this->*element.m_pText) : nullptr;
        int result;
        if (text == nullptr)
        {
            result = translator->EncodeNumber(element.m_pszElement, element.m_pszAttribute,
                                              this->*element.m_pNumber);
        }
        else if (const stHeldBytes held = text->Held(); held.m_pData != nullptr)
        {
            result = translator->EncodeBytes(element.m_pszElement, element.m_pszAttribute, held.m_pData,
                                             held.m_ui4Length);
        }
        else
        {
            // Reached for plain texts and also for empty binary values, which hold no bytes and go
            // out as the empty text.
            result = translator->EncodeAttribute(element.m_pszElement, element.m_pszAttribute,
                                                 text->Get());
        }
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

// Reads the elements in layout order, each by one of three ways: bytes, text or number. Members
// are replaced as the loop goes, so after a failure the request is a mix of new and earlier
// values.
int CWQRequest::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    int lookup = RC_SUCCESS;
    // Texts are read straight into their member and kept only when not empty.
    for (const stElement& element : m_pLayout->m_elements)
    {
        bool found = false;
        int result = RC_SUCCESS;
        bool asBytes = false;
        stText* text = element.m_pText ? &(this->*element.m_pText) : nullptr;
        PString* target = nullptr;
        long long number = 0;
        if (text != nullptr && element.m_bBinary)
        {
            // The bytes themselves where the translator keeps them: no text
            // to make here and to turn back into bytes for the provider.
            CByteBuffer bytes(0u);
            // The short text and the view go first, because CStr and Held prefer them to the other
            // forms and would otherwise keep showing the earlier value.
            text->m_ui1Short = 0;
            text->m_pView = nullptr;
            text->m_ui4View = 0;
            // A buffer left from an earlier read is filled again; otherwise a local one is used
            // and moved into the member only if it ends up with bytes.
            CByteBuffer& into = text->m_oBytes ? *text->m_oBytes : bytes;
            result =
                translator->DecodeBytes(element.m_pszElement, element.m_pszAttribute, into, found);
            // RC_NOT_SUPPORTED means that this translator keeps no bytes, and the value is then
            // read as text below. Any other result, a failure included, is final.
            asBytes = result != RC_NOT_SUPPORTED;
            if (result == RC_SUCCESS)
            {
                text->m_oText.reset();
                if (!found || into.GetCount() == 0)
                {
                    // An empty value keeps no buffer, so Held reports it through m_bEmpty instead
                    // of a pointer with length 0.
                    text->m_oBytes.reset();
                }
                else if (&into == &bytes)
                {
                    text->m_oBytes.emplace(std::move(bytes));
                }
            }
        }
        if (asBytes)
        {
            // Read above.
        }
        else if (text != nullptr)
        {
            text->DropBytes();
            text->m_ui1Short = 0;
            // Remembers whether the PString was there before, so that a failed read removes only
            // one made for this read.
            const bool had = text->m_oText.has_value();
            target = had ? &*text->m_oText : &text->m_oText.emplace();
            result = translator->DecodeAttribute(element.m_pszElement, element.m_pszAttribute, *target,
                                                 found);
            if (result != RC_SUCCESS && !had)
            {
                text->m_oText.reset();
            }
        }
        else
        {
            result = translator->DecodeNumber(element.m_pszElement, element.m_pszAttribute, number,
                                              found);
        }
        if (result != RC_SUCCESS)
        {
            // An absent optional element is skipped and its member keeps the value it had, 0 in a
            // new request.
            if (!element.m_bRequired && result == RC_NOT_FOUND)
            {
                continue;
            }
            // Only the element's name: its value may be a secret.
            error.SetMessage(CError::eAttribute);
            error.AddParameter(element.m_sElement);
            return result;
        }
        // Overwritten by each element that was read, so after the loop it tells about the last
        // one. If all reprotect elements are there but "vendor" is missing inside its own, this
        // ends as RC_NOT_FOUND.
        lookup = found ? RC_SUCCESS : RC_NOT_FOUND;
        if (!found && !element.m_bRequired)
        {
            continue;
        }
        // A required element without its attribute reads as empty or 0.
        if (text == nullptr)
        {
            // The number cut to 32 bits, so FF FF FF FF reads as -1.
            this->*element.m_pNumber = found ? static_cast<int>(static_cast<std::uint32_t>(number)) : 0;
        }
        else if (asBytes)
        {
            // Kept as read.
        }
        else if (!found || target->length() == 0)
        {
            // Releases the PString, so that an empty text again holds no storage.
            text->m_oText.reset();
        }
    }
    return m_pLayout->m_bLastLookupDecides ? lookup : RC_SUCCESS;
}

// Compares addresses, which works because each layout exists once as a static. DecodeFields pairs
// field i with element i, so an incomplete layout has to be refused here and go through Decode.
bool CWQRequest::ReadsFields(unsigned int id) const
{
    // Only a layout made from the rows of the table is read field by field.
    const CIntegrationTranslator::eDirectLayout direct = CIntegrationTranslator::DirectLayout(id);
    if (direct == CIntegrationTranslator::eDirectLayout::eProtectRequest)
    {
        return m_pLayout == &ProtectLayout() && m_pLayout->m_bComplete;
    }
    if (direct == CIntegrationTranslator::eDirectLayout::eReprotectRequest)
    {
        return m_pLayout == &ReprotectLayout() && m_pLayout->m_bComplete;
    }
    return false;
}

// Takes `read` fields in body order, field i belonging to element i of the layout. Elements from
// index `read` on are absent: an optional one keeps its member's value, a required one fails. With
// 12 fields a protect request still succeeds, with 11 it fails naming the twelfth element.
int CWQRequest::DecodeFields(const stField* fields, unsigned int read, CError& error)
{
    const std::vector<stElement>& elements = m_pLayout->m_elements;
    for (unsigned int i = 0; i < elements.size(); ++i)
    {
        const stElement& element = elements[i];
        if (i >= read)
        {
            // Past the end of the body: the element is not there.
            if (!element.m_bRequired)
            {
                continue;
            }
            error.SetMessage(CError::eAttribute);
            error.AddParameter(element.m_sElement);
            return RC_NOT_FOUND;
        }
        const unsigned char* bytes = fields[i].m_pBytes;
        const std::uint32_t length = fields[i].m_ui4Length;
        // Numbers arrive with the highest byte first: 00 00 01 02 gives 258.
        if (element.m_pText == nullptr)
        {
            // An empty field reads as 0; others are 4 bytes, cut to 32 bits.
            this->*element.m_pNumber =
                length == 0 ? 0
                            : static_cast<int>((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
            continue;
        }
        stText& text = this->*element.m_pText;
        int result = RC_SUCCESS;
        if (element.m_bBinary)
        {
            // Every other form of the value is dropped first, so that only the bytes or the view
            // set below remain.
            text.m_ui1Short = 0;
            text.m_oText.reset();
            text.m_pView = nullptr;
            text.m_ui4View = 0;
            if (length == 0)
            {
                text.m_oBytes.reset();
                continue;
            }
            // A view costs no copy but ties this value, also in copies of the request, to the
            // memory of the body.
            if (m_bBorrow)
            {
                // Valid while the body lives, which the caller promised.
                text.m_oBytes.reset();
                text.m_pView = bytes;
                text.m_ui4View = length;
            }
            else if (text.m_oBytes)
            {
                // The buffer of an earlier read is used again; Clear comes first because Add
                // appends.
                text.m_oBytes->Clear();
                result = text.m_oBytes->Add(bytes, length);
            }
            else if (text.m_oBytes.emplace(bytes, length).GetCount() != length)
            {
                text.m_oBytes.reset();
                result = RC_OUT_OF_MEMORY;
            }
        }
        else
        {
            // A text ends at its first zero byte.
            text.DropBytes();
            // The length is tested first so that memchr is not called for a field without bytes.
            // For the four bytes 'a' 'b' 00 00 the zero is found at index 2 and n becomes 2.
            const void* zero = length != 0 ? std::memchr(bytes, 0, length) : nullptr;
            const std::size_t n = zero ? static_cast<const unsigned char*>(zero) - bytes : length;
            if (n == 0)
            {
                text.m_ui1Short = 0;
                text.m_oText.reset();
                continue;
            }
            // Up to 63 characters fit in m_short with their closing zero; a text of 64 goes to a
            // PString.
            if (n <= stText::kShort)
            {
                text.SetShort(reinterpret_cast<const char*>(bytes), static_cast<unsigned int>(n));
                continue;
            }
            text.m_ui1Short = 0;
            PString& target = text.m_oText ? *text.m_oText : text.m_oText.emplace();
            // A PString kept from an earlier read still has its old text, and Append would add to
            // that.
            target.erase(0);
            result = target.Append(static_cast<unsigned int>(n), reinterpret_cast<const char*>(bytes));
        }
        if (result != RC_SUCCESS)
        {
            // Only the element's name: its value may be a secret.
            error.SetMessage(CError::eAttribute);
            error.AddParameter(element.m_sElement);
            return result;
        }
    }
    return RC_SUCCESS;
}

// Makes the PString of a short text at the first call and keeps it, so even this const call may
// change m_oText. A value held as bytes gives the empty text here, since bytes are not turned into
// hexadecimal.
const PString& CWQRequest::stText::Get() const
{
    // Static, so the returned reference stays valid when there is no text to refer to.
    static const PString empty;
    if (!m_oText && m_ui1Short != 0)
    {
        m_oText.emplace();
        // The stored number is the length plus one: "bob" is held as 4, and 3 characters are
        // appended.
        if (m_oText->Append(m_ui1Short - 1u, m_short) != RC_SUCCESS)
        {
            m_oText.reset();
            return empty;
        }
    }
    return m_oText ? *m_oText : empty;
}

// The short text is preferred even after Get has made a PString of it, which keeps this call free
// of allocation for short names. Whoever changes the PString must therefore clear m_ui1Short, as
// Edit does.
const char* CWQRequest::stText::CStr() const
{
    return m_ui1Short != 0 ? m_short : Get().c_str();
}

// The length must not exceed kShort, which the caller checks. The text must not lie in this
// object's own PString, since that is released before the copy.
void CWQRequest::stText::SetShort(const char* text, unsigned int length)
{
    DropBytes();
    m_oText.reset();
    std::memcpy(m_short, text, length);
    m_short[length] = 0;
    // Length plus one keeps 0 free for "no short text"; the largest value, 64, fits in the
    // unsigned char.
    m_ui1Short = static_cast<unsigned char>(length + 1);
}

// Looks at the view before the owned bytes. A result with null data has two meanings, told apart
// by m_bEmpty: the value is empty, or it is held as text and has to be converted.
CWQRequest::stHeldBytes CWQRequest::stText::Held() const
{
    if (m_pView != nullptr)
    {
        return {m_pView, m_ui4View};
    }
    if (m_oBytes)
    {
        return {m_oBytes->GetData(), m_oBytes->GetCount()};
    }
    stHeldBytes none;
    none.m_bEmpty = m_ui1Short == 0 && (!m_oText || m_oText->length() == 0);
    return none;
}

// Gives the caller the bytes whichever form the value has: text is converted, held bytes are
// copied.
int CWQRequest::stText::ToBytes(CByteBuffer& out) const
{
    const stHeldBytes held = Held();
    if (held.m_pData == nullptr)
    {
        return out.ToByte(Get());
    }
    // As ToByte of their text, which is never empty here.
    if (held.m_ui4Length > out.GetCapacity())
    {
        // Asks for the shortfall plus one byte: 40 bytes into a capacity of 32 ask for 9 more.
        const int grown = out.Grow(held.m_ui4Length - out.GetCapacity() + 1);
        if (grown != RC_SUCCESS)
        {
            return grown;
        }
    }
    // Copied only after the buffer has grown, and the count is set last, once the bytes are in
    // place.
    std::memcpy(out.GetData(), held.m_pData, held.m_ui4Length);
    return out.SetCount(held.m_ui4Length);
}

// Turns the value into a PString the caller may write to and drops the other forms, which would
// otherwise hide the new text from CStr and Held. The reference points into the request, so it
// ends when the text is next reset.
PString& CWQRequest::stText::Edit()
{
    // The caller may keep the text (ToHex of no bytes): it is made first.
    Get();
    // Cleared only after Get, which needs the short text to make the PString.
    m_ui1Short = 0;
    DropBytes();
    if (!m_oText)
    {
        m_oText.emplace();
    }
    return *m_oText;
}

int CWQRequest::SetUserName(const char* name)
{
    // The right side of an assignment is evaluated first, so the new text is complete before Edit
    // touches the old one, even if `name` came from GetUserNameText.
    m_sUserName.Edit() = PString(name);
    return RC_SUCCESS;
}

int CWQRequest::SetDataElementName(const char* name)
{
    m_sDataElementName.Edit() = PString(name);
    return RC_SUCCESS;
}

int CWQRequest::SetFirstCall(int firstCall)
{
    m_i4FirstCall = firstCall;
    return RC_SUCCESS;
}

int CWQRequest::SetNullIndicator(int indicator)
{
    m_i4NullIndicator = indicator;
    return RC_SUCCESS;
}

int CWQRequest::SetFunctionType(int type)
{
    m_i4FunctionType = type;
    return RC_SUCCESS;
}

int CWQRequest::SetDataType(int type)
{
    m_i4DataType = type;
    return RC_SUCCESS;
}

int CWQRequest::SetVendor(int vendor)
{
    m_i4Vendor = vendor;
    return RC_SUCCESS;
}

// Stored as given, like the other numbers; the result is RC_SUCCESS for any value.
int CWQRequest::SetSecurityCordinateID(int id)
{
    m_i4SecurityCoordinateId = id;
    return RC_SUCCESS;
}
