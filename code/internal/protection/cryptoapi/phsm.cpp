/*
 * Wraps one logged-in PKCS#11 session in a handle and runs label-addressed operations on it.
 * P_hsmOpen builds the handle in stages (module, session, login), and release() undoes whatever
 * stages were reached, for both a failed open and P_hsmClose. The operations on an open handle
 * start with checkHandle, and those that need an existing object or a free label go through
 * P_hsmGetObjectHandle, so labels and not object handles identify things between calls. PKCS#11
 * permits one active search or cipher operation of a kind per session, so each must be finished
 * before the next begins.
 */
#include "phsm.h"

#include "creturncode.h"
#include "pcryptoctx.h"
#include "pkcs.h"
#include "psystem.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// AES block size in bytes, which is also the required IV length and the largest amount of padding
// that encryption can add.
constexpr unsigned int kBlock = 16;
// Length in bytes of the keys P_hsmCreateKey generates, that is AES-256.
constexpr CK_ULONG kAesKeyLen = 32;

// Passes the code through, so a caller can report and return in one statement. Only the message
// text is written to info; a null info drops the text but keeps the code.
int fail(stP_RETURNINFO* info, int code, const char* text)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return code;
}

// The common table without the attribute-type entry of the provider.
int mapRv(CK_RV rv)
{
    return rv == CKR_ATTRIBUTE_TYPE_INVALID ? RC_FAILED : pkcsiMapRv(rv);
}

// After RC_SUCCESS the caller may dereference m_pSession without another test. The function list
// inside it is not tested here; P_hsmOpen fills it before it hands the handle out.
int checkHandle(const stP_HSM* handle, stP_RETURNINFO* info)
{
    if (handle == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    if (handle->m_pSession == nullptr || handle->m_ui4Tag != P_HSM_VALID_TAG)
    {
        return fail(info, RC_INVALID_PARAMETER, "Internal error - invalid context.");
    }
    return RC_SUCCESS;
}

// Takes a fully or partly opened handle, because P_hsmOpen calls it from its failure exits too.
// The order matters: the session is closed while the function list is still usable, then the
// module goes, then the memory. There is no C_Logout, since that would end the login for all
// sessions this process has on the token.
void release(stP_HSM* handle)
{
    stP_HSM_SESSION* state = handle->m_pSession;
    if (state != nullptr)
    {
        if (state->m_pFuncs != nullptr)
        {
            // Still CK_INVALID_HANDLE when opening failed before or during C_OpenSession; then
            // there is nothing to close.
            if (state->m_hSession != CK_INVALID_HANDLE)
            {
                state->m_pFuncs->C_CloseSession(state->m_hSession);
            }
            stPkcsModuleRef module = {state->m_pvModule, state->m_pFuncs};
            pkcsiCloseModule(&module);
        }
        else
        {
            P_unloadLoadModule(&state->m_pvModule, nullptr);
        }
        OPENSSL_cleanse(state, sizeof(*state));
        free(state);
    }
    // m_config holds the PIN in clear, so the memory is wiped before it returns to the heap.
    // OPENSSL_cleanse is used because a plain memset just before free may be optimised away.
    OPENSSL_cleanse(handle, sizeof(*handle));
    free(handle);
}

// Returns null for a step without a text of its own; P_hsmOpen then returns the code without
// writing a message over what info holds.
const char* openStepText(ePkcsOpenStep step)
{
    switch (step)
    {
    case PKCS_STEP_FUNCTION_LIST:
        return "Failed to initialize HSM module - Function C_GetFunctionList failed.";
    case PKCS_STEP_INITIALIZE:
        return "Failed to initialize HSM module - Function C_Initialize failed.";
    case PKCS_STEP_GET_INFO:
        return "Failed to initialize HSM module - Function C_GetInfo failed.";
    case PKCS_STEP_VERSION:
        return "Failed to initialize HSM module - cryptoki major version not supported.";
    default:
        return nullptr;
    }
}

// Stores the pointer, not a copy, so the value must stay alive until the PKCS#11 call that uses
// the template has returned. The cast is needed because CK_ATTRIBUTE has a non-const pointer; the
// templates built here are input that the module only reads.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t len)
{
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(len)};
}

