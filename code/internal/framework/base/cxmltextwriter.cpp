#include "cxmltextwriter.h"

#include <cstring>

#include "pstring.h"

CXmlTextWriter::CXmlTextWriter(std::string& out) : m_out(out), m_bStartTagOpen(false)
{
    m_open.reserve(8);
}

void CXmlTextWriter::CloseStartTag()
{
    if (m_bStartTagOpen)
    {
        m_out += '>';
        m_bStartTagOpen = false;
    }
}

void CXmlTextWriter::StartElement(const char* name)
{
    CloseStartTag();
    m_out += '<';
    m_out += name;
    m_open.push_back(name);
    m_bStartTagOpen = true;
}

void CXmlTextWriter::AppendEscaped(std::string& out, const char* text, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    size_t plain = 0; // start of the run of bytes copied as they are
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        switch (c)
        {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        default:
            if (c >= 0x20)
            {
                continue;
            }
            break;
        }
        out.append(text + plain, i - plain);
        plain = i + 1;
        if (entity != nullptr)
        {
            out += entity;
        }
        else
        {
            const char reference[] = {'&', '#', 'x', kHex[c >> 4], kHex[c & 0x0F], ';'};
            out.append(reference, sizeof(reference));
        }
    }
    out.append(text + plain, length - plain);
}

void CXmlTextWriter::Attribute(const char* name, const char* value, size_t length)
{
    m_out += ' ';
    AppendEscaped(m_out, name, strlen(name));
    const char quote = memchr(value, '"', length) == nullptr ? '"' : '\'';
    m_out += '=';
    m_out += quote;
    AppendEscaped(m_out, value, length);
    m_out += quote;
}

void CXmlTextWriter::Attribute(const char* name, const PString& value)
{
    Attribute(name, value.c_str(), value.length());
}

void CXmlTextWriter::Attribute(const char* name, long long value)
{
    const std::string digits = std::to_string(value);
    Attribute(name, digits.data(), digits.size());
}

void CXmlTextWriter::EndElement()
{
    if (m_open.empty())
    {
        return;
    }
    if (m_bStartTagOpen)
    {
        m_out += " />";
        m_bStartTagOpen = false;
    }
    else
    {
        m_out += "</";
        m_out += m_open.back();
        m_out += '>';
    }
    m_open.pop_back();
}
