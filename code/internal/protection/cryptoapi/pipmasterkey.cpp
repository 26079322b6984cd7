/*
 * Creates, rebuilds, exports, imports and destroys master keys, and wraps other keys under them.
 * Creation, rebuilding from shares and import from a password blob all end in adoptInnerKey, which
 * cuts the inner key loose from its session and stores it in the caller's context. Export,
 * destruction, wrapping and unwrapping start from that context through holderOf, which refuses one
 * that is empty or of the wrong size. Export and import under a password derive a short-lived key
 * in a session of their own, held by CPasswordKey. A context stays usable until
 * pip4DestroyMasterKey empties it.
 */
#include "pipmasterkey.h"
#include "creturncode.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{

// The size of the pointer held in the context, not of the holder; holderOf uses it to recognize a
// master-key context.
constexpr uint32_t MK_CTX_SIZE = sizeof(stCptKeyNode*);
// The inner key needs both rights: split for the shares written at creation, encrypted for the
// password blob.
constexpr uint32_t INNER_FORMAT = CPT_EXPORT_ENCRYPTED | CPT_EXPORT_SPLIT;
constexpr uint32_t ALG_AES256_CBC = 11;
// Used both for the password blob and for wrapped keys. Padding and the appended IV count towards
// a blob's length, so a change here must be matched by PIP_MASTERKEY_BLOB_LEN.
const stCptEncPar kWrapPar = {ALG_AES256_CBC, CPT_PADDING_PKCS5, CPT_IV_SYSTEM_APPEND, CPT_CHECKSUM_CRC32};

// Null for a context that is missing, empty, of another size or without an inner key; callers
// answer that with RC_INVALID_PARAMETER.
stCptMasterKeyHolder* holderOf(const stCptCtx* mkCtx)
{
    if (mkCtx == nullptr || mkCtx->ui4Size != MK_CTX_SIZE || mkCtx->pvData == nullptr)
    {
        return nullptr;
    }
    auto* holder = static_cast<stCptMasterKeyHolder*>(mkCtx->pvData);
    return holder->pInnerKey != nullptr ? holder : nullptr;
}

// Detaches a finished inner key from its temporary session and puts it in
// the context; the key is destroyed when that fails.
int adoptInnerKey(stCptKeyNode* inner, stCptCtx* mkCtx)
{
    // Must happen before the caller's session closes, because the key has to outlive it.
    inner->pSession = CPT_SSN_DETACHED;
    auto* holder =
        static_cast<stCptMasterKeyHolder*>(cptiMalloc(sizeof(stCptMasterKeyHolder), nullptr, nullptr));
    if (holder == nullptr)
    {
        cptDestroyKey(inner, nullptr, nullptr);
        return RC_OUT_OF_MEMORY;
    }
    holder->pInnerKey = inner;
    // Written only once nothing can fail any more, so a failed call leaves the caller's context as
    // it was.
    mkCtx->ui4Size = MK_CTX_SIZE;
    mkCtx->pvData = holder;
    return RC_SUCCESS;
}

// A temporary session on the node with the password key derived in it;
// both are released on scope exit.
class CPasswordKey
{
public:
    CPasswordKey() = default;
    ~CPasswordKey()
    {
        // The key goes before the session it was derived in.
        if (m_pKey != nullptr)
        {
            cptDestroyKey(m_pKey, nullptr, nullptr);
        }
        if (m_pSession != nullptr)
        {
            cptCloseSession(m_pSession);
        }
    }
    CPasswordKey(const CPasswordKey&) = delete;
    CPasswordKey& operator=(const CPasswordKey&) = delete;

    // To be called once per object: a second call would overwrite the handles that the destructor
    // releases. If the derivation fails, the session stays open until the destructor closes it.
    int Open(stCptProvNode* node, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd, uint32_t pwdLen)
    {
        int rc = cptOpenSession(node, &m_pSession);
        if (rc != RC_SUCCESS)
        {
            m_pSession = nullptr;
            return rc;
        }
        stCptKeyProps props = {};
        props.ui4KeyType = CPT_KEY_AES256;
        props.ui4ExportFormat = CPT_EXPORT_NOTEXPORTABLE;
        // The iteration count is a constant and is not read from the blob, so changing it would
        // make existing password blobs impossible to open.
        const stCptPwdPar par = {CPT_PBE_PKCS5V2, PIP_MASTERKEY_PWD_ITERATIONS};
        rc = cptCreatePwdKey(m_pSession, &props, &par, pwd, pwdLen, salt, saltLen, &m_pKey);
        if (rc != RC_SUCCESS)
        {
            // Keeps the destructor from destroying whatever a failed call left in the pointer.
            m_pKey = nullptr;
        }
        return rc;
    }
    stCptKeyNode* Key() const { return m_pKey; }
    stCptSsnNode* Session() const { return m_pSession; }

private:
    stCptSsnNode* m_pSession = nullptr;
    stCptKeyNode* m_pKey = nullptr;
};

