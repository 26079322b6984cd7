/*
 * Exercises certificates, requests, revocation lists and trust stores against a small test PKI,
 * checking results partly through the library and partly by reading the OpenSSL objects behind its
 * handles. Objects are typically generated or issued, exported in two calls (size, then bytes),
 * imported again, and verified against a trust store. The tests of the fixture share one started
 * library and one PKI, so a test must leave the shared CA and keys unchanged. Exact return codes
 * are asserted nearly throughout, since they tell bad arguments, unreadable data and failed
 * verification apart.
 */
#include "kpt.h"
#include "kpttestpki.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

// Holds the library start and the PKI for the whole suite; tests destroy the handles they generate
// or import themselves.
class KptTest : public ::testing::Test
{
protected:
    // The library must be started before the PKI is built with it, and the teardown below runs in
    // the reverse order for the same reason.
    static void SetUpTestSuite()
    {
        s_start = new CCptLibStart();
        s_pki = new CTestPki();
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        delete s_start;
    }

    // Does no type check: the slot is an untyped pointer, so this is only for certificate handles.
    // Requests and revocation lists keep other OpenSSL types there. The result still belongs to
    // the handle.
    static X509* X(stKptHandle* h) { return static_cast<X509*>(h->slot.pvData); }

    static CCptLibStart* s_start;
    static CTestPki* s_pki;
};

CCptLibStart* KptTest::s_start = nullptr;
CTestPki* KptTest::s_pki = nullptr;

// Seconds between a certificate time and now (positive: in the future).
long SecondsFromNow(const ASN1_TIME* t)
{
    int days = 0;
    int secs = 0;
    // A null start time means now. OpenSSL gives days and seconds with the same sign, so they can
    // simply be added: one day and one hour ahead is 1 and 3600, which makes 90000, and a time one
    // day back gives -86400.
    EXPECT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, t), 1);
    return days * 86400L + secs;
}

// Rebuilds the library's fingerprint text: MD5 over the DER bytes, written as 32 capital hex
// digits without separators.
std::string ExpectedFingerprint(const std::vector<uint8_t>& der)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(der.data(), der.size(), md, &len, EVP_md5(), nullptr), 1);
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < len; ++i)
    {
        // The low half of each byte is written first, so 0x3A becomes "A3" and not the usual "3A".
        // Text from common certificate tools therefore does not match directly.
        text += digits[md[i] & 0x0F];
        text += digits[md[i] >> 4];
    }
    return text;
}

// A certificate of the leaf key signed by the CA outside the library, for
// validity periods the library never issues.
stKptHandle* SignedByCa(CTestPki* pki, long notBeforeSec, long notAfterSec)
{
    X509* x = X509_new();
    // Version numbers are stored from zero, so 2 means an X.509 v3 certificate.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 99);
    // Both offsets count from the current time, and negative ones lie in the past: -7200 and -3600
    // give a certificate that was valid for one hour and ended an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(x), notBeforeSec);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfterSec);
    X509_set_pubkey(x, static_cast<EVP_PKEY*>(pki->m_leafPub->keyCtx.pvData));
    X509_set_issuer_name(x, X509_get_subject_name(static_cast<X509*>(pki->m_ca->slot.pvData)));
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("old"), -1, -1, 0);
    // Signing comes after all fields are set, because the signature covers them. The call returns
    // the signature's size, so success is any value above zero.
    EXPECT_GT(X509_sign(x, static_cast<EVP_PKEY*>(pki->m_caPriv->keyCtx.pvData), EVP_sha256()), 0);
    // Starting from a null pointer makes OpenSSL allocate the buffer, which has to stay until the
    // import has read it and is then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    X509_free(x);
    stKptData data = {static_cast<uint32_t>(len), der};
    stKptHandle* cert = nullptr;
    // Importing the bytes gives a handle made by the library itself, like any other in these
    // tests. The caller destroys it.
    EXPECT_EQ(kptImportCert(pki->m_node, &data, &cert), 1);
    OPENSSL_free(der);
    return cert;
}

