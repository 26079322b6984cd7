// Load generator over the protector client library: N connections, each
// protecting one value back to back; every answer must be the first one
// (with --varying, of its length).
// Prints one line of figures; exit status 0 all answers right, 1 a wrong or
// failed answer, 2 usage or connection error.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ccryptoprovider.h"
#include "cprotectorclient.h"
#include "creturncode.h"
#include "cuserpasswordfile.h"

namespace
{
// Printed to stdout for --help and to stderr by Usage(), so the defaults named here have to be
// kept in step with the initial values in main().
const char* const kUsage =
    "usage: zavload --port PORT --user NAME --dataelement NAME [options]\n"
    "  --host HOST             server address (default 127.0.0.1)\n"
    "  --tls --ca FILE [--cert FILE --key FILE --key-credentials FILE]\n"
    "  --value TEXT            the value protected (default 0123456789abcdef)\n"
    "  --first-call N          the request's first-call flag (default 1, as the library sends)\n"
    "  --connections N         connections, one thread each (default 1)\n"
    "  --seconds S             measured time (default 5), after --warmup S (default 1)\n"
    "  --varying               answers differ (a random IV): only their length must match\n";

// Returns the exit status, so main() can end with "return Usage(...)". The text goes to stderr,
// which leaves stdout to the line of figures.
int Usage(const std::string& problem)
{
    std::cerr << "zavload: " << problem << "\n\n" << kUsage;
    return 2;
}

bool Same(const CByteBuffer& a, const CByteBuffer& b, bool varying)
{
    // The counts are compared first, so memcmp never reads past the shorter buffer, and an empty
    // pair matches without its data pointers being used. With varying set, two 32-byte answers
    // match whatever their bytes.
    return a.GetCount() == b.GetCount() &&
           (varying || a.GetCount() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetCount()) == 0);
}

// Shared by all the worker threads and read by main() while they run, hence the atomics.
struct stCounts
{
    std::atomic<unsigned long long> ok{0};
    std::atomic<unsigned long long> wrong{0};
};
} // namespace

