/*
 * Converts RSA keys between DER and OpenSSL key objects, generates pairs, and encrypts, decrypts,
 * signs and verifies with PKCS#1 v1.5 padding. Each operation builds a short-lived context around
 * the caller's key and releases it on return, so no state is kept between calls. Signing and
 * verifying first hash the data through the same helper, and the digest number must be the same on
 * both sides for a signature to match. Keys handed out belong to the caller, who releases them
 * with piprsaFree.
 */
#include "piprsa.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Lets the unique_ptr release the context on each early return, including a failed setup step.
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Any number other than 43 or 45 gives null, which digest turns into a failure before signing or
// verifying sets up a key context.
const EVP_MD* digestOf(uint32_t digestAlg)
{
    if (digestAlg == 43)
    {
        return EVP_md5();
    }
    if (digestAlg == 45)
    {
        return EVP_sha1();
    }
    return nullptr;
}

// md must have room for EVP_MAX_MD_SIZE bytes; mdLen receives the length really used, 16 for MD5
// and 20 for SHA-1.
bool digest(uint32_t digestAlg, const uint8_t* data, uint32_t len, uint8_t* md, unsigned int* mdLen)
{
    const EVP_MD* type = digestOf(digestAlg);
    return type != nullptr && EVP_Digest(data, len, md, mdLen, type, nullptr) == 1;
}

} // namespace

int piprsaFromDer(uint32_t keyType, const uint8_t* der, uint32_t len, EVP_PKEY** key)
{
    // The decoder advances the pointer it is given, so it works on a copy. *key is written only on
    // success.
    const unsigned char* p = der;
    EVP_PKEY* made = piprsaIsPrivate(keyType) ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len)
                                              : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, len);
    if (made == nullptr)
    {
        return 0;
    }
    *key = made;
    return 1;
}

// Meant for two calls: the first with a null out to learn the size, the second with a buffer of
// that size. When the buffer is short, *len is raised to the needed size, so the caller can
// allocate and retry.
int piprsaToDer(uint32_t keyType, EVP_PKEY* key, uint8_t* out, uint32_t* len)
{
    const bool priv = piprsaIsPrivate(keyType);
    int size = priv ? i2d_PrivateKey(key, nullptr) : i2d_PublicKey(key, nullptr);
    if (size <= 0)
    {
        return 0;
    }
    if (out == nullptr)
    {
        *len = static_cast<uint32_t>(size);
        return 1;
    }
    if (*len < static_cast<uint32_t>(size))
    {
        *len = static_cast<uint32_t>(size);
        return -16;
    }
    // The encoder moves p past the bytes it writes; out itself keeps pointing at the start.
    unsigned char* p = out;
    int written = priv ? i2d_PrivateKey(key, &p) : i2d_PublicKey(key, &p);
    if (written != size)
    {
        return 0;
    }
    *len = static_cast<uint32_t>(size);
    return 1;
}

// Returns 0 when generation or sizing fails and -14 when the public half cannot be built. Both
// outputs are set together at the end, so a failure leaves them untouched and nothing for the
// caller to free.
int piprsaGenerate(uint32_t bits, EVP_PKEY** priv, EVP_PKEY** pub)
{
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (made == nullptr)
    {
        return 0;
    }
    // The public half is a key of its own, made from the modulus and exponent.
    int size = i2d_PublicKey(made, nullptr);
    if (size <= 0)
    {
        EVP_PKEY_free(made);
        return 0;
    }
    // The encoder and the decoder each advance their own pointer, so w and r both start at the
    // beginning of the buffer.
    std::vector<unsigned char> der(static_cast<size_t>(size));
    unsigned char* w = der.data();
    const unsigned char* r = der.data();
    EVP_PKEY* half = nullptr;
    if (i2d_PublicKey(made, &w) == size)
    {
        half = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &r, size);
    }
    if (half == nullptr)
    {
        EVP_PKEY_free(made);
        return -14;
    }
    *priv = made;
    *pub = half;
    return 1;
}

// The length is in bytes: a 2048-bit key gives 256. An unusable key gives 0.
uint32_t piprsaModulusLen(EVP_PKEY* key)
{
    int size = EVP_PKEY_get_size(key);
    return size > 0 ? static_cast<uint32_t>(size) : 0;
}

void piprsaFree(EVP_PKEY* key)
{
    EVP_PKEY_free(key);
}

// The padding takes at least 11 bytes, so a 1024-bit key accepts at most 117 bytes of input, yet
// 128 bytes are written back to data.
int piprsaEncrypt(EVP_PKEY* key, uint8_t* data, uint32_t dataLen)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    {
        return 0;
    }
    // A separate output buffer keeps data unchanged when encryption fails.
    std::vector<unsigned char> out(piprsaModulusLen(key));
    size_t outLen = out.size();
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, data, dataLen) != 1 || outLen != out.size())
    {
        return 0;
    }
    memcpy(data, out.data(), outLen);
    return 1;
}

// On entry *len is the ciphertext length, on success the plaintext length. On failure both data
// and *len stay as they were.
int piprsaDecrypt(EVP_PKEY* key, uint8_t* data, uint32_t* len)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    {
        return 0;
    }
    std::vector<unsigned char> out(piprsaModulusLen(key));
    size_t outLen = out.size();
    int rc = EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, data, *len);
    if (rc == 1)
    {
        memcpy(data, out.data(), outLen);
        *len = static_cast<uint32_t>(outLen);
    }
    // The buffer held plaintext, so it is wiped on success and failure alike before the vector
    // frees it.
    OPENSSL_cleanse(out.data(), out.size());
    return rc == 1 ? 1 : 0;
}

// On entry *sigLen is the room in sig, on success the signature length, which equals the modulus
// length.
int piprsaSign(EVP_PKEY* key, uint32_t digestAlg, const uint8_t* data, uint32_t len, uint8_t* sig,
               uint32_t* sigLen)
{
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (!digest(digestAlg, data, len, md, &mdLen))
    {
        return 0;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // Setting the digest type makes OpenSSL embed its identifier in the padded block and check
    // that mdLen fits it; the data itself is already hashed.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), digestOf(digestAlg)) != 1)
    {
        return 0;
    }
    size_t outLen = *sigLen;
    if (EVP_PKEY_sign(ctx.get(), sig, &outLen, md, mdLen) != 1)
    {
        return 0;
    }
    *sigLen = static_cast<uint32_t>(outLen);
    return 1;
}

// The flag is cleared before any step can fail, so a caller that looks only at it never sees a
// stale match. The return value tells whether the check ran, the flag what it found.
int piprsaVerify(EVP_PKEY* key, uint32_t digestAlg, const uint8_t* data, uint32_t len, const uint8_t* sig,
                 uint32_t sigLen, uint32_t* verified)
{
    *verified = 0;
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (!digest(digestAlg, data, len, md, &mdLen))
    {
        return 0;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), digestOf(digestAlg)) != 1)
    {
        return 0;
    }
    int rc = EVP_PKEY_verify(ctx.get(), sig, sigLen, md, mdLen);
    if (rc == 1)
    {
        *verified = 1;
        return 1;
    }
    // 0: checked and not matching (a bad signature or another digest).
    return rc == 0 ? 1 : 0;
}
