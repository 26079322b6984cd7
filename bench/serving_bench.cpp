// bench-libs: zav_protectorclient zav_service zav_security zav_provider zav_tokenization zav_cryptoapi zav_base GTest::gtest
// A protect round trip through the listener (integration framing, service
// manager, real provider, AES-256 data element with its key id in the
// output, 16-byte value, the daemon's log file at WARNING or at CONFIG, the
// level scripts/run.sh sets, which writes two lines per request) beside a
// bare echo of frames of the same sizes over the same kind of connection, in
// the same run; and the resident size that idle connections add.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/integrationbody.h"
#include "../tests/support/servetestapplication.h"
#include "../tests/support/zavproviderenv.h"
#include "../tests/support/zavtestport.h"
#include "../tests/support/clogsharedrainer.h"
#include "../tests/support/zavtesttempdir.h"
#include "../tests/support/zavtesttlsfiles.h"
#include "cbaselogger.h"
#include "ccommunicationhelper.h"
#include "ccommunicationmanager.h"
#include "cintegrationprotocol.h"
#include "cprotectorclient.h"
#include "creturncode.h"
#include "csslinterface.h"
#include "cuserpasswordfile.h"
#include "czavhandler.h"

namespace
{
// Values passes the length 16 as a literal, so this text must keep at least sixteen characters,
// and a longer one would be cut.
const std::string kValue = "0123456789abcdef";

// Both statics are built on the first call, which main makes before any benchmark thread exists.
// The drainer works on env and is declared after it, so it is also destroyed first.
CZavProviderEnv& Env()
{
    static CZavProviderEnv env(40);
    static CLogShareDrainer drainer(env);
    return env;
}

// Everything one listener needs for its lifetime. Members are destroyed in reverse order, so the
// manager goes before the certificate files and the directory that holds them.
struct stServer
{
    CZavTestTempDir dir;
    CZavTestTlsFiles tls;
    std::unique_ptr<CCommunicationManager> manager;
    unsigned int port = 0;
    bool tlsMode = false;
};

// firstCall 0: follow-up calls, as a protector client sends after its
// first; 1: the client library's default, which every request of the
// protectorclient tool carries.
CProtectorClient::stValues Values(unsigned int firstCall = 0)
{
    // Every call gives equal values for the same firstCall, which lets FrameSizes measure a
    // request of the same shape as the ones the rows send.
    CProtectorClient::stValues v;
    v.sUser = PString("alice");
    v.sDataElement = PString(CZavProviderEnv::Name(CZavProviderEnv::eAes256KeyId));
    v.ui4Vendor = 1;
    v.ui4FirstCall = firstCall;
    v.clData = CByteBuffer(reinterpret_cast<const unsigned char*>(kValue.data()), 16);
    return v;
}

// The daemon's log: one output logger on a file, as the daemon has it.
CZavTestTempDir& LogDir()
{
    static CZavTestTempDir dir;
    return dir;
}

CBaseLogger* DaemonLog()
{
    // The lambda runs once, on the first call. The pointer is kept so that SetLogLevel can change
    // the level of this very logger between rows, while the rest of the process reaches it through
    // the CBaseLogger instance.
    static CBaseLogger* const out = []
    {
        CBaseLogger* logger = new CBaseLogger();
        logger->SetFileName(PString((LogDir() / "zavserver.log").c_str()), 0);
        CBaseLogger::GetInstance()->SetLogger(logger);
        return logger;
    }();
    return out;
}

// Before each row: the level its argument names (3 WARNING, 5 CONFIG) and an
// emptied log without the rotated files of earlier rows.
void SetLogLevel(const benchmark::State& state)
{
    CBaseLogger* out = DaemonLog();
    // Rotated files are numbered without gaps from 1, so the loop ends at the first number that
    // cannot be removed: with .1 and .2 present, the attempt on .3 stops it.
    for (unsigned int i = 1; unlink((LogDir() / ("zavserver.log." + std::to_string(i))).c_str()) == 0; ++i)
    {
    }
    out->SetFileName(PString((LogDir() / "zavserver.log").c_str()), 0);
    out->SetLevel(static_cast<eLogLevelTag>(state.range(0)));
}

// Same bytes as the first answer, a normal answer.
bool SameAnswer(const CProtectorClient::stResult& result, const CByteBuffer& expected)
{
    // The lengths are compared before memcmp so that it never reads past the shorter buffer, and
    // an empty answer fails even against an empty expectation. The comparison holds only for a
    // data element that gives the same output for the same value each time.
    return result.i4Status == 1 && result.clData.GetCount() == expected.GetCount() && expected.GetCount() > 0 &&
           std::memcmp(result.clData.GetData(), expected.GetData(), expected.GetCount()) == 0;
}

// Builds the plain or the TLS server on first use and hands out the same one afterwards. Up to 64
// benchmark threads may ask at once; the mutex lets one of them build while the others wait, so
// none sees a half-made server.
stServer& Server(bool tls)
{
    static std::mutex mutex;
    static std::unique_ptr<stServer> servers[2];
    std::lock_guard<std::mutex> lock(mutex);
    // A reference to the slot, not a copy, so that the assignment below fills the array for later
    // callers.
    std::unique_ptr<stServer>& server = servers[tls ? 1 : 0];
    if (server)
    {
        return *server;
    }
    server = std::make_unique<stServer>();
    server->tlsMode = tls;
    if (!Env().Ok() || Env().Manager() == nullptr)
    {
        fprintf(stderr, "serving_bench: no policy share\n");
    }
    // The application gets its provider manager before the listener is created, so the first
    // request already finds it.
    ServeApplication().m_pZavManager = Env().Manager();
    std::string more;
    if (tls)
    {
        server->tls.Write(server->dir.Path());
        CUserPasswordFile credentials;
        credentials.SetUsername(PString(CZavTestTlsFiles::kUser));
        credentials.SetPassword(PString(CZavTestTlsFiles::kPassword));
        // The credentials file and the certificates must be on disk before the configuration that
        // names them is loaded.
        credentials.Save(server->tls.Path("cred.bin"));
        more = "[security]\ncertuserpasswordfile=" + std::string(server->tls.Path("cred.bin").c_str()) +
               "\n[ssl]\nserver=2\ncacertificate=" + server->tls.Path("ca.der").c_str() +
               "\nservercertificate=" + server->tls.Path("server.der").c_str() +
               "\nservercertificatekey=" + server->tls.Path("server.key").c_str() +
               "\n[openssl]\nprotocol=TLSv1.2 TLSv1.3\nciphers=HIGH:!aNULL\n";
    }
    // A port that was free when asked for can be taken by another process before the listener
    // binds it, so each attempt picks a new port, writes the configuration again and starts with a
    // fresh manager.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        server->port = ZavFreeLoopbackPort();
        const std::string path = server->dir.Path() + (tls ? "/tls.cfg" : "/tcp.cfg");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when Load reads it.
        std::ofstream(path) << "[applicationprotector]\nlistener=" << (tls ? "ssl, " : "tcp, ") << server->port
                            << "\n" << more;
        ServeApplication().GetConfigFile()->Load(PString(path.c_str()));
        server->manager = std::make_unique<CCommunicationManager>(&ServeApplication());
        CCommunicationHelper helper;
        const int rc = helper.CreateListener(ServeApplication().GetConfigFile(), server->manager.get(),
                                             new CIntegrationProtocol(), PString("applicationprotector"));
        if (rc == 1)
        {
            break;
        }
    }
    return *server;
}

