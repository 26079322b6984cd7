// Framed echo server for the load generator: fetches one protect answer
// from the daemon's TCP listener, then on its own port (TCP or TLS) reads
// each request frame whole and answers it with that same answer frame.
// Runs until it is killed.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "ccryptoprovider.h"
#include "cintegrationprotocol.h"
#include "cprotectorclient.h"
#include "creturncode.h"
#include "csocketinterface.h"
#include "csslinterface.h"
#include "cuserpasswordfile.h"

namespace
{
// Printed in two ways: --help writes it to standard output and exits with 0, while Usage() writes
// it to standard error after the problem.
const char* const kUsage =
    "usage: zavecho --port PORT --answer-from PORT --user NAME --dataelement NAME [options]\n"
    "  --answer-from PORT      the daemon's TCP listener on 127.0.0.1 that gives the answer\n"
    "  --value TEXT --first-call N   the request whose answer is served (as zavload)\n"
    "  --tls --ca FILE --cert FILE --key FILE --key-credentials FILE\n"
    "                          serve TLS with client certificates, as the daemon's TLS listener\n";

// Returns the exit code so that main() can report and leave in a single return statement.
int Usage(const std::string& problem)
{
    std::cerr << "zavecho: " << problem << "\n\n" << kUsage;
    return 2;
}

// Runs on a thread of its own and owns the connection, while the protocol only borrows the
// pointer. The answer is shared by all connections and only read. The loop has no body because its
// condition does the work: read one request, send the answer, and stop at the first failure of
// either, such as the client closing.
void Serve(std::unique_ptr<CCommunicationInterface> connection, const CRequest& answer)
{
    CIntegrationProtocol protocol;
    CRequest request;
    while (protocol.ReadData(connection.get(), request) == RC_SUCCESS &&
           protocol.SendData(connection.get(), answer) == RC_SUCCESS)
    {
    }
    connection->Close();
}
} // namespace

int main(int argc, char** argv)
{
    CProtectorClient::stValues values;
    // Sent when --value is not given.
    std::string value = "0123456789abcdef";
    unsigned int port = 0;
    unsigned int answerFrom = 0;
    bool tls = false;
    std::string ca, cert, key, credentials;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help")
        {
            std::cout << kUsage;
            return 0;
        }
        // Options without a value are handled before the check for a following argument, so --tls
        // may stand last on the command line.
        if (arg == "--tls")
        {
            tls = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage("option " + arg + " needs a value");
        // Takes the next argument whatever it looks like, so a value that begins with dashes is
        // still read as a value. Advancing i keeps the loop from treating it as an option.
        const std::string v = argv[++i];
        if (arg == "--port")
            port = static_cast<unsigned int>(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--answer-from")
            answerFrom = static_cast<unsigned int>(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--user")
            values.sUser = PString(v.c_str());
        else if (arg == "--dataelement")
            values.sDataElement = PString(v.c_str());
        else if (arg == "--value")
            value = v;
        else if (arg == "--first-call")
            values.ui4FirstCall = static_cast<unsigned int>(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--ca")
            ca = v;
        else if (arg == "--cert")
            cert = v;
        else if (arg == "--key")
            key = v;
        else if (arg == "--key-credentials")
            credentials = v;
        else
            return Usage("unknown option " + arg);
    }
    // strtoul() gives 0 for text that is not a number, so a mistyped port is caught here along
    // with a missing one. The four files matter only when --tls is set.
    if (port == 0 || answerFrom == 0 || values.sUser.length() == 0 || values.sDataElement.length() == 0 ||
        (tls && (ca.empty() || cert.empty() || key.empty() || credentials.empty())))
        return Usage("--port, --answer-from, --user and --dataelement are needed; --tls needs its four files");
    // Filled after the parsing loop, so it holds either the default or the last --value given,
    // wherever that stood among the options.
    values.clData = CByteBuffer(reinterpret_cast<const unsigned char*>(value.data()),
                                static_cast<unsigned int>(value.size()));

    // Declared outside the block below because every serving thread uses it later, while the
    // client that fetches it is destroyed at the end of that block.
    CRequest answer;
    {
        CProtectorClient daemon;
        CProtectorClient::stOptions options;
        options.ui4Port = answerFrom;
        CProtectorClient::stResult result;
        // Each step needs the one before it, and || stops at the first that fails. The answer is
        // decoded into result only to check its status: what gets served is the whole frame in
        // answer, so a refused request never becomes the echoed reply.
        if (daemon.Connect(options) != RC_SUCCESS ||
            daemon.Exchange(9027, CProtectorClient::SingleValueBody(values, false), answer) != RC_SUCCESS ||
            CProtectorClient::ReadSingleValueAnswer(answer.GetContent(), result) != RC_SUCCESS ||
            result.i4Status != 1)
        {
            std::cerr << "zavecho: no protect answer from port " << answerFrom << ": " << daemon.Error().c_str()
                      << "\n";
            return 2;
        }
    }

    // Both kinds of listener are held through the common interface, so the code after this choice
    // is the same for TCP and TLS.
    std::unique_ptr<CCommunicationInterface> listener;
    if (tls)
    {
        CUserPasswordFile file;
        if (file.Load(PString(credentials.c_str())) != RC_SUCCESS ||
            CCryptoProvider::InitializeCryptoLibrary() != RC_SUCCESS)
            return Usage("cannot read " + credentials);
        // The daemon's TLS defaults: TLS 1.2 and 1.3, ECDHE and AEAD suites.
        stProtocolsAndCiphers settings = {};
        settings.ui4TLSv12 = 1;
        // The structure was zeroed and at most its size less one is copied, so the list ends in a
        // zero byte even if it had to be cut.
        std::strncpy(settings.szCipherList,
                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
                     "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
                     sizeof(settings.szCipherList) - 1);
        listener = std::make_unique<CSslInterface>(2, port, settings, PString("127.0.0.1"), PString(ca.c_str()),
                                                   PString(cert.c_str()), PString(key.c_str()), file.GetUsername(),
                                                   file.GetPassword());
    }
    else
    {
        listener = std::make_unique<CSocketInterface>(port, PString("127.0.0.1"));
    }
    // The order matters: the socket must exist before it is bound, and be bound before it listens.
    // A failure at any step skips the rest and ends the program with 2.
    if (listener->Create() != RC_SUCCESS || listener->Bind() != RC_SUCCESS || listener->Listen() != RC_SUCCESS)
    {
        std::cerr << "zavecho: cannot listen on port " << port << "\n";
        return 2;
    }
    // std::endl flushes the line, so a script that waits for it through a pipe sees it as soon as
    // the port accepts connections.
    std::cout << "zavecho: serving on 127.0.0.1:" << port << (tls ? " (TLS)" : "") << std::endl;
    // This loop has no exit, and the detached threads depend on that: they hold a reference to
    // answer, which lives in main(). A failed accept is simply followed by the next try.
    for (;;)
    {
        CCommunicationInterface* accepted = nullptr;
        // std::thread copies its arguments, so std::cref is needed to share one answer frame
        // instead of copying it for each connection. The unique_ptr moves ownership of the
        // accepted connection into the thread, which closes it when Serve() ends.
        if (listener->Accept(&accepted) == RC_SUCCESS && accepted != nullptr)
            std::thread(Serve, std::unique_ptr<CCommunicationInterface>(accepted), std::cref(answer)).detach();
    }
}
