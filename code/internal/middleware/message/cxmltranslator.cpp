/*
 * Builds an outgoing XML body from attribute lists and reads a received one back into them,
 * holding one document at a time. Top-level encoders get a writable document from EnsureDocument
 * and append through AppendList or AppendSequence until GetResult prints and drops it. Decoding
 * normally follows LoadData: searches run through GetNextPosition, and GetAttributeList or
 * DecodeList turns the elements found into lists. The root pointer, the cursor and the two flags
 * belong to the current document and are reset with it in DestroyDocument.
 */
#include "cxmltranslator.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "creturncode.h"

namespace
{
const char* const kStatus = "status";
const char* const kListSuffix = "list";
const unsigned int kListSuffixLength = 4;
} // namespace

CXmlTranslator::CXmlTranslator()
    : m_pclDocument(), m_pclRoot(nullptr), m_clDetached(PString("")), m_clCursor(m_clDetached),
      m_bFirstSearch(true), m_bLoaded(false),
      m_sEmptyDocument("<?xml version='1.0' encoding='utf-8'?><message/>")
{
}

CXmlTranslator::~CXmlTranslator()
{
    DestroyDocument();
}

void CXmlTranslator::DestroyDocument()
{
    // The root pointer and the cursor refer into the document, so both are let go before reset()
    // frees it.
    m_pclRoot = nullptr;
    m_clCursor = m_clDetached;
    m_bFirstSearch = true;
    m_bLoaded = false;
    m_pclDocument.reset();
}

int CXmlTranslator::CreateDocument(const PString& text)
{
    DestroyDocument();
    std::unique_ptr<CXmlDocument> document(new CXmlDocument());
    const int parsed = document->Parse(text.c_str());
    if (parsed != RC_SUCCESS)
    {
        unsigned int row = 0;
        unsigned int column = 0;
        PString description;
        document->GetError(row, column, description);
        SetErrorInfo(PString("XML Error: ") + description + PString(" (line: ") + PString(row) +
                     PString(")") + PString(" (column: ") + PString(column) + PString(")"));
        return RC_PARSE_ERROR;
    }
    CXmlElement* root = document->GetRootElement();
    if (root == nullptr)
    {
        // Nothing to decode from; keeping it would only let later calls
        // see a document without a root.
        return RC_FAILED;
    }
    // Members are set only once parsing and the root lookup have succeeded, so a failure leaves no
    // document at all. Moving the unique_ptr does not move the document itself, so `root` stays
    // valid.
    m_pclDocument = std::move(document);
    m_pclRoot = root;
    return RC_SUCCESS;
}

// A document under construction is kept, so successive encodings gather under one root. A loaded
// one is replaced, after which positions taken from it no longer belong to the body being written.
int CXmlTranslator::EnsureDocument()
{
    // A body being built never goes into a received document.
    if (m_pclDocument && !m_bLoaded)
    {
        return RC_SUCCESS;
    }
    const int result = CreateDocument(m_sEmptyDocument);
    m_bLoaded = false;
    return result;
}

int CXmlTranslator::LoadData(const CRequest& request)
{
    // A load always starts afresh: a stale document would answer for an
    // empty content.
    DestroyDocument();
    const CByteBuffer& content = request.GetContent();
    const unsigned char* data = content.GetData();
    if (data == nullptr || content.GetCount() == 0)
    {
        return RC_SUCCESS;
    }
    const char* text = reinterpret_cast<const char*>(data);
    // The content need not end in a zero byte, so the count bounds the scan: the 4 bytes 'a', 'b',
    // 0, 'c' give "ab", and a leading zero byte counts as empty content.
    const std::string body(text, strnlen(text, content.GetCount()));
    if (body.empty())
    {
        return RC_SUCCESS;
    }
    const int result = CreateDocument(PString(body.c_str()));
    // Set after CreateDocument, which clears the flag through DestroyDocument.
    m_bLoaded = result == RC_SUCCESS;
    return result;
}

int CXmlTranslator::EncodeStatus(int status)
{
    const int result = EnsureDocument();
    if (result != RC_SUCCESS)
    {
        return result;
    }
    m_pclRoot->SetAttribute(kStatus, status);
    return RC_SUCCESS;
}

