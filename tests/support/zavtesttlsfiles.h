#pragma once

// The files of a TLS installation, made at test time in a folder: "ca.der"
// (a CA), "server.der" (for "localhost") and "client.der" (for "client"),
// each with its RSA-2048 private key in "<name>.key", encrypted under the key
// that the socket factory derives from kUser and kPassword.

#include "ccacert.h"
#include "ccertprovider.h"
#include "ccertrequest.h"
#include "cclientcert.h"
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "cptlibenv.h"
#include "csecretfile.h"
#include "csslsocketfactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

class CZavTestTlsFiles
{
public:
    static constexpr const char* kUser = "certuser";
    static constexpr const char* kPassword = "cert-secret";

    // Call inside ASSERT_NO_FATAL_FAILURE.
    void Write(const std::string& folder)
    {
        m_sFolder = folder;
        ASSERT_EQ(m_provider.Initialize(), 1);
        ASSERT_EQ(m_session.Initialize(&m_provider), 1);
        ASSERT_EQ(m_certs.Initialize(), 1);
        ASSERT_EQ(MakeRsa2048Pair(m_session, m_caKey, CPT_EXPORT_PLAINTEXT), 1);
        ASSERT_EQ(m_ca.Generate(&m_caKey, &m_certs, 86400, 1, "DE", "Test", "Unit", "Test CA"), 1);
        ASSERT_EQ(m_ca.SaveToFile(Path("ca.der")), 1);
        WritePeer("server", "localhost", 2);
        WritePeer("client", "client", 3);
    }

    PString Path(const std::string& name) const { return PString((m_sFolder + "/" + name).c_str()); }

    static stProtocolsAndCiphers Settings(const char* ciphers = "HIGH:!aNULL")
    {
        stProtocolsAndCiphers s = {};
        s.ui4TLSv12 = 1;
        strncpy(s.szCipherList, ciphers, sizeof(s.szCipherList) - 1);
        return s;
    }

    // An RSA-2048 key pair of the software provider: TLS refuses shorter keys.
    static int MakeRsa2048Pair(CCryptoSession& session, CCryptoKey& key, unsigned int exportFormat)
    {
        CKeyProperties properties;
        properties.Initialize(0, 0, 72, 6, exportFormat, 0, "RSA", "");
        properties.SetKeyType(static_cast<int>(CPT_KEY_RSA2048_PRIVATE));
        key.Initialize(&properties);
        return key.CreatePair(&session);
    }

private:
    void WritePeer(const std::string& name, const PString& commonName, int serial)
    {
        CCryptoKey key;
        ASSERT_EQ(MakeRsa2048Pair(m_session, key, CPT_EXPORT_PLAINTEXT), 1);
        CCertRequest request;
        ASSERT_EQ(request.Generate(&key, &m_certs, "DE", "Test", "Unit", commonName), 1);
        CClientCert cert;
        ASSERT_EQ(cert.Generate(86400, serial, &request, &m_ca, &m_caKey), 1);
        ASSERT_EQ(cert.SaveToFile(Path(name + ".der")), 1);

        stCptKeyNode* handle = nullptr;
        ASSERT_EQ(key.GetPrivateKeyHandle(handle), 1);
        CByteBuffer der(CSslSocketFactory::KEY_CAPACITY);
        const stCptExportPar par = {CPT_EXPORT_PLAINTEXT, nullptr, nullptr};
        stCptBlob blob = {der.GetCapacity(), der.GetData()};
        ASSERT_EQ(cptExportKey(handle, &par, &blob, 1), 1);
        der.SetCount(blob.ui4Len);
        CSslSocketFactory factory;
        CCryptoKey pwdKey;
        ASSERT_EQ(factory.CreateCertPwdKey(&m_session, kUser, kPassword, pwdKey), 1);
        CByteBuffer encrypted;
        ASSERT_EQ(CCryptoOperation().Encrypt(&pwdKey, der, encrypted), 1);
        ASSERT_GT(encrypted.GetCount(), 1024u); // more than an old 1 KiB read buffer holds
        ASSERT_EQ(CSecretFile::Write(Path(name + ".key"), encrypted.GetData(), encrypted.GetCount()), 1);
    }

    CCptLibStart m_lib;
    std::string m_sFolder;
    CCryptoProvider m_provider;
    CCryptoSession m_session;
    CCertProvider m_certs;
    CCryptoKey m_caKey;
    CCaCert m_ca;
};
