#pragma once

#include <cstdio>

#include "cbytebuffer.h"
#include "pstring.h"

// An open file with its path, over the plain file functions. Results are
// theirs; -1 when an operation needs an open stream and there is none.
class CFile
{
public:
    CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    // Keeps the path (also when the open fails), then opens it; a stream
    // still open is closed first.
    int Open(const char* path, const char* mode);
    int Close();
    int IsOpen() const { return m_pStream != nullptr ? 1 : 0; }
    int Read(unsigned char* buffer, unsigned int length, unsigned int* count);
    int Write(const unsigned char* data, unsigned int length, unsigned int* count);
    // Appends one line (its line feed included) to line: 1; -2 at the end of
    // the file (a last line without line feed is appended); 0 on an error or
    // when no file is open.
    int ReadLine(PString& line);
    int Seek(unsigned int offset);
    int Rewind();
    int Flush();
    PString GetFileName() const { return m_sPath; }
    int GetFileSize(unsigned int& size);
    FILE* GetStream() const { return m_pStream; }

    static int GetFileSize(const PString& path, unsigned int& size);
    static int Copy(const PString& source, const PString& destination);
    static int Rename(const PString& source, const PString& destination);
    static int Remove(const PString& path);
    static int SetProperties(const PString& path, unsigned int permission);
    // Text after the name's last "." (a leading one included); empty when
    // there is none or the name ends with it.
    static PString GetFileSuffix(const PString& name);
    // The whole file into buffer (count = bytes read); buffer unchanged for
    // an empty file.
    static int ReadContents(const PString& path, CByteBuffer& buffer);

private:
    FILE* m_pStream;
    PString m_sPath;
};
