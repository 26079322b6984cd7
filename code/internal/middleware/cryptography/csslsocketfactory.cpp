/*
 * Loads a CA certificate, a client certificate and an encrypted private key, then builds TLS
 * sockets on them. Initialize is a chain in which later steps use earlier ones: the provider comes
 * before the crypto session, the certificate provider before the trust store and certificates, and
 * the session before the key import. ImportCertKey gets a password-derived key from
 * CreateCertPwdKey, decrypts the key file with it and puts the result into m_pKey. CreateSocket
 * then passes the handles of these members to the library for a new session. Failures that go
 * through Fail also leave a text in the object's error info.
 */
#include "csslsocketfactory.h"

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "ccryptooperation.h"
#include "creturncode.h"
#include "cuserpasswordfile.h"
#include "secretwipe.h"

#include <new>

namespace
{

constexpr unsigned int kAlgorithmRsa = 70;
// Id 11 is QID_AES256_CBC in the algorithm table of keyvocabulary.cpp.
constexpr unsigned int kAlgorithmAes256Cbc = 11;
// Id 92 is QID_PBE_PKCS5V2 in that table. Method and iteration count both shape the derived key,
// so changing either one makes existing key files undecryptable.
constexpr unsigned int kPwdMethod = 92;
constexpr unsigned int kPwdIterations = 32000;
constexpr unsigned int kExportNone = 1;

const char* const kSection = "security";
const char* const kCredentialsKey = "certuserpasswordfile";

// A copy of a secret, wiped when it goes.
struct CWipedText
{
    CWipedText() = default;
    // Copying is off so that the secret does not gain a second holder through this type.
    CWipedText(const CWipedText&) = delete;
    CWipedText& operator=(const CWipedText&) = delete;
    ~CWipedText() { WipeSecret(m_sText); }
    PString m_sText;
};

void LogFailure(const PString& text, int code)
{
    CBaseLogger* logger = CBaseLogger::GetInstance();
    if (logger != nullptr)
    {
        logger->Log(eLogLevelTag::SEVERE, text, code);
    }
}

// The configured credentials file; the configuration's code when it is not
// set (or there is no application to ask).
int ConfiguredCredentialsPath(PString& path)
{
    CBaseApplication* application = nullptr;
    const int rc = CBaseApplication::GetApplicationObject(&application);
    // A failed call and a null application both end in RC_NOT_INITIALIZED; the first code is not
    // passed on.
    if (rc != RC_SUCCESS || application == nullptr)
    {
        return RC_NOT_INITIALIZED;
    }
    return application->GetConfigFile()->GetValue(kSection, kCredentialsKey, path);
}

} // namespace

// A failed nothrow allocation leaves a null member instead of throwing. A constructor cannot
// return a code, so Initialize tests all seven pointers and reports it.
CSslSocketFactory::CSslSocketFactory()
    : m_pProvider(new (std::nothrow) CCryptoProvider(CPT_PIP)),
      m_pSession(new (std::nothrow) CCryptoSession()), m_pCertProvider(new (std::nothrow) CCertProvider()),
      m_pCaCert(new (std::nothrow) CCaCert()), m_pClientCert(new (std::nothrow) CClientCert()),
      m_pKey(new (std::nothrow) CCryptoKey()), m_pTrust(new (std::nothrow) CTrustedContainer())
{
}

// The trust store and certificates go before the provider they were made on.
CSslSocketFactory::~CSslSocketFactory()
{
    m_pTrust.reset();
    m_pCaCert.reset();
    m_pClientCert.reset();
    // The key goes before the session and provider that were used to set it up. Resetting by hand
    // keeps this order independent of the order in which the members are declared.
    m_pKey.reset();
    m_pCertProvider.reset();
    m_pSession.reset();
    m_pProvider.reset();
}

int CSslSocketFactory::Fail(int code, const PString& text)
{
    SetErrorInfo(text);
    return code;
}

// Stops at the first step that fails and returns its code. Nothing is rolled back then: members
// set up by earlier steps stay as they are until the destructor runs.
int CSslSocketFactory::Initialize(const PString& caCertPath, const PString& certPath, const PString& keyPath,
                                  const PString& user, const PString& password)
{
    if (!m_pProvider || !m_pSession || !m_pCertProvider || !m_pCaCert || !m_pClientCert || !m_pKey ||
        !m_pTrust)
    {
        return Fail(RC_OUT_OF_MEMORY, "Out of memory!");
    }
    int rc = m_pProvider->Initialize();
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to initialize crypto provider");
    }
    rc = m_pSession->Initialize(m_pProvider.get());
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to initialize crypto session");
    }
    rc = m_pCertProvider->Initialize();
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to initialize cert provider");
    }
    rc = m_pTrust->Initialize(m_pCertProvider.get());
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to initialize certificate trust");
    }
    rc = m_pCaCert->LoadFromFile(caCertPath, m_pCertProvider.get());
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, PString("Failed to load CA certificate: ") + caCertPath);
    }
    // AddCert fetches the library object out of m_pCaCert, so the certificate must be loaded
    // before this call.
    rc = m_pTrust->AddCert(m_pCaCert.get());
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = m_pClientCert->LoadFromFile(certPath, m_pCertProvider.get());
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, PString("Failed to load certificate: ") + certPath);
    }
    return ImportCertKey(m_pSession.get(), keyPath, user, password, *m_pKey);
}

