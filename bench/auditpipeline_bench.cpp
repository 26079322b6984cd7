// bench-libs: zav_audit zav_provider zav_cryptography
// Records per second from the log share to the stand-in audit server over
// HTTP on loopback, and the protect-side cost of writing one audit record
// against a plain memcpy of its 672 bytes under the same semaphore.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capplicationipc.h"
#include "cauditmanagement.h"
#include "cbaseapplication.h"
#include "cblockprotocol.h"
#include "ccipherhandler.h"
#include "ccommunicationhandler.h"
#include "ccryptographymanager.h"
#include "ccryptoprovider.h"
#include "chttpclient.h"
#include "clogcache.h"
#include "clogcontroller.h"
#include "clogevent.h"
#include "clogmanager.h"
#include "clogshmhandler.h"
#include "crequest.h"
#include "csemaphore.h"
#include "csendlog.h"
#include "csetloglistreq.h"
#include "csharedmem.h"
#include "csharedmeminterface.h"
#include "cxmltranslator.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavlogwriter.h"

namespace
{
class CBenchApplication : public CBaseApplication
{
public:
    CBenchApplication() : CBaseApplication("9.1.0.0", "audit bench", "zavserver") {}
    int OnInitialization() override { return 1; }
    int Terminate() override { return 1; }
    int CreateMessageTranslator(unsigned int, CBaseHandler** translator) override
    {
        *translator = new CXmlTranslator();
        return 1;
    }
    int GetValue(const PString& key, PString& value) override
    {
        value = key == PString("portnumber") ? PString("15910") : PString("bench");
        return 1;
    }
    using CBaseApplication::GetValue;
};

unsigned int Key(unsigned int n)
{
    return 0x5B000000u | ((static_cast<unsigned int>(getpid()) & 0xFFFFu) << 8) | n;
}

void RemoveIpc(unsigned int key)
{
    const int shm = shmget(static_cast<key_t>(key), 0, 0);
    if (shm != -1)
    {
        shmctl(shm, IPC_RMID, nullptr);
    }
    const int sem = semget(static_cast<key_t>(key), 0, 0);
    if (sem != -1)
    {
        semctl(sem, 0, IPC_RMID);
    }
}

std::string StandInPath()
{
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir(exe, n > 0 ? static_cast<size_t>(n) : 0);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tools/auditserver/zavauditserver";
}

long ElementsReceived(int port)
{
    // A plain HTTP/1.0 GET over a socket: light enough not to disturb the run.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
    {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    {
        const char request[] = "GET /control/stats HTTP/1.0\r\n\r\n";
        if (send(s, request, sizeof(request) - 1, 0) == static_cast<ssize_t>(sizeof(request) - 1))
        {
            char buffer[1024];
            ssize_t n = 0;
            while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0)
            {
                reply.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(s);
    const size_t at = reply.find("elements ");
    return at == std::string::npos ? -1 : std::stol(reply.substr(at + 9));
}

// CPU seconds (user + system) of a stat file of /proc, -1 when unknown.
double CpuSecondsOf(const std::string& path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
    {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
        {
            user = std::stoull(field);
        }
        if (i == 15)
        {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds (user + system) a process has used so far, -1 when unknown.
double CpuSeconds(pid_t pid)
{
    return CpuSecondsOf("/proc/" + std::to_string(pid) + "/stat");
}

// CPU seconds the threads of this process named name have used so far.
double ThreadCpuSeconds(const std::string& name)
{
    double total = 0;
    const std::string tasks = "/proc/self/task/";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
    {
        return -1;
    }
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        std::ifstream comm(tasks + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
        {
            total += CpuSecondsOf(tasks + entry->d_name + "/stat");
        }
    }
    closedir(dir);
    return total;
}

struct stShare
{
    CApplicationIpc ipc;
    CSharedMem* share = nullptr;
    CSemaphore* semaphore = nullptr;
    unsigned int key;
    explicit stShare(unsigned int k) : key(k)
    {
        RemoveIpc(key);
        ipc.AddSharedMem(CApplicationIpc::eLog, static_cast<int>(key), ZAV_LOG_SHM_SIZE, -1, 0600);
        ipc.AddSemaphore(CApplicationIpc::eLog, static_cast<int>(key), 0600, -1, 1);
        ipc.GetSharedMemoryObject(CApplicationIpc::eLog, share);
        ipc.GetSemaphoreObject(CApplicationIpc::eLog, semaphore);
    }
    ~stShare() { RemoveIpc(key); }
};

// 32 fixed key bytes, as an activated audit key.
CByteBuffer BenchKey()
{
    CByteBuffer key(32u);
    for (unsigned char i = 0; i < 32; ++i)
    {
        key.Add(static_cast<unsigned char>(i + 1));
    }
    return key;
}

// The daemon's default: cache files encrypted under the active key.
void ShareToStandIn(benchmark::State& state, bool encrypted)
{
    static CBenchApplication application;
    CHttpClient::InitializeHttpLibrary();
    char dir[] = "/tmp/zavauditbenchXXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string ready = std::string(dir) + "/ready";
    const pid_t server = fork();
    if (server == 0)
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const std::string path = StandInPath();
        execl(path.c_str(), path.c_str(), "--ready-file", ready.c_str(), nullptr);
        _exit(127);
    }
    int port = 0;
    for (int i = 0; i < 3000 && port == 0; ++i)
    {
        std::ifstream in(ready);
        std::string word;
        in >> word >> port;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (port == 0)
    {
        state.SkipWithError("stand-in did not start");
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        const std::string clean = std::string("rm -rf ") + dir;
        if (system(clean.c_str()) != 0)
        {
            state.SkipWithError("temporary folder left behind");
        }
        return;
    }
    {
        stShare share(Key(1));
        const std::string config = std::string(dir) + "/zavserver.cfg";
        std::ofstream(config) << "[audit]\nurl=http://127.0.0.1:" << port
                              << "/audit\neventpollinterval=1\nsendeventcount=" << state.range(1)
                              << "\neventresendinterval=1\n"
                                 "encrypttemplogfiles="
                              << (encrypted ? "yes" : "no") << "\n";
        application.GetConfigFile()->Load(config.c_str());
        CCryptoProvider::InitializeCryptoLibrary();
        CCryptographyManager crypto(&application);
        if (encrypted && crypto.CreateCipherHandler("benchkek", BenchKey(), 1) != 1)
        {
            state.SkipWithError("no audit key");
            return;
        }
        CLogManager manager(&application);
        CAuditManagement::stSettings settings;
        settings.m_sWorkingDir = dir;
        settings.m_sVersion = "9.1";
        CAuditManagement::Initialize(manager, *application.GetConfigFile(), share.ipc,
                                     encrypted ? &crypto : nullptr, nullptr, settings);
        CBaseHandler* found = nullptr;
        manager.GetLogHandler("logcontroller", &found);
        if (auto* controller = dynamic_cast<CLogController*>(found))
        {
            controller->SetIntervals(5, 1);
        }
        // A writer waits for room at most about five seconds.
        zavSetLogRetryPause(1, 1);
        const unsigned int records = static_cast<unsigned int>(state.range(0));
        unsigned int request = 0;
        // One record through first: the controller's first wait still runs
        // at the configured poll interval, which is no part of the figure.
        // A full share past the writer's retries is handed back (-16): the
        // same record goes again, so none is dropped unnoticed.
        const auto write = [&](unsigned int number)
        {
            int rc = -16;
            while (rc == -16)
            {
                rc = zavLogRecord(2, 2, 8, "alice", "ccn", 7, 1, number, "prod", 0, nullptr, 0, "10.1.1.1",
                                  {}, "item", share.share->GetMemArea(), share.semaphore->GetHandle());
            }
            return rc == 1;
        };
        if (!write(++request))
        {
            state.SkipWithError("record not written to the share");
        }
        long expected = 1;
        // Every record sent arrives, or the run ends with an error instead
        // of waiting for one that never comes.
        const auto arrived = [&]
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            long received = 0;
            while ((received = ElementsReceived(port)) < expected &&
                   std::chrono::steady_clock::now() < deadline)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return received == expected;
        };
        if (!arrived())
        {
            state.SkipWithError("first record not received once");
        }
        const double standInBefore = CpuSeconds(server);
        const double ownBefore = CpuSeconds(getpid());
        // Where the daemon side's CPU goes, by thread name.
        const char* const stages[] = {"zavlogreader", "zavlogcache", "zavlogcontrol", "zavlogbatch",
                                      "zavlogencrypt"};
        constexpr int kStages = sizeof(stages) / sizeof(stages[0]);
        double stageBefore[kStages];
        for (int i = 0; i < kStages; ++i)
        {
            stageBefore[i] = ThreadCpuSeconds(stages[i]);
        }
        const auto started = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            bool written = true;
            for (unsigned int i = 0; i < records && written; ++i)
            {
                written = write(++request);
            }
            if (!written)
            {
                state.SkipWithError("record not written to the share");
                break;
            }
            expected += records;
            if (!arrived())
            {
                state.SkipWithError("records lost or sent twice on the way to the audit server");
                break;
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
        // Cores kept busy: the stand-in's share shows whether it limits the run.
        state.counters["standin_cores"] = (CpuSeconds(server) - standInBefore) / wall;
        state.counters["daemon_cores"] = (CpuSeconds(getpid()) - ownBefore) / wall;
        for (int i = 0; i < kStages; ++i)
        {
            // CPU microseconds per record of each stage's threads.
            state.counters[std::string(stages[i] + 6) + "_us"] =
                (ThreadCpuSeconds(stages[i]) - stageBefore[i]) * 1e6 /
                (static_cast<double>(state.iterations()) * records);
        }
        manager.Terminate();
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    const std::string clean = std::string("rm -rf ") + dir;
    if (system(clean.c_str()) != 0)
    {
        state.SkipWithError("temporary folder left behind");
    }
}
void BM_ShareToStandInOverHttp(benchmark::State& state)
{
    ShareToStandIn(state, false);
}

void BM_ShareToStandInOverHttpEncrypted(benchmark::State& state)
{
    ShareToStandIn(state, true);
}

// Arguments: records per iteration, records per audit list ("sendeventcount",
// 100 by default).
BENCHMARK(BM_ShareToStandInOverHttp)
    ->Args({50000, 100})
    ->Args({50000, 1000})
    ->Args({50000, 5000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ShareToStandInOverHttpEncrypted)
    ->Args({50000, 100})
    ->Args({50000, 1000})
    ->Args({50000, 5000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Hands events into a log cache's queue under a lock of its own, as the log
// controller does; with store, a flush waits until the cache has written
// them to its file, as the reader's pass does in the daemon.
class CQueueController : public CLogHandler
{
public:
    CQueueController(CLogCache& cache, bool store) : CLogHandler(nullptr), m_cache(cache), m_bStore(store) {}
    int Run() override { return 1; }
    int OnLogState(unsigned int, unsigned int) override { return 1; }
    int AddLog(const CLogEvent* events, unsigned int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cache.AddLog(events, count);
    }
    int FlushLogs(unsigned int timeoutMs) override { return m_bStore ? m_cache.Flush(timeoutMs) : 1; }
    // As the log controller stores a batch of the reader: from where it lies.
    int StoreLogs(const CLogEvent* events, unsigned int count, unsigned int timeoutMs, bool& taken) override
    {
        if (!m_bStore)
        {
            return CLogHandler::StoreLogs(events, count, timeoutMs, taken);
        }
        taken = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cache.Store(events, count, timeoutMs);
    }

private:
    CLogCache& m_cache;
    bool m_bStore;
    std::mutex m_mutex;
};

// The reading stage alone: a full log share turned into events in the log
// cache's queue by one pass of the reader, or through the queue into the
// cache's file (store 1 plain, 2 encrypted) as the reader's flush stores
// them. Every pass is checked: all records queued or stored, in the order
// written, and the share empty after. Arguments: the records' vendor (13
// goes through the duplicate filter), store.
void BM_ShareToCacheQueue(benchmark::State& state)
{
    static CBenchApplication application;
    const bool store = state.range(1) != 0;
    const bool encrypted = state.range(1) == 2;
    char dir[] = "/tmp/zavauditbenchXXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string clean = std::string("rm -rf ") + dir;
    stShare share(Key(4));
    auto* memory = static_cast<unsigned char*>(share.share->GetMemArea());
    auto* transport = new CSharedMemInterface(share.share);
    if (transport->Create() != 1 || transport->Connect() != 1)
    {
        delete transport;
        state.SkipWithError("share transport not connected");
        return;
    }
    CCryptoProvider::InitializeCryptoLibrary();
    CCipherHandler cipher;
    if (encrypted && cipher.Initialize("benchkek", BenchKey()) != 1)
    {
        state.SkipWithError("no cipher");
        return;
    }
    CLogCache cache("a", ".dat", nullptr, nullptr);
    if (store && (cache.Initialize((std::string(dir) + "/zavservera").c_str(), encrypted ? &cipher : nullptr,
                                   1u << 30) != 1 ||
                  cache.Start() != 1))
    {
        state.SkipWithError("cache not started");
        return;
    }
    CQueueController controller(cache, store);
    CLogShmHandler reader(nullptr, &controller,
                          new CCommunicationHandler(nullptr, transport, new CBlockProtocol()),
                          share.semaphore, "9.1", "zavsrv");
    reader.Initialize(60, 100000, 1);
    const unsigned int vendor = static_cast<unsigned int>(state.range(0));
    unsigned int request = 0;
    unsigned int records = 0;
    const auto fill = [&]
    {
        const stLogShareHeader empty{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        memcpy(memory, &empty, sizeof(empty));
        records = 0;
        while (zavLogRecordEx(vendor, 2, 8, "alice", "ccn", 7, 1, ++request, 0, nullptr, 0, "prod",
                              "10.1.1.1", {}, "item", memory) == 1)
        {
            ++records;
        }
        --request;
    };
    std::vector<CLogEvent> stored(records == 0 ? 6000 : records);
    const auto check = [&]() -> bool
    {
        std::deque<CLogEvent> queued;
        cache.TakeQueue(queued);
        if (store)
        {
            unsigned int count = static_cast<unsigned int>(stored.size());
            cache.GetLog(1, 0, stored.data(), count);
            if (!queued.empty() || count != records)
            {
                return false;
            }
            queued.assign(stored.begin(), stored.begin() + count);
            cache.DeleteCache();
        }
        bool inOrder = queued.size() == records;
        for (size_t i = 0; inOrder && i < queued.size(); ++i)
        {
            inOrder = queued[i].Record().m_ui4RequestNumber == request - records + 1 + i;
        }
        stLogShareHeader after{};
        memcpy(&after, memory, sizeof(after));
        return inOrder && after.m_ui4Count == 0;
    };
    // The first pass of a new reader, beside the later ones.
    fill();
    const auto started = std::chrono::steady_clock::now();
    const int first = reader.Pass();
    state.counters["first_pass_us"] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    if (first != 1 || !check())
    {
        state.SkipWithError("first pass lost, doubled or reordered records");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        const int passed = reader.Pass();
        state.PauseTiming();
        const bool good = passed == 1 && check();
        state.ResumeTiming();
        if (!good)
        {
            state.SkipWithError("a pass lost, doubled or reordered records");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    cache.Stop();
    if (system(clean.c_str()) != 0)
    {
        state.SkipWithError("temporary folder left behind");
    }
}
BENCHMARK(BM_ShareToCacheQueue)
    ->Args({2, 0})
    ->Args({13, 0})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The daemon's intake: a log share, its reader on a thread of its own and
// the encrypted cache file it stores into, in a fresh temporary folder.
// Records are written as writer w's request numbers 0, 1, ...; Check reads
// the file back: all there, once, in each writer's order.
class CIntakeRig
{
public:
    CIntakeRig(unsigned int key, unsigned int writers)
        : m_share(key), m_cache("a", ".dat", nullptr, nullptr), m_controller(m_cache, true),
          m_next(writers, 0)
    {
        static CBenchApplication application;
        if (mkdtemp(m_dir) == nullptr)
        {
            m_dir[0] = 0;
            return;
        }
        m_memory = static_cast<unsigned char*>(m_share.share->GetMemArea());
        const stLogShareHeader empty{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        memcpy(m_memory, &empty, sizeof(empty));
        auto* transport = new CSharedMemInterface(m_share.share);
        CCryptoProvider::InitializeCryptoLibrary();
        if (transport->Create() != 1 || transport->Connect() != 1 ||
            m_cipher.Initialize("benchkek", BenchKey()) != 1 ||
            m_cache.Initialize((std::string(m_dir) + "/zavservera").c_str(), &m_cipher, 1u << 30) != 1 ||
            m_cache.Start() != 1)
        {
            delete transport;
            return;
        }
        m_reader = std::make_unique<CLogShmHandler>(
            nullptr, &m_controller, new CCommunicationHandler(nullptr, transport, new CBlockProtocol()),
            m_share.semaphore, "9.1", "zavsrv");
        m_reader->Initialize(60, 100000, 1);
        m_ready = m_reader->Create() == 1;
    }
    ~CIntakeRig()
    {
        Stop();
        if (m_dir[0] != 0)
        {
            (void)system((std::string("rm -rf ") + m_dir).c_str());
        }
    }
    bool Ready() const { return m_ready; }
    unsigned char* Memory() { return m_memory; }
    stP_SEMAPHORE* Semaphore() { return m_share.semaphore->GetHandle(); }
    // A record of writer w as the provider makes it.
    static stLogRecord Record(unsigned int w, unsigned int number)
    {
        stLogRecord record;
        const std::string user = "w" + std::to_string(w);
        zavMakeLogRecord(&record, 2, 2, 8, user.c_str(), "ccn", 7, 1, number, 0, nullptr, 0, "prod",
                         "10.1.1.1", {}, "item");
        return record;
    }
    // Until the reader has emptied the share, which it does once the
    // records are stored: false after a minute.
    bool WaitStored()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;)
        {
            stLogShareHeader now{};
            memcpy(&now, m_memory, sizeof(now));
            if (now.m_ui4Count == 0 || std::chrono::steady_clock::now() > deadline)
            {
                return now.m_ui4Count == 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Stops the reader and the cache; then whether the file holds the
    // records of each writer's request numbers below perWriter.
    bool Check(unsigned int perWriter)
    {
        Stop();
        std::vector<unsigned int> seen(m_next.size(), 0);
        const unsigned int total = m_cache.GetRecordCount(1);
        std::vector<CLogEvent> events(4096);
        bool good = total == m_next.size() * perWriter;
        for (unsigned int first = 0; good && first < total;)
        {
            unsigned int count = static_cast<unsigned int>(events.size());
            const int read = m_cache.GetLog(1, first, events.data(), count);
            good = (read == 1 || read == -2) && count != 0;
            for (unsigned int i = 0; good && i < count; ++i)
            {
                const stLogEventRecord& r = events[i].Record();
                const unsigned int w = static_cast<unsigned int>(atoi(r.m_szUser + 1));
                good = r.m_szUser[0] == 'w' && w < seen.size() && r.m_ui4RequestNumber == seen[w]++;
            }
            first += count;
        }
        return good;
    }
    std::vector<unsigned int>& Next() { return m_next; }

private:
    void Stop()
    {
        if (m_reader != nullptr && !m_stopped)
        {
            m_stopped = true;
            ZavReturnLogUnit(Semaphore());
            m_reader->Stop();
            m_cache.Stop();
        }
    }

    char m_dir[32] = "/tmp/zavauditbenchXXXXXX";
    stShare m_share;
    unsigned char* m_memory = nullptr;
    CCipherHandler m_cipher;
    CLogCache m_cache;
    CQueueController m_controller;
    std::unique_ptr<CLogShmHandler> m_reader;
    std::vector<unsigned int> m_next;
    bool m_ready = false;
    bool m_stopped = false;
};

// Intake while serving: writer threads write records into the log share
// while the reader runs on its own thread and stores them through the
// cache into its encrypted file, as connection threads and the log reader
// do in the daemon. Arguments: writers, and how they write: 0 every record
// through zavLogPreparedRecord (a semaphore take each), 1 the provider's
// way (ZavLogRecordThroughHold: the process's shared hold, also while the
// share is full). An iteration ends once the share is empty again, which the reader
// makes it only after the records are stored; the first iteration is
// timed apart (a reader that was idle), and at the end every record is
// read back: all there, once, in each writer's order.
void BM_WritersThroughReaderToCache(benchmark::State& state)
{
    const unsigned int writers = static_cast<unsigned int>(state.range(0));
    const bool held = state.range(1) != 0;
    const unsigned int perWriter = 40000 / writers;
    // A key of its own per argument set: the provider's hold of one set
    // must not meet the next run's.
    CIntakeRig rig(Key(8 + static_cast<unsigned int>(state.range(0) * 2 + state.range(1))), writers);
    if (!rig.Ready())
    {
        state.SkipWithError("share, cache or reader not ready");
        return;
    }
    unsigned char* memory = rig.Memory();
    stP_SEMAPHORE* semaphore = rig.Semaphore();
    std::vector<unsigned int>& next = rig.Next();
    std::atomic<bool> failed{false};
    const auto round = [&]
    {
        std::vector<std::thread> threads;
        for (unsigned int w = 0; w < writers; ++w)
        {
            threads.emplace_back(
                [&, w]
                {
                    for (unsigned int i = 0; i < perWriter; ++i)
                    {
                        const stLogRecord record = CIntakeRig::Record(w, next[w] + i);
                        int rc = -16;
                        // A full share past the retries goes again: no record is dropped unnoticed.
                        while (rc == -16)
                        {
                            rc = held ? ZavLogRecordThroughHold(record, memory, semaphore)
                                      : zavLogPreparedRecord(record, memory, semaphore);
                        }
                        if (rc != 1)
                        {
                            failed = true;
                            return;
                        }
                    }
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        for (unsigned int w = 0; w < writers; ++w)
        {
            next[w] += perWriter;
        }
        return rig.WaitStored() && !failed;
    };
    const auto started = std::chrono::steady_clock::now();
    if (!round())
    {
        state.SkipWithError("first round not stored");
    }
    state.counters["first_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    for (auto _ : state)
    {
        if (!round())
        {
            state.SkipWithError("records not stored");
            break;
        }
    }
    if (!rig.Check(perWriter * static_cast<unsigned int>(state.iterations() + 1)))
    {
        state.SkipWithError("records lost, doubled or out of a writer's order");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * writers * perWriter);
}
BENCHMARK(BM_WritersThroughReaderToCache)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One connection's first calls: a single writer thread writes one record
// per call the provider's way (ZavLogRecordThroughHold) while the reader
// stores them, and between calls does the rest of a call's work, a busy
// wait of the argument in microseconds (0: back to back). Only the write
// is timed; the writer's first record (a hold not yet taken, a reader
// that was idle) is reported apart, with the slowest write after it. At
// the end every record is read back: all there, once, in order.
void BM_FirstCallRecordLatency(benchmark::State& state)
{
    const auto gap = std::chrono::microseconds(state.range(0));
    CIntakeRig rig(Key(100 + static_cast<unsigned int>(state.range(0) % 100)), 1);
    if (!rig.Ready())
    {
        state.SkipWithError("share, cache or reader not ready");
        return;
    }
    unsigned int written = 0;
    const auto write = [&]
    {
        const stLogRecord record = CIntakeRig::Record(0, written);
        const auto start = std::chrono::steady_clock::now();
        const int rc = ZavLogRecordThroughHold(record, rig.Memory(), rig.Semaphore());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        written += rc == 1 ? 1 : 0;
        return rc == 1 ? seconds : -1.0;
    };
    const double first = write();
    if (first < 0)
    {
        state.SkipWithError("first record not written");
        return;
    }
    state.counters["first_us"] = first * 1e6;
    double slowest = 0;
    for (auto _ : state)
    {
        for (const auto until = std::chrono::steady_clock::now() + gap;
             std::chrono::steady_clock::now() < until;)
        {
        }
        const double seconds = write();
        if (seconds < 0)
        {
            state.SkipWithError("record not written");
            break;
        }
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["max_us"] = slowest * 1e6;
    if (!rig.WaitStored() || !rig.Check(written))
    {
        state.SkipWithError("records lost, doubled or out of order");
    }
}
BENCHMARK(BM_FirstCallRecordLatency)
    ->Arg(0)
    ->Arg(50)
    ->Iterations(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A batch of share-like events as the controller hands them to the sender.
std::vector<CLogEvent> BenchEvents(unsigned int count)
{
    std::vector<CLogEvent> events(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        stLogEventRecord& r = events[i].Record();
        r.m_ui4Operation = 2;
        r.m_ui4ReturnCode = 6;
        r.m_ui4RequestNumber = i;
        r.m_ui4Year = 2025;
        strcpy(r.m_szUser, "alice");
        strcpy(r.m_szDataElement, "ccn");
        strcpy(r.m_szProtectedItem, "item");
        strcpy(r.m_szVersion, "9.1.0.0");
        strcpy(r.m_szServerName, "bench");
        strcpy(r.m_szDataStore, "bench");
        strcpy(r.m_szProductId, "prod");
        strcpy(r.m_szUserIp, "10.1.1.1");
        strcpy(r.m_szServerIp, "10.0.0.9");
        r.m_ui4ServerPort = 15910;
        r.m_ui4EventType = 2;
    }
    return events;
}

// A cache "a" in a fresh temporary folder, plain or under the bench key;
// the folder goes with the object.
class CBenchCache
{
public:
    explicit CBenchCache(bool encrypted) : m_cache("a", ".dat", nullptr, nullptr)
    {
        CCryptoProvider::InitializeCryptoLibrary();
        m_bReady = mkdtemp(m_dir) != nullptr &&
                   (!encrypted || m_cipher.Initialize("benchkek", BenchKey()) == 1) &&
                   m_cache.Initialize((std::string(m_dir) + "/zavservera").c_str(),
                                      encrypted ? &m_cipher : nullptr, 1u << 30) == 1;
    }
    ~CBenchCache()
    {
        m_cache.DeleteCache();
        rmdir(m_dir);
    }
    bool Ready() const { return m_bReady; }
    CLogCache& Cache() { return m_cache; }

private:
    char m_dir[32] = "/tmp/zavauditbenchXXXXXX";
    CCipherHandler m_cipher;
    CLogCache m_cache;
    bool m_bReady = false;
};

// The list built as a document and printed, as before the text writer.
class CDocumentLogListReq : public CSetLogListReq
{
public:
    int Encode() override { return EncodeElements(*GetTranslator()); }
};

// The list as it was built before: each event made into a record, the
// record printed. The same bytes as CSendLog::Build gives.
int BuildThroughRecords(const CLogEvent* events, unsigned int count, CSetLogListReq& list)
{
    CLogMdc record;
    for (unsigned int i = 0; i < count; ++i)
    {
        events[i].ToLogMdc(record);
        list.AddPrinted(record);
    }
    return 1;
}

std::string FrameText(CSetLogListReq& list)
{
    CRequest frame;
    if (list.PackFrame(frame) != 1)
    {
        return std::string();
    }
    const CByteBuffer& body = frame.GetContent();
    return std::string(reinterpret_cast<const char*>(body.GetData()), body.GetCount());
}

// Turning a batch of events into the pending list of audit records, as
// the controller builds it ahead of the send (argument 1), against the
// records printed one by one (0). The first batch into a fresh list is
// timed apart; every list is checked against the other way's bytes.
void BM_AddBatchToList(benchmark::State& state)
{
    static CBenchApplication application;
    const std::vector<CLogEvent> events = BenchEvents(1000);
    const unsigned int count = static_cast<unsigned int>(events.size());
    using Builder = int (*)(const CLogEvent*, unsigned int, CSetLogListReq&);
    const Builder build = state.range(0) != 0 ? Builder(CSendLog::Build) : Builder(BuildThroughRecords);
    const Builder otherWay = state.range(0) != 0 ? Builder(BuildThroughRecords) : Builder(CSendLog::Build);
    CSetLogListReq other;
    otherWay(events.data(), count, other);
    const std::string expected = FrameText(other);
    CSetLogListReq list;
    const auto started = std::chrono::steady_clock::now();
    build(events.data(), count, list);
    state.counters["first_us"] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    if (FrameText(list) != expected)
    {
        state.SkipWithError("the first list differs from the other way's");
        return;
    }
    for (auto _ : state)
    {
        list.Reset();
        build(events.data(), count, list);
        benchmark::DoNotOptimize(list.GetCount());
        state.PauseTiming();
        const bool same = list.GetCount() == count && FrameText(list) == expected;
        state.ResumeTiming();
        if (!same)
        {
            state.SkipWithError("a list differs from the other way's");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_AddBatchToList)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Reading batches back from a cache file of 1000 events, plain (first
// argument 0) or encrypted (1), in batches of the second argument (100 is
// the controller's default list size), the file read through once per
// iteration; every batch is checked.
void BM_ReadBatchFromCache(benchmark::State& state)
{
    static CBenchApplication application;
    CBenchCache bench(state.range(0) != 0);
    if (!bench.Ready())
    {
        state.SkipWithError("no cache");
        return;
    }
    CLogCache& cache = bench.Cache();
    const std::vector<CLogEvent> events = BenchEvents(1000);
    cache.AddLog(events.data(), static_cast<unsigned int>(events.size()));
    cache.Flush(10000);
    const unsigned int size = static_cast<unsigned int>(state.range(1));
    std::unique_ptr<CLogEvent[]> batch(new CLogEvent[size]);
    for (auto _ : state)
    {
        bool same = true;
        for (unsigned int first = 0; first < 1000 && same; first += size)
        {
            unsigned int count = size;
            benchmark::DoNotOptimize(cache.GetLog(1, first, batch.get(), count));
            same = count == size &&
                   memcmp(&batch[0].Record(), &events[first].Record(), sizeof(stLogEventRecord)) == 0 &&
                   memcmp(&batch[size - 1].Record(), &events[first + size - 1].Record(),
                          sizeof(stLogEventRecord)) == 0;
        }
        if (!same)
        {
            state.SkipWithError("batch not read back");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ReadBatchFromCache)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Unit(benchmark::kMicrosecond);

// Storing a batch of queued events into a cache file, plain (first
// argument 0) or encrypted (1), the second argument events a pass, on the
// caller's thread as Flush does; every batch is read back and checked
// outside the timing.
void BM_SaveBatchToCache(benchmark::State& state)
{
    static CBenchApplication application;
    CBenchCache bench(state.range(0) != 0);
    if (!bench.Ready())
    {
        state.SkipWithError("no cache");
        return;
    }
    CLogCache& cache = bench.Cache();
    const unsigned int perPass = static_cast<unsigned int>(state.range(1));
    const std::vector<CLogEvent> events = BenchEvents(perPass);
    std::unique_ptr<CLogEvent[]> batch(new CLogEvent[perPass]);
    unsigned int stored = 0;
    for (auto _ : state)
    {
        cache.AddLog(events.data(), static_cast<unsigned int>(events.size()));
        if (cache.Flush(10000) != 1)
        {
            state.SkipWithError("batch not stored");
            break;
        }
        state.PauseTiming();
        unsigned int count = perPass;
        const int read = cache.GetLog(1, stored, batch.get(), count);
        const bool same = (read == 1 || read == -2) && count == perPass &&
                          memcmp(&batch[perPass - 1].Record(), &events[perPass - 1].Record(),
                                 sizeof(stLogEventRecord)) == 0;
        // Appended to, as the daemon's cache file is, up to a few MB.
        stored += perPass;
        if (stored >= 4000)
        {
            cache.DeleteFile(1);
            stored = 0;
        }
        state.ResumeTiming();
        if (!same)
        {
            state.SkipWithError("batch not read back as stored");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_SaveBatchToCache)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({1, 4000})
    ->Args({0, 20})
    ->Args({1, 20})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Packing a list of 1000 records into the body of message 5500.
template <class List> void BM_PackBatch(benchmark::State& state)
{
    static CBenchApplication application;
    List list;
    for (const CLogEvent& event : BenchEvents(1000))
    {
        CLogMdc record;
        event.ToLogMdc(record);
        list.AddLog(record);
    }
    for (auto _ : state)
    {
        CByteBuffer body;
        benchmark::DoNotOptimize(list.Pack(body));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK_TEMPLATE(BM_PackBatch, CSetLogListReq)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PackBatch, CDocumentLogListReq)->Unit(benchmark::kMicrosecond);

// A list built ahead as text written into the frame the sender keeps:
// what its send costs now before the transport. Not a baseline of the rows
// above, whose lists hold whole records and print them at the pack. Every
// frame is checked against the packed body.
void BM_PackBatchFrame(benchmark::State& state)
{
    static CBenchApplication application;
    const std::vector<CLogEvent> events = BenchEvents(1000);
    CSetLogListReq list;
    CSendLog::Build(events.data(), static_cast<unsigned int>(events.size()), list);
    CByteBuffer packed;
    list.Pack(packed);
    const std::string expected(reinterpret_cast<const char*>(packed.GetData()), packed.GetCount());
    CRequest frame;
    for (auto _ : state)
    {
        const int result = list.PackFrame(frame);
        state.PauseTiming();
        const bool same = result == 1 && FrameText(list) == expected;
        state.ResumeTiming();
        if (!same)
        {
            state.SkipWithError("frame differs from the packed body");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_PackBatchFrame)->Unit(benchmark::kMicrosecond);

// A loopback HTTP/1.1 server on a thread of its own: answers each request
// with "ok <body length>" on a connection it keeps.
class CListAnswerer
{
public:
    CListAnswerer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_listener, 64) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~CListAnswerer()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    CListAnswerer(const CListAnswerer&) = delete;
    CListAnswerer& operator=(const CListAnswerer&) = delete;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/audit"; }

private:
    static void Answer(int s)
    {
        std::string text;
        char buffer[65536];
        for (;;)
        {
            size_t end = std::string::npos;
            while ((end = text.find("\r\n\r\n")) == std::string::npos)
            {
                const ssize_t n = recv(s, buffer, sizeof(buffer), 0);
                if (n <= 0)
                {
                    return;
                }
                text.append(buffer, static_cast<size_t>(n));
            }
            const size_t at = text.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
            while (text.size() < end + 4 + length)
            {
                const ssize_t n = recv(s, buffer, sizeof(buffer), 0);
                if (n <= 0)
                {
                    return;
                }
                text.append(buffer, static_cast<size_t>(n));
            }
            text.erase(0, end + 4 + length);
            const std::string reply = "ok " + std::to_string(length);
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                       std::to_string(reply.size()) + "\r\n\r\n" + reply;
            if (send(s, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
            {
                return;
            }
        }
    }
    void Serve()
    {
        for (;;)
        {
            const int s = accept(m_listener, nullptr, nullptr);
            if (s < 0)
            {
                return;
            }
            Answer(s);
            close(s);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The sender's HTTP cost of one audit list of 64 KiB: on the client's kept
// handle (every list after the first), beside a new client per list (the
// first list, connection included). CPU is the sending thread's; every
// reply is checked.
void BM_HttpPostList(benchmark::State& state)
{
    CHttpClient::InitializeHttpLibrary();
    CListAnswerer server;
    const PString url = server.Url().c_str();
    const std::string body(64 * 1024, 'x');
    const std::string expected = "ok " + std::to_string(body.size());
    const CHttpClient::HeaderList headers = {{"MessageId", "5500"}, {"Content-Type", "text/xml"}};
    const bool kept = state.range(0) == 1;
    CHttpClient keptClient;
    for (auto _ : state)
    {
        std::unique_ptr<CHttpClient> fresh(kept ? nullptr : new CHttpClient());
        CHttpClient& client = kept ? keptClient : *fresh;
        PString reply;
        if (client.Post(url, headers, reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<unsigned int>(body.size()), reply, nullptr) != 1 ||
            expected != reply.c_str())
        {
            state.SkipWithError("list not answered");
            break;
        }
    }
    state.SetLabel(kept ? "kept handle" : "new client per list");
}
BENCHMARK(BM_HttpPostList)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The protect side: one audit record into the share under its semaphore.
void BM_ZavLogRecord(benchmark::State& state)
{
    stShare share(Key(2));
    auto* memory = static_cast<unsigned char*>(share.share->GetMemArea());
    const stLogShareHeader empty{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
    memcpy(memory, &empty, sizeof(empty));
    unsigned int n = 0;
    for (auto _ : state)
    {
        if (++n == 5000)
        {
            memcpy(memory, &empty, sizeof(empty));
            n = 0;
        }
        benchmark::DoNotOptimize(zavLogRecord(2, 2, 8, "alice", "ccn", 7, 1, n, "prod", 0, nullptr, 0,
                                              "10.1.1.1", {}, "item", memory, share.semaphore->GetHandle()));
    }
}
BENCHMARK(BM_ZavLogRecord);

// The baseline: the semaphore and a copy of the record's bytes, nothing else.
void BM_MemcpyUnderSemaphore(benchmark::State& state)
{
    stShare share(Key(3));
    auto* memory = static_cast<unsigned char*>(share.share->GetMemArea());
    stLogRecord record{};
    unsigned int n = 0;
    char msg[256];
    for (auto _ : state)
    {
        if (++n == 5000)
        {
            n = 0;
        }
        P_getSemaphore(share.semaphore->GetHandle(), msg);
        memcpy(memory + 16 + n * sizeof(record), &record, sizeof(record));
        P_releaseSemaphore(share.semaphore->GetHandle(), nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyUnderSemaphore);
} // namespace

BENCHMARK_MAIN();
