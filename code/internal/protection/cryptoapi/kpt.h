#pragma once

// The provider-neutral certificate library: certificates, certificate
// requests, revocation lists (CRLs) and trust stores behind handles that name
// the provider node which made them.
//
// Every function returns an int: 1 success; -1 a null argument or handles of
// different nodes; 0 a handle without node; -14 out of memory; -16 a short
// export buffer; -221 setting names, times, keys or extensions failed; -222
// decoding failed; -223 signing failed; -224 a certificate, CRL or request
// that does not verify (an expired certificate included). Records and texts
// are allocated through cptiMalloc; texts handed out to callers outside the
// library are released with free() under the default hooks.

#include "cpt.h"

#include <cstdint>

// Provider object slot: {size, object}; the same shape as the crypto
// library's context slot, so a key handle's slot can be handed on directly.
typedef stCptCtx stKptSlot;

struct stKptFuncs;

constexpr uint32_t KPT_PROVIDER_X509 = 1;

struct stKptProvNode
{
    uint32_t ui4ProvType;
    void* pvProvData;
    const stKptFuncs* pFuncs;
};

struct stKptHandle
{
    stKptProvNode* pProvNode;
    stKptSlot slot;
};

// A CRL under construction.
struct stKptCrlContext
{
    stKptProvNode* pProvNode;
    stCptKeyNode* pCaKey;
    stKptHandle* pCaCert;
    stKptSlot slot;
};

// Import: the bytes given. Export: capacity on entry, length written on
// return; a null pointer asks for the length.
struct stKptData
{
    uint32_t ui4Len;
    uint8_t* pData;
};

struct stKptCertInfo
{
    char* pszIssuer;
    char* pszSubject;
    char* pszNotBefore;
    char* pszNotAfter;
    char* pszFingerprint;
};

struct stKptReqInfo
{
    char* pszSubject;
    char* pszFingerprint;
};

struct stKptCrlInfo
{
    char* pszIssuer;
    char* pszLastUpdate;
    char* pszNextUpdate;
    char* pszFingerprint;
};

// The provider function table, 25 slots.
struct stKptFuncs
{
    int (*InitProvider)(const void* config, void* provData);
    int (*CloseProvider)(void* provData);
    int (*GenCert)(int mode, int32_t serial, uint32_t validitySec, const char* country, const char* org,
                   const char* orgUnit, const char* commonName, stKptSlot* privKey, stKptSlot* pubKey,
                   stKptSlot* out, stKptSlot* caKey, stKptSlot* caCert, stKptSlot* req);
    int (*GetCertInfo)(stKptSlot* cert, stKptCertInfo* info);
    int (*ExportCert)(stKptSlot* cert, stKptData* data);
    int (*ImportCert)(stKptSlot* out, const stKptData* data);
    int (*DestroyCert)(stKptSlot* cert);
    int (*GenCertReq)(stKptSlot* out, stKptSlot* privKey, stKptSlot* pubKey, const char* country,
                      const char* org, const char* orgUnit, const char* commonName);
    int (*GetReqInfo)(stKptSlot* req, stKptReqInfo* info);
    int (*ExportReq)(stKptSlot* req, stKptData* data);
    int (*ImportReq)(stKptSlot* out, const stKptData* data);
    int (*DestroyReq)(stKptSlot* req);
    int (*InitCrl)(stKptSlot* out);
    int (*UpdateCrl)(stKptSlot* crl, stKptSlot* cert);
    int (*FinishCrl)(stKptSlot* crl, stKptSlot* caKey, stKptSlot* caCert, uint32_t validitySec,
                     stKptSlot* out);
    int (*GetCRLInfo)(stKptSlot* crl, stKptCrlInfo* info);
    int (*ExportCRL)(stKptSlot* crl, stKptData* data);
    int (*ImportCRL)(stKptSlot* out, const stKptData* data);
    int (*DestroyCRL)(stKptSlot* crl);
    int (*InitTrust)(stKptSlot* out);
    int (*AddCert)(stKptSlot* trust, stKptSlot* cert);
    int (*AddCRL)(stKptSlot* trust, stKptSlot* crl);
    int (*DestroyTrust)(stKptSlot* trust);
    int (*VerifyCert)(stKptSlot* trust, stKptSlot* cert);
    int (*VerifyCRL)(stKptSlot* trust, stKptSlot* crl);
};

