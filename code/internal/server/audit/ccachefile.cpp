/*
 * Stores log records in a cache file behind a fixed header and checks such headers when a file is
 * opened again. A record passes from memory form through Convert and Encrypt to the write at the
 * append position, and Decrypt followed by Convert leads back. Open has to succeed before Save,
 * since it fills the header and the append position that Save advances with each stored record.
 * That position can lie before the physical end of the file when a damaged tail is to be
 * overwritten. The static helpers keep no state and work on a file the caller supplies.
 */
#include "ccachefile.h"

#include <arpa/inet.h>

#include <unistd.h>

#include <cstring>

#include "cbaselogger.h"
#include "ccipherhandler.h"

namespace
{
// Larger stored records are not ours (a plain record is 1236 bytes, its
// ciphertext 1248).
constexpr unsigned int kMaxRecordSize = 4096;

void Warn(const char* text, int code)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, code);
}

// The nineteen big-endian fields of the file form.
uint32_t* NumberField(stLogEventRecord& r, unsigned int i)
{
    // Relies on the record starting with seventeen adjacent 32-bit numbers; the last two lie
    // elsewhere and are named. A field inserted among the first seventeen would make Convert swap
    // the wrong bytes.
    if (i < 17)
    {
        return reinterpret_cast<uint32_t*>(&r) + i;
    }
    return i == 17 ? &r.m_ui4SecurityCoordinateId : &r.m_ui4RowIdLength;
}
} // namespace

// A null handler means that this object writes plain records; Open compares this with the flag in
// the file.
CCacheFile::CCacheFile(CCipherHandler* handler, unsigned int maxSize)
    : m_pclCipher(handler), m_ui4MaxSize(maxSize), m_ui4Size(0)
{
    memset(&m_stHeader, 0, sizeof(m_stHeader));
}

CCacheFile::~CCacheFile()
{
    Close();
}

// Having no open file counts as success, so Open and the destructor can call this at any time.
int CCacheFile::Close()
{
    if (m_clFile.IsOpen() == 0)
    {
        return 1;
    }
    return m_clFile.Close();
}

int CCacheFile::ConvertCharField(char* field, unsigned int width, unsigned char toFile)
{
    // A text must end inside its field; the bytes behind it are zeroed.
    const char* end = static_cast<const char*>(memchr(field, 0, width));
    if (end == nullptr)
    {
        return -16;
    }
    const size_t length = static_cast<size_t>(end - field);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
    {
        ascii = static_cast<unsigned char>(field[i]) < 0x80;
    }
    if (ascii)
    {
        // Plain ASCII reads the same in every code page.
        memset(field + length, 0, width - length);
        return 1;
    }
    PString text(field);
    const int result = toFile != 0 ? text.ToUTF8() : text.ToSystem();
    if (result != 1)
    {
        return result;
    }
    // Conversion can lengthen a text. In a field of 32 bytes, 31 single-byte characters of which
    // one needs two bytes in UTF-8 give 32 bytes, leaving no room for the terminator, so the
    // result is -16 and the field keeps its old content.
    if (text.size() >= width)
    {
        return -16;
    }
    memset(field, 0, width);
    memcpy(field, text.c_str(), text.size());
    return 1;
}

// Works in place and stops at the first text that fails, with the numbers already swapped by then.
// A failed record is thus half converted, which is why Save passes a copy.
int CCacheFile::Convert(stLogEventRecord& record, unsigned char toFile)
{
    for (unsigned int i = 0; i < 19; ++i)
    {
        uint32_t* value = NumberField(record, i);
        *value = toFile != 0 ? htonl(*value) : ntohl(*value);
    }
    struct
    {
        char* field;
        unsigned int width;
    } texts[] = {
        {record.m_szDataElement, sizeof(record.m_szDataElement)},
        {record.m_szDescription, sizeof(record.m_szDescription)},
        {record.m_szServerName, sizeof(record.m_szServerName)},
        {record.m_szUser, sizeof(record.m_szUser)},
        {record.m_szDataStore, sizeof(record.m_szDataStore)},
        {record.m_szPolicyName, sizeof(record.m_szPolicyName)},
        {record.m_szProtectedItem, sizeof(record.m_szProtectedItem)},
        {record.m_szVersion, sizeof(record.m_szVersion)},
        {record.m_szProductId, sizeof(record.m_szProductId)},
    };
    for (const auto& t : texts)
    {
        const int result = ConvertCharField(t.field, t.width, toFile);
        if (result != 1)
        {
            return result;
        }
    }
    return 1;
}

