#include "cfpeblockcipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "creturncode.h"
#include "pcryptoutil.h"

namespace
{

// Fetched once per process: an implicit fetch per init costs more than the
// blocks it would encrypt.
const EVP_CIPHER* ecbCipher(CFpeBlockCipher::eCipher cipher)
{
    static EVP_CIPHER* const s_ciphers[] = {
        EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr),
    };
    return s_ciphers[cipher];
}

} // namespace

CFpeBlockCipher::~CFpeBlockCipher()
{
    Clear();
}

void CFpeBlockCipher::Forget()
{
    if (!m_bRemembered)
    {
        return; // nothing was kept: a cipher made for one value pays nothing
    }
    OPENSSL_cleanse(m_abRememberedIn, sizeof(m_abRememberedIn));
    OPENSSL_cleanse(m_abRememberedOut, sizeof(m_abRememberedOut));
    m_bRemembered = false;
}

void CFpeBlockCipher::Clear()
{
    EVP_CIPHER_CTX_free(m_pCtx); // wipes the key schedule
    m_pCtx = nullptr;
    m_uBlockLength = 0;
    Forget();
}

int CFpeBlockCipher::Init(eCipher cipher, const unsigned char* key, stP_RETURNINFO* msg)
{
    if (m_pCtx == nullptr)
    {
        m_pCtx = EVP_CIPHER_CTX_new();
        if (m_pCtx == nullptr)
        {
            P_cryptoSetMsg(msg, "Out of memory!");
            return RC_OUT_OF_MEMORY;
        }
    }
    Forget(); // made under the old key
    const EVP_CIPHER* c = ecbCipher(cipher);
    if (c == nullptr || EVP_EncryptInit_ex2(m_pCtx, c, key, nullptr, nullptr) != 1)
    {
        m_uBlockLength = 0;
        P_cryptoSetMsg(msg, "Failed to set encrypt key");
        return RC_ENCRYPT_FAILED;
    }
    // Only whole blocks are ever passed and no final is run, so the padding
    // setting never applies; setting it costs a parameter lookup per call.
    m_uBlockLength = cipher == DES3 ? 8 : 16;
    m_eCipher = cipher;
    return RC_SUCCESS;
}

int CFpeBlockCipher::CheckBlockKey(const stP_KEY* key, eCipher cipher, stP_RETURNINFO* msg)
{
    if (key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const int settings = P_cryptoCheckKeySettings(key, cipher == DES3, true, msg);
    if (settings != RC_SUCCESS)
    {
        return settings;
    }
    if (key->m_ePaddingType == PADDING_PKCS5 || key->m_eIvType == IV_SYSTEM_APPEND)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    return RC_SUCCESS;
}

bool CFpeBlockCipher::AesCipherFor(eP_CRYPTO_ALGORITHM algorithm, eCipher* cipher)
{
    switch (algorithm)
    {
    case QID_AES128_CBC:
    case QID_AES128_ECB:
        *cipher = AES128;
        return true;
    case QID_AES256_CBC:
    case QID_AES256_ECB:
        *cipher = AES256;
        return true;
    default:
        return false;
    }
}
