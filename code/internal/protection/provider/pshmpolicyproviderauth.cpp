/*
 * Authenticates a user for a policy and records the result in the context's authentication
 * provider. The credentials are split into user and password, the user and policy names are hashed
 * into a lookup key, and that key finds either an existing policy context or the authentication
 * record whose encrypted hash the password is checked against. On success the policy gets an
 * access context linked to the policy context. The verified policy key must already be in place,
 * and the plain password is wiped on each path once it has been copied out of the credentials.
 */
#include "pshmpolicyprovider.h"

#include <cstring>
#include <openssl/crypto.h>
#include <string>

#include "pcryptoctx.h"
#include "pdigest.h"
#include "pshmpolicyprovidercore.h"
#include "pzavshmreader.h"

using namespace zavpolicyinfo;

int P_ShmVerifyPassword(const stP_POLICY_PROVIDER_CTX* context, const char* password, unsigned int length,
                        const unsigned char* hash, unsigned int hashLength, char* msg)
{
    // The length is tested here because it sizes the copy into the key blob below.
    if (context == nullptr || context->m_pPolicyKey == nullptr || password == nullptr || hash == nullptr ||
        context->m_pPolicyKey->m_ui4Length > P_BLOB_MAX)
    {
        return Say(msg, "Null input", -1);
    }
    stP_KEY key{};
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_eIvType = IV_NONE;
    key.m_eChecksumType = CHECKSUM_NONE;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = context->m_pPolicyKey->m_ui4Length;
    std::memcpy(key.m_key.m_abData, context->m_pPolicyKey->m_abKey, key.m_key.m_ui4Length);
    // A 32-byte CBC ciphertext with block padding decrypts to at most 31 bytes, so 64 leave ample
    // room.
    unsigned char record[64] = {};
    unsigned int recordLength = sizeof(record);
    stP_RETURNINFO info{};
    int rc = P_Decrypt(&key, nullptr, 0, hash, hashLength, record, &recordLength, &info);
    // Wiped before rc is looked at, so neither outcome leaves the policy key on the stack.
    OPENSSL_cleanse(&key, sizeof(key));
    if (rc != 1)
    {
        OPENSSL_cleanse(record, sizeof(record));
        return Say(msg, "Failed to decrypt password hash", -1);
    }
    rc = P_VerifyPasswordHash(password, int(length), record, recordLength, &info);
    OPENSSL_cleanse(record, sizeof(record));
    return rc == 1 ? 1 : Say(msg, "Authentication failed", rc);
}

int P_ShmAuthenticate(stP_POLICY_PROVIDER_CTX* context, const char* resource, const char* credentials, char* msg)
{
    Clear(msg);
    if (!Opened(context) || context->m_pPolicyKey == nullptr)
    {
        return NotInitialized(msg);
    }
    if (resource == nullptr || credentials == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    // The first colon splits the text, so "ann:pw:1" gives user "ann" and password "pw:1". Without
    // a colon the whole text is the password and the user is empty.
    const char* colon = std::strchr(credentials, ':');
    const std::string user = colon != nullptr ? std::string(credentials, colon) : std::string();
    std::string password = colon != nullptr ? std::string(colon + 1) : std::string(credentials);
    if (std::strlen(resource) <= 9)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, "Invalid resource URL", -1);
    }
    const std::string policy = resource + 9;
    // The name must leave room for a terminator in the 56-byte record field, so 55 characters is
    // the longest accepted.
    if (policy.size() >= P_POLICYINFO_NAME_SIZE)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, "Resource string too long", -16);
    }
    // User "ann" on policy "HR" hashes "ann@HR"; without a user the text is just "HR".
    const std::string subject = user.empty() ? policy : user + "@" + policy;
    char userKey[P_AUTH_USER_KEY_SIZE] = {};
    unsigned int digestLength = P_SHA1_LENGTH;
    stP_RETURNINFO info{};
    int rc = P_Hash(QID_SHA1, subject.data(), unsigned(subject.size()), reinterpret_cast<unsigned char*>(userKey),
                    &digestLength, &info);
    if (rc != 1)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, info.m_szMessage, rc);
    }
    // Held until the function returns, because the record found below is read directly from the
    // share.
    CUnit unit(&context->m_policyInfo.m_semaphore);
    if (!unit.Held())
    {
        OPENSSL_cleanse(&password[0], password.size());
        return Say(msg, "Failed to get semaphore", 0);
    }
    stP_AUTH_CTX* policyCtx = nullptr;
    stP_AUTH_CTX* access = nullptr;
    // When this user key already has a context, the lookup and password check are skipped and rc
    // is still 1 from P_Hash. A miss writes no text, since msg is not passed.
    if (P_GetAuthenticationCtx(P_AUTH_CTX_POLICY, context->m_pAuthProvider, userKey, &policyCtx, nullptr) != 1)
    {
        const unsigned char* record = nullptr;
        rc = P_ShmLocateAuthentication(context, reinterpret_cast<const unsigned char*>(userKey), &record, nullptr);
        if (rc == -43)
        {
            rc = Corrupt(msg);
        }
        else if (rc != 1)
        {
            // An unknown user gets the same text as a failed password check; a damaged image keeps
            // its own code.
            rc = Say(msg, "Authentication failed", -8);
        }
        else
        {
            // The encrypted hash fills the second half of the 64-byte record, bytes 32 to 63.
            rc = P_ShmVerifyPassword(context, password.c_str(), unsigned(password.size()), record + 32, 32, msg);
        }
        if (rc == 1 && P_SetAuthenticationPolicyCtx(context->m_pAuthProvider, userKey, &policyCtx, nullptr) != 1)
        {
            rc = Say(msg, "Could not register security CTX for this resource", 0);
        }
    }
    OPENSSL_cleanse(&password[0], password.size());
    if (rc != 1)
    {
        return rc;
    }
    // Access is stored by policy name, not by user, so a second user of the same policy reuses the
    // context.
    if (P_GetAuthenticationCtx(P_AUTH_CTX_POLICY_ACCESS, context->m_pAuthProvider, policy.c_str(), &access,
                               nullptr) != 1)
    {
        rc = P_SetAuthenticationPolicyAccessCtx(context->m_pAuthProvider, policy.c_str(), &access, msg);
    }
    if (rc == 1)
    {
        // Set on a reused access context too, so the link follows the latest successful
        // authentication.
        access->m_pGrantedBy = policyCtx;
    }
    return rc;
}
