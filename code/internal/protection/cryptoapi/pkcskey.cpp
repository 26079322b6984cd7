/*
 * Finds, creates, exports, uses and removes secret keys that live as token objects in a PKCS#11
 * module. Loading or setting a key allocates a small record of session, object handle and function
 * list, which the key context then owns; the cipher and export calls work through that record
 * until pkcsDestroyKey frees it. The record borrows the session handle, so the session has to stay
 * open as long as the key is used. Key values cross the module boundary under a short-lived
 * transport key: unwrapped or derived on the way in, wrapped on the way out.
 */
#include "creturncode.h"
#include "pkcs.h"
#include "psystem.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

namespace
{

// Longest text that still leaves room for the terminator in a label field.
constexpr size_t kMaxLabel = CPT_LABEL_SIZE - 1;
constexpr size_t kTransportLen = 32;
constexpr size_t kWrapOverhead = 8; // RFC 3394 integrity block
// Sizes the stack buffers for key values; with the wrap overhead a 32-byte value takes 40 bytes.
constexpr size_t kMaxKeyLen = 32;
constexpr int kLevelInfo = 4;

// Attributes hold addresses, not values, so these constants need storage that outlives every
// template pointing at them.
CK_OBJECT_CLASS kSecretKey = CKO_SECRET_KEY;
CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;

// Stores the pointer without copying, so the value must live until the module call returns. The
// const is cast away because the PKCS#11 struct has a plain pointer; in a C_GetAttributeValue
// query the module writes through it, so there the target must be writable.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t len)
{
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(len)};
}

// Nonzero, shorter than the label field.
bool labelUsable(const char* label)
{
    // A field without a terminator gives n == CPT_LABEL_SIZE, one more than kMaxLabel, and is
    // refused like an empty one.
    const size_t n = strnlen(label, CPT_LABEL_SIZE);
    return n > 0 && n <= kMaxLabel;
}

// Exactly one token key of this label and key name: 1 with its handle;
// -208 none; -201 more than one; else the mapped search failure.
int findTokenKey(const stPkcsSsnCtx* ssn, const char* label, const char* keyName, CK_OBJECT_HANDLE* found)
{
    // All attributes must match, so a key that has the right label but is not private and
    // sensitive counts as absent. The key name is compared with CKA_ID.
    CK_ATTRIBUTE search[] = {
        attr(CKA_CLASS, &kSecretKey, sizeof(kSecretKey)),
        attr(CKA_TOKEN, &kTrue, 1),
        attr(CKA_PRIVATE, &kTrue, 1),
        attr(CKA_SENSITIVE, &kTrue, 1),
        attr(CKA_LABEL, label, strnlen(label, kMaxLabel)),
        attr(CKA_ID, keyName, strnlen(keyName, kMaxLabel)),
    };
    CK_FUNCTION_LIST* f = ssn->pFuncs;
    CK_RV rv = f->C_FindObjectsInit(ssn->hSession, search, sizeof(search) / sizeof(search[0]));
    if (rv != CKR_OK)
    {
        return pkcsiMapRv(rv);
    }
    // Room for two handles is enough to tell a unique match from an ambiguous one without listing
    // all matches.
    CK_OBJECT_HANDLE objects[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
    CK_ULONG count = 0;
    rv = f->C_FindObjects(ssn->hSession, objects, 2, &count);
    // Runs even when C_FindObjects failed, because a search left open would block the next
    // C_FindObjectsInit on this session. Its own result counts only if the search itself
    // succeeded.
    const CK_RV finalRv = f->C_FindObjectsFinal(ssn->hSession);
    if (rv == CKR_OK)
    {
        rv = finalRv;
    }
    if (rv != CKR_OK)
    {
        return pkcsiMapRv(rv);
    }
    if (count == 0)
    {
        return RC_CRYPTO_OBJECT_DOES_NOT_EXIST;
    }
    if (count > 1)
    {
        return RC_INVALID_KEY_DATA;
    }
    *found = objects[0];
    return RC_SUCCESS;
}

// RFC 3394 key wrap under the transport value on this side of the module.
int hostKeyWrap(bool wrap, const uint8_t* transport, const uint8_t* in, int inLen, uint8_t* out, int* outLen)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // OpenSSL refuses wrap-mode ciphers in EVP unless this flag is set before the init call.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int len = 0;
    int tail = 0;
    // The null IV selects the standard initial value, which CKM_AES_KEY_WRAP also uses when it has
    // no parameter, so both sides agree. Wrapping turns 24 bytes into 32; unwrapping turns 32 back
    // into 24 and fails if the integrity block does not match.
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_256_wrap(), nullptr, transport, nullptr, wrap ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out, &len, in, inLen) == 1 && EVP_CipherFinal_ex(ctx, out + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    *outLen = len + tail;
    return ok ? RC_SUCCESS : RC_FAILED;
}

