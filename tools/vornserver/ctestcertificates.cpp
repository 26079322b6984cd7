/*
 * Creates RSA keys and X.509 certificates in memory with OpenSSL and stores them as PEM files. One
 * self-signed CA comes first, because its certificate and key are then needed to sign the server
 * and client certificates. Smart pointers own the OpenSSL objects, so an early return releases
 * whatever was already made. Files are written only after every certificate exists, each through a
 * temporary name that is renamed into place.
 */
#include "ctestcertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace
{
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree
{
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates behind the symbolic values: "hash" is computed from
    // the subject's public key, and "keyid" is taken from the issuer's subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
    {
        return false;
    }
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so this one is freed whether or not adding it worked.
    X509_EXTENSION_free(ext);
    return ok;
}

Cert makeCert(EVP_PKEY* key, const char* commonName, long serial, int days, X509* issuer, EVP_PKEY* issuerKey,
              bool ca, const char* altNames, const char* usage)
{
    Cert cert(X509_new());
    if (!cert)
    {
        return nullptr;
    }
    X509* c = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Validity starts five minutes in the past, so a peer whose clock runs slightly behind still
    // accepts a fresh certificate.
    X509_gmtime_adj(X509_getm_notBefore(c), -300);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400L * days);
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, which makes it the self-signed
    // root.
    X509* signer = issuer != nullptr ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    bool ok = addExtension(c, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
              addExtension(c, signer, NID_key_usage,
                           ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment") &&
              addExtension(c, signer, NID_subject_key_identifier, "hash");
    if (ok && issuer != nullptr)
    {
        ok = addExtension(c, signer, NID_authority_key_identifier, "keyid");
    }
    if (ok && altNames != nullptr)
    {
        ok = addExtension(c, signer, NID_subject_alt_name, altNames);
    }
    if (ok && usage != nullptr)
    {
        ok = addExtension(c, signer, NID_ext_key_usage, usage);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // change after it would invalidate the certificate.
    if (!ok || X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0)
    {
        return nullptr;
    }
    return cert;
}

bool writePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    const std::string temp = path + ".tmp";
    // The mask takes effect when the file is created, so a private key is not readable by others
    // even briefly. It belongs to the whole process and is put back at once.
    const mode_t old = umask(077);
    FILE* file = fopen(temp.c_str(), "w");
    umask(old);
    if (file == nullptr)
    {
        return false;
    }
    bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose runs first, so the file is closed even after a failed write, and an error in flushing
    // buffered data also counts as failure.
    ok = fclose(file) == 0 && ok;
    if (ok && cert != nullptr)
    {
        chmod(temp.c_str(), 0644);
    }
    return ok && rename(temp.c_str(), path.c_str()) == 0;
}
} // namespace

std::string CTestCertificates::Write(const std::string& folder, int validDays)
{
    Key caKey(EVP_RSA_gen(2048));
    Key serverKey(EVP_RSA_gen(2048));
    Key clientKey(EVP_RSA_gen(2048));
    if (!caKey || !serverKey || !clientKey)
    {
        return "RSA key generation failed";
    }
    // The CA key is never written out, so nothing more can be signed by this CA once the function
    // returns.
    Cert ca = makeCert(caKey.get(), "Vorn stand-in test CA", 1, validDays, nullptr, nullptr, true, nullptr, nullptr);
    if (!ca)
    {
        return "CA certificate failed";
    }
    Cert server = makeCert(serverKey.get(), "localhost", 2, validDays, ca.get(), caKey.get(), false,
                           "DNS:localhost,IP:127.0.0.1", "serverAuth");
    Cert client = makeCert(clientKey.get(), "client", 3, validDays, ca.get(), caKey.get(), false, nullptr,
                           "clientAuth");
    if (!server || !client)
    {
        return "peer certificate failed";
    }
    const std::string base = folder + "/";
    if (!writePem(base + "ca.pem", ca.get(), nullptr) || !writePem(base + "server.pem", server.get(), nullptr) ||
        !writePem(base + "server.key", nullptr, serverKey.get()) ||
        !writePem(base + "client.pem", client.get(), nullptr) ||
        !writePem(base + "client.key", nullptr, clientKey.get()))
    {
        return "cannot write the PEM files into " + folder;
    }
    return std::string();
}
