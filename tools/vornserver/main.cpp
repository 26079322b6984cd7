// Stand-in central (Vorn) server for local runs and tests.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ctestcertificates.h"
#include "ctokenfilewriter.h"
#include "cvornserver.h"

namespace
{
const char* const kUsage =
    "Usage:\n"
    "  vornserver certs <folder> [--days N]\n"
    "      Writes a test CA (ca.pem), a server certificate for localhost and 127.0.0.1\n"
    "      (server.pem, server.key) and a client certificate (client.pem, client.key).\n"
    "  vornserver tokenfile <file> --name <token element>\n"
    "      Writes the token file of a numeric token element (one table of 1000\n"
    "      three-digit entries, a fresh random permutation, one round), to be served\n"
    "      as files/tokenelements/<token element> and listed in the index under that\n"
    "      name. A data element uses it with \"algorithm\":\"QID_TOKEN\", \"tokenname\"\n"
    "      and a \"tokenelement\" whose \"NUMERIC\" member names tokenizer 2 and one\n"
    "      round; the policy needs the numeric format (type 1) among its \"formats\".\n"
    "  vornserver serve --data <folder> --cert <server.pem> --key <server.key>\n"
    "                   [--client-ca <ca.pem>] [--port N] [--control-port N] [--log <file>]\n"
    "      Serves HTTPS on 127.0.0.1 (port 0 or none: a free port) from the data folder:\n"
    "        keys/current       UID of the active data-store key\n"
    "        keys/<UID>.key     the raw key bytes\n"
    "        files/index        the policy index, as served\n"
    "        files/<name>       the policy files\n"
    "      With --client-ca every client must show a certificate issued by that CA.\n"
    "      Prints \"listening <https-port> <control-port>\" once both ports are bound.\n"
    "      Request paths: POST /jex/v1/deployment/nodes (registration), GET\n"
    "      /jex/v1/deployment/files/<name>, GET /jex/v1/deployment/keys/[<UID>],\n"
    "      POST /jex/v1/deployment/status, POST and GET /jex/v1/deployment/metering.\n"
    "\n"
    "Control interface (plain HTTP on 127.0.0.1:<control-port>):\n"
    "  POST /control/script    {\"request\":KIND,\"action\":ACTION,\"status\":N,\"body\":TEXT,\"count\":N}\n"
    "                          or an array of them; scripts are used in order, each count\n"
    "                          times (0: until cleared). KIND: register, index, file, key,\n"
    "                          status, meteringsend, meteringfetch, any. ACTION: status (answer\n"
    "                          with status and body), stall (hold the request until released),\n"
    "                          hold (hold it until released, then answer as usual),\n"
    "                          close (send headers, then drop the connection).\n"
    "  POST /control/clear     forget every script\n"
    "  POST /control/release   let every stalled or held request go (a stalled one answers 503)\n"
    "  GET  /control/stalled?n=N  wait (up to 60 s) until N requests are stalled\n"
    "  GET  /control/log       every request so far: method, path, kind, version, headers\n"
    "                          (name and value pairs in the order sent), head (as received), body\n"
    "  POST /control/resetlog  empty the log\n"
    "  POST /control/metering  {\"protect\":\"12\",...}: the totals the server holds\n"
    "  POST /control/stop      end the server\n";

// Prints the help and returns the exit code: 2 with the problem on standard error, or 0 on
// standard output when help was asked for. A command that was called properly but failed exits
// with 1 instead.
int usage(const char* problem)
{
    if (problem != nullptr)
    {
        fprintf(stderr, "vornserver: %s\n\n", problem);
    }
    fputs(kUsage, problem != nullptr ? stderr : stdout);
    return problem != nullptr ? 2 : 0;
}

bool toPort(const char* text, int& port)
{
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    // Text without digits leaves end at its start, and "80a" leaves it at the "a", so both are
    // refused. A number too large for long comes back as the largest long and fails the range
    // check. Zero passes, since it asks for a free port.
    if (end == text || *end != '\0' || value < 0 || value > 65535)
    {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

int certs(int argc, char** argv)
{
    if (argc < 3)
    {
        return usage("certs needs a folder");
    }
    int days = 30;
    for (int i = 3; i < argc; ++i)
    {
        // "--days" as the last argument has no value to read and is reported as an unknown option.
        if (strcmp(argv[i], "--days") == 0 && i + 1 < argc)
        {
            // atoi gives 0 for text that is not a number, so "abc" is caught by the check for at
            // least 1 below.
            days = atoi(argv[++i]);
        }
        else
        {
            return usage("unknown option to certs");
        }
    }
    if (days < 1)
    {
        return usage("--days must be at least 1");
    }
    const std::string failure = CTestCertificates::Write(argv[2], days);
    if (!failure.empty())
    {
        fprintf(stderr, "vornserver: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

int tokenfile(int argc, char** argv)
{
    // The form is fixed: program, command, file, "--name" and element make exactly five arguments.
    if (argc != 5 || strcmp(argv[3], "--name") != 0)
    {
        return usage("tokenfile needs a file and --name <token element>");
    }
    const std::string failure = CTokenFileWriter::Write(argv[2], argv[4]);
    if (!failure.empty())
    {
        fprintf(stderr, "vornserver: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

int serve(int argc, char** argv)
{
    CVornServer::stSettings settings;
    for (int i = 2; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Each option takes one value, so an option at the end of the line is an error whatever
        // its name.
        if (i + 1 >= argc)
        {
            return usage(("missing value of " + option).c_str());
        }
        const char* value = argv[++i];
        if (option == "--data")
        {
            settings.m_sDataFolder = value;
        }
        else if (option == "--cert")
        {
            settings.m_sCertificate = value;
        }
        else if (option == "--key")
        {
            settings.m_sKey = value;
        }
        else if (option == "--client-ca")
        {
            settings.m_sClientCa = value;
        }
        else if (option == "--log")
        {
            settings.m_sLogFile = value;
        }
        else if (option == "--port" ? !toPort(value, settings.m_i4Port)
                 : option == "--control-port" ? !toPort(value, settings.m_i4ControlPort)
                                              : true)
        {
            return usage(("bad option or value: " + option).c_str());
        }
    }
    // The client CA, the log file and both ports may be left out; their defaults mean no client
    // certificate, standard error and free ports.
    if (settings.m_sDataFolder.empty() || settings.m_sCertificate.empty() || settings.m_sKey.empty())
    {
        return usage("serve needs --data, --cert and --key");
    }

    // The signals go to one waiting thread, not to the servers' threads;
    // SIGUSR1 only ends that thread once the server stopped otherwise.
    sigset_t signals;
    // New threads inherit the mask of the thread that creates them, so the signals are blocked
    // before the server starts any. Otherwise SIGTERM could reach a server thread and end the
    // process without an orderly stop.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then returns an error to the caller and does not
    // end the process.
    signal(SIGPIPE, SIG_IGN);

    CVornServer server(settings);
    const std::string failure = server.Start();
    if (!failure.empty())
    {
        fprintf(stderr, "vornserver: %s\n", failure.c_str());
        return 1;
    }
    // Joined before the server goes, so it never stops a destroyed server.
    std::thread waiter([&server, signals] {
        int received = 0;
        // sigwait takes a pending signal off the blocked set, so Stop runs as ordinary code on
        // this thread, where locking a mutex is allowed; a signal handler could not do that.
        sigwait(&signals, &received);
        if (received != SIGUSR1)
        {
            server.Stop();
        }
    });
    // Printed only after Start has bound both ports, so a script can read the numbers and connect.
    // The flush matters when the output is a pipe, which is buffered in blocks and would hold the
    // line back.
    printf("listening %d %d\n", server.Port(), server.ControlPort());
    fflush(stdout);
    server.Wait();
    // After POST /control/stop the waiter is still in sigwait, and this signal lets it return
    // without calling Stop. If SIGTERM or SIGINT ended the wait, the signal is simply left
    // pending, because the thread has it blocked.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    // POST /control/stop only sets the flag, so the listeners are stopped here; after a signal
    // this repeats the waiter's call.
    server.Stop();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The argument count is tested first, since argv[1] may be read only when a command was given.
    // Asking for help exits with 0, giving no command with 2.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
    {
        return usage(argc < 2 ? "no command given" : nullptr);
    }
    if (strcmp(argv[1], "certs") == 0)
    {
        return certs(argc, argv);
    }
    if (strcmp(argv[1], "tokenfile") == 0)
    {
        return tokenfile(argc, argv);
    }
    if (strcmp(argv[1], "serve") == 0)
    {
        return serve(argc, argv);
    }
    return usage("unknown command");
}