// Stands outside the fixture and so uses neither the shared PKI nor its library start.
TEST(KptProvider, OnlyTypeOneIsAccepted)
{
    stKptProvNode* node = nullptr;
    EXPECT_EQ(kptInitProvider(2, nullptr, &node), -1);
    // A refused type leaves the output pointer as it was, so the null set above is still there.
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(kptInitProvider(KPT_PROVIDER_X509, nullptr, nullptr), -1);
    ASSERT_EQ(kptInitProvider(KPT_PROVIDER_X509, nullptr, &node), 1);
    EXPECT_EQ(node->ui4ProvType, 1u);
    EXPECT_EQ(kptRemoveProvider(node), 1);
    EXPECT_EQ(kptRemoveProvider(nullptr), -1);
}

TEST_F(KptTest, ExportSizesChecksCapacityAndImportsBack)
{
    stKptData data = {0, nullptr};
    ASSERT_EQ(kptExportCert(s_pki->m_ca, &data), 1);
    const uint32_t length = data.ui4Len;
    ASSERT_GT(length, 0u);

    std::vector<uint8_t> der(length);
    // One byte too few must give -16 and leave the length field as the caller set it, not
    // overwrite it with the size needed.
    data = {length - 1, der.data()};
    EXPECT_EQ(kptExportCert(s_pki->m_ca, &data), -16);
    EXPECT_EQ(data.ui4Len, length - 1);

    data = {length, der.data()};
    ASSERT_EQ(kptExportCert(s_pki->m_ca, &data), 1);
    unsigned char* direct = nullptr;
    // Encodes the same certificate directly with OpenSSL, so the export is compared with an
    // independent result and not just with its own import.
    const int directLen = i2d_X509(X(s_pki->m_ca), &direct);
    ASSERT_EQ(static_cast<uint32_t>(directLen), length);
    EXPECT_EQ(memcmp(direct, der.data(), length), 0);
    OPENSSL_free(direct);

    stKptHandle* imported = nullptr;
    stKptData in = {length, der.data()};
    ASSERT_EQ(kptImportCert(s_pki->m_node, &in, &imported), 1);
    EXPECT_EQ(CTestPki::Der(imported), der);
    EXPECT_EQ(kptDestroyCert(imported), 1);

    // Truncated and null input.
    in = {length / 2, der.data()};
    // Half a certificate is a readable buffer with unreadable content, hence -222; the null
    // pointers below are argument errors and give -1.
    EXPECT_EQ(kptImportCert(s_pki->m_node, &in, &imported), -222);
    in = {length, nullptr};
    EXPECT_EQ(kptImportCert(s_pki->m_node, &in, &imported), -1);
    EXPECT_EQ(kptImportCRL(s_pki->m_node, &in, &imported), -1);
    in = {length, der.data()};
    // The bytes are a complete certificate this time, so what fails is reading them as a
    // revocation list.
    EXPECT_EQ(kptImportCRL(s_pki->m_node, &in, &imported), -222);
}

// Damaged certificates either fail to import or give complete records.
TEST_F(KptTest, DamagedCertificateBytes)
{
    const std::vector<uint8_t> der = CTestPki::Der(s_pki->Issue("damaged", 61));
    std::vector<std::vector<uint8_t>> inputs;
    // Cuts the certificate at each multiple of 7, starting with the empty input. Together with the
    // flipped bytes below this covers both missing and altered data.
    for (size_t n = 0; n < der.size(); n += 7)
    {
        inputs.emplace_back(der.begin(), der.begin() + static_cast<long>(n));
    }
    for (size_t i = 0; i < der.size(); i += 3)
    {
        std::vector<uint8_t> flipped = der;
        // The top bit of a DER length byte separates the short form from the long form, so where
        // the flip hits a length, it changes how the rest is read.
        flipped[i] ^= 0x80;
        inputs.push_back(flipped);
    }
    for (const std::vector<uint8_t>& bytes : inputs)
    {
        std::vector<uint8_t> copy = bytes;
        copy.push_back(0); // a non-null pointer also for the empty input
        stKptData in = {static_cast<uint32_t>(bytes.size()), copy.data()};
        stKptHandle* cert = nullptr;
        const int rc = kptImportCert(s_pki->m_node, &in, &cert);
        // Stops at the first unexpected code and prints it. Some altered bytes still parse, for
        // instance a change within the signature, so success is allowed too.
        ASSERT_TRUE(rc == 1 || rc == -222) << rc;
        if (rc != 1)
        {
            continue;
        }
        stKptCertInfo info = {};
        const int infoRc = kptGetCertInfo(cert, &info);
        // The info is all or nothing: on success the five strings are set, on failure none is, so
        // a caller never meets a half-filled record.
        const bool all =
            info.pszIssuer && info.pszSubject && info.pszNotBefore && info.pszNotAfter && info.pszFingerprint;
        const bool none = !info.pszIssuer && !info.pszSubject && !info.pszNotBefore && !info.pszNotAfter &&
                          !info.pszFingerprint;
        EXPECT_TRUE(infoRc == 1 ? all : none);
        // Has to succeed as well when the info call failed and the strings are all null.
        EXPECT_EQ(kptDestroyCertInfo(&info), 1);
        stKptData out = {0, nullptr};
        const int exportRc = kptExportCert(cert, &out);
        // A damaged certificate that could be read may still fail to encode, which is reported as
        // -221.
        EXPECT_TRUE(exportRc == 1 || exportRc == -221) << exportRc;
        EXPECT_EQ(kptDestroyCert(cert), 1);
    }
}

