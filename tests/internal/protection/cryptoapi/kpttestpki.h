/*
 * Builds keys, certificates, trust stores and CRLs in memory for tests that need a chain to
 * verify. The constructor opens a crypto session and a certificate provider, then makes two key
 * pairs: one signs for the CA, the other is the key of the issued certificates and also signs for
 * the rogue CA. Issue, Trust and Crl all draw on these handles, so they need a live object. Issued
 * certificates stay owned by the object and go with it, while the handles from Trust and Crl are
 * the caller's to destroy.
 */
#pragma once

// A small PKI made at test time through the certificate library: a CA, a
// second CA that nobody trusts, and certificates they issue. RSA-2048 keys of
// the software provider; nothing is read from disk.

#include "cptlibenv.h"
#include "kpt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class CTestPki
{
public:
    CTestPki()
    {
        EXPECT_EQ(cptInitProvider(CPT_PIP, nullptr, &m_cptNode), 1);
        EXPECT_EQ(cptOpenSession(m_cptNode, &m_session), 1);
        EXPECT_EQ(kptInitProvider(KPT_PROVIDER_X509, nullptr, &m_node), 1);
        MakeKeyPair(&m_caPriv, &m_caPub);
        MakeKeyPair(&m_leafPriv, &m_leafPub);
        EXPECT_EQ(kptGenCertCA(m_node, m_caPriv, m_caPub, 1, 86400, "DE", "Test", "Unit", "Test CA", &m_ca),
                  1);
        EXPECT_EQ(kptGenCertCA(m_node, m_leafPriv, m_leafPub, 1, 86400, "DE", "Rogue", "Unit", "Rogue CA",
                               &m_rogueCa),
                  1);
    }
    ~CTestPki()
    {
        // Teardown runs backwards through the constructor: certificates, then keys, then the
        // provider and session they came from.
        for (stKptHandle* h : m_made)
        {
            kptDestroyCert(h);
        }
        kptDestroyCert(m_rogueCa);
        kptDestroyCert(m_ca);
        for (stCptKeyNode* k : {m_caPriv, m_caPub, m_leafPriv, m_leafPub})
        {
            cptDestroyKey(k, nullptr, nullptr);
        }
        kptRemoveProvider(m_node);
        cptCloseSession(m_session);
        cptRemoveProvider(m_cptNode);
    }
    CTestPki(const CTestPki&) = delete;
    CTestPki& operator=(const CTestPki&) = delete;

    // A certificate for the leaf key issued by the CA (or the rogue CA).
    stKptHandle* Issue(const char* commonName, int32_t serial, uint32_t validitySec = 86400,
                       bool rogue = false)
    {
        stKptHandle* req = nullptr;
        EXPECT_EQ(kptGenCertReq(m_node, m_leafPriv, m_leafPub, "DE", "Test", "Unit", commonName, &req), 1);
        stKptHandle* cert = nullptr;
        // Signing key and issuer certificate must switch together; a mix would give a signature
        // that the named issuer's key cannot verify.
        EXPECT_EQ(kptGenCert(req, rogue ? m_leafPriv : m_caPriv, rogue ? m_rogueCa : m_ca, serial,
                             validitySec, &cert),
                  1);
        EXPECT_EQ(kptDestroyReq(req), 1);
        // The destructor frees the certificate, so callers must not destroy it themselves.
        m_made.push_back(cert);
        return cert;
    }

    // A trust store with the CA and optionally a CRL of the CA listing the
    // given certificates, valid for crlValiditySec.
    stKptHandle* Trust(const std::vector<stKptHandle*>& revoked = {}, bool withCrl = false,
                       uint32_t crlValiditySec = 86400)
    {
        stKptHandle* trust = nullptr;
        EXPECT_EQ(kptInitTrust(m_node, &trust), 1);
        EXPECT_EQ(kptAddCert(trust, m_ca), 1);
        // A non-empty list brings a CRL by itself; withCrl is needed only for an empty CRL.
        if (withCrl || !revoked.empty())
        {
            stKptHandle* crl = Crl(revoked, crlValiditySec);
            EXPECT_EQ(kptAddCRL(trust, crl), 1);
            EXPECT_EQ(kptDestroyCRL(crl), 1);
        }
        return trust;
    }

    stKptHandle* Crl(const std::vector<stKptHandle*>& revoked, uint32_t validitySec)
    {
        stKptCrlContext* ctx = nullptr;
        EXPECT_EQ(kptInitCRL(m_caPriv, m_ca, &ctx), 1);
        for (stKptHandle* cert : revoked)
        {
            EXPECT_EQ(kptUpdateCRL(ctx, cert), 1);
        }
        stKptHandle* crl = nullptr;
        EXPECT_EQ(kptFinishCRL(ctx, validitySec, &crl), 1);
        return crl;
    }

    static std::vector<uint8_t> Der(stKptHandle* cert)
    {
        // Two passes: the null buffer makes the first export report the length, and the second
        // fills a vector of that size.
        stKptData data = {0, nullptr};
        EXPECT_EQ(kptExportCert(cert, &data), 1);
        std::vector<uint8_t> der(data.ui4Len);
        data.pData = der.data();
        EXPECT_EQ(kptExportCert(cert, &data), 1);
        return der;
    }

    stCptProvNode* m_cptNode = nullptr;
    stCptSsnNode* m_session = nullptr;
    stKptProvNode* m_node = nullptr;
    stCptKeyNode* m_caPriv = nullptr;
    stCptKeyNode* m_caPub = nullptr;
    stCptKeyNode* m_leafPriv = nullptr;
    stCptKeyNode* m_leafPub = nullptr;
    stKptHandle* m_ca = nullptr;
    stKptHandle* m_rogueCa = nullptr;

private:
    void MakeKeyPair(stCptKeyNode** priv, stCptKeyNode** pub)
    {
        stCptKeyProps privProps = {};
        privProps.ui4KeyType = CPT_KEY_RSA2048_PRIVATE;
        privProps.ui4ExportFormat = 126;
        // The public half starts as a copy of the private properties, so the two differ only in
        // key type.
        stCptKeyProps pubProps = privProps;
        pubProps.ui4KeyType = CPT_KEY_RSA2048_PUBLIC;
        EXPECT_EQ(cptCreateKeyPair(m_session, &privProps, &pubProps, priv, pub), 1);
    }

    std::vector<stKptHandle*> m_made;
};
