#include "cxmldocument.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tinyxml.h>
#include <unordered_set>
#include <vector>

#include "creturncode.h"
#include "cxmlextraattributes.h"

namespace
{
// The pre-scan walks the text exactly as TinyXML's recursive parser does,
// without building anything or recursing, so that it sees every element the
// parser would open: a scan that guesses where a node ends can be led to
// skip text the parser reads as elements (quoted values in declarations,
// entities and multi-byte characters that run over a quote or a '<'). It
// follows the parser only as far as the parser goes; where the parser gives
// up, so does the scan, and the parser reports the error.

enum class eVerdict
{
    Fine,
    TooDeep,
    TooManyAttributes,
    DuplicateAttribute,
    CutCharacter
};

// The attributes of one element beyond those it keeps in the tree; the
// element is the ordinal-th start tag of the text.
struct stWideElement
{
    unsigned int ordinal;
    CXmlExtraAttributes::List attributes;
};

struct stShadowScan
{
    TiXmlEncoding encoding;
    unsigned int maxDepth;
    unsigned int maxAttributes;
    eVerdict verdict;
    const char* at; // where the text was refused
    unsigned int elements = 0;
    // Names of the current element's attributes kept in the tree, and all
    // of its names once it has more.
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen;
    std::vector<stWideElement> wide;
    // The text of the extra attributes, blanked before the parser reads it.
    std::vector<std::pair<const char*, const char*>> blanks;
};

enum class eNodeKind
{
    None,
    Declaration,
    Comment,
    Cdata,
    Unknown,
    Element
};

const char* refuse(stShadowScan& scan, eVerdict why, const char* at)
{
    scan.verdict = why;
    scan.at = at;
    return nullptr;
}

// Character classes called as the parser calls them, so that a locale
// changes both alike.
bool isSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
}

bool isNameStart(char c)
{
    const unsigned char b = static_cast<unsigned char>(c);
    return (b < 127 ? isalpha(b) != 0 : true) || c == '_';
}

bool isNameChar(char c)
{
    const unsigned char b = static_cast<unsigned char>(c);
    return (b < 127 ? isalnum(b) != 0 : true) || c == '_' || c == '-' || c == '.' || c == ':';
}

int lower(char c)
{
    return c >= 0 ? tolower(c) : c;
}

// Bytes of the character a lead byte starts, as the parser counts in UTF-8.
int sequenceLength(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
    {
        return 2;
    }
    if (lead >= 0xe0 && lead <= 0xef)
    {
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4)
    {
        return 4;
    }
    return 1;
}

bool startsWith(const char* p, const char* tag, bool ignoreCase)
{
    if (!p || !*p)
    {
        return false;
    }
    while (*p && *tag && (ignoreCase ? lower(*p) == lower(*tag) : *p == *tag))
    {
        ++p;
        ++tag;
    }
    return *tag == 0;
}

bool isUtf8Mark(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] == 0xef && ((u[1] == 0xbb && u[2] == 0xbf) || (u[1] == 0xbf && (u[2] == 0xbe || u[2] == 0xbf)));
}

// Null at the end of the text, as in the parser.
const char* skipWhite(const stShadowScan& scan, const char* p)
{
    if (!p || !*p)
    {
        return nullptr;
    }
    while (*p)
    {
        if (scan.encoding == TIXML_ENCODING_UTF8 && isUtf8Mark(p))
        {
            p += 3;
        }
        else if (isSpace(*p))
        {
            ++p;
        }
        else
        {
            break;
        }
    }
    return p;
}

const char* readName(const char* p)
{
    if (!p || !isNameStart(*p))
    {
        return nullptr;
    }
    while (*p && isNameChar(*p))
    {
        ++p;
    }
    return p;
}

