/*
 * Stores one user name and password in a scrambled file and reads them back. Save checks both
 * fields, joins them with a line feed, scrambles the text and lets CSecretFile write the record.
 * Load checks size and access rights, reads and unscrambles the record and splits the text again.
 * It replaces the user name and password only after the last check has passed. Clear text in work
 * buffers is wiped on the way out, by CWipeOnExit or by direct calls.
 */
#include "cuserpasswordfile.h"

#include "cbytebuffer.h"
#include "cerror.h"
#include "cfile.h"
#include "cpersistentscramble.h"
#include "creturncode.h"
#include "csecretfile.h"
#include "secretwipe.h"

#include <cstring>

namespace
{
// The longest record the scrambler makes: 12-byte head, data, 8 bytes of padding.
constexpr unsigned int MAX_RECORD = 12 + SCR_MAX_DATA + 8;

// A field that Load would split or drop differently from what Save wrote.
bool IsStorable(const PString& text)
{
    // Load splits at the last line feed, so user "a" with password "b\nc" would come back as user
    // "a\nb" and password "c".
    return text.size() > 0 && strchr(text.c_str(), '\n') == nullptr;
}

// Wipes a work buffer however the function leaves.
class CWipeOnExit
{
public:
    explicit CWipeOnExit(CByteBuffer& buffer) : m_buffer(buffer) {}
    CWipeOnExit(const CWipeOnExit&) = delete;
    CWipeOnExit& operator=(const CWipeOnExit&) = delete;
    ~CWipeOnExit() { WipeSecret(m_buffer); }

private:
    // Held by reference, so the buffer must be declared before its guard: locals are destroyed in
    // reverse order, and the wipe then still finds the buffer alive.
    CByteBuffer& m_buffer;
};
} // namespace

CUserPasswordFile& CUserPasswordFile::operator=(const CUserPasswordFile& other)
{
    // Without this test a self-assignment would wipe the password before copying it.
    if (this != &other)
    {
        CBaseObject::operator=(other);
        m_sUsername = other.m_sUsername;
        WipeSecret(m_sPassword);
        m_sPassword = other.m_sPassword;
        m_sFileName = other.m_sFileName;
    }
    return *this;
}

CUserPasswordFile::~CUserPasswordFile()
{
    WipeSecret(m_sPassword);
}

int CUserPasswordFile::SetUsername(const PString& name)
{
    m_sUsername = name;
    return RC_SUCCESS;
}

int CUserPasswordFile::SetPassword(const PString& password)
{
    // The old characters are overwritten first, since a plain assignment may release their storage
    // with the password still in it.
    WipeSecret(m_sPassword);
    m_sPassword = password;
    return RC_SUCCESS;
}

int CUserPasswordFile::Fail(const char* text, int code)
{
    CError error;
    error.SetMessage(CError::eFreeText, text);
    error.SetReturnCode(code);
    SetErrorInfo(error);
    return code;
}

int CUserPasswordFile::Save()
{
    return Save(m_sFileName);
}

int CUserPasswordFile::Save(const PString& path)
{
    if (path.size() == 0)
    {
        return Fail("Error. No filename was provided", RC_INVALID_PARAMETER);
    }
    if (!IsStorable(m_sUsername) || !IsStorable(m_sPassword))
    {
        return Fail("Error. User name and password must not be empty or contain a line feed",
                    RC_INVALID_PARAMETER);
    }
    // Sized for the exact text: "bob" and "secret" need 3 + 1 + 6 = 10 bytes.
    CByteBuffer plain(m_sUsername.size() + 1 + m_sPassword.size());
    CWipeOnExit wipePlain(plain);
    plain.Add(reinterpret_cast<const unsigned char*>(m_sUsername.c_str()), m_sUsername.size());
    plain.Add('\n');
    plain.Add(reinterpret_cast<const unsigned char*>(m_sPassword.c_str()), m_sPassword.size());

    CByteBuffer record;
    int rc = CPersistentScramble(SCR_METHOD_201).Scramble(plain, record);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to encode user/password file contents", rc);
    }
    rc = CSecretFile::Write(path, record.GetData(), record.GetCount());
    // RC_FAILED stands for a failed write, and the path is remembered then. With other error codes
    // the file could not be created, and the previous path stays.
    if (rc == RC_FAILED)
    {
        m_sFileName = path;
        return Fail("Failed to write user/password file", RC_FAILED);
    }
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to open user/password file", rc);
    }
    m_sFileName = path;
    return RC_SUCCESS;
}

int CUserPasswordFile::Load(const PString& path)
{
    unsigned int size = 0;
    int rc = CFile::GetFileSize(path, size);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to stat user/password file", rc);
    }
    rc = CSecretFile::CheckPrivate(path);
    if (rc != RC_SUCCESS)
    {
        return Fail("User/password file may be read by others or belongs to another user", rc);
    }
    // Tested before size is used to allocate the read buffer; a longer file cannot be a record.
    if (size > MAX_RECORD)
    {
        return Fail("Failed to decode user/password file contents", RC_DATA_LENGTH_INVALID);
    }
    CFile file;
    rc = file.Open(path.c_str(), "rb");
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to open user/password file", rc);
    }
    // Set as soon as the file is open and before its contents are checked, so a later Save without
    // a path goes here.
    m_sFileName = path;
    CByteBuffer record(size);
    unsigned int read = 0;
    rc = file.Read(record.GetData(), size, &read);
    file.Close();
    // A read that reports success but delivers fewer bytes than expected is turned into RC_FAILED.
    if (rc != RC_SUCCESS || read != size)
    {
        return Fail("Failed to read user/password file", rc != RC_SUCCESS ? rc : RC_FAILED);
    }
    // The bytes went in through the raw pointer, so the buffer has to be told how many it holds.
    record.SetCount(read);

    CByteBuffer plain(size + 1);
    CWipeOnExit wipePlain(plain);
    rc = CPersistentScramble(SCR_METHOD_201).UnScramble(record, plain);
    WipeSecret(record);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to decode user/password file contents", rc);
    }
    // The text ends at the first zero byte.
    const unsigned char* zero =
        static_cast<const unsigned char*>(memchr(plain.GetData(), 0, plain.GetCount()));
    const unsigned int textLength =
        zero != nullptr ? static_cast<unsigned int>(zero - plain.GetData()) : plain.GetCount();
    PString text;
    text.Append(textLength, reinterpret_cast<const char*>(plain.GetData()));
    rc = text.ToSystem();
    if (rc != RC_SUCCESS)
    {
        WipeSecret(text);
        return Fail("Failed to convert user/password file contents", rc);
    }
    // Trailing line feeds go first, or the search would stop at them. "bob\nsecret\n" becomes
    // "bob\nsecret", the separator is found at index 3, and the parts are "bob" and "secret".
    text.TrimRight('\n');
    const int separator = text.find_last_of('\n');
    if (separator < 0)
    {
        WipeSecret(text);
        return Fail("Failed to parse user/password file contents", RC_PARSE_ERROR);
    }
    m_sUsername = text.substr(0, separator);
    WipeSecret(m_sPassword);
    m_sPassword = text.substr(static_cast<unsigned int>(separator) + 1, -1);
    WipeSecret(text);
    return RC_SUCCESS;
}
