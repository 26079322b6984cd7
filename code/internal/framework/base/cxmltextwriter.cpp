/*
 * Streams XML elements and attributes straight into the caller's string, with no tree in between.
 * A start tag is left without its '>' so that attributes can still follow; the next StartElement
 * or EndElement decides how it ends. The stack of open names and the flag for the unfinished tag
 * are the state the calls share, so attributes have to come after their StartElement and before a
 * child or the end.
 */
#include "cxmltextwriter.h"

#include <cstring>

#include "pstring.h"

CXmlTextWriter::CXmlTextWriter(std::string& out) : m_out(out), m_bStartTagOpen(false)
{
    // Eight levels of nesting fit before the stack reallocates; deeper nesting only costs a
    // reallocation.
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
    // The parent's tag needs its '>' before the child's '<' is written.
    CloseStartTag();
    m_out += '<';
    m_out += name;
    m_open.push_back(name);
    m_bStartTagOpen = true;
}

namespace
{
// Bytes the printer replaces: the five markup characters and the controls.
struct stEscapeTable
{
    bool m_abEscaped[256];
    // Built at compile time, so AppendEscaped decides on a byte with one lookup. Tab, line feed
    // and carriage return count as controls here too.
    constexpr stEscapeTable() : m_abEscaped()
    {
        for (int c = 0; c < 0x20; ++c)
        {
            m_abEscaped[c] = true;
        }
        const char markup[] = {'&', '<', '>', '"', '\''};
        for (char c : markup)
        {
            m_abEscaped[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr stEscapeTable kEscape;
} // namespace

bool CXmlTextWriter::AppendEscaped(std::string& out, const char* text, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    bool quote = false;
    // Unsigned, so that bytes from 0x80 up index the upper half of the table instead of turning
    // negative where char is signed.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length)
    {
        // Runs without anything to replace are copied in one piece.
        const size_t plain = i;
        while (i < length && !kEscape.m_abEscaped[bytes[i]])
        {
            ++i;
        }
        out.append(text + plain, i - plain);
        if (i == length)
        {
            return quote;
        }
        const unsigned char c = bytes[i++];
        switch (c)
        {
        case '&':
            out.append("&amp;", 5);
            break;
        case '<':
            out.append("&lt;", 4);
            break;
        case '>':
            out.append("&gt;", 4);
            break;
        case '"':
            out.append("&quot;", 6);
            quote = true;
            break;
        case '\'':
            out.append("&apos;", 6);
            break;
        default:
        {
            // Two hex digits, high half first: byte 0x0A gives kHex[0] and kHex[10], so "&#x0A;".
            // The array has no terminator, so its size is the length to append.
            const char reference[] = {'&', '#', 'x', kHex[c >> 4], kHex[c & 0x0F], ';'};
            out.append(reference, sizeof(reference));
            break;
        }
        }
    }
    return quote;
}

void CXmlTextWriter::Attribute(const char* name, const char* value, size_t length)
{
    m_out += ' ';
    AppendEscaped(m_out, name, strlen(name));
    m_out += "=\"";
    // The opening quote is a placeholder, since only the escaping pass tells which quote is right.
    // An index is kept because appending may move the string's storage. The value a"b ends up as
    // 'a&quot;b' in single quotes.
    const size_t open = m_out.size() - 1;
    // A value holding '"' is quoted with '\'' instead.
    const char quote = AppendEscaped(m_out, value, length) ? '\'' : '"';
    m_out[open] = quote;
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
    // A surplus EndElement writes nothing.
    if (m_open.empty())
    {
        return;
    }
    // A tag still open means no child was started: StartElement("a") and EndElement() give "<a
    // />", while a child b in between gives "<a><b /></a>".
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
