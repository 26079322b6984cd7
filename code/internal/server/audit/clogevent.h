#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pstring.h"
#include "pzavlog.h"

class CLogMdc;

// One audit event as it travels through queues, batches and cache files.
// Integers in host order, texts zero-terminated in zero-filled fields.
struct stLogEventRecord
{
    uint32_t m_ui4DataAccess;
    uint32_t m_ui4Operation;
    uint32_t m_ui4ReturnCode;
    uint32_t m_ui4Severity;
    uint32_t m_ui4SessionId;
    uint32_t m_ui4StatementNumber;
    uint32_t m_ui4RequestNumber;
    uint32_t m_ui4Vendor;
    uint32_t m_ui4Year;
    uint32_t m_ui4Month; // 0 to 11
    uint32_t m_ui4Day;
    uint32_t m_ui4Hour;
    uint32_t m_ui4Minute;
    uint32_t m_ui4Second;
    uint32_t m_ui4MilliSec;
    int32_t m_i4TimeZone; // minutes west of UTC
    uint32_t m_ui4DstFlag;
    char m_szProtectedItem[256];        // 68
    char m_szDataStore[64];             // 324
    char m_szUser[256];                 // 388
    char m_szDataElement[56];           // 644
    char m_szVersion[64];               // 700
    char m_szDescription[256];          // 764
    char m_szPolicyName[64];            // 1020
    char m_szServerName[64];            // 1084
    uint32_t m_ui4SecurityCoordinateId; // 1148
    unsigned char m_abRowId[20];        // 1152
    uint32_t m_ui4RowIdLength;          // 1172
    char m_szProductId[9];              // 1176
    unsigned char m_abReserved1185[3];
    unsigned char m_ui1Mask1; // 1188
    unsigned char m_ui1Mask2;
    unsigned char m_abReserved1190[2];
    unsigned char m_ui1MaskChar; // 1192
    unsigned char m_abReserved1193[3];
    char m_szUserIp[16];      // 1196
    char m_szServerIp[16];    // 1212
    uint32_t m_ui4ServerPort; // 1228
    uint32_t m_ui4EventType;  // 1232
};
static_assert(sizeof(stLogEventRecord) == 1236, "audit event record layout");
static_assert(offsetof(stLogEventRecord, m_szProtectedItem) == 68, "audit event record layout");
static_assert(offsetof(stLogEventRecord, m_ui4SecurityCoordinateId) == 1148, "audit event record layout");
static_assert(offsetof(stLogEventRecord, m_szProductId) == 1176, "audit event record layout");
static_assert(offsetof(stLogEventRecord, m_szUserIp) == 1196, "audit event record layout");
static_assert(offsetof(stLogEventRecord, m_ui4EventType) == 1232, "audit event record layout");

// The older 668-byte share record, taken over into the current layout.
constexpr unsigned int ZAV_LOG_OLD_RECORD_SIZE = 668;

// One audit event: exactly one record, deep-copied.
class CLogEvent
{
public:
    CLogEvent();
    explicit CLogEvent(const stLogEventRecord& record);
    CLogEvent(const CLogEvent& other);
    CLogEvent& operator=(const stLogEventRecord& record);
    CLogEvent& operator=(const CLogEvent& other);
    virtual ~CLogEvent();

    int SetLogEventRecord(const stLogEventRecord& record);
    int GetLogEventRecord(stLogEventRecord& record) const;
    const stLogEventRecord& Record() const { return m_stRecord; }
    stLogEventRecord& Record() { return m_stRecord; }

    // Severity id and data access of a return code; always sets both.
    int GetSeverity(unsigned int returnCode, unsigned int& severity, unsigned int& dataAccess) const;

    // From a log share record. 1, or the local-time conversion's failure.
    int Format(unsigned int eventType, unsigned int port, const PString& dataStore, const PString& serverName,
               const PString& serverIp, const stLogRecord& record);
    // A server event without operation or data element; the severity
    // argument has no effect, the table decides.
    int Format(unsigned int returnCode, unsigned int eventType, unsigned int port, const PString& user,
               const PString& description, const PString& policyName, const PString& serverName,
               const PString& version, const PString& productId, const PString& userIp,
               const PString& serverIp, unsigned int severity);
    // A server event about an operation on a data element.
    int Format(unsigned int operation, unsigned int returnCode, unsigned int eventType, unsigned int port,
               const PString& dataElement, const PString& user, const PString& description,
               const PString& dataStore, const PString& serverName, const PString& version,
               const PString& productId, const PString& userIp, const PString& serverIp);

    // The audit record sent for this event. Texts are read only within
    // their fields, and control characters and bytes that are not UTF-8
    // become '?': an audit server refuses a list that carries them.
    int ToLogMdc(CLogMdc& mdc) const;

    // Appends the "log" element of ToLogMdc's record as CLogMdc::Print
    // writes it, straight from the event: no record, no text of its own.
    void AppendLogElement(std::string& out) const;

    // A text field as it may enter an audit list (see ToLogMdc).
    static PString AuditText(const char* field, unsigned int width);
    // A current-layout record from an older 668-byte one.
    static void ConvertOldRecord(const unsigned char* old, stLogRecord& record);

private:
    int FormatServer(unsigned int returnCode, unsigned int eventType, unsigned int port);

    stLogEventRecord m_stRecord;
};
