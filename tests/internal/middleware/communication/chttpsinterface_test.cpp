/*
 * Posts through CHttpsInterface to a TLS server in the same process, with keys and certificates
 * made anew for each test. SetUp creates a CA and a server certificate signed by it, writes them
 * as PEM files and starts the server from those files. The tests vary the CA file and the host
 * name given to the transport, and PostThrough runs the exchange and returns the result of the
 * send.
 */
#include "chttpsinterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>

#include "ctextxmlprotocol.h"
#include "httptestserver.h"
#include "zavtesttempdir.h"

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

// A null issuer makes a self-signed certificate, and issuerKey must then be its own key. altName
// selects the kind: null gives a CA with serial 1, anything else a server certificate with serial
// 2 and that alternative name.
Cert MakeCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, const char* altName)
{
    Cert cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), altName == nullptr ? 1 : 2);
    // Starting 60 seconds in the past makes the certificate valid at once; it runs out an hour
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // The subject must be set by now, because a self-signed certificate takes it as its issuer
    // name.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer != nullptr ? issuer : cert.get()));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string extension = altName != nullptr ? altName : "critical,CA:TRUE";
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(
        nullptr, &ctx, altName != nullptr ? NID_subject_alt_name : NID_basic_constraints, extension.c_str());
    // X509_add_ext stores a copy, so the extension still has to be freed here.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    // The signature covers every field set above, so signing comes last; a later change would
    // invalidate it.
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

// Either pointer may be null and is then left out. The function returns void because ASSERT_NE
// needs that, and a failed assertion leaves only this function, not SetUp.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    if (cert != nullptr)
    {
        PEM_write_X509(file, cert);
    }
    if (key != nullptr)
    {
        // Without a cipher the key is written unencrypted, so the server can load it without a
        // passphrase.
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    fclose(file);
}

// A CA, a server certificate for 127.0.0.1 signed by it, and an HTTPS
// audit stand-in presenting that certificate.
class CHttpsInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Key caKey(EVP_RSA_gen(2048));
        Key serverKey(EVP_RSA_gen(2048));
        Cert ca = MakeCert(caKey.get(), "test ca", nullptr, caKey.get(), nullptr);
        Cert server = MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), "IP:127.0.0.1");
        m_caFile = m_dir.Path() + "/ca.pem";
        m_certFile = m_dir.Path() + "/server.pem";
        m_keyFile = m_dir.Path() + "/server.key";
        WritePem(m_caFile, ca.get(), nullptr);
        WritePem(m_certFile, server.get(), nullptr);
        WritePem(m_keyFile, nullptr, serverKey.get());

        // The SSLServer constructor loads both files, so they must be written and closed before
        // this. The key and certificate objects themselves may go when SetUp ends.
        m_server = std::make_unique<CTestHttpServer>(
            std::make_unique<httplib::SSLServer>(m_certFile.c_str(), m_keyFile.c_str()));
        m_server->server->Post("/audit",
                               [](const httplib::Request& req, httplib::Response& res)
                               {
                                   res.set_header("Message-id", "5501");
                                   res.set_header("Session-id", req.get_header_value("Session-id"));
                                   res.set_content("<message status=\"1\"></message>", "text/xml");
                               });
        m_server->Start();
    }

    // Returns the result of SendData and reads the answer only if that is 1. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    int PostThrough(CHttpsInterface& transport)
    {
        EXPECT_EQ(1, transport.Create());
        CRequest request(5500);
        CHeader header;
        header.SetMessageId(5500);
        request.SetHeader(header);
        request.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>("<l/>"), 4));
        CTextXmlProtocol protocol;
        const int rc = protocol.SendData(&transport, request);
        if (rc != 1)
        {
            return rc;
        }
        CResponse answer(0);
        EXPECT_EQ(1, protocol.ReadData(&transport, answer));
        EXPECT_EQ(5501u, answer.GetHeader().GetMessageId());
        return rc;
    }

    CZavTestTempDir m_dir;
    std::string m_caFile;
    std::string m_certFile;
    std::string m_keyFile;
    std::unique_ptr<CTestHttpServer> m_server;
};
} // namespace

TEST_F(CHttpsInterfaceTest, PostsToAServerItTrusts)
{
    CHttpsInterface transport(m_server->Url("/audit", "https").c_str(), m_caFile.c_str(), "", "", "user", "");
    EXPECT_EQ(1, PostThrough(transport));
}

TEST_F(CHttpsInterfaceTest, RefusesServersItCannotVerify)
{
    // Signed by a CA outside the default trust store.
    CHttpsInterface untrusted(m_server->Url("/audit", "https").c_str(), "", "", "", "user", "");
    EXPECT_NE(1, PostThrough(untrusted));
    // Trusted, but the certificate names another host.
    CHttpsInterface wrongHost(m_server->Url("/audit", "https", "localhost").c_str(), m_caFile.c_str(), "", "",
                              "user", "");
    EXPECT_NE(1, PostThrough(wrongHost));
    // Checking the text as well keeps an unrelated failure, such as a refused connection, from
    // passing as a host name mismatch.
    EXPECT_NE(std::string::npos, std::string(wrongHost.GetClient()->GetErrorText().c_str()).find("Code: 60"));
}
