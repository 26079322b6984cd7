/*
 * Issues, imports, exports, describes and destroys X.509 certificates, requests and CRLs, and
 * offers these operations through the function table at the end. Each object lives in a stKptSlot
 * whose pointer owns an OpenSSL object until the matching destroy call. Import, export and destroy
 * share templates that differ only in the OpenSSL type and its functions. Issuing follows a fixed
 * order: load keys with getEVPFromBlob, fill the fields, add extensions, sign, and, for a
 * certificate made from a request, check the result against the CA before handing it out.
 */
#include "pipkpt.h"

#include "creturncode.h"
#include "piprsa.h"
#include "pipx509ptr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace
{

// Generated certificates, requests and CRLs are signed with SHA-256: TLS at
// the system's security level refuses SHA-1 signatures.
const EVP_MD* signDigest()
{
    return EVP_sha256();
}

constexpr char PEM_REQUEST_HEADER[] = "-----BEGIN NEW CERTIFICATE REQUEST-----";
// The terminating zero of the literal is left out, because the header is compared with raw bytes:
// 39 characters.
constexpr size_t PEM_REQUEST_HEADER_LEN = sizeof(PEM_REQUEST_HEADER) - 1;
constexpr size_t FINGERPRINT_SIZE = 40;
constexpr size_t TIME_TEXT_SIZE = 64;
constexpr long ONE_DAY_SEC = 86400;

// Turns a digest into a zero-terminated hex string that the caller frees with cptiFree. Null means
// the digest was too long or memory ran out.
char* fingerprintText(const unsigned char* md, unsigned int mdLen)
{
    static const char digits[] = "0123456789ABCDEF";
    // The test is >= so that a terminator always fits: MD5's 16 bytes give 32 digits, while a
    // 20-byte digest would need all 40 places and is refused.
    if (mdLen * 2 >= FINGERPRINT_SIZE)
    {
        return nullptr;
    }
    auto* text = static_cast<char*>(cptiMalloc(FINGERPRINT_SIZE, nullptr, nullptr));
    if (text == nullptr)
    {
        return nullptr;
    }
    memset(text, 0, FINGERPRINT_SIZE);
    // Low nibble first: the form displayed and compared since the first release.
    for (unsigned int i = 0; i < mdLen; ++i)
    {
        // Example: the byte 0x3A becomes "A3", not "3A". Text from other tools has to have each
        // digit pair swapped before it is compared with this.
        text[2 * i] = digits[md[i] & 0x0F];
        text[2 * i + 1] = digits[md[i] >> 4];
    }
    return text;
}

template <typename T, typename Digest> char* fingerprintOf(const T* object, Digest digest)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // A change of digest would change every fingerprint users have noted, and a longer one such as
    // SHA-256 would be refused by fingerprintText.
    if (digest(object, EVP_md5(), md, &mdLen) != 1)
    {
        return nullptr;
    }
    return fingerprintText(md, mdLen);
}

// All fields or none: on any missing text every field is released.
int completeRecord(std::initializer_list<char**> fields)
{
    bool complete = true;
    for (char** f : fields)
    {
        complete = complete && *f != nullptr;
    }
    if (complete)
    {
        return RC_SUCCESS;
    }
    for (char** f : fields)
    {
        if (*f != nullptr)
        {
            cptiFree(*f, nullptr, nullptr);
            *f = nullptr;
        }
    }
    // Any missing field is reported as lack of memory, even when the text was missing because
    // OpenSSL could not produce it.
    return RC_OUT_OF_MEMORY;
}