// Client settings that match the given server. The plain case needs only the port; for TLS the
// client uses the authority file and the key password that belong to the server's own certificate
// set, so both ends can check each other's files.
CProtectorClient::stOptions Options(stServer& server)
{
    CProtectorClient::stOptions options;
    options.ui4Port = server.port;
    if (server.tlsMode)
    {
        options.bTls = true;
        options.sHost = PString("localhost");
        options.sCaFile = server.tls.Path("ca.der");
        options.sCertificateFile = server.tls.Path("client.der");
        options.sKeyFile = server.tls.Path("client.key");
        options.sKeyUser = PString(CZavTestTlsFiles::kUser);
        options.sKeyPassword = PString(CZavTestTlsFiles::kPassword);
    }
    return options;
}

// CPU time of the whole process (client threads and the serving threads
// alike) in microseconds.
double ProcessCpuUs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Two seconds and 500000 nanoseconds give 2000500 microseconds.
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The CPU column counts only the client thread; this counter gives the CPU
// that one round trip costs on both sides, so that a gap to the echo shows
// as work or as waiting.
class CCpuPerOp
{
public:
    // Only thread 0 reads the clock, because it already covers the whole process. Create the
    // object after the connection and the first call, so that their cost stays out of the figure.
    explicit CCpuPerOp(const benchmark::State& state)
        : m_start(state.thread_index() == 0 ? ProcessCpuUs() : 0.0)
    {
    }
    void Report(benchmark::State& state) const
    {
        // iterations() counts one thread's passes: 1000 passes on each of 16 threads are 16000
        // round trips.
        const double ops = static_cast<double>(state.iterations()) * state.threads();
        // Counters of all threads are added up at the end, so a value set by each thread would
        // come out multiplied. The second condition avoids a division by zero when a row was
        // skipped before its first pass.
        if (state.thread_index() == 0 && ops > 0)
        {
            state.counters["cpu_us_per_op"] = (ProcessCpuUs() - m_start) / ops;
        }
    }

private:
    double m_start;
};

