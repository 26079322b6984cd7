#include "cxmldocument.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <tinyxml.h>

#include "creturncode.h"

namespace
{
struct stNestingScan
{
    bool tooDeep;
    size_t offset; // where the limit was passed
};

size_t skipPast(const char* text, size_t size, size_t from, const char* end)
{
    const size_t n = strlen(end);
    for (size_t i = from; i + n <= size; ++i)
    {
        if (memcmp(text + i, end, n) == 0)
        {
            return i + n;
        }
    }
    return size;
}

// Upper bound of the element nesting of a text, without building anything.
// Wherever it is unsure it must skip less than the parser does, never more:
// declarations, processing instructions and other "<!" nodes end at the
// first '>' here, as the parser may end them there.
stNestingScan scanNesting(const char* text, size_t size, unsigned int limit)
{
    size_t depth = 0;
    size_t i = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        const char* p = text + i;
        const size_t left = size - i;
        if (left >= 4 && memcmp(p, "<!--", 4) == 0)
        {
            i = skipPast(text, size, i + 4, "-->");
        }
        else if (left >= 9 && memcmp(p, "<![CDATA[", 9) == 0)
        {
            i = skipPast(text, size, i + 9, "]]>");
        }
        else if (left >= 2 && (p[1] == '?' || p[1] == '!' || p[1] == '/'))
        {
            if (p[1] == '/' && depth > 0)
            {
                --depth;
            }
            i = skipPast(text, size, i + 2, ">");
        }
        else
        {
            // start tag: find its end outside quoted attribute values
            const size_t start = i;
            char quote = 0;
            ++i;
            while (i < size && (quote || text[i] != '>'))
            {
                if (quote && text[i] == quote)
                {
                    quote = 0;
                }
                else if (!quote && (text[i] == '"' || text[i] == '\''))
                {
                    quote = text[i];
                }
                ++i;
            }
            if (i >= size)
            {
                break;
            }
            if (text[i - 1] != '/' && ++depth > limit)
            {
                return {true, start};
            }
            ++i;
        }
    }
    return {false, 0};
}
} // namespace

CXmlDocument::CXmlDocument() : m_pDocument(new TiXmlDocument()) {}

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::Reset()
{
    m_pRoot.reset();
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

int CXmlDocument::CheckDepth(const char* text, size_t size)
{
    const stNestingScan scan = scanNesting(text, size, m_ui4MaxDepth);
    if (!scan.tooDeep)
    {
        return RC_SUCCESS;
    }
    unsigned int row = 1;
    unsigned int column = 1;
    for (size_t i = 0; i < scan.offset; ++i)
    {
        if (text[i] == '\n')
        {
            ++row;
            column = 1;
        }
        else
        {
            ++column;
        }
    }
    return Refuse("Elements nested too deeply", row, column);
}

int CXmlDocument::Parse(const char* text)
{
    if (!text)
    {
        return RC_INVALID_PARAMETER;
    }
    Reset();
    if (CheckDepth(text, strlen(text)) != RC_SUCCESS)
    {
        return RC_PARSE_ERROR;
    }
    m_pDocument->Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
    return m_pDocument->Error() ? RC_PARSE_ERROR : RC_SUCCESS;
}

int CXmlDocument::Load(const char* path)
{
    if (!path)
    {
        return RC_INVALID_PARAMETER;
    }
    Reset();
    FILE* file = fopen(path, "rb");
    if (file)
    {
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
        if (CheckDepth(content.data(), content.size()) != RC_SUCCESS)
        {
            return RC_PARSE_ERROR;
        }
    }
    // TinyXML reads the file itself (it also normalises line ends) and
    // reports one that cannot be opened.
    if (m_pDocument->LoadFile(path, TIXML_DEFAULT_ENCODING))
    {
        return RC_SUCCESS;
    }
    return m_pDocument->ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE ? RC_NOT_FOUND : RC_PARSE_ERROR;
}

int CXmlDocument::Save(const char* path)
{
    if (!path)
    {
        return RC_INVALID_PARAMETER;
    }
    return m_pDocument->SaveFile(path) ? RC_SUCCESS : RC_FAILED;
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

int CXmlDocument::ToString(PString& text) const
{
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    m_pDocument->Accept(&printer);
    text = PString(printer.CStr());
    return RC_SUCCESS;
}
