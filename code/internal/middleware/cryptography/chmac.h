#pragma once

#include "cbytebuffer.h"
#include "palgorithm.h"
#include "pstring.h"

#include <openssl/evp.h>

// Keyed HMAC over OpenSSL: 46 HMAC-SHA1 (20 bytes), 47 HMAC-MD5 (16 bytes).
// Init, any number of Updates, Final; Final ends the computation and the
// object can start again. Results are OpenSSL's (1 success, 0 failure); an
// object made with another algorithm fails every call with 0, and an output
// buffer below the HMAC's length gives -16. The key copy is wiped when the
// object goes; a copy takes the algorithm and key, never a running context.
class CHmac
{
public:
    CHmac(eP_CRYPTO_ALGORITHM algorithm, const CByteBuffer& key);
    CHmac(const CHmac& other);
    CHmac& operator=(const CHmac& other);
    virtual ~CHmac();

    int HmacInit();
    int HmacUpdate(const unsigned char* data, unsigned int length);
    int HmacUpdate(const PString& text);
    int HmacUpdate(const CByteBuffer& data);
    // Writes into out's storage and sets its count; the context is released
    // whatever the result.
    int HmacFinal(CByteBuffer& out);

    // One call without a context; out is untouched on failure.
    int Hmac(const unsigned char* data, unsigned int length, CByteBuffer& out) const;
    int Hmac(const CByteBuffer& data, CByteBuffer& out) const;

private:
    void ReleaseContext();

    eP_CRYPTO_ALGORITHM m_eAlgorithm;
    const char* m_pszDigest; // null for an unsupported algorithm
    unsigned int m_ui4Length;
    CByteBuffer m_clKey;
    EVP_MAC_CTX* m_pCtx;
};
