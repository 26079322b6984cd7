#pragma once

#include <cstdint>

#include "cbytebuffer.h"
#include "cfile.h"
#include "clogevent.h"
#include "pstring.h"

class CCipherHandler;

// The 288-byte header of every audit cache, standalone and XML log file.
// In memory host order; on disk the four numbers are big-endian.
struct stLogFileHeader
{
    char m_szIdentifier[16];
    uint32_t m_ui4Version;
    uint32_t m_ui4Encrypted;
    uint32_t m_ui4RecordSize;
    uint32_t m_ui4RecordCount;
    char m_szKeyId[256];
};
static_assert(sizeof(stLogFileHeader) == 288, "log file header layout");

constexpr const char* ZAV_LOG_FILE_ID = "Jex LOG FILE";
constexpr const char* ZAV_XMLLOG_FILE_ID = "Jex XMLLOG FILE";
constexpr uint32_t ZAV_LOG_FILE_VERSION = 3;

// Reads and writes one cache file: the header, then records of equal size,
// each a record in its file form, encrypted when the header says so.
class CCacheFile
{
public:
    CCacheFile(CCipherHandler* handler, unsigned int maxSize);
    CCacheFile(const CCacheFile&) = delete;
    CCacheFile& operator=(const CCacheFile&) = delete;
    virtual ~CCacheFile();

    // 1; -1 empty name; -26 not a cache file; -9 other version; -30 a
    // header cut short; -43 a header whose flag or record size is not
    // ours; -41 its encryption differs from this object's and it holds
    // records. Appends after the last whole record.
    int Open(const PString& name, unsigned char existing);
    int Create(const PString& name) { return Open(name, 0); }
    // Appends; -16 once the file has reached its maximum (the record that
    // crosses it is written), -46 no open file, -1 no records.
    int Save(const stLogEventRecord* records, unsigned int count, unsigned int& saved);
    int Close();

    int ReadFileHeader(stLogFileHeader& header);
    int WriteFileHeader(const stLogFileHeader& header, unsigned int& written);
    int CreateFileHeader(stLogFileHeader& header, unsigned char encrypted) const;
    int Encrypt(const stLogEventRecord& record, CByteBuffer& out);
    int Decrypt(const CByteBuffer& in, stLogEventRecord& record);
    // Between memory form and file form (toFile 1 to the file).
    static int Convert(stLogEventRecord& record, unsigned char toFile);

    static int ConvertCharField(char* field, unsigned int width, unsigned char toFile);
    // -46 not open, -26 identifier missing or wrong (file back at 0), -9
    // version other than 3; the file stays behind the header.
    static int ReadFileHeaderFromFile(CFile& file, const PString& identifier, stLogFileHeader& header);
    static int WriteFileHeaderToFile(const stLogFileHeader& header, unsigned int& written, CFile& file);
    // Hands the buffered bytes to the file and tells whether they all got
    // there: 1, or -31 (a full disk shows here).
    static int FlushFile(CFile& file);
    // Ends a file that is kept whole or not at all: after result 1 it is
    // flushed and closed; an earlier failure or one of these (-31) removes
    // it. 1, or the first failure.
    static int CloseWhole(CFile& file, const PString& path, int result);
    // Positions the file; 1, or -30.
    static int SeekFile(CFile& file, unsigned int offset);
    // Appends an event that can never be stored as it stands, plain, to the
    // error file at path (owner only), logs where it went; 1, or the
    // failure (-31 for a full disk) with the file as it was: not kept.
    static int KeepRejectedEvent(const PString& path, const stLogEventRecord& record);
    // 1 when the flag and record size of a cache header can describe our
    // records (flag 0 or 1; plain records 1236 bytes, stored ones at most
    // 4096); -43 otherwise.
    static int CheckRecordLayout(const stLogFileHeader& header);

    unsigned int GetSize() const { return m_ui4Size; }
    const stLogFileHeader& GetHeader() const { return m_stHeader; }
    PString GetFileName() const { return m_sFileName; }

private:
    CCipherHandler* m_pclCipher;
    PString m_sFileName;
    CFile m_clFile;
    unsigned int m_ui4MaxSize;
    unsigned int m_ui4Size;
    stLogFileHeader m_stHeader;
};
