/*
 * Recovers the policy key from the policy-info header, checks the header's signature with it, and
 * uses the kept key for later HMACs. P_ShmInitializePolicyCrypto unscrambles the key, has
 * P_ShmCreatePolicySignature compute the HMAC over the signed bytes, and stores the key in the
 * context when the result equals the stored signature. P_ShmHashValue therefore needs a successful
 * initialization first. Temporary copies of the key are wiped before each function returns.
 */
#include "pshmpolicyprovider.h"

#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <vector>

#include "pdigest.h"
#include "pscramble.h"
#include "pshmpolicyprovidercore.h"

using namespace zavpolicyinfo;

namespace
{
// The signed bytes run from 32 to 159, up to the end of the 160-byte header, and cover the
// scrambled key and the table words from 96 on. The signature itself takes bytes 8 to 27, outside
// that range, and the key length word follows at 28.
constexpr unsigned int kSignedOffset = 32;
constexpr unsigned int kSignedLength = 128;
constexpr unsigned int kSignatureOffset = 8;
constexpr unsigned int kMaxScrambledKey = 64; // the key area ends at 96
} // namespace

int P_ShmCreatePolicySignature(const stP_POLICY_PROVIDER_CTX* context, const stP_BLOB* key, unsigned char* out,
                               char* msg)
{
    if (context == nullptr || context->m_pPolicyInfoHeader == nullptr || key == nullptr || out == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    if (InfoSize(context) < kSignedOffset + kSignedLength)
    {
        return Corrupt(msg);
    }
    unsigned int length = P_SHA1_LENGTH;
    stP_RETURNINFO info{};
    const int rc = P_HMAC(key, QID_SHA1_HMAC, kSignedLength, context->m_pPolicyInfoHeader + kSignedOffset,
                          &length, out, &info);
    return rc == 1 ? 1 : Say(msg, info.m_szMessage, rc);
}

int P_ShmInitializePolicyCrypto(stP_POLICY_PROVIDER_CTX* context, const stP_AUTH_CTX* /*authContext*/, char* msg)
{
    if (context == nullptr || context->m_pAuthProvider == nullptr || context->m_pPolicyInfoHeader == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    const unsigned char* info = context->m_pPolicyInfoHeader;
    const uint32_t scrambledLength = Word(info + 28);
    if (InfoSize(context) < P_POLICYINFO_HEADER_SIZE || scrambledLength > kMaxScrambledKey)
    {
        return Corrupt(msg);
    }
    stP_BLOB key{};
    // Holds the buffer's capacity going in and the key's length coming out.
    unsigned int keyLength = sizeof(key.m_abData);
    int rc = P_PersistentUnscramble(info + kSignedOffset, int(scrambledLength), key.m_abData, &keyLength);
    if (rc != 1)
    {
        OPENSSL_cleanse(&key, sizeof(key));
        return Say(msg, "Failed to unscramble policy key", rc);
    }
    key.m_ui4Length = keyLength;
    unsigned char signature[P_SHA1_LENGTH] = {};
    rc = P_ShmCreatePolicySignature(context, &key, signature, msg);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of the signature matched.
    if (rc == 1 && CRYPTO_memcmp(signature, info + kSignatureOffset, sizeof(signature)) != 0)
    {
        rc = Say(msg, "Failed to verify policy signature", 0);
    }
    if (rc == 1)
    {
        // The context owns this copy, and P_ShmClosePolicyProvider wipes and deletes it. It is
        // created after the signature check, so a key pointer set here means a verified key.
        auto* kept = new (std::nothrow) stP_POLICY_KEY();
        if (kept == nullptr)
        {
            rc = Say(msg, "Failed to allocate memory for the policy key", -14);
        }
        else
        {
            kept->m_ui4Length = key.m_ui4Length;
            std::memcpy(kept->m_abKey, key.m_abData, key.m_ui4Length);
            context->m_pPolicyKey = kept;
        }
    }
    OPENSSL_cleanse(&key, sizeof(key));
    return rc;
}

int P_ShmHashValue(const stP_POLICY_PROVIDER_CTX* context, const void* data, unsigned int length,
                   unsigned char* out, unsigned int* outLength, char* msg)
{
    // A zero *outLength counts as missing input and gives -1, while 1 to 19 reach the size check
    // below and give -16.
    if (context == nullptr || data == nullptr || out == nullptr || outLength == nullptr || *outLength == 0 ||
        context->m_pPolicyKey == nullptr)
    {
        return Say(msg, "Null input", -1);
    }
    if (context->m_pPolicyKey->m_ui4Length > P_BLOB_MAX)
    {
        return Say(msg, "The key for signing is too big", -16);
    }
    if (*outLength < P_SHA1_LENGTH)
    {
        return Say(msg, "Buffer too small!", -16);
    }
    // P_HMAC takes a stP_BLOB, so the kept key is copied into one; the length check above keeps
    // that copy within bounds.
    stP_BLOB key{};
    key.m_ui4Length = context->m_pPolicyKey->m_ui4Length;
    std::memcpy(key.m_abData, context->m_pPolicyKey->m_abKey, key.m_ui4Length);
    stP_RETURNINFO info{};
    const int rc = P_HMAC(&key, QID_SHA1_HMAC, length, data, outLength, out, &info);
    OPENSSL_cleanse(&key, sizeof(key));
    return rc == 1 ? 1 : Say(msg, info.m_szMessage, rc);
}