int CCacheFile::FlushFile(CFile& file)
{
    FILE* stream = file.GetStream();
    if (stream == nullptr)
    {
        return -46;
    }
    // The error flag of the stream is tested as well, because it also reveals an earlier write
    // that failed although this flush had nothing left to do.
    return fflush(stream) == 0 && ferror(stream) == 0 ? 1 : -31;
}

int CCacheFile::SeekFile(CFile& file, unsigned int offset)
{
    FILE* stream = file.GetStream();
    if (stream == nullptr)
    {
        return -46;
    }
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 1 : -30;
}

int CCacheFile::CloseWhole(CFile& file, const PString& path, int result)
{
    if (result == 1)
    {
        result = FlushFile(file);
    }
    // The file is closed even after an earlier failure, and that earlier code wins over the one
    // from closing. Removal by path comes after the close.
    const int closed = file.Close();
    result = result != 1 ? result : (closed == 1 ? 1 : -31);
    if (result != 1)
    {
        CFile::Remove(path);
    }
    return result;
}

int CCacheFile::KeepRejectedEvent(const PString& path, const stLogEventRecord& record)
{
    CFile file;
    int result = file.Open(path.c_str(), "ab");
    if (result != 1)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, "Failed to open error file : " + path, result);
        return result;
    }
    CFile::SetProperties(path, 0600);
    FILE* stream = file.GetStream();
    // Unbuffered: nothing of a failed write is left for the close to add.
    setvbuf(stream, nullptr, _IONBF, 0);
    // The end offset is taken before writing so that a partial record can be cut off. With two
    // records of 1236 bytes present it is 2472, and a write that stops after 500 bytes is
    // truncated back to 2472. If the offset is unknown (-1), nothing is truncated.
    const off_t before = fseeko(stream, 0, SEEK_END) == 0 ? ftello(stream) : -1;
    unsigned int written = 0;
    // The record goes out as it lies in memory, through neither Convert nor Encrypt.
    result = file.Write(reinterpret_cast<const unsigned char*>(&record), sizeof(record), &written);
    if (result == 1 && written == sizeof(record))
    {
        result = FlushFile(file);
    }
    else
    {
        result = -31;
    }
    if (result != 1 && before >= 0)
    {
        // A part of a record would shift every later one.
        clearerr(stream);
        (void)ftruncate(fileno(stream), before);
    }
    const int closed = file.Close();
    if (result == 1 && closed != 1)
    {
        result = -31;
    }
    if (result != 1)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, "Failed to write error file : " + path,
                                        result);
        return result;
    }
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                    "Audit event that cannot be stored was set aside in " + path, -43);
    return 1;
}

