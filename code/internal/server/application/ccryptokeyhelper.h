#pragma once

#include "pstring.h"

class CCryptoKey;
class CCryptoSession;

// Writes a key, encrypted under a password-derived key, into a file.
// Stateless; made where it is needed.
class CCryptoKeyHelper
{
public:
    CCryptoKeyHelper() = default;
    virtual ~CCryptoKeyHelper() = default;

    // Derives an AES-256-CBC key from first (salt) and second (password)
    // with PBKDF2-HMAC-SHA1 over 32,000 iterations, exports key in its own
    // export format without master key, encrypts the export and writes the
    // ciphertext to the file (owner-only, replaced whole). 1; otherwise the
    // first failing step's code, nothing written. The two texts and the
    // plain export are wiped before the call returns.
    int ExportCertKey(CCryptoSession* session, PString fileName, PString first, PString second, CCryptoKey& key);
};
