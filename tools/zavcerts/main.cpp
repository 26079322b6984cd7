// zavcerts: writes the files a TLS listener of the daemon and its protector
// clients need, in the daemon's own format: DER certificates, and private
// keys encrypted under the key derived from a credentials file.

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ccacert.h"
#include "ccertprovider.h"
#include "ccertrequest.h"
#include "cclientcert.h"
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "csecretfile.h"
#include "csslsocketfactory.h"
#include "cuserpasswordfile.h"
#include "secretwipe.h"

namespace
{
// The defaults, file names and key size quoted in this text are typed by hand, so a change in
// main, credentialsFile, makePair or CWriter has to be repeated here.
const char* const kUsage =
    "Usage: zavcerts <folder> [--days N] [--user NAME]\n"
    "       zavcerts credentials <file> [--user NAME]\n"
    "\n"
    "The second form writes one credentials file (user NAME, default \"admin\", and\n"
    "a random password; mode 0600), for example the administrator's login file\n"
    "named by [keys] keycredentialfile, and prints the password.\n"
    "\n"
    "Writes into the folder (which must exist):\n"
    "  certcredentials.bin  a credentials file (user NAME, default \"certuser\", and a\n"
    "                       random password) whose key encrypts the key files below\n"
    "  ca.der               a test CA certificate\n"
    "  server.der, server.key  a server certificate for localhost and its key\n"
    "  client.der, client.key  a client certificate and its key\n"
    "Certificates are valid for N days (default 30); keys are RSA-2048. The key and\n"
    "credentials files are created with mode 0600.\n"
    "\n"
    "Daemon configuration for a TLS listener on port P:\n"
    "  [security]   certuserpasswordfile = <folder>/certcredentials.bin\n"
    "  [ssl]        server = 2 (client certificates required) or 4 (none asked)\n"
    "               cacertificate = <folder>/ca.der\n"
    "               servercertificate = <folder>/server.der\n"
    "               servercertificatekey = <folder>/server.key\n"
    "  [listeners]  tls = ssl, P, wq\n";

// A null problem means the user asked for help: the text goes to stdout and the exit status is 0.
// Otherwise the problem and the text go to stderr and the status is 2, which keeps bad arguments
// distinct from the 1 that fail returns.
int usage(const char* problem)
{
    if (problem != nullptr)
        fprintf(stderr, "zavcerts: %s\n\n", problem);
    fputs(kUsage, problem != nullptr ? stderr : stdout);
    return problem != nullptr ? 2 : 0;
}

// Returns the process exit status, not the code passed in. The code is only printed, so callers
// can write "return fail(...)" whatever the failing call returned.
int fail(const std::string& what, int code)
{
    fprintf(stderr, "zavcerts: %s failed (%d)\n", what.c_str(), code);
    return 1;
}

// An RSA-2048 key pair: TLS refuses shorter keys.
int makePair(CCryptoSession& session, CCryptoKey& key)
{
    CKeyProperties properties;
    // CPT_EXPORT_PLAINTEXT is set at creation because Peer later exports the private key in that
    // same form in order to encrypt it itself.
    properties.Initialize(0, 0, 72, 6, CPT_EXPORT_PLAINTEXT, 0, "RSA", "");
    properties.SetKeyType(static_cast<int>(CPT_KEY_RSA2048_PRIVATE));
    key.Initialize(&properties);
    return key.CreatePair(&session);
}

// Produces the whole set of files in one Run. The user name and password it holds serve twice, for
// certcredentials.bin and for the key that encrypts each .key file, so the two must stay identical
// for the daemon to open the keys. An object must be destroyed before the crypto library is
// terminated, as it owns the provider, session and keys.
class CWriter
{
public:
    CWriter(const std::string& folder, const PString& user, const PString& password, unsigned int seconds)
        : m_sFolder(folder), m_sUser(user), m_sPassword(password), m_ui4Seconds(seconds)
    {
    }
    ~CWriter() { WipeSecret(m_sPassword); }