extern const stKptFuncs pipKptFuncs;

// Only provider type 1 exists.
int kptInitProvider(uint32_t provType, const void* config, stKptProvNode** node);
// The node is freed only when its provider closes with 1.
int kptRemoveProvider(stKptProvNode* node);

// DER certificates and CRLs; requests as DER or PEM with the header
// "-----BEGIN NEW CERTIFICATE REQUEST-----".
int kptImportCert(stKptProvNode* node, const stKptData* data, stKptHandle** cert);
int kptImportReq(stKptProvNode* node, const stKptData* data, stKptHandle** req);
int kptImportCRL(stKptProvNode* node, const stKptData* data, stKptHandle** crl);
int kptInitTrust(stKptProvNode* node, stKptHandle** trust);

int kptGenCertReq(stKptProvNode* node, stCptKeyNode* privKey, stCptKeyNode* pubKey, const char* country,
                  const char* org, const char* orgUnit, const char* commonName, stKptHandle** req);
// A self-signed CA certificate valid from one day ago for validitySec.
int kptGenCertCA(stKptProvNode* node, stCptKeyNode* privKey, stCptKeyNode* pubKey, int32_t serial,
                 uint32_t validitySec, const char* country, const char* org, const char* orgUnit,
                 const char* commonName, stKptHandle** cert);
// A certificate for the request, issued and checked against the CA.
int kptGenCert(stKptHandle* req, stCptKeyNode* caKey, stKptHandle* caCert, int32_t serial,
               uint32_t validitySec, stKptHandle** cert);

// kptInitCRL, any number of kptUpdateCRL, kptFinishCRL. A failed revocation
// discards the CRL being built; a successful finish frees the context.
int kptInitCRL(stCptKeyNode* caKey, stKptHandle* caCert, stKptCrlContext** ctx);
int kptUpdateCRL(stKptCrlContext* ctx, stKptHandle* cert);
int kptFinishCRL(stKptCrlContext* ctx, uint32_t validitySec, stKptHandle** crl);

int kptGetCertInfo(stKptHandle* cert, stKptCertInfo* info);
int kptExportCert(stKptHandle* cert, stKptData* data);
int kptGetReqInfo(stKptHandle* req, stKptReqInfo* info);
int kptExportReq(stKptHandle* req, stKptData* data);
int kptGetCRLInfo(stKptHandle* crl, stKptCrlInfo* info);
int kptExportCRL(stKptHandle* crl, stKptData* data);

// A store keeps its own copies; a CRL switches revocation checks on.
int kptAddCert(stKptHandle* trust, stKptHandle* cert);
int kptAddCRL(stKptHandle* trust, stKptHandle* crl);
int kptVerifyCert(stKptHandle* trust, stKptHandle* cert);
int kptVerifyCRL(stKptHandle* trust, stKptHandle* crl);

// The handle is freed only when the provider reports 1.
int kptDestroyCert(stKptHandle* cert);
int kptDestroyReq(stKptHandle* req);
int kptDestroyCRL(stKptHandle* crl);
int kptDestroyTrust(stKptHandle* trust);

int kptDestroyCertInfo(stKptCertInfo* info);
int kptDestroyReqInfo(stKptReqInfo* info);
int kptDestroyCRLInfo(stKptCrlInfo* info);

// A public RSA key handle (1024 or 2048 bits) of the certificate's key in a
// real crypto session.
int kptGetKeyFromCert(stKptHandle* cert, stCptSsnNode* session, stCptKeyNode** key);
