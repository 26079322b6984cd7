#pragma once

#include <cstddef>
#include <string>
#include <vector>

class PString;

// Writes elements straight into a text, byte for byte as the XML document
// prints them (CXmlDocument::ToString, no indentation or line breaks),
// without building a document: for bodies that are only sent. Escaping:
// & < > " ' become entities, bytes below 0x20 "&#xHH;", every other byte
// stays; a value holding '"' is quoted with '\''; an element without
// children closes as " />". Names are written as given.
class CXmlTextWriter
{
public:
    // Appends to out, which must outlive the writer.
    explicit CXmlTextWriter(std::string& out);
    CXmlTextWriter(const CXmlTextWriter&) = delete;
    CXmlTextWriter& operator=(const CXmlTextWriter&) = delete;

    // A child of the open element (or a top-level element). The name must
    // stay valid until its EndElement.
    void StartElement(const char* name);
    // An attribute of the element started last, before any child of it.
    void Attribute(const char* name, const char* value, size_t length);
    void Attribute(const char* name, const PString& value);
    void Attribute(const char* name, long long value);
    // Closes the element started last.
    void EndElement();
    // Open elements.
    size_t GetDepth() const { return m_open.size(); }

    // Appends the escaped bytes as the document's printer does; true when
    // the text held a '"'.
    static bool AppendEscaped(std::string& out, const char* text, size_t length);

private:
    void CloseStartTag();

    std::string& m_out;
    std::vector<const char*> m_open;
    // The start tag of the innermost open element still takes attributes.
    bool m_bStartTagOpen;
};
