/*
 * Exercises certificates, requests and revocation lists from creation through export, files and
 * reloading to verification. The fixture opens a crypto session, initialises the provider and
 * makes a self-signed CA and a leaf key, which the tests use to sign further certificates. The
 * result codes are part of what is checked: 1 is success, and several failures have a fixed code
 * of their own. Trust decisions go through a container that must hold the CA before it can accept
 * what the CA signed.
 */
#include "cbasecert.h"
#include "ccacert.h"
#include "ccertprovider.h"
#include "ccertrequest.h"
#include "cclientcert.h"
#include "ccrl.h"
#include "cryptotestsession.h"
#include "ctrustedcontainer.h"
#include "zavtesttempdir.h"
#include "zavtesttlsfiles.h"

#include <fstream>
#include <memory>
#include <string>

namespace
{

// A CA made at test time and a provider to load certificates with.
class CertificateTest : public CryptoSessionTest
{
protected:
    // The order is needed: the key pairs are made in the session that the base class opens, and
    // the CA is generated from its own key and the initialised provider.
    void SetUp() override
    {
        CryptoSessionTest::SetUp();
        ASSERT_EQ(m_certs.Initialize(), 1);
        ASSERT_EQ(MakePair(m_caKey), 1);
        ASSERT_EQ(m_ca.Generate(&m_caKey, &m_certs, 86400, 1, "DE", "Test", "Unit", "Test CA"), 1);
        ASSERT_EQ(MakePair(m_leafKey), 1);
    }

    int MakePair(CCryptoKey& key)
    {
        return CZavTestTlsFiles::MakeRsa2048Pair(m_session, key, CPT_EXPORT_CLEAR);
    }

    // A certificate for the leaf key signed by the CA.
    std::unique_ptr<CClientCert> Issue(const PString& commonName, int serial)
    {
        CCertRequest request;
        EXPECT_EQ(request.Generate(&m_leafKey, &m_certs, "DE", "Test", "Unit", commonName), 1);
        auto cert = std::make_unique<CClientCert>();
        EXPECT_EQ(cert->Generate(86400, serial, &request, &m_ca, &m_caKey), 1);
        return cert;
    }

