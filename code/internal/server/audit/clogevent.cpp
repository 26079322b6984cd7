/*
 * Fills a fixed-size event record from a raw log record or from the texts of a server event, and
 * turns that record into XML for sending. Each Format path zeroes the record and derives severity
 * from the return code, and it needs a converted local time before most other fields go in. Output
 * takes one of two routes: AppendLogElement writes the log element straight into a string, while
 * ToLogMdc hands the values to a CLogMdc. Stored text keeps its bytes as they came; invalid ones
 * become '?' only on output. The last local time, the last release text and the composed strings
 * are kept per thread, so using them needs no lock.
 */
#include "clogevent.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "cbaselogger.h"
#include "clogmdc.h"
#include "cxmltextwriter.h"
#include "ptime.h"

namespace
{
// The copy rule of text arguments: empty or too long leaves the field
// empty, never a truncated text.
void PutText(char* field, unsigned int width, const PString& text)
{
    // The width counts the terminating zero, so a 16-byte field takes at most 15 characters.
    // Returning without a write gives an empty field only because the Format paths zero the record
    // first.
    if (text.size() == 0 || text.size() >= width)
    {
        return;
    }
    memcpy(field, text.c_str(), text.size() + 1);
}

// A whole field from the share, forced to end inside the field: a writer
// that filled it leaves no terminator of its own.
void PutField(char* field, unsigned int width, const char* source)
{
    // This reads the full width whatever the length of the text, so the source must be at least as
    // wide as the field.
    memcpy(field, source, width);
    field[width - 1] = 0;
}

// A failed conversion is logged here and its code handed back, so callers only need to pass the
// result on.
int LocalTime(long long seconds, struct tm& local)
{
    const int result = P_localtime(&seconds, &local);
    if (result != 1)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, "Failed read local time in logevent!\n",
                                        result);
    }
    return result;
}

// The local time of the second converted last on this thread: a reader
// turns thousands of records of one second into events, and localtime_r
// takes a lock of the whole process each time.
int CachedLocalTime(long long seconds, struct tm& local)
{
    thread_local long long t_seconds = 0;
    thread_local bool t_valid = false;
    thread_local struct tm t_local = {};
    // The flag is needed because second 0 is a valid time and also the initial value of t_seconds;
    // without it the first lookup of 0 would return an empty calendar.
    if (!t_valid || t_seconds != seconds)
    {
        const int result = LocalTime(seconds, local);
        if (result != 1)
        {
            // A failure leaves the kept time untouched, so a later call for the same second tries
            // the conversion again.
            return result;
        }
        t_local = local;
        t_seconds = seconds;
        t_valid = true;
        return 1;
    }
    local = t_local;
    return 1;
}

// "a.b.c.d" of a record's release bytes, kept for the release met last.
const char* ReleaseText(const unsigned char* release)
{
    thread_local unsigned char t_release[4] = {};
    thread_local char t_text[16] = "0.0.0.0";
    // The initial bytes and the initial text agree, so a release of four zeros is right without
    // any formatting. The returned pointer refers to the thread's own buffer and its text changes
    // at the next call with another release.
    if (memcmp(t_release, release, sizeof(t_release)) != 0)
    {
        snprintf(t_text, sizeof(t_text), "%u.%u.%u.%u", release[0], release[1], release[2], release[3]);
        memcpy(t_release, release, sizeof(t_release));
    }
    return t_text;
}

// The calendar fields both record kinds take from the local time.
void PutLocalTime(stLogEventRecord& r, const struct tm& local)
{
    r.m_ui4Year = static_cast<uint32_t>(local.tm_year + 1900);
    // The month stays zero-based as in struct tm, so January is stored as 0; both output routes
    // add the 1.
    r.m_ui4Month = static_cast<uint32_t>(local.tm_mon);
    r.m_ui4Day = static_cast<uint32_t>(local.tm_mday);
    r.m_ui4Hour = static_cast<uint32_t>(local.tm_hour);
    r.m_ui4Minute = static_cast<uint32_t>(local.tm_min);
    r.m_ui4Second = static_cast<uint32_t>(local.tm_sec);
    // A negative tm_isdst (unknown) wraps to a large unsigned value here and becomes negative
    // again when the output casts it to int.
    r.m_ui4DstFlag = static_cast<uint32_t>(local.tm_isdst);
}