    // Returns a process exit status, 0 or 1, while the calls it makes report success as 1. The
    // order matters: the session needs the provider, and both peers need the CA key and
    // certificate. The first failure stops the run and leaves files already written in place.
    int Run()
    {
        int rc = m_provider.Initialize();
        if (rc != 1)
            return fail("crypto provider", rc);
        rc = m_session.Initialize(&m_provider);
        if (rc != 1)
            return fail("crypto session", rc);
        rc = m_certs.Initialize();
        if (rc != 1)
            return fail("certificate provider", rc);
        CUserPasswordFile credentials;
        credentials.SetUsername(m_sUser);
        credentials.SetPassword(m_sPassword);
        rc = credentials.Save(Path("certcredentials.bin"));
        if (rc != 1)
            return fail("writing certcredentials.bin", rc);
        // The CA key lives only in this object and is not saved, so a later run cannot issue more
        // certificates under the same ca.der; it makes a new CA and replaces the set.
        rc = makePair(m_session, m_caKey);
        if (rc != 1)
            return fail("CA key", rc);
        rc = m_ca.Generate(&m_caKey, &m_certs, m_ui4Seconds, 1, "DE", "Zav demo", "Test", "Zav demo CA");
        if (rc != 1)
            return fail("CA certificate", rc);
        rc = m_ca.SaveToFile(Path("ca.der"));
        if (rc != 1)
            return fail("writing ca.der", rc);
        // The serial numbers are fixed by hand: 1 for the CA, 2 for the server and 3 for the
        // client. Another peer would need its own number, as serials must be unique within one
        // issuer. Peer returns 0 on success, hence the different test here.
        rc = Peer("server", "localhost", 2);
        if (rc != 0)
            return rc;
        return Peer("client", "client", 3);
    }

private:
    PString Path(const std::string& name) const { return PString((m_sFolder + "/" + name).c_str()); }

    // Creates a key, wraps it in a request, has the CA sign that into a certificate, then writes
    // name.der and the encrypted name.key. Returns 0 or the status from fail.
    int Peer(const std::string& name, const PString& commonName, int serial)
    {
        CCryptoKey key;
        int rc = makePair(m_session, key);
        if (rc != 1)
            return fail(name + " key", rc);
        CCertRequest request;
        rc = request.Generate(&key, &m_certs, "DE", "Zav demo", "Test", commonName);
        if (rc != 1)
            return fail(name + " certificate request", rc);
        CClientCert cert;
        rc = cert.Generate(m_ui4Seconds, serial, &request, &m_ca, &m_caKey);
        if (rc != 1)
            return fail(name + " certificate", rc);
        rc = cert.SaveToFile(Path(name + ".der"));
        if (rc != 1)
            return fail("writing " + name + ".der", rc);

        stCptKeyNode* handle = nullptr;
        rc = key.GetPrivateKeyHandle(handle);
        if (rc != 1)
            return fail(name + " key handle", rc);
        CByteBuffer der(CSslSocketFactory::KEY_CAPACITY);
        const stCptExportPar par = {CPT_EXPORT_PLAINTEXT, nullptr, nullptr};
        // The length goes in as the buffer's capacity and comes back as the number of bytes
        // exported, which SetCount then applies so that only those bytes are encrypted.
        stCptBlob blob = {der.GetCapacity(), der.GetData()};
        rc = cptExportKey(handle, &par, &blob, 1);
        if (rc != 1)
        {
            // A failed export may already have put key bytes in the buffer, so it is cleared on
            // this path too.
            WipeSecret(der);
            return fail(name + " key export", rc);
        }
        der.SetCount(blob.ui4Len);
        CSslSocketFactory factory;
        CCryptoKey pwdKey;
        rc = factory.CreateCertPwdKey(&m_session, m_sUser, m_sPassword, pwdKey);
        CByteBuffer encrypted;
        // When key derivation fails, encryption is skipped but control still reaches the wipe
        // below. The result is checked only after that, so the plaintext key is cleared on success
        // and on either failure.
        if (rc == 1)
            rc = CCryptoOperation().Encrypt(&pwdKey, der, encrypted);
        WipeSecret(der);
        if (rc != 1)
            return fail(name + " key encryption", rc);
        rc = CSecretFile::Write(Path(name + ".key"), encrypted.GetData(), encrypted.GetCount());
        return rc == 1 ? 0 : fail("writing " + name + ".key", rc);
    }

    std::string m_sFolder;
    PString m_sUser;
    PString m_sPassword;
    unsigned int m_ui4Seconds;
    CCryptoProvider m_provider;
    CCryptoSession m_session;
    CCertProvider m_certs;
    CCryptoKey m_caKey;
    CCaCert m_ca;
};
} // namespace

