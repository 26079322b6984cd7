#include "clogevent.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cbaselogger.h"
#include "clogmdc.h"
#include "ptime.h"

namespace
{
// The copy rule of text arguments: empty or too long leaves the field
// empty, never a truncated text.
void PutText(char* field, unsigned int width, const PString& text)
{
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
    memcpy(field, source, width);
    field[width - 1] = 0;
}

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
    if (!t_valid || t_seconds != seconds)
    {
        const int result = LocalTime(seconds, local);
        if (result != 1)
        {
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
    r.m_ui4Month = static_cast<uint32_t>(local.tm_mon);
    r.m_ui4Day = static_cast<uint32_t>(local.tm_mday);
    r.m_ui4Hour = static_cast<uint32_t>(local.tm_hour);
    r.m_ui4Minute = static_cast<uint32_t>(local.tm_min);
    r.m_ui4Second = static_cast<uint32_t>(local.tm_sec);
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
    const unsigned char c = p[0];
    unsigned int length = 0;
    uint32_t code = 0;
    if (c < 0x80)
    {
        return (c < 0x20 || c == 0x7F) ? 0 : 1;
    }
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
        code = (code << 6) | (p[i] & 0x3F);
    }
    const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF || (code >= 0x80 && code <= 0x9F))
    {
        return 0;
    }
    return length;
}
} // namespace

CLogEvent::CLogEvent()
{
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
    const unsigned int rowIdLength = record.m_ui4RowIdLength <= 20 ? record.m_ui4RowIdLength : 20;
    r.m_ui4RowIdLength = rowIdLength;
    memcpy(r.m_abRowId, record.m_abRowId, rowIdLength);
    PutField(r.m_szProductId, sizeof(r.m_szProductId), record.m_szProductId);
    PutField(r.m_szUserIp, sizeof(r.m_szUserIp), record.m_szClientAddress);
    // At most 15 characters: always fits the field.
    const char* version = ReleaseText(record.m_abRelease);
    memcpy(r.m_szVersion, version, strlen(version) + 1);
    r.m_ui1Mask1 = record.m_ui1MaskLeft;
    r.m_ui1Mask2 = record.m_ui1MaskRight;
    r.m_ui1MaskChar = record.m_ui1MaskCharacter;
    return 1;
}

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
    r.m_i4TimeZone = static_cast<int32_t>(-local.tm_gmtoff / 60) + (local.tm_isdst > 0 ? 60 : 0);
    r.m_ui4Vendor = 100;
    r.m_ui4EventType = eventType;
    r.m_ui4ServerPort = port;
    return 1;
}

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
    // Replacing never lengthens the text: one buffer of the field's size
    // and a single copy into the result.
    std::string out(n, '\0');
    unsigned int i = 0;
    while (i < n)
    {
        const unsigned int length = Utf8Length(p + i, n - i);
        if (length == 0)
        {
            out[i] = '?';
            ++i;
            continue;
        }
        memcpy(&out[i], p + i, length);
        i += length;
    }
    return PString(out.c_str());
}

int CLogEvent::ToLogMdc(CLogMdc& mdc) const
{
    const stLogEventRecord& r = m_stRecord;
    mdc.Clear();
    CDateTimeMdc dateTime;
    dateTime.SetYear(static_cast<int>(r.m_ui4Year));
    dateTime.SetMonth(static_cast<int>(r.m_ui4Month) + 1);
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

void CLogEvent::ConvertOldRecord(const unsigned char* old, stLogRecord& record)
{
    memset(&record, 0, sizeof(record));
    auto* target = reinterpret_cast<unsigned char*>(&record);
    memcpy(target, old, 336);
    uint32_t seconds = 0;
    memcpy(&seconds, old + 336, 4);
    record.m_i8Seconds = static_cast<int64_t>(seconds);
    memcpy(&record.m_ui2Milliseconds, old + 340, 2);
    memcpy(&record.m_i2TimeZone, old + 342, 2);
    memcpy(&record.m_i2DstFlag, old + 344, 2);
    memcpy(record.m_szItemName, old + 348, 256);
    memcpy(&record.m_ui4SecurityCoordinate, old + 604, 4);
    memcpy(&record.m_ui4RowIdLength, old + 608, 4);
    memcpy(record.m_abRowId, old + 612, 20);
    memcpy(record.m_szProductId, old + 632, 9);
    record.m_ui1MaskLeft = old[644];
    record.m_ui1MaskRight = old[645];
    record.m_ui1MaskCharacter = old[648];
    memcpy(record.m_szClientAddress, old + 652, 16);
}
