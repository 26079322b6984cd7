#pragma once

#include "cbytebuffer.h"
#include "pstring.h"

// Files that hold secrets (credentials, key files, master-key shares): written
// owner-only to a temporary name in the same folder and renamed into place,
// so a crash never leaves a torn file and no other user can read them.
class CSecretFile
{
public:
    // Replaces the file at path with exactly the given bytes. 1; -1 for an
    // empty path; -6 or -8 when the file cannot be created there (access
    // denied, no such folder); 0 when writing or renaming fails (nothing is
    // left behind then).
    static int Write(const PString& path, const unsigned char* data, unsigned int length);
    // The whole file into out's storage, count = its length. 1; -8 a missing
    // file; -16 a file longer than out's capacity, which would otherwise be
    // cut short unnoticed (out empty then); 0 a read error.
    static int Read(const PString& path, CByteBuffer& out);
    // 1 when the file belongs to this process's user and neither group nor
    // others may access it; -8 when it cannot be examined; -6 otherwise.
    static int CheckPrivate(const PString& path);
};