int main(int argc, char** argv)
{
    CProtectorClient::stOptions options;
    CProtectorClient::stValues values;
    std::string value = "0123456789abcdef";
    std::string credentials;
    unsigned int connections = 1;
    double seconds = 5;
    double warmup = 1;
    bool varying = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help")
        {
            std::cout << kUsage;
            return 0;
        }
        // Options without a value are handled before the check for a following argument; otherwise
        // a closing --tls would be refused.
        if (arg == "--tls")
        {
            options.bTls = true;
            continue;
        }
        if (arg == "--varying")
        {
            varying = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage("option " + arg + " needs a value");
        // Takes the value and moves i on to it, so the loop's own increment lands on the next
        // option.
        const std::string v = argv[++i];
        if (arg == "--host")
            options.sHost = PString(v.c_str());
        else if (arg == "--port")
            options.ui4Port = static_cast<unsigned int>(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--ca")
            options.sCaFile = PString(v.c_str());
        else if (arg == "--cert")
            options.sCertificateFile = PString(v.c_str());
        else if (arg == "--key")
            options.sKeyFile = PString(v.c_str());
        else if (arg == "--key-credentials")
            credentials = v;
        else if (arg == "--user")
            values.sUser = PString(v.c_str());
        else if (arg == "--dataelement")
            values.sDataElement = PString(v.c_str());
        else if (arg == "--value")
            value = v;
        else if (arg == "--first-call")
            values.ui4FirstCall = static_cast<unsigned int>(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--connections")
            connections = static_cast<unsigned int>(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--seconds")
            seconds = std::strtod(v.c_str(), nullptr);
        else if (arg == "--warmup")
            warmup = std::strtod(v.c_str(), nullptr);
        else
            return Usage("unknown option " + arg);
    }
    // strtoul and strtod give 0 for text that is no number, so "--port abc" is refused here just
    // like a missing port. The warm-up isn't checked, as 0 simply means none.
    if (options.ui4Port == 0 || values.sUser.length() == 0 || values.sDataElement.length() == 0 || connections == 0 ||
        value.empty() || seconds <= 0)
        return Usage("--port, --user, --dataelement and a value are needed");
    values.clData = CByteBuffer(reinterpret_cast<const unsigned char*>(value.data()),
                                static_cast<unsigned int>(value.size()));
    // Read only after all the options are parsed, so --key-credentials may stand anywhere on the
    // command line.
    if (!credentials.empty())
    {
        CUserPasswordFile file;
        if (file.Load(PString(credentials.c_str())) != RC_SUCCESS)
            return Usage("cannot read " + credentials);
        options.sKeyUser = file.GetUsername();
        options.sKeyPassword = file.GetPassword();
    }
    // A client key file is decrypted with the library's password-based key.
    const bool library = options.bTls && options.sKeyFile.length() > 0 &&
                         CCryptoProvider::InitializeCryptoLibrary() == RC_SUCCESS;

    // All connections are made and answered once before the clock starts.
    std::vector<std::unique_ptr<CProtectorClient>> clients;
    // Runs parallel to clients: expected[c] is the first answer of clients[c]. Each connection is
    // held to its own first answer, not to that of another.
    std::vector<CByteBuffer> expected;
    for (unsigned int c = 0; c < connections; ++c)
    {
        auto client = std::make_unique<CProtectorClient>();
        CProtectorClient::stResult first;
        // The order matters: Protect runs only on a client that has connected, and i4Status is
        // looked at only once Protect has succeeded.
        if (client->Connect(options) != RC_SUCCESS || client->Protect(values, first) != RC_SUCCESS ||
            first.i4Status != 1)
        {
            std::cerr << "zavload: connection " << c << ": " << client->Error().c_str() << first.sError.c_str()
                      << "\n";
            return 2;
        }
        expected.push_back(first.clData);
        // Both vectors are complete before the first thread starts and don't grow afterwards, so
        // the threads can index them without a lock.
        clients.push_back(std::move(client));
    }
    stCounts counts;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // c is captured by value because the loop goes on changing it, the rest by reference. Thread c
    // alone uses clients[c], while values is shared and must stay unchanged until the join.
    for (unsigned int c = 0; c < connections; ++c)
        threads.emplace_back(
            [&, c]
            {
                CProtectorClient::stResult result;
                while (!stop.load(std::memory_order_relaxed))
                {
                    if (clients[c]->Protect(values, result) == RC_SUCCESS && result.i4Status == 1 &&
                        Same(result.clData, expected[c], varying))
                        counts.ok.fetch_add(1, std::memory_order_relaxed);
                    else
                    {
                        // The thread gives up at its first bad answer, so wrong is at most the
                        // number of connections. The others carry on, and the rate then comes from
                        // fewer connections.
                        counts.wrong.fetch_add(1, std::memory_order_relaxed);
                        return;
                    }
                }
            });
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    // Warm-up requests are in the counter too, and subtracting this snapshot removes them. With
    // 2000 before and 12000 after 5 seconds, 10000 requests are reported, 2000 per second.
    const unsigned long long before = counts.ok.load();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const unsigned long long after = counts.ok.load();
    // The time is measured rather than taken from --seconds, since a sleep may last longer than
    // asked.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Set after the second snapshot, so requests still finishing now don't enter the figures. Each
    // thread sees it only between two requests.
    stop = true;
    // The threads use locals of main() by reference, and destroying a joinable std::thread ends
    // the program.
    for (std::thread& t : threads)
        t.join();
    // The clients go before the crypto library is shut down, so none outlives it.
    clients.clear();
    if (library)
        CCryptoProvider::TerminateCryptoLibrary();
    // Read after the join, so a bad answer during the warm-up or after the measured time also
    // fails the run.
    const unsigned long long wrong = counts.wrong.load();
    std::cout << "connections=" << connections << " first_call=" << values.ui4FirstCall
              << " tls=" << (options.bTls ? 1 : 0) << " requests=" << (after - before) << " seconds=" << elapsed
              << " per_second=" << static_cast<unsigned long long>((after - before) / elapsed)
              << " wrong=" << wrong << "\n";
    return wrong == 0 ? 0 : 1;
}
