/*
 * Takes the log elements out of an audit list body in one of two ways. CPrintedScanner walks the
 * bytes once, checks tags and attributes against a strict form and records where the elements lie,
 * as views into the body; ParsedLogElements builds a TinyXML tree and prints each element again.
 * LogElements tries the first and falls back to the second, which works because a failed cut takes
 * back what it had added. Views stay usable only as long as the body is neither changed nor freed.
 */
#include "auditlistscanner.h"

#include <tinyxml.h>

#include <cstring>
#include <string_view>

namespace
{
// Byte classes of the printed form, looked up instead of compared.
enum : unsigned char
{
    kNameStart = 1,
    kNameChar = 2,
    // Bytes that end a run of plain bytes inside an attribute value.
    kValueStop = 4,
    kBlank = 8,
};

// Built at compile time with one byte of flags for each byte value, so a test in the scanning
// loops is a single load and mask. A letter gets 1 + 2 = 3, a digit 2, a double quote 4, a space 8
// and a tab, both control and blank, 4 + 8 = 12.
struct stClassTable
{
    unsigned char m_abClass[256];
    constexpr stClassTable() : m_abClass()
    {
        for (int c = 0; c < 256; ++c)
        {
            const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            const bool name = start || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
            // Plain bytes need no further check inside a value; a stop byte is the closing quote,
            // the start of a reference or of a multi-byte character, or a reason to give up.
            const bool stop =
                c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
            const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            m_abClass[c] = static_cast<unsigned char>((start ? kNameStart : 0) | (name ? kNameChar : 0) |
                                                      (stop ? kValueStop : 0) | (blank ? kBlank : 0));
        }
    }
    bool Is(char c, unsigned char kind) const
    {
        // Without the cast a byte from 0x80 up could index with a negative number.
        return (m_abClass[static_cast<unsigned char>(c)] & kind) != 0;
    }
};
constexpr stClassTable kClass;

// Cuts a body that is exactly in printed form: every tag as the printer
// writes it, attribute values escaped as it escapes them, no text, comment
// or processing instruction after the declaration. Anything else gives
// false and the caller parses instead, so this needs to be strict, not
// complete: what it accepts reprints unchanged.
class CPrintedScanner
{
public:
    explicit CPrintedScanner(const std::string& body) : m_text(body), m_at(0) {}

    // open holds the names of the elements around m_at, so its size is the depth: 0 before the
    // root, 1 among the root's children, 2 among their children. On failure out may already hold
    // elements, which CutPrintedLogViews removes.
    bool Scan(std::vector<std::string_view>& out)
    {
        SkipBlanks();
        if (m_text.compare(m_at, 5, "<?xml") == 0)
        {
            const size_t end = m_text.find("?>", m_at);
            if (end == std::string_view::npos)
            {
                return false;
            }
            m_at = end + 2;
        }
        SkipBlanks();
        std::vector<std::string_view> open;
        size_t logStart = 0;
        bool inLoglist = false;
        // The loop runs at least once, so a text without a root element fails on the check for '<'
        // instead of passing as an empty list.
        do
        {
            // From depth 2 on blanks are not skipped: a line break between two log elements fails
            // the check below and sends the body to the parser.
            if (open.size() < 2)
            {
                SkipBlanks(); // blank text outside the records is dropped
            }
            if (m_at >= m_text.size() || m_text[m_at] != '<')
            {
                return false;
            }
            if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '/')
            {
                m_at += 2;
                const std::string_view name = Name();
                if (name.empty() || open.empty() || name != open.back() || !Expect('>'))
                {
                    return false;
                }
                open.pop_back();
                // The name is already off the stack, so size 2 here means that a direct child of
                // loglist has ended; a log nested inside another log closes at a greater depth and
                // is not cut out on its own.
                if (inLoglist && open.size() == 2 && name == "log")
                {
                    out.push_back(m_text.substr(logStart, m_at - logStart));
                }
                inLoglist = inLoglist && open.size() >= 2;
                // In a do loop continue still tests the condition, so the root's closing tag ends
                // the loop here.
                continue;
            }
            const size_t start = m_at;
            ++m_at;
            const std::string_view name = Name();
            bool empty = false;
            if (name.empty() || !Attributes(empty))
            {
                return false;
            }
            if (open.size() == 1 && name == "loglist")
            {
                // An empty loglist is not pushed, so the flag must stay off for whatever follows
                // it.
                inLoglist = !empty;
            }
            // A record with content is added at its closing tag, so only its start is kept now; an
            // empty one is complete at once.
            const bool record = inLoglist && open.size() == 2 && name == "log";
            if (record)
            {
                logStart = start;
            }
            if (empty)
            {
                if (record)
                {
                    out.push_back(m_text.substr(start, m_at - start));
                }
            }
            else
            {
                open.push_back(name);
            }
        } while (!open.empty());
        SkipBlanks();
        return m_at == m_text.size();
    }

private:
    void SkipBlanks() { m_at = Skip(m_at, kBlank); }