// Writes an object as DER, using the i2d convention that a null output pointer returns only the
// length. A null data->pData is the caller's length query; otherwise data->ui4Len must hold the
// buffer size on entry and becomes the DER length.
template <typename T, typename ToDer> int exportDer(stKptSlot* slot, stKptData* data, ToDer toDer)
{
    if (slot == nullptr || slot->pvData == nullptr || data == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    T* object = static_cast<T*>(slot->pvData);
    const int len = toDer(object, nullptr);
    if (len <= 0)
    {
        return RC_X509_SET_FAILED;
    }
    if (data->pData == nullptr)
    {
        data->ui4Len = static_cast<uint32_t>(len);
        return RC_SUCCESS;
    }
    if (data->ui4Len < static_cast<uint32_t>(len))
    {
        return RC_BUFFER_TOO_SMALL;
    }
    data->ui4Len = static_cast<uint32_t>(len);
    // The i2d functions move the pointer they are given past the written bytes, so a local one is
    // passed and data->pData keeps pointing at the start.
    unsigned char* cursor = data->pData;
    const int written = toDer(object, &cursor);
    if (written < 0)
    {
        return RC_X509_SET_FAILED;
    }
    return written == len ? RC_SUCCESS : RC_FAILED;
}

// Parses DER into a new object owned by *out. Whatever the slot held before is overwritten, not
// freed, so a used slot must be destroyed first.
template <typename T, typename FromDer> int importDer(stKptSlot* out, const stKptData* data, FromDer fromDer)
{
    if (out == nullptr || data == nullptr || data->pData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const unsigned char* cursor = data->pData;
    T* object = fromDer(nullptr, &cursor, static_cast<long>(data->ui4Len));
    if (object == nullptr)
    {
        return RC_X509_GET_FAILED;
    }
    *out = {8, object};
    return RC_SUCCESS;
}

template <typename T, typename Free> int destroySlot(stKptSlot* slot, Free freeFn)
{
    if (slot == nullptr || slot->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The free function has to match the type the slot was filled with, since the slot itself does
    // not record it. Clearing the slot then makes a second destroy return an error instead of
    // freeing twice.
    freeFn(static_cast<T*>(slot->pvData));
    *slot = {0, nullptr};
    return RC_SUCCESS;
}

bool namesPresent(const char* c, const char* o, const char* ou, const char* cn)
{
    return c != nullptr && o != nullptr && ou != nullptr && cn != nullptr;
}

// Appends the four fields in the order C, O, OU, CN. The order is part of the name: names with the
// same values in another order do not match as issuer and subject.
bool fillName(X509_NAME* name, const char* c, const char* o, const char* ou, const char* cn)
{
    const char* fields[4] = {"C", "O", "OU", "CN"};
    const char* values[4] = {c, o, ou, cn};
    for (int i = 0; i < 4; ++i)
    {
        // The length -1 takes each value as a zero-terminated string, and position -1 with set 0
        // appends it as a component of its own. OpenSSL limits the country to exactly two
        // characters, so "DEU" fails here.
        if (X509_NAME_add_entry_by_txt(name, fields[i], MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(values[i]), -1, -1, 0) != 1)
        {
            return false;
        }
    }
    return true;
}

// Adds one extension given in OpenSSL's configuration syntax, where a leading "critical," marks it
// critical.
int add_ext(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is named as its own issuer and subject. The "hash" form of the subject key
    // identifier reads the public key from here, so setBasics must have run before.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
    {
        return RC_X509_SET_FAILED;
    }
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension is freed whether or not adding it worked.
    X509_EXTENSION_free(ext);
    return added == 1 ? RC_SUCCESS : RC_X509_SET_FAILED;
}

// Key, version 3, serial and validity from a day ago.
bool setBasics(X509* cert, EVP_PKEY* pub, int32_t serial, uint32_t validitySec)
{
    // X.509 versions count from zero, so 2 means version 3, which extensions require. Validity
    // runs from now, not from the start date: 3600 seconds gives a window of 90000, a day back and
    // an hour ahead. The day back lets a machine whose clock is somewhat slow accept the
    // certificate.
    return X509_set_pubkey(cert, pub) == 1 && X509_set_version(cert, 2) == 1 &&
           ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1 &&
           X509_gmtime_adj(X509_getm_notBefore(cert), -ONE_DAY_SEC) != nullptr &&
           X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(validitySec)) != nullptr;
}

// Adds the three given extensions and the subject key identifier, stopping at the first failure.
// The certificate then has only some of them and must be dropped, as both callers do.
int addExtensions(X509* cert, const char* constraints, const char* usage, const char* nsType)
{
    const struct
    {
        int nid;
        const char* value;
    } exts[] = {{NID_basic_constraints, constraints},
                {NID_key_usage, usage},
                {NID_netscape_cert_type, nsType},
                {NID_subject_key_identifier, "hash"}};
    for (const auto& e : exts)
    {
        const int rc = add_ext(cert, e.nid, e.value);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    return RC_SUCCESS;
}

// Checks a freshly issued certificate or CRL against a store holding only the CA.
template <typename Verify> int verifyAgainstCa(stKptSlot* caCert, stKptSlot* object, Verify verify)
{
    stKptSlot trust = {0, nullptr};
    int rc = pipKptInitTrust(&trust);
    if (rc == RC_SUCCESS)
    {
        rc = pipKptAddCert(&trust, caCert);
        if (rc == RC_SUCCESS)
        {
            rc = verify(&trust, object);
        }
        pipKptDestroyTrust(&trust);
    }
    return rc;
}

// Issues a self-signed CA certificate: issuer and subject get the same name, and the key that
// signs belongs to the certificate itself. privKey and pubKey must therefore be halves of one
// pair, or the signature will not verify.
int genCA(int32_t serial, uint32_t validitySec, const char* country, const char* org, const char* orgUnit,
          const char* commonName, stKptSlot* privKey, stKptSlot* pubKey, stKptSlot* out)
{
    if (out == nullptr || privKey == nullptr || pubKey == nullptr ||
        !namesPresent(country, org, orgUnit, commonName))
    {
        return RC_INVALID_PARAMETER;
    }
    PipPkeyPtr pub(getEVPFromBlob(pubKey, PIP_KPT_PUBLIC));
    PipPkeyPtr priv(getEVPFromBlob(privKey, PIP_KPT_PRIVATE));
    if (pub == nullptr || priv == nullptr)
    {
        return RC_FAILED;
    }
    PipX509Ptr cert(X509_new());
    if (cert == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // OpenSSL returns the certificate's own name objects here, so filling them changes the
    // certificate directly and nothing has to be set back or freed.
    if (!setBasics(cert.get(), pub.get(), serial, validitySec) ||
        !fillName(X509_get_issuer_name(cert.get()), country, org, orgUnit, commonName) ||
        !fillName(X509_get_subject_name(cert.get()), country, org, orgUnit, commonName))
    {
        return RC_X509_SET_FAILED;
    }
    // CA:TRUE and keyCertSign let this certificate issue others, and cRLSign lets it sign
    // revocation lists.
    const int rc = addExtensions(cert.get(), "critical,CA:TRUE", "critical,keyCertSign,cRLSign", "sslCA");
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Signing comes last because the signature covers all fields and extensions; a change after it
    // would make the certificate invalid.
    if (X509_sign(cert.get(), priv.get(), signDigest()) <= 0)
    {
        return RC_X509_SIGN_FAILED;
    }
    // The DER length is taken while the smart pointer still owns the certificate; release then
    // hands ownership to the slot.
    const int len = i2d_X509(cert.get(), nullptr);
    *out = {static_cast<uint32_t>(len > 0 ? len : 0), cert.release()};
    return RC_SUCCESS;
}

// Issues an end-entity certificate for a request. Only the public key and subject come from the
// request; the issuer is the subject of caCert, and the extensions are fixed here, so any the
// request asks for are not copied.
int genFromRequest(int32_t serial, uint32_t validitySec, stKptSlot* out, stKptSlot* caKey, stKptSlot* caCert,
                   stKptSlot* req)
{
    if (out == nullptr || caKey == nullptr || caCert == nullptr || caCert->pvData == nullptr ||
        req == nullptr || req->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PipPkeyPtr caPriv(getEVPFromBlob(caKey, PIP_KPT_PRIVATE));
    if (caPriv == nullptr)
    {
        return RC_FAILED;
    }
    auto* request = static_cast<X509_REQ*>(req->pvData);
    PipPkeyPtr reqKey(X509_REQ_get_pubkey(request));
    if (reqKey == nullptr)
    {
        return RC_X509_GET_FAILED;
    }
    // The request is signed with the requester's private key, so checking it against the public
    // key inside shows that the requester holds that private key.
    if (X509_REQ_verify(request, reqKey.get()) <= 0)
    {
        return RC_X509_VERIFY_FAILED;
    }
    PipX509Ptr cert(X509_new());
    if (cert == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    if (!setBasics(cert.get(), reqKey.get(), serial, validitySec) ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(static_cast<X509*>(caCert->pvData))) != 1 ||
        X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request)) != 1)
    {
        return RC_X509_SET_FAILED;
    }
    // CA:FALSE keeps the holder from issuing certificates of its own, and the type allows use at
    // both the client and the server end.
    int rc = addExtensions(cert.get(), "critical,CA:FALSE",
                           "critical,digitalSignature,keyEncipherment,keyAgreement", "client,server");
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (X509_sign(cert.get(), caPriv.get(), signDigest()) <= 0)
    {
        return RC_X509_SIGN_FAILED;
    }
    const int len = i2d_X509(cert.get(), nullptr);
    // This slot only borrows the certificate, which the smart pointer still owns, so a failed
    // check frees it on return and leaves *out untouched.
    stKptSlot made = {static_cast<uint32_t>(len > 0 ? len : 0), cert.get()};
    // Catches, among other things, a caKey that does not belong to caCert: signing would succeed,
    // but the signature would not match the CA's public key.
    rc = verifyAgainstCa(caCert, &made, pipKptVerifyCert);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    *out = made;
    // Ownership passes to *out only now; without the release the certificate would be freed on
    // return and the slot left pointing at it.
    cert.release();
    return RC_SUCCESS;
}

} // namespace

// Returns a key reference that the caller must free, or null. A private request gives the same
// object with one more reference, a public one a new object without the private parts. The size
// check turns away slots that are not RSA contexts.
EVP_PKEY* getEVPFromBlob(const stKptSlot* keySlot, int kind)
{
    if (keySlot == nullptr || keySlot->ui4Size != PIP_RSA_CTX_SIZE || keySlot->pvData == nullptr)
    {
        return nullptr;
    }
    auto* key = static_cast<EVP_PKEY*>(keySlot->pvData);
    if (kind == PIP_KPT_PRIVATE)
    {
        // Only a key with its private exponent can sign.
        BIGNUM* d = nullptr;
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) != 1)
        {
            return nullptr;
        }
        // The exponent is fetched only to prove that it exists. OpenSSL hands out a copy, which is
        // secret and so is cleared as it is freed.
        BN_clear_free(d);
        return EVP_PKEY_up_ref(key) == 1 ? key : nullptr;
    }
    if (kind != PIP_KPT_PUBLIC)
    {
        return nullptr;
    }
    unsigned char* der = nullptr;
    // Encoding to DER and parsing it again drops everything but modulus and public exponent, so it
    // also works when the slot holds a full private key. With a null pointer OpenSSL allocates the
    // buffer, hence the OPENSSL_free below.
    const int len = i2d_PublicKey(key, &der);
    if (len <= 0)
    {
        return nullptr;
    }
    const unsigned char* cursor = der;
    EVP_PKEY* pub = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, len);
    OPENSSL_free(der);
    return pub;
}