// An AES-256 session key of a random value known here that can do one
// thing: wrap (export), unwrap or derive (import). Key values thus cross the module boundary
// only in protected form, and modules that refuse a key both wrapping and
// decrypting accept it. Derivation, unlike unwrapping, records the new key's
// length on every module.
class CTransportKey
{
public:
    // A constructor cannot return a code, so callers must check Result() before they use Handle()
    // or Value(). The usage attribute is the one operation the key is allowed to do, for example
    // CKA_WRAP for an export.
    CTransportKey(const stPkcsKeyCtx& key, CK_KEY_TYPE type, CK_ATTRIBUTE_TYPE usage)
        : m_key(key), m_type(type)
    {
        if (RAND_bytes(m_value, sizeof(m_value)) != 1)
        {
            // The handle is still invalid here, so the destructor has no object to destroy.
            m_rc = RC_FAILED;
            return;
        }
        // A session object (CKA_TOKEN false) that is neither extractable nor stored in the token;
        // the module gets the value once, at creation.
        CK_ATTRIBUTE tmpl[] = {
            attr(CKA_CLASS, &kSecretKey, sizeof(kSecretKey)),
            attr(CKA_KEY_TYPE, &m_type, sizeof(m_type)),
            attr(CKA_TOKEN, &kFalse, 1),
            attr(CKA_PRIVATE, &kTrue, 1),
            attr(CKA_SENSITIVE, &kTrue, 1),
            attr(CKA_EXTRACTABLE, &kFalse, 1),
            attr(usage, &kTrue, 1),
            attr(CKA_VALUE, m_value, sizeof(m_value)),
        };
        m_rc = pkcsiMapRv(
            m_key.pFuncs->C_CreateObject(m_key.hSession, tmpl, sizeof(tmpl) / sizeof(tmpl[0]), &m_handle));
    }
    // A copy would destroy the same module object a second time.
    CTransportKey(const CTransportKey&) = delete;
    CTransportKey& operator=(const CTransportKey&) = delete;
    // Removes the module's copy as well as the local one. Without the destroy call, each import or
    // export would leave another object behind until the session closes.
    ~CTransportKey()
    {
        if (m_handle != CK_INVALID_HANDLE)
        {
            m_key.pFuncs->C_DestroyObject(m_key.hSession, m_handle);
        }
        OPENSSL_cleanse(m_value, sizeof(m_value));
    }

    int Result() const { return m_rc; }
    CK_OBJECT_HANDLE Handle() const { return m_handle; }
    const uint8_t* Value() const { return m_value; }

private:
    // A reference, not a copy: the key record must outlive this object, and its session must still
    // be open when the destructor runs.
    const stPkcsKeyCtx& m_key;
    CK_KEY_TYPE m_type;
    uint8_t m_value[kTransportLen];
    CK_OBJECT_HANDLE m_handle = CK_INVALID_HANDLE;
    int m_rc = RC_SUCCESS;
};