// Attributes take an address, so the two boolean values need storage. CK_BBOOL is one byte, hence
// the length 1 wherever these are used.
CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;

bool isEmpty(const char* text)
{
    return text == nullptr || text[0] == 0;
}

} // namespace

// Config is copied, so the caller may wipe or reuse its own copy afterwards. Each stage is
// recorded in state as soon as it succeeds, which is how release() knows what to undo when a later
// stage fails.
int P_hsmOpen(const stP_HSM_CONFIG* config, stP_HSM** handle, stP_RETURNINFO* info)
{
    if (config == nullptr || handle == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    *handle = nullptr;
    // Zeroed memory lets release() see null module pointers if opening stops early.
    auto* made = static_cast<stP_HSM*>(calloc(1, sizeof(stP_HSM)));
    auto* state = static_cast<stP_HSM_SESSION*>(calloc(1, sizeof(stP_HSM_SESSION)));
    if (made == nullptr || state == nullptr)
    {
        // Either allocation may have succeeded alone; free accepts null for the other. release()
        // cannot be used yet because the two are not linked.
        free(made);
        free(state);
        return fail(info, RC_OUT_OF_MEMORY, CReturnCode::Text(RC_OUT_OF_MEMORY));
    }
    made->m_config = *config;
    // Both texts end inside their fields whatever the caller left there.
    made->m_config.m_szModulePath[P_HSM_TEXT_SIZE - 1] = 0;
    made->m_config.m_szUserPin[P_HSM_TEXT_SIZE - 1] = 0;
    made->m_pSession = state;
    made->m_ui4Tag = P_HSM_VALID_TAG;
    state->m_hSession = CK_INVALID_HANDLE;

    stPkcsModuleRef module = {nullptr, nullptr};
    ePkcsOpenStep step = PKCS_STEP_NONE;
    int rc = pkcsiOpenModule(made->m_config.m_szModulePath, &module, &step, info);
    if (rc != RC_SUCCESS)
    {
        release(made);
        // An unsupported version gets its own code in place of the one from pkcsiOpenModule; the
        // other steps keep theirs.
        if (step == PKCS_STEP_VERSION)
        {
            rc = RC_NOT_SUPPORTED;
        }
        const char* text = openStepText(step);
        return text != nullptr ? fail(info, rc, text) : rc;
    }
    // Stored before the session is opened, so that a failing C_OpenSession still leads release()
    // to close the module.
    state->m_pvModule = module.pvModule;
    state->m_pFuncs = module.pFuncs;
    CK_FUNCTION_LIST* f = module.pFuncs;
    const CK_SLOT_ID slot = made->m_config.m_ui4SlotId;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // PKCS#11 requires CKF_SERIAL_SESSION. The read-write flag is needed because keys and data
    // objects are later created and destroyed on the token, which a read-only session refuses. The
    // two nulls mean no notification callback.
    CK_RV rv = f->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK)
    {
        release(made);
        return fail(info, mapRv(rv),
                    "HSM session could not be opened. Please check your configuration, such as slotID.");
    }
    // Stored before the login, so that a rejected PIN still gets its session closed.
    state->m_hSession = session;
    rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(made->m_config.m_szUserPin),
                    static_cast<CK_ULONG>(strlen(made->m_config.m_szUserPin)));
    // The login state belongs to the whole process: the crypto library's
    // provider on the same token may have logged the user in already.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
    {
        release(made);
        return fail(info, mapRv(rv), "Login failed. Please check the user password.");
    }
    state->m_ulSlotId = slot;
    *handle = made;
    return RC_SUCCESS;
}