namespace
{
// Returns 36 hex digits made from 18 random bytes, or an empty string when the generator fails,
// which callers must test for.
std::string randomPassword()
{
    unsigned char random[18];
    if (RAND_bytes(random, sizeof(random)) != 1)
        return std::string();
    std::string password;
    static const char* const kDigits = "0123456789abcdef";
    for (unsigned char byte : random)
    {
        // The high half of the byte comes first: 0xA7 adds "a" and then "7".
        password += kDigits[byte >> 4];
        password += kDigits[byte & 15];
    }
    OPENSSL_cleanse(random, sizeof(random));
    return password;
}

int credentialsFile(int argc, char** argv)
{
    std::string file;
    std::string user = "admin";
    // Starts at 2 because argv[1] is the word "credentials".
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A trailing --user without a value fails this test and is reported as an unexpected
        // argument by the next branch.
        if (arg == "--user" && i + 1 < argc)
            user = argv[++i];
        else if (arg.rfind("--", 0) == 0 || !file.empty())
            return usage(("unexpected argument " + arg).c_str());
        else
            file = arg;
    }
    if (file.empty())
        return usage("no file given");
    if (user.empty() || user.size() > 63)
        return usage("--user must be 1 to 63 characters");
    std::string password = randomPassword();
    if (password.empty())
        return fail("random password", 0);
    int rc = CCryptoProvider::InitializeCryptoLibrary();
    if (rc != 1)
        return fail("crypto library", rc);
    {
        // The inner block destroys the credentials object before the library is terminated below.
        CUserPasswordFile credentials;
        credentials.SetUsername(PString(user.c_str()));
        credentials.SetPassword(PString(password.c_str()));
        rc = credentials.Save(PString(file.c_str()));
    }
    CCryptoProvider::TerminateCryptoLibrary();
    if (rc != 1)
    {
        OPENSSL_cleanse(&password[0], password.size());
        return fail("writing " + file, rc);
    }
    // The password is printed only once the file is saved, and alone on stdout, so a script can
    // capture it.
    printf("%s\n", password.c_str());
    OPENSSL_cleanse(&password[0], password.size());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The word is recognised only as the first argument, so a folder of that name has to be given
    // as "./credentials" or after an option.
    if (argc >= 2 && std::string(argv[1]) == "credentials")
        return credentialsFile(argc, argv);
    std::string folder;
    std::string user = "certuser";
    long days = 30;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(nullptr);
        if (arg == "--days" || arg == "--user")
        {
            if (i + 1 >= argc)
                return usage((arg + " needs a value").c_str());
            // The next argument is taken as it stands, even if it begins with dashes: "--user
            // --days" sets the user to "--days".
            const std::string value = argv[++i];
            if (arg == "--user")
            {
                user = value;
                continue;
            }
            char* end = nullptr;
            days = strtol(value.c_str(), &end, 10);
            // Rejects an empty value, trailing text such as "30x" and anything out of range. A
            // number too large for long is clamped by strtol and so fails the upper bound.
            if (end == value.c_str() || *end != 0 || days < 1 || days > 3650)
                return usage("--days must be 1 to 3650");
        }
        else if (arg.rfind("--", 0) == 0 || !folder.empty())
        {
            return usage(("unexpected argument " + arg).c_str());
        }
        else
        {
            folder = arg;
        }
    }
    if (folder.empty())
        return usage("no folder given");
    if (user.empty() || user.size() > 63)
        return usage("--user must be 1 to 63 characters");

    std::string password = randomPassword();
    if (password.empty())
        return fail("random password", 0);

    int rc = CCryptoProvider::InitializeCryptoLibrary();
    if (rc != 1)
        return fail("crypto library", rc);
    int status = 0;
    {
        // The limit of 3650 days keeps the product within 32 bits: 3650 * 86400 is 315360000. The
        // default of 30 days gives 2592000 seconds.
        CWriter writer(folder, PString(user.c_str()), PString(password.c_str()),
                       static_cast<unsigned int>(days) * 86400u);
        OPENSSL_cleanse(&password[0], password.size());
        status = writer.Run();
    }
    // Runs after the block above has destroyed the writer, and on failure as well as success.
    CCryptoProvider::TerminateCryptoLibrary();
    if (status == 0)
        printf("wrote certcredentials.bin, ca.der, server.der, server.key, client.der, client.key in %s\n",
               folder.c_str());
    return status;
}
