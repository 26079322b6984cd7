#pragma once

// The X.509 provider of the certificate library on OpenSSL. Slots hold an
// X509, X509_REQ, X509_CRL or X509_STORE; key slots are those of the software
// crypto provider ({PIP_RSA_CTX_SIZE, EVP_PKEY*}).

#include "kpt.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_store_st X509_STORE;
typedef struct X509_name_st X509_NAME;
typedef struct asn1_string_st ASN1_TIME;

int pipKptInitProvider(const void* config, void* provData);
int pipKptCloseProvider(void* provData);
int pipKptGenCert(int mode, int32_t serial, uint32_t validitySec, const char* country, const char* org,
                  const char* orgUnit, const char* commonName, stKptSlot* privKey, stKptSlot* pubKey,
                  stKptSlot* out, stKptSlot* caKey, stKptSlot* caCert, stKptSlot* req);
int pipKptGetCertInfo(stKptSlot* cert, stKptCertInfo* info);
int pipKptExportCert(stKptSlot* cert, stKptData* data);
int pipKptImportCert(stKptSlot* out, const stKptData* data);
int pipKptDestroyCert(stKptSlot* cert);
int pipKptGenCertReq(stKptSlot* out, stKptSlot* privKey, stKptSlot* pubKey, const char* country,
                     const char* org, const char* orgUnit, const char* commonName);
int pipKptGetReqInfo(stKptSlot* req, stKptReqInfo* info);
int pipKptExportReq(stKptSlot* req, stKptData* data);
int pipKptImportReq(stKptSlot* out, const stKptData* data);
int pipKptDestroyReq(stKptSlot* req);
int pipKptInitCrl(stKptSlot* out);
int pipKptUpdateCrl(stKptSlot* crl, stKptSlot* cert);
int pipKptFinishCrl(stKptSlot* crl, stKptSlot* caKey, stKptSlot* caCert, uint32_t validitySec,
                    stKptSlot* out);
int pipKptGetCRLInfo(stKptSlot* crl, stKptCrlInfo* info);
int pipKptExportCRL(stKptSlot* crl, stKptData* data);
int pipKptImportCRL(stKptSlot* out, const stKptData* data);
int pipKptDestroyCRL(stKptSlot* crl);
int pipKptInitTrust(stKptSlot* out);
int pipKptAddCert(stKptSlot* trust, stKptSlot* cert);
int pipKptAddCRL(stKptSlot* trust, stKptSlot* crl);
int pipKptDestroyTrust(stKptSlot* trust);
int pipKptVerifyCert(stKptSlot* trust, stKptSlot* cert);
int pipKptVerifyCRL(stKptSlot* trust, stKptSlot* crl);

// Key kinds of getEVPFromBlob.
constexpr int PIP_KPT_PUBLIC = 0;
constexpr int PIP_KPT_PRIVATE = 1;

// A new EVP_PKEY of the RSA key in a software-provider key slot: kind 1 the
// private key (null when the slot holds only a public key), kind 0 its
// public part. Null for an empty slot or another kind.
EVP_PKEY* getEVPFromBlob(const stKptSlot* keySlot, int kind);
// The one-line text of a name in a library allocation; null on failure.
char* getSzName(const X509_NAME* name);
// The printed time (at most 63 characters) in a zero-filled 64-byte library
// allocation; null on failure.
char* getSzTime(const ASN1_TIME* time);
// An independent copy of every certificate and CRL of a store (with the CRL
// check on when it holds a CRL); null when anything could not be copied.
X509_STORE* copyX509Store(X509_STORE* store);
