/*
 * Computes keyed digests in two ways that share the key copy and the digest choice fixed at
 * construction. The streaming way keeps an EVP_MAC context from HmacInit until HmacFinal; a null
 * context pointer means that nothing is running, and updates and finals are then refused. The
 * one-shot way goes through HMAC() and neither reads nor changes a streaming computation in
 * progress.
 */
#include "chmac.h"

#include "creturncode.h"
#include "secretwipe.h"

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <cstring>

namespace
{
// Fetched once for the process; the MAC method is immutable and shared.
EVP_MAC* HmacMethod()
{
    // The static is filled on the first call, and a failed fetch stays null, so HmacInit then
    // fails for the rest of the process.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return mac;
}

// The first letter decides because the constructor stores "SHA1", "MD5" or null and nothing else.
const EVP_MD* DigestOf(const char* name)
{
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return name == nullptr ? nullptr : (name[0] == 'S' ? sha1 : md5);
}

// OpenSSL treats a null key as "no key"; an empty key still needs a pointer.
const unsigned char* KeyBytes(const CByteBuffer& key)
{
    static const unsigned char empty = 0;
    return key.GetCount() > 0 ? key.GetData() : &empty;
}

const unsigned char* DataBytes(const unsigned char* data)
{
    static const unsigned char empty = 0;
    return data != nullptr ? data : &empty;
}
} // namespace

CHmac::CHmac(eP_CRYPTO_ALGORITHM algorithm, const CByteBuffer& key)
    : m_eAlgorithm(algorithm), m_pszDigest(nullptr), m_ui4Length(0), m_clKey(key), m_pCtx(nullptr)
{
    // Any other algorithm leaves the digest name null, which is what HmacInit and Hmac test before
    // they work.
    if (algorithm == QID_SHA1_HMAC)
    {
        m_pszDigest = "SHA1";
        m_ui4Length = 20;
    }
    else if (algorithm == QID_MD5_HMAC)
    {
        m_pszDigest = "MD5";
        m_ui4Length = 16;
    }
}

CHmac::CHmac(const CHmac& other)
    : m_eAlgorithm(other.m_eAlgorithm), m_pszDigest(other.m_pszDigest), m_ui4Length(other.m_ui4Length),
      m_clKey(other.m_clKey), m_pCtx(nullptr)
{
}

CHmac& CHmac::operator=(const CHmac& other)
{
    // Without this check, self-assignment would wipe the key that is about to be copied.
    if (this != &other)
    {
        ReleaseContext();
        m_eAlgorithm = other.m_eAlgorithm;
        m_pszDigest = other.m_pszDigest;
        m_ui4Length = other.m_ui4Length;
        // The old key is overwritten first, since the assignment itself need not clear the bytes
        // it replaces.
        WipeSecret(m_clKey);
        m_clKey = other.m_clKey;
    }
    return *this;
}

CHmac::~CHmac()
{
    ReleaseContext();
    WipeSecret(m_clKey);
}

void CHmac::ReleaseContext()
{
    // Freeing null is a no-op in OpenSSL; resetting the pointer prevents a second free.
    EVP_MAC_CTX_free(m_pCtx);
    m_pCtx = nullptr;
}

int CHmac::HmacInit()
{
    ReleaseContext();
    if (m_pszDigest == nullptr || HmacMethod() == nullptr)
    {
        return RC_FAILED;
    }
    m_pCtx = EVP_MAC_CTX_new(HmacMethod());
    if (m_pCtx == nullptr)
    {
        return RC_FAILED;
    }
    // The length 0 makes OpenSSL measure the digest name with strlen.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(m_pszDigest), 0),
        OSSL_PARAM_construct_end()};
    // A context that failed to take its key is dropped, so a following HmacUpdate is refused.
    if (EVP_MAC_init(m_pCtx, KeyBytes(m_clKey), m_clKey.GetCount(), params) != 1)
    {
        ReleaseContext();
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int CHmac::HmacUpdate(const unsigned char* data, unsigned int length)
{
    if (m_pCtx == nullptr || (data == nullptr && length > 0))
    {
        return RC_FAILED;
    }
    return EVP_MAC_update(m_pCtx, DataBytes(data), length) == 1 ? RC_SUCCESS : RC_FAILED;
}

int CHmac::HmacUpdate(const PString& text)
{
    return HmacUpdate(reinterpret_cast<const unsigned char*>(text.c_str()), text.size());
}

int CHmac::HmacUpdate(const CByteBuffer& data)
{
    return HmacUpdate(data.GetData(), data.GetCount());
}

int CHmac::HmacFinal(CByteBuffer& out)
{
    if (m_pCtx == nullptr)
    {
        return RC_FAILED;
    }
    int rc = RC_BUFFER_TOO_SMALL;
    // A short buffer still reaches the release below, so a retry has to begin again at HmacInit.
    if (out.GetData() != nullptr && out.GetCapacity() >= m_ui4Length)
    {
        size_t written = 0;
        rc = EVP_MAC_final(m_pCtx, out.GetData(), &written, out.GetCapacity()) == 1 ? RC_SUCCESS : RC_FAILED;
        if (rc == RC_SUCCESS)
        {
            out.SetCount(static_cast<unsigned int>(written));
        }
    }
    ReleaseContext();
    return rc;
}

int CHmac::Hmac(const unsigned char* data, unsigned int length, CByteBuffer& out) const
{
    const EVP_MD* md = DigestOf(m_pszDigest);
    if (md == nullptr || (data == nullptr && length > 0))
    {
        return RC_FAILED;
    }
    if (out.GetData() == nullptr || out.GetCapacity() < m_ui4Length)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    // The digest goes to a local array first, so out changes only once HMAC has succeeded.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    if (HMAC(md, KeyBytes(m_clKey), static_cast<int>(m_clKey.GetCount()), DataBytes(data), length, digest,
             &written) == nullptr)
    {
        return RC_FAILED;
    }
    memcpy(out.GetData(), digest, written);
    out.SetCount(written);
    OPENSSL_cleanse(digest, sizeof(digest));
    return RC_SUCCESS;
}

int CHmac::Hmac(const CByteBuffer& data, CByteBuffer& out) const
{
    return Hmac(data.GetData(), data.GetCount(), out);
}
