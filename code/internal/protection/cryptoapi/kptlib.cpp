/*
 * Puts argument and state checks in front of a certificate provider's function table.
 * Certificates, requests, CRLs and trust stores all use the same handle record: a slot the
 * provider fills and a pointer to the node that made it, so later calls find the table through the
 * handle alone. Handles are made by makeHandle, read through onHandle, paired with a trust store
 * through onPair and ended by destroyHandle. A CRL is built in a separate context that kptInitCRL
 * opens and a successful kptFinishCRL frees. kptGetKeyFromCert goes past the table and reads the
 * slot with OpenSSL itself.
 */
#include "kpt.h"

#include "cptprovnode.h"
#include "creturncode.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

template <typename T> T* allocZeroed()
{
    return cptiAllocZeroed<T>();
}

void release(void* p)
{
    cptiRelease(p);
}

// Makes a handle, lets the provider fill its slot and binds it on success.
template <typename Fill> int makeHandle(stKptProvNode* node, stKptHandle** out, Fill fill)
{
    // The caller's pointer is written only after fill has succeeded, so a failed call leaves *out
    // as it was and the caller owns nothing new.
    stKptHandle* made = allocZeroed<stKptHandle>();
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    const int rc = fill(&made->slot);
    // Only the record is freed on this path; no destroy function runs on the slot, so fill itself
    // must not leave anything behind in it when it fails.
    if (rc != RC_SUCCESS)
    {
        release(made);
        return rc;
    }
    // The handle keeps a plain pointer to the node, so the node has to outlive every handle made
    // from it.
    made->pProvNode = node;
    *out = made;
    return RC_SUCCESS;
}