// Frame sizes of one protect request and its answer, learned once.
void FrameSizes(unsigned int& request, unsigned int& answer)
{
    static unsigned int sizes[2] = {0, 0};
    static std::once_flag once;
    // The constructor of each echo server asks for these sizes; call_once makes the real exchange
    // happen a single time. The plain listener serves for the TLS echo too, since the sizes are
    // those of the frame before encryption.
    std::call_once(once,
                   []
                   {
                       // A frame is 14 bytes longer than its body, so a body of 100 bytes travels
                       // as 114. The answer's size is taken from a real exchange instead of being
                       // worked out, so the echo follows whatever the provider returns.
                       sizes[0] = CProtectorClient::SingleValueBody(Values(), false).GetCount() + 14;
                       CProtectorClient client;
                       client.Connect(Options(Server(false)));
                       CRequest frame;
                       client.Exchange(9027, CProtectorClient::SingleValueBody(Values(), false), frame);
                       sizes[1] = frame.GetContent().GetCount() + 14;
                   });
    request = sizes[0];
    answer = sizes[1];
}

void BM_ListenerProtect(benchmark::State& state, bool tls, unsigned int firstCall)
{
    // The server is shared, but each benchmark thread opens its own connection, so the row with 64
    // threads has 64 connections at work.
    stServer& server = Server(tls);
    CProtectorClient client;
    if (client.Connect(Options(server)) != 1)
    {
        state.SkipWithError(client.Error().c_str());
        return;
    }
    const CProtectorClient::stValues values = Values(firstCall);
    CProtectorClient::stResult first;
    // This call is not timed. It does the work that only a first request causes and supplies the
    // answer that all later ones are compared with.
    if (client.Protect(values, first) != 1 || first.i4Status != 1)
    {
        state.SkipWithError("first protect failed");
        return;
    }
    const CCpuPerOp cpu(state);
    for (auto _ : state)
    {
        CProtectorClient::stResult result;
        if (client.Protect(values, result) != 1 || !SameAnswer(result, first.clData))
        {
            // thread_local keeps the text alive after this block is left and gives each thread its
            // own, since several may fail at once.
            thread_local std::string why;
            why = std::string("protect failed: ") + result.sError.c_str() + " " + client.Error().c_str();
            state.SkipWithError(why.c_str());
            break;
        }
    }
    cpu.Report(state);
    // Each thread reports its own passes and the library adds them up, so the rate is that of all
    // connections together.
    state.SetItemsProcessed(state.iterations());
}

// The first follow-up call after each publication of a new policy: the
// publication is not timed, the round trip is.
void BM_ListenerProtectAfterPublication(benchmark::State& state, bool tls)
{
    // Static, because the library may call this function more than once: each publication gets a
    // higher number than all before it, starting with 5001.
    static uint32_t timestamp = 5000;
    stServer& server = Server(tls);
    CProtectorClient client;
    CProtectorClient::stResult first;
    const CProtectorClient::stValues values = Values(0);
    if (client.Connect(Options(server)) != 1 || client.Protect(values, first) != 1 || first.i4Status != 1)
    {
        state.SkipWithError("first protect failed");
        return;
    }
    for (auto _ : state)
    {
        // Publishing comes before the clock is read, so its cost stays out of the measured time.
        if (!Env().Publish(++timestamp))
        {
            state.SkipWithError("publication failed");
            break;
        }
        CProtectorClient::stResult result;
        const auto begin = std::chrono::steady_clock::now();
        const int rc = client.Protect(values, result);
        // The library uses this value only because the row is registered with UseManualTime. It is
        // set before the answer is checked, so a pass that fails has its time as well.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        // A new publication must not alter the result for the same value, so the answer from
        // before the first publication stays the reference throughout.
        if (rc != 1 || !SameAnswer(result, first.clData))
        {
            state.SkipWithError("protect failed or changed its answer");
            break;
        }
    }
}