// A null *handle counts as already closed, so a second call with the same variable succeeds
// without doing anything. A handle that fails the tag or session test is left untouched and not
// freed.
int P_hsmClose(stP_HSM** handle, stP_RETURNINFO* info)
{
    if (handle == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    if (*handle == nullptr)
    {
        return RC_SUCCESS;
    }
    if ((*handle)->m_ui4Tag != P_HSM_VALID_TAG || (*handle)->m_pSession == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    release(*handle);
    *handle = nullptr;
    return RC_SUCCESS;
}

// Finds the single token object with this class and exact label. *object is written only on
// success. Several matches are an error and not a choice of the first, because PKCS#11 does not
// make labels unique and the order of results is up to the token.
int P_hsmGetObjectHandle(const stP_HSM_SESSION* state, CK_OBJECT_CLASS objectClass, const char* label,
                         CK_OBJECT_HANDLE* object, stP_RETURNINFO* info)
{
    if (state == nullptr || state->m_pFuncs == nullptr || label == nullptr || object == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    // CKA_TOKEN limits the match to persistent objects, leaving out session objects. The label
    // length excludes the terminating zero, just as when P_hsmCreateKey and P_hsmWriteDataObject
    // store it.
    CK_ATTRIBUTE search[] = {
        attr(CKA_CLASS, &objectClass, sizeof(objectClass)),
        attr(CKA_TOKEN, &kTrue, 1),
        attr(CKA_LABEL, label, strlen(label)),
    };
    CK_FUNCTION_LIST* f = state->m_pFuncs;
    CK_RV rv = f->C_FindObjectsInit(state->m_hSession, search, 3);
    if (rv != CKR_OK)
    {
        f->C_FindObjectsFinal(state->m_hSession);
        return fail(info, mapRv(rv), "Search for object label failed (C_FindObjectsInit failed).");
    }
    // Two results already prove a duplicate, so a small fixed array is enough and no loop over
    // further results is needed. With two objects of one label, count is 2 and the result is
    // RC_FAILED.
    CK_OBJECT_HANDLE found[3];
    CK_ULONG count = 0;
    rv = f->C_FindObjects(state->m_hSession, found, 3, &count);
    // Ends the search before the result is examined, so every exit below leaves the session free.
    // A search left active would make the next C_FindObjectsInit fail.
    f->C_FindObjectsFinal(state->m_hSession);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), "Search for object label failed (C_FindObjects failed).");
    }
    if (count == 0)
    {
        return fail(info, RC_CRYPTO_OBJECT_DOES_NOT_EXIST, "The specified object label could not be found.");
    }
    if (count > 1)
    {
        return fail(info, RC_FAILED, "Multiple objects with the same label was found. Expected only one.");
    }
    *object = found[0];
    return RC_SUCCESS;
}