int CXmlTranslator::AppendList(CXmlElement& parent, const CMessageAttributeList& list, CXmlElement& added)
{
    // A nameless element or attribute would print as text no reader parses.
    if (list.GetName().length() == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // The element is completed apart from the document and added last, so a nameless attribute
    // halfway through leaves the parent unchanged.
    CXmlElement element(list.GetName());
    for (unsigned int i = 0; i < list.GetCount(); ++i)
    {
        const CMessageAttribute attribute = list[i];
        if (attribute.GetName().length() == 0)
        {
            return RC_INVALID_PARAMETER;
        }
        element.SetAttribute(attribute.GetName().c_str(), attribute.GetValue().c_str());
    }
    return parent.AddChild(element, added);
}

int CXmlTranslator::Encode(const CMessageAttributeList& list)
{
    if (EnsureDocument() != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    CXmlElement added;
    return AppendList(*m_pclRoot, list, added);
}

int CXmlTranslator::Encode(const CMessageAttributeList& list, CMessagePosition& added)
{
    if (EnsureDocument() != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    CXmlElement element;
    const int result = AppendList(*m_pclRoot, list, element);
    if (result == RC_SUCCESS)
    {
        added.GetPosition() = element;
    }
    return result;
}

// EnsureDocument is not called here: `parent` must come from an earlier encoding into the current
// document, and a new document would leave that position behind.
int CXmlTranslator::Encode(const CMessageAttributeList& list, CMessagePosition& parent,
                           CMessagePosition& added)
{
    CXmlElement element;
    const int result = AppendList(parent.GetPosition(), list, element);
    if (result == RC_SUCCESS)
    {
        added.GetPosition() = element;
    }
    return result;
}

int CXmlTranslator::AppendSequence(CXmlElement& parent, const std::deque<CMessageAttributeList>& lists,
                                   CMessagePosition& added)
{
    if (lists.empty())
    {
        return RC_SUCCESS;
    }
    if (lists.front().GetName().length() == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    CXmlElement wrapper;
    int result = parent.AddChild(CXmlElement(lists.front().GetName() + PString(kListSuffix)), wrapper);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Handed out before the members are written: if a later member is refused, the wrapper and the
    // members before it stay in the document and `added` already names the wrapper.
    added.GetPosition() = wrapper;
    for (const CMessageAttributeList& list : lists)
    {
        CXmlElement member;
        // Each member is written under its own name, but DecodeList finds and labels members by
        // the name of the first, so the lists of a sequence should share one name.
        result = AppendList(wrapper, list, member);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CXmlTranslator::Encode(const std::deque<CMessageAttributeList>& lists)
{
    CMessagePosition added;
    return Encode(lists, added);
}

int CXmlTranslator::Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& added)
{
    if (EnsureDocument() != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    return AppendSequence(*m_pclRoot, lists, added);
}

int CXmlTranslator::Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& parent,
                           CMessagePosition& added)
{
    return AppendSequence(parent.GetPosition(), lists, added);
}

int CXmlTranslator::DecodeStatus(int& status)
{
    if (!m_pclDocument)
    {
        return RC_FAILED;
    }
    return m_pclRoot->GetAttribute(kStatus, status) == RC_SUCCESS ? RC_SUCCESS : RC_NOT_FOUND;
}

// With a name this takes the first child of that name, without one the next sibling. Until a
// search has succeeded, `start` is ignored and the root is used, whichever decode method asks.
int CXmlTranslator::GetNextPosition(const PString& name, const CXmlElement& start, CXmlElement& found)
{
    if (!m_pclDocument)
    {
        return RC_FAILED;
    }
    const CXmlElement& from = m_bFirstSearch ? *m_pclRoot : start;
    CXmlElement next;
    const int result = name.length() != 0 ? from.GetFirstChild(name.c_str(), next) : from.GetSibling(next);
    // A miss leaves `found` and m_bFirstSearch alone, so a failed first search can be repeated
    // from the root with another name.
    if (result != RC_SUCCESS || next.IsEmpty())
    {
        return RC_NOT_FOUND;
    }
    m_bFirstSearch = false;
    found = next;
    return RC_SUCCESS;
}

int CXmlTranslator::GetAttributeList(const CXmlElement& element, const CMessagePosition& at,
                                     CMessageAttributeList& list)
{
    // The position is kept in the list so that a caller can descend from it with DecodeSubLevel.
    list.GetPosition() = at;
    std::map<PString, PString> attributes;
    element.GetAttributes(attributes);
    for (auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(attribute.first, attribute.second));
    }
    return RC_SUCCESS;
}

int CXmlTranslator::Decode(CMessageAttributeList& list)
{
    if (!m_pclDocument)
    {
        return RC_FAILED;
    }
    CXmlElement found;
    // With children "member" and "dataelement", the first call finds "member" by the list's name;
    // the second passes an empty name and gets "dataelement", while the list keeps the name its
    // caller gave it.
    const int result = m_bFirstSearch ? GetNextPosition(list.GetName(), *m_pclRoot, found)
                                      : GetNextPosition(PString(), m_clCursor, found);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    m_clCursor = found;
    CMessagePosition at;
    at.GetPosition() = found;
    return GetAttributeList(found, at, list);
}

int CXmlTranslator::Decode(CMessageAttributeList& list, const CMessagePosition& at)
{
    if (!m_pclDocument)
    {
        return RC_FAILED;
    }
    return GetAttributeList(at.GetPosition(), at, list);
}

// m_clCursor is not moved, so reading children does not disturb a walk already under way along the
// top level.
int CXmlTranslator::DecodeSubLevel(CMessageAttributeList& list, const CMessagePosition& parent)
{
    CXmlElement found;
    const int result = GetNextPosition(list.GetName(), parent.GetPosition(), found);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMessagePosition at;
    at.GetPosition() = found;
    return GetAttributeList(found, at, list);
}

int CXmlTranslator::Decode(std::deque<CMessageAttributeList>& lists, const PString& name)
{
    if (!m_pclDocument)
    {
        return RC_FAILED;
    }
    CMessagePosition root;
    root.GetPosition() = *m_pclRoot;
    return Decode(lists, root, name);
}

int CXmlTranslator::Decode(std::deque<CMessageAttributeList>& lists, const CMessagePosition& parent,
                           const PString& name)
{
    CXmlElement wrapper;
    const int result = GetNextPosition(name, parent.GetPosition(), wrapper);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // A following Decode(list) continues with the element after the wrapper, not with its members.
    m_clCursor = wrapper;
    return DecodeList(wrapper, lists);
}

int CXmlTranslator::DecodeList(const CXmlElement& wrapper, std::deque<CMessageAttributeList>& lists)
{
    const PString wrapperName = wrapper.GetName();
    const unsigned int length = wrapperName.length();
    // "parameterlist" has 13 characters: the last 4 are the suffix and the first 9, "parameter",
    // name the members. The bare name "list" is turned down because no member name would remain.
    // Without the suffix `lists` stays unchanged and the call still succeeds.
    if (length <= kListSuffixLength ||
        wrapperName.substr(length - kListSuffixLength, -1) != PString(kListSuffix))
    {
        return RC_SUCCESS;
    }
    const PString memberName = wrapperName.substr(0, int(length - kListSuffixLength));
    CXmlElement member;
    if (wrapper.GetFirstChild(memberName.c_str(), member) != RC_SUCCESS)
    {
        return RC_SUCCESS;
    }
    // Members are appended to what `lists` already holds; GetSibling steps `member` along in
    // place.
    do
    {
        CMessageAttributeList list(memberName);
        CMessagePosition at;
        at.GetPosition() = member;
        GetAttributeList(member, at, list);
        lists.push_back(std::move(list));
    } while (member.GetSibling(member) == RC_SUCCESS);
    return RC_SUCCESS;
}

int CXmlTranslator::GetResult(CByteBuffer& out, const CRequest& /*request*/)
{
    if (!m_pclDocument)
    {
        return RC_SUCCESS;
    }
    std::string text;
    m_pclDocument->AppendTo(text);
    // Dropped after printing and before the copy, so the next encoding starts a new body even when
    // Add fails.
    DestroyDocument();
    return out.Add(reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<unsigned int>(text.size()));
}

int CXmlTranslator::AddPreEncoded(const PString& fragment)
{
    const int result = EnsureDocument();
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The fragment is parsed in a document of its own, so malformed text never reaches the
    // outgoing one.
    CXmlDocument document;
    if (document.Parse(fragment.c_str()) != RC_SUCCESS)
    {
        return RC_PARSE_ERROR;
    }
    CXmlElement* first = document.GetRootElement();
    if (first == nullptr)
    {
        return RC_SUCCESS;
    }
    CXmlElement added;
    return m_pclRoot->AddChild(*first, added);
}

int CXmlTranslator::AddPrinted(std::string printed)
{
    const int result = EnsureDocument();
    if (result != RC_SUCCESS)
    {
        return result;
    }
    return m_pclRoot->AddPrintedChild(std::move(printed));
}

// Unlike GetResult this leaves the document in place, and encoding can go on afterwards.
int CXmlTranslator::GetPreEncoded(PString& text)
{
    if (!m_pclDocument)
    {
        return RC_FAILED;
    }
    return m_pclDocument->ToString(text);
}
