// XML logs kept in the cache folder until they are sent.

#include "clogcache.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "cfilesystem.h"

namespace
{
// An XML list uses the same header as the record files, and its text starts right behind that
// header.
constexpr unsigned int kHeaderSize = sizeof(stLogFileHeader);
} // namespace

// Encrypts the text, then writes a header and the text as one single record. The file is opened
// with "w+b", which empties an existing file, so the name must be new for each list;
// CLogController::AddXmlLog gets that from a saved counter.
int CLogCache::AddXmlLog(const PString& xml, const PString& name)
{
    const PString path = Directory() + "/xmlLogFile-" + name + ".datx";
    PString stored = xml;
    if (m_pclCipher != nullptr)
    {
        // Encrypted before the file is opened, so a failure here leaves nothing on disk.
        const int result = m_pclCipher->Encrypt(stored, xml);
        if (result != 1)
        {
            return result;
        }
    }
    CFile file;
    int result = file.Open(path.c_str(), "w+b");
    if (result != 1)
    {
        return result;
    }
    CFile::SetProperties(path, 0600);
    stLogFileHeader header;
    // The zeros pad the identifier, which ReadXmlLog compares over 16 bytes, and terminate the key
    // id that strncpy fills up to its last byte but one.
    memset(&header, 0, sizeof(header));
    memcpy(header.m_szIdentifier, ZAV_XMLLOG_FILE_ID, strlen(ZAV_XMLLOG_FILE_ID));
    header.m_ui4Version = ZAV_LOG_FILE_VERSION;
    header.m_ui4Encrypted = m_pclCipher != nullptr ? 1 : 0;
    // This is the size of the stored text, encrypted or not, because ReadXmlLog checks it against
    // the size of the file.
    header.m_ui4RecordSize = stored.size();
    header.m_ui4RecordCount = 1;
    if (m_pclCipher != nullptr)
    {
        strncpy(header.m_szKeyId, m_pclCipher->GetKekID().c_str(), sizeof(header.m_szKeyId) - 1);
    }
    unsigned int written = 0;
    result = CCacheFile::WriteFileHeaderToFile(header, written, file);
    if (result == 1 && stored.size() != 0)
    {
        result = file.Write(reinterpret_cast<const unsigned char*>(stored.c_str()), stored.size(), &written);
    }
    // A torn list would later be sent as a whole one.
    return CCacheFile::CloseWhole(file, path, result);
}

int CLogCache::ListXmlLogs(std::deque<PString>& paths)
{
    paths.clear();
    std::deque<PString> names;
    const PString directory = Directory();
    CFileSystem::ListFiles(directory, names, ".datx");
    std::sort(names.begin(), names.end(),
              [](const PString& a, const PString& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    const PString suffix(".datx");
    for (const PString& name : names)
    {
        // Set-aside ".datx.err" files and the like are not lists to send.
        if (name.size() > suffix.size() &&
            name.substr(static_cast<int>(name.size() - suffix.size()), -1) == suffix)
        {
            paths.push_back(CFileSystem::ConstructPath(directory, name));
        }
    }
    return 1;
}

// Sets xml as the last step, so it stays empty on failure: -43 for a file that does not fit its
// header, -240 when the key is not available, -39 when decryption fails.
int CLogCache::ReadXmlLog(const PString& path, PString& xml)
{
    xml = PString();
    CByteBuffer contents;
    int result = CFile::ReadContents(path, contents);
    if (result != 1)
    {
        return result;
    }
    CFile file;
    result = file.Open(path.c_str(), "rb");
    if (result != 1)
    {
        return result;
    }
    stLogFileHeader header;
    CCacheFile::ReadFileHeaderFromFile(file, ZAV_XMLLOG_FILE_ID, header);
    file.Close();
    char expected[16] = {};
    memcpy(expected, ZAV_XMLLOG_FILE_ID, strlen(ZAV_XMLLOG_FILE_ID));
    // The size must match exactly: a text of 500 bytes needs kHeaderSize + 500, and one byte more
    // or less gives -43. The 0ull makes the sum 64 bits wide, so a huge record size cannot wrap to
    // a small one.
    if (contents.GetCount() < kHeaderSize || memcmp(contents.GetData(), expected, 16) != 0 ||
        static_cast<unsigned long long>(contents.GetCount()) != kHeaderSize + 0ull + header.m_ui4RecordSize ||
        header.m_ui4Encrypted > 1)
    {
        return -43;
    }
    PString text;
    text.Append(header.m_ui4RecordSize, reinterpret_cast<const char*>(contents.GetData() + kHeaderSize));
    if (header.m_ui4Encrypted == 1)
    {
        CCipherHandler* cipher = m_pclCipher;
        if (cipher == nullptr || cipher->GetKekID() != PString(header.m_szKeyId))
        {
            // Written before a key change: the key it was written under, when loaded.
            cipher = m_pclCryptoManager != nullptr ? m_pclCryptoManager->GetCipherHandler(header.m_szKeyId)
                                                   : nullptr;
        }
        if (cipher == nullptr)
        {
            return -240;
        }
        PString plain;
        result = cipher->Decrypt(plain, text);
        if (result != 1)
        {
            return -39;
        }
        text = plain;
    }
    xml = text;
    return 1;
}

// Returns 1 with xml empty and path untouched when no list waits. Otherwise path is set before the
// read, so the caller also knows which file failed.
int CLogCache::GetDecryptedXmlLog(PString& xml, PString& path)
{
    xml = PString();
    std::deque<PString> paths;
    ListXmlLogs(paths);
    if (paths.empty())
    {
        return 1;
    }
    path = paths.front();
    return ReadXmlLog(path, xml);
}