    bool Expect(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c)
        {
            ++m_at;
            return true;
        }
        return false;
    }

    // The loops run on locals: a char read may alias m_at, which would
    // then go through memory on every byte.
    size_t Skip(size_t at, unsigned char kind) const
    {
        const char* const data = m_text.data();
        const size_t size = m_text.size();
        while (at < size && kClass.Is(data[at], kind))
        {
            ++at;
        }
        return at;
    }

    std::string_view Name()
    {
        const size_t start = m_at;
        if (m_at >= m_text.size() || !kClass.Is(m_text[m_at], kNameStart))
        {
            return std::string_view();
        }
        m_at = Skip(m_at + 1, kNameChar);
        return m_text.substr(start, m_at - start);
    }

    // One of the references the printer writes; at '&'.
    bool Reference(bool& quot)
    {
        const std::string_view rest = m_text.substr(m_at);
        const auto take = [&](std::string_view entity)
        {
            if (rest.compare(0, entity.size(), entity) != 0)
            {
                return false;
            }
            m_at += entity.size();
            return true;
        };
        switch (rest.size() > 1 ? rest[1] : 0)
        {
        case 'a':
            return take("&amp;") || take("&apos;");
        case 'l':
            return take("&lt;");
        case 'g':
            return take("&gt;");
        case 'q':
            if (!take("&quot;"))
            {
                return false;
            }
            quot = true;
            return true;
        case '#':
            break;
        default:
            return false;
        }
        // "&#xHH;" for a byte below 0x20, upper-case digits.
        if (rest.size() >= 6 && rest.compare(0, 3, "&#x") == 0 && (rest[3] == '0' || rest[3] == '1') &&
            ((rest[4] >= '0' && rest[4] <= '9') || (rest[4] >= 'A' && rest[4] <= 'F')) && rest[5] == ';' &&
            rest.compare(3, 2, "00") != 0)
        {
            // &#x0A; passes; &#x0a;, &#x20; and &#x00; do not.
            m_at += 6;
            return true;
        }
        return false;
    }

    // A well-formed multi-byte character: the parser then takes the same
    // bytes for it as the lead byte announces.
    bool Utf8Character()
    {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(m_text[m_at + i]); };
        const unsigned char lead = byte(0);
        size_t length = 0;
        // Only the second byte has limits that depend on the lead byte: E0 80 80 would be an
        // overlong form and ED A0 80 a surrogate, and both are refused, while E2 82 AC passes as
        // three bytes.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // The length test comes before byte(1), which would otherwise read past the end of a
        // cut-off character.
        if (length == 0 || m_at + length > m_text.size() || byte(1) < low || byte(1) > high)
        {
            return false;
        }
        for (size_t i = 2; i < length; ++i)
        {
            if (byte(i) < 0x80 || byte(i) > 0xBF)
            {
                return false;
            }
        }
        m_at += length;
        return true;
    }

    // A value up to its closing quote, which is consumed.
    bool Value(char quote, bool& quot)
    {
        for (;;)
        {
            const char* const data = m_text.data();
            const size_t size = m_text.size();
            size_t at = m_at;
            while (at < size && !kClass.Is(data[at], kValueStop))
            {
                ++at;
            }
            m_at = at;
            if (m_at >= m_text.size())
            {
                return false;
            }
            const char c = m_text[m_at];
            // The other kind of quote is a stop byte too and ends in the refusal below unless it
            // is written as a reference.
            if (c == quote)
            {
                ++m_at;
                return true;
            }
            if (c == '&')
            {
                if (!Reference(quot))
                {
                    return false;
                }
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x80 || !Utf8Character())
            {
                return false; // a control, a markup character or broken UTF-8
            }
        }
    }

    // ' name="value"' pairs up to " />" (empty) or ">".
    bool Attributes(bool& empty)
    {
        // The list belongs to the scanner and is only emptied, so its memory serves one tag after
        // another.
        std::vector<std::string_view>& names = m_names;
        names.clear();
        for (;;)
        {
            if (m_at >= m_text.size())
            {
                return false;
            }
            if (m_text[m_at] == '>')
            {
                ++m_at;
                empty = false;
                return true;
            }
            // Exactly one space stands before each attribute and before the closing slash; a
            // second space, or none before the slash, makes the scan fail.
            if (m_text[m_at] != ' ')
            {
                return false;
            }
            ++m_at;
            if (m_text.compare(m_at, 2, "/>") == 0)
            {
                m_at += 2;
                empty = true;
                return true;
            }
            const std::string_view name = Name();
            if (name.empty() || !Expect('='))
            {
                return false;
            }
            for (const std::string_view& seen : names)
            {
                // Lengths and first bytes first: most names differ there.
                if (seen.size() == name.size() && seen[0] == name[0] && seen == name)
                {
                    return false; // the parser refuses repeated names
                }
            }
            names.push_back(name);
            if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
            {
                return false;
            }
            const char quote = m_text[m_at++];
            bool quot = false;
            if (!Value(quote, quot))
            {
                return false;
            }
            // The printer takes '\'' exactly when the value holds a '"'.
            if ((quote == '\'') != quot)
            {
                return false;
            }
        }
    }

    std::string_view m_text;
    size_t m_at;
    std::vector<std::string_view> m_names;
};
} // namespace

