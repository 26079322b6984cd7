/*
 * Turns the TLS keys of the configuration into checked values and file paths for the transports.
 * The readers go key by key and stop at the first failure, so the returned code belongs to the key
 * that failed. CreateSSLInterface uses the mode, path and protocol readers, and
 * CreateHTTPSInterface the audit one.
 */
#include "ccommunicationhelper.h"

#include <cstring>

#include "ccommunicationhelpersupport.h"
#include "creturncode.h"

// The TLS settings of listeners, clients and the audit connection.

using namespace communicationhelper;

// Each side has its own two modes, and every value of server other than 1 means client. By the
// message below, "3" is fine for a client but refused for a listener. The output is written only
// on success.
int CCommunicationHelper::CheckTlsMode(const PString& text, unsigned int server, int& mode)
{
    unsigned int value = 0;
    const bool number = ToNumber(text, 1000, value);
    const bool allowed =
        number && (server == 1 ? (value == NPT_TLS_SERVER_CLIENTCERT || value == NPT_TLS_SERVER)
                               : (value == NPT_TLS_CLIENT || value == NPT_TLS_CLIENT_NOCERT));
    if (!allowed)
    {
        Severe(PString("Invalid TLS mode ") + text + PString(" in section ssl key ") +
                   PString(server == 1 ? "server (allowed: 2, 4)" : "client (allowed: 1, 3)"),
               RC_ACCESS_DENIED);
        return RC_ACCESS_DENIED;
    }
    mode = static_cast<int>(value);
    return RC_SUCCESS;
}

int CCommunicationHelper::ReadSslConfiguration(const CConfigFile& config, PString& mode, PString& caFile,
                                               PString& certificateFile, PString& keyFile,
                                               unsigned int server)
{
    const bool listener = server == 1;
    // Both sides read the same four items; only the CA file has one key for both.
    int result = ReadKey(config, kSsl, listener ? "server" : "client", mode);
    if (result == RC_SUCCESS)
    {
        result = ReadKey(config, kSsl, "cacertificate", caFile);
    }
    if (result == RC_SUCCESS)
    {
        result = ReadKey(config, kSsl, listener ? "servercertificate" : "clientcertificate", certificateFile);
    }
    if (result == RC_SUCCESS)
    {
        result = ReadKey(config, kSsl, listener ? "servercertificatekey" : "clientcertificatekey", keyFile);
    }
    return result;
}

int CCommunicationHelper::GetOpenSslProtocolsAndCiphers(const CConfigFile* config, stProtocolsAndCiphers* out)
{
    if (config == nullptr || out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Clears the protocol flag that the last check tests and gives the cipher text its terminating
    // zero.
    std::memset(out, 0, sizeof(*out));
    PString protocols;
    PString ciphers;
    int result = config->GetValue(PString(kOpenSsl), PString("protocol"), protocols);
    if (result == RC_SUCCESS)
    {
        result = config->GetValue(PString(kOpenSsl), PString("ciphers"), ciphers);
    }
    if (result != RC_SUCCESS)
    {
        Severe(PString("Failed to read openssl configurations"), result);
        return result;
    }
    // Strictly less, because the copy leaves out the terminator and the last byte must stay zero.
    if (ciphers.length() < sizeof(out->szCipherList))
    {
        std::memcpy(out->szCipherList, ciphers.c_str(), ciphers.length());
    }
    PString piece;
    // The added blank ends the last name like the others. "TLSv1.1 TLSv1.2" yields two pieces and
    // the second sets the flag; double blanks yield an empty piece that matches nothing.
    const PString text = protocols + PString(" ");
    for (unsigned int i = 0; i < text.length(); ++i)
    {
        if (text[i] == ' ')
        {
            if (piece == PString("TLSv1.2"))
            {
                out->ui4TLSv12 = 1;
            }
            piece = PString();
        }
        else
        {
            piece.Append(1, text[i]);
        }
    }
    // Other names are skipped without a message, so a list without TLSv1.2 fails here.
    if (out->ui4TLSv12 == 0)
    {
        Severe(PString("There must be at least one supported openssl protocol configured."), RC_FAILED);
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::ReadAuditConfiguration(const CConfigFile& config, PString& caFile,
                                                 PString& certificateFile, PString& keyFile,
                                                 PString& credentialsFile)
{
    int result = ReadKey(config, kAudit, "cafile", caFile);
    if (result == RC_SUCCESS)
    {
        result = ReadKey(config, kAudit, "certfile", certificateFile);
    }
    if (result == RC_SUCCESS)
    {
        result = ReadKey(config, kAudit, "certkeyfile", keyFile);
    }
    if (result == RC_SUCCESS)
    {
        // This is the path of the credentials file, not its content; CreateHTTPSInterface loads
        // it.
        result = ReadKey(config, kAudit, "keycredentialfile", credentialsFile);
    }
    return result;
}
