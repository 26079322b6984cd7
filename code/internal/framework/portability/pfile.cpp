/*
 * Wraps C streams and POSIX file calls so that callers get RC_ codes instead of errno. Stream
 * functions work on a FILE* the caller owns from P_openFile until P_closeFile, and path functions
 * stand alone. P_moveFile falls back on P_copyFile, which in turn uses P_getFileSize, P_readFile
 * and P_writeFile. Directory listings are allocated by P_getFileList and must be given back
 * through P_getFileListFree. Where errno decides the result, it is read before another call can
 * change it.
 */
#include "pfile.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "creturncode.h"
#include "pchar.h"
#include "psystem.h"
#include "pthreading.h"

namespace
{
// Entries added per allocation, so a folder of 2500 names takes three blocks of 1000.
constexpr unsigned int kListGrowth = 1000;
constexpr int kDeleteAttempts = 6;
// Slept between attempts but not after the last, so six attempts wait at most 5 * 100 = 500 ms.
constexpr int kDeleteRetryMs = 100;

// Shared by opening, copying and unlinking, so a new case here changes the results of all three.
int mapOpenError(int err)
{
    switch (err)
    {
    case ENOENT:
        return RC_NOT_FOUND;
    case EACCES:
        return RC_ACCESS_DENIED;
    default:
        return RC_FAILED;
    }
}

// Message buffer: cleared on success, the system text on failure.
int directoryResult(int rc, int err, stP_RETURNINFO* info)
{
    if (info != nullptr)
    {
        if (rc == RC_SUCCESS)
        {
            memset(info->m_szMessage, 0, P_RETURNINFO_SIZE);
        }
        else
        {
            P_getReturnInfo(err, info);
        }
    }
    return rc;
}

// Drops the result of fclose, so a writer that must know its data went out has to flush first, as
// P_copyFile does. unique_ptr does not call it for a null stream.
struct StreamCloser
{
    void operator()(FILE* f) const { fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

int openStream(Stream& stream, const char* path, const char* mode)
{
    FILE* f = nullptr;
    const int rc = P_openFile(&f, path, mode);
    // Taken over whatever rc says: P_openFile can store a stream and still report failure, and it
    // must be closed then too.
    stream.reset(f);
    return rc;
}
} // namespace

int P_openFile(FILE** stream, const char* path, const char* mode)
{
    if (stream == nullptr || path == nullptr || mode == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // "e": close-on-exec, so configured commands do not inherit open files.
    char withCloexec[16];
    // Room for the added "e" and the terminator: modes of up to 14 characters pass, and "rb"
    // becomes "rbe" in 4 bytes.
    if (strlen(mode) + 2 > sizeof(withCloexec))
    {
        return RC_INVALID_PARAMETER;
    }
    strcpy(withCloexec, mode);
    strcat(withCloexec, "e");
    FILE* f = fopen(path, withCloexec);
    if (f == nullptr)
    {
        return mapOpenError(errno);
    }
    *stream = f;
    // The stream is already handed over, so the caller has to close it even after RC_FAILED. When
    // fopen fails, *stream is left as it was.
    return ferror(f) ? RC_FAILED : RC_SUCCESS;
}

int P_closeFile(FILE** stream)
{
    if (stream == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Since a close nulls the pointer, closing twice through the same variable is harmless.
    if (*stream == nullptr)
    {
        return RC_SUCCESS;
    }
    // Buffered data meet a full disk only here; the stream is gone either way.
    const int closed = fclose(*stream);
    *stream = nullptr;
    return closed == 0 ? RC_SUCCESS : RC_FAILED;
}

// A short last read carries data together with RC_END_OF_FILE, so callers must use *count before
// acting on the code. A 10-byte file read by 4 gives 4, 4, then 2 with RC_END_OF_FILE; read by 5
// it gives 5, 5, then 0 with RC_END_OF_FILE.
int P_readFile(FILE* stream, void* buffer, unsigned int length, unsigned int* count)
{
    if (stream == nullptr || buffer == nullptr || length == 0 || count == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (feof(stream))
    {
        *count = 0;
        return RC_END_OF_FILE;
    }
    *count = static_cast<unsigned int>(fread(buffer, 1, length, stream));
    // The error flag stays set until something such as P_rewind clears it, so reads after a
    // failure keep returning RC_FAILED.
    if (ferror(stream))
    {
        return RC_FAILED;
    }
    return feof(stream) ? RC_END_OF_FILE : RC_SUCCESS;
}

// Success means the stream took the bytes; they may still be in its buffer, and a disk error can
// show up later in P_flushFile, P_seek or P_closeFile.
int P_writeFile(FILE* stream, const void* data, unsigned int length, unsigned int* count)
{
    if (stream == nullptr || data == nullptr || length == 0 || count == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The count, not the error flag: that stays set after one failure and
    // would fail every later write, even one that went whole.
    *count = static_cast<unsigned int>(fwrite(data, 1, length, stream));
    return *count == length ? RC_SUCCESS : RC_FAILED;
}

int P_fprintFile(FILE* stream, const char* format, ...)
{
    if (stream == nullptr || format == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fflush(stream);
    // The same 0 whatever vfprintf and fflush returned, so a comparison with RC_SUCCESS does not
    // work for this function.
    return 0;
}

// A successful move also clears the end-of-file flag, so P_readFile can read again after having
// reached the end.
int P_seek(FILE* stream, unsigned int offset)
{
    if (stream == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Writing out buffered data may fail here.
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? RC_SUCCESS : RC_FAILED;
}

int P_rewind(FILE* stream)
{
    if (stream == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Clears both the end-of-file and the error flag. It returns no status, hence the fixed
    // success.
    rewind(stream);
    return RC_SUCCESS;
}

int P_flushFile(FILE* stream)
{
    // fflush(nullptr) would flush all open output streams of the process, so null must not get
    // through.
    if (stream == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return fflush(stream) == 0 ? RC_SUCCESS : RC_FAILED;
}

int P_freopen(void* /*unused*/, FILE** stream, const char* path, const char* mode)
{
    if (stream == nullptr || *stream == nullptr || path == nullptr || mode == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    FILE* f = freopen(path, mode, *stream);
    if (f == nullptr)
    {
        // Saved first because fclose may overwrite errno.
        const int err = errno;
        // The failed reopen closed the stream but keeps its record; release it
        // (the standard streams are static and stay).
        if (*stream != stdin && *stream != stdout && *stream != stderr)
        {
            fclose(*stream);
        }
        *stream = nullptr;
        return err == EINVAL ? RC_INVALID_PARAMETER : RC_FAILED;
    }
    *stream = f;
    return RC_SUCCESS;
}

// On failure *size stays unchanged. P_copyFile takes its byte count from here and so shares the
// limit: 4294967295 bytes pass, one more gives RC_NOT_SUPPORTED.
int P_getFileSize(const char* path, unsigned int* size)
{
    if (path == nullptr || size == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    struct stat st;
    if (stat(path, &st) != 0)
    {
        return RC_NOT_FOUND;
    }
    if (static_cast<unsigned long long>(st.st_size) > UINT_MAX)
    {
        return RC_NOT_SUPPORTED;
    }
    *size = static_cast<unsigned int>(st.st_size);
    return RC_SUCCESS;
}

int P_setFileProperties(const char* path, unsigned int permission)
{
    if (path == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The mask drops execute and special bits: 0755 becomes 0644.
    if (chmod(path, static_cast<mode_t>(permission & 0666)) != 0)
    {
        return errno == ENOENT ? RC_NOT_FOUND : RC_INVALID_PARAMETER;
    }
    return RC_SUCCESS;
}

int P_isReadOnly(const char* path, unsigned char* readOnly)
{
    if (path == nullptr || readOnly == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // access checks with the real user ID, not the effective one.
    if (access(path, W_OK) == 0)
    {
        *readOnly = 0;
        return RC_SUCCESS;
    }
    if (errno == EACCES)
    {
        *readOnly = 1;
        return RC_SUCCESS;
    }
    return RC_NOT_FOUND;
}

int P_unlink(const char* path)
{
    if (path == nullptr || path[0] == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // A symbolic link is removed itself, not its target.
    return unlink(path) == 0 ? RC_SUCCESS : mapOpenError(errno);
}

// Copies as many bytes as the source had at the start: data appended meanwhile are left out, and a
// source that shrinks ends with RC_END_OF_FILE. The checks run before the destination is opened,
// because opening it already destroys its old content.
int P_copyFile(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int left = 0;
    int rc = P_getFileSize(source, &left);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Opening the destination truncates it: a copy onto the source itself
    // would wipe it.
    struct stat from;
    struct stat to;
    // Device and inode are compared, not names, so hard and symbolic links to the source are
    // recognised too. A destination that does not exist fails stat and passes.
    if (stat(source, &from) == 0 && stat(destination, &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino)
    {
        return RC_INVALID_PARAMETER;
    }
    Stream in;
    rc = openStream(in, source, "rb");
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The copy gets the source's permission bits whatever the umask, and
    // gets them before any data is in it: moving a 0600 file to another file
    // system must not leave it readable by others, not even for a moment.
    struct stat opened;
    // Asked of the open stream, so the mode belongs to the very file being read even if the path
    // has been replaced since.
    if (fstat(fileno(in.get()), &opened) != 0)
    {
        return RC_FAILED;
    }
    const mode_t mode = opened.st_mode & 0777;
    const int fd = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd == -1)
    {
        return mapOpenError(errno);
    }
    // open applies the umask to a new file and leaves the mode of an existing one alone, so the
    // bits are set explicitly.
    if (fchmod(fd, mode) != 0)
    {
        close(fd);
        return RC_FAILED;
    }
    // From here on the stream owns fd and closes it; only when fdopen fails must it be closed by
    // hand.
    Stream out(fdopen(fd, "wb"));
    if (!out)
    {
        close(fd);
        return RC_FAILED;
    }
    // Nothing to read: the destination already exists, is empty and has its permissions.
    if (left == 0)
    {
        return RC_SUCCESS;
    }
    std::unique_ptr<unsigned char, decltype(&free)> chunk(static_cast<unsigned char*>(malloc(P_COPY_CHUNK)),
                                                          &free);
    if (!chunk)
    {
        return RC_OUT_OF_MEMORY;
    }
    // 2621440 bytes go in chunks of 1048576, 1048576 and 524288. left shrinks by what was written,
    // and the loop stops at the first failure.
    while (left > 0 && rc == RC_SUCCESS)
    {
        unsigned int got = 0;
        const unsigned int want = left < P_COPY_CHUNK ? left : P_COPY_CHUNK;
        rc = P_readFile(in.get(), chunk.get(), want, &got);
        // The end of the file is an error only when it cut the chunk short; such a chunk is not
        // written.
        if (rc == RC_END_OF_FILE && got == want)
        {
            rc = RC_SUCCESS;
        }
        if (rc != RC_SUCCESS)
        {
            break;
        }
        unsigned int written = 0;
        rc = P_writeFile(out.get(), chunk.get(), got, &written);
        left -= written < left ? written : left;
    }
    // A failed final flush (full disk) is a failed copy.
    if (rc == RC_SUCCESS && fflush(out.get()) != 0)
    {
        rc = RC_FAILED;
    }
    return rc;
}

// rename replaces an existing destination in one step. Only EXDEV, a move between file systems,
// leads to the copy; other errors return with the source in place.
int P_moveFile(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (rename(source, destination) == 0)
    {
        return RC_SUCCESS;
    }
    // Covers a missing source as well as a missing destination folder.
    if (errno == ENOENT)
    {
        return RC_NOT_FOUND;
    }
    if (errno != EXDEV)
    {
        return RC_FAILED;
    }
    // The source may be deleted only after the copy, including its final flush, has succeeded.
    const int rc = P_copyFile(source, destination);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt)
    {
        if (unlink(source) == 0)
        {
            return RC_SUCCESS;
        }
        // Only a busy source is worth the wait; other errors are retried at once. Whatever the
        // error, a source that outlasts the loop gives RC_BUSY.
        if (errno == EBUSY && attempt + 1 < kDeleteAttempts)
        {
            P_sleep(kDeleteRetryMs);
        }
    }
    return RC_BUSY;
}

// "/usr/lib" with length 8 gives start 5 and end 8, so "lib"; a path ending in "/" gives an empty
// name. Both scans stop at length or a zero byte, so path needs no terminator within length, and
// start cannot pass end.
int P_basename(const char* path, unsigned int length, char* destination, unsigned int size)
{
    if (path == nullptr || destination == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int start = 0;
    for (unsigned int i = 0; i < length && path[i] != 0; ++i)
    {
        if (path[i] == '/')
        {
            start = i + 1;
        }
    }
    const unsigned int end = static_cast<unsigned int>(strnlen(path, length));
    return P_strncpy(destination, size, path + start, end - start);
}

int P_getFileList(const char* directory, stP_FILELIST* list)
{
    if (directory == nullptr || list == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    list->m_ui4Count = 0;
    // Overwrites the old pointer, so a list that is still filled must be freed before it is used
    // again.
    list->m_pEntries = static_cast<stP_FILEENTRY*>(calloc(kListGrowth, sizeof(stP_FILEENTRY)));
    if (list->m_pEntries == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    unsigned int capacity = kListGrowth;
    DIR* dir = opendir(directory);
    if (dir == nullptr)
    {
        return RC_FAILED;
    }
    // Status relative to the open folder: no limit on the folder's path.
    const int dirFd = dirfd(dir);
    int rc = RC_SUCCESS;
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
    {
        // There is a free slot here on each round, because the array grows as soon as it is full,
        // before the next entry is read.
        stP_FILEENTRY& e = list->m_pEntries[list->m_ui4Count];
        P_strncpy(e.m_szName, P_FILENAME_SIZE, entry->d_name, P_FILENAME_SIZE - 1);
        struct stat st;
        // Flag 0 follows symbolic links: a link to a regular file counts as regular, a dangling
        // one does not.
        const bool regular = fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        e.m_ui4NotRegularFile = regular ? 0 : 1;
        list->m_ui4Count++;
        if (list->m_ui4Count == capacity)
        {
            // Kept apart from m_pEntries: when realloc fails the old array stays valid and still
            // belongs to the list, with the entries read so far.
            auto* grown = static_cast<stP_FILEENTRY*>(realloc(
                list->m_pEntries, (static_cast<size_t>(capacity) + kListGrowth) * sizeof(stP_FILEENTRY)));
            if (grown == nullptr)
            {
                rc = RC_OUT_OF_MEMORY;
                break;
            }
            list->m_pEntries = grown;
            capacity += kListGrowth;
        }
    }
    // Closes dirFd as well, which belongs to dir.
    closedir(dir);
    return rc;
}

// Resetting the fields makes a second call harmless. A list that was never filled must have a null
// m_pEntries.
int P_getFileListFree(stP_FILELIST* list)
{
    if (list == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    free(list->m_pEntries);
    list->m_pEntries = nullptr;
    list->m_ui4Count = 0;
    return RC_SUCCESS;
}

int P_createDirectory(const char* path, stP_RETURNINFO* info)
{
    if (path == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (mkdir(path, 0700) == 0)
    {
        return directoryResult(RC_SUCCESS, 0, info);
    }
    // Kept in a variable because both the code and the message text are derived from it.
    const int err = errno;
    switch (err)
    {
    case EACCES:
        return directoryResult(RC_ACCESS_DENIED, err, info);
    case EEXIST:
        return directoryResult(RC_ALREADY_EXISTS, err, info);
    case ENOENT:
        return directoryResult(RC_NOT_FOUND, err, info);
    default:
        return directoryResult(RC_FAILED, err, info);
    }
}

int P_removeDirectory(const char* path, stP_RETURNINFO* info)
{
    if (path == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (rmdir(path) == 0)
    {
        return directoryResult(RC_SUCCESS, 0, info);
    }
    const int err = errno;
    switch (err)
    {
    case EACCES:
        return directoryResult(RC_ACCESS_DENIED, err, info);
    case EBUSY:
        return directoryResult(RC_BUSY, err, info);
    case EINVAL:
        return directoryResult(RC_INVALID_PARAMETER, err, info);
    case ENOENT:
        return directoryResult(RC_NOT_FOUND, err, info);
    // A folder that still has entries ends up here, as ENOTEMPTY has no case of its own.
    default:
        return directoryResult(RC_FAILED, err, info);
    }
}

int P_getCurrentDirectory(char* buffer, unsigned int size)
{
    if (buffer == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // size must include the terminator: "/tmp" needs 5.
    return getcwd(buffer, size) != nullptr ? RC_SUCCESS : RC_FAILED;
}

int P_changeDirectory(const char* path)
{
    if (path == nullptr || path[0] == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // The working directory belongs to the whole process, so this changes how relative paths
    // resolve in all its threads.
    return chdir(path) == 0 ? RC_SUCCESS : RC_NOT_FOUND;
}

int P_isDirectory(const char* path, unsigned char* isDirectory)
{
    if (path == nullptr || isDirectory == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    struct stat st;
    // On failure *isDirectory is not written, so the return code has to be checked first.
    if (stat(path, &st) != 0)
    {
        return RC_NOT_FOUND;
    }
    *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    return RC_SUCCESS;
}