bool ParsedLogElements(const std::string& body, std::vector<std::string>& out)
{
    TiXmlDocument document;
    document.Parse(body.c_str());
    if (document.Error() || document.RootElement() == nullptr)
    {
        return false;
    }
    for (TiXmlElement* list = document.RootElement()->FirstChildElement("loglist"); list != nullptr;
         list = list->NextSiblingElement("loglist"))
    {
        for (TiXmlElement* log = list->FirstChildElement("log"); log != nullptr;
             log = log->NextSiblingElement("log"))
        {
            // A new printer for each element, since one printer collects all it is given in the
            // same buffer. Stream printing leaves out indents and line breaks.
            TiXmlPrinter printer;
            printer.SetStreamPrinting();
            log->Accept(&printer);
            out.push_back(printer.CStr());
        }
    }
    // True also when no log element was found; only a parse error or a missing root is a failure.
    return true;
}

bool CutPrintedLogViews(const std::string& body, std::vector<std::string_view>& out)
{
    // The caller's own entries, up to before, survive a failed scan that had already added views.
    const size_t before = out.size();
    if (!CPrintedScanner(body).Scan(out))
    {
        out.resize(before);
        return false;
    }
    return true;
}

bool CutPrintedLogElements(const std::string& body, std::vector<std::string>& out)
{
    std::vector<std::string_view> cut;
    if (!CutPrintedLogViews(body, cut))
    {
        return false;
    }
    out.insert(out.end(), cut.begin(), cut.end());
    return true;
}

bool LogElements(const std::string& body, std::vector<std::string>& out)
{
    return CutPrintedLogElements(body, out) || ParsedLogElements(body, out);
}