// ECB decryption under the transport value: what the module's ECB
// encryption of the derivation data turns back into the key value.
int hostEcbDecrypt(const uint8_t* transport, const uint8_t* in, int len, uint8_t* out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    int done = 0;
    // With padding off, the update call already returns all whole blocks, so no final call is
    // needed. The length must be a multiple of 16: for 20 bytes done would be 16 and the call
    // fails.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, transport, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, out, &done, in, len) == 1 && done == len;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? RC_SUCCESS : RC_FAILED;
}

// The creation template: 17 attributes, CKA_MODIFIABLE last. Triple-DES
// keys have no CKA_VALUE_LEN: their length is fixed.
struct stCreationTemplate
{
    CK_KEY_TYPE ulKeyType;
    CK_ULONG ulValueLen;
    CK_ATTRIBUTE aAttrs[17];
    CK_ULONG ulCount;
};

// The attributes also point into props and keyName, which must stay alive until the template has
// been used. A Triple-DES template ends up with 16 attributes, others with 17.
void buildCreationTemplate(stCreationTemplate* t, const stPkcsKeyRow& row, const stCptKeyProps& props,
                           const char* keyName)
{
    t->ulKeyType = row.ulKeyType;
    t->ulValueLen = row.ui4KeyLen;
    // Fixed at creation: since CKA_MODIFIABLE is false, the export permission cannot be changed on
    // the finished object later.
    CK_BBOOL* extractable = props.ui4ExportFormat == CPT_EXPORT_NOTEXPORTABLE ? &kFalse : &kTrue;
    CK_ULONG n = 0;
    t->aAttrs[n++] = attr(CKA_CLASS, &kSecretKey, sizeof(kSecretKey));
    t->aAttrs[n++] = attr(CKA_KEY_TYPE, &t->ulKeyType, sizeof(t->ulKeyType));
    t->aAttrs[n++] = attr(CKA_TOKEN, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_PRIVATE, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_SENSITIVE, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_EXTRACTABLE, extractable, 1);
    t->aAttrs[n++] = attr(CKA_ENCRYPT, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_DECRYPT, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_SIGN, &kFalse, 1);
    t->aAttrs[n++] = attr(CKA_VERIFY, &kFalse, 1);
    t->aAttrs[n++] = attr(CKA_WRAP, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_UNWRAP, &kTrue, 1);
    t->aAttrs[n++] = attr(CKA_DERIVE, &kFalse, 1);
    t->aAttrs[n++] = attr(CKA_ID, keyName, strnlen(keyName, kMaxLabel));
    t->aAttrs[n++] = attr(CKA_LABEL, props.szLabel, strnlen(props.szLabel, kMaxLabel));
    if (row.ulKeyType != CKK_DES3)
    {
        t->aAttrs[n++] = attr(CKA_VALUE_LEN, &t->ulValueLen, sizeof(t->ulValueLen));
    }
    // Must stay the last entry, because unwrapValue drops it by passing one attribute less than
    // ulCount.
    t->aAttrs[n++] = attr(CKA_MODIFIABLE, &kFalse, 1);
    t->ulCount = n;
}

// Triple-DES values go in by unwrapping, which keeps their bytes as given
// (derivation would set the parity bits); their length is fixed by the type.
int unwrapValue(const stPkcsKeyCtx& key, const stCreationTemplate& tmpl, const uint8_t* value, uint32_t len,
                CK_OBJECT_HANDLE* made)
{
    CTransportKey transport(key, CKK_AES, CKA_UNWRAP);
    if (transport.Result() != RC_SUCCESS)
    {
        return transport.Result();
    }
    // The caller has matched len to the key type's length, which must not exceed kMaxKeyLen; a
    // 24-byte value fills 32 of these 40 bytes.
    uint8_t wrapped[kMaxKeyLen + kWrapOverhead];
    int wrappedLen = 0;
    int rc = hostKeyWrap(true, transport.Value(), value, static_cast<int>(len), wrapped, &wrappedLen);
    if (rc == RC_SUCCESS)
    {
        CK_MECHANISM mech = {CKM_AES_KEY_WRAP, nullptr, 0};
        // CKA_MODIFIABLE is not a template attribute of an unwrap.
        rc = pkcsiMapRv(key.pFuncs->C_UnwrapKey(
            key.hSession, &mech, transport.Handle(), wrapped, static_cast<CK_ULONG>(wrappedLen),
            const_cast<CK_ATTRIBUTE*>(tmpl.aAttrs), tmpl.ulCount - 1, made));
    }
    OPENSSL_cleanse(wrapped, sizeof(wrapped));
    return rc;
}

