#pragma once

#include <cstdint>

#include "psemaphore.h"
#include "zavrecords.h"

// The log share: a 16-byte header and 672-byte audit records behind it.
constexpr uint32_t g_ui4LogHeaderId = 0xFFFFFFFF;
constexpr uint32_t g_ui4LogHeaderVersion = 1;
constexpr unsigned int ZAV_LOG_HEADER_SIZE = 16;
constexpr unsigned int ZAV_LOG_RECORD_SIZE = 672;

struct stLogShareHeader
{
    uint32_t m_ui4Id;
    uint32_t m_ui4Version;
    uint32_t m_ui4Count;
    uint32_t m_ui4Bytes;
};

#pragma pack(push, 1)
struct stLogRecord
{
    unsigned char m_abRelease[4];
    uint16_t m_ui2Vendor;
    uint16_t m_ui2Operation;
    int32_t m_i4LogReturnCode;
    uint32_t m_ui4SessionId;
    uint32_t m_ui4Count;
    uint32_t m_ui4RequestNumber;
    char m_szUserName[256];
    char m_szDataElement[56];
    int64_t m_i8Seconds; // 336: time of writing
    uint16_t m_ui2Milliseconds;
    int16_t m_i2TimeZone; // minutes west of UTC
    int16_t m_i2DstFlag;
    uint16_t m_ui2Reserved350;
    char m_szItemName[256]; // 352
    uint32_t m_ui4SecurityCoordinate;
    uint32_t m_ui4RowIdLength;
    unsigned char m_abRowId[20];
    char m_szProductId[9]; // 636
    unsigned char m_abReserved645[3];
    uint8_t m_ui1MaskLeft; // 648
    uint8_t m_ui1MaskRight;
    unsigned char m_abReserved650[2];
    uint8_t m_ui1MaskCharacter; // 652
    unsigned char m_abReserved653[3];
    char m_szClientAddress[16]; // 656
};
#pragma pack(pop)
static_assert(sizeof(stLogRecord) == ZAV_LOG_RECORD_SIZE, "audit record layout");

// Fills a record as the writers below write it (the time of the call); 1,
// or -1 for bad arguments.
int zavMakeLogRecord(stLogRecord* out, unsigned int vendor, unsigned int operation, int logReturnCode,
                     const char* user, const char* dataElement, unsigned int sessionId, unsigned int count,
                     unsigned int requestNumber, unsigned int securityCoordinate, const unsigned char* rowId,
                     unsigned int rowIdLength, const char* productId, const char* clientAddress,
                     stZAV_MASK_GROUP mask, const char* itemName);
// Appends a made record; the caller holds the log semaphore's unit. Results
// as zavLogRecordEx.
int zavAppendLogRecord(const stLogRecord& record, void* logShare);

// Appends one record; the caller holds the log semaphore's unit. 1, -1 bad
// arguments, -16 share full, -43 a share header that does not hold together.
int zavLogRecordEx(unsigned int vendor, unsigned int operation, int logReturnCode, const char* user,
                   const char* dataElement, unsigned int sessionId, unsigned int count,
                   unsigned int requestNumber, unsigned int securityCoordinate, const unsigned char* rowId,
                   unsigned int rowIdLength, const char* productId, const char* clientAddress,
                   stZAV_MASK_GROUP mask, const char* itemName, void* logShare);
// What a writer lets go of around each pause of the full-share retry, after
// the unit: the provider's log mutex, so that other writers do not queue
// behind one that waits. Each returns 1 or a failure code that ends the retry.
struct stZAV_LOG_PAUSE
{
    int (*m_pfnRelease)(void* context);
    int (*m_pfnRetake)(void* context);
    void* m_pContext;
};

// Takes the unit, appends, and while the share is full gives the unit back
// (and what pause names) and retries after 60, 70, ... ms, at most 100 times;
// a pause ends as soon as the reader takes records out (zavWakeLogWriters).
int zavLogRecord(unsigned int vendor, unsigned int operation, int logReturnCode, const char* user,
                 const char* dataElement, unsigned int sessionId, unsigned int count,
                 unsigned int requestNumber, const char* productId, unsigned int securityCoordinate,
                 const unsigned char* rowId, unsigned int rowIdLength, const char* clientAddress,
                 stZAV_MASK_GROUP mask, const char* itemName, void* logShare, stP_SEMAPHORE* logSemaphore,
                 const stZAV_LOG_PAUSE* pause = nullptr);

// zavLogRecord for a made record.
int zavLogPreparedRecord(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                         const stZAV_LOG_PAUSE* pause = nullptr);

// One write of a record: appended, or -16 with the record count it found
// in the full share, and in either case no unit left taken by the caller.
using pfnZavLogWrite = int (*)(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                               uint32_t* fullCount);
// zavLogPreparedRecord's full-share retry around another way of writing.
int zavLogRecordRetrying(const stLogRecord& record, void* logShare, stP_SEMAPHORE* logSemaphore,
                         const stZAV_LOG_PAUSE* pause, pfnZavLogWrite write);

// Wakes the writers of every process that wait for room in the share: the
// reader calls it once it has taken records out. 1; 0 when the wake failed.
int zavWakeLogWriters(void* logShare);

// Pauses of the full-share retry (tests shorten them).
void zavSetLogRetryPause(unsigned int firstMs, unsigned int stepMs);
// 1: every full-share retry of this process ends at once with -16 and none
// waits any more (the process stops); 0: they wait again.
void zavEndLogRetries(int end);
// Test hook: called at each pause, with everything the writer lets go of
// released; null removes it.
void zavSetLogRetryObserver(void (*observer)(void* context), void* context);

// Trace of the reader functions while g_ui4TraceOn is 1.
extern uint32_t g_ui4TraceOn;
int zavTraceRecord(int traceClass, int code, const char* text1, const char* text2);
// "<dir>/zav.trc" with dir from VRXDIR (default "/VRXDIR/").
void zavTraceFilePath(char* path, unsigned int size);
