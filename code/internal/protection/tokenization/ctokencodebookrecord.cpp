/*
 * Turns a stored codebook reference into its serialised content, and computes a digest over the
 * record's describing fields. Encode checks the path, builds a key from the old hex key, loads the
 * file with it and appends the content behind a length word. CalculateMac neither reads nor sets
 * the stored MAC, so comparing or storing the result is left to the caller.
 */
#include "ctokencodebookrecord.h"

#include <cstring>

#include <openssl/crypto.h>

#include "ctokencodebook.h"
#include "pdigest.h"

namespace
{
// The path comes with token-element data: it may not leave the working tree.
bool IsSafeRelativePath(const PString& path)
{
    const char* text = path.c_str();
    if (path.length() == 0 || text[0] == '/')
    {
        return false;
    }
    const char* part = text;
    // Checks one path component per pass. "a/../b" fails on its second component, while "a..b"
    // passes because only a component of exactly two dots is refused.
    while (true)
    {
        const char* end = std::strchr(part, '/');
        const size_t n = end == nullptr ? std::strlen(part) : size_t(end - part);
        if (n == 2 && part[0] == '.' && part[1] == '.')
        {
            return false;
        }
        if (end == nullptr)
        {
            return true;
        }
        part = end + 1;
    }
}
} // namespace

CTokenCodeBookRecord::CTokenCodeBookRecord() : m_ui4KeyId(0), m_ui4BookNo(0) {}

CTokenCodeBookRecord::~CTokenCodeBookRecord() = default;

PString CTokenCodeBookRecord::CalculateMac() const
{
    CByteBuffer data;
    auto addText = [&data](const PString& text)
    {
        if (text.length() != 0)
        {
            data.Add(reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
        }
    };
    // The order of these calls is part of the digest; changing it would make stored MACs stop
    // matching.
    addText(m_sTokenElement);
    data.Add(reinterpret_cast<const unsigned char*>(&m_ui4KeyId), sizeof(m_ui4KeyId));
    data.Add(reinterpret_cast<const unsigned char*>(&m_ui4BookNo), sizeof(m_ui4BookNo));
    addText(m_sPath);
    addText(m_sFileSignature);
    unsigned char digest[64];
    unsigned int length = sizeof(digest);
    stP_RETURNINFO info{};
    PString hex;
    if (P_Hash(43, data.GetData(), data.GetCount(), digest, &length, &info) != 1 ||
        CByteBuffer(digest, length).ToHex(hex) != 1)
    {
        return PString("");
    }
    return hex;
}

int CTokenCodeBookRecord::Encode(CByteBuffer& out, CError& error)
{
    if (!IsSafeRelativePath(m_sPath))
    {
        error.SetMessage(CError::eService, "Invalid codebook path");
        return -1;
    }
    CByteBuffer keyBytes;
    // The old key, not the current one, opens the file. Without one keyBytes stays empty, which
    // GetCryptoKey accepts.
    if (m_sOldHexKey.length() != 0 && keyBytes.ToByte(m_sOldHexKey) != 1)
    {
        error.SetMessage(CError::eService, "Could not get crypto key");
        return -1;
    }
    stP_KEY key{};
    int rc = CTokenCodeBook::GetCryptoKey(keyBytes, static_cast<int>(m_ui4KeyId), key, error);
    if (keyBytes.GetCount() != 0)
    {
        OPENSSL_cleanse(keyBytes.GetData(), keyBytes.GetCount());
    }
    if (rc != 1)
    {
        error.SetMessage(CError::eService, "Could not get crypto key");
        return rc;
    }
    CTokenCodeBook codebook(key);
    // The codebook holds its own copy of the key, so the local one can go before the load.
    OPENSSL_cleanse(&key, sizeof(key));
    rc = codebook.Load(m_sPath);
    if (rc != 1)
    {
        return rc;
    }
    CByteBuffer serialised;
    rc = codebook.Serialize(serialised);
    if (rc != 1)
    {
        error.SetMessage(CError::eService, "Failed to serialize codebook");
        return rc;
    }
    // Most significant byte first on any host: a length of 4008 is written as 00 00 0F A8.
    unsigned char word[4];
    const unsigned int n = serialised.GetCount();
    word[0] = static_cast<unsigned char>(n >> 24);
    word[1] = static_cast<unsigned char>(n >> 16);
    word[2] = static_cast<unsigned char>(n >> 8);
    word[3] = static_cast<unsigned char>(n);
    out.Add(word, 4);
    rc = out.Add(serialised.GetData(), n);
    // These bytes are the unencrypted codebook, so they are wiped once appended.
    OPENSSL_cleanse(serialised.GetData(), serialised.GetCapacity());
    return rc;
}
