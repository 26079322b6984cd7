/*
 * Builds, rebuilds and frees the key context that a temp cache keeps for one data element.
 * GetDataElementProperties copies the element's policy record, and CreateContext turns such a
 * record into a context: it loads the key, makes the cipher contexts through CreateCxt and hands
 * the result to SetKeyCtx. ZavBlockCipher adds a block cipher later, when one is first asked for.
 * Whatever replaces or clears a key must also drop that block cipher, because it keeps a schedule
 * of the old key.
 */
#include "zavkeycontext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "ppolicybuilder.h"
#include "preturninfo.h"
#include "pzavshmreader.h"
#include "zavaudit.h"
#include "zavtempcache.h"

namespace
{

int LoadKey(stZAV_PROVIDER* provider, unsigned int keyId, stP_KEY* key, stZAV_ACTION_RESULT* result,
            char* message, unsigned int slot, unsigned int index, const char* expectedName)
{
    // Set to the failure code up front so that the early returns carry it; only the end of the
    // function changes it to granted.
    result->m_ui4LogReturnCode = ZAV_LRC_KEY_NOT_LOADED;
    if (slot >= ZAV_CACHE_SLOTS)
    {
        P_setInfoMessage("Failed to load data encryption key - Cache is full", message);
        return -16;
    }
    // A key that already has a length is kept, and the share is not read at all.
    if (key->m_key.m_ui4Length == 0)
    {
        const auto* header = static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare);
        // A republished policy may hold other data elements at this index.
        bool sameElement = header != nullptr && index < header->m_ui4DataElementCount;
        if (sameElement && expectedName != nullptr && expectedName[0] != '\0')
        {
            stP_DATAELEMENT_KEY record;
            sameElement = P_PolicyShmCopy(provider->m_pPolicyShare, ZavPolicyImageSize(provider),
                                          uint64_t(header->m_ui4DataElementOffset) +
                                              uint64_t(index) * P_DATAELEMENT_RECORD_SIZE,
                                          &record, sizeof(record)) &&
                          P_PolicyShmNameEquals(record.m_szName, expectedName, P_DATAELEMENT_NAME_SIZE);
        }
        stP_RETURNINFO info{};
        // An index that no longer fits the element is reported as -8, the same as a missing key,
        // rather than exporting another element's key.
        const int rc = !sameElement
                           ? -8
                           : P_ExportKeyFromSHM(provider->m_pPolicyShare, ZavPolicyImageSize(provider), index,
                                                keyId, key, &info);
        if (rc != 1)
        {
            // Wiping also zeroes the length, so a later call with this record tries the export
            // again.
            OPENSSL_cleanse(key, sizeof(*key));
            P_setInfoMessage(rc == -8 ? "Failed to load data encryption key - No such key"
                                      : "Failed to load data encryption key - Internal error",
                             message);
            return rc;
        }
    }
    result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
    return 1;
}

// For algorithms 0 and 120, CreateContext skips both LoadKey and CreateCxt: the cipher contexts
// stay null and the log code is left as it was.
bool NeedsKey(int algorithm)
{
    return algorithm != 0 && algorithm != 120;
}

// Frees whatever the context holds: a digest context has a library context
// but no key, and must not leak.
void Free(stP_CRYPTO_CTX* ctx)
{
    P_CleanupCryptoCtx(ctx);
}

unsigned int KeyBytesFor(CFpeBlockCipher::eCipher cipher)
{
    return cipher == CFpeBlockCipher::AES128 ? 16 : cipher == CFpeBlockCipher::AES256 ? 32 : 24;
}

} // namespace

size_t ZavPolicyImageSize(const stZAV_PROVIDER* provider)
{
    if (provider == nullptr || provider->m_pPolicyShare == nullptr)
        return 0;
    if (provider->m_policyShm.m_ui4Size != 0)
        return provider->m_policyShm.m_ui4Size;
    // A handed-in share: its image is no larger than the header says.
    const auto* header = static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare);
    // The cap stops an overlarge total in the header from stretching the readable range past
    // P_POLICY_SHM_SIZE.
    return std::min<size_t>(header->m_ui4TotalSize, P_POLICY_SHM_SIZE);
}

