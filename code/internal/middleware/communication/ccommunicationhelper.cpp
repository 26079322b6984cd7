#include "ccommunicationhelper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "ccommunicationmanager.h"
#include "cintegrationprotocol.h"
#include "clistenerconfig.h"
#include "creturncode.h"
#include "ctextxmlprotocol.h"
#include "cuserpasswordfile.h"

namespace
{
const char* const kSsl = "ssl";
const char* const kOpenSsl = "openssl";
const char* const kAudit = "audit";
const char* const kLoopback = "127.0.0.1";

void Severe(const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, text, code);
}

int ReadKey(const CConfigFile& config, const char* section, const char* key, PString& value)
{
    const int result = config.GetValue(PString(section), PString(key), value);
    if (result != RC_SUCCESS)
    {
        Severe(PString("Failed to read ") + PString(key) + PString(" value from section ") + PString(section));
    }
    return result;
}

bool IsYes(PString value)
{
    value.Trim(' ');
    if (value.length() != 3)
    {
        return false;
    }
    const char* t = value.c_str();
    return (t[0] == 'y' || t[0] == 'Y') && (t[1] == 'e' || t[1] == 'E') && (t[2] == 's' || t[2] == 'S');
}

CConfigFile* ApplicationConfig(int& result)
{
    CBaseApplication* application = nullptr;
    result = CBaseApplication::GetApplicationObject(&application);
    if (result != RC_SUCCESS || application == nullptr)
    {
        if (result == RC_SUCCESS)
        {
            result = RC_FAILED;
        }
        return nullptr;
    }
    return application->GetConfigFile();
}

// For callers that cannot go on without the configuration: the failure is logged here.
CConfigFile* RequiredApplicationConfig(int& result)
{
    CConfigFile* config = ApplicationConfig(result);
    if (config == nullptr)
    {
        Severe(PString("Could not get application object"), result);
    }
    return config;
}

// Hands out a freshly allocated transport once Create() succeeds; on any
// failure it is logged and freed, so callers never own a half-made one.
template <typename Transport>
int Adopt(Transport* transport, Transport** out, const char* outOfMemory, const char* createFailed,
          bool withReason = true)
{
    if (transport == nullptr)
    {
        Severe(PString(outOfMemory), RC_OUT_OF_MEMORY);
        return RC_OUT_OF_MEMORY;
    }
    const int result = transport->Create();
    if (result != RC_SUCCESS)
    {
        Severe(withReason ? PString(createFailed) + transport->GetErrorText() : PString(createFailed),
               result);
        delete transport;
        return result;
    }
    *out = transport;
    return RC_SUCCESS;
}

// Decimal digits only, within 0..max; false otherwise.
bool ToNumber(const PString& text, unsigned int max, unsigned int& value)
{
    PString t = text;
    t.Trim(' ');
    if (t.length() == 0 || t.length() > 10)
    {
        return false;
    }
    unsigned long long v = 0;
    for (unsigned int i = 0; i < t.length(); ++i)
    {
        if (t[i] < '0' || t[i] > '9')
        {
            return false;
        }
        v = v * 10 + static_cast<unsigned int>(t[i] - '0');
    }
    if (v > max)
    {
        return false;
    }
    value = static_cast<unsigned int>(v);
    return true;
}

// The host part of "scheme://[user@]host[:port][/path]".
std::string UrlHost(const std::string& url)
{
    const size_t scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    const size_t slash = rest.find_first_of("/?#");
    if (slash != std::string::npos)
    {
        rest.erase(slash);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        rest.erase(0, at + 1);
    }
    if (!rest.empty() && rest[0] == '[')
    {
        const size_t close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos)
    {
        rest.erase(colon);
    }
    return rest;
}
} // namespace