// The common shape of the calls on one handle.
template <typename Call> int onHandle(stKptHandle* handle, const void* arg, Call call)
{
    // arg is tested for null only; the lambda uses its own captured, typed copy of the same
    // pointer.
    if (handle == nullptr || arg == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // A handle without a node has no function table to call. That is reported as RC_FAILED, apart
    // from the bad arguments above.
    if (handle->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    return call(handle->pProvNode->pFuncs);
}

// Two handles that must share a node.
template <typename Call> int onPair(stKptHandle* trust, stKptHandle* other, Call call)
{
    // Slots are only meaningful to the provider that filled them, so mixing nodes is refused.
    // Because the nodes are equal after this test, the single null test below covers both handles;
    // two unbound handles get RC_FAILED.
    if (trust == nullptr || other == nullptr || trust->pProvNode != other->pProvNode)
    {
        return RC_INVALID_PARAMETER;
    }
    if (trust->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    return call(trust->pProvNode->pFuncs);
}

// Ends a handle in two steps, the provider's slot first and then the record. If the provider
// fails, the record is kept and the caller still owns it; after RC_SUCCESS the caller's pointer is
// dangling.
template <typename Call> int destroyHandle(stKptHandle* handle, Call call)
{
    if (handle == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (handle->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    const int rc = call(handle->pProvNode->pFuncs, &handle->slot);
    if (rc == RC_SUCCESS)
    {
        release(handle);
    }
    return rc;
}

// Takes the address of the field so that it can clear it after the release, which makes a second
// call on the same field do nothing.
void freeText(char** text)
{
    if (*text != nullptr)
    {
        release(*text);
        *text = nullptr;
    }
}

// Reads both keys without a null test. Callers therefore put it last in their chain of conditions,
// where the short circuit has already ruled out null keys.
bool keysOfOneProvider(const stCptKeyNode* a, const stCptKeyNode* b)
{
    return a->pProvNode == b->pProvNode;
}

// Deleter for a unique_ptr, so that each early return after the key is fetched drops the
// reference.
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

} // namespace

// Passes pipKptFuncs to the shared node helper; the calls below reach the provider through the
// pFuncs pointer of the node they are given or find in a handle.
int kptInitProvider(uint32_t provType, const void* config, stKptProvNode** node)
{
    return cptiInitProviderNode(provType, KPT_PROVIDER_X509, &pipKptFuncs, config, node);
}

int kptRemoveProvider(stKptProvNode* node)
{
    return cptiRemoveProviderNode(node);
}

int kptImportCert(stKptProvNode* node, const stKptData* data, stKptHandle** cert)
{
    // The lambda below dereferences node, so the null test has to come before makeHandle, which
    // does not look at the node itself.
    if (node == nullptr || data == nullptr || cert == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return makeHandle(node, cert, [&](stKptSlot* s) { return node->pFuncs->ImportCert(s, data); });
}

int kptImportReq(stKptProvNode* node, const stKptData* data, stKptHandle** req)
{
    if (node == nullptr || data == nullptr || req == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return makeHandle(node, req, [&](stKptSlot* s) { return node->pFuncs->ImportReq(s, data); });
}

int kptImportCRL(stKptProvNode* node, const stKptData* data, stKptHandle** crl)
{
    if (node == nullptr || data == nullptr || crl == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return makeHandle(node, crl, [&](stKptSlot* s) { return node->pFuncs->ImportCRL(s, data); });
}

// A trust store starts from no input data; certificates and CRLs are added afterwards with
// kptAddCert and kptAddCRL.
int kptInitTrust(stKptProvNode* node, stKptHandle** trust)
{
    if (node == nullptr || trust == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return makeHandle(node, trust, [&](stKptSlot* s) { return node->pFuncs->InitTrust(s); });
}

int kptGenCertReq(stKptProvNode* node, stCptKeyNode* privKey, stCptKeyNode* pubKey, const char* country,
                  const char* org, const char* orgUnit, const char* commonName, stKptHandle** req)
{
    // All four name parts must be given, but an empty string passes this test. The two keys are
    // compared with each other, not with node.
    if (node == nullptr || privKey == nullptr || pubKey == nullptr || country == nullptr || org == nullptr ||
        orgUnit == nullptr || commonName == nullptr || req == nullptr || !keysOfOneProvider(privKey, pubKey))
    {
        return RC_INVALID_PARAMETER;
    }
    return makeHandle(node, req,
                      [&](stKptSlot* s)
                      {
                          return node->pFuncs->GenCertReq(s, &privKey->keyCtx, &pubKey->keyCtx, country, org,
                                                          orgUnit, commonName);
                      });
}

int kptGenCertCA(stKptProvNode* node, stCptKeyNode* privKey, stCptKeyNode* pubKey, int32_t serial,
                 uint32_t validitySec, const char* country, const char* org, const char* orgUnit,
                 const char* commonName, stKptHandle** cert)
{
    if (node == nullptr || privKey == nullptr || pubKey == nullptr || country == nullptr || org == nullptr ||
        orgUnit == nullptr || commonName == nullptr || cert == nullptr || !keysOfOneProvider(privKey, pubKey))
    {
        return RC_INVALID_PARAMETER;
    }
    return makeHandle(node, cert,
                      [&](stKptSlot* s)
                      {
                          // GenCert serves two cases. Here the leading 1 goes with the name parts
                          // and the key pair, and the three trailing arguments for a CA key, CA
                          // certificate and request are null. kptGenCert passes 0 and fills
                          // exactly the opposite set.
                          return node->pFuncs->GenCert(1, serial, validitySec, country, org, orgUnit,
                                                       commonName, &privKey->keyCtx, &pubKey->keyCtx, s,
                                                       nullptr, nullptr, nullptr);
                      });
}

int kptGenCert(stKptHandle* req, stCptKeyNode* caKey, stKptHandle* caCert, int32_t serial,
               uint32_t validitySec, stKptHandle** cert)
{
    if (req == nullptr || caKey == nullptr || caCert == nullptr || cert == nullptr ||
        req->pProvNode != caCert->pProvNode)
    {
        return RC_INVALID_PARAMETER;
    }
    // No node is passed in: the request supplies it, and the test above has made sure that the CA
    // certificate has the same one, so one null test is enough.
    stKptProvNode* node = req->pProvNode;
    if (node == nullptr)
    {
        return RC_FAILED;
    }
    return makeHandle(node, cert,
                      [&](stKptSlot* s)
                      {
                          return node->pFuncs->GenCert(0, serial, validitySec, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, s, &caKey->keyCtx,
                                                       &caCert->slot, &req->slot);
                      });
}

int kptInitCRL(stCptKeyNode* caKey, stKptHandle* caCert, stKptCrlContext** ctx)
{
    if (caKey == nullptr || caCert == nullptr || ctx == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (caCert->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    stKptCrlContext* made = allocZeroed<stKptCrlContext>();
    if (made == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // The provider gets just the slot at this point. The CA key and certificate are only
    // remembered, and first used when kptFinishCRL runs.
    const int rc = caCert->pProvNode->pFuncs->InitCrl(&made->slot);
    if (rc != RC_SUCCESS)
    {
        release(made);
        return rc;
    }
    made->pProvNode = caCert->pProvNode;
    // Both are stored as pointers, not copied, so the caller must keep the key and the certificate
    // alive until the CRL is finished.
    made->pCaKey = caKey;
    made->pCaCert = caCert;
    *ctx = made;
    return RC_SUCCESS;
}

// Hands one certificate to the open CRL. The context stays with the caller whatever the result.
int kptUpdateCRL(stKptCrlContext* ctx, stKptHandle* cert)
{
    if (ctx == nullptr || cert == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (ctx->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    return ctx->pProvNode->pFuncs->UpdateCrl(&ctx->slot, &cert->slot);
}

int kptFinishCRL(stKptCrlContext* ctx, uint32_t validitySec, stKptHandle** crl)
{
    if (ctx == nullptr || crl == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (ctx->pProvNode == nullptr || ctx->pCaCert == nullptr || ctx->pCaKey == nullptr)
    {
        return RC_FAILED;
    }
    stKptProvNode* node = ctx->pProvNode;
    const int rc = makeHandle(node, crl,
                              [&](stKptSlot* s) {
                                  return node->pFuncs->FinishCrl(&ctx->slot, &ctx->pCaKey->keyCtx,
                                                                 &ctx->pCaCert->slot, validitySec, s);
                              });
    // The context is used up only by success, and the caller must then forget its pointer. After a
    // failure, including running out of memory before FinishCrl was called, it still exists and
    // belongs to the caller.
    if (rc == RC_SUCCESS)
    {
        release(ctx);
    }
    return rc;
}

int kptGetCertInfo(stKptHandle* cert, stKptCertInfo* info)
{
    // onHandle calls the lambda before it returns, so capturing the parameters by reference is
    // sound, and the slot is reached only after the null tests.
    return onHandle(cert, info, [&](const stKptFuncs* f) { return f->GetCertInfo(&cert->slot, info); });
}

int kptExportCert(stKptHandle* cert, stKptData* data)
{
    return onHandle(cert, data, [&](const stKptFuncs* f) { return f->ExportCert(&cert->slot, data); });
}

int kptGetReqInfo(stKptHandle* req, stKptReqInfo* info)
{
    return onHandle(req, info, [&](const stKptFuncs* f) { return f->GetReqInfo(&req->slot, info); });
}

int kptExportReq(stKptHandle* req, stKptData* data)
{
    return onHandle(req, data, [&](const stKptFuncs* f) { return f->ExportReq(&req->slot, data); });
}

int kptGetCRLInfo(stKptHandle* crl, stKptCrlInfo* info)
{
    return onHandle(crl, info, [&](const stKptFuncs* f) { return f->GetCRLInfo(&crl->slot, info); });
}

int kptExportCRL(stKptHandle* crl, stKptData* data)
{
    return onHandle(crl, data, [&](const stKptFuncs* f) { return f->ExportCRL(&crl->slot, data); });
}

int kptAddCert(stKptHandle* trust, stKptHandle* cert)
{
    // Neither handle is released or changes owner here; the caller still destroys both.
    return onPair(trust, cert, [&](const stKptFuncs* f) { return f->AddCert(&trust->slot, &cert->slot); });
}

int kptAddCRL(stKptHandle* trust, stKptHandle* crl)
{
    return onPair(trust, crl, [&](const stKptFuncs* f) { return f->AddCRL(&trust->slot, &crl->slot); });
}

int kptVerifyCert(stKptHandle* trust, stKptHandle* cert)
{
    // The provider's result is returned unchanged, so the caller sees its reason for refusing a
    // certificate.
    return onPair(trust, cert, [&](const stKptFuncs* f) { return f->VerifyCert(&trust->slot, &cert->slot); });
}

int kptVerifyCRL(stKptHandle* trust, stKptHandle* crl)
{
    return onPair(trust, crl, [&](const stKptFuncs* f) { return f->VerifyCRL(&trust->slot, &crl->slot); });
}

// The four kinds of handle share one type, so the compiler cannot notice a CRL passed here. The
// caller must pick the destroy call that matches how the handle was made.
int kptDestroyCert(stKptHandle* cert)
{
    return destroyHandle(cert, [](const stKptFuncs* f, stKptSlot* s) { return f->DestroyCert(s); });
}

int kptDestroyReq(stKptHandle* req)
{
    return destroyHandle(req, [](const stKptFuncs* f, stKptSlot* s) { return f->DestroyReq(s); });
}

int kptDestroyCRL(stKptHandle* crl)
{
    return destroyHandle(crl, [](const stKptFuncs* f, stKptSlot* s) { return f->DestroyCRL(s); });
}

int kptDestroyTrust(stKptHandle* trust)
{
    return destroyHandle(trust, [](const stKptFuncs* f, stKptSlot* s) { return f->DestroyTrust(s); });
}

// Frees the texts but not the structure, which stays the caller's. Each field must be null or hold
// a text from the matching allocator, so a structure that was never filled has to be zeroed first.
int kptDestroyCertInfo(stKptCertInfo* info)
{
    if (info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    freeText(&info->pszIssuer);
    freeText(&info->pszSubject);
    freeText(&info->pszNotBefore);
    freeText(&info->pszNotAfter);
    freeText(&info->pszFingerprint);
    return RC_SUCCESS;
}

int kptDestroyReqInfo(stKptReqInfo* info)
{
    if (info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    freeText(&info->pszSubject);
    freeText(&info->pszFingerprint);
    return RC_SUCCESS;
}

int kptDestroyCRLInfo(stKptCrlInfo* info)
{
    if (info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    freeText(&info->pszIssuer);
    freeText(&info->pszLastUpdate);
    freeText(&info->pszNextUpdate);
    freeText(&info->pszFingerprint);
    return RC_SUCCESS;
}

int kptGetKeyFromCert(stKptHandle* cert, stCptSsnNode* session, stCptKeyNode** key)
{
    if (session == nullptr || cptiIsPseudoSession(session) || cert == nullptr || key == nullptr ||
        cert->slot.pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (cert->pProvNode == nullptr || session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    // Reads the slot as an X509 directly, so the handle must hold a certificate, not a request,
    // CRL or trust store. The call returns a new reference, which the unique_ptr gives back.
    EVP_PKEY* raw = X509_get_pubkey(static_cast<X509*>(cert->slot.pvData));
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
    if (raw == nullptr || EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA)
    {
        return RC_OUT_OF_MEMORY;
    }
    stCptKeyProps props = {};
    // For RSA the size is the modulus length in bytes: 128 * 8 = 1024 bits and 256 * 8 = 2048
    // bits. Other lengths, such as 384 for 3072 bits, are refused.
    switch (EVP_PKEY_get_size(raw))
    {
    case 128:
        props.ui4KeyType = CPT_KEY_RSA1024_PUBLIC;
        break;
    case 256:
        props.ui4KeyType = CPT_KEY_RSA2048_PUBLIC;
        break;
    default:
        return RC_INVALID_PARAMETER;
    }
    props.ui4ExportFormat = 126;
    // With a null output pointer OpenSSL writes nothing and returns the encoded length, which
    // sizes the buffer.
    const int len = i2d_PublicKey(raw, nullptr);
    if (len <= 0)
    {
        return RC_FAILED;
    }
    auto* der = static_cast<uint8_t*>(cptiMalloc(static_cast<size_t>(len), nullptr, nullptr));
    if (der == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // i2d_PublicKey moves the pointer it is given past the written bytes, so a copy is passed and
    // der still points to the start for cptSetKey and release.
    uint8_t* cursor = der;
    int rc = RC_FAILED;
    if (i2d_PublicKey(raw, &cursor) == len)
    {
        rc = cptSetKey(session, &props, der, static_cast<uint32_t>(len), nullptr, key);
    }
    release(der);
    return rc;
}