bool ZavCtxHoldsKey(const stP_CRYPTO_CTX& ctx)
{
    // The cipher's own key length, not the context's: asking the context
    // goes through a parameter look-up on every call.
    if (ctx.m_pCipherCtx == nullptr)
        return false;
    // The pointer is borrowed from the context and must not be freed; it is null when no cipher
    // has been set there.
    const EVP_CIPHER* cipher = EVP_CIPHER_CTX_get0_cipher(ctx.m_pCipherCtx);
    return cipher != nullptr && EVP_CIPHER_get_key_length(cipher) > 0;
}

void ZavFreeBlockCipher(stZAV_KEY_CONTEXT* context)
{
    if (context == nullptr)
        return;
    delete context->m_pBlockCipher; // frees and wipes the key schedule
    context->m_pBlockCipher = nullptr;
}

// Asking for another cipher re-keys the same object, so a pointer returned earlier changes with
// it; do not hold two ciphers of one context at once.
CFpeBlockCipher* ZavBlockCipher(stZAV_KEY_CONTEXT* context, CFpeBlockCipher::eCipher cipher, char* message)
{
    if (context == nullptr)
        return nullptr;
    CFpeBlockCipher* held = context->m_pBlockCipher;
    // Only the cipher is compared, not the key, which is why CreateCxt frees the block cipher when
    // the key changes.
    if (held != nullptr && held->BlockLength() != 0 && held->Cipher() == cipher)
        return held;
    // Init gets no key length, so a short key has to be stopped here: 16 bytes pass for AES-128
    // but not for AES-256, which needs 32. A block cipher already held for another cipher survives
    // this failure.
    if (context->m_key.m_key.m_ui4Length < KeyBytesFor(cipher))
    {
        P_setInfoMessage("Failed to set encrypt key", message);
        return nullptr;
    }
    if (held == nullptr)
    {
        held = new (std::nothrow) CFpeBlockCipher();
        if (held == nullptr)
        {
            P_setInfoMessage("Out of memory!", message);
            return nullptr;
        }
        context->m_pBlockCipher = held;
    }
    stP_RETURNINFO info{};
    if (held->Init(cipher, context->m_key.m_key.m_abData, &info) != 1)
    {
        ZavFreeBlockCipher(context);
        P_setInfoMessage(info.m_szMessage, message);
        return nullptr;
    }
    return held;
}

int ClearKeyContext(stZAV_TEMP_CACHE* temp, char* message)
{
    if (temp == nullptr)
        return -1;
    stZAV_KEY_CONTEXT& context = temp->m_keyCtx;
    ZavFreeBlockCipher(&context);
    // Both clean-ups run before std::min compares their results, so a failure of the first does
    // not skip the second.
    const int rc = std::min(P_CleanupCryptoCtx(&context.m_encrypt), P_CleanupCryptoCtx(&context.m_decrypt));
    if (rc != 1)
    {
        P_setInfoMessage("Failed to context keys", message);
        return rc;
    }
    // The wipe zeroes the pointers too, so what they own has to be freed before it.
    OPENSSL_cleanse(&context, sizeof(context));
    return 1;
}

// The key may be the context's own m_key, as in CreateContext, because nothing here wipes it. On
// failure neither cipher context is left behind.
int CreateCxt(unsigned int action, stZAV_KEY_CONTEXT* context, const stP_KEY* key)
{
    if (context == nullptr || key == nullptr)
        return -1;
    Free(&context->m_encrypt);
    Free(&context->m_decrypt);
    ZavFreeBlockCipher(context); // keyed with the key being replaced
    int rc = 1;
    if (action != ZAV_ACTION_UNPROTECT)
        rc = P_CreateCryptoCtx(key, 1, nullptr, 0, &context->m_encrypt, nullptr);
    if (action != ZAV_ACTION_PROTECT && rc == 1)
        rc = P_CreateCryptoCtx(key, 0, nullptr, 0, &context->m_decrypt, nullptr);
    if (rc != 1)
    {
        Free(&context->m_encrypt);
        Free(&context->m_decrypt);
    }
    return rc;
}