// The echo side: reads a request's bytes and writes an answer's bytes.
class CEchoServer
{
public:
    CEchoServer(bool tls, stServer& files) : m_bTls(tls)
    {
        // The sizes must be known before the accept thread starts, as each connection allocates
        // its buffers from them.
        FrameSizes(m_ui4Request, m_ui4Answer);
        for (int attempt = 0; attempt < 20 && !m_listener; ++attempt)
        {
            m_ui4Port = ZavFreeLoopbackPort();
            std::unique_ptr<CCommunicationInterface> listener;
            if (tls)
            {
                listener = std::make_unique<CSslInterface>(
                    2, m_ui4Port, CZavTestTlsFiles::Settings(), PString("127.0.0.1"), files.tls.Path("ca.der"),
                    files.tls.Path("server.der"), files.tls.Path("server.key"), PString(CZavTestTlsFiles::kUser),
                    PString(CZavTestTlsFiles::kPassword));
            }
            else
            {
                listener = std::make_unique<CSocketInterface>(m_ui4Port, PString("127.0.0.1"));
            }
            // The listener is kept only when all three steps succeed. Otherwise the local pointer
            // destroys it at the end of the pass and the next attempt takes another port.
            if (listener->Create() == 1 && listener->Bind() == 1 && listener->Listen() == 1)
            {
                m_listener = std::move(listener);
            }
        }
        // Started last, because AcceptLoop uses the listener and, through Serve, the sizes without
        // any lock.
        m_thread = std::thread([this] { AcceptLoop(); });
    }
    ~CEchoServer()
    {
        // The flag is raised first, then the accept thread is joined. After that nobody adds to
        // m_connections any more, so the loop below can walk it without a lock. The flag is looked
        // at only between calls, so stopping depends on Accept and Receive coming back.
        m_bStop = true;
        m_thread.join();
        for (std::thread& t : m_connections)
        {
            t.join();
        }
    }
    unsigned int Port() const { return m_ui4Port; }
    unsigned int RequestSize() const { return m_ui4Request; }
    unsigned int AnswerSize() const { return m_ui4Answer; }

private:
    void AcceptLoop()
    {
        while (!m_bStop)
        {
            CCommunicationInterface* accepted = nullptr;
            // A call that brings no connection leads back to the test of the stop flag.
            if (m_listener->Accept(&accepted) != 1 || accepted == nullptr)
            {
                continue;
            }
            // Only the accept thread touches the vector while it runs. The new thread takes
            // ownership of the connection and releases it when Serve returns; the finished thread
            // object stays in the vector until the destructor joins it.
            m_connections.emplace_back([this, accepted] { Serve(std::unique_ptr<CCommunicationInterface>(accepted)); });
        }
    }
    void Serve(std::unique_ptr<CCommunicationInterface> connection)
    {
        // One answer buffer serves the whole connection. Its contents do not matter, only that
        // SetCount marks its full size as data to be sent.
        CByteBuffer answer(m_ui4Answer);
        answer.SetCount(m_ui4Answer);
        CByteBuffer in(m_ui4Request);
        while (!m_bStop)
        {
            unsigned int got = 0;
            while (got < m_ui4Request)
            {
                // A stream may deliver a request in pieces, and the buffer has room just for what
                // is missing, so no byte of a following request is taken. With 200 bytes expected
                // and 150 received, the next part can hold 50.
                CByteBuffer part(m_ui4Request - got);
                const int rc = connection->Receive(part);
                // Only a quiet client is waited for again, as the listener
                // does; a gone one must end this thread, not spin on it.
                if (rc == RC_TIMEOUT && !m_bStop)
                {
                    continue;
                }
                // A timeout that arrives while the server is stopping ends up here too, because
                // the test above lets it through.
                if (rc != RC_SUCCESS || part.GetCount() == 0)
                {
                    return;
                }
                got += part.GetCount();
            }
            if (connection->Send(answer) != 1)
            {
                return;
            }
        }
    }