// An entity runs to the next ';' wherever that is; value, when given, gets
// what the parser decodes (only a declaration's encoding is read).
const char* readEntity(const stShadowScan& scan, const char* p, std::string* value)
{
    if (p[1] == '#' && p[2])
    {
        unsigned long ucs = 0;
        unsigned int mult = 1;
        const bool hex = p[2] == 'x';
        if (hex && !p[3])
        {
            return nullptr;
        }
        const char* q = strchr(p + (hex ? 3 : 2), ';');
        if (!q)
        {
            return nullptr;
        }
        const char* const end = q;
        for (--q; *q != (hex ? 'x' : '#'); --q)
        {
            unsigned int digit = 0;
            if (*q >= '0' && *q <= '9')
            {
                digit = unsigned(*q - '0');
            }
            else if (hex && *q >= 'a' && *q <= 'f')
            {
                digit = unsigned(*q - 'a' + 10);
            }
            else if (hex && *q >= 'A' && *q <= 'F')
            {
                digit = unsigned(*q - 'A' + 10);
            }
            else
            {
                return nullptr;
            }
            ucs += mult * digit;
            mult *= hex ? 16 : 10;
        }
        if (value)
        {
            if (scan.encoding != TIXML_ENCODING_UTF8)
            {
                value->push_back(static_cast<char>(ucs));
            }
            else if (ucs < 0x80)
            {
                value->push_back(static_cast<char>(ucs));
            }
            else if (ucs < 0x200000)
            {
                // only ASCII matters to the encoding names compared
                value->push_back('\x80');
            }
        }
        return end + 1;
    }
    static const struct
    {
        const char* text;
        size_t length;
        char value;
    } kNamed[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
    for (const auto& named : kNamed)
    {
        if (strncmp(named.text, p, named.length) == 0)
        {
            if (value)
            {
                value->push_back(named.value);
            }
            return p + named.length;
        }
    }
    // an unknown entity: the parser keeps nothing of the '&'
    return p + 1;
}

const char* readChar(stShadowScan& scan, const char* p, std::string* value)
{
    const int length = scan.encoding == TIXML_ENCODING_UTF8 ? sequenceLength(static_cast<unsigned char>(*p)) : 1;
    if (length == 1)
    {
        if (*p == '&')
        {
            return readEntity(scan, p, value);
        }
        if (value)
        {
            value->push_back(*p);
        }
        return p + 1;
    }
    // The parser steps over the whole sequence even where the text ends
    // inside it, and reads on past the end of its buffer.
    for (int i = 1; i < length; ++i)
    {
        if (p[i] == 0)
        {
            return refuse(scan, eVerdict::CutCharacter, p);
        }
    }
    if (value)
    {
        value->append(p, size_t(length));
    }
    return p + length;
}

// Text up to and past endTag; null when nothing follows it.
const char* readText(stShadowScan& scan, const char* p, bool trim, const char* endTag, std::string* value)
{
    if (value)
    {
        value->clear();
    }
    if (trim && TiXmlBase::IsWhiteSpaceCondensed())
    {
        p = skipWhite(scan, p);
        while (p && *p && !startsWith(p, endTag, false))
        {
            p = isSpace(*p) ? p + 1 : readChar(scan, p, nullptr);
        }
    }
    else
    {
        while (p && *p && !startsWith(p, endTag, false))
        {
            p = readChar(scan, p, value);
        }
    }
    if (p && *p)
    {
        p += strlen(endTag);
    }
    return p && *p ? p : nullptr;
}

const char* readAttribute(stShadowScan& scan, const char* p, std::string* value)
{
    p = skipWhite(scan, p);
    p = readName(p);
    if (!p || !*p)
    {
        return nullptr;
    }
    p = skipWhite(scan, p);
    if (!p || *p != '=')
    {
        return nullptr;
    }
    p = skipWhite(scan, p + 1);
    if (!p || !*p)
    {
        return nullptr;
    }
    if (*p == '\'' || *p == '"')
    {
        const char quote[2] = {*p, 0};
        return readText(scan, p + 1, false, quote, value);
    }
    if (value)
    {
        value->clear();
    }
    while (*p && !isSpace(*p) && *p != '/' && *p != '>')
    {
        if (*p == '\'' || *p == '"')
        {
            return nullptr;
        }
        if (value)
        {
            value->push_back(*p);
        }
        ++p;
    }
    return p;
}

eNodeKind identify(const stShadowScan& scan, const char* p)
{
    p = skipWhite(scan, p);
    if (!p || *p != '<')
    {
        return eNodeKind::None;
    }
    if (startsWith(p, "<?xml", true))
    {
        return eNodeKind::Declaration;
    }
    if (startsWith(p, "<!--", false))
    {
        return eNodeKind::Comment;
    }
    if (startsWith(p, "<![CDATA[", false))
    {
        return eNodeKind::Cdata;
    }
    if (startsWith(p, "<!", false))
    {
        return eNodeKind::Unknown;
    }
    return isNameStart(p[1]) ? eNodeKind::Element : eNodeKind::Unknown;
}

// A declaration reads its known attributes with quoted values, wherever
// the node stands; encoding, when given, gets the declared encoding.
const char* readDeclaration(stShadowScan& scan, const char* p, std::string* encoding)
{
    p += 5;
    while (p && *p)
    {
        if (*p == '>')
        {
            return p + 1;
        }
        p = skipWhite(scan, p);
        if (!p || !*p)
        {
            break;
        }
        std::string ignored;
        if (startsWith(p, "version", true) || startsWith(p, "standalone", true))
        {
            p = readAttribute(scan, p, &ignored);
        }
        else if (startsWith(p, "encoding", true))
        {
            p = readAttribute(scan, p, encoding ? encoding : &ignored);
        }
        else
        {
            while (*p && *p != '>' && !isSpace(*p))
            {
                ++p;
            }
        }
    }
    return nullptr;
}

const char* readComment(const char* p)
{
    for (p += 4; *p && !startsWith(p, "-->", false); ++p)
    {
    }
    return *p ? p + 3 : p;
}

const char* readCdata(stShadowScan& scan, const char* p)
{
    for (p += 9; *p && !startsWith(p, "]]>", false); ++p)
    {
    }
    return readText(scan, p, false, "]]>", nullptr);
}

// Any other "<!" or "<?" node, and '<' before something that is no name.
const char* readUnknown(const char* p)
{
    for (++p; *p && *p != '>'; ++p)
    {
    }
    return *p == '>' ? p + 1 : p;
}

const char* readLeaf(stShadowScan& scan, eNodeKind kind, const char* p)
{
    switch (kind)
    {
    case eNodeKind::Declaration:
        return readDeclaration(scan, p, nullptr);
    case eNodeKind::Comment:
        return readComment(p);
    case eNodeKind::Cdata:
        return readCdata(scan, p);
    default:
        return readUnknown(p);
    }
}

struct stOpenElement
{
    const char* name;
    size_t length;
};

// From an element's '<' to just past its end tag. The parser recurses once
// per open element; the scan keeps the open elements in a list instead.
const char* readElement(stShadowScan& scan, const char* p)
{
    std::vector<stOpenElement> open;
    while (true)
    {
        // p is at the '<' of a start tag
        const char* const start = p;
        p = skipWhite(scan, p + 1);
        const char* const name = p;
        p = readName(p);
        if (!p || !*p)
        {
            return nullptr;
        }
        open.push_back({name, size_t(p - name)});
        const unsigned int ordinal = scan.elements++;
        scan.names.clear();
        unsigned int attributes = 0;
        // Off for an element whose kept attributes hold a duplicate: the
        // parser refuses it there.
        bool tracked = true;
        bool content = false;
        while (true)
        {
            p = skipWhite(scan, p);
            if (!p || !*p)
            {
                return nullptr;
            }
            if (*p == '/')
            {
                if (p[1] != '>')
                {
                    return nullptr;
                }
                p += 2;
                break;
            }
            if (*p == '>')
            {
                // An empty element costs the parser one call; only elements
                // with content go deeper.
                if (open.size() > scan.maxDepth)
                {
                    return refuse(scan, eVerdict::TooDeep, start);
                }
                ++p;
                content = true;
                break;
            }
            const char* const attribute = p;
            const bool extra = tracked && attributes >= CXmlExtraAttributes::m_ui4InTree;
            std::string value;
            p = readAttribute(scan, p, extra ? &value : nullptr);
            if (!p || !*p)
            {
                return nullptr;
            }
            if (++attributes > scan.maxAttributes)
            {
                return refuse(scan, eVerdict::TooManyAttributes, attribute);
            }
            if (!tracked)
            {
                continue;
            }
            const std::string_view attributeName(attribute, size_t(readName(attribute) - attribute));
            if (!extra)
            {
                scan.names.push_back(attributeName);
                continue;
            }
            if (attributes == CXmlExtraAttributes::m_ui4InTree + 1)
            {
                scan.seen.clear();
                scan.seen.insert(scan.names.begin(), scan.names.end());
                if (scan.seen.size() != scan.names.size())
                {
                    tracked = false;
                    continue;
                }
                scan.wide.push_back({ordinal, {}});
            }
            // The parser never sees these, so the scan refuses a repeated
            // name where the parser would.
            if (!scan.seen.insert(attributeName).second)
            {
                return refuse(scan, eVerdict::DuplicateAttribute, attribute);
            }
            scan.wide.back().attributes.emplace_back(std::string(attributeName), std::move(value));
            scan.blanks.emplace_back(attribute, p);
        }
        if (!content)
        {
            open.pop_back();
            if (open.empty())
            {
                return p;
            }
        }
        // the content of the innermost open element, up to a child element
        bool child = false;
        while (!child)
        {
            p = skipWhite(scan, p);
            if (!p || !*p)
            {
                return nullptr;
            }
            if (*p != '<')
            {
                p = readText(scan, p, true, "<", nullptr);
                if (!p)
                {
                    return nullptr;
                }
                --p;
            }
            else if (p[1] == '/')
            {
                const stOpenElement& top = open.back();
                if (strncmp(p + 2, top.name, top.length) != 0)
                {
                    return nullptr;
                }
                p = skipWhite(scan, p + 2 + top.length);
                if (!p || *p != '>')
                {
                    return nullptr;
                }
                ++p;
                open.pop_back();
                if (open.empty())
                {
                    return p;
                }
            }
            else
            {
                const eNodeKind kind = identify(scan, p);
                if (kind == eNodeKind::Element)
                {
                    child = true;
                }
                else if (!(p = readLeaf(scan, kind, p)))
                {
                    return nullptr;
                }
            }
        }
    }
}

void scanDocument(stShadowScan& scan, const char* p)
{
    scan.encoding = TIXML_ENCODING_UNKNOWN;
    if (!*p)
    {
        return;
    }
    if (strncmp(p, "\xef\xbb\xbf", 3) == 0)
    {
        scan.encoding = TIXML_ENCODING_UTF8;
    }
    p = skipWhite(scan, p);
    while (p && *p)
    {
        const eNodeKind kind = identify(scan, p);
        if (kind == eNodeKind::None)
        {
            return;
        }
        if (kind == eNodeKind::Element)
        {
            p = readElement(scan, p);
        }
        else if (kind == eNodeKind::Declaration && scan.encoding == TIXML_ENCODING_UNKNOWN)
        {
            // the first declaration at the top sets how the rest is read
            std::string declared;
            p = readDeclaration(scan, p, &declared);
            const char* name = declared.c_str();
            const bool utf8 = !*name || startsWith(name, "UTF-8", true) || startsWith(name, "UTF8", true);
            scan.encoding = utf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
        }
        else
        {
            p = readLeaf(scan, kind, p);
        }
        p = skipWhite(scan, p);
    }
}
} // namespace

