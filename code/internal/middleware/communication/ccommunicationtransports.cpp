/*
 * Builds the client transports and, on top of them, a connected handler for a peer. Each factory
 * checks its arguments and the configuration before it allocates, so a refusal has nothing to
 * free, and then passes the new object to Adopt together with the caller's pointer.
 * CreateConnection picks TLS or TCP, adds the text protocol, connects and wraps both in a handler.
 * Until that handler exists the parts belong to CreateConnection, which deletes them on each
 * failure.
 */
#include "ccommunicationhelper.h"

#include <new>

#include "cbaselogger.h"
#include "ccommunicationhelpersupport.h"
#include "creturncode.h"
#include "ctextxmlprotocol.h"
#include "cuserpasswordfile.h"

// The client transports.

using namespace communicationhelper;

int CCommunicationHelper::CreateTCPInterface(const PString& host, unsigned int port, CSocketInterface** out)
{
    // The port is an unsigned int, so values above 65535 can arrive, for instance from
    // GetPeerConfig.
    if (host.length() == 0 || port == 0 || port > 65535 || out == nullptr)
    {
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    CSocketInterface* transport = new (std::nothrow) CSocketInterface(port, host);
    // The allocation does not throw, and its result goes to Adopt untested along with the text for
    // the out of memory case.
    return Adopt(transport, out, "TCP interface out of memory ", "Failed to create TCP interface ", false);
}

int CCommunicationHelper::CreateSSLInterface(const PString& host, unsigned int port, CSslInterface** out,
                                             unsigned char server)
{
    int result = RC_SUCCESS;
    CConfigFile* config =
        ConfigForValid(host.length() != 0 && port != 0 && port <= 65535 && out != nullptr, result);
    if (config == nullptr)
    {
        return result;
    }
    stProtocolsAndCiphers protocols;
    GetOpenSslProtocolsAndCiphers(config, &protocols);
    // Every value other than 1 counts as client, and this one flag selects both the keys that are
    // read and the modes that are allowed.
    const unsigned int side = server == 1 ? 1 : 0;
    PString mode;
    PString caFile;
    PString certificateFile;
    PString keyFile;
    result = ReadSslConfiguration(*config, mode, caFile, certificateFile, keyFile, side);
    if (result != RC_SUCCESS)
    {
        Severe(PString("Invalid configure file (SSL) "), result);
        return result;
    }
    int tlsMode = 0;
    // The mode is still plain text here. Checking it before the allocation keeps a listener mode
    // from reaching a client transport.
    result = CheckTlsMode(mode, side, tlsMode);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CSslInterface* transport = new (std::nothrow)
        CSslInterface(tlsMode, port, protocols, host, caFile, certificateFile, keyFile, PString(), PString());
    return Adopt(transport, out, "SSL interface out of memory ", "Failed to create SSL interface. ");
}

int CCommunicationHelper::CreateHTTPInterface(const PString& url, CHttpInterface** out, unsigned char option)
{
    if (option != 0)
    {
        Severe(PString("Not Supported"), RC_NOT_SUPPORTED);
        return RC_NOT_SUPPORTED;
    }
    if (url.length() == 0 || out == nullptr)
    {
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    // Audit records carry user names and addresses: in the clear only to this host.
    if (!IsLoopbackUrl(url))
    {
        Severe(PString("Refused plain HTTP audit URL for a host other than this one (use https): ") + url,
               RC_ACCESS_DENIED);
        return RC_ACCESS_DENIED;
    }
    int result = RC_SUCCESS;
    // Nothing is read from the configuration for this transport; it only has to be there.
    if (RequiredApplicationConfig(result) == nullptr)
    {
        return result;
    }
    CHttpInterface* transport = new (std::nothrow) CHttpInterface(url);
    return Adopt(transport, out, "HTTP interface out of memory ", "Failed to create HTTP interface. ");
}

// Needs more than the plain HTTP transport: three certificate and key paths from the audit
// settings, and a user name and password from the file named there. If one of them cannot be read,
// no transport is made.
int CCommunicationHelper::CreateHTTPSInterface(const PString& url, CHttpsInterface** out,
                                               unsigned char option)
{
    if (option != 0)
    {
        Severe(PString("Not Supported"), RC_NOT_SUPPORTED);
        return RC_NOT_SUPPORTED;
    }
    int result = RC_SUCCESS;
    CConfigFile* config = ConfigForValid(url.length() != 0 && out != nullptr, result);
    if (config == nullptr)
    {
        return result;
    }
    PString caFile;
    PString certificateFile;
    PString keyFile;
    PString credentialsFile;
    result = ReadAuditConfiguration(*config, caFile, certificateFile, keyFile, credentialsFile);
    if (result != RC_SUCCESS)
    {
        Severe(PString("Invalid configure file (SSL) "), result);
        return result;
    }
    CUserPasswordFile credentials;
    result = credentials.Load(credentialsFile);
    if (result != RC_SUCCESS)
    {
        // The code alone does not tell what is wrong with the file, so the reader's own message
        // goes into the log.
        PString reason;
        credentials.GetMessage(reason);
        Severe(PString("Error reading ") + credentialsFile + PString(": ") + reason, result);
        return result;
    }
    CHttpsInterface* transport = new (std::nothrow) CHttpsInterface(
        url, caFile, certificateFile, keyFile, credentials.GetUsername(), credentials.GetPassword());
    return Adopt(transport, out, "HTTPS interface out of memory ", "Failed to create HTTPS interface. ");
}

int CCommunicationHelper::CreateVrxInterface(const PString& path, CVrxInterface** out)
{
    if (path.length() == 0 || out == nullptr)
    {
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    int result = RC_SUCCESS;
    // As for HTTP, only the presence of the configuration is required.
    if (RequiredApplicationConfig(result) == nullptr)
    {
        return result;
    }
    CVrxInterface* transport = new (std::nothrow) CVrxInterface(path);
    return Adopt(transport, out, "VRX interface out of memory ", "Failed to create VRX interface. ");
}

// Every failure is reported twice, through error for the caller and in the log for the operator.
// The handler gets no manager, so it enters no connection table and the caller must delete it.
int CCommunicationHelper::CreateConnection(const PString& host, unsigned int port, unsigned char useTls,
                                           CCommunicationHandler** out, CError& error)
{
    // The upper port bound is left to the factories. Port 70000 without TLS passes here, fails in
    // CreateTCPInterface, and the caller reads "Failed to create communication interface" with the
    // invalid parameter code.
    if (host.length() == 0 || port == 0 || out == nullptr)
    {
        error.SetMessage(CError::eFreeText, PString("Input parameter error"));
        error.SetReturnCode(RC_INVALID_PARAMETER);
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    CCommunicationInterface* transport = nullptr;
    int result = RC_SUCCESS;
    // Only the value 1 selects TLS, which matches the 0 or 1 that GetPeerConfig delivers; anything
    // else means plain TCP.
    if (useTls == 1)
    {
        // A separate typed pointer is needed because the factory writes through a CSslInterface**,
        // which does not convert to a pointer to the base pointer.
        CSslInterface* tls = nullptr;
        result = CreateSSLInterface(host, port, &tls, 0);
        transport = tls;
    }
    else
    {
        CSocketInterface* tcp = nullptr;
        result = CreateTCPInterface(host, port, &tcp);
        transport = tcp;
    }
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eFreeText, PString("Failed to create communication interface"));
        error.SetReturnCode(result);
        Severe(PString(useTls == 1 ? "Failed to create SSL " : "Failed to create TCP "), result);
        return result;
    }
    CBaseProtocol* protocol = new (std::nothrow) CTextXmlProtocol();
    if (protocol == nullptr)
    {
        // No handler owns the transport yet, so it has to be freed here.
        delete transport;
        error.SetMessage(CError::eFreeText, PString("Failed to create protocol interface"));
        error.SetReturnCode(RC_OUT_OF_MEMORY);
        Severe(PString("Protocol out of memory!"), RC_OUT_OF_MEMORY);
        return RC_OUT_OF_MEMORY;
    }
    result = transport->Connect();
    if (result != RC_SUCCESS)
    {
        const PString text = PString("Failed to connect to ") + host + PString(":") + PString(port);
        // An unreachable peer gets its own message kind, so the caller can tell it from the local
        // failures, which use free text. It is also logged as a warning, not through Severe.
        error.SetMessage(CError::eConnection, text);
        error.SetReturnCode(result);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, result);
        delete transport;
        delete protocol;
        return result;
    }
    // Wrapped only after connecting, so the caller never receives a handler whose connection was
    // not made.
    CCommunicationHandler* handler = new (std::nothrow) CCommunicationHandler(nullptr, transport, protocol);
    if (handler == nullptr)
    {
        delete transport;
        delete protocol;
        error.SetMessage(CError::eFreeText, PString("Failed to create communication handler"));
        error.SetReturnCode(RC_OUT_OF_MEMORY);
        Severe(PString("Communication handler out of memory!"), RC_OUT_OF_MEMORY);
        return RC_OUT_OF_MEMORY;
    }
    *out = handler;
    return RC_SUCCESS;
}