int CCacheFile::WriteFileHeaderToFile(const stLogFileHeader& header, unsigned int& written, CFile& file)
{
    written = 0;
    if (file.IsOpen() == 0)
    {
        return -46;
    }
    // The conversions are made in a copy, so the caller's header stays in host order and can be
    // used again.
    stLogFileHeader copy;
    memcpy(&copy, &header, sizeof(copy));
    // Without a terminator inside the sixteen bytes, building the string below would read on into
    // the numbers behind it.
    if (memchr(copy.m_szIdentifier, 0, sizeof(copy.m_szIdentifier)) == nullptr)
    {
        return -16;
    }
    PString identifier(copy.m_szIdentifier);
    if (identifier.size() == 0)
    {
        return -1;
    }
    int result = identifier.ToUTF8();
    if (result != 1)
    {
        return result;
    }
    if (identifier.size() >= sizeof(copy.m_szIdentifier))
    {
        return -16;
    }
    memset(copy.m_szIdentifier, 0, sizeof(copy.m_szIdentifier));
    memcpy(copy.m_szIdentifier, identifier.c_str(), identifier.size());
    copy.m_ui4Version = htonl(copy.m_ui4Version);
    copy.m_ui4Encrypted = htonl(copy.m_ui4Encrypted);
    copy.m_ui4RecordCount = htonl(copy.m_ui4RecordCount);
    copy.m_ui4RecordSize = htonl(copy.m_ui4RecordSize);
    // The header is written at offset 0, which leaves the file positioned behind it. A caller that
    // appends must move back to its own position, as Open and Save do.
    result = SeekFile(file, 0);
    if (result != 1)
    {
        return result;
    }
    result = file.Write(reinterpret_cast<const unsigned char*>(&copy), sizeof(copy), &written);
    if (result != 1)
    {
        return result;
    }
    return FlushFile(file);
}

int CCacheFile::ReadFileHeaderFromFile(CFile& file, const PString& identifier, stLogFileHeader& header)
{
    if (file.IsOpen() == 0)
    {
        return -46;
    }
    // Failures up to the copy of the bytes leave the caller with a header of zeros; after a
    // version mismatch it holds the values from the file.
    memset(&header, 0, sizeof(header));
    PString expected(identifier);
    expected.ToUTF8();
    int result = file.Seek(0);
    if (result != 1)
    {
        return result;
    }
    unsigned char bytes[sizeof(stLogFileHeader)] = {};
    unsigned int got = 0;
    // One read: the identifier is checked in what it brought.
    result = file.Read(bytes, sizeof(bytes), &got);
    // Only the length of the expected identifier is compared, 12 bytes for ZAV_LOG_FILE_ID. The
    // cache and XML identifiers already differ at their fifth character, so neither passes for the
    // other.
    if (got < 16 || memcmp(bytes, expected.c_str(), expected.size()) != 0)
    {
        file.Seek(0);
        return -26;
    }
    // A code of -2 is accepted as long as all 288 bytes arrived. A file of 100 bytes with the
    // right identifier gives -30, while one of 10 bytes has already given -26.
    if ((result != 1 && result != -2) || got != sizeof(bytes))
    {
        return result == 1 || result == -2 ? -30 : result;
    }
    memcpy(&header, bytes, sizeof(header));
    // Both texts are terminated by force, so bytes from a damaged file cannot make a later string
    // read run past its field.
    header.m_szIdentifier[15] = 0;
    header.m_szKeyId[255] = 0;
    header.m_ui4Version = ntohl(header.m_ui4Version);
    header.m_ui4Encrypted = ntohl(header.m_ui4Encrypted);
    header.m_ui4RecordCount = ntohl(header.m_ui4RecordCount);
    header.m_ui4RecordSize = ntohl(header.m_ui4RecordSize);
    if (header.m_ui4Version != ZAV_LOG_FILE_VERSION)
    {
        return -9;
    }
    return 1;
}

int CCacheFile::CheckRecordLayout(const stLogFileHeader& header)
{
    if (header.m_ui4Encrypted > 1)
    {
        return -43;
    }
    // A file without records still has the record size 0 from CreateFileHeader, as Save sets it
    // with the first record. For other files the checks below guarantee a size above zero, which
    // Open needs for its division.
    if (header.m_ui4RecordCount == 0)
    {
        return 1;
    }
    if (header.m_ui4Encrypted == 0)
    {
        return header.m_ui4RecordSize == sizeof(stLogEventRecord) ? 1 : -43;
    }
    return header.m_ui4RecordSize >= sizeof(stLogEventRecord) && header.m_ui4RecordSize <= kMaxRecordSize
               ? 1
               : -43;
}

