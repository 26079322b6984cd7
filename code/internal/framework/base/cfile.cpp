/*
 * Wraps one stdio stream and its path, leaving most work to the P_ file functions and returning
 * their codes; only line reading works on the stream directly. Reading, writing and positioning
 * need a successful Open first, while the size is asked for by path and needs no open stream. The
 * static helpers take paths alone, and ReadContents uses a local CFile that closes itself on every
 * return.
 */
#include "cfile.h"

#include <cstring>

#include "creturncode.h"
#include "pfile.h"

namespace
{
// Size of one fgets piece, not a limit on the length of a line.
constexpr int kLineChunk = 512;
} // namespace

CFile::CFile() : m_pStream(nullptr) {}

CFile::~CFile()
{
    Close();
}

int CFile::Open(const char* path, const char* mode)
{
    m_sPath = PString(path);
    // A stream still open would be lost: close it first.
    P_closeFile(&m_pStream);
    return P_openFile(&m_pStream, path, mode);
}

int CFile::Close()
{
    if (m_pStream == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return P_closeFile(&m_pStream);
}

int CFile::Read(unsigned char* buffer, unsigned int length, unsigned int* count)
{
    return P_readFile(m_pStream, buffer, length, count);
}

int CFile::Write(const unsigned char* data, unsigned int length, unsigned int* count)
{
    return P_writeFile(m_pStream, data, length, count);
}

int CFile::ReadLine(PString& line)
{
    if (m_pStream == nullptr)
    {
        return RC_FAILED;
    }
    char chunk[kLineChunk];
    for (;;)
    {
        if (fgets(chunk, sizeof(chunk), m_pStream) != nullptr)
        {
            const unsigned int n = static_cast<unsigned int>(strlen(chunk));
            // fgets leaves room for the terminator, so a piece holds at most 511 characters: a
            // line of 700 is appended as 511 and then 189.
            line.Append(n, chunk);
            // A piece without a line feed was either cut by the buffer or is the last text in the
            // file; the checks below tell which.
            if (n > 0 && chunk[n - 1] == '\n')
            {
                return RC_SUCCESS;
            }
        }
        // Also reached just after a last line without line feed was appended, so callers must look
        // at line even when they get RC_END_OF_FILE.
        if (feof(m_pStream))
        {
            return RC_END_OF_FILE;
        }
        if (ferror(m_pStream))
        {
            return RC_FAILED;
        }
    }
}

int CFile::Seek(unsigned int offset)
{
    return m_pStream == nullptr ? RC_INVALID_PARAMETER : P_seek(m_pStream, offset);
}

int CFile::Rewind()
{
    return m_pStream == nullptr ? RC_INVALID_PARAMETER : P_rewind(m_pStream);
}

int CFile::Flush()
{
    return m_pStream == nullptr ? RC_INVALID_PARAMETER : P_flushFile(m_pStream);
}

int CFile::GetFileSize(unsigned int& size)
{
    return P_getFileSize(m_sPath.c_str(), &size);
}

int CFile::GetFileSize(const PString& path, unsigned int& size)
{
    return P_getFileSize(path.c_str(), &size);
}

int CFile::Copy(const PString& source, const PString& destination)
{
    return P_copyFile(source.c_str(), destination.c_str());
}

int CFile::Rename(const PString& source, const PString& destination)
{
    return P_moveFile(source.c_str(), destination.c_str());
}

int CFile::Remove(const PString& path)
{
    return P_unlink(path.c_str());
}

int CFile::SetProperties(const PString& path, unsigned int permission)
{
    return P_setFileProperties(path.c_str(), permission);
}

PString CFile::GetFileSuffix(const PString& name)
{
    const char* text = name.c_str();
    // Only the last path component is searched, so a dot in a directory name does not count:
    // "a.d/name" has no suffix, "x.tar.gz" gives "gz".
    const char* slash = strrchr(text, '/');
    const char* base = slash != nullptr ? slash + 1 : text;
    const char* dot = strrchr(base, '.');
    return dot != nullptr ? PString(dot + 1) : PString();
}

int CFile::ReadContents(const PString& path, CByteBuffer& buffer)
{
    unsigned int size = 0;
    int rc = P_getFileSize(path.c_str(), &size);
    if (rc != RC_SUCCESS || size == 0)
    {
        return rc;
    }
    if (buffer.GetCapacity() < size)
    {
        // The argument is the shortfall, not the new total: capacity 256 and a file of 1000 bytes
        // ask for 744.
        rc = buffer.Grow(size - buffer.GetCapacity());
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    CFile file;
    rc = file.Open(path.c_str(), "rb");
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    unsigned int count = 0;
    rc = file.Read(buffer.GetData(), buffer.GetCapacity(), &count);
    // The read asks for the full capacity, which can exceed the file, so reaching the end is
    // success here and count tells how many bytes are valid.
    if (rc == RC_SUCCESS || rc == RC_END_OF_FILE)
    {
        buffer.SetCount(count);
        rc = RC_SUCCESS;
    }
    return rc;
}
