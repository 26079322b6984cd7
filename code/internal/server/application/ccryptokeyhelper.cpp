/*
 * Carries a private key into a password-protected file in one pass: derive the wrapping key,
 * export, encrypt, write. Each step runs only if the one before it succeeded, and a single return
 * code travels through all of them. Plain material lives only in local copies and buffers, which
 * are wiped on failure paths too.
 */
#include "ccryptokeyhelper.h"

#include <cstdio>

#include "cbytebuffer.h"
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "creturncode.h"
#include "csecretfile.h"
#include "secretwipe.h"

namespace
{
constexpr unsigned int kAes256Cbc = 11;
constexpr unsigned char kBlockPadding = 2;
constexpr unsigned int kNotExportable = 1;
constexpr unsigned int kPbkdf2HmacSha1 = 92;
constexpr unsigned int kIterations = 32000;
// Room for the export of an RSA private key.
constexpr unsigned int kExportCapacity = 16384;
} // namespace

int CCryptoKeyHelper::ExportCertKey(CCryptoSession* session, PString fileName, PString first, PString second,
                                    CCryptoKey& key)
{
    CCryptoKey passwordKey;
    int rc = passwordKey.Initialize(0, 0, kAes256Cbc, kBlockPadding, kNotExportable, 0, PString(), PString());
    if (rc != RC_SUCCESS)
    {
        printf("Failed to initialize Key properties for pwd key.ReturnCode:%d\n", rc);
    }
    if (rc == RC_SUCCESS)
    {
        rc = passwordKey.CreatePwdKey(session, first, second, kPbkdf2HmacSha1, kIterations);
        if (rc != RC_SUCCESS)
        {
            printf("Failed to create pwd key. ReturnCode:%d\n", rc);
        }
    }
    // Wiped before rc is examined, so the early return below cannot leave the two texts in memory.
    WipeSecret(first);
    WipeSecret(second);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CKeyProperties properties;
    CByteBuffer plain(kExportCapacity);
    CByteBuffer encrypted;
    rc = key.Export(nullptr, properties, plain);
    if (rc == RC_SUCCESS)
    {
        rc = CCryptoOperation().Encrypt(&passwordKey, plain, encrypted);
    }
    // Runs whether or not export and encryption worked, since a failed call may have filled part
    // of the buffer.
    WipeSecret(plain);
    if (rc == RC_SUCCESS)
    {
        rc = CSecretFile::Write(fileName, encrypted.GetData(), encrypted.GetCount());
    }
    return rc;
}