// AES values go in by derivation, which records CKA_VALUE_LEN where an
// unwrap leaves it 0 on some modules, so that the key is found again.
int deriveValue(const stPkcsKeyCtx& key, const stCreationTemplate& tmpl, const uint8_t* value, uint32_t len,
                CK_OBJECT_HANDLE* made)
{
    CTransportKey transport(key, CKK_AES, CKA_DERIVE);
    if (transport.Result() != RC_SUCCESS)
    {
        return transport.Result();
    }
    uint8_t data[kMaxKeyLen];
    int rc = hostEcbDecrypt(transport.Value(), value, static_cast<int>(len), data);
    if (rc == RC_SUCCESS)
    {
        CK_KEY_DERIVATION_STRING_DATA param = {data, len};
        CK_MECHANISM mech = {CKM_AES_ECB_ENCRYPT_DATA, &param, sizeof(param)};
        rc = pkcsiMapRv(key.pFuncs->C_DeriveKey(key.hSession, &mech, transport.Handle(),
                                                const_cast<CK_ATTRIBUTE*>(tmpl.aAttrs), tmpl.ulCount, made));
    }
    OPENSSL_cleanse(data, sizeof(data));
    return rc;
}

// The choice follows the PKCS#11 type in the template: CKK_DES3 is unwrapped, any other type is
// derived.
int importValue(const stPkcsKeyCtx& key, const stCreationTemplate& tmpl, const uint8_t* value, uint32_t len,
                CK_OBJECT_HANDLE* made)
{
    return tmpl.ulKeyType == CKK_DES3 ? unwrapValue(key, tmpl, value, len, made)
                                      : deriveValue(key, tmpl, value, len, made);
}

// Shared body of both directions, working in place on data. On input outLen is the buffer's
// capacity, on success the length produced. The IV goes to the module as the mechanism parameter,
// and no advanced IV is written back here.
int runCipher(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t dataLen,
              uint32_t* outLen, bool encrypt)
{
    stPkcsKeyCtx* record = key != nullptr ? pkcsiKeyCtx(&key->keyCtx) : nullptr;
    const stPkcsAlgRow* row = par != nullptr ? pkcsiFindAlg(par->ui4AlgId) : nullptr;
    // The IV must be exactly one block long for the algorithm; a shorter one would make the module
    // read past it or refuse it.
    if (record == nullptr || row == nullptr || iv == nullptr || iv->pData == nullptr || data == nullptr ||
        outLen == nullptr || iv->ui4Len != row->ui4BlockLen)
    {
        return RC_INVALID_PARAMETER;
    }
    // Without padding the output is as long as the input. Checking the
    // capacity here keeps a too-small answer from leaving the operation open.
    if (*outLen < dataLen)
    {
        *outLen = dataLen;
        return RC_BUFFER_TOO_SMALL;
    }
    CK_FUNCTION_LIST* f = record->pFuncs;
    CK_MECHANISM mech = {row->ulMechanism, iv->pData, iv->ui4Len};
    CK_RV rv = encrypt ? f->C_EncryptInit(record->hSession, &mech, record->hObject)
                       : f->C_DecryptInit(record->hSession, &mech, record->hObject);
    // The module reads this as the capacity and overwrites it with the real length. The caller's
    // outLen is left alone if init or the cipher call fails.
    CK_ULONG produced = *outLen;
    if (rv == CKR_OK)
    {
        rv = encrypt ? f->C_Encrypt(record->hSession, data, dataLen, data, &produced)
                     : f->C_Decrypt(record->hSession, data, dataLen, data, &produced);
    }
    if (rv != CKR_OK)
    {
        return pkcsiMapRv(rv);
    }
    *outLen = static_cast<uint32_t>(produced);
    return RC_SUCCESS;
}

} // namespace