// Checks sizes, pads when encrypting, finds the key, and then runs a single-part init and crypt
// pair. When decrypting, out must hold the whole input length, although the plaintext is shorter
// once the padding is gone.
int P_hsmDoCrypto(stP_HSM* handle, const char* keyLabel, const unsigned char* iv, unsigned int ivLength,
                  const unsigned char* data, unsigned int dataLength, unsigned char* out,
                  unsigned int* outLength, int direction, stP_RETURNINFO* info)
{
    int rc = checkHandle(handle, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Null data is accepted with length 0: encrypting nothing still yields one block of 16 padding
    // bytes.
    if (isEmpty(keyLabel) || (data == nullptr && dataLength != 0) || outLength == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    // ivLength matters only when an IV is given; with a null iv it is ignored.
    if (iv != nullptr && ivLength != kBlock)
    {
        return fail(info, RC_DATA_LENGTH_INVALID, "Provided IV buffer is not the correct size.");
    }
    // Any direction other than 1 decrypts.
    const bool encrypt = (direction == 1);
    const char* cryptText = encrypt ? "Failed to perform HSM crypto operation (C_Encrypt failed)."
                                    : "Failed to perform HSM crypto operation (C_Decrypt failed).";
    // CBC output is the padded length when encrypting and at most the input
    // when decrypting. Sizing and capacity are settled here: a module that
    // answers a size query or a short buffer keeps its operation open.
    if (encrypt && dataLength > UINT32_MAX - kBlock)
    {
        return fail(info, RC_DATA_LENGTH_INVALID, cryptText);
    }
    // Rounds up to the next block and adds a full one when the input is already aligned: 20 bytes
    // give (1 + 1) * 16 = 32, and 32 bytes give (2 + 1) * 16 = 48.
    const unsigned int needed = encrypt ? (dataLength / kBlock + 1) * kBlock : dataLength;
    if (out == nullptr || *outLength < needed)
    {
        *outLength = needed;
        return fail(info, RC_BUFFER_TOO_SMALL,
                    out == nullptr ? CReturnCode::Text(RC_BUFFER_TOO_SMALL) : cryptText);
    }
    // The padded copy is made before the module is asked, so that no
    // failure here leaves an operation open.
    std::vector<unsigned char> padded;
    unsigned int paddedLen = dataLength;
    if (encrypt)
    {
        try
        {
            // One extra block is room for the largest padding, which P_AddPadding writes in place
            // behind the data while raising paddedLen.
            padded.resize(static_cast<size_t>(dataLength) + kBlock);
        }
        catch (...)
        {
            return fail(info, RC_OUT_OF_MEMORY, CReturnCode::Text(RC_OUT_OF_MEMORY));
        }
        // Skipped for empty input, where data may be null; memcpy must not get a null pointer even
        // for zero bytes.
        if (dataLength != 0)
        {
            memcpy(padded.data(), data, dataLength);
        }
        rc = P_AddPadding(QID_AES256_CBC, &paddedLen, padded.data(), nullptr);
        if (rc != RC_SUCCESS)
        {
            OPENSSL_cleanse(padded.data(), padded.size());
            return fail(info, rc, "Failed to add padding");
        }
    }
    const stP_HSM_SESSION* state = handle->m_pSession;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // A failed lookup is kept in rc and not returned at once, because the padded plaintext must
    // first be wiped further down.
    rc = P_hsmGetObjectHandle(state, CKO_SECRET_KEY, keyLabel, &key, info);
    unsigned char ivBytes[kBlock] = {};
    if (iv != nullptr)
    {
        memcpy(ivBytes, iv, kBlock);
    }
    // The mechanism without module-side padding, which is why padding is added and removed in this
    // function. It points at ivBytes, so that array must live through init and crypt.
    CK_MECHANISM mech = {CKM_AES_CBC, ivBytes, kBlock};
    CK_FUNCTION_LIST* f = state->m_pFuncs;
    CK_RV rv = CKR_OK;
    if (rc == RC_SUCCESS)
    {
        rv = encrypt ? f->C_EncryptInit(state->m_hSession, &mech, key)
                     : f->C_DecryptInit(state->m_hSession, &mech, key);
        if (rv != CKR_OK)
        {
            rc = fail(info, mapRv(rv), "Could not initialize HSM crypto operation.");
        }
    }
    // On input this is the capacity of out, and the module replaces it with the number of bytes
    // written.
    CK_ULONG produced = *outLength;
    if (encrypt)
    {
        if (rc == RC_SUCCESS)
        {
            rv = f->C_Encrypt(state->m_hSession, padded.data(), paddedLen, out, &produced);
            rc = rv == CKR_OK ? RC_SUCCESS : fail(info, mapRv(rv), cryptText);
        }
        // Reached on success and on every failure since the padding was added, so the plaintext
        // copy never goes back to the heap unwiped.
        OPENSSL_cleanse(padded.data(), padded.size());
        if (rc == RC_SUCCESS)
        {
            *outLength = static_cast<unsigned int>(produced);
        }
        return rc;
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rv = f->C_Decrypt(state->m_hSession, const_cast<unsigned char*>(data), dataLength, out, &produced);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), cryptText);
    }
    // Decryption returns the padding too: 32 bytes of ciphertext come back as 32 bytes, and
    // P_RemovePadding lowers plainLen to the real length.
    unsigned int plainLen = static_cast<unsigned int>(produced);
    rc = P_RemovePadding(&plainLen, out);
    if (rc != RC_SUCCESS)
    {
        // With bad padding the caller must not see the decrypted bytes, so they are erased from
        // its buffer. *outLength keeps the capacity the caller passed in.
        OPENSSL_cleanse(out, produced);
        return fail(info, rc, "Failed to remove padding");
    }
    *outLength = plainLen;
    return RC_SUCCESS;
}