CXmlDocument::CXmlDocument()
    : m_pDocument(new TiXmlDocument()), m_pExtra(new CXmlExtraAttributes(m_pDocument.get()))
{
}

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::Reset()
{
    m_pRoot.reset();
    m_pExtra->Clear();
    m_pDocument->Clear();
    m_pDocument->ClearError();
    m_bOwnError = false;
}

int CXmlDocument::Refuse(const char* why, unsigned int row, unsigned int column)
{
    m_bOwnError = true;
    m_ui4ErrorRow = row;
    m_ui4ErrorColumn = column;
    m_strError = PString(why);
    return RC_PARSE_ERROR;
}

int CXmlDocument::ParseChecked(const char* text)
{
    stShadowScan scan;
    scan.encoding = TIXML_ENCODING_UNKNOWN;
    scan.maxDepth = m_ui4MaxDepth;
    scan.maxAttributes = m_ui4MaxAttributes;
    scan.verdict = eVerdict::Fine;
    scan.at = nullptr;
    scanDocument(scan, text);
    const char* why = nullptr;
    switch (scan.verdict)
    {
    case eVerdict::Fine:
        break;
    case eVerdict::TooDeep:
        why = "Elements nested too deeply";
        break;
    case eVerdict::TooManyAttributes:
        why = "Too many attributes in one element";
        break;
    case eVerdict::DuplicateAttribute:
        // The parser's own text for it.
        why = "Error parsing Element.";
        break;
    case eVerdict::CutCharacter:
        why = "Character cut off by the end of the text";
        break;
    }
    if (why)
    {
        unsigned int row = 1;
        unsigned int column = 1;
        for (const char* p = text; p < scan.at; ++p)
        {
            if (*p == '\n')
            {
                ++row;
                column = 1;
            }
            else
            {
                ++column;
            }
        }
        return Refuse(why, row, column);
    }
    std::string blanked;
    if (!scan.blanks.empty())
    {
        // Line ends stay, so the parser counts rows as in the text.
        blanked.assign(text);
        for (const auto& range : scan.blanks)
        {
            for (const char* p = range.first; p < range.second; ++p)
            {
                char& c = blanked[size_t(p - text)];
                if (c != '\n' && c != '\r')
                {
                    c = ' ';
                }
            }
        }
    }
    m_pDocument->Parse(blanked.empty() ? text : blanked.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    // The parser's elements in document order are the scan's start tags,
    // also those of a text it gave up on (what it read stays readable).
    unsigned int ordinal = 0;
    auto wide = scan.wide.begin();
    for (TiXmlNode* node = m_pDocument->FirstChild(); node && wide != scan.wide.end();)
    {
        if (TiXmlElement* element = node->ToElement())
        {
            if (ordinal++ == wide->ordinal)
            {
                m_pExtra->Set(element, std::move(wide->attributes));
                ++wide;
            }
        }
        if (node->FirstChild())
        {
            node = node->FirstChild();
            continue;
        }
        while (node && !node->NextSibling())
        {
            node = node->Parent();
        }
        node = node ? node->NextSibling() : nullptr;
    }
    return m_pDocument->Error() ? RC_PARSE_ERROR : RC_SUCCESS;
}

int CXmlDocument::Parse(const char* text)
{
    if (!text)
    {
        return RC_INVALID_PARAMETER;
    }
    Reset();
    return ParseChecked(text);
}

int CXmlDocument::Load(const char* path)
{
    if (!path)
    {
        return RC_INVALID_PARAMETER;
    }
    Reset();
    FILE* file = fopen(path, "rb");
    if (!file)
    {
        Refuse("Failed to open file", 0, 0);
        return RC_NOT_FOUND;
    }
    std::string content;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
    {
        content.append(chunk, n);
    }
    const bool readFailed = ferror(file) != 0;
    fclose(file);
    if (readFailed)
    {
        return Refuse("Failed to read file", 0, 0);
    }
    // The text ends at the first zero byte and line ends become "\n", as
    // when TinyXML reads the file itself; the guard then sees exactly the
    // text that is parsed, which is read only once.
    std::string text;
    text.reserve(content.size());
    for (size_t i = 0; i < content.size() && content[i] != 0; ++i)
    {
        if (content[i] == '\r')
        {
            text += '\n';
            if (i + 1 < content.size() && content[i + 1] == '\n')
            {
                ++i;
            }
        }
        else
        {
            text += content[i];
        }
    }
    m_pDocument->SetValue(path);
    return ParseChecked(text.c_str());
}

int CXmlDocument::Save(const char* path)
{
    if (!path)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_pExtra->Empty())
    {
        return m_pDocument->SaveFile(path) ? RC_SUCCESS : RC_FAILED;
    }
    std::unique_ptr<TiXmlDocument> copy(Materialised());
    return copy->SaveFile(path) ? RC_SUCCESS : RC_FAILED;
}

