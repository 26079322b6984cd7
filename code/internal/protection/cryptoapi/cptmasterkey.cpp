/*
 * Checks arguments and manages the handles of master keys, while the cipher work goes through the
 * node's pFuncs table. Creating and importing both allocate a zeroed handle, let the provider fill
 * its keyCtx and write the caller's pointer only on success; on failure the handle is wiped and
 * freed. Creation also opens a temporary session, which is seeded before the provider uses it and
 * closed whether or not the key was made. Splitting exports the inner key found through the
 * context.
 */
#include "cptmasterkey.h"
#include "creturncode.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{

// Given to imported keys only; cptCreateMasterKey starts its handle with format 0.
constexpr uint32_t IMPORTED_FORMAT = CPT_EXPORT_ENCRYPTED | CPT_EXPORT_SPLIT;

stCptKeyNode* allocMasterKey(stCptProvNode* node, uint32_t exportFormat)
{
    auto* key = static_cast<stCptKeyNode*>(cptiMalloc(sizeof(stCptKeyNode), nullptr, nullptr));
    if (key != nullptr)
    {
        // Zeroing leaves keyCtx empty, so cptiMasterInnerKey returns null for a handle that the
        // provider has not filled.
        memset(key, 0, sizeof(*key));
        key->i4IsMasterKey = 1;
        key->pProvNode = node;
        key->props.ui4KeyType = (node->ui4ProvType == CPT_PIP) ? CPT_KEY_AES256 : CPT_KEY_DES3;
        key->props.ui4ExportFormat = exportFormat;
    }
    return key;
}

void freeMasterKey(stCptKeyNode* key)
{
    // Wipes and frees the handle alone, not what keyCtx points to, so it suits only a handle whose
    // provider call failed.
    OPENSSL_cleanse(key, sizeof(*key));
    cptiFree(key, nullptr, nullptr);
}

} // namespace

stCptKeyNode* cptiMasterInnerKey(const stCptKeyNode* masterKey)
{
    // The size test recognises a context that carries a stCptMasterKeyHolder; the cast below
    // depends on it.
    if (masterKey == nullptr || masterKey->i4IsMasterKey != 1 ||
        masterKey->keyCtx.ui4Size != sizeof(stCptKeyNode*) || masterKey->keyCtx.pvData == nullptr)
    {
        return nullptr;
    }
    return static_cast<const stCptMasterKeyHolder*>(masterKey->keyCtx.pvData)->pInnerKey;
}

int cptCreateMasterKey(stCptProvNode* node, stCptMasterKeyPar* par, stCptKeyNode** masterKey)
{
    if (node == nullptr || par == nullptr || masterKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stCptSsnNode* session = nullptr;
    int rc = cptOpenSession(node, &session);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Mode 2 runs the slow poll only while the process is unseeded, so the first key can take
    // longer than later ones.
    rc = cptiSeedRandom(&session->ssnCtx, 2, node->pFuncs->SeedRandom);
    stCptKeyNode* made = nullptr;
    if (rc == RC_SUCCESS)
    {
        made = allocMasterKey(node, 0);
        rc = (made != nullptr) ? node->pFuncs->CreMasterKey(session, par, &made->keyCtx) : RC_OUT_OF_MEMORY;
    }
    if (rc == RC_SUCCESS)
    {
        *masterKey = made;
    }
    else if (made != nullptr)
    {
        freeMasterKey(made);
    }
    // The inner key no longer refers to the session.
    cptCloseSession(session);
    return rc;
}

int cptExportMasterKey(stCptKeyNode* masterKey, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                       uint32_t pwdLen, stCptBlob* out)
{
    if (masterKey == nullptr || salt == nullptr || pwd == nullptr || out == nullptr ||
        masterKey->i4IsMasterKey != 1)
    {
        return RC_INVALID_PARAMETER;
    }
    if (masterKey->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    return masterKey->pProvNode->pFuncs->ExportMasterKey(masterKey, salt, saltLen, pwd, pwdLen, out);
}

int cptImportMasterKey(stCptProvNode* node, const uint8_t* salt, uint32_t saltLen, const uint8_t* pwd,
                       uint32_t pwdLen, const stCptBlob* in, stCptKeyNode** masterKey)
{
    if (node == nullptr || salt == nullptr || pwd == nullptr || in == nullptr || masterKey == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    stCptKeyNode* made = allocMasterKey(node, IMPORTED_FORMAT);
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    int rc = node->pFuncs->ImportMasterKey(node, salt, saltLen, pwd, pwdLen, in, &made->keyCtx);
    if (rc != RC_SUCCESS)
    {
        freeMasterKey(made);
        return rc;
    }
    *masterKey = made;
    return RC_SUCCESS;
}

int cptSplitKey(stCptKeyNode* masterKey, const stCptExportPar* par, stCptBlob* blobs, uint32_t count)
{
    // Null handles and ordinary keys are refused here as well, because the lookup returns null for
    // both.
    stCptKeyNode* inner = cptiMasterInnerKey(masterKey);
    if (inner == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return cptExportKey(inner, par, blobs, count);
}