TEST_F(KptTest, RequestsReadDerAndOnlyTheOldPemHeader)
{
    stKptHandle* req = nullptr;
    ASSERT_EQ(
        kptGenCertReq(s_pki->m_node, s_pki->m_leafPriv, s_pki->m_leafPub, "DE", "Org", "Unit", "node1", &req),
        1);
    stKptData data = {0, nullptr};
    ASSERT_EQ(kptExportReq(req, &data), 1);
    std::vector<uint8_t> der(data.ui4Len);
    data.pData = der.data();
    ASSERT_EQ(kptExportReq(req, &data), 1);

    // PEM bodies built from the DER with each header.
    auto pem = [&](const std::string& label)
    {
        BIO* b64 = BIO_new(BIO_f_base64());
        BIO* mem = BIO_new(BIO_s_mem());
        BIO_push(b64, mem);
        // The base64 filter keeps back an incomplete group of input until it is flushed; without
        // the flush the end of the request would be missing. It also ends the text with a line
        // break, so the END line starts on a line of its own.
        BIO_write(b64, der.data(), static_cast<int>(der.size()));
        (void)BIO_flush(b64);
        char* body = nullptr;
        // The body pointer refers to memory owned by the BIO, so the text has to be put together
        // before the chain is freed.
        const long n = BIO_get_mem_data(mem, &body);
        std::string text = "-----BEGIN " + label + "-----\n" + std::string(body, static_cast<size_t>(n)) +
                           "-----END " + label + "-----\n";
        BIO_free_all(b64);
        return text;
    };
    const struct
    {
        std::vector<uint8_t> bytes;
        int rc;
    } cases[] = {
        {der, 1},
        {std::vector<uint8_t>(der.begin(), der.begin() + 39), -1},
        {[&]
         {
             std::string t = pem("NEW CERTIFICATE REQUEST");
             return std::vector<uint8_t>(t.begin(), t.end());
         }(),
         1},
        {[&]
         {
             std::string t = pem("CERTIFICATE REQUEST");
             return std::vector<uint8_t>(t.begin(), t.end());
         }(),
         -222},
    };
    for (const auto& c : cases)
    {
        stKptHandle* read = nullptr;
        stKptData in = {static_cast<uint32_t>(c.bytes.size()), const_cast<uint8_t*>(c.bytes.data())};
        EXPECT_EQ(kptImportReq(s_pki->m_node, &in, &read), c.rc) << c.bytes.size();
        // The pointer stays null in the refused cases, so the details are checked only for the
        // plain DER and the accepted PEM input.
        if (read != nullptr)
        {
            stKptReqInfo info = {};
            ASSERT_EQ(kptGetReqInfo(read, &info), 1);
            EXPECT_STREQ(info.pszSubject, "/C=DE/O=Org/OU=Unit/CN=node1");
            // The fingerprint is the one of the DER bytes even when the request came in as PEM, so
            // both forms of one request identify it alike.
            EXPECT_EQ(info.pszFingerprint, ExpectedFingerprint(der));
            EXPECT_EQ(kptDestroyReqInfo(&info), 1);
            EXPECT_EQ(info.pszSubject, nullptr);
            EXPECT_EQ(kptDestroyReq(read), 1);
        }
    }
    EXPECT_EQ(kptDestroyReq(req), 1);
}