// Gives the name as one line, such as /C=DE/O=Org/OU=Unit/CN=Name, or null on failure.
char* getSzName(const X509_NAME* name)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    char* line = X509_NAME_oneline(name, nullptr, 0);
    if (line == nullptr)
    {
        return nullptr;
    }
    const size_t len = strlen(line);
    // The text is copied out of OpenSSL's memory so that every string in an info record can be
    // released with cptiFree, as completeRecord does.
    auto* text = static_cast<char*>(cptiMalloc(len + 1, nullptr, nullptr));
    if (text != nullptr)
    {
        memcpy(text, line, len + 1);
    }
    OPENSSL_free(line);
    return text;
}

// Gives the time as text, such as "Jan  1 00:00:00 2030 GMT", in memory the caller frees with
// cptiFree.
char* getSzTime(const ASN1_TIME* time)
{
    if (time == nullptr)
    {
        return nullptr;
    }
    PipBioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || ASN1_TIME_print(bio.get(), time) != 1)
    {
        return nullptr;
    }
    auto* text = static_cast<char*>(cptiMalloc(TIME_TEXT_SIZE, nullptr, nullptr));
    if (text == nullptr)
    {
        return nullptr;
    }
    memset(text, 0, TIME_TEXT_SIZE);
    // At most 63 bytes are read into the 64 zeroed ones, so the text always ends in a zero; a
    // failed read gives an empty string, not null.
    if (BIO_read(bio.get(), text, TIME_TEXT_SIZE - 1) < 0)
    {
        text[0] = 0;
    }
    return text;
}