// Binds a key context to an existing token key and fills in its type and export format from the
// object's attributes. On failure neither keyCtx nor props is changed.
int pkcsLoadKeyLabel(stCptSsnNode* session, stCptCtx* keyCtx, stCptKeyProps* props)
{
    stPkcsSsnCtx* ssn =
        session != nullptr && !cptiIsPseudoSession(session) ? pkcsiSsnCtx(&session->ssnCtx) : nullptr;
    // The label is mandatory while the key name may be empty, but both must be terminated within
    // their fields.
    if (ssn == nullptr || keyCtx == nullptr || props == nullptr || props->ui4IsKeyToken != 1 ||
        !labelUsable(props->szLabel) || strnlen(props->szKeyId, CPT_LABEL_SIZE) > kMaxLabel)
    {
        return RC_INVALID_PARAMETER;
    }
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    int rc = findTokenKey(ssn, props->szLabel, props->szKeyId, &object);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CK_BBOOL extractable = CK_FALSE;
    CK_KEY_TYPE p11Type = 0;
    CK_ULONG valueLen = 0;
    CK_ATTRIBUTE query[] = {
        attr(CKA_EXTRACTABLE, &extractable, sizeof(extractable)),
        attr(CKA_KEY_TYPE, &p11Type, sizeof(p11Type)),
        attr(CKA_VALUE_LEN, &valueLen, sizeof(valueLen)),
    };
    const CK_RV rv = ssn->pFuncs->C_GetAttributeValue(ssn->hSession, object, query, 3);
    // Triple-DES keys have no CKA_VALUE_LEN on some modules; their length is fixed.
    const bool des3WithoutLen = rv == CKR_ATTRIBUTE_TYPE_INVALID && query[1].ulValueLen == sizeof(p11Type) &&
                                query[0].ulValueLen == 1 && p11Type == CKK_DES3 &&
                                query[2].ulValueLen == CK_UNAVAILABLE_INFORMATION;
    if (rv != CKR_OK && !des3WithoutLen)
    {
        return pkcsiMapRv(rv);
    }
    if (des3WithoutLen)
    {
        valueLen = 24;
    }
    // Type and length together pick the row, so the length must be settled first: CKK_DES3 without
    // a reported length is looked up as 24 bytes.
    const stPkcsKeyRow* row = pkcsiFindP11KeyType(p11Type, static_cast<uint32_t>(valueLen));
    if (row == nullptr)
    {
        return RC_INVALID_KEY_DATA;
    }
    auto* record = static_cast<stPkcsKeyCtx*>(cptiMalloc(sizeof(stPkcsKeyCtx), nullptr, nullptr));
    if (record == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    props->ui4KeyType = row->ui4KeyType;
    props->ui4ExportFormat = extractable == CK_TRUE ? 126 : CPT_EXPORT_NOTEXPORTABLE;
    record->hSession = ssn->hSession;
    record->hObject = object;
    record->pFuncs = ssn->pFuncs;
    keyCtx->ui4Size = PKCS_OBJ_CTX_TAG;
    keyCtx->pvData = record;
    return RC_SUCCESS;
}

// Creates a new token key, generated in the module when generate is 1 (value and len are then
// ignored), otherwise imported from value. It does not replace a key: an existing one with the
// same label and key name gives RC_CRYPTO_OBJECT_EXISTS.
int pkcsSetKeyValue(stCptSsnNode* session, stCptCtx* keyCtx, const stCptKeyProps* props, const uint8_t* value,
                    uint32_t len, uint32_t generate, const stCptMemPar*)
{
    stPkcsSsnCtx* ssn =
        session != nullptr && !cptiIsPseudoSession(session) ? pkcsiSsnCtx(&session->ssnCtx) : nullptr;
    const stPkcsKeyRow* row = props != nullptr ? pkcsiFindKeyType(props->ui4KeyType) : nullptr;
    if (ssn == nullptr || keyCtx == nullptr || row == nullptr || props->ui4IsKeyToken != 1 ||
        !labelUsable(props->szLabel) || strnlen(props->szKeyId, CPT_LABEL_SIZE) > kMaxLabel)
    {
        return RC_INVALID_PARAMETER;
    }
    // Allocated before the token is touched, so that running out of memory cannot leave a new
    // token key without a record.
    auto* record = static_cast<stPkcsKeyCtx*>(cptiMalloc(sizeof(stPkcsKeyCtx), nullptr, nullptr));
    if (record == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // An empty key name falls back to the label, so the CKA_ID of a created key is not empty.
    const char* keyName = props->szKeyId[0] != 0 ? props->szKeyId : props->szLabel;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    int rc = findTokenKey(ssn, props->szLabel, keyName, &object);
    // The search result is turned round: finding a key is the error and finding none is the way
    // on. Other failures, such as several matches, pass through unchanged and skip the creation
    // below.
    if (rc == RC_SUCCESS)
    {
        rc = RC_CRYPTO_OBJECT_EXISTS;
    }
    else if (rc == RC_CRYPTO_OBJECT_DOES_NOT_EXIST)
    {
        rc = RC_SUCCESS;
    }
    record->hSession = ssn->hSession;
    record->pFuncs = ssn->pFuncs;
    record->hObject = CK_INVALID_HANDLE;
    // Lives in this frame because its attributes point into it; it is filled just before use in
    // either branch.
    stCreationTemplate tmpl;
    if (rc == RC_SUCCESS && generate == 1)
    {
        buildCreationTemplate(&tmpl, *row, *props, keyName);
        CK_MECHANISM mech = {row->ulGenMechanism, nullptr, 0};
        rc = pkcsiMapRv(ssn->pFuncs->C_GenerateKey(ssn->hSession, &mech, tmpl.aAttrs, tmpl.ulCount, &object));
    }
    else if (rc == RC_SUCCESS)
    {
        // The length must fit the key type exactly; values are neither cut nor padded.
        if (value == nullptr || len != row->ui4KeyLen)
        {
            rc = RC_INVALID_PARAMETER;
        }
        else
        {
            buildCreationTemplate(&tmpl, *row, *props, keyName);
            rc = importValue(*record, tmpl, value, len, &object);
        }
    }
    // The context has not been written yet, so the record is still owned here and must be freed.
    if (rc != RC_SUCCESS)
    {
        cptiFree(record, nullptr, nullptr);
        return rc;
    }
    record->hObject = object;
    keyCtx->ui4Size = PKCS_OBJ_CTX_TAG;
    keyCtx->pvData = record;
    return RC_SUCCESS;
}

// With a null out it reports the length needed; otherwise it has the module wrap the key under a
// transport key and unwraps it on the host. A key created as not extractable fails at C_WrapKey.
int pkcsExpKeyValue(stCptKeyNode* key, uint8_t* out, uint32_t* len)
{
    stPkcsKeyCtx* record = key != nullptr ? pkcsiKeyCtx(&key->keyCtx) : nullptr;
    const stPkcsKeyRow* row = record != nullptr ? pkcsiFindKeyType(key->props.ui4KeyType) : nullptr;
    if (row == nullptr || len == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (out == nullptr)
    {
        *len = row->ui4KeyLen;
        return RC_SUCCESS;
    }
    if (*len < row->ui4KeyLen)
    {
        // The needed length is not written here; callers get it by asking with a null out.
        return RC_BUFFER_TOO_SMALL;
    }
    *len = row->ui4KeyLen;
    CTransportKey transport(*record, CKK_AES, CKA_WRAP);
    if (transport.Result() != RC_SUCCESS)
    {
        return transport.Result();
    }
    // Both buffers have the wrapped size, 40 bytes, so the unwrapped result fits even if the
    // module returns a longer key than the type promises.
    uint8_t wrapped[kMaxKeyLen + kWrapOverhead];
    uint8_t clear[kMaxKeyLen + kWrapOverhead];
    CK_ULONG wrappedLen = sizeof(wrapped);
    CK_MECHANISM mech = {CKM_AES_KEY_WRAP, nullptr, 0};
    int rc = pkcsiMapRv(record->pFuncs->C_WrapKey(record->hSession, &mech, transport.Handle(),
                                                  record->hObject, wrapped, &wrappedLen));
    int clearLen = 0;
    if (rc == RC_SUCCESS)
    {
        rc = hostKeyWrap(false, transport.Value(), wrapped, static_cast<int>(wrappedLen), clear, &clearLen);
    }
    // Guards the copy below: the length expected comes from the key's properties, the actual one
    // from the object, and a mismatch means they describe different keys.
    if (rc == RC_SUCCESS && clearLen != static_cast<int>(row->ui4KeyLen))
    {
        rc = RC_INVALID_KEY_DATA;
    }
    if (rc == RC_SUCCESS)
    {
        memcpy(out, clear, row->ui4KeyLen);
        // The value itself never enters a log line.
        P_log(kLevelInfo, (std::string("Key exported from the HSM: ") + key->props.szLabel).c_str());
    }
    else
    {
        // Once the wrap has been tried, a failure leaves zeros in the caller's buffer, not old
        // content that could pass for a key.
        OPENSSL_cleanse(out, row->ui4KeyLen);
    }
    OPENSSL_cleanse(wrapped, sizeof(wrapped));
    OPENSSL_cleanse(clear, sizeof(clear));
    return rc;
}

// Frees the record in every case but deletes the key in the HSM only when label is exactly
// PKCS_DELETE_TOKEN_KEY; with any other label, or null, the token object remains and can be loaded
// again.
int pkcsDestroyKey(stCptCtx* keyCtx, const char* label, uint32_t, const stCptMemPar*)
{
    stPkcsKeyCtx* record = pkcsiKeyCtx(keyCtx);
    if (record == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = RC_SUCCESS;
    if (label != nullptr && strcmp(label, PKCS_DELETE_TOKEN_KEY) == 0)
    {
        rc = pkcsiMapRv(record->pFuncs->C_DestroyObject(record->hSession, record->hObject));
    }
    // Also reached when the deletion failed: the code is returned, yet the context is gone and a
    // retry needs the key to be loaded anew.
    cptiFree(record, nullptr, nullptr);
    // Clearing the pair makes its size tag invalid, so a second call is refused and cannot free
    // the record twice.
    keyCtx->ui4Size = 0;
    keyCtx->pvData = nullptr;
    return rc;
}

// The caller sets outLen to the capacity of data; if it is below dataLen, the call returns
// RC_BUFFER_TOO_SMALL with the needed length in outLen.
int pkcsEncrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t dataLen,
                uint32_t* outLen)
{
    return runCipher(key, par, iv, data, dataLen, outLen, true);
}

int pkcsDecrypt(stCptKeyNode* key, const stCptEncPar* par, stCptBlob* iv, uint8_t* data, uint32_t* len)
{
    if (len == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The same variable is input length and capacity, so the capacity check in runCipher cannot
    // fail here. The null check above is needed because *len is read before runCipher does its own
    // checks.
    return runCipher(key, par, iv, data, *len, len, false);
}