TEST_F(KptTest, SelfSignedCaCarriesSerialValidityAndConstraints)
{
    stKptHandle* ca = nullptr;
    ASSERT_EQ(kptGenCertCA(s_pki->m_node, s_pki->m_caPriv, s_pki->m_caPub, 7, 3600, "DE", "Org", "Unit",
                           "CA 7", &ca),
              1);
    X509* x = X(ca);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 7);
    EXPECT_EQ(X509_get_version(x), 2);
    // The validity starts one day before the moment of issue, while the 3600 seconds asked for
    // count from now. The tolerance of 5 seconds covers the time the generation takes.
    EXPECT_NEAR(SecondsFromNow(X509_get0_notBefore(x)), -86400, 5);
    EXPECT_NEAR(SecondsFromNow(X509_get0_notAfter(x)), 3600, 5);
    int critical = 0;
    auto* bc =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, &critical, nullptr));
    ASSERT_NE(bc, nullptr);
    EXPECT_NE(bc->ca, 0);
    // Marked critical, the constraint must be understood by software that validates a chain, or
    // the certificate is rejected.
    EXPECT_EQ(critical, 1);
    BASIC_CONSTRAINTS_free(bc);
    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);

    stKptHandle* trust = nullptr;
    ASSERT_EQ(kptInitTrust(s_pki->m_node, &trust), 1);
    // The certificate is its own issuer, so a store holding nothing else is enough to verify it.
    ASSERT_EQ(kptAddCert(trust, ca), 1);
    EXPECT_EQ(kptVerifyCert(trust, ca), 1);
    EXPECT_EQ(kptDestroyTrust(trust), 1);

    // Public key given where the private one belongs.
    stKptHandle* none = nullptr;
    // A key of the wrong kind fails with 0, a missing name field below with -1, and neither leaves
    // a handle behind.
    EXPECT_EQ(
        kptGenCertCA(s_pki->m_node, s_pki->m_caPub, s_pki->m_caPub, 7, 3600, "DE", "O", "U", "C", &none), 0);
    EXPECT_EQ(
        kptGenCertCA(s_pki->m_node, s_pki->m_caPriv, s_pki->m_caPub, 7, 3600, "DE", nullptr, "U", "C", &none),
        -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(kptDestroyCert(ca), 1);
}

TEST_F(KptTest, IssuedCertificateNamesAndVerification)
{
    stKptHandle* cert = s_pki->Issue("node.example", 11);
    stKptCertInfo info = {};
    ASSERT_EQ(kptGetCertInfo(cert, &info), 1);
    EXPECT_STREQ(info.pszIssuer, "/C=DE/O=Test/OU=Unit/CN=Test CA");
    EXPECT_STREQ(info.pszSubject, "/C=DE/O=Test/OU=Unit/CN=node.example");
    EXPECT_EQ(info.pszFingerprint, ExpectedFingerprint(CTestPki::Der(cert)));
    EXPECT_NE(strstr(info.pszNotAfter, "GMT"), nullptr);
    EXPECT_EQ(kptDestroyCertInfo(&info), 1);
    EXPECT_EQ(info.pszIssuer, nullptr);
    // The first call sets the pointers to null, so a second one on the same record frees nothing
    // twice and still returns 1.
    EXPECT_EQ(kptDestroyCertInfo(&info), 1);

    stKptHandle* trust = s_pki->Trust();
    // The CA's own key signed this one, so only its validity period can make verification fail.
    // The code -224 does not tell the caller the reason.
    stKptHandle* expired = SignedByCa(s_pki, -7200, -3600);
    stKptHandle* foreign = s_pki->Issue("foreign", 13, 86400, true);
    EXPECT_EQ(kptVerifyCert(trust, cert), 1);
    EXPECT_EQ(kptVerifyCert(trust, expired), -224);
    EXPECT_EQ(kptVerifyCert(trust, foreign), -224);
    EXPECT_EQ(kptDestroyTrust(trust), 1);
    EXPECT_EQ(kptDestroyCert(expired), 1);

    // The issuer checks what it made: a certificate that is expired at once is refused.
    stKptHandle* req = nullptr;
    ASSERT_EQ(kptGenCertReq(s_pki->m_node, s_pki->m_leafPriv, s_pki->m_leafPub, "DE", "O", "U", "now", &req),
              1);
    stKptHandle* none = nullptr;
    // The validity of 0 seconds is the point here. The refusal carries the same -224 as a failed
    // verification, and no handle is returned.
    EXPECT_EQ(kptGenCert(req, s_pki->m_caPriv, s_pki->m_ca, 14, 0, &none), -224);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(kptDestroyReq(req), 1);
}