// Acquires provider, session and socket in that order, and a failure releases what was acquired
// before it. On success neither handle is released here, as both have gone to the socket.
int CSslSocketFactory::CreateSocket(eNetType type, CSslSocket*& socket, stProtocolsAndCiphers settings)
{
    stNptProvNode* provider = nullptr;
    int rc = CreateProvider(provider);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stSSLNode* session = nullptr;
    rc = CreateSession(type, provider, session, settings);
    if (rc != RC_SUCCESS)
    {
        // No session exists at this point, so only the provider has to be given back.
        nptRemoveProvider(provider);
        return rc;
    }
    CSslSocket* made = new (std::nothrow) CSslSocket(provider, session);
    if (made == nullptr)
    {
        // The session was made on the provider, so it ends first.
        nptEndSession(session);
        nptRemoveProvider(provider);
        return Fail(RC_OUT_OF_MEMORY, "Out of memory!");
    }
    socket = made;
    return RC_SUCCESS;
}

int CSslSocketFactory::CreateProvider(stNptProvNode*& provider)
{
    const int rc = nptInitProvider(NPT_PROVIDER_TLS, nullptr, &provider);
    return rc == RC_SUCCESS ? rc : Fail(rc, "Failed to initialize ssl provider");
}

int CSslSocketFactory::CreateSession(eNetType type, stNptProvNode* provider, stSSLNode*& session,
                                     stProtocolsAndCiphers settings)
{
    // The handles start as null and are passed on as null when their member is absent; the result
    // of nptInitSession then decides.
    stCptKeyNode* key = nullptr;
    stKptHandle* cert = nullptr;
    stKptHandle* trust = nullptr;
    if (m_pKey)
    {
        m_pKey->GetPrivateKeyHandle(key);
    }
    if (m_pClientCert)
    {
        m_pClientCert->GetHandle(cert);
    }
    if (m_pTrust)
    {
        m_pTrust->GetHandle(trust);
    }
    const int rc = nptInitSession(provider, type, key, cert, trust, &session, settings);
    // This code gets its own text because it concerns the cipher settings and not the key or the
    // certificates. The caller receives the library's code in both cases.
    if (rc == RC_NO_VALID_CIPHERS)
    {
        return Fail(rc, "No valid ciphers for openssl configured!");
    }
    return rc == RC_SUCCESS ? rc : Fail(rc, "Failed to initialize ssl session");
}

int CSslSocketFactory::ImportCertKey(CCryptoSession* session, const PString& keyPath, const PString& user,
                                     const PString& password, CCryptoKey& key)
{
    // Needed only to decrypt the key file, so it lives for this call and is not kept in a member.
    CCryptoKey pwdKey;
    int rc = CreateCertPwdKey(session, user, password, pwdKey);
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to create pwdkey for cert");
    }
    CByteBuffer encrypted(KEY_CAPACITY);
    rc = CCryptoKey::LoadFromFile(keyPath, encrypted);
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, PString("Failed to load keyfile ") + keyPath);
    }
    CByteBuffer plain(KEY_CAPACITY);
    rc = CCryptoOperation().Decrypt(&pwdKey, encrypted, plain);
    if (rc != RC_SUCCESS)
    {
        // A failed decryption may already have written key bytes, so the buffer is wiped on this
        // path too.
        WipeSecret(plain);
        return Fail(rc, "Failed to decrypt certkey");
    }
    rc = key.Initialize(0, 0, kAlgorithmRsa, 1, CPT_EXPORT_PLAINTEXT, 0, "RBQ OTJZBT SZI", "");
    if (rc != RC_SUCCESS)
    {
        WipeSecret(plain);
        return Fail(rc, "Failed to initialize key properties");
    }
    // The plaintext is wiped before the result is looked at, which covers success and failure with
    // one call.
    rc = key.SetKey(session, plain);
    WipeSecret(plain);
    return rc == RC_SUCCESS ? rc : Fail(rc, "Failed to import certificate key");
}

int CSslSocketFactory::CreateCertPwdKey(CCryptoSession* session, const PString& user, const PString& password,
                                        CCryptoKey& key)
{
    // The caller's password is used where it is; only one read from the
    // credentials file is held here, and wiped on every way out.
    CUserPasswordFile credentials;
    PString storedName;
    CWipedText stored;
    // These pointers start at the caller's strings and are redirected only when the credentials
    // file is used, so the derivation below has one form for both sources.
    const PString* name = &user;
    const PString* secret = &password;
    // One empty value is enough to replace both: user "node" with an empty password takes the name
    // and the password from the file, so the two sources are not mixed.
    if (user.size() == 0 || password.size() == 0)
    {
        PString path;
        int rc = ConfiguredCredentialsPath(path);
        if (rc != RC_SUCCESS)
        {
            LogFailure(PString("Failed to get user password keyfile value from section ") + PString(kSection),
                       rc);
            return rc;
        }
        rc = credentials.Load(path);
        if (rc != RC_SUCCESS)
        {
            LogFailure(PString("Failed to get user password values from ") + path, rc);
            return rc;
        }
        // GetUsername returns by value, so the copy is held in a variable that outlives this
        // block; name still points to it during the derivation.
        storedName = credentials.GetUsername();
        name = &storedName;
        stored.m_sText = credentials.GetPassword();
        secret = &stored.m_sText;
    }
    // The key properties are set first, and the derivation runs only if that worked.
    int rc = key.Initialize(0, 0, kAlgorithmAes256Cbc, 2, kExportNone, 0, "", "");
    if (rc == RC_SUCCESS)
    {
        rc = key.CreatePwdKey(session, *name, *secret, kPwdMethod, kPwdIterations);
    }
    return rc;
}
