#pragma once

#include "cbasemessage.h"
#include "cbaseprotocol.h"
#include "cconfigfile.h"
#include "ccommunicationhandler.h"
#include "cerror.h"
#include "chttpinterface.h"
#include "chttpsinterface.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "cvrxinterface.h"
#include "npt.h"
#include "pstring.h"

class CCommunicationManager;

// Stateless factory from configuration to communication objects (every
// operation is static, so it may be called on an instance or on the class): the
// listening transports of listener strings (registered with the manager),
// TCP and TLS transports, the "ssl" and "openssl" settings, the audit
// transports (HTTP, HTTPS, file sink), outgoing connections and one
// request/answer exchange. Every operation returns 1 or a shared code and
// logs its own failures; objects come back through out-parameters, owned
// by the caller.
//
// A listener binds 127.0.0.1 when its string names no address. One bound to
// any other address must be "ssl" with TLS mode 2 (client certificate
// required) unless the listener's section sets "allowinsecureremote" to
// "yes", which is logged at SEVERE. TLS modes are 2 or 4 for listeners (4
// only on loopback unless so allowed) and 1 or 3 for outgoing connections.
class CCommunicationHelper
{
public:
    CCommunicationHelper() = default;
    virtual ~CCommunicationHelper() = default;

    // The listener of the key "listener" of the section, with the caller's
    // protocol, which this call owns whatever its result. -1 null argument
    // or no transport could be made; -8 no listener key; the parser's code;
    // -6 a refused endpoint; else the manager's result.
    // Optional keys of the section: "maxconnections" (1 to 4096),
    // "idletimeout" (seconds without a frame before a connection is
    // closed, 0 never), "frametimeout" (seconds, 1 to 3600, default 60, in
    // which a frame begun must be complete), "framebudget" (MiB of frames
    // of all connections at once, 16 to 65536, default 256) and
    // "allowinsecureremote".
    static int CreateListener(CConfigFile* config, CCommunicationManager* manager, CBaseProtocol* protocol,
                       const PString& section);
    // One listener per entry of the section "listeners" ("wq" integration
    // or "text/xml" framing). The first failure's code; earlier listeners stay.
    static int CreateListeners(CConfigFile* config, CCommunicationManager* manager);
    // A created TCP transport (not yet bound or connected). -1 empty host,
    // port 0 or null out; -14; the Create code.
    static int CreateTCPInterface(const PString& host, unsigned int port, CSocketInterface** out);
    // A created TLS transport with the listener settings (server 1) or the
    // outgoing ones (any other value).
    static int CreateSSLInterface(const PString& host, unsigned int port, CSslInterface** out, unsigned char server);
    // Mode, CA, certificate and key file of one side from the section "ssl";
    // -8 for the first missing key (values before it are filled).
    static int ReadSslConfiguration(const CConfigFile& config, PString& mode, PString& caFile,
                             PString& certificateFile, PString& keyFile, unsigned int server);
    // "protocol" and "ciphers" of the section "openssl": 1 when "TLSv1.2" is
    // among the protocols; 0 when none is supported; -8 a missing key.
    static int GetOpenSslProtocolsAndCiphers(const CConfigFile* config, stProtocolsAndCiphers* out);
    // The port of the last parsable entry of the section "listeners".
    static int GetListenerPort(CConfigFile* config, unsigned int& port);
    // The TLS mode of a side as a number, refused (-6, SEVERE) unless it is
    // 2 or 4 for a listener, 1 or 3 for an outgoing connection.
    static int CheckTlsMode(const PString& text, unsigned int server, int& mode);
    // The address or name resolves to loopback addresses only (127.0.0.0/8,
    // ::1); false when it does not resolve.
    static bool IsLoopback(const PString& address);
    // True for localhost, ::1 and 127.0.0.0/8 as the host of a URL.
    static bool IsLoopbackUrl(const PString& url);

    // Client side.
    static int CreateHTTPInterface(const PString& url, CHttpInterface** out, unsigned char option);
    static int CreateHTTPSInterface(const PString& url, CHttpsInterface** out, unsigned char option);
    static int ReadAuditConfiguration(const CConfigFile& config, PString& caFile, PString& certificateFile,
                               PString& keyFile, PString& credentialsFile);
    static int CreateVrxInterface(const PString& path, CVrxInterface** out);
    static int CreateConnection(const PString& host, unsigned int port, unsigned char useTls,
                         CCommunicationHandler** out, CError& error);
    // Sends one framed request and reads one framed answer: -1 null handler,
    // the send code, else the read code.
    static int SendRequest(CCommunicationHandler* handler, const CRequest& request, CResponse& response);
    // Pack, exchange, unpack: -1 null handler; the pack, exchange or unpack
    // code; -21 when the peer answered with an error.
    static int SendMessage(CCommunicationHandler* handler, CBaseMessage& request, CBaseMessage& response,
                    CError& error);
    static int GetVornConfig(PString& host, unsigned int& port, unsigned char& useTls);
    static int GetLogServerConfig(PString& host, unsigned int& port, unsigned char& useTls);

private:
    static int CreateListenerTransport(CConfigFile* config, const PString& section, const PString& text,
                                CCommunicationInterface** transport, PString& bindAddress, int& port);
    static int GetPeerConfig(const PString& section, bool tlsDefault, PString& host, unsigned int& port,
                      unsigned char& useTls);
};