    static std::string FileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    CZavTestTempDir m_dir;
    CCertProvider m_certs;
    CCryptoKey m_caKey;
    CCryptoKey m_leafKey;
    CCaCert m_ca;
};

TEST_F(CertificateTest, SavedCertificateLoadsWithItsFacts)
{
    const std::string path = m_dir / "ca.der";
    ASSERT_EQ(m_ca.SaveToFile(path.c_str()), 1);
    CCaCert loaded;
    ASSERT_EQ(loaded.LoadFromFile(path.c_str(), &m_certs), 1);
    // The constructor argument is room, not content. After Export, GetCount is the real length,
    // which is why it can be compared with the file size below.
    CByteBuffer original(CBaseCert::FILE_CAPACITY), again(CBaseCert::FILE_CAPACITY);
    ASSERT_EQ(m_ca.Export(original), 1);
    ASSERT_EQ(loaded.Export(again), 1);
    EXPECT_GT(original.GetCount(), 0u);
    EXPECT_TRUE(original == again);
    EXPECT_EQ(FileBytes(path).size(), original.GetCount());

    CCertInfo info;
    ASSERT_EQ(loaded.GetInfo(info), 1);
    PString subject, issuer, from, to, digest;
    info.GetSubject(subject);
    info.GetIssuer(issuer);
    info.GetValidFrom(from);
    info.GetValidTo(to);
    info.GetHexDigest(digest);
    EXPECT_NE(std::string(subject.c_str()).find("Test CA"), std::string::npos) << subject.c_str();
    // The CA signed itself, so both names are the same.
    EXPECT_EQ(std::string(issuer.c_str()), subject.c_str());
    EXPECT_GT(from.size(), 0u);
    EXPECT_GT(to.size(), 0u);
    EXPECT_GT(digest.size(), 0u);
    // The copy has to give the same digest as the object it was made from.
    CCertInfo copy(info);
    PString copied;
    copy.GetHexDigest(copied);
    EXPECT_EQ(std::string(copied.c_str()), digest.c_str());
}

TEST_F(CertificateTest, FailedLoadsLeaveTheCertificateAsItWas)
{
    std::string der;
    {
        ASSERT_EQ(m_ca.SaveToFile((m_dir / "ca.der").c_str()), 1);
        der = FileBytes(m_dir / "ca.der");
    }
    struct Case
    {
        const char* name;
        std::string contents; // empty: no file at all
        int rc;               // 0: any failure
    };
    const Case cases[] = {
        {"missing file", "", -8},
        {"longer than the read buffer", der + std::string(CBaseCert::FILE_CAPACITY, 'x'), -16},
        {"not a certificate", "garbage", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An empty entry picks a path that no step has written.
        const std::string path = c.contents.empty() ? m_dir / "none.der" : m_dir.Write("bad.der", c.contents);
        CCaCert empty;
        const int rc = empty.LoadFromFile(path.c_str(), &m_certs);
        EXPECT_NE(rc, 1);
        if (c.rc != 0)
        {
            EXPECT_EQ(rc, c.rc);
        }
        stKptHandle* handle = nullptr;
        // -1 means the object holds no certificate, so the failed load left nothing half loaded
        // behind.
        EXPECT_EQ(empty.GetHandle(handle), -1);
        // A loaded certificate is not lost by a failed load.
        CCaCert held;
        ASSERT_EQ(held.LoadFromFile((m_dir / "ca.der").c_str(), &m_certs), 1);
        EXPECT_NE(held.LoadFromFile(path.c_str(), &m_certs), 1);
        EXPECT_EQ(held.GetHandle(handle), 1);
    }
}

TEST_F(CertificateTest, EmptyAndNullObjectsAreRefused)
{
    CCaCert empty;
    CTrustedContainer trust;
    ASSERT_EQ(trust.Initialize(&m_certs), 1);
    CByteBuffer out(64u);
    CCertInfo info;
    EXPECT_EQ(empty.Export(out), -1);
    EXPECT_EQ(empty.GetInfo(info), -1);
    EXPECT_EQ(empty.Destroy(), -1);
    // An object without a certificate gives 0 here, while a null pointer gives -1.
    EXPECT_EQ(trust.AddCert(&empty), 0);
    EXPECT_EQ(trust.AddCert(nullptr), -1);
    EXPECT_EQ(trust.VerifyCert(nullptr), -1);
    EXPECT_EQ(trust.AddCrl(nullptr), -1);
    EXPECT_EQ(empty.Import(nullptr, out), -1);
    CCertProvider uninitialised;
    // The same distinction for the provider: null gives -1, and one that was never initialised
    // gives 0.
    EXPECT_EQ(empty.Import(&uninitialised, out), 0);

    // A provider constructed with 2 cannot be initialised, so it has no handle to give and nothing
    // to remove. Its id is still readable, since GetId does not depend on Initialize.
    CCertProvider other(2);
    EXPECT_EQ(other.Initialize(), -1);
    stKptProvNode* node = nullptr;
    EXPECT_EQ(other.GetHandle(node), -1);
    EXPECT_EQ(other.Remove(), -1);
    unsigned int id = 0;
    EXPECT_EQ(other.GetId(id), 1);
    EXPECT_EQ(id, 2u);
}

TEST_F(CertificateTest, RevokedCertificateFailsVerification)
{
    // The serials must differ, because a revocation list names certificates by serial number. With
    // equal ones the good certificate would be revoked too.
    std::unique_ptr<CClientCert> good = Issue("good.example", 10);
    std::unique_ptr<CClientCert> bad = Issue("bad.example", 11);
    {
        // A container without a list comes first, to show that both certificates verify. The later
        // refusal can then come only from the list.
        CTrustedContainer trust;
        ASSERT_EQ(trust.Initialize(&m_certs), 1);
        ASSERT_EQ(trust.AddCert(&m_ca), 1);
        EXPECT_EQ(trust.VerifyCert(good.get()), 1);
        EXPECT_EQ(trust.VerifyCert(bad.get()), 1);
    }

    CCrl crl;
    // Update before Initialize is refused. The working order is Initialize, Update for a
    // certificate, Finish, and then Export.
    EXPECT_EQ(crl.Update(bad.get()), -1);
    ASSERT_EQ(crl.Initialize(&m_ca, &m_caKey), 1);
    ASSERT_EQ(crl.Update(bad.get()), 1);
    ASSERT_EQ(crl.Finish(86400), 1);
    stKptCrlContext* context = nullptr;
    crl.GetContexHandle(context);
    // Once Finish is done there is no open list context left to hand out.
    EXPECT_EQ(context, nullptr);

    // A signed list is larger than the few hundred bytes a small read
    // buffer would hold; it must survive a trip through a file.
    CByteBuffer der(CCrl::FILE_CAPACITY);
    ASSERT_EQ(crl.Export(der), 1);
    EXPECT_GT(der.GetCount(), 256u);
    const std::string path = m_dir / "ca.crl";
    ASSERT_EQ(crl.SaveToFile(path.c_str(), der), 1);
    CCrl loaded;
    ASSERT_EQ(loaded.LoadFromFile(path.c_str(), &m_certs), 1);
    CCrlInfo info;
    ASSERT_EQ(loaded.GetInfo(info), 1);
    PString issuer, next;
    info.GetIssuer(issuer);
    info.GetNextUpdate(next);
    EXPECT_NE(std::string(issuer.c_str()).find("Test CA"), std::string::npos);
    EXPECT_GT(next.size(), 0u);

    CTrustedContainer trust;
    ASSERT_EQ(trust.Initialize(&m_certs), 1);
    // The CA goes in before the list is checked, as the list is signed with the CA's key.
    ASSERT_EQ(trust.AddCert(&m_ca), 1);
    EXPECT_EQ(trust.VerifyCrl(&loaded), 1);
    ASSERT_EQ(trust.AddCrl(&loaded), 1);
    // The good certificate must still pass, so the list blocks only what it names and not whatever
    // this CA issued.
    EXPECT_EQ(trust.VerifyCert(good.get()), 1);
    EXPECT_NE(trust.VerifyCert(bad.get()), 1);
}

TEST_F(CertificateTest, RequestTravelsThroughAFileAndGetsSigned)
{
    CCertRequest request;
    ASSERT_EQ(request.Generate(&m_leafKey, &m_certs, "DE", "Test", "Unit", "node.example"), 1);
    CByteBuffer der(CCertRequest::FILE_CAPACITY);
    ASSERT_EQ(request.Export(der), 1);
    EXPECT_GT(der.GetCount(), 256u);
    const std::string path = m_dir / "node.csr";
    ASSERT_EQ(request.SaveToFile(path.c_str(), der), 1);

    CCertRequest loaded;
    // The null provider is the only reason for this failure; the same file loads on the next line.
    EXPECT_EQ(loaded.LoadFromFile(path.c_str(), nullptr), -1);
    ASSERT_EQ(loaded.LoadFromFile(path.c_str(), &m_certs), 1);
    CCertRequestInfo info;
    ASSERT_EQ(loaded.GetInfo(info), 1);
    PString subject;
    info.GetSubject(subject);
    EXPECT_NE(std::string(subject.c_str()).find("node.example"), std::string::npos) << subject.c_str();

    CClientCert cert;
    // The certificate is made from the reloaded request alone, without the leaf key pair. The
    // subject must therefore have survived the file, which the comparison below confirms.
    ASSERT_EQ(cert.Generate(3600, 5, &loaded, &m_ca, &m_caKey), 1);
    CCertInfo certInfo;
    ASSERT_EQ(cert.GetInfo(certInfo), 1);
    PString certSubject, certIssuer;
    certInfo.GetSubject(certSubject);
    certInfo.GetIssuer(certIssuer);
    EXPECT_EQ(std::string(certSubject.c_str()), subject.c_str());
    EXPECT_NE(std::string(certIssuer.c_str()).find("Test CA"), std::string::npos);

    stCptKeyNode* publicKey = nullptr;
    // Without a session the call fails and leaves the pointer null.
    EXPECT_EQ(cert.GetPublicKey(publicKey, nullptr), -1);
    EXPECT_EQ(publicKey, nullptr);
    ASSERT_EQ(cert.GetPublicKey(publicKey, &m_session), 1);
    EXPECT_NE(publicKey, nullptr);
    // GetPublicKey leaves a key open in the certificate. It can be closed once, and the second
    // call reports that nothing is open.
    EXPECT_EQ(cert.CloseKey(), 1);
    EXPECT_EQ(cert.CloseKey(), -1);
}

} // namespace
