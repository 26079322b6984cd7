#pragma once

// Files and directories of the plain-function layer, over buffered C
// streams. -1 for a null or otherwise invalid argument (nothing done then);
// system errors become -8 (ENOENT), -6 (EACCES), -5 (EEXIST), -3 (EBUSY),
// -2 at the end of a file, 0 otherwise.

#include <cstdio>

#include "preturninfo.h"

constexpr unsigned int P_FILENAME_SIZE = 260;
// Chunk of P_copyFile.
constexpr unsigned int P_COPY_CHUNK = 1048576;

struct stP_FILEENTRY
{
    // 0 for a regular file, 1 for anything else ("." and ".." included).
    unsigned int m_ui4NotRegularFile;
    char m_szName[P_FILENAME_SIZE];
};

struct stP_FILELIST
{
    unsigned int m_ui4Count;
    stP_FILEENTRY* m_pEntries;
};

// Opens a stream (close-on-exec). 1; 0 when the new stream reports an error;
// -8 missing; -6 access denied; 0 otherwise.
int P_openFile(FILE** stream, const char* path, const char* mode);
// Closes a non-null stream and nulls it (also when the close fails). 1; 0
// when buffered data could not be written.
int P_closeFile(FILE** stream);
// -2 at once at the end; else reads up to length bytes into *count: 0 on a
// stream error, -2 when the end was reached (count may be above 0), else 1.
int P_readFile(FILE* stream, void* buffer, unsigned int length, unsigned int* count);
// 1 when all length bytes were taken (*count = length); 0 otherwise.
int P_writeFile(FILE* stream, const void* data, unsigned int length, unsigned int* count);
// Formatted write and flush: 0 (not 1) after writing; -1 for a null stream
// or format.
int P_fprintFile(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Moves to offset from the start: 1; 0 when the move or the writing out of
// buffered data fails.
int P_seek(FILE* stream, unsigned int offset);
int P_rewind(FILE* stream);
// 1; 0 when buffered data could not be written.
int P_flushFile(FILE* stream);
// Reopens *stream on path. 1; -1 for EINVAL; 0 otherwise.
int P_freopen(void* unused, FILE** stream, const char* path, const char* mode);
// Size in bytes. -8 when the status cannot be read; -9 for a file of 4 GiB
// or more, whose size does not fit.
int P_getFileSize(const char* path, unsigned int* size);
// Mode = permission & 0666. 1; -8 missing; -1 otherwise.
int P_setFileProperties(const char* path, unsigned int permission);
// readOnly = 1 when the file exists but may not be written (EACCES), else 0;
// 1; -8 for any other failure.
int P_isReadOnly(const char* path, unsigned char* readOnly);
// 1, -6, -8, 0.
int P_unlink(const char* path);
// Copies in 1 MiB chunks; D is truncated or created and takes the permission
// bits of S (whatever the umask, also when D existed). 1; the failing step's
// code (-8 no source, -14 no memory, -2 a source that ended early); -1 when
// D is S itself (a copy would wipe it).
int P_copyFile(const char* source, const char* destination);
// Renames; across file systems copies and deletes the source (six attempts
// 100 ms apart while it is busy; -3 when it stays, both files kept).
int P_moveFile(const char* source, const char* destination);
// The part of path[0..length) after its last "/" copied with P_strncpy.
int P_basename(const char* path, unsigned int length, char* destination, unsigned int size);
// Lists the entries in system order. 1; 0 when the folder cannot be opened;
// -14 without memory. The array is freed by P_getFileListFree in any case.
int P_getFileList(const char* directory, stP_FILELIST* list);
int P_getFileListFree(stP_FILELIST* list);
// Mode 0700. 1 with the message cleared; else the system text and -6, -5,
// -8 or 0.
int P_createDirectory(const char* path, stP_RETURNINFO* info);
// An empty folder. 1 with the message cleared; else the system text and -6,
// -3, -1 (EINVAL), -8 or 0.
int P_removeDirectory(const char* path, stP_RETURNINFO* info);
// 1; 0 when it does not fit or cannot be read.
int P_getCurrentDirectory(char* buffer, unsigned int size);
// 1; -8 on failure.
int P_changeDirectory(const char* path);
// isDirectory = 1 for a folder (links followed), else 0; 1; -8 when the
// status cannot be read.
int P_isDirectory(const char* path, unsigned char* isDirectory);
