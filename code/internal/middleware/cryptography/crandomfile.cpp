/*
 * Reads, checks and writes a labelled data blob that carries its own SHA-1. Load takes the whole
 * file into memory, walks it with a bounds-checked cursor, recomputes the hash through
 * CalculateHash and only then replaces the label and data held. Save goes the other way: it hashes
 * the held label and data, builds the complete image in memory and hands it to CSecretFile. Both
 * must keep the same item order and byte order, or files written by Save could no longer be
 * loaded.
 */
#include "crandomfile.h"

#include "cfile.h"
#include "chash.h"
#include "creadcursor.h"
#include "creturncode.h"
#include "csecretfile.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

namespace
{

constexpr uint32_t kCookie = 0x00133C8F;
constexpr char kFileId[] = "Jex BLOB FILE v1";
// The array above has 17 bytes with its terminating NUL; only the 16 characters are stored and
// compared.
constexpr uint32_t kFileIdLen = 16;
constexpr unsigned int kSha1 = 45;

// High byte first, the order Load reads back: 0x00133C8F goes out as 00 13 3C 8F.
void appendU32(std::string& out, uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

void appendItem(std::string& out, const void* data, uint32_t length)
{
    appendU32(out, length);
    out.append(static_cast<const char*>(data), length);
}

} // namespace

CRandomFile::~CRandomFile() = default;

// The digest is that of label and data joined, with no length or terminating NUL between them;
// adding either would make existing files fail the check in Load. Empty data skips its update.
int CRandomFile::CalculateHash(const PString& label, const CByteBuffer& data, CByteBuffer& hash)
{
    CHash sha1(kSha1);
    int rc = sha1.HashInit();
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to initialize hashing"));
        return rc;
    }
    rc = sha1.HashUpdate(reinterpret_cast<const unsigned char*>(label.c_str()), label.size());
    if (rc == RC_SUCCESS && data.GetCount() > 0)
    {
        rc = sha1.HashUpdate(data.GetData(), data.GetCount());
    }
    if (rc == RC_SUCCESS)
    {
        rc = sha1.HashFinal(hash);
    }
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to calculate hash"));
    }
    return rc;
}

