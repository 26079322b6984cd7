#include "pipaes.h"

#include <openssl/evp.h>

#include <memory>

namespace
{

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Fetched once for the process; index by CFB and key size.
const EVP_CIPHER* cipherFor(bool cfb, uint32_t keyLen)
{
    static EVP_CIPHER* const table[2][3] = {
        {EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr), EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr),
         EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)},
        {EVP_CIPHER_fetch(nullptr, "AES-128-CFB", nullptr), EVP_CIPHER_fetch(nullptr, "AES-192-CFB", nullptr),
         EVP_CIPHER_fetch(nullptr, "AES-256-CFB", nullptr)},
    };
    const int size = keyLen == 16 ? 0 : keyLen == 24 ? 1 : keyLen == 32 ? 2 : -1;
    return size < 0 ? nullptr : table[cfb ? 1 : 0][size];
}

} // namespace

int pipaesCrypt(bool cfb, const uint8_t* key, uint32_t keyLen, int encrypt, uint8_t* iv, uint8_t* data,
                uint32_t len)
{
    const EVP_CIPHER* cipher = cipherFor(cfb, keyLen);
    // One context per thread, reset by every keying.
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !ctx)
    {
        return 0;
    }
    // Binding a cipher makes the provider's context anew; rekeying does not.
    thread_local const EVP_CIPHER* bound = nullptr;
    const EVP_CIPHER* bind = (bound == cipher) ? nullptr : cipher;
    // Whole blocks only: without padding a decryption holds nothing back. The
    // setting stays with the bound cipher's context.
    bool ok = EVP_CipherInit_ex2(ctx.get(), bind, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              (bind == nullptr || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1);
    // After a failure the next call binds again.
    bound = ok ? cipher : nullptr;
    int out = 0;
    ok = ok && EVP_CipherUpdate(ctx.get(), data, &out, data, static_cast<int>(len)) == 1 &&
         static_cast<uint32_t>(out) == len && EVP_CIPHER_CTX_get_updated_iv(ctx.get(), iv, 16) == 1;
    // Leave no key schedule behind in the reused context: rekey with zeros,
    // cheaper than freeing and making the provider's context again.
    static const uint8_t zeroKey[32] = {};
    if (bound != nullptr &&
        EVP_CipherInit_ex2(ctx.get(), nullptr, zeroKey, nullptr, encrypt ? 1 : 0, nullptr) != 1)
    {
        EVP_CIPHER_CTX_reset(ctx.get());
        bound = nullptr;
    }
    return ok ? 1 : 0;
}