TEST_F(KptTest, RequestWithForgedSignatureIsNotIssued)
{
    stKptHandle* req = nullptr;
    ASSERT_EQ(
        kptGenCertReq(s_pki->m_node, s_pki->m_leafPriv, s_pki->m_leafPub, "DE", "Org", "Unit", "x", &req), 1);
    // Flip a bit of the signature.
    const ASN1_BIT_STRING* sig = nullptr;
    // Gives access to the signature inside the parsed request, not a copy, so the flip below
    // changes the request itself.
    X509_REQ_get0_signature(static_cast<X509_REQ*>(req->slot.pvData), &sig, nullptr);
    // The subject and the public key stay as they were, so a refusal must come from checking the
    // request's signature before issuing.
    const_cast<ASN1_BIT_STRING*>(sig)->data[10] ^= 0x01;
    stKptHandle* cert = nullptr;
    EXPECT_EQ(kptGenCert(req, s_pki->m_caPriv, s_pki->m_ca, 20, 3600, &cert), -224);
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(kptDestroyReq(req), 1);
}

TEST_F(KptTest, CrlRevokesListedCertificatesOnly)
{
    stKptHandle* listed = s_pki->Issue("listed", 31);
    stKptHandle* other = s_pki->Issue("other", 32);
    stKptHandle* crl = s_pki->Crl({listed}, 86400);

    stKptCrlInfo info = {};
    ASSERT_EQ(kptGetCRLInfo(crl, &info), 1);
    EXPECT_STREQ(info.pszIssuer, "/C=DE/O=Test/OU=Unit/CN=Test CA");
    EXPECT_EQ(kptDestroyCRLInfo(&info), 1);
    auto* c = static_cast<X509_CRL*>(crl->slot.pvData);
    // Each call measures against its own reading of the clock, and the two may fall on either side
    // of a second, hence the tolerance of 1.
    EXPECT_NEAR(SecondsFromNow(X509_CRL_get0_nextUpdate(c)) - SecondsFromNow(X509_CRL_get0_lastUpdate(c)),
                86400, 1);

    stKptHandle* caOnly = s_pki->Trust();
    EXPECT_EQ(kptVerifyCRL(caOnly, crl), 1);
    EXPECT_EQ(kptDestroyTrust(caOnly), 1);
    stKptHandle* rogueOnly = nullptr;
    // A store that lacks the list's issuer cannot confirm its signature, so the same list that
    // passed above gives -224 here.
    ASSERT_EQ(kptInitTrust(s_pki->m_node, &rogueOnly), 1);
    ASSERT_EQ(kptAddCert(rogueOnly, s_pki->m_rogueCa), 1);
    EXPECT_EQ(kptVerifyCRL(rogueOnly, crl), -224);
    EXPECT_EQ(kptDestroyTrust(rogueOnly), 1);

    stKptHandle* trust = s_pki->Trust();
    ASSERT_EQ(kptAddCRL(trust, crl), 1);
    EXPECT_EQ(kptDestroyCRL(crl), 1); // the store keeps its own copy
    EXPECT_EQ(kptVerifyCert(trust, listed), -224);
    // A certificate that is not listed still verifies, so having the list in the store affects
    // just the serials it names.
    EXPECT_EQ(kptVerifyCert(trust, other), 1);
    EXPECT_EQ(kptDestroyTrust(trust), 1);

    // Export and import of the finished list.
    stKptHandle* again = s_pki->Crl({other}, 3600);
    stKptData data = {0, nullptr};
    ASSERT_EQ(kptExportCRL(again, &data), 1);
    std::vector<uint8_t> der(data.ui4Len);
    // The first call left the needed size in ui4Len, so the second call has exactly enough room,
    // and the filled record then serves directly as input for the import.
    data.pData = der.data();
    ASSERT_EQ(kptExportCRL(again, &data), 1);
    stKptHandle* imported = nullptr;
    ASSERT_EQ(kptImportCRL(s_pki->m_node, &data, &imported), 1);
    EXPECT_EQ(kptDestroyCRL(imported), 1);
    EXPECT_EQ(kptDestroyCRL(again), 1);
}

TEST_F(KptTest, StaleCrlFailsVerification)
{
    stKptHandle* cert = s_pki->Issue("fresh", 41);
    // Nothing is listed, so the -224 below is not a revocation of this certificate: an outdated
    // list in the store is enough to fail an otherwise good one.
    stKptHandle* trust = s_pki->Trust({}, true, 0);
    EXPECT_EQ(kptVerifyCert(trust, cert), -224);
    EXPECT_EQ(kptDestroyTrust(trust), 1);
}

