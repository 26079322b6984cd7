#pragma once

#include <memory>
#include <string>

#include "cxmlelement.h"
#include "pstring.h"

class CXmlExtraAttributes;
class TiXmlDocument;

// An XML document parsed from text or a file, or built for output. Results:
// 1 success, 0 failed write, -1 null argument, -7 parse error, -8 file not
// opened. After -7 or -8 GetError gives the row, column and description.
// Text nested deeper than m_ui4MaxDepth elements, an element with more than
// m_ui4MaxAttributes attributes, and a multi-byte character cut off by the
// end of a UTF-8 text are refused (-7) before the parser runs; so is a
// repeated attribute name among the attributes kept beside the tree.
class CXmlDocument
{
public:
    // Documents nested deeper are refused before the recursive parser sees
    // them: peers send the text, and each level costs the parser stack.
    static constexpr unsigned int m_ui4MaxDepth = 256;
    // More attributes than a frame of 16 MiB can carry (four bytes each at
    // the least) are refused before parsing; beyond the first few, an
    // element's attributes are kept beside the tree (CXmlExtraAttributes).
    static constexpr unsigned int m_ui4MaxAttributes = 16u * 1024u * 1024u / 4u;

    CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;
    virtual ~CXmlDocument();

    // Both replace the document's contents; encoding is detected.
    int Parse(const char* text);
    int Load(const char* path);
    int Save(const char* path);

    // The first element, made once and kept until the next Parse or Load;
    // owned by the document. Null when the document holds no element.
    CXmlElement* GetRootElement();

    // Row and column count from 1.
    int GetError(unsigned int& row, PString& text) const;
    int GetError(unsigned int& row, unsigned int& column, PString& text) const;

    // The whole document without indentation or line breaks.
    int ToString(PString& text) const;
    // The same appended to text.
    int AppendTo(std::string& text) const;

private:
    int Refuse(const char* why, unsigned int row, unsigned int column);
    // Follows the parser over the zero-terminated text, then parses it with
    // the extra attributes of wide elements kept aside; 1 or -7.
    int ParseChecked(const char* text);
    void Reset();
    // A copy with every attribute in the tree, for printing.
    TiXmlDocument* Materialised() const;

    std::unique_ptr<TiXmlDocument> m_pDocument;
    std::unique_ptr<CXmlExtraAttributes> m_pExtra;
    std::unique_ptr<CXmlElement> m_pRoot;
    // An error found before the parser ran (see ParseChecked).
    bool m_bOwnError = false;
    unsigned int m_ui4ErrorRow = 0;
    unsigned int m_ui4ErrorColumn = 0;
    PString m_strError;
};
