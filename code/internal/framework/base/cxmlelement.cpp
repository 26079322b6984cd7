/*
 * Reads, edits and prints TinyXML elements through small handles that hold one element pointer and
 * a flag telling whether the handle must delete it. An empty handle makes the operations return an
 * error or an empty result, or do nothing. Nodes added to a tree belong to that tree: elements go
 * in as deep copies, text and ready-printed markup as new linked nodes. Attribute access joins two
 * places, the element's own set and the side list its document may keep for wide elements, so
 * copying, removing and printing must also take that list into account.
 */
#include "cxmlelement.h"

#include <cstdlib>
#include <string>
#include <tinyxml.h>
#include <utility>

#include "creturncode.h"
#include "cxmlextraattributes.h"
#include "pnumber.h"

namespace
{
// The printer writes an unknown node as '<' + value + '>' and leaves the
// value as it is, which keeps printed text unchanged. The value is taken
// over rather than copied: lists of records run to megabytes.
class CPrintedNode : public TiXmlUnknown
{
public:
    explicit CPrintedNode(std::string&& text) { value = std::move(text); }
};
} // namespace

CXmlElement::CXmlElement(TiXmlElement* element) : m_pElement(element) {}

CXmlElement::CXmlElement(const PString& name)
    : m_pElement(new TiXmlElement(name.c_str())), m_bOwnsElement(true)
{
}

// The owning flag keeps its default of false, so a copy never deletes the element and must not be
// used after the owner is gone.
CXmlElement::CXmlElement(const CXmlElement& other) : m_pElement(other.m_pElement) {}

CXmlElement& CXmlElement::operator=(const CXmlElement& other)
{
    // A handle of our own element is a self-assignment too: releasing first
    // would leave both pointing at freed memory.
    if (this == &other || m_pElement == other.m_pElement)
    {
        // Ownership stays as it was here: an owner assigned a handle of its own element goes on
        // owning it.
        return *this;
    }
    Release();
    m_pElement = other.m_pElement;
    return *this;
}

CXmlElement::~CXmlElement()
{
    Release();
}

void CXmlElement::Release()
{
    if (m_bOwnsElement)
    {
        delete m_pElement;
    }
    m_pElement = nullptr;
    m_bOwnsElement = false;
}

PString CXmlElement::GetName() const
{
    return m_pElement ? PString(m_pElement->Value()) : PString();
}

void CXmlElement::SetName(const PString& name)
{
    if (m_pElement)
    {
        m_pElement->SetValue(name.c_str());
    }
}

int CXmlElement::GetFirstChild(CXmlElement& child) const
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    TiXmlNode* node = m_pElement->FirstChild();
    if (!node)
    {
        return RC_NOT_FOUND;
    }
    // ToElement gives null for text or a comment, so child becomes empty while the result is still
    // success; GetSibling on such an empty handle fails.
    child = CXmlElement(node->ToElement());
    return RC_SUCCESS;
}

int CXmlElement::GetFirstChild(const char* name, CXmlElement& child) const
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    if (!name)
    {
        return RC_INVALID_PARAMETER;
    }
    TiXmlElement* found = m_pElement->FirstChildElement(name);
    if (!found)
    {
        return RC_NOT_FOUND;
    }
    child = CXmlElement(found);
    return RC_SUCCESS;
}

int CXmlElement::GetSibling(CXmlElement& next) const
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    // The lookup ends before next is assigned, so a non-owning handle can be passed as its own
    // output to step along a list.
    TiXmlElement* found = m_pElement->NextSiblingElement();
    if (!found)
    {
        return RC_NOT_FOUND;
    }
    next = CXmlElement(found);
    return RC_SUCCESS;
}

int CXmlElement::GetParent(CXmlElement& parent) const
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    TiXmlNode* node = m_pElement->Parent();
    TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element)
    {
        return RC_NOT_FOUND;
    }
    parent = CXmlElement(element);
    return RC_SUCCESS;
}

namespace
{
int insertCopy(TiXmlNode* target, const CXmlElement& element, CXmlElement& added)
{
    if (!target || element.IsEmpty())
    {
        return RC_FAILED;
    }
    TiXmlNode* copy = target->InsertEndChild(*element.GetElement());
    if (!copy || !copy->ToElement())
    {
        return RC_FAILED;
    }
    // The clone carries only the attributes held in the tree, since the side lists are keyed by
    // the address of the source element. Of 100 attributes with 64 in the tree, the other 36 are
    // added here, straight into the clone's own set.
    CXmlExtraAttributes::CopyInto(*element.GetElement(), *copy);
    // Assigned last because added may be the same wrapper as element: an owner then destroys its
    // original, which the steps above still read.
    added = CXmlElement(copy->ToElement());
    return RC_SUCCESS;
}
} // namespace

int CXmlElement::AddChild(const CXmlElement& element, CXmlElement& added)
{
    return insertCopy(m_pElement, element, added);
}

int CXmlElement::AddPrintedChild(std::string printed)
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    if (printed.size() < 2 || printed.front() != '<' || printed.back() != '>')
    {
        return RC_INVALID_PARAMETER;
    }
    // The outermost brackets come off because the printer adds one pair around the value; brackets
    // between several elements stay in it.
    printed.pop_back();
    printed.erase(0, 1);
    m_pElement->LinkEndChild(new CPrintedNode(std::move(printed)));
    return RC_SUCCESS;
}