// Record size and count stay 0 until Save stores something, and the copy stops one byte short so
// that the identifier keeps its terminator.
int CCacheFile::CreateFileHeader(stLogFileHeader& header, unsigned char encrypted) const
{
    memset(&header, 0, sizeof(header));
    strncpy(header.m_szIdentifier, ZAV_LOG_FILE_ID, sizeof(header.m_szIdentifier) - 1);
    header.m_ui4Version = ZAV_LOG_FILE_VERSION;
    header.m_ui4Encrypted = encrypted != 0 ? 1 : 0;
    return 1;
}

int CCacheFile::ReadFileHeader(stLogFileHeader& header)
{
    return ReadFileHeaderFromFile(m_clFile, ZAV_LOG_FILE_ID, header);
}

int CCacheFile::WriteFileHeader(const stLogFileHeader& header, unsigned int& written)
{
    return WriteFileHeaderToFile(header, written, m_clFile);
}

int CCacheFile::Open(const PString& name, unsigned char existing)
{
    Close();
    if (name.size() == 0)
    {
        return -1;
    }
    m_ui4Size = 0;
    m_sFileName = name;
    int result = 0;
    if (existing != 0)
    {
        result = CFile::GetFileSize(name, m_ui4Size);
        if (result != 1)
        {
            return result;
        }
        result = m_clFile.Open(name.c_str(), "r+b");
        if (result != 1)
        {
            return result;
        }
        result = ReadFileHeader(m_stHeader);
        if (result == 1)
        {
            result = CheckRecordLayout(m_stHeader);
        }
        if (result == -43 || result == -30 || result == -9)
        {
            return result;
        }
        if (result == 1)
        {
            // Bytes of a record cut short behind the last whole one are
            // written over; a count beyond what the file holds is cut back.
            unsigned long long whole =
                m_stHeader.m_ui4RecordCount == 0
                    ? 0
                    : (m_ui4Size - sizeof(stLogFileHeader)) / m_stHeader.m_ui4RecordSize;
            // Records that are in the file but not in the count are not trusted: with 1248-byte
            // records and 5000 bytes, (5000 - 288) / 1248 gives 3, but a count of 2 wins and the
            // next append overwrites the third.
            if (whole > m_stHeader.m_ui4RecordCount)
            {
                whole = m_stHeader.m_ui4RecordCount;
            }
            // The opposite case: 3000 bytes and a count of 5 give (3000 - 288) / 1248 = 2, so the
            // count drops to 2 and appending continues at 288 + 2 * 1248 = 2784.
            m_stHeader.m_ui4RecordCount = static_cast<uint32_t>(whole);
            m_ui4Size =
                static_cast<unsigned int>(sizeof(stLogFileHeader) + whole * m_stHeader.m_ui4RecordSize);
        }
        const unsigned int mode = m_pclCipher != nullptr ? 1 : 0;
        if (result != -26 && m_stHeader.m_ui4Encrypted != mode)
        {
            // One flag describes the whole file, so plain and encrypted records cannot be mixed.
            // With records present the file is refused; an empty one just takes over the mode of
            // this object.
            if (m_stHeader.m_ui4RecordCount != 0)
            {
                result = -41;
            }
            else
            {
                m_stHeader.m_ui4Encrypted = mode;
                unsigned int written = 0;
                result = WriteFileHeader(m_stHeader, written);
            }
        }
        else if (result == -26 && m_pclCipher != nullptr)
        {
            // A header of zeros: its flag differs from an encrypting cache,
            // and without an identifier it cannot be written again.
            result = -1;
        }
    }
    else
    {
        // This mode empties a file that already exists under the name.
        result = m_clFile.Open(name.c_str(), "w+b");
        if (result != 1)
        {
            return result;
        }
        // Audit records name users and addresses: owner only.
        CFile::SetProperties(name, 0600);
        CreateFileHeader(m_stHeader, m_pclCipher != nullptr ? 1 : 0);
        unsigned int written = 0;
        result = WriteFileHeader(m_stHeader, written);
        m_ui4Size = written;
    }
    // Reading or writing the header left the file just behind it, so the position returns to where
    // the next record belongs.
    m_clFile.Seek(m_ui4Size);
    return result;
}

