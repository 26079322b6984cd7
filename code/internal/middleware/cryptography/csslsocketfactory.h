#pragma once

#include "cbaseobject.h"
#include "ccacert.h"
#include "ccertprovider.h"
#include "cclientcert.h"
#include "ccryptokey.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "csslsocket.h"
#include "ctrustedcontainer.h"
#include "npt.h"
#include "pstring.h"

#include <memory>

// Builds TLS sockets from the CA certificate, the node's certificate and its
// password-protected private key. Used once: Initialize, CreateSocket, gone;
// the sockets keep working because their sessions hold their own copies.
class CSslSocketFactory : public CBaseObject
{
public:
    // Key files and their decrypted form are read into this many bytes: an
    // encrypted RSA-2048 key does not fit in 1 KiB.
    static constexpr unsigned int KEY_CAPACITY = 8 * 1024;

    CSslSocketFactory();
    CSslSocketFactory(const CSslSocketFactory&) = delete;
    CSslSocketFactory& operator=(const CSslSocketFactory&) = delete;
    ~CSslSocketFactory() override;

    // Empty user and password: taken from the credentials file named by
    // "certuserpasswordfile" of the section "security".
    int Initialize(const PString& caCertPath, const PString& certPath, const PString& keyPath,
                   const PString& user, const PString& password);
    // socket is left unset on failure.
    int CreateSocket(eNetType type, CSslSocket*& socket, stProtocolsAndCiphers settings);
    int CreateProvider(stNptProvNode*& provider);
    int CreateSession(eNetType type, stNptProvNode* provider, stSSLNode*& session,
                      stProtocolsAndCiphers settings);
    int ImportCertKey(CCryptoSession* session, const PString& keyPath, const PString& user,
                      const PString& password, CCryptoKey& key);
    int CreateCertPwdKey(CCryptoSession* session, const PString& user, const PString& password,
                         CCryptoKey& key);

private:
    int Fail(int code, const PString& text);

    std::unique_ptr<CCryptoProvider> m_pProvider;
    std::unique_ptr<CCryptoSession> m_pSession;
    std::unique_ptr<CCertProvider> m_pCertProvider;
    std::unique_ptr<CCaCert> m_pCaCert;
    std::unique_ptr<CClientCert> m_pClientCert;
    std::unique_ptr<CCryptoKey> m_pKey;
    std::unique_ptr<CTrustedContainer> m_pTrust;
};
