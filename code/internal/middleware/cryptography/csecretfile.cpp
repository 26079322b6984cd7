/*
 * Writes, reads and checks files that must stay private to one user. Write fills a temporary file
 * beside the target, forces it to disk and renames it over the target, so a reader opening the
 * path gets the old contents or the new. Read succeeds only with the whole file. It does not call
 * CheckPrivate, so a caller that needs the owner and mode checked must do that itself.
 */
#include "csecretfile.h"

#include "cfile.h"
#include "creturncode.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int CSecretFile::Write(const PString& path, const unsigned char* data, unsigned int length)
{
    if (path.size() == 0 || (data == nullptr && length > 0))
    {
        return RC_INVALID_PARAMETER;
    }
    std::string temp = std::string(path.c_str()) + ".XXXXXX";
    // mkstemp creates the file 0600.
    const int fd = mkstemp(&temp[0]);
    if (fd < 0)
    {
        return errno == EACCES ? RC_ACCESS_DENIED : (errno == ENOENT ? RC_NOT_FOUND : RC_FAILED);
    }
    bool ok = true;
    unsigned int done = 0;
    while (ok && done < length)
    {
        // write may take fewer bytes than asked, so the loop goes on from done; a result of 0
        // counts as a failure, which keeps the loop from spinning.
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<unsigned int>(n) : 0;
    }
    // Must come before the rename: otherwise a crash could leave the target name on a file whose
    // contents never reached the disk.
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0)
    {
        unlink(temp.c_str());
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int CSecretFile::CheckPrivate(const PString& path)
{
    struct stat st;
    if (path.size() == 0 || stat(path.c_str(), &st) != 0)
    {
        return RC_NOT_FOUND;
    }
    // One group or other bit is enough to refuse: mode 0600 passes, 0640 does not.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    {
        return RC_ACCESS_DENIED;
    }
    return RC_SUCCESS;
}

int CSecretFile::Read(const PString& path, CByteBuffer& out)
{
    CFile file;
    int rc = file.Open(path.c_str(), "rb");
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The size of the file opened, not of whatever the path names by now:
    // writers rename a new file into place at any time.
    struct stat st;
    if (fstat(fileno(file.GetStream()), &st) != 0 || st.st_size < 0 || st.st_size > 0xFFFFFFFFLL)
    {
        return RC_FAILED;
    }
    const unsigned int size = static_cast<unsigned int>(st.st_size);
    // A longer file would be cut short silently; refuse it instead.
    if (size > out.GetCapacity())
    {
        out.Clear();
        return RC_BUFFER_TOO_SMALL;
    }
    unsigned int read = 0;
    if (size > 0)
    {
        rc = file.Read(out.GetData(), size, &read);
        // An end-of-file result is fine if all size bytes came; a file that shrank since fstat
        // fails here.
        if ((rc != RC_SUCCESS && rc != RC_END_OF_FILE) || read != size)
        {
            out.Clear();
            return RC_FAILED;
        }
    }
    out.SetCount(read);
    return RC_SUCCESS;
}
