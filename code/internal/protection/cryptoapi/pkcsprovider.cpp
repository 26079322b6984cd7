/*
 * Offers a PKCS#11 token as a crypto provider through the pkcsCptFuncs table. pkcsInitProvider
 * opens the module, logs in and stores a record in the provider context; pkcsOpenSession builds
 * sessions from that record, and the random functions work on a session. Contexts carry a tag in
 * ui4Size, which the lookups check before they hand out the record. Close sessions before their
 * provider, as they copy its function list pointer without counting as module users. pkcsInitHSM
 * stands apart: it opens the module for itself, sets up a token and closes everything again.
 */
#include "creturncode.h"
#include "pkcs.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{

// The pkcsNo functions fill table slots, so a caller gets RC_NOT_SUPPORTED instead of calling
// through a null pointer. They ignore their arguments, so output parameters keep their old values.
int pkcsNoCreMasterKey(stCptSsnNode*, stCptMasterKeyPar*, stCptCtx*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoExportMasterKey(stCptKeyNode*, const uint8_t*, uint32_t, const uint8_t*, uint32_t, stCptBlob*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoImportMasterKey(stCptProvNode*, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                          const stCptBlob*, stCptCtx*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoDestroyMasterKey(stCptCtx*, const char*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoWrapMasterKey(stCptCtx*, stCptKeyNode*, stCptBlob*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoUnwrapMasterKey(stCptSsnNode*, stCptCtx*, stCptBlob*, stCptKeyProps*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoCreateKeyPair(stCptCtx*, stCptCtx*, stCptCtx*, const stCptKeyProps*, const stCptKeyProps*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoCreatePwdKey(stCptSsnNode*, uint32_t, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                       const stCptKeyProps*, stCptCtx*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoCryptInit(stCptKeyNode*, uint32_t, const stCptEncPar*, stCptBlob*, stCptCtx*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoCryptUpdate(stCptCtx*, uint8_t*, uint32_t)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoCryptFinish(stCptCtx*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoSign(stCptKeyNode*, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*)
{
    return RC_NOT_SUPPORTED;
}
int pkcsNoVerify(stCptKeyNode*, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t*)
{
    return RC_NOT_SUPPORTED;
}
// Token initialisation takes its own arguments and runs through cptInitHSM.
int pkcsInitHSMSlot()
{
    return RC_NOT_SUPPORTED;
}

// ui4Size holds a tag here, not a length. A null context, a wrong tag and a missing record all
// give null, and so does a closed context, because closing clears both fields.
template <typename T> T* recordOf(const stCptCtx* ctx, uint32_t tag)
{
    if (ctx == nullptr || ctx->ui4Size != tag || ctx->pvData == nullptr)
    {
        return nullptr;
    }
    return static_cast<T*>(ctx->pvData);
}

// PKCS#11 requires CKF_SERIAL_SESSION on every open. The read-write flag is needed for the CKU_SO
// login in pkcsInitHSM, which a read-only session would refuse.
int openRwSession(CK_FUNCTION_LIST* funcs, CK_SLOT_ID slot, CK_SESSION_HANDLE* session)
{
    return pkcsiMapRv(
        funcs->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, session));
}

// PKCS#11 token labels have a fixed width, are padded with blanks and carry no terminator.
constexpr size_t kTokenLabelSize = 32;
// With more filled slots than this, C_GetSlotList answers CKR_BUFFER_TOO_SMALL and pkcsInitHSM
// stops before it touches a token.
constexpr CK_ULONG kMaxSlots = 128;

} // namespace

// Filled by position, so the order must follow the fields of stCptFuncs. The compiler notices a
// swap only when the two signatures differ.
const stCptFuncs pkcsCptFuncs = {
    pkcsInitProvider,    pkcsCloseProvider,     pkcsOpenSession,        pkcsCloseSession,
    pkcsNoCreMasterKey,  pkcsNoExportMasterKey, pkcsNoImportMasterKey,  pkcsNoDestroyMasterKey,
    pkcsNoWrapMasterKey, pkcsNoUnwrapMasterKey, pkcsExpKeyValue,        pkcsLoadKeyLabel,
    pkcsSetKeyValue,     pkcsNoCreateKeyPair,   pkcsNoCreatePwdKey,     pkcsDestroyKey,
    pkcsSeedRandom,      pkcsGenRandomBytes,    pkcsSupportedAlgorithm, pkcsEncrypt,
    pkcsDecrypt,         pkcsNoCryptInit,       pkcsNoCryptUpdate,      pkcsNoCryptFinish,
    pkcsNoSign,          pkcsNoVerify,          pkcsInitHSMSlot,
};

// Ids 1 and 11 lead to the same mechanism, so a row can be found from its id but not uniquely from
// its mechanism.
const stPkcsAlgRow pkcsAlgTable[PKCS_ALG_COUNT] = {
    {31, 8, CKM_DES3_CBC},
    {1, 16, CKM_AES_CBC},
    {11, 16, CKM_AES_CBC},
};

// Both AES rows share CKK_AES and differ only in length, which is why the lookup by PKCS#11 type
// also takes the key length.
const stPkcsKeyRow pkcsKeyTable[PKCS_KEY_COUNT] = {
    {CPT_KEY_DES3, 24, CKK_DES3, CKM_DES3_KEY_GEN},
    {CPT_KEY_AES128, 16, CKK_AES, CKM_AES_KEY_GEN},
    {CPT_KEY_AES256, 32, CKK_AES, CKM_AES_KEY_GEN},
};

const stPkcsAlgRow* pkcsiFindAlg(uint32_t algId)
{
    for (const stPkcsAlgRow& row : pkcsAlgTable)
    {
        if (row.ui4AlgId == algId)
        {
            return &row;
        }
    }
    return nullptr;
}

const stPkcsKeyRow* pkcsiFindKeyType(uint32_t keyType)
{
    for (const stPkcsKeyRow& row : pkcsKeyTable)
    {
        if (row.ui4KeyType == keyType)
        {
            return &row;
        }
    }
    return nullptr;
}

// CKK_AES with 16 bytes gives the CPT_KEY_AES128 row and with 32 bytes the CPT_KEY_AES256 row;
// CKK_AES with 24 bytes matches nothing and gives null.
const stPkcsKeyRow* pkcsiFindP11KeyType(CK_KEY_TYPE p11Type, uint32_t keyLen)
{
    for (const stPkcsKeyRow& row : pkcsKeyTable)
    {
        if (row.ulKeyType == p11Type && row.ui4KeyLen == keyLen)
        {
            return &row;
        }
    }
    return nullptr;
}

stPkcsProvCtx* pkcsiProvCtx(const stCptCtx* ctx)
{
    return recordOf<stPkcsProvCtx>(ctx, PKCS_PROV_CTX_TAG);
}

stPkcsSsnCtx* pkcsiSsnCtx(const stCptCtx* ctx)
{
    return recordOf<stPkcsSsnCtx>(ctx, PKCS_OBJ_CTX_TAG);
}

// Session and key contexts carry the same tag, so the check cannot tell them apart; the caller
// must pass the right kind.
stPkcsKeyCtx* pkcsiKeyCtx(const stCptCtx* ctx)
{
    return recordOf<stPkcsKeyCtx>(ctx, PKCS_OBJ_CTX_TAG);
}

// provParams is itself a tagged context whose pvData points to the real parameters. provCtx is
// written only on success, so a failed call leaves it as it was.
int pkcsInitProvider(const void* provParams, stCptCtx* provCtx)
{
    const auto* pair = static_cast<const stCptCtx*>(provParams);
    if (pair == nullptr || provCtx == nullptr || pair->ui4Size != PKCS_PROV_CTX_TAG ||
        pair->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const auto* params = static_cast<const stPkcsProvParams*>(pair->pvData);
    if (params->pszModulePath == nullptr || params->pPin == nullptr || params->i4PinLen < 0)
    {
        return RC_INVALID_PARAMETER;
    }
    stPkcsModuleRef module = {nullptr, nullptr};
    int rc = pkcsiOpenModule(params->pszModulePath, &module, nullptr, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CK_FUNCTION_LIST* funcs = module.pFuncs;
    // The configured slot is a signed number; it is kept sign-extended.
    const CK_SLOT_ID slot = static_cast<CK_SLOT_ID>(static_cast<int64_t>(params->i4SlotId));
    // Stays invalid if the open fails, which tells the clean-up below whether there is a session
    // to close.
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rc = openRwSession(funcs, slot, &session);
    if (rc == RC_SUCCESS)
    {
        // PKCS#11 keeps the login per application and token, not per session. Another provider on
        // the same token may therefore have logged in already, and that counts as success.
        const CK_RV rv = funcs->C_Login(session, CKU_USER, const_cast<CK_UTF8CHAR*>(params->pPin),
                                        static_cast<CK_ULONG>(params->i4PinLen));
        // A wrong PIN gets its own code here; pkcsiMapRv would turn it into
        // RC_CRYPTO_LOGIN_FAILED.
        if (rv == CKR_PIN_INCORRECT)
        {
            rc = RC_LOGIN_FAILED;
        }
        else if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
        {
            rc = pkcsiMapRv(rv);
        }
    }
    stPkcsProvCtx* record = nullptr;
    if (rc == RC_SUCCESS)
    {
        record = static_cast<stPkcsProvCtx*>(cptiMalloc(sizeof(stPkcsProvCtx), nullptr, nullptr));
        if (record == nullptr)
        {
            rc = RC_OUT_OF_MEMORY;
        }
    }
    // Undoes the steps in reverse: the session goes first, since closing the module may finalise
    // it and make the handle useless.
    if (rc != RC_SUCCESS)
    {
        if (session != CK_INVALID_HANDLE)
        {
            funcs->C_CloseSession(session);
        }
        pkcsiCloseModule(&module);
        return rc;
    }
    record->ulSlotId = slot;
    record->pFuncs = funcs;
    record->pvModule = module.pvModule;
    // Kept open for the life of the provider. Closing an application's last session on a token
    // logs it out, so this one keeps the login alive for sessions opened later.
    record->hLoginSession = session;
    provCtx->ui4Size = PKCS_PROV_CTX_TAG;
    provCtx->pvData = record;
    return RC_SUCCESS;
}

// The record is released and the context cleared even when a step fails, so the call cannot be
// repeated to retry.
int pkcsCloseProvider(stCptCtx* provCtx)
{
    stPkcsProvCtx* record = pkcsiProvCtx(provCtx);
    if (record == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int closed = pkcsiMapRv(record->pFuncs->C_CloseSession(record->hLoginSession));
    // Rebuilds the reference that pkcsiOpenModule filled in, so that this close matches that open.
    stPkcsModuleRef module = {record->pvModule, record->pFuncs};
    const int finalised = pkcsiCloseModule(&module);
    OPENSSL_cleanse(record, sizeof(*record));
    cptiFree(record, nullptr, nullptr);
    provCtx->ui4Size = 0;
    provCtx->pvData = nullptr;
    // A failure to close the module outranks a failure to close the session.
    return finalised != RC_SUCCESS ? finalised : closed;
}

// Relies on the provider's login, so it does none of its own.
int pkcsOpenSession(stCptCtx* provCtx, stCptCtx* ssnCtx)
{
    stPkcsProvCtx* prov = pkcsiProvCtx(provCtx);
    if (prov == nullptr || ssnCtx == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Allocated before the session is opened, so running out of memory leaves no session to close.
    auto* record = static_cast<stPkcsSsnCtx*>(cptiMalloc(sizeof(stPkcsSsnCtx), nullptr, nullptr));
    if (record == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    const int rc = openRwSession(prov->pFuncs, prov->ulSlotId, &session);
    if (rc != RC_SUCCESS)
    {
        cptiFree(record, nullptr, nullptr);
        return rc;
    }
    record->ulSlotId = prov->ulSlotId;
    record->hSession = session;
    record->pFuncs = prov->pFuncs;
    ssnCtx->ui4Size = PKCS_OBJ_CTX_TAG;
    ssnCtx->pvData = record;
    return RC_SUCCESS;
}

// The record is freed whatever the module answers; the result only tells whether the session
// closed properly.
int pkcsCloseSession(stCptCtx* ssnCtx)
{
    stPkcsSsnCtx* record = pkcsiSsnCtx(ssnCtx);
    if (record == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int rc = pkcsiMapRv(record->pFuncs->C_CloseSession(record->hSession));
    cptiFree(record, nullptr, nullptr);
    ssnCtx->ui4Size = 0;
    ssnCtx->pvData = nullptr;
    return rc;
}

int pkcsSeedRandom(void* ssnCtx, const uint8_t* bytes, uint32_t count)
{
    stPkcsSsnCtx* record = pkcsiSsnCtx(static_cast<stCptCtx*>(ssnCtx));
    if (record == nullptr || bytes == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // A token that takes no seed answers with a code that pkcsiMapRv does not list, so the caller
    // sees RC_FAILED.
    return pkcsiMapRv(record->pFuncs->C_SeedRandom(record->hSession, const_cast<CK_BYTE*>(bytes), count));
}

int pkcsGenRandomBytes(void* ssnCtx, uint8_t* buf, uint32_t count)
{
    stPkcsSsnCtx* record = pkcsiSsnCtx(static_cast<stCptCtx*>(ssnCtx));
    if (record == nullptr || buf == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return pkcsiMapRv(record->pFuncs->C_GenerateRandom(record->hSession, buf, count));
}

// Answers from pkcsAlgTable without asking the token. An unknown id is no error: the call succeeds
// and the flag is 0.
int pkcsSupportedAlgorithm(stCptCtx* provCtx, uint32_t algId, uint32_t* flag)
{
    if (pkcsiProvCtx(provCtx) == nullptr || flag == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *flag = pkcsiFindAlg(algId) != nullptr ? 1 : 0;
    return RC_SUCCESS;
}

// Sets up the token in one slot: refuses a label already in use, initialises the token, then logs
// in as security officer to set the user PIN.
int pkcsInitHSM(const char* modulePath, const void*, uint32_t slotId, const char* label, uint32_t,
                const uint8_t* soPin, uint32_t soPinLen, const uint8_t* userPin, uint32_t userPinLen)
{
    if (modulePath == nullptr || label == nullptr || soPin == nullptr || userPin == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // A longer label would be cut and could then match another token's.
    const size_t labelLen = strnlen(label, kTokenLabelSize + 1);
    if (labelLen > kTokenLabelSize)
    {
        return RC_INVALID_PARAMETER;
    }
    // Brought to the form in which tokens report their label, so that memcmp can compare all 32
    // bytes: "abc" becomes those three letters and 29 blanks.
    CK_UTF8CHAR padded[kTokenLabelSize];
    memset(padded, ' ', sizeof(padded));
    memcpy(padded, label, labelLen);

    stPkcsModuleRef module = {nullptr, nullptr};
    int rc = pkcsiOpenModule(modulePath, &module, nullptr, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CK_FUNCTION_LIST* funcs = module.pFuncs;
    CK_SLOT_ID slots[kMaxSlots];
    CK_ULONG slotCount = kMaxSlots;
    // CK_TRUE limits the list to slots that hold a token. On return slotCount is the number of
    // slots filled in.
    rc = pkcsiMapRv(funcs->C_GetSlotList(CK_TRUE, slots, &slotCount));
    int remembered = RC_SUCCESS;
    for (CK_ULONG i = 0; rc == RC_SUCCESS && i < slotCount; ++i)
    {
        CK_TOKEN_INFO token;
        const CK_RV rv = funcs->C_GetTokenInfo(slots[i], &token);
        if (rv != CKR_OK)
        {
            // Remembered rather than returned at once, so a duplicate label found in a later slot
            // still gives RC_ALREADY_EXISTS. Without a duplicate the error stops the work, as the
            // unread label might be the same one.
            remembered = pkcsiMapRv(rv);
        }
        else if (memcmp(token.label, padded, sizeof(padded)) == 0)
        {
            rc = RC_ALREADY_EXISTS;
        }
    }
    if (rc == RC_SUCCESS)
    {
        rc = remembered;
    }
    // Initialising destroys the objects on the token, so it comes after the label check. PKCS#11
    // also refuses it while a session is open on that token, so the session is opened afterwards.
    if (rc == RC_SUCCESS &&
        funcs->C_InitToken(slotId, const_cast<CK_UTF8CHAR*>(soPin), soPinLen, padded) != CKR_OK)
    {
        rc = RC_FAILED;
    }
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (rc == RC_SUCCESS)
    {
        rc = openRwSession(funcs, slotId, &session);
    }
    if (rc == RC_SUCCESS)
    {
        // C_InitPIN works only in a read-write session with the security officer logged in.
        const CK_RV rv = funcs->C_Login(session, CKU_SO, const_cast<CK_UTF8CHAR*>(soPin), soPinLen);
        if ((rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) ||
            funcs->C_InitPIN(session, const_cast<CK_UTF8CHAR*>(userPin), userPinLen) != CKR_OK)
        {
            rc = RC_FAILED;
        }
    }
    if (session != CK_INVALID_HANDLE)
    {
        funcs->C_CloseSession(session);
    }
    // Its result is dropped, so rc keeps telling how the set-up itself went.
    pkcsiCloseModule(&module);
    return rc;
}
