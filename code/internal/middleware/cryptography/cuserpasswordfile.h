#pragma once

#include "cbaseobject.h"
#include "pstring.h"

// A credentials file: one user name and one password, kept as
// "user" LF "password" in one persistent-scramble record of method 201,
// with no header of its own. Failures set the object's error (text and
// code) and return the code; the fields keep their values then.
class CUserPasswordFile : public CBaseObject
{
public:
    CUserPasswordFile() = default;
    CUserPasswordFile(const CUserPasswordFile& other) = default;
    CUserPasswordFile& operator=(const CUserPasswordFile& other);
    ~CUserPasswordFile() override;

    int SetUsername(const PString& name);
    int SetPassword(const PString& password);
    PString GetUsername() const { return m_sUsername; }
    PString GetPassword() const { return m_sPassword; }

    // 1; -8 a missing file; -6 a file that others may read or that belongs to
    // another user; -1 an empty file; -2 a file that shrank; the scramble's
    // code for a file that is not a record; -7 contents without a separator.
    int Load(const PString& path);
    // Writes the file owner-only and whole (temporary name, then rename).
    // 1; -1 an empty path, or a user name or password that is empty or holds
    // a line feed (it could not be read back); the scramble's code; -6 or -8
    // when the file cannot be created; 0 when writing fails.
    int Save(const PString& path);
    // Save to the path of the last Save or Load.
    int Save();

private:
    int Fail(const char* text, int code);

    PString m_sUsername;
    PString m_sPassword;
    PString m_sFileName;
};
