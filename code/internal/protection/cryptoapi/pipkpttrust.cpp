// Revocation lists and trust stores of the X.509 provider.

#include "creturncode.h"
#include "pipkpt.h"
#include "pipx509ptr.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace
{

// Releases the CRL and empties the slot, so a later call on the slot finds a null pvData and
// returns RC_INVALID_PARAMETER instead of touching freed memory. The slot itself must not be null.
void discardCrl(stKptSlot* crl)
{
    X509_CRL_free(static_cast<X509_CRL*>(crl->pvData));
    *crl = {0, nullptr};
}

// Sets one date of the CRL to now plus offsetSec. The set1 setters passed in copy the time, so the
// temporary one is released here whether or not the setter succeeds.
bool setTime(X509_CRL* crl, int (*set)(X509_CRL*, const ASN1_TIME*), long offsetSec)
{
    PipTimePtr t(X509_gmtime_adj(nullptr, offsetSec));
    return t != nullptr && set(crl, t.get()) == 1;
}

// Adds a duplicate, so the store shares nothing with the caller's CRL and either may be freed
// first.
int addCrlCopy(X509_STORE* store, X509_CRL* crl)
{
    X509_CRL* copy = X509_CRL_dup(crl);
    if (copy == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    const int added = X509_STORE_add_crl(store, copy);
    // The store takes its own reference when the add succeeds; ours is dropped on both paths.
    X509_CRL_free(copy);
    if (added != 1)
    {
        return RC_X509_SET_FAILED;
    }
    // From now on every verification against the store checks the leaf's revocation.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    return RC_SUCCESS;
}

// Counterpart of addCrlCopy for certificates. It leaves the store's flags alone, so adding
// certificates by itself never turns the revocation check on.
int addCertCopy(X509_STORE* store, X509* cert)
{
    X509* copy = X509_dup(cert);
    if (copy == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    const int added = X509_STORE_add_cert(store, copy);
    X509_free(copy);
    return added == 1 ? RC_SUCCESS : RC_X509_SET_FAILED;
}

} // namespace

// The new CRL has no issuer, dates or signature yet. Entries come from pipKptUpdateCrl, and
// pipKptFinishCrl fills in the rest.
int pipKptInitCrl(stKptSlot* out)
{
    if (out == nullptr)
    {
        return RC_FAILED;
    }
    X509_CRL* crl = X509_CRL_new();
    if (crl == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    *out = {8, crl};
    return RC_SUCCESS;
}

// Adds the certificate's serial number to the CRL, revoked as of now. Once the CRL slot has passed
// the first check, any failure frees the whole CRL, not just the new entry, and the caller has to
// start again with pipKptInitCrl.
int pipKptUpdateCrl(stKptSlot* crl, stKptSlot* cert)
{
    if (crl == nullptr || crl->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = RC_SUCCESS;
    X509_REVOKED* entry = nullptr;
    ASN1_TIME* when = nullptr;
    // Checked apart from the CRL slot, because a bad certificate must also reach the cleanup
    // below.
    if (cert == nullptr || cert->pvData == nullptr)
    {
        rc = RC_INVALID_PARAMETER;
    }
    else if ((entry = X509_REVOKED_new()) == nullptr || (when = ASN1_TIME_new()) == nullptr)
    {
        rc = RC_OUT_OF_MEMORY;
    }
    else if (X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(static_cast<X509*>(cert->pvData))) !=
                 1 ||
             X509_gmtime_adj(when, 0) == nullptr || X509_REVOKED_set_revocationDate(entry, when) != 1 ||
             X509_CRL_add0_revoked(static_cast<X509_CRL*>(crl->pvData), entry) != 1)
    {
        rc = RC_X509_SET_FAILED;
    }
    // The entry holds its own copy of the date, so this one goes in every case; freeing null does
    // nothing.
    ASN1_TIME_free(when);
    if (rc == RC_SUCCESS)
    {
        return rc; // the CRL owns the entry now
    }
    // X509_CRL_add0_revoked takes the entry over only when it succeeds, so here it is still ours,
    // or null.
    X509_REVOKED_free(entry);
    discardCrl(crl);
    return rc;
}

// Completes, signs and checks the CRL, then moves it from crl to out. After the first check the
// crl slot ends up empty either way: moved on success, freed on failure.
int pipKptFinishCrl(stKptSlot* crl, stKptSlot* caKey, stKptSlot* caCert, uint32_t validitySec, stKptSlot* out)
{
    if (crl == nullptr || crl->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (caKey == nullptr || caCert == nullptr || caCert->pvData == nullptr || out == nullptr)
    {
        discardCrl(crl);
        return RC_INVALID_PARAMETER;
    }
    // A slot holding only a public key gives null here, since signing needs the private part.
    PipPkeyPtr caPriv(getEVPFromBlob(caKey, PIP_KPT_PRIVATE));
    if (caPriv == nullptr)
    {
        discardCrl(crl);
        return RC_FAILED;
    }
    auto* c = static_cast<X509_CRL*>(crl->pvData);
    int rc = RC_SUCCESS;
    // The signature covers all of these fields, so they must be set, and the entries sorted,
    // before X509_CRL_sign. Version 1 is the encoded value for a v2 CRL. With a validitySec of
    // 86400 the next update falls one day after the last.
    if (X509_CRL_set_version(c, 1) != 1 ||
        X509_CRL_set_issuer_name(c, X509_get_subject_name(static_cast<X509*>(caCert->pvData))) != 1 ||
        !setTime(c, X509_CRL_set1_lastUpdate, 0) ||
        !setTime(c, X509_CRL_set1_nextUpdate, static_cast<long>(validitySec)) || X509_CRL_sort(c) != 1)
    {
        rc = RC_X509_SET_FAILED;
    }
    else if (X509_CRL_sign(c, caPriv.get(), EVP_sha256()) <= 0)
    {
        rc = RC_X509_SIGN_FAILED;
    }
    else
    {
        // Checks the fresh signature against the CA certificate in a throwaway store. This catches
        // a caKey that does not belong to caCert, which signing alone would not notice.
        stKptSlot trust = {0, nullptr};
        rc = pipKptInitTrust(&trust);
        if (rc == RC_SUCCESS)
        {
            rc = pipKptAddCert(&trust, caCert);
            if (rc == RC_SUCCESS)
            {
                rc = pipKptVerifyCRL(&trust, crl);
            }
            pipKptDestroyTrust(&trust);
        }
    }
    if (rc != RC_SUCCESS)
    {
        discardCrl(crl);
        return rc;
    }
    // With a null output this only computes the DER length, which becomes the slot's size; a
    // failed call is recorded as 0.
    const int len = i2d_X509_CRL(c, nullptr);
    *out = {static_cast<uint32_t>(len > 0 ? len : 0), c};
    *crl = {0, nullptr};
    return RC_SUCCESS;
}

// The store starts empty and without the CRL check, which the first added CRL switches on.
int pipKptInitTrust(stKptSlot* out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    *out = {8, store};
    return RC_SUCCESS;
}

int pipKptAddCert(stKptSlot* trust, stKptSlot* cert)
{
    if (trust == nullptr || trust->pvData == nullptr || cert == nullptr || cert->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return addCertCopy(static_cast<X509_STORE*>(trust->pvData), static_cast<X509*>(cert->pvData));
}

// After this, a certificate whose issuer has no CRL in the store fails pipKptVerifyCert, even if
// it passed before.
int pipKptAddCRL(stKptSlot* trust, stKptSlot* crl)
{
    if (trust == nullptr || trust->pvData == nullptr || crl == nullptr || crl->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return addCrlCopy(static_cast<X509_STORE*>(trust->pvData), static_cast<X509_CRL*>(crl->pvData));
}

int pipKptDestroyTrust(stKptSlot* trust)
{
    if (trust == nullptr || trust->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    X509_STORE_free(static_cast<X509_STORE*>(trust->pvData));
    *trust = {0, nullptr};
    return RC_SUCCESS;
}

// Checks the expiry first, then builds and verifies the chain against the store.
int pipKptVerifyCert(stKptSlot* trust, stKptSlot* cert)
{
    if (trust == nullptr || trust->pvData == nullptr || cert == nullptr || cert->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* x = static_cast<X509*>(cert->pvData);
    // The comparison gives -1 for a time that has passed and 0 for one it cannot read; both are
    // refused.
    if (X509_cmp_current_time(X509_get0_notAfter(x)) <= 0)
    {
        return RC_X509_VERIFY_FAILED;
    }
    PipStoreCtxPtr ctx(X509_STORE_CTX_new());
    if (ctx == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // No extra certificates are handed over, so every issuer has to come from the store itself.
    if (X509_STORE_CTX_init(ctx.get(), static_cast<X509_STORE*>(trust->pvData), x, nullptr) != 1)
    {
        return RC_FAILED;
    }
    // The result can be 0 or negative on failure, so only a positive one counts as verified.
    return X509_verify_cert(ctx.get()) > 0 ? RC_SUCCESS : RC_X509_VERIFY_FAILED;
}

// Looks up the certificate whose subject is the CRL's issuer and checks the CRL's signature with
// its public key. The CRL's dates are not compared here.
int pipKptVerifyCRL(stKptSlot* trust, stKptSlot* crl)
{
    if (trust == nullptr || trust->pvData == nullptr || crl == nullptr || crl->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* c = static_cast<X509_CRL*>(crl->pvData);
    PipStoreCtxPtr ctx(X509_STORE_CTX_new());
    if (ctx == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // There is no certificate to verify; the context serves only for the lookup by subject.
    if (X509_STORE_CTX_init(ctx.get(), static_cast<X509_STORE*>(trust->pvData), nullptr, nullptr) != 1)
    {
        return RC_FAILED;
    }
    PipObjectPtr issuer(X509_OBJECT_new());
    if (issuer == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    if (X509_STORE_CTX_get_by_subject(ctx.get(), X509_LU_X509, X509_CRL_get_issuer(c), issuer.get()) != 1)
    {
        return RC_X509_VERIFY_FAILED;
    }
    // Both the certificate and its key are borrowed from issuer and must not be freed here.
    X509* ca = X509_OBJECT_get0_X509(issuer.get());
    EVP_PKEY* key = ca != nullptr ? X509_get0_pubkey(ca) : nullptr;
    if (key == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    return X509_CRL_verify(c, key) > 0 ? RC_SUCCESS : RC_X509_VERIFY_FAILED;
}

X509_STORE* copyX509Store(X509_STORE* store)
{
    if (store == nullptr)
    {
        return nullptr;
    }
    X509_STORE* copy = X509_STORE_new();
    if (copy == nullptr)
    {
        return nullptr;
    }
    // Walks a snapshot under the source's lock so a concurrent add cannot move it.
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* source = X509_STORE_get0_objects(store);
    const int count = sk_X509_OBJECT_num(source);
    bool ok = true;
    for (int i = 0; ok && i < count; ++i)
    {
        X509_OBJECT* object = sk_X509_OBJECT_value(source, i);
        switch (X509_OBJECT_get_type(object))
        {
        case X509_LU_X509:
            ok = addCertCopy(copy, X509_OBJECT_get0_X509(object)) == RC_SUCCESS;
            break;
        case X509_LU_CRL:
            ok = addCrlCopy(copy, X509_OBJECT_get0_X509_CRL(object)) == RC_SUCCESS;
            break;
        // An object of another kind fails the whole copy rather than being left out silently.
        default:
            ok = false;
            break;
        }
    }
    X509_STORE_unlock(store);
    // A store can accept a duplicate without adding it, so success of each add is not enough. A
    // source of two certificates and one CRL must give exactly three objects, or the partial copy
    // is freed.
    if (!ok || sk_X509_OBJECT_num(X509_STORE_get0_objects(copy)) != count)
    {
        X509_STORE_free(copy);
        return nullptr;
    }
    return copy;
}