CXmlElement* CXmlDocument::GetRootElement()
{
    if (!m_pRoot)
    {
        TiXmlElement* root = m_pDocument->RootElement();
        if (!root)
        {
            return nullptr;
        }
        m_pRoot.reset(new CXmlElement(root));
    }
    return m_pRoot.get();
}

int CXmlDocument::GetError(unsigned int& row, PString& text) const
{
    unsigned int column = 0;
    return GetError(row, column, text);
}

int CXmlDocument::GetError(unsigned int& row, unsigned int& column, PString& text) const
{
    if (m_bOwnError)
    {
        row = m_ui4ErrorRow;
        column = m_ui4ErrorColumn;
        text = m_strError;
        return RC_SUCCESS;
    }
    row = unsigned(m_pDocument->ErrorRow());
    column = unsigned(m_pDocument->ErrorCol());
    text = PString(m_pDocument->ErrorDesc());
    return RC_SUCCESS;
}

TiXmlDocument* CXmlDocument::Materialised() const
{
    TiXmlDocument* copy = new TiXmlDocument(*m_pDocument);
    CXmlExtraAttributes::CopyInto(*m_pDocument, *copy);
    return copy;
}

int CXmlDocument::AppendTo(std::string& text) const
{
    CXmlExtraAttributes::Print(*m_pDocument, text);
    return RC_SUCCESS;
}

int CXmlDocument::ToString(PString& text) const
{
    if (!m_pExtra->Empty())
    {
        std::string printed;
        AppendTo(printed);
        text = PString(printed.c_str());
        return RC_SUCCESS;
    }
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    m_pDocument->Accept(&printer);
    text = PString(printer.CStr());
    return RC_SUCCESS;
}
