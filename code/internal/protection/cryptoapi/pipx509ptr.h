/*
 * Lets OpenSSL objects be held in std::unique_ptr, so that each is released by its matching free
 * function on every way out of a scope.
 */
#pragma once

// Owning pointers of the OpenSSL objects that the X.509 and TLS providers make.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

// The free function is a template argument, so the deleter has no state and the pointer stays as
// small as a raw one.
template <typename T, void (*Free)(T*)> struct PipOsslFree
{
    void operator()(T* p) const { Free(p); }
};

// BIO_free returns an int, which the deleter's void signature does not accept; this drops it.
inline void pipBioFree(BIO* b)
{
    BIO_free(b);
}

using PipPkeyPtr = std::unique_ptr<EVP_PKEY, PipOsslFree<EVP_PKEY, EVP_PKEY_free>>;
using PipBioPtr = std::unique_ptr<BIO, PipOsslFree<BIO, pipBioFree>>;
using PipX509Ptr = std::unique_ptr<X509, PipOsslFree<X509, X509_free>>;
using PipReqPtr = std::unique_ptr<X509_REQ, PipOsslFree<X509_REQ, X509_REQ_free>>;
using PipStoreCtxPtr = std::unique_ptr<X509_STORE_CTX, PipOsslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
using PipObjectPtr = std::unique_ptr<X509_OBJECT, PipOsslFree<X509_OBJECT, X509_OBJECT_free>>;
using PipTimePtr = std::unique_ptr<ASN1_TIME, PipOsslFree<ASN1_TIME, ASN1_TIME_free>>;
using PipSslCtxPtr = std::unique_ptr<SSL_CTX, PipOsslFree<SSL_CTX, SSL_CTX_free>>;
using PipSslPtr = std::unique_ptr<SSL, PipOsslFree<SSL, SSL_free>>;