bool CCommunicationHelper::IsLoopback(const PString& address)
{
    // By what the text resolves to, not by its spelling: "127.example.com"
    // is any host at all. Every address must be loopback; a text that does
    // not resolve is not.
    if (address.length() == 0)
    {
        return false;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    {
        return false;
    }
    bool loopback = true;
    for (const struct addrinfo* at = found; at != nullptr && loopback; at = at->ai_next)
    {
        if (at->ai_family == AF_INET)
        {
            const uint32_t ip = ntohl(reinterpret_cast<const struct sockaddr_in*>(at->ai_addr)->sin_addr.s_addr);
            loopback = (ip >> 24) == 127;
        }
        else if (at->ai_family == AF_INET6)
        {
            const struct in6_addr& ip = reinterpret_cast<const struct sockaddr_in6*>(at->ai_addr)->sin6_addr;
            loopback = IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
        }
        else
        {
            loopback = false;
        }
    }
    freeaddrinfo(found);
    return loopback;
}

int CCommunicationHelper::CheckTlsMode(const PString& text, unsigned int server, int& mode)
{
    unsigned int value = 0;
    const bool number = ToNumber(text, 1000, value);
    const bool allowed = number && (server == 1 ? (value == NPT_TLS_SERVER_CLIENTCERT || value == NPT_TLS_SERVER)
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
                                               PString& certificateFile, PString& keyFile, unsigned int server)
{
    const bool listener = server == 1;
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
    if (ciphers.length() < sizeof(out->szCipherList))
    {
        std::memcpy(out->szCipherList, ciphers.c_str(), ciphers.length());
    }
    PString piece;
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
    if (out->ui4TLSv12 == 0)
    {
        Severe(PString("There must be at least one supported openssl protocol configured."), RC_FAILED);
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::CreateListenerTransport(CConfigFile* config, const PString& section,
                                                  const PString& text, CCommunicationInterface** transport,
                                                  PString& bindAddress, int& port)
{
    *transport = nullptr;
    CListenerConfig listener;
    int result = CListenerConfig::CreateFromString(text, listener);
    if (result != RC_SUCCESS)
    {
        Severe(PString("Invalid listener value ") + text);
        return result;
    }
    port = listener.GetPort();
    // Protector clients run on this host; other hosts must be named.
    bindAddress = listener.GetBindAddress().length() > 0 ? listener.GetBindAddress() : PString(kLoopback);
    const bool tls = listener.GetType() == PString("ssl");

    PString mode;
    PString caFile;
    PString certificateFile;
    PString keyFile;
    int tlsMode = 0;
    bool haveTls = false;
    if (tls)
    {
        haveTls = ReadSslConfiguration(*config, mode, caFile, certificateFile, keyFile, 1) == RC_SUCCESS &&
                  CheckTlsMode(mode, 1, tlsMode) == RC_SUCCESS;
    }

    const bool checked = tls && (!haveTls || tlsMode == NPT_TLS_SERVER_CLIENTCERT);
    if (!IsLoopback(bindAddress) && !checked)
    {
        PString allow;
        const bool allowed = config->GetValue(section, PString("allowinsecureremote"), allow) == RC_SUCCESS &&
                             IsYes(allow);
        const PString endpoint = bindAddress + PString(":") + PString(port);
        if (!allowed)
        {
            Severe(PString("Refusing listener on ") + endpoint +
                       PString(": a listener on a non-loopback address must be ssl with client certificates "
                               "required (mode 2)"),
                   RC_ACCESS_DENIED);
            return RC_ACCESS_DENIED;
        }
        Severe(PString("Listener on ") + endpoint +
               PString(" accepts clients that present no certificate (allowinsecureremote is set)"));
    }

    if (!tls)
    {
        *transport = new (std::nothrow) CSocketInterface(static_cast<unsigned int>(port), bindAddress);
    }
    else if (haveTls)
    {
        stProtocolsAndCiphers protocols;
        if (GetOpenSslProtocolsAndCiphers(config, &protocols) != RC_SUCCESS)
        {
            Severe(PString("Failed to read openssl configuration"));
        }
        *transport = new (std::nothrow)
            CSslInterface(tlsMode, static_cast<unsigned int>(port), protocols, bindAddress, caFile,
                          certificateFile, keyFile, PString(), PString());
    }
    else
    {
        // The failure is logged; the manager refuses the missing transport.
        return RC_SUCCESS;
    }
    if (*transport == nullptr)
    {
        Severe(PString("Failed to allocate memory for the communication interface"), RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::CreateListener(CConfigFile* config, CCommunicationManager* manager,
                                         CBaseProtocol* protocol, const PString& section)
{
    // Ours from here on whatever happens: a caller that had to tell from the
    // result code whether to delete it deleted it twice.
    std::unique_ptr<CBaseProtocol> owned(protocol);
    if (config == nullptr || manager == nullptr || protocol == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString text;
    int result = config->GetValue(section, PString("listener"), text);
    if (result != RC_SUCCESS)
    {
        Severe(PString("No listener specified in section ") + section);
        return result;
    }
    CCommunicationInterface* transport = nullptr;
    PString bindAddress;
    int port = 0;
    result = CreateListenerTransport(config, section, text, &transport, bindAddress, port);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    if (transport == nullptr)
    {
        Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) + PString(" - no transport"),
               RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }

    PString value;
    unsigned int number = 0;
    if (config->GetValue(section, PString("maxconnections"), value) == RC_SUCCESS)
    {
        if (ToNumber(value, CCommunicationManager::m_ui4MaxHandlers, number) && number > 0)
        {
            manager->SetMaxConnections(number);
        }
        else
        {
            Severe(PString("Invalid maxconnections value ") + value + PString(" in section ") + section);
        }
    }
    if (config->GetValue(section, PString("idletimeout"), value) == RC_SUCCESS)
    {
        if (ToNumber(value, 86400, number))
        {
            manager->SetIdleTimeout(number * 1000);
        }
        else
        {
            Severe(PString("Invalid idletimeout value ") + value + PString(" in section ") + section);
        }
    }
    if (config->GetValue(section, PString("frametimeout"), value) == RC_SUCCESS)
    {
        if (ToNumber(value, 3600, number) && number > 0)
        {
            manager->SetFrameDeadline(number * 1000);
        }
        else
        {
            Severe(PString("Invalid frametimeout value ") + value + PString(" in section ") + section);
        }
    }
    if (config->GetValue(section, PString("framebudget"), value) == RC_SUCCESS)
    {
        // At least one frame of the largest size must fit.
        if (ToNumber(value, 65536, number) && number >= 16)
        {
            manager->SetFrameBudget(static_cast<unsigned long long>(number) * 1024ull * 1024ull);
        }
        else
        {
            Severe(PString("Invalid framebudget value ") + value + PString(" in section ") + section);
        }
    }

    // The listener owns both objects from here on, also when it fails.
    result = manager->CreateListener(transport, owned.release());
    if (result != RC_SUCCESS)
    {
        PString reason;
        manager->GetMessage(reason);
        Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) + PString(" - ") + reason,
               result);
    }
    return result;
}

int CCommunicationHelper::CreateListeners(CConfigFile* config, CCommunicationManager* manager)
{
    if (config == nullptr || manager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    ConfigParameterList entries;
    int result = config->GetParameterList(PString("listeners"), entries);
    if (result != RC_SUCCESS)
    {
        Severe(PString("No listener specified in the listeners section"));
        return result;
    }
    for (const _stConfigParameterTag& entry : entries)
    {
        CListenerConfig parsed;
        result = CListenerConfig::CreateFromString(entry.m_sValue, parsed);
        if (result != RC_SUCCESS)
        {
            Severe(PString("Invalid listener value ") + entry.m_sValue);
            return result;
        }
        if (parsed.GetProtocol() != PString("text/xml") && parsed.GetProtocol() != PString("wq"))
        {
            Severe(PString("Invalid protocol ") + parsed.GetProtocol());
            return RC_NOT_SUPPORTED;
        }
        CCommunicationInterface* transport = nullptr;
        PString bindAddress;
        int port = 0;
        result = CreateListenerTransport(config, PString("listeners"), entry.m_sValue, &transport, bindAddress, port);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        CBaseProtocol* protocol = nullptr;
        if (parsed.GetProtocol() == PString("text/xml"))
        {
            protocol = new (std::nothrow) CTextXmlProtocol();
        }
        else
        {
            protocol = new (std::nothrow) CIntegrationProtocol();
        }
        if (protocol == nullptr)
        {
            delete transport;
            Severe(PString("Failed to create listener"), RC_OUT_OF_MEMORY);
            return RC_OUT_OF_MEMORY;
        }
        if (transport == nullptr)
        {
            delete protocol;
            Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) +
                       PString(" - no transport"),
                   RC_INVALID_PARAMETER);
            return RC_INVALID_PARAMETER;
        }
        result = manager->CreateListener(transport, protocol);
        if (result != RC_SUCCESS)
        {
            PString reason;
            manager->GetMessage(reason);
            Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) + PString(" - ") +
                   reason);
            return result;
        }
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::GetListenerPort(CConfigFile* config, unsigned int& port)
{
    if (config == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    ConfigParameterList entries;
    int result = config->GetParameterList(PString("listeners"), entries);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    for (const _stConfigParameterTag& entry : entries)
    {
        CListenerConfig parsed;
        result = CListenerConfig::CreateFromString(entry.m_sValue, parsed);
        if (result == RC_SUCCESS)
        {
            port = static_cast<unsigned int>(parsed.GetPort());
        }
    }
    return result;
}

int CCommunicationHelper::CreateTCPInterface(const PString& host, unsigned int port, CSocketInterface** out)
{
    if (host.length() == 0 || port == 0 || port > 65535 || out == nullptr)
    {
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    CSocketInterface* transport = new (std::nothrow) CSocketInterface(port, host);
    return Adopt(transport, out, "TCP interface out of memory ", "Failed to create TCP interface ", false);
}

int CCommunicationHelper::CreateSSLInterface(const PString& host, unsigned int port, CSslInterface** out,
                                             unsigned char server)
{
    if (host.length() == 0 || port == 0 || port > 65535 || out == nullptr)
    {
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    int result = RC_SUCCESS;
    CConfigFile* config = RequiredApplicationConfig(result);
    if (config == nullptr)
    {
        return result;
    }
    stProtocolsAndCiphers protocols;
    GetOpenSslProtocolsAndCiphers(config, &protocols);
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
    result = CheckTlsMode(mode, side, tlsMode);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CSslInterface* transport = new (std::nothrow)
        CSslInterface(tlsMode, port, protocols, host, caFile, certificateFile, keyFile, PString(), PString());
    return Adopt(transport, out, "SSL interface out of memory ", "Failed to create SSL interface. ");
}

bool CCommunicationHelper::IsLoopbackUrl(const PString& url)
{
    std::string host = UrlHost(url.c_str());
    for (char& c : host)
    {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    if (host == "localhost" || host == "::1")
    {
        return true;
    }
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
    {
        return false;
    }
    return (ntohl(address.s_addr) >> 24) == 127;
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
    if (RequiredApplicationConfig(result) == nullptr)
    {
        return result;
    }
    CHttpInterface* transport = new (std::nothrow) CHttpInterface(url);
    return Adopt(transport, out, "HTTP interface out of memory ", "Failed to create HTTP interface. ");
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
        result = ReadKey(config, kAudit, "keycredentialfile", credentialsFile);
    }
    return result;
}

int CCommunicationHelper::CreateHTTPSInterface(const PString& url, CHttpsInterface** out,
                                               unsigned char option)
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
    int result = RC_SUCCESS;
    CConfigFile* config = RequiredApplicationConfig(result);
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
    if (RequiredApplicationConfig(result) == nullptr)
    {
        return result;
    }
    CVrxInterface* transport = new (std::nothrow) CVrxInterface(path);
    return Adopt(transport, out, "VRX interface out of memory ", "Failed to create VRX interface. ");
}

int CCommunicationHelper::CreateConnection(const PString& host, unsigned int port, unsigned char useTls,
                                           CCommunicationHandler** out, CError& error)
{
    if (host.length() == 0 || port == 0 || out == nullptr)
    {
        error.SetMessage(CError::eFreeText, PString("Input parameter error"));
        error.SetReturnCode(RC_INVALID_PARAMETER);
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }
    CCommunicationInterface* transport = nullptr;
    int result = RC_SUCCESS;
    if (useTls == 1)
    {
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
        error.SetMessage(CError::eConnection, text);
        error.SetReturnCode(result);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, result);
        delete transport;
        delete protocol;
        return result;
    }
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

int CCommunicationHelper::SendRequest(CCommunicationHandler* handler, const CRequest& request, CResponse& response)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int result = handler->SendMessageData(request);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CBaseLogger::GetInstance()->Log(eLogLevelTag::ALL, PString("Request id(") +
                                                           PString(request.GetHeader().GetMessageId()) +
                                                           PString(") sent"));
    result = handler->ReadMessageData(response);
    if (result == RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::ALL, PString("Response id(") +
                                                               PString(response.GetHeader().GetMessageId()) +
                                                               PString(") received"));
    }
    return result;
}

int CCommunicationHelper::SendMessage(CCommunicationHandler* handler, CBaseMessage& request, CBaseMessage& response,
                                      CError& error)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CRequest frame;
    int result = request.Pack(frame);
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eMessageEncode, PString("Failed to pack request"));
        error.SetReturnCode(result);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Failed to pack request"), result);
        return result;
    }
    CResponse answer;
    result = SendRequest(handler, frame, answer);
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eFreeText, PString("Send request failed"));
        error.SetReturnCode(result);
        return result;
    }
    result = response.Unpack(answer, error);
    if (result != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Failed to unpack response"), result);
        return result;
    }
    if (response.GetStatus() != eMessageStatusSuccess)
    {
        return RC_SERVICE_FAILED;
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::GetPeerConfig(const PString& section, bool tlsDefault, PString& host,
                                        unsigned int& port, unsigned char& useTls)
{
    host = PString();
    port = 0;
    useTls = tlsDefault ? 1 : 0;
    int result = RC_SUCCESS;
    CConfigFile* config = ApplicationConfig(result);
    if (config == nullptr)
    {
        return result;
    }
    const char* const keys[] = {"host", "port", "usessl"};
    for (const char* key : keys)
    {
        PString value;
        result = config->GetValue(section, PString(key), value);
        if (result == RC_SUCCESS && std::strcmp(key, "port") == 0 && !ToNumber(value, 0xFFFFFFFFu, port))
        {
            result = RC_FAILED;
        }
        if (result != RC_SUCCESS)
        {
            Severe(PString("Failed to read ") + PString(key) + PString(" value from section ") + section);
            return result;
        }
        if (std::strcmp(key, "host") == 0)
        {
            host = value;
        }
        else if (std::strcmp(key, "usessl") == 0)
        {
            useTls = (value == PString("YES") || value == PString("yes")) ? 1 : 0;
        }
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::GetVornConfig(PString& host, unsigned int& port, unsigned char& useTls)
{
    return GetPeerConfig(PString("vorn"), true, host, port, useTls);
}

int CCommunicationHelper::GetLogServerConfig(PString& host, unsigned int& port, unsigned char& useTls)
{
    return GetPeerConfig(PString("logserver"), false, host, port, useTls);
}