int P_hsmDecrypt(stP_HSM* handle, const char* keyLabel, const unsigned char* iv, unsigned int ivLength,
                 const unsigned char* data, unsigned int dataLength, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* info)
{
    return P_hsmDoCrypto(handle, keyLabel, iv, ivLength, data, dataLength, out, outLength, 0, info);
}

int P_hsmEncrypt(stP_HSM* handle, const char* keyLabel, const unsigned char* iv, unsigned int ivLength,
                 const unsigned char* data, unsigned int dataLength, unsigned char* out,
                 unsigned int* outLength, stP_RETURNINFO* info)
{
    return P_hsmDoCrypto(handle, keyLabel, iv, ivLength, data, dataLength, out, outLength, 1, info);
}

// Fills the caller's buffer directly from the token's generator. A request for zero bytes is
// rejected as an invalid parameter.
int P_hsmGetRandomBytes(stP_HSM* handle, unsigned char* buffer, unsigned int count, stP_RETURNINFO* info)
{
    int rc = checkHandle(handle, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (buffer == nullptr || count == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    const stP_HSM_SESSION* state = handle->m_pSession;
    const CK_RV rv = state->m_pFuncs->C_GenerateRandom(state->m_hSession, buffer, count);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), "Failed to get random bytes from HSM (C_GenerateRandom failed)");
    }
    return RC_SUCCESS;
}

// Looks for the label first, because the token itself would accept a second key with the same one,
// and P_hsmGetObjectHandle would then refuse both. The new key's handle is not handed back; later
// calls find the key by label.
int P_hsmCreateKey(stP_HSM* handle, const char* label, stP_RETURNINFO* info)
{
    int rc = checkHandle(handle, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (isEmpty(label))
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    const stP_HSM_SESSION* state = handle->m_pSession;
    CK_OBJECT_HANDLE existing = CK_INVALID_HANDLE;
    // Only a definite not-found result lets the generation go ahead. Null info keeps this expected
    // miss from leaving an error text behind.
    if (P_hsmGetObjectHandle(state, CKO_SECRET_KEY, label, &existing, nullptr) !=
        RC_CRYPTO_OBJECT_DOES_NOT_EXIST)
    {
        return fail(info, RC_ALREADY_EXISTS,
                    "Failed to create key in HSM. A key with the name already exists");
    }
    CK_OBJECT_CLASS secretKey = CKO_SECRET_KEY;
    // CKA_VALUE_LEN takes a CK_ULONG by address, so the constant is copied into a variable of that
    // type.
    CK_ULONG valueLen = kAesKeyLen;
    // Used twice, since the label also serves as CKA_ID.
    const size_t labelLen = strlen(label);
    // A key readable without login would be no secret: private and
    // sensitive, and it never leaves the token.
    CK_ATTRIBUTE tmpl[] = {
        attr(CKA_CLASS, &secretKey, sizeof(secretKey)),
        attr(CKA_TOKEN, &kTrue, 1),
        attr(CKA_PRIVATE, &kTrue, 1),
        attr(CKA_SENSITIVE, &kTrue, 1),
        attr(CKA_ENCRYPT, &kTrue, 1),
        attr(CKA_DECRYPT, &kTrue, 1),
        attr(CKA_LABEL, label, labelLen),
        attr(CKA_ID, label, labelLen),
        attr(CKA_WRAP, &kFalse, 1),
        attr(CKA_UNWRAP, &kFalse, 1),
        attr(CKA_MODIFIABLE, &kFalse, 1),
        attr(CKA_EXTRACTABLE, &kFalse, 1),
        attr(CKA_VALUE_LEN, &valueLen, sizeof(valueLen)),
    };
    CK_MECHANISM mech = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
    const CK_RV rv =
        state->m_pFuncs->C_GenerateKey(state->m_hSession, &mech, tmpl, sizeof(tmpl) / sizeof(tmpl[0]), &made);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), "Failed to generate key inside HSM (C_GenerateKey failed)");
    }
    return RC_SUCCESS;
}

