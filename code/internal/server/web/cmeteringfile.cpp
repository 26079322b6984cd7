/*
 * Keeps one signed record as JSON text on disk and can check or remove it. CMetering converts
 * between record and text and CSecretFile moves the bytes, so what is left here is turning their
 * failures into result codes and messages. Verify builds on Read and compares a recomputed
 * signature with the stored one. An object holds only the path, so each call goes back to the
 * disk.
 */
#include "cmeteringfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "creturncode.h"
#include "csecretfile.h"

namespace
{
// A record of three totals is a few hundred bytes.
constexpr off_t kMaxFileSize = 1024 * 1024;

int fail(stP_RETURNINFO* info, const char* text, int code)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return code;
}
} // namespace

CMeteringFile::CMeteringFile(const PString& path) : m_sPath(path)
{
}

int CMeteringFile::Write(const CMetering& metering, stP_RETURNINFO* info)
{
    PString text;
    if (metering.ToJSON(text) != RC_SUCCESS)
    {
        return fail(info, "Failed to convert metering into json string\n", RC_PARSE_ERROR);
    }
    const int rc = CSecretFile::Write(m_sPath, reinterpret_cast<const unsigned char*>(text.c_str()), text.size());
    // These codes mean the file could not be created; other failures count as a failed write.
    // Either way the caller gets the original code.
    if (rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND || rc == RC_INVALID_PARAMETER)
    {
        return fail(info, "Failed to open meteringfile\n", rc);
    }
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to write meteringfile\n", rc);
    }
    return RC_SUCCESS;
}

int CMeteringFile::Read(CMetering& metering, stP_RETURNINFO* info)
{
    struct stat st = {};
    if (stat(m_sPath.c_str(), &st) != 0)
    {
        return fail(info, "Failed to stat meteringfile\n", errno == ENOENT ? RC_NOT_FOUND : RC_FAILED);
    }
    // Exactly 1048576 bytes still pass; one more is refused before a buffer is allocated.
    if (st.st_size > kMaxFileSize)
    {
        return fail(info, "Failed to read meteringfile\n", RC_BUFFER_TOO_SMALL);
    }
    PString text;
    if (st.st_size > 0)
    {
        // Room for the largest file we accept, not just the one seen by
        // stat: a writer may rename a longer file into place in between.
        CByteBuffer bytes(static_cast<unsigned int>(kMaxFileSize));
        const int rc = CSecretFile::Read(m_sPath, bytes);
        // The file can vanish after stat; the result is then the same as for one that was never
        // there.
        if (rc == RC_NOT_FOUND)
        {
            return fail(info, "Failed to stat meteringfile\n", rc);
        }
        if (rc != RC_SUCCESS)
        {
            return fail(info, "Failed to read meteringfile\n", rc);
        }
        text.Append(bytes.GetCount(), reinterpret_cast<const char*>(bytes.GetData()));
    }
    return metering.FromJSON(text, info);
}

int CMeteringFile::Verify(const CByteBuffer& key, stP_RETURNINFO* info)
{
    CMetering record;
    int rc = Read(record, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    PString signature;
    rc = record.Sign(key, signature, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // A text comparison, so the stored signature has to match Sign's upper-case hex exactly.
    if (signature != record.GetHmac())
    {
        return fail(info, "Integrity check on meteringfile failed!\n", RC_INTEGRITY_CHECK_FAILED);
    }
    return RC_SUCCESS;
}

int CMeteringFile::Delete(stP_RETURNINFO* info)
{
    if (unlink(m_sPath.c_str()) != 0)
    {
        return fail(info, "Failed to remove meteringfile!\n", errno == ENOENT ? RC_NOT_FOUND : RC_FAILED);
    }
    return RC_SUCCESS;
}