TEST_F(KptTest, FailedRevocationDiscardsTheList)
{
    stKptCrlContext* ctx = nullptr;
    ASSERT_EQ(kptInitCRL(s_pki->m_caPriv, s_pki->m_ca, &ctx), 1);
    // A handle on the right node but without a certificate in its slot, so the update fails after
    // the list has already been started.
    stKptHandle empty = {s_pki->m_node, {0, nullptr}};
    EXPECT_EQ(kptUpdateCRL(ctx, &empty), -1);
    // The failed update drops the list from the context, so it cannot be finished without the
    // entry that was meant to be revoked.
    EXPECT_EQ(ctx->slot.pvData, nullptr);
    stKptHandle* crl = nullptr;
    EXPECT_EQ(kptFinishCRL(ctx, 3600, &crl), -1);
    EXPECT_EQ(crl, nullptr);
    // The failed finish does not free the context structure, so the test releases it here.
    cptiFree(ctx, nullptr, nullptr);
}

TEST_F(KptTest, HandlesOfOtherNodesAndWithoutNode)
{
    stKptProvNode* second = nullptr;
    ASSERT_EQ(kptInitProvider(KPT_PROVIDER_X509, nullptr, &second), 1);
    stKptHandle* trust = nullptr;
    // The trust store sits on the second node and the CA on the first. Both are valid alone, and
    // mixing them in one call is answered with -1.
    ASSERT_EQ(kptInitTrust(second, &trust), 1);
    EXPECT_EQ(kptAddCert(trust, s_pki->m_ca), -1);
    EXPECT_EQ(kptVerifyCert(trust, s_pki->m_ca), -1);

    // A plain copy of the structure shares its slot with the original, so this handle looks
    // complete except for the missing node.
    stKptHandle orphan = *s_pki->m_ca;
    orphan.pProvNode = nullptr;
    stKptHandle orphanTrust = *trust;
    orphanTrust.pProvNode = nullptr;
    stKptData data = {0, nullptr};
    stKptCertInfo info = {};
    EXPECT_EQ(kptExportCert(&orphan, &data), 0);
    EXPECT_EQ(kptGetCertInfo(&orphan, &info), 0);
    EXPECT_EQ(kptAddCert(&orphanTrust, &orphan), 0);
    // Returning 0 must also mean that nothing was freed: the slot is the shared CA's, which is
    // used again on the next line and by other tests.
    EXPECT_EQ(kptDestroyCert(&orphan), 0);
    EXPECT_EQ(kptExportCert(s_pki->m_ca, nullptr), -1);
    // The store goes before the node it was created on.
    EXPECT_EQ(kptDestroyTrust(trust), 1);
    EXPECT_EQ(kptRemoveProvider(second), 1);
}

TEST_F(KptTest, KeyFromCertificateIsItsPublicKey)
{
    stKptHandle* cert = s_pki->Issue("keyed", 51);
    stCptKeyNode* key = nullptr;
    // The built-in clear session is refused in the same way as a null one; the key has to be
    // placed in a real session.
    EXPECT_EQ(kptGetKeyFromCert(cert, CPT_SSN_CLEAR, &key), -1);
    EXPECT_EQ(kptGetKeyFromCert(cert, nullptr, &key), -1);
    ASSERT_EQ(kptGetKeyFromCert(cert, s_pki->m_session, &key), 1);
    EXPECT_EQ(key->props.ui4KeyType, CPT_KEY_RSA2048_PUBLIC);
    EXPECT_EQ(key->props.ui4ExportFormat, 126u);
    // Same modulus as the leaf key that the certificate was made for.
    auto* fromCert = static_cast<EVP_PKEY*>(key->keyCtx.pvData);
    auto* leaf = static_cast<EVP_PKEY*>(s_pki->m_leafPub->keyCtx.pvData);
    // Compares the public parts, so equality shows that the certificate carries the leaf key and
    // not the key of the CA that signed it.
    EXPECT_EQ(EVP_PKEY_eq(fromCert, leaf), 1);
    // The extracted key is a separate object that the caller destroys; the certificate is not
    // touched by it.
    EXPECT_EQ(cptDestroyKey(key, nullptr, nullptr), 1);
}

} // namespace