// Works on a local context and reaches the temp cache only through SetKeyCtx, so a failure leaves
// the cache's present context alone. The temp cache's position and data element id must already be
// set, since LoadKey uses them.
int CreateContext(stZAV_PROVIDER* provider, unsigned int action, const stP_DATAELEMENT_KEY* dataElement,
                  stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message)
{
    if (provider == nullptr || dataElement == nullptr || result == nullptr || temp == nullptr)
        return -1;
    stZAV_KEY_CONTEXT context{};
    stP_KEY key{};
    context.m_ui4CurrentKeyId = dataElement->m_ui4CurrentKeyId;
    context.m_ui4AlphabetFormat = dataElement->m_ui4AlphabetFormat;
    context.m_ui4KeyIdFormat = dataElement->m_ui4CipherFormat;
    // The context starts zeroed and the last byte is never written, so the name stays terminated
    // even when it fills the field.
    std::memcpy(context.m_szDataElementName, dataElement->m_szName,
                strnlen(dataElement->m_szName, P_DATAELEMENT_NAME_SIZE - 1));
    std::memcpy(context.m_szTokenElementName, dataElement->m_szTokenName,
                strnlen(dataElement->m_szTokenName, P_DATAELEMENT_NAME_SIZE - 1));
    const bool needsKey = NeedsKey(dataElement->m_i4Algorithm);
    if (needsKey)
    {
        const int rc = LoadKey(provider, dataElement->m_ui4CurrentKeyId, &key, result, message,
                               temp->m_ui4CachePos, temp->m_ui4DataElementId, context.m_szDataElementName);
        if (rc != 1)
            return rc;
    }
    // Assigned after LoadKey so that the record's settings win over anything the export wrote to
    // these fields.
    key.m_eChecksumType = static_cast<eP_CHECKSUM_TYPE>(dataElement->m_ui1ChecksumType);
    key.m_eIvType = static_cast<eP_IV_TYPE>(dataElement->m_ui1IvType);
    key.m_ePaddingType = static_cast<eP_PADDING_TYPE>(dataElement->m_ui1PaddingType);
    key.m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(dataElement->m_i4Algorithm);
    key.m_ui4KeyId = dataElement->m_ui4CurrentKeyId;
    context.m_key = key;
    OPENSSL_cleanse(&key, sizeof(key));
    if (needsKey)
    {
        const int rc = CreateCxt(action, &context, &context.m_key);
        if (rc != 1)
        {
            // CreateCxt has already freed the cipher contexts, which leaves just the key bytes to
            // wipe.
            OPENSSL_cleanse(&context, sizeof(context));
            return rc;
        }
    }
    SetKeyCtx(temp, &context);
    // Wiped but not freed: the cipher contexts now belong to the temp cache.
    OPENSSL_cleanse(&context, sizeof(context));
    return 1;
}

int LoadDataElementKeyFromShmem(stZAV_PROVIDER* provider, unsigned int keyId, stP_KEY* key,
                                stZAV_ACTION_RESULT* result, char* message, const stZAV_TEMP_CACHE* temp)
{
    if (provider == nullptr || key == nullptr || result == nullptr || temp == nullptr)
        return -1;
    // The name comes from the cached context; while that is empty, only the index is checked
    // against the element count.
    return LoadKey(provider, keyId, key, result, message, temp->m_ui4CachePos, temp->m_ui4DataElementId,
                   temp->m_keyCtx.m_szDataElementName);
}

int GetDataElementProperties(stZAV_PROVIDER* provider, const stZAV_REQUEST* request,
                             stP_DATAELEMENT_KEY* dataElement)
{
    if (provider == nullptr || request == nullptr || dataElement == nullptr)
        return -1;
    char name[P_DATAELEMENT_NAME_SIZE] = {};
    std::memcpy(name, request->m_szDataElementName,
                strnlen(request->m_szDataElementName, P_DATAELEMENT_NAME_SIZE - 1));
    char user[ZAV_USER_NAME_SIZE] = {};
    std::memcpy(user, request->m_szUserName, strnlen(request->m_szUserName, ZAV_USER_NAME_SIZE - 1));
    const unsigned char* record = nullptr;
    unsigned int index = 0;
    const int rc = zavGetTarget(provider->m_pPolicyShare, user, name, &record, &index);
    // Copied only on success, so dataElement is unchanged otherwise, and the caller keeps no
    // pointer from the look-up.
    if (rc == 1)
        std::memcpy(dataElement, record, sizeof(*dataElement));
    return rc;
}
