#include "auditlistscanner.h"

#include <tinyxml.h>

#include <cstring>
#include <iterator>
#include <string_view>

namespace
{
bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Cuts a body that is exactly in printed form: every tag as the printer
// writes it, attribute values escaped as it escapes them, no text, comment
// or processing instruction after the declaration. Anything else gives
// false and the caller parses instead, so this needs to be strict, not
// complete: what it accepts reprints unchanged.
class CPrintedScanner
{
public:
    explicit CPrintedScanner(const std::string& body) : m_text(body), m_at(0) {}

    bool Scan(std::vector<std::string>& out)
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
        do
        {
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
                if (inLoglist && open.size() == 2 && name == "log")
                {
                    out.emplace_back(m_text.substr(logStart, m_at - logStart));
                }
                inLoglist = inLoglist && open.size() >= 2;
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
                inLoglist = !empty;
            }
            const bool record = inLoglist && open.size() == 2 && name == "log";
            if (record)
            {
                logStart = start;
            }
            if (empty)
            {
                if (record)
                {
                    out.emplace_back(m_text.substr(start, m_at - start));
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
    void SkipBlanks()
    {
        while (m_at < m_text.size() && IsBlank(m_text[m_at]))
        {
            ++m_at;
        }
    }

    bool Expect(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c)
        {
            ++m_at;
            return true;
        }
        return false;
    }

    std::string_view Name()
    {
        const size_t start = m_at;
        if (m_at >= m_text.size() || !IsNameStart(m_text[m_at]))
        {
            return std::string_view();
        }
        while (m_at < m_text.size() && IsNameChar(m_text[m_at]))
        {
            ++m_at;
        }
        return m_text.substr(start, m_at - start);
    }

    // One of the references the printer writes; at '&'.
    bool Reference(bool& quot)
    {
        static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        for (const char* entity : kEntities)
        {
            const size_t length = strlen(entity);
            if (m_text.compare(m_at, length, entity) == 0)
            {
                quot = quot || entity[1] == 'q';
                m_at += length;
                return true;
            }
        }
        // "&#xHH;" for a byte below 0x20, upper-case digits.
        if (m_at + 6 <= m_text.size() && m_text.compare(m_at, 3, "&#x") == 0 &&
            (m_text[m_at + 3] == '0' || m_text[m_at + 3] == '1') &&
            ((m_text[m_at + 4] >= '0' && m_text[m_at + 4] <= '9') ||
             (m_text[m_at + 4] >= 'A' && m_text[m_at + 4] <= 'F')) &&
            m_text[m_at + 5] == ';' && m_text.compare(m_at + 3, 2, "00") != 0)
        {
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

    // ' name="value"' pairs up to " />" (empty) or ">".
    bool Attributes(bool& empty)
    {
        std::vector<std::string_view>& names = m_names;
        names.clear();
        for (;;)
        {
            if (m_text.compare(m_at, 3, " />") == 0)
            {
                m_at += 3;
                empty = true;
                return true;
            }
            if (Expect('>'))
            {
                empty = false;
                return true;
            }
            if (!Expect(' '))
            {
                return false;
            }
            const std::string_view name = Name();
            if (name.empty() || !Expect('='))
            {
                return false;
            }
            for (const std::string_view& seen : names)
            {
                if (seen == name)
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
            for (;;)
            {
                if (m_at >= m_text.size())
                {
                    return false;
                }
                const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
                if (c == static_cast<unsigned char>(quote))
                {
                    ++m_at;
                    break;
                }
                if (c == '&')
                {
                    if (!Reference(quot))
                    {
                        return false;
                    }
                    continue;
                }
                if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '\'')
                {
                    return false;
                }
                if (c >= 0x80)
                {
                    if (!Utf8Character())
                    {
                        return false;
                    }
                    continue;
                }
                ++m_at;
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
            TiXmlPrinter printer;
            printer.SetStreamPrinting();
            log->Accept(&printer);
            out.push_back(printer.CStr());
        }
    }
    return true;
}

bool CutPrintedLogElements(const std::string& body, std::vector<std::string>& out)
{
    std::vector<std::string> cut;
    if (!CPrintedScanner(body).Scan(cut))
    {
        return false;
    }
    out.insert(out.end(), std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
    return true;
}

bool LogElements(const std::string& body, std::vector<std::string>& out)
{
    return CutPrintedLogElements(body, out) || ParsedLogElements(body, out);
}