// Encrypts only if there is a cipher and the header flag is set; otherwise the bytes are copied
// unchanged. Decrypt tests the same pair, so both directions agree for one file.
int CCacheFile::Encrypt(const stLogEventRecord& record, CByteBuffer& out)
{
    CByteBuffer plain(reinterpret_cast<const unsigned char*>(&record), sizeof(record));
    if (m_pclCipher == nullptr || m_stHeader.m_ui4Encrypted != 1)
    {
        out = plain;
        return 1;
    }
    return m_pclCipher->Encrypt(out, plain);
}

// The result is still in file form, and the caller has to run Convert with toFile 0 before using
// it.
int CCacheFile::Decrypt(const CByteBuffer& in, stLogEventRecord& record)
{
    CByteBuffer plain;
    if (m_pclCipher == nullptr || m_stHeader.m_ui4Encrypted != 1)
    {
        plain = in;
    }
    else
    {
        const int result = m_pclCipher->Decrypt(plain, in);
        if (result != 1)
        {
            return result;
        }
    }
    if (plain.GetCount() < sizeof(record))
    {
        return -43;
    }
    memcpy(&record, plain.GetData(), sizeof(record));
    return 1;
}

int CCacheFile::Save(const stLogEventRecord* records, unsigned int count, unsigned int& saved)
{
    saved = 0;
    if (records == nullptr || count == 0)
    {
        return -1;
    }
    if (m_clFile.IsOpen() == 0)
    {
        return -46;
    }
    if (m_ui4Size >= m_ui4MaxSize)
    {
        return -16;
    }
    int result = 1;
    for (unsigned int i = 0; i < count; ++i)
    {
        stLogEventRecord copy;
        memcpy(&copy, &records[i], sizeof(copy));
        result = Convert(copy, 1);
        if (result != 1)
        {
            Warn("Failed to convert log record", result);
            break;
        }
        CByteBuffer stored;
        result = Encrypt(copy, stored);
        if (result != 1)
        {
            Warn("Failed to encrypt log record", result);
            break;
        }
        unsigned int written = 0;
        // Seeking before each record means that bytes left by an earlier failed write are
        // overwritten instead of shifting the records after them.
        result = SeekFile(m_clFile, m_ui4Size);
        if (result == 1)
        {
            result = m_clFile.Write(stored.GetData(), stored.GetCount(), &written);
        }
        if (result != 1 || written != stored.GetCount())
        {
            result = result != 1 ? result : -31;
            Warn("Failed to write to cache", result);
            break;
        }
        result = FlushFile(m_clFile);
        if (result != 1)
        {
            // Buffered bytes that never reached the file (a full disk): not saved.
            Warn("Failed to write to cache", result);
            break;
        }
        // Count and position advance only after the flush succeeded, so a failed record leaves
        // both describing the last one that was stored.
        ++saved;
        m_ui4Size += written;
        m_stHeader.m_ui4RecordCount += 1;
        m_stHeader.m_ui4RecordSize = written;
        // With a maximum of 3000, plain records move the size from 288 to 1524, 2760 and 3996; the
        // third is kept and the result is -16. Callers must therefore look at saved even when the
        // result is not 1.
        if (m_ui4Size >= m_ui4MaxSize)
        {
            result = -16;
            break;
        }
    }
    // The header is rewritten once after the loop, also after a failure, so that the records
    // stored before it are counted.
    unsigned int headerWritten = 0;
    const int headerResult = WriteFileHeader(m_stHeader, headerWritten);
    m_clFile.Seek(m_ui4Size);
    m_clFile.Flush();
    // A header failure is returned only if the records themselves went through; otherwise the code
    // that ended the loop takes precedence.
    if (saved == count && result == 1)
    {
        return headerResult;
    }
    return result;
}