// Makes a random inner key and writes its three shares straight into par. On success the caller
// owns the key.
int createInnerKey(stCptSsnNode* session, stCptMasterKeyPar* par, stCptKeyNode** inner)
{
    stCptKeyProps props = {};
    props.ui4KeyType = CPT_KEY_AES256;
    props.ui4ExportFormat = INNER_FORMAT;
    int rc = cptCreateKey(session, &props, inner);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The lengths go in as the capacity of each buffer and come back as the length written.
    stCptBlob shares[3] = {{CPT_MASTERKEY_SHARE_SIZE, par->aShare1},
                           {CPT_MASTERKEY_SHARE_SIZE, par->aShare2},
                           {CPT_MASTERKEY_SHARE_SIZE, par->aShare3}};
    const stCptExportPar exportPar = {CPT_EXPORT_SPLIT, nullptr, nullptr};
    rc = cptExportKey(*inner, &exportPar, shares, 3);
    if (rc != RC_SUCCESS)
    {
        // A key whose shares were not handed out could never be rebuilt, so it is not kept.
        cptDestroyKey(*inner, nullptr, nullptr);
        *inner = nullptr;
        return rc;
    }
    // One length stands for all the shares; rebuildInnerKey applies it to both shares it reads.
    par->ui4ShareLen = shares[0].ui4Len;
    return RC_SUCCESS;
}

int rebuildInnerKey(stCptSsnNode* session, const stCptMasterKeyPar* par, stCptKeyNode** inner)
{
    // The length comes from the caller, and a larger one would read past the share arrays.
    if (par->ui4ShareLen > CPT_MASTERKEY_SHARE_SIZE)
    {
        return RC_INVALID_PARAMETER;
    }
    // Share 3 is the spare: any two rebuild the key.
    const stCptBlob shares[2] = {{par->ui4ShareLen, const_cast<uint8_t*>(par->aShare1)},
                                 {par->ui4ShareLen, const_cast<uint8_t*>(par->aShare2)}};
    const stCptImportPar importPar = {};
    return cptImportKey(session, shares, 2, &importPar, nullptr, inner);
}

} // namespace

