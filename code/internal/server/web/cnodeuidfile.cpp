/*
 * Stores a node identity on disk and reads it back. Write takes the JSON from CNodeUID, scrambles
 * it and hands the bytes to CSecretFile; Read goes the other way after checking the file's size,
 * and ends in CNodeUID::FromJSON. VerifyHostID reads the file and compares its host id with one
 * computed at that moment. Nothing is cached: the object holds only the path, so each call works
 * on the file as it then is.
 */
#include "cnodeuidfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "creturncode.h"
#include "csecretfile.h"
#include "pscramble.h"

namespace
{
// Far above any identity; a larger file is not one of ours.
constexpr off_t kMaxFileSize = 64 * 1024;

int fail(stP_RETURNINFO* info, const char* text, int code)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return code;
}
} // namespace

CNodeUIDFile::CNodeUIDFile(const PString& path) : m_sPath(path)
{
}

// Calls the scrambler twice: the null output asks for the needed length, then a buffer of that
// size is filled. The count is set from the length the second call leaves.
int CNodeUIDFile::ScrambleUIDFile(const PString& text, CByteBuffer& out, stP_RETURNINFO* info)
{
    unsigned int length = 0;
    int rc = P_PersistentScramble(text.c_str(), static_cast<int>(text.size()), nullptr, &length, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    out = CByteBuffer(length);
    rc = P_PersistentScramble(text.c_str(), static_cast<int>(text.size()), out.GetData(), &length, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return out.SetCount(length);
}

int CNodeUIDFile::UnScrambleUIDFile(const CByteBuffer& in, PString& out, stP_RETURNINFO* info)
{
    (void)info;
    unsigned int length = 0;
    int rc = P_PersistentUnscramble(in.GetData(), static_cast<int>(in.GetCount()), nullptr, &length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CByteBuffer plain(length + 1);
    rc = P_PersistentUnscramble(in.GetData(), static_cast<int>(in.GetCount()), plain.GetData(), &length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The second call may have changed the length, so it is checked against the buffer before
    // Append reads that many bytes.
    if (length > plain.GetCapacity())
    {
        return RC_DATA_LENGTH_INVALID;
    }
    out = PString();
    out.Append(length, reinterpret_cast<const char*>(plain.GetData()));
    return RC_SUCCESS;
}

int CNodeUIDFile::Write(const CNodeUID& identity, stP_RETURNINFO* info)
{
    PString text;
    identity.ToJSON(text);
    CByteBuffer scrambled;
    int rc = ScrambleUIDFile(text, scrambled, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = CSecretFile::Write(m_sPath, scrambled.GetData(), scrambled.GetCount());
    // The code is passed on unchanged; this split only picks whether the message speaks of opening
    // or of writing.
    if (rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND || rc == RC_INVALID_PARAMETER)
    {
        return fail(info, "Failed to open nodeuidfile\n", rc);
    }
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to write nodeuidfile\n", rc);
    }
    return RC_SUCCESS;
}

int CNodeUIDFile::Read(CNodeUID& identity, stP_RETURNINFO* info)
{
    struct stat st = {};
    if (stat(m_sPath.c_str(), &st) != 0)
    {
        // Kept apart from -8, which means a file of another host.
        return fail(info, "Failed to stat nodeuidfile\n", RC_FAILED);
    }
    // Bounds the size before it is narrowed to unsigned int and used for the allocation: 65536
    // bytes pass, 65537 are refused, and so is an empty file.
    if (st.st_size <= 0 || st.st_size > kMaxFileSize)
    {
        return fail(info, "Failed to read nodeuidfile\n", RC_DATA_LENGTH_INVALID);
    }
    CByteBuffer bytes(static_cast<unsigned int>(st.st_size));
    const int rc = CSecretFile::Read(m_sPath, bytes);
    if (rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED)
    {
        return fail(info, "Failed to open nodeuidfile\n", rc);
    }
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to read nodeuidfile\n", rc);
    }
    PString text;
    const int unscrambled = UnScrambleUIDFile(bytes, text, info);
    if (unscrambled != RC_SUCCESS)
    {
        return fail(info, "Failed to read nodeuidfile\n", unscrambled);
    }
    return identity.FromJSON(text, info);
}

int CNodeUIDFile::VerifyHostID(stP_RETURNINFO* info)
{
    CNodeUID stored;
    int rc = Read(stored, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    PString current;
    rc = CNodeUID::GenerateHostID(current, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The id is a digest of name and address together, so a change of either one makes the file
    // count as another host's.
    if (stored.GetHostID() != current)
    {
        return fail(info, "HostID in nodeuidfile did not match the calculated generated hostuid for the host",
                    RC_NOT_FOUND);
    }
    return RC_SUCCESS;
}

int CNodeUIDFile::Delete(stP_RETURNINFO* info)
{
    if (unlink(m_sPath.c_str()) != 0)
    {
        // The argument reads errno before fail runs, while it still belongs to unlink. A file
        // already gone gives RC_NOT_FOUND, other failures RC_FAILED.
        return fail(info, "Failed to remove nodeuidfile!\n", errno == ENOENT ? RC_NOT_FOUND : RC_FAILED);
    }
    return RC_SUCCESS;
}