// The provider keeps no state of its own, so opening and closing have nothing to do; they exist to
// fill their places in the function table.
int pipKptInitProvider(const void* /*config*/, void* /*provData*/)
{
    return RC_SUCCESS;
}

int pipKptCloseProvider(void* /*provData*/)
{
    return RC_SUCCESS;
}

// Mode 1 makes a self-signed CA certificate from the names, privKey and pubKey. Mode 0 issues from
// req with caKey and caCert and ignores the names and the other two keys. In both the result goes
// to out.
int pipKptGenCert(int mode, int32_t serial, uint32_t validitySec, const char* country, const char* org,
                  const char* orgUnit, const char* commonName, stKptSlot* privKey, stKptSlot* pubKey,
                  stKptSlot* out, stKptSlot* caKey, stKptSlot* caCert, stKptSlot* req)
{
    if (mode == 1)
    {
        return genCA(serial, validitySec, country, org, orgUnit, commonName, privKey, pubKey, out);
    }
    if (mode == 0)
    {
        return genFromRequest(serial, validitySec, out, caKey, caCert, req);
    }
    return RC_INVALID_PARAMETER;
}

// Fills the record with strings the caller frees with cptiFree. Each may fail on its own, so
// completeRecord decides at the end: either all are set or all are null.
int pipKptGetCertInfo(stKptSlot* cert, stKptCertInfo* info)
{
    if (cert == nullptr || cert->pvData == nullptr || info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const X509* x = static_cast<X509*>(cert->pvData);
    *info = {};
    info->pszIssuer = getSzName(X509_get_issuer_name(x));
    info->pszSubject = getSzName(X509_get_subject_name(x));
    info->pszNotBefore = getSzTime(X509_get0_notBefore(x));
    info->pszNotAfter = getSzTime(X509_get0_notAfter(x));
    info->pszFingerprint = fingerprintOf(x, X509_digest);
    return completeRecord({&info->pszIssuer, &info->pszSubject, &info->pszNotBefore, &info->pszNotAfter,
                           &info->pszFingerprint});
}

int pipKptExportCert(stKptSlot* cert, stKptData* data)
{
    return exportDer<X509>(cert, data, [](X509* x, unsigned char** p) { return i2d_X509(x, p); });
}

int pipKptImportCert(stKptSlot* out, const stKptData* data)
{
    return importDer<X509>(out, data, d2i_X509);
}

int pipKptDestroyCert(stKptSlot* cert)
{
    return destroySlot<X509>(cert, X509_free);
}

// Makes a request signed with the requester's own key, which genFromRequest later checks. The two
// key slots must hold halves of one pair.
int pipKptGenCertReq(stKptSlot* out, stKptSlot* privKey, stKptSlot* pubKey, const char* country,
                     const char* org, const char* orgUnit, const char* commonName)
{
    if (out == nullptr || !namesPresent(country, org, orgUnit, commonName))
    {
        return RC_INVALID_PARAMETER;
    }
    PipPkeyPtr pub(getEVPFromBlob(pubKey, PIP_KPT_PUBLIC));
    if (pub == nullptr)
    {
        return RC_FAILED;
    }
    PipPkeyPtr priv(getEVPFromBlob(privKey, PIP_KPT_PRIVATE));
    if (priv == nullptr)
    {
        return RC_FAILED;
    }
    PipReqPtr req(X509_REQ_new());
    if (req == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // Request versions also count from zero, and 0 is the one defined for PKCS#10.
    if (X509_REQ_set_pubkey(req.get(), pub.get()) != 1 || X509_REQ_set_version(req.get(), 0) != 1 ||
        !fillName(X509_REQ_get_subject_name(req.get()), country, org, orgUnit, commonName))
    {
        return RC_X509_SET_FAILED;
    }
    if (X509_REQ_sign(req.get(), priv.get(), signDigest()) <= 0)
    {
        return RC_X509_SIGN_FAILED;
    }
    const int len = i2d_X509_REQ(req.get(), nullptr);
    *out = {static_cast<uint32_t>(len > 0 ? len : 0), req.release()};
    return RC_SUCCESS;
}

int pipKptGetReqInfo(stKptSlot* req, stKptReqInfo* info)
{
    if (req == nullptr || req->pvData == nullptr || info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const X509_REQ* r = static_cast<X509_REQ*>(req->pvData);
    *info = {};
    info->pszSubject = getSzName(X509_REQ_get_subject_name(r));
    info->pszFingerprint = fingerprintOf(r, X509_REQ_digest);
    return completeRecord({&info->pszSubject, &info->pszFingerprint});
}

int pipKptExportReq(stKptSlot* req, stKptData* data)
{
    return exportDer<X509_REQ>(req, data, [](X509_REQ* r, unsigned char** p) { return i2d_X509_REQ(r, p); });
}

// Accepts a request as PEM or DER. Only the exact header above, at the very first byte, selects
// PEM; all other input is parsed as DER.
int pipKptImportReq(stKptSlot* out, const stKptData* data)
{
    if (out == nullptr || data == nullptr || data->pData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Keeps the comparison below inside the data. It applies to DER as well, so input of 39 bytes
    // or fewer is refused in either form.
    if (data->ui4Len <= PEM_REQUEST_HEADER_LEN)
    {
        return RC_INVALID_PARAMETER;
    }
    if (memcmp(data->pData, PEM_REQUEST_HEADER, PEM_REQUEST_HEADER_LEN) != 0)
    {
        return importDer<X509_REQ>(out, data, d2i_X509_REQ);
    }
    // BIO_new_mem_buf takes an int and treats a negative length as a zero-terminated string, so a
    // length beyond the int range must not reach it.
    if (data->ui4Len > static_cast<uint32_t>(INT32_MAX))
    {
        return RC_INVALID_PARAMETER;
    }
    // The BIO reads the caller's bytes without copying them; the parsed request is independent of
    // both.
    PipBioPtr bio(BIO_new_mem_buf(data->pData, static_cast<int>(data->ui4Len)));
    if (bio == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    X509_REQ* req = PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr);
    if (req == nullptr)
    {
        return RC_X509_GET_FAILED;
    }
    *out = {8, req};
    return RC_SUCCESS;
}

int pipKptDestroyReq(stKptSlot* req)
{
    return destroySlot<X509_REQ>(req, X509_REQ_free);
}

// Works like pipKptGetCertInfo, with the same all-or-nothing result. A CRL without a next update
// date leaves that text null, so the whole call fails.
int pipKptGetCRLInfo(stKptSlot* crl, stKptCrlInfo* info)
{
    if (crl == nullptr || crl->pvData == nullptr || info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const X509_CRL* c = static_cast<X509_CRL*>(crl->pvData);
    *info = {};
    info->pszIssuer = getSzName(X509_CRL_get_issuer(c));
    info->pszLastUpdate = getSzTime(X509_CRL_get0_lastUpdate(c));
    info->pszNextUpdate = getSzTime(X509_CRL_get0_nextUpdate(c));
    info->pszFingerprint = fingerprintOf(c, X509_CRL_digest);
    return completeRecord(
        {&info->pszIssuer, &info->pszLastUpdate, &info->pszNextUpdate, &info->pszFingerprint});
}

int pipKptExportCRL(stKptSlot* crl, stKptData* data)
{
    return exportDer<X509_CRL>(crl, data, [](X509_CRL* c, unsigned char** p) { return i2d_X509_CRL(c, p); });
}

int pipKptImportCRL(stKptSlot* out, const stKptData* data)
{
    return importDer<X509_CRL>(out, data, d2i_X509_CRL);
}

int pipKptDestroyCRL(stKptSlot* crl)
{
    return destroySlot<X509_CRL>(crl, X509_CRL_free);
}

// The entries are matched to the fields of stKptFuncs by position. Several share a signature, such
// as pipKptDestroyCert and pipKptDestroyReq, so swapping them would still compile and then free an
// object with the wrong function.
const stKptFuncs pipKptFuncs = {
    pipKptInitProvider, pipKptCloseProvider, pipKptGenCert,      pipKptGetCertInfo, pipKptExportCert,
    pipKptImportCert,   pipKptDestroyCert,   pipKptGenCertReq,   pipKptGetReqInfo,  pipKptExportReq,
    pipKptImportReq,    pipKptDestroyReq,    pipKptInitCrl,      pipKptUpdateCrl,   pipKptFinishCrl,
    pipKptGetCRLInfo,   pipKptExportCRL,     pipKptImportCRL,    pipKptDestroyCRL,  pipKptInitTrust,
    pipKptAddCert,      pipKptAddCRL,        pipKptDestroyTrust, pipKptVerifyCert,  pipKptVerifyCRL,
};