// The texts every server event carries, whatever else it names.
void PutServerTexts(stLogEventRecord& r, const PString& user, const PString& description,
                    const PString& serverName, const PString& version, const PString& productId,
                    const PString& userIp, const PString& serverIp)
{
    PutText(r.m_szUser, sizeof(r.m_szUser), user);
    PutText(r.m_szDescription, sizeof(r.m_szDescription), description);
    PutText(r.m_szServerName, sizeof(r.m_szServerName), serverName);
    PutText(r.m_szVersion, sizeof(r.m_szVersion), version);
    PutText(r.m_szProductId, sizeof(r.m_szProductId), productId);
    PutText(r.m_szUserIp, sizeof(r.m_szUserIp), userIp);
    PutText(r.m_szServerIp, sizeof(r.m_szServerIp), serverIp);
}

// Length of the UTF-8 sequence at p (at most n bytes), 0 when it is not a
// well-formed sequence of a character that XML 1.0 allows.
unsigned int Utf8Length(const unsigned char* p, unsigned int n)
{
    // The first byte is read before any check of n, so n must be at least 1.
    const unsigned char c = p[0];
    unsigned int length = 0;
    uint32_t code = 0;
    if (c < 0x80)
    {
        // Tab and line breaks count as control characters here and are refused with the others.
        return (c < 0x20 || c == 0x7F) ? 0 : 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms and bytes from 0xF5 would exceed the Unicode
    // range, so neither is accepted as a first byte. A stray continuation byte ends in the final
    // else as well.
    if (c >= 0xC2 && c <= 0xDF)
    {
        length = 2;
        code = c & 0x1F;
    }
    else if (c >= 0xE0 && c <= 0xEF)
    {
        length = 3;
        code = c & 0x0F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        length = 4;
        code = c & 0x07;
    }
    else
    {
        return 0;
    }
    // A sequence cut off by the end of the field is refused before its missing bytes would be
    // read.
    if (length > n)
    {
        return 0;
    }
    for (unsigned int i = 1; i < length; ++i)
    {
        if ((p[i] & 0xC0) != 0x80)
        {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        code = (code << 6) | (p[i] & 0x3F);
    }
    // The smallest code that needs this length exposes overlong forms: E0 80 80 decodes to 0,
    // which is below 0x800, and is refused.
    const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // Besides codes out of range, this refuses surrogates, the two noncharacters and the control
    // codes 0x80 to 0x9F. F4 90 80 80, for example, decodes to 0x110000 and fails the upper limit.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF || (code >= 0x80 && code <= 0x9F))
    {
        return 0;
    }
    return length;
}

// Bytes a field keeps as they are and the printer copies as they are:
// printable ASCII other than the five markup characters.
struct stPlainTable
{
    // Indexed by the unsigned byte value. Entries outside the loop's range stay false, which sends
    // control characters, 0x7F and all bytes from 0x80 to the slower checks in AppendAuditText.
    bool m_abPlain[256];
    constexpr stPlainTable() : m_abPlain()
    {
        for (int c = 0x20; c < 0x7F; ++c)
        {
            m_abPlain[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
        }
    }
};
constexpr stPlainTable kPlain;

// A field filled to its last byte has no terminator; its length is then the width, and nothing
// beyond the field is read.
unsigned int FieldLength(const char* field, unsigned int width)
{
    const void* end = memchr(field, 0, width);
    return end == nullptr ? width : static_cast<unsigned int>(static_cast<const char*>(end) - field);
}

// Appends a field's text as AuditText gives it and, with escape, as the
// XML printer then escapes it, in one pass. True when a '"' was escaped.
bool AppendAuditText(std::string& out, const unsigned char* p, unsigned int n, bool escape)
{
    // Runs of plain bytes are copied in one append, and only the byte that ends a run is examined.
    // With escape, "a<b" gives the run "a", the escaped '<' and the run "b".
    bool quote = false;
    unsigned int i = 0;
    while (i < n)
    {
        const unsigned int plain = i;
        while (i < n && kPlain.m_abPlain[p[i]])
        {
            ++i;
        }
        out.append(reinterpret_cast<const char*>(p + plain), i - plain);
        if (i == n)
        {
            break;
        }
        const unsigned char c = p[i];
        if (c >= 0x80)
        {
            const unsigned int length = Utf8Length(p + i, n - i);
            if (length == 0)
            {
                out += '?';
                ++i;
            }
            else
            {
                out.append(reinterpret_cast<const char*>(p + i), length);
                i += length;
            }
            continue;
        }
        ++i;
        if (c < 0x20 || c == 0x7F)
        {
            out += '?';
        }
        else if (!escape)
        {
            out += static_cast<char>(c);
        }
        else
        {
            // The call stands left of the || so that it runs for every such character; with quote
            // first, text after an escaped '"' would be dropped.
            quote = CXmlTextWriter::AppendEscaped(out, reinterpret_cast<const char*>(&c), 1) || quote;
        }
    }
    return quote;
}

// ' key="' ... '"' as the printer writes an attribute: a value holding
// '"' goes between '\'' instead. Keys come as their whole ' key="' text,
// so that each costs one append.
struct stKey
{
    const char* m_pText;
    size_t m_uLength;
};
// The key must be a string literal, since it is joined with its neighbours at compile time. The 1
// taken off is the terminating zero: "year" gives a text of 7 bytes, from the leading space to the
// opening quote.
#define ZAV_KEY(key) (stKey{" " key "=\"", sizeof(" " key "=\"") - 1})

// Returns the position of the opening quote for CloseAttribute. It is an index, not a pointer,
// because appending the value may move the string's buffer.
size_t OpenAttribute(std::string& out, stKey key)
{
    out.append(key.m_pText, key.m_uLength);
    return out.size() - 1;
}

// The kind of quote is known only after the value has been written, so the opening one is replaced
// afterwards. Between the two calls nothing but the value may be appended.
void CloseAttribute(std::string& out, size_t open, bool quote)
{
    if (quote)
    {
        out[open] = '\'';
        out += '\'';
    }
    else
    {
        out += '"';
    }
}

// An attribute of a record field; none for an empty field.
void FieldAttribute(std::string& out, stKey key, const char* field, unsigned int width)
{
    const unsigned int n = FieldLength(field, width);
    if (n == 0)
    {
        return;
    }
    const size_t open = OpenAttribute(out, key);
    // The value is appended while the arguments are evaluated, hence before CloseAttribute adds
    // the closing quote.
    CloseAttribute(out, open, AppendAuditText(out, reinterpret_cast<const unsigned char*>(field), n, true));
}

// An attribute of a composed text; none for an empty text.
void TextAttribute(std::string& out, stKey key, std::string_view text)
{
    if (text.empty())
    {
        return;
    }
    const size_t open = OpenAttribute(out, key);
    CloseAttribute(out, open, CXmlTextWriter::AppendEscaped(out, text.data(), text.size()));
}

// Key, digits and closing quote put together first: one append.
void NumberAttribute(std::string& out, stKey key, long long value)
{
    // A long long takes up to 20 characters, sign included, and one byte is kept for the closing
    // quote, so the key text may be at most 43 bytes. The longest one used here, for
    // statementnumber, has 18.
    char text[64];
    memcpy(text, key.m_pText, key.m_uLength);
    char* const digits = text + key.m_uLength;
    char* const end = std::to_chars(digits, text + sizeof(text) - 1, value).ptr;
    *end = '"';
    out.append(text, static_cast<size_t>(end + 1 - text));
}

// The length comes from the array type, so only literals may be passed: a larger char buffer would
// be appended whole, less its last byte.
template <size_t N> void AppendLiteral(std::string& out, const char (&text)[N])
{
    out.append(text, N - 1);
}

// Texts a record composes, kept per thread so printing allocates nothing
// once they have grown.
struct stComposed
{
    // These strings still hold the previous record's text when the next one is printed. Those
    // built up by appending must be cleared first, which keeps their capacity.
    std::string m_sMask;
    std::string m_sTitle;
    std::string m_sDescription;
    std::string m_sItem;
    std::string m_sRowId;
};
} // namespace

CLogEvent::CLogEvent()
{
    // Any padding is zeroed too, which matters because SetAsideBatch writes the record's raw bytes
    // to a file.
    memset(&m_stRecord, 0, sizeof(m_stRecord));
}

CLogEvent::CLogEvent(const stLogEventRecord& record)
{
    memcpy(&m_stRecord, &record, sizeof(m_stRecord));
}

CLogEvent::CLogEvent(const CLogEvent& other)
{
    memcpy(&m_stRecord, &other.m_stRecord, sizeof(m_stRecord));
}

CLogEvent& CLogEvent::operator=(const stLogEventRecord& record)
{
    // memcpy must not be given overlapping memory, and the argument may be this event's own
    // record.
    if (&record != &m_stRecord)
    {
        memcpy(&m_stRecord, &record, sizeof(m_stRecord));
    }
    return *this;
}

CLogEvent& CLogEvent::operator=(const CLogEvent& other)
{
    if (&other != this)
    {
        memcpy(&m_stRecord, &other.m_stRecord, sizeof(m_stRecord));
    }
    return *this;
}

CLogEvent::~CLogEvent() = default;

int CLogEvent::SetLogEventRecord(const stLogEventRecord& record)
{
    *this = record;
    return 1;
}

int CLogEvent::GetLogEventRecord(stLogEventRecord& record) const
{
    if (&record != &m_stRecord)
    {
        memcpy(&record, &m_stRecord, sizeof(record));
    }
    return 1;
}

// Listed codes are exceptions to the range rule below the switch. Code 7 is not listed and lies
// within 1 to 49, so it gives severity 4 with access 1; code 6 is listed and gives 2 with 0. Code
// 0 and unlisted codes above 49 give 2 with 0, as does a negative code, which arrives here as a
// large unsigned number. The result is 1 in every case.
int CLogEvent::GetSeverity(unsigned int returnCode, unsigned int& severity, unsigned int& dataAccess) const
{
    switch (returnCode)
    {
    case 6:
    case 8:
    case 10:
    case 27:
    case 32:
    case 34:
    case 36:
    case 45:
        severity = 2;
        dataAccess = 0;
        return 1;
    case 11:
    case 57:
    case 85:
    case 153:
    case 154:
    case 155:
    case 157:
    case 159:
    case 166:
        severity = 4;
        dataAccess = 0;
        return 1;
    case 145:
        severity = 2;
        dataAccess = 1;
        return 1;
    case 156:
        severity = 4;
        dataAccess = 1;
        return 1;
    default:
        break;
    }
    if (returnCode >= 1 && returnCode <= 49)
    {
        severity = 4;
        dataAccess = 1;
    }
    else
    {
        severity = 2;
        dataAccess = 0;
    }
    return 1;
}

// Builds the event of one raw log record. If the time cannot be converted, the error is returned
// and the event holds just the severity, codes, numbers and protected item set up to then.
int CLogEvent::Format(unsigned int eventType, unsigned int port, const PString& dataStore,
                      const PString& serverName, const PString& serverIp, const stLogRecord& record)
{
    memset(&m_stRecord, 0, sizeof(m_stRecord));
    stLogEventRecord& r = m_stRecord;
    GetSeverity(static_cast<unsigned int>(record.m_i4LogReturnCode), r.m_ui4Severity, r.m_ui4DataAccess);
    r.m_ui4Operation = record.m_ui2Operation;
    r.m_ui4ReturnCode = static_cast<uint32_t>(record.m_i4LogReturnCode);
    r.m_ui4SessionId = record.m_ui4SessionId;
    r.m_ui4StatementNumber = record.m_ui4Count;
    r.m_ui4RequestNumber = record.m_ui4RequestNumber;
    r.m_ui4RowIdLength = record.m_ui4RowIdLength;
    r.m_ui4SecurityCoordinateId = record.m_ui4SecurityCoordinate;
    struct tm local = {};
    const int result = CachedLocalTime(record.m_i8Seconds, local);
    PutField(r.m_szProtectedItem, sizeof(r.m_szProtectedItem), record.m_szItemName);
    if (result != 1)
    {
        return result;
    }
    PutLocalTime(r, local);
    r.m_ui4MilliSec = record.m_ui2Milliseconds;
    r.m_i4TimeZone = record.m_i2TimeZone;
    r.m_ui4EventType = eventType;
    r.m_ui4ServerPort = port;
    r.m_ui4Vendor = record.m_ui2Vendor;
    PutText(r.m_szDataStore, sizeof(r.m_szDataStore), dataStore);
    PutText(r.m_szServerName, sizeof(r.m_szServerName), serverName);
    PutText(r.m_szServerIp, sizeof(r.m_szServerIp), serverIp);
    PutField(r.m_szUser, sizeof(r.m_szUser), record.m_szUserName);
    PutField(r.m_szDataElement, sizeof(r.m_szDataElement), record.m_szDataElement);
    // The length comes from the record and is not trusted as a copy size: 25 would copy and store
    // 20. The value stored earlier is unbounded and remains if the time conversion fails, so the
    // output code limits it again.
    const unsigned int rowIdLength = record.m_ui4RowIdLength <= 20 ? record.m_ui4RowIdLength : 20;
    r.m_ui4RowIdLength = rowIdLength;
    memcpy(r.m_abRowId, record.m_abRowId, rowIdLength);
    PutField(r.m_szProductId, sizeof(r.m_szProductId), record.m_szProductId);
    PutField(r.m_szUserIp, sizeof(r.m_szUserIp), record.m_szClientAddress);
    // At most 15 characters: always fits the field.
    const char* version = ReleaseText(record.m_abRelease);
    memcpy(r.m_szVersion, version, strlen(version) + 1);
    // Each mask byte packs a number in its upper seven bits and a flag in the lowest. They are
    // stored packed and taken apart on output.
    r.m_ui1Mask1 = record.m_ui1MaskLeft;
    r.m_ui1Mask2 = record.m_ui1MaskRight;
    r.m_ui1MaskChar = record.m_ui1MaskCharacter;
    return 1;
}

// The common first half of both server Format overloads. It wipes the whole record, so it has to
// run before any text or operation is stored.
int CLogEvent::FormatServer(unsigned int returnCode, unsigned int eventType, unsigned int port)
{
    memset(&m_stRecord, 0, sizeof(m_stRecord));
    stLogEventRecord& r = m_stRecord;
    GetSeverity(returnCode, r.m_ui4Severity, r.m_ui4DataAccess);
    stP_TIMEB now = {};
    P_getCurrentTimeB(&now);
    struct tm local = {};
    const int result = LocalTime(now.m_i8Seconds, local);
    if (result != 1)
    {
        return result;
    }
    r.m_ui4ReturnCode = returnCode;
    PutLocalTime(r, local);
    r.m_ui4MilliSec = now.m_ui2MilliSeconds;
    // tm_gmtoff counts seconds east of UTC, while the field holds minutes west of it without the
    // daylight hour. Two hours east in summer gives -120 + 60 = -60; five hours west in winter
    // gives 300. Daylight saving is taken to be one hour.
    r.m_i4TimeZone = static_cast<int32_t>(-local.tm_gmtoff / 60) + (local.tm_isdst > 0 ? 60 : 0);
    r.m_ui4Vendor = 100;
    r.m_ui4EventType = eventType;
    r.m_ui4ServerPort = port;
    return 1;
}

// The severity argument is ignored: FormatServer derives the value from the return code.
// Operation, data element and data store stay zero or empty in this overload.
int CLogEvent::Format(unsigned int returnCode, unsigned int eventType, unsigned int port, const PString& user,
                      const PString& description, const PString& policyName, const PString& serverName,
                      const PString& version, const PString& productId, const PString& userIp,
                      const PString& serverIp, unsigned int /*severity*/)
{
    const int result = FormatServer(returnCode, eventType, port);
    if (result != 1)
    {
        return result;
    }
    stLogEventRecord& r = m_stRecord;
    PutServerTexts(r, user, description, serverName, version, productId, userIp, serverIp);
    PutText(r.m_szPolicyName, sizeof(r.m_szPolicyName), policyName);
    return 1;
}

// Unlike the overload with a policy name, this one carries an operation, a data element and a data
// store; the policy name stays empty.
int CLogEvent::Format(unsigned int operation, unsigned int returnCode, unsigned int eventType,
                      unsigned int port, const PString& dataElement, const PString& user,
                      const PString& description, const PString& dataStore, const PString& serverName,
                      const PString& version, const PString& productId, const PString& userIp,
                      const PString& serverIp)
{
    const int result = FormatServer(returnCode, eventType, port);
    if (result != 1)
    {
        return result;
    }
    stLogEventRecord& r = m_stRecord;
    r.m_ui4Operation = operation;
    PutServerTexts(r, user, description, serverName, version, productId, userIp, serverIp);
    PutText(r.m_szDataElement, sizeof(r.m_szDataElement), dataElement);
    PutText(r.m_szDataStore, sizeof(r.m_szDataStore), dataStore);
    return 1;
}

PString CLogEvent::AuditText(const char* field, unsigned int width)
{
    const auto* p = reinterpret_cast<const unsigned char*>(field);
    unsigned int n = 0;
    while (n < width && p[n] != 0)
    {
        ++n;
    }
    std::string out;
    // Without escaping, each input byte yields at most one output byte, so n is enough room. The
    // text ends before the first zero, so passing it on as a C string loses nothing.
    out.reserve(n);
    AppendAuditText(out, p, n, false);
    return PString(out.c_str());
}

// Appends one complete log element and leaves what out already holds, so several events can be
// printed into one string. Empty texts leave out their attribute, while numbers are written even
// when they are 0.
void CLogEvent::AppendLogElement(std::string& out) const
{
    static thread_local stComposed t_composed;
    stComposed& c = t_composed;
    const stLogEventRecord& r = m_stRecord;
#define ZAV_FIELD(key, field) FieldAttribute(out, ZAV_KEY(key), r.field, sizeof(r.field))
    c.m_sMask.clear();
    // Undoes the packing of the mask bytes: a value of 9 is passed as number 4 and flag 1. This
    // comes first because the title depends on the result and the description on the composed mask
    // text.
    const bool masked = CLogMdc::ComposeMaskSetting(
        static_cast<unsigned char>(r.m_ui1Mask1 >> 1), static_cast<unsigned char>(r.m_ui1Mask1 & 1),
        r.m_ui1MaskChar, static_cast<unsigned char>(r.m_ui1Mask2 >> 1),
        static_cast<unsigned char>(r.m_ui1Mask2 & 1), c.m_sMask);
    const char* const dataAccess = CLogMdc::DataAccessText(r.m_ui4DataAccess);
    CLogMdc::ComposeTitle(r.m_ui4ReturnCode, dataAccess, masked, c.m_sTitle);

    AppendLiteral(out, "<log");
    TextAttribute(out, ZAV_KEY("protover"), "2.0");
    ZAV_FIELD("productid", m_szProductId);
    NumberAttribute(out, ZAV_KEY("event_type"), r.m_ui4EventType);
    TextAttribute(out, ZAV_KEY("title"), c.m_sTitle);
    if (r.m_szDescription[0] != 0)
    {
        ZAV_FIELD("description", m_szDescription);
    }
    else
    {
        // Composed from the protected item as it enters the list.
        c.m_sItem.clear();
        // The item is taken unescaped because TextAttribute escapes the finished description;
        // escaping here as well would turn '&' into a doubly escaped text.
        AppendAuditText(c.m_sItem, reinterpret_cast<const unsigned char*>(r.m_szProtectedItem),
                        FieldLength(r.m_szProtectedItem, sizeof(r.m_szProtectedItem)), false);
        c.m_sDescription.clear();
        CLogMdc::ComposeDescription(r.m_ui4ReturnCode, c.m_sMask, c.m_sItem, c.m_sDescription);
        TextAttribute(out, ZAV_KEY("description"), c.m_sDescription);
    }
    NumberAttribute(out, ZAV_KEY("severity_id"), r.m_ui4Severity);
    ZAV_FIELD("server_name", m_szServerName);
    ZAV_FIELD("server_ip", m_szServerIp);
    NumberAttribute(out, ZAV_KEY("server_port"), r.m_ui4ServerPort);
    ZAV_FIELD("product_version", m_szVersion);
    ZAV_FIELD("user_name", m_szUser);
    ZAV_FIELD("user_ip", m_szUserIp);
    NumberAttribute(out, ZAV_KEY("retcode"), r.m_ui4ReturnCode);
    NumberAttribute(out, ZAV_KEY("sc_id"), r.m_ui4SecurityCoordinateId);
    AppendLiteral(out, "><xml_properties>");
    // The policy element is left out when both of its attributes would be empty.
    if (r.m_szDataElement[0] != 0 || r.m_szPolicyName[0] != 0)
    {
        AppendLiteral(out, "<policy");
        ZAV_FIELD("data_element", m_szDataElement);
        ZAV_FIELD("policy_name", m_szPolicyName);
        AppendLiteral(out, " />");
    }
    AppendLiteral(out, "<jex");
    TextAttribute(out, ZAV_KEY("operation"), CLogMdc::OperationText(r.m_ui4Operation));
    TextAttribute(out, ZAV_KEY("data_access"), dataAccess);
    ZAV_FIELD("os_user", m_szUser);
    ZAV_FIELD("datastorename", m_szDataStore);
    NumberAttribute(out, ZAV_KEY("vendor_id"), r.m_ui4Vendor);
    NumberAttribute(out, ZAV_KEY("session_id"), r.m_ui4SessionId);
    NumberAttribute(out, ZAV_KEY("statementnumber"), r.m_ui4StatementNumber);
    ZAV_FIELD("protecteditem", m_szProtectedItem);
    NumberAttribute(out, ZAV_KEY("request_id"), r.m_ui4RequestNumber);
    ZAV_FIELD("version", m_szVersion);
#undef ZAV_FIELD
    static const char kHex[] = "0123456789ABCDEF";
    // Limited again because the record may have come in through a constructor or assignment, which
    // copy the length unchecked.
    const unsigned int rowIdLength = r.m_ui4RowIdLength <= 20 ? r.m_ui4RowIdLength : 20;
    c.m_sRowId.clear();
    for (unsigned int i = 0; i < rowIdLength; ++i)
    {
        // High half first, so the byte 0x3A is printed as "3A".
        c.m_sRowId += kHex[r.m_abRowId[i] >> 4];
        c.m_sRowId += kHex[r.m_abRowId[i] & 0x0F];
    }
    TextAttribute(out, ZAV_KEY("rowid"), c.m_sRowId);
    TextAttribute(out, ZAV_KEY("masksetting"), c.m_sMask);
    AppendLiteral(out, " /></xml_properties><datetime");
    // Signed, as the record's date and time fields are.
    const unsigned int fields[] = {
        r.m_ui4Year,   r.m_ui4Month + 1u, r.m_ui4Day,      r.m_ui4Hour,
        r.m_ui4Minute, r.m_ui4Second,     r.m_ui4MilliSec, static_cast<unsigned int>(r.m_i4TimeZone),
        r.m_ui4DstFlag};
    // The keys pair with the values above by position, so both lists must change together; the
    // loop runs over the count of values.
    const stKey keys[] = {ZAV_KEY("year"),     ZAV_KEY("month"),    ZAV_KEY("day"),
                          ZAV_KEY("hour"),     ZAV_KEY("minute"),   ZAV_KEY("second"),
                          ZAV_KEY("millisec"), ZAV_KEY("timezone"), ZAV_KEY("dstflag")};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
    {
        // The cast to int brings back the sign lost in the unsigned array: a time zone stored
        // there as 4294967236 is printed as -60.
        NumberAttribute(out, keys[i], static_cast<int>(fields[i]));
    }
    AppendLiteral(out, " /></log>");
#undef ZAV_KEY
}

// Fills the object with the same record values that AppendLogElement prints. Texts pass through
// AuditText, so invalid bytes are replaced but markup characters are still unescaped.
int CLogEvent::ToLogMdc(CLogMdc& mdc) const
{
    const stLogEventRecord& r = m_stRecord;
    mdc.Clear();
    CDateTimeMdc dateTime;
    dateTime.SetYear(static_cast<int>(r.m_ui4Year));
    dateTime.SetMonth(static_cast<int>(r.m_ui4Month + 1u)); // wraps, never overflows
    dateTime.SetDay(static_cast<int>(r.m_ui4Day));
    dateTime.SetHour(static_cast<int>(r.m_ui4Hour));
    dateTime.SetMinute(static_cast<int>(r.m_ui4Minute));
    dateTime.SetSecond(static_cast<int>(r.m_ui4Second));
    dateTime.SetMilliSec(static_cast<int>(r.m_ui4MilliSec));
    dateTime.SetTimeZone(r.m_i4TimeZone);
    dateTime.SetDstFlag(static_cast<int>(r.m_ui4DstFlag));
    mdc.SetDateTime(dateTime);
    mdc.SetDataAccess(r.m_ui4DataAccess);
    mdc.SetOperation(r.m_ui4Operation);
#define ZAV_TEXT(field) AuditText(r.field, sizeof(r.field))
    mdc.SetDataElement(ZAV_TEXT(m_szDataElement));
    mdc.SetDatastoreName(ZAV_TEXT(m_szDataStore));
    mdc.SetProtectedItem(ZAV_TEXT(m_szProtectedItem));
    mdc.SetVersion(ZAV_TEXT(m_szVersion));
    mdc.SetServerName(ZAV_TEXT(m_szServerName));
    mdc.SetProductId(ZAV_TEXT(m_szProductId));
    mdc.SetPolicyName(ZAV_TEXT(m_szPolicyName));
    mdc.SetUserIp(ZAV_TEXT(m_szUserIp));
    mdc.SetLoginName(ZAV_TEXT(m_szUser));
    mdc.SetServerIp(ZAV_TEXT(m_szServerIp));
#undef ZAV_TEXT
    mdc.SetVendor(r.m_ui4Vendor);
    mdc.SetRequestNumber(r.m_ui4RequestNumber);
    mdc.SetSessionID(r.m_ui4SessionId);
    mdc.SetSeverity(r.m_ui4Severity);
    mdc.SetStatementNumber(r.m_ui4StatementNumber);
    mdc.SetLogReturnCode(r.m_ui4ReturnCode);
    mdc.SetSecurityCoordinateId(r.m_ui4SecurityCoordinateId);
    mdc.SetEventType(r.m_ui4EventType);
    const unsigned int rowIdLength = r.m_ui4RowIdLength <= 20 ? r.m_ui4RowIdLength : 20;
    mdc.SetRowId(CByteBuffer(r.m_abRowId, rowIdLength));
    mdc.SetMaskSetting(static_cast<unsigned char>(r.m_ui1Mask1 >> 1),
                       static_cast<unsigned char>(r.m_ui1Mask1 & 1), r.m_ui1MaskChar,
                       static_cast<unsigned char>(r.m_ui1Mask2 >> 1),
                       static_cast<unsigned char>(r.m_ui1Mask2 & 1));
    mdc.SetServerPort(PString(r.m_ui4ServerPort));
    mdc.SetProtocolVersion("2.0");
    // The description is set after the fields it may be composed from.
    mdc.SetDescription(AuditText(r.m_szDescription, sizeof(r.m_szDescription)));
    mdc.SetTitle("");
    return 1;
}

// Translates a record of the older byte layout into the stLogRecord that Format takes. The old
// buffer must have 668 readable bytes, and numbers are copied in the machine's own byte order.
void CLogEvent::ConvertOldRecord(const unsigned char* old, stLogRecord& record)
{
    memset(&record, 0, sizeof(record));
    auto* target = reinterpret_cast<unsigned char*>(&record);
    // The first 336 bytes are taken over as one block, so the start of stLogRecord must keep that
    // layout. From there on the fields are placed one by one.
    memcpy(target, old, 336);
    // The old time has only 32 bits. Reading it as unsigned before widening keeps times after
    // January 2038 positive, and memcpy avoids an unaligned read.
    uint32_t seconds = 0;
    memcpy(&seconds, old + 336, 4);
    record.m_i8Seconds = static_cast<int64_t>(seconds);
    memcpy(&record.m_ui2Milliseconds, old + 340, 2);
    memcpy(&record.m_i2TimeZone, old + 342, 2);
    memcpy(&record.m_i2DstFlag, old + 344, 2);
    // Bytes 346 and 347 of the old layout are skipped. The text is copied without forcing an end,
    // which PutField does later in Format.
    memcpy(record.m_szItemName, old + 348, 256);
    memcpy(&record.m_ui4SecurityCoordinate, old + 604, 4);
    // Copied as found, even above 20; Format limits it before the row id is used.
    memcpy(&record.m_ui4RowIdLength, old + 608, 4);
    memcpy(record.m_abRowId, old + 612, 20);
    memcpy(record.m_szProductId, old + 632, 9);
    // The gaps before and after these bytes are skipped: the product id ends at 641, the mask
    // bytes are at 644 and 645, the mask character is at 648 and the address starts at 652.
    record.m_ui1MaskLeft = old[644];
    record.m_ui1MaskRight = old[645];
    record.m_ui1MaskCharacter = old[648];
    memcpy(record.m_szClientAddress, old + 652, 16);
}