// Asks for the length first and fetches the value second. A null buffer is therefore a size query,
// and a value of 48 bytes with *length 32 returns RC_BUFFER_TOO_SMALL with *length set to 48.
int P_hsmReadDataObject(stP_HSM* handle, const char* label, unsigned char* buffer, unsigned int* length,
                        stP_RETURNINFO* info)
{
    int rc = checkHandle(handle, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (length == nullptr || label == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, CReturnCode::Text(RC_INVALID_PARAMETER));
    }
    const stP_HSM_SESSION* state = handle->m_pSession;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    rc = P_hsmGetObjectHandle(state, CKO_DATA, label, &object, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const char* text = "Failed to get attribute value from HSM (C_GetAttributeValue failed)";
    // With a null pValue, C_GetAttributeValue returns only the length, in ulValueLen.
    CK_ATTRIBUTE value = attr(CKA_VALUE, nullptr, 0);
    CK_RV rv = state->m_pFuncs->C_GetAttributeValue(state->m_hSession, object, &value, 1);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), text);
    }
    if (buffer == nullptr || *length < value.ulValueLen)
    {
        *length = static_cast<unsigned int>(value.ulValueLen);
        return fail(info, RC_BUFFER_TOO_SMALL, CReturnCode::Text(RC_BUFFER_TOO_SMALL));
    }
    // ulValueLen still holds the length from the first call and now serves as the capacity; the
    // test above has shown that it fits the caller's buffer.
    value.pValue = buffer;
    rv = state->m_pFuncs->C_GetAttributeValue(state->m_hSession, object, &value, 1);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), text);
    }
    *length = static_cast<unsigned int>(value.ulValueLen);
    return RC_SUCCESS;
}

// Never overwrites: to replace a value, the caller must remove the object first. An empty value is
// allowed, and then value may be null.
int P_hsmWriteDataObject(stP_HSM* handle, const char* label, const unsigned char* value, unsigned int length,
                         stP_RETURNINFO* info)
{
    int rc = checkHandle(handle, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (label == nullptr || (value == nullptr && length != 0))
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    if (label[0] == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, "Label is empty");
    }
    const stP_HSM_SESSION* state = handle->m_pSession;
    CK_OBJECT_HANDLE existing = CK_INVALID_HANDLE;
    // As for keys, uniqueness of the label is enforced here and not by the token; without it a
    // later read or remove would find two objects and fail.
    if (P_hsmGetObjectHandle(state, CKO_DATA, label, &existing, nullptr) != RC_CRYPTO_OBJECT_DOES_NOT_EXIST)
    {
        return fail(info, RC_ALREADY_EXISTS,
                    "Failed to create object in HSM. An object with the name already exists");
    }
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Private: readable only after login.
    CK_ATTRIBUTE tmpl[] = {
        attr(CKA_CLASS, &dataClass, sizeof(dataClass)),
        attr(CKA_TOKEN, &kTrue, 1),
        attr(CKA_PRIVATE, &kTrue, 1),
        attr(CKA_LABEL, label, strlen(label)),
        attr(CKA_VALUE, value, length),
    };
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
    const CK_RV rv =
        state->m_pFuncs->C_CreateObject(state->m_hSession, tmpl, sizeof(tmpl) / sizeof(tmpl[0]), &made);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), "Failed to create object in HSM (C_CreateObject failed)");
    }
    return RC_SUCCESS;
}

// Destroys the object only when exactly one matches; with several of the same label the lookup
// fails and none is removed.
int P_hsmRemoveDataObject(stP_HSM* handle, const char* label, stP_RETURNINFO* info)
{
    int rc = checkHandle(handle, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (label == nullptr)
    {
        return fail(info, RC_INVALID_PARAMETER, "Null input");
    }
    if (label[0] == 0)
    {
        return fail(info, RC_INVALID_PARAMETER, "Error. No data object label was specified");
    }
    const stP_HSM_SESSION* state = handle->m_pSession;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // Here a missing object is a real error, so info is passed on and receives the lookup's
    // message, unlike in the existence tests before creation.
    rc = P_hsmGetObjectHandle(state, CKO_DATA, label, &object, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const CK_RV rv = state->m_pFuncs->C_DestroyObject(state->m_hSession, object);
    if (rv != CKR_OK)
    {
        return fail(info, mapRv(rv), "Failed to remove object from HSM (C_DestroyObject failed)");
    }
    return RC_SUCCESS;
}