    bool m_bTls;
    unsigned int m_ui4Port = 0;
    unsigned int m_ui4Request = 0;
    unsigned int m_ui4Answer = 0;
    std::unique_ptr<CCommunicationInterface> m_listener;
    // Written by the destructor's thread and read by the accept thread and all connection threads,
    // hence atomic.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

CEchoServer& Echo(bool tls)
{
    // Both echoes are built on the first call, whichever is asked for, and threads that arrive
    // meanwhile wait for it. The Server calls in the arguments finish first, so the servers'
    // statics are older and outlive the echoes that use their files.
    static CEchoServer tcp(false, Server(false));
    static CEchoServer secure(true, Server(true));
    return tls ? secure : tcp;
}

// The counterpart of BM_ListenerProtect: the same sizes over the same kind of connection, but with
// no parsing, policy or encryption of values. The difference between the two rows is what the
// service itself costs.
void BM_Echo(benchmark::State& state, bool tls)
{
    CEchoServer& echo = Echo(tls);
    std::unique_ptr<CCommunicationInterface> client;
    if (tls)
    {
        stServer& files = Server(true);
        // The first argument is 1 on this connecting side and 2 on the listening side in
        // CEchoServer.
        client = std::make_unique<CSslInterface>(1, echo.Port(), CZavTestTlsFiles::Settings(), PString("localhost"),
                                                 files.tls.Path("ca.der"), files.tls.Path("client.der"),
                                                 files.tls.Path("client.key"), PString(CZavTestTlsFiles::kUser),
                                                 PString(CZavTestTlsFiles::kPassword));
    }
    else
    {
        client = std::make_unique<CSocketInterface>(echo.Port(), PString("127.0.0.1"));
    }
    if (client->Create() != 1 || client->Connect() != 1)
    {
        state.SkipWithError("echo connect failed");
        return;
    }
    CByteBuffer request(echo.RequestSize());
    request.SetCount(echo.RequestSize());
    // Taken after the handshake, so that only the exchanges count.
    const CCpuPerOp cpu(state);
    for (auto _ : state)
    {
        if (client->Send(request) != 1)
        {
            state.SkipWithError("echo send failed");
            break;
        }
        unsigned int got = 0;
        while (got < echo.AnswerSize())
        {
            CByteBuffer part(echo.AnswerSize() - got);
            // A failed or empty receive only leaves the inner loop. The short count then fails the
            // comparison below, which reports the error and ends the row.
            if (client->Receive(part) != 1 || part.GetCount() == 0)
            {
                break;
            }
            got += part.GetCount();
        }
        if (got != echo.AnswerSize())
        {
            state.SkipWithError("echo receive failed");
            break;
        }
    }
    // Read before Close, so that shutting the connection down is not charged to the round trips.
    cpu.Report(state);
    client->Close();
    state.SetItemsProcessed(state.iterations());
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    // The second number in statm counts resident pages. With pages of 4096 bytes the factor is 4,
    // so 2560 pages are 10240 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident size the daemon side adds per idle connection (client sockets
// are kernel memory, not resident pages of this process).
void BM_IdleConnectionMemory(benchmark::State& state)
{
    stServer& server = Server(false);
    for (auto _ : state)
    {
        // The server is already up at this point, so its own memory is part of both readings and
        // cancels out.
        const long before = ResidentKiB();
        std::vector<int> sockets;
        for (int i = 0; i < 1000; ++i)
        {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(server.port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
            sockets.push_back(s);
        }
        // connect returns as soon as the kernel has queued the connection, before the manager has
        // taken it over. Reading the size earlier would miss the memory of those still in the
        // queue.
        while (server.manager->GetConnectionCount() < 1000)
        {
            std::this_thread::yield();
        }
        const long after = ResidentKiB();
        state.counters["rss_before_kib"] = static_cast<double>(before);
        state.counters["rss_1000_idle_kib"] = static_cast<double>(after);
        // A growth of 5000 KiB over 1000 connections gives 5 KiB for each.
        state.counters["kib_per_connection"] = static_cast<double>(after - before) / 1000.0;
        for (int s : sockets)
        {
            close(s);
        }
        // The row ends only when the manager has let go of all its connections, so a later row
        // that counts them starts from zero.
        while (server.manager->GetConnectionCount() > 0)
        {
            std::this_thread::yield();
        }
    }
}
// Resident size that is left once 16 connections, each of which sent one
// 8 MiB key-id request, have closed, beside the size before they came:
// large frames and the buffers made from them go back to the system.
void BM_MemoryAfterLargeFrames(benchmark::State& state)
{
    stServer& server = Server(false);
    const std::vector<unsigned char> value(8u * 1024u * 1024u, 0x5A);
    // Built once and before the first reading, so these large buffers are in both figures. The
    // client threads share the body and only read it.
    const CByteBuffer body = IntegrationBody().Text(CZavProviderEnv::Name(CZavProviderEnv::eAes256)).Bytes(value).Buffer();
    for (auto _ : state)
    {
        const long before = ResidentKiB();
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 16; ++i)
        {
            // The lambda captures by reference, which holds because all threads are joined before
            // the locals they use go out of scope.
            clients.emplace_back(
                [&]
                {
                    CProtectorClient client;
                    CRequest answer;
                    // Only a connection that got a non-empty answer counts, so a refused or
                    // dropped request cannot pass for memory given back.
                    if (client.Connect(Options(server)) == 1 && client.Exchange(9054, body, answer) == 1 &&
                        answer.GetContent().GetCount() > 0)
                    {
                        ++answered;
                    }
                    client.Close();
                });
        }
        for (std::thread& t : clients)
        {
            t.join();
        }
        // The clients being finished does not mean that the server is: its connections must be
        // gone before the size is read, or their buffers would still be in it.
        while (server.manager->GetConnectionCount() > 0)
        {
            std::this_thread::yield();
        }
        if (answered.load() != 16)
        {
            state.SkipWithError("a large request was not answered");
            break;
        }
        const long after = ResidentKiB();
        state.counters["rss_before_kib"] = static_cast<double>(before);
        state.counters["rss_after_kib"] = static_cast<double>(after);
        // Both readings are signed, so a process that has become smaller shows a negative number.
        state.counters["kib_left"] = static_cast<double>(after - before);
    }
}
} // namespace

// Argument "log": the log level of the row (3 WARNING, 5 CONFIG).
#define ZAV_SERVING_ROWS(name, ...)                                                                                   \
    BENCHMARK_CAPTURE(name, __VA_ARGS__)                                                                               \
        ->ArgName("log")                                                                                               \
        ->Arg(3)                                                                                                       \
        ->Arg(5)                                                                                                       \
        ->Setup(SetLogLevel)                                                                                           \
        ->Threads(1)                                                                                                   \
        ->Threads(16)                                                                                                  \
        ->Threads(64)                                                                                                  \
        ->UseRealTime()
// Each of these lines makes six rows, two log levels times three thread counts. Wall-clock time
// decides the number of passes, since a client thread spends part of a round trip waiting and its
// CPU time would hide that.
ZAV_SERVING_ROWS(BM_ListenerProtect, tcp, false, 0);
ZAV_SERVING_ROWS(BM_ListenerProtect, tcp_firstcall, false, 1);
ZAV_SERVING_ROWS(BM_Echo, tcp, false);
ZAV_SERVING_ROWS(BM_ListenerProtect, tls, true, 0);
ZAV_SERVING_ROWS(BM_ListenerProtect, tls_firstcall, true, 1);
ZAV_SERVING_ROWS(BM_Echo, tls, true);
// The count is fixed because publishing is not in the measured time: left to itself, the library
// would add passes until the round trips alone filled its minimum time, with a publication for
// each.
BENCHMARK_CAPTURE(BM_ListenerProtectAfterPublication, tcp, false)->Iterations(200)->UseManualTime();
// One pass already handles all the connections and yields the counters, which are the result here;
// the time of the row is incidental.
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryAfterLargeFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The environment, the log and the plain server are made here, on one thread and in this
    // order, so that the listener finds the provider manager and the log file ready and no row
    // pays for their setup.
    Env();
    DaemonLog();
    Server(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Servers stop before the statics they call into go away.
    Server(false).manager->Terminate();
    // If no row has used TLS, this call builds that server first, so there is a manager to
    // terminate in either case.
    Server(true).manager->Terminate();
    // Logging ends after both managers have stopped, as their threads may write until then, and
    // before the static log directory is destroyed.
    CBaseLogger::EndLogging();
    return 0;
}