int pip4CreMasterKey(stCptSsnNode* session, stCptMasterKeyPar* par, stCptCtx* mkCtx)
{
    if (par == nullptr || mkCtx == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stCptKeyNode* inner = nullptr;
    int rc;
    switch (par->i4Mode)
    {
    case CPT_MASTERKEY_CREATE:
        rc = createInnerKey(session, par, &inner);
        break;
    case CPT_MASTERKEY_REBUILD:
        rc = rebuildInnerKey(session, par, &inner);
        break;
    // Refused before any key exists, so there is nothing to release.
    default:
        return RC_INVALID_PARAMETER;
    }
    return rc == RC_SUCCESS ? adoptInnerKey(inner, mkCtx) : rc;
}

// Wraps the inner key under a key derived from password and salt. A null out->pData asks only for
// the length, but the password and salt must be valid even then.
int pip4ExportMasterKey(stCptKeyNode* masterKey, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                        uint32_t pwdLen, stCptBlob* out)
{
    if (masterKey == nullptr || salt == nullptr || pwd == nullptr || out == nullptr || saltLen == 0 ||
        pwdLen == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    const stCptMasterKeyHolder* holder = holderOf(&masterKey->keyCtx);
    if (holder == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (out->pData == nullptr)
    {
        out->ui4Len = PIP_MASTERKEY_BLOB_LEN;
        return RC_SUCCESS;
    }
    // A buffer of 128 bytes, for example, gets RC_BUFFER_TOO_SMALL and a length of 129. This comes
    // before the derivation, so a short buffer does not cost its 32000 iterations.
    if (out->ui4Len < PIP_MASTERKEY_BLOB_LEN)
    {
        out->ui4Len = PIP_MASTERKEY_BLOB_LEN;
        return RC_BUFFER_TOO_SMALL;
    }
    CPasswordKey pwdKey;
    int rc = pwdKey.Open(masterKey->pProvNode, salt, saltLen, pwd, pwdLen);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const stCptExportPar exportPar = {CPT_EXPORT_ENCRYPTED, pwdKey.Key(), &kWrapPar};
    return cptExportKey(holder->pInnerKey, &exportPar, out, 1);
}

// Reverses pip4ExportMasterKey, with the same password and salt. The blob must have exactly the
// exported length; mkCtx is written only on success.
int pip4ImportMasterKey(stCptProvNode* node, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                        uint32_t pwdLen, const stCptBlob* in, stCptCtx* mkCtx)
{
    if (salt == nullptr || pwd == nullptr || in == nullptr || in->pData == nullptr || mkCtx == nullptr ||
        saltLen == 0 || pwdLen == 0 || in->ui4Len != PIP_MASTERKEY_BLOB_LEN)
    {
        return RC_INVALID_PARAMETER;
    }
    CPasswordKey pwdKey;
    int rc = pwdKey.Open(node, salt, saltLen, pwd, pwdLen);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stCptImportPar importPar = {};
    importPar.pUnwrapKey = pwdKey.Key();
    stCptKeyNode* inner = nullptr;
    rc = cptImportKey(pwdKey.Session(), in, 1, &importPar, nullptr, &inner);
    if (rc == RC_DATA_INTEGRITY_FAILED)
    {
        // Padding or checksum that do not check: another password or salt.
        return RC_CRYPTO_LOGIN_FAILED;
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The blob opened, but a key of another type cannot serve as an inner key.
    if (inner->props.ui4KeyType != CPT_KEY_AES256)
    {
        inner->pSession = CPT_SSN_DETACHED;
        cptDestroyKey(inner, nullptr, nullptr);
        return RC_INVALID_KEY_DATA;
    }
    // Detaches the key before pwdKey goes out of scope and closes the session it was imported in.
    return adoptInnerKey(inner, mkCtx);
}

// If the inner key cannot be destroyed, the context is left intact and the call can be repeated.
int pip4DestroyMasterKey(stCptCtx* mkCtx, const char*)
{
    stCptMasterKeyHolder* holder = holderOf(mkCtx);
    if (holder == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = cptDestroyKey(holder->pInnerKey, nullptr, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    OPENSSL_cleanse(holder, sizeof(*holder));
    cptiFree(holder, nullptr, nullptr);
    // With the context emptied, holderOf refuses it, so a second destroy returns
    // RC_INVALID_PARAMETER.
    mkCtx->ui4Size = 0;
    mkCtx->pvData = nullptr;
    return RC_SUCCESS;
}

// Wraps the value of key under the inner key in two steps: ask for the value's length, then fetch
// and wrap it.
int pip4WrapMasterKey(stCptCtx* mkCtx, stCptKeyNode* key, stCptBlob* out)
{
    const stCptMasterKeyHolder* holder = holderOf(mkCtx);
    if (holder == nullptr || key == nullptr || out == nullptr || key->pProvNode == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The key's own provider gives its value (the software provider's slot
    // for its keys), so that no other provider's context is misread.
    const stCptFuncs* funcs = key->pProvNode->pFuncs;
    uint32_t len = 0;
    int rc = funcs->ExpKeyValue(key, nullptr, &len);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // A length query needs only the size of the value, so the key itself is never fetched.
    if (out->pData == nullptr)
    {
        return cptiWrapKeyValue(nullptr, len, &key->props, nullptr, holder->pInnerKey, &kWrapPar,
                                CPT_EXPORT_ENCRYPTED, out);
    }
    // A value of length 0 still gets one byte, so a null result can only mean that memory ran out.
    auto* value = static_cast<uint8_t*>(cptiMalloc(len ? len : 1, nullptr, nullptr));
    if (value == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // The second call may report a different length; the wrap uses that one, while the wipe below
    // covers the whole buffer.
    uint32_t got = len;
    rc = funcs->ExpKeyValue(key, value, &got);
    if (rc == RC_SUCCESS)
    {
        rc = cptiWrapKeyValue(value, got, &key->props, nullptr, holder->pInnerKey, &kWrapPar,
                              CPT_EXPORT_ENCRYPTED, out);
    }
    // The buffer holds the key in the clear and is wiped whether or not the fetch and the wrap
    // succeeded.
    OPENSSL_cleanse(value, len);
    cptiFree(value, nullptr, nullptr);
    return rc;
}

int pip4UnwrapMasterKey(stCptSsnNode*, stCptCtx* mkCtx, stCptBlob* blob, stCptKeyProps* props)
{
    const stCptMasterKeyHolder* holder = holderOf(mkCtx);
    if (holder == nullptr || props == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // No split information: a share cannot pass for a wrapped key.
    return cptiUnwrapKeyValue(holder->pInnerKey, blob, props, nullptr);
}