int CXmlElement::AddSibling(const CXmlElement& element, CXmlElement& added)
{
    return insertCopy(m_pElement ? m_pElement->Parent() : nullptr, element, added);
}

int CXmlElement::RemoveChild(const CXmlElement& child)
{
    if (!m_pElement || child.IsEmpty())
    {
        return RC_FAILED;
    }
    TiXmlNode* parent = child.m_pElement->Parent();
    if (!parent)
    {
        return RC_NOT_FOUND;
    }
    if (parent != m_pElement)
    {
        return RC_FAILED;
    }
    // The lists must go while the child is still attached and alive: the store is found through
    // its parents, and a list left behind could later match a new element allocated at the same
    // address.
    if (CXmlExtraAttributes* store = CXmlExtraAttributes::Of(child.m_pElement))
    {
        store->Forget(child.m_pElement);
    }
    return m_pElement->RemoveChild(child.m_pElement) ? RC_SUCCESS : RC_FAILED;
}

int CXmlElement::GetText(PString& text) const
{
    const char* t = m_pElement ? m_pElement->GetText() : nullptr;
    if (!t)
    {
        return RC_FAILED;
    }
    text = PString(t);
    return RC_SUCCESS;
}

int CXmlElement::SetText(const PString& text)
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    // Earlier text stays: on an element without children, SetText with a and then b leaves GetText
    // returning a, the first child.
    m_pElement->LinkEndChild(new TiXmlText(text.c_str()));
    return RC_SUCCESS;
}

void CXmlElement::SetAttribute(const char* name, const char* value)
{
    if (!m_pElement || !name || !value)
    {
        return;
    }
    // A wide element keeps new attributes behind its extra ones, in order.
    if (CXmlExtraAttributes::List* extra = CXmlExtraAttributes::Find(m_pElement))
    {
        // A name already in the tree is updated there; adding it to the list as well would give
        // the element the same attribute twice.
        if (!m_pElement->Attribute(name))
        {
            for (auto& attribute : *extra)
            {
                if (attribute.first == name)
                {
                    attribute.second = value;
                    return;
                }
            }
            extra->emplace_back(name, value);
            return;
        }
    }
    m_pElement->SetAttribute(name, value);
}

void CXmlElement::SetAttribute(const char* name, int value)
{
    char text[32];
    P_i4toa(value, text, sizeof(text));
    SetAttribute(name, text);
}

void CXmlElement::SetAttribute(const char* name, unsigned int value)
{
    char text[32];
    P_ui4toa(value, text, sizeof(text));
    SetAttribute(name, text);
}

int CXmlElement::GetAttribute(const char* name, PString& value) const
{
    if (!m_pElement)
    {
        return RC_FAILED;
    }
    if (!name)
    {
        return RC_INVALID_PARAMETER;
    }
    if (const char* text = m_pElement->Attribute(name))
    {
        value = PString(text);
        return RC_SUCCESS;
    }
    if (const CXmlExtraAttributes::List* extra = CXmlExtraAttributes::Find(m_pElement))
    {
        for (const auto& attribute : *extra)
        {
            if (attribute.first == name)
            {
                value = PString(attribute.second.c_str());
                return RC_SUCCESS;
            }
        }
    }
    return RC_NOT_FOUND;
}

namespace
{
// Base 10 after blanks and a sign, up to the first other character, low 32 bits.
uint32_t attributeNumber(const PString& text)
{
    // Text without digits gives 0, 4294967297 wraps to 1, and -1 becomes 4294967295, which the int
    // form turns back into -1. Values beyond 64 bits are clamped by strtoll before the cut.
    return uint32_t(strtoll(text.c_str(), nullptr, 10));
}
} // namespace

int CXmlElement::GetAttribute(const char* name, int& value) const
{
    PString text;
    const int rc = GetAttribute(name, text);
    if (rc == RC_SUCCESS)
    {
        value = int(attributeNumber(text));
    }
    return rc;
}

int CXmlElement::GetAttribute(const char* name, unsigned int& value) const
{
    PString text;
    const int rc = GetAttribute(name, text);
    if (rc == RC_SUCCESS)
    {
        value = attributeNumber(text);
    }
    return rc;
}

void CXmlElement::GetAttributes(std::map<PString, PString>& attributes) const
{
    if (!m_pElement)
    {
        return;
    }
    for (const TiXmlAttribute* a = m_pElement->FirstAttribute(); a; a = a->Next())
    {
        attributes.emplace(PString(a->Name()), PString(a->Value()));
    }
    if (const CXmlExtraAttributes::List* extra = CXmlExtraAttributes::Find(m_pElement))
    {
        for (const auto& attribute : *extra)
        {
            attributes.emplace(PString(attribute.first.c_str()), PString(attribute.second.c_str()));
        }
    }
}

int CXmlElement::ToString(PString& text) const
{
    if (!m_pElement)
    {
        text = PString();
        return RC_NOT_INITIALIZED;
    }
    const CXmlExtraAttributes* store = CXmlExtraAttributes::Of(m_pElement);
    // The store covers the whole document, so one wide element anywhere in it sends ToString
    // through Print, even for elements without extra attributes.
    if (store && !store->Empty())
    {
        std::string printed;
        CXmlExtraAttributes::Print(*m_pElement, printed);
        text = PString(printed.c_str());
        return RC_SUCCESS;
    }
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    m_pElement->Accept(&printer);
    text = PString(printer.CStr());
    return RC_SUCCESS;
}