int CRandomFile::Load(const PString& path)
{
    if (path.size() == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    unsigned int size = 0;
    int rc = CFile::GetFileSize(path, size);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to get the size of file ") + path);
        return rc;
    }
    CFile file;
    rc = file.Open(path.c_str(), "rb");
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to open file ") + path + " for reading");
        return rc;
    }
    // Every length below is checked against what the file really holds
    // before anything is copied.
    CByteBuffer contents(size);
    unsigned int got = 0;
    if (size > 0)
    {
        rc = file.Read(contents.GetData(), size, &got);
        // A short read at the end of the file is accepted; got then holds the bytes really read,
        // and the cursor is limited to got, not to size.
        if (rc != RC_SUCCESS && rc != RC_END_OF_FILE)
        {
            SetErrorInfo(PString("Failed to read file header"));
            return rc;
        }
    }
    file.Close();
    CReadCursor cursor(contents.GetData(), got);

    uint32_t cookieLen = 0;
    uint32_t cookie = 0;
    uint32_t idLen = 0;
    char id[kFileIdLen];
    if (!cursor.ReadU32BE(cookieLen) || !cursor.ReadU32BE(cookie) || !cursor.ReadU32BE(idLen) ||
        !cursor.ReadBytes(id, kFileIdLen))
    {
        SetErrorInfo(PString("Failed to read file header"));
        return RC_INVALID_FORMAT;
    }
    if (cookieLen != 4 || cookie != kCookie || idLen != kFileIdLen || memcmp(id, kFileId, kFileIdLen) != 0)
    {
        SetErrorInfo(PString("Invalid file header. The file ") + path + " is not a Random BLOB");
        return RC_INVALID_FORMAT;
    }

    // One length-prefixed item; a zero length is refused with -1, an item
    // that runs past the end of the file with -43.
    auto readItem = [&](const char* lengthText, const char* valueText, const unsigned char*& item,
                        uint32_t& length) -> int
    {
        if (!cursor.ReadU32BE(length))
        {
            SetErrorInfo(PString(lengthText));
            return RC_INVALID_FORMAT;
        }
        if (length == 0)
        {
            SetErrorInfo(PString(valueText));
            return RC_INVALID_PARAMETER;
        }
        // The item stays a pointer into contents and is not copied, so it is valid only as long as
        // that buffer. Skip does the bounds check before the caller uses it.
        item = cursor.Current();
        if (!cursor.Skip(length))
        {
            SetErrorInfo(PString(valueText));
            return RC_INVALID_FORMAT;
        }
        return RC_SUCCESS;
    };
    const unsigned char* hash = nullptr;
    const unsigned char* label = nullptr;
    const unsigned char* data = nullptr;
    uint32_t hashLen = 0;
    uint32_t labelLen = 0;
    uint32_t dataLen = 0;
    rc = readItem("Failed to read hash length", "Failed to read hash value", hash, hashLen);
    if (rc == RC_SUCCESS)
    {
        rc = readItem("Failed to read label length", "Failed to read label value", label, labelLen);
    }
    if (rc == RC_SUCCESS)
    {
        rc = readItem("Failed to read data length", "Failed to read data value", data, dataLen);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The label ends at its first NUL byte.
    const std::string labelText(reinterpret_cast<const char*>(label),
                                strnlen(reinterpret_cast<const char*>(label), labelLen));
    // With a label length of 6 and the bytes K, E, Y, NUL, x, x the label becomes "KEY", and the
    // hash is taken over those 3 characters. labelLen bounds the search because a stored label
    // need not contain a NUL.
    const PString newLabel(labelText.c_str());
    const CByteBuffer newData(data, dataLen);
    CByteBuffer computed;
    rc = CalculateHash(newLabel, newData, computed);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The lengths are compared first: CRYPTO_memcmp reads hashLen bytes from both sides, and a
    // larger length from the file would run past the computed digest.
    if (computed.GetCount() != hashLen || CRYPTO_memcmp(computed.GetData(), hash, hashLen) != 0)
    {
        SetErrorInfo(PString("File integrity check failed"));
        return RC_INTEGRITY_CHECK_FAILED;
    }
    // Assigned only after the hash matched, so a failed Load leaves the earlier label and data in
    // place.
    m_sLabel = newLabel;
    m_clData = newData;
    return RC_SUCCESS;
}

int CRandomFile::Save(const PString& path)
{
    if (path.size() == 0 || m_sLabel.size() == 0 || m_clData.GetCount() == 0)
    {
        SetErrorInfo(PString("Required data has not been set"));
        return RC_INVALID_PARAMETER;
    }
    unsigned int size = 0;
    if (CFile::GetFileSize(path, size) == RC_SUCCESS)
    {
        SetErrorInfo(PString(CReturnCode::Text(RC_ALREADY_EXISTS)));
        return RC_ALREADY_EXISTS;
    }
    CByteBuffer hash;
    int rc = CalculateHash(m_sLabel, m_clData, hash);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    std::string image;
    // The cookie is itself a length-prefixed item, hence the leading 4. With the 20-byte SHA-1, a
    // 4-character label and 16 data bytes the image has 8 + 20 + 24 + 8 + 20 = 80 bytes, counting
    // each item's 4-byte length.
    appendU32(image, 4);
    appendU32(image, kCookie);
    appendItem(image, kFileId, kFileIdLen);
    appendItem(image, hash.GetData(), hash.GetCount());
    appendItem(image, m_sLabel.c_str(), m_sLabel.size());
    appendItem(image, m_clData.GetData(), m_clData.GetCount());
    rc = CSecretFile::Write(path, reinterpret_cast<const unsigned char*>(image.data()),
                            static_cast<unsigned int>(image.size()));
    OPENSSL_cleanse(&image[0], image.size());
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Error: Could not open file ") + path + " for writing.");
    }
    return rc;
}
