#pragma once

#include <map>
#include <string>

#include "pstring.h"

class TiXmlElement;

// Handle of one XML element. A wrapper made from a tag name owns its new
// free-standing element (and destroys it with its subtree); every other
// wrapper is a non-owning handle into a document and becomes invalid with it.
// Results: 1 success, 0 empty wrapper or failed library call, -1 null
// argument, -8 not found, -46 (ToString) empty wrapper.
class CXmlElement
{
public:
    CXmlElement() = default;
    explicit CXmlElement(TiXmlElement* element);
    explicit CXmlElement(const PString& name);
    // Copy and assignment give non-owning handles of the same element.
    CXmlElement(const CXmlElement& other);
    CXmlElement& operator=(const CXmlElement& other);
    virtual ~CXmlElement();

    bool IsEmpty() const { return m_pElement == nullptr; }

    PString GetName() const;
    void SetName(const PString& name);

    // First child node: 1 with child set when it is an element, 1 with child
    // empty when it is text or a comment, -8 without children.
    int GetFirstChild(CXmlElement& child) const;
    // First child element of that tag name; -8 when there is none.
    int GetFirstChild(const char* name, CXmlElement& child) const;
    // Next following element (text and comments skipped); -8 at the end.
    int GetSibling(CXmlElement& next) const;
    // -8 for the root element, whose parent is the document.
    int GetParent(CXmlElement& parent) const;

    // Append a deep copy of element as the last child (AddSibling: as the
    // last child of this element's parent); added is a handle of the copy.
    int AddChild(const CXmlElement& element, CXmlElement& added);
    int AddSibling(const CXmlElement& element, CXmlElement& added);
    // Appends text that already is one or more complete elements as the
    // document prints them (CXmlTextWriter) as the last child; it prints
    // exactly as given but is not seen as an element when reading. 1; -1
    // for a text that does not start with '<' and end with '>'; 0 for an
    // empty wrapper.
    int AddPrintedChild(std::string printed);
    // Destroys a direct child with its subtree: 1; 0 when it is not a child
    // of this element; -8 when it has no parent. Its handles die with it.
    int RemoveChild(const CXmlElement& child);

    // The text when the first child is a text node: 1; else 0.
    int GetText(PString& text) const;
    // Appends a text node after the existing children.
    int SetText(const PString& text);

    void SetAttribute(const char* name, const char* value);
    void SetAttribute(const char* name, int value);
    void SetAttribute(const char* name, unsigned int value);
    // -8 when the attribute is missing (value unchanged). The number forms
    // read base 10 after blanks and a sign, stop at the first other
    // character and keep the low 32 bits.
    int GetAttribute(const char* name, PString& value) const;
    int GetAttribute(const char* name, int& value) const;
    int GetAttribute(const char* name, unsigned int& value) const;
    // Adds every attribute; names already in the map keep their value.
    void GetAttributes(std::map<PString, PString>& attributes) const;

    // The element and its subtree without indentation or line breaks.
    int ToString(PString& text) const;

    TiXmlElement* GetElement() const { return m_pElement; }

private:
    void Release();

    TiXmlElement* m_pElement = nullptr;
    bool m_bOwnsElement = false;
};
