#include "clogshmhandler.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "auditpipeline.h"
#include "cblockprotocol.h"
#include "ccommunicationhandler.h"
#include "cfilesystem.h"
#include "clogapphandler.h"
#include "csharedmeminterface.h"
#include "cshmtovoidhandler.h"
#include "zavtesttempdir.h"
#include <functional>

namespace
{
// Keeps what it is handed, as the log controller does: all events of a call
// or, when it refuses one of the request numbers it is told to, none.
class CCollectingController : public CLogHandler
{
public:
    CCollectingController() : CLogHandler(nullptr) {}
    int Run() override { return 1; }
    int AddLog(const CLogEvent* events, unsigned int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (unsigned int i = 0; i < count; ++i)
        {
            if (events[i].Record().m_ui4RequestNumber == m_refuse)
            {
                return -16;
            }
        }
        ++m_calls;
        m_events.insert(m_events.end(), events, events + count);
        m_added.notify_all();
        return m_result;
    }
    // Waits until at least count events were handed: false after a minute.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_added.wait_for(lock, std::chrono::minutes(1), [&] { return m_events.size() >= count; });
    }
    int OnLogState(unsigned int, unsigned int) override { return 1; }
    int FlushLogs(unsigned int) override
    {
        if (m_onFlush)
        {
            m_onFlush();
        }
        return m_flushResult;
    }
    std::function<void()> m_onFlush;
    int m_flushResult = 1;
    std::vector<CLogEvent> m_events;
    // Calls that took events.
    unsigned int m_calls = 0;
    std::mutex m_mutex;
    std::condition_variable m_added;
    unsigned int m_refuse = 0xFFFFFFFF;
    int m_result = 1;
};

// A reader whose stop can be asked for from inside its own pass.
class CTestReader : public CLogShmHandler
{
public:
    using CLogShmHandler::CLogShmHandler;
    void AskStop() { RequestStop(); }
};

class CLogShmHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AuditApplication();
        RemoveTestIpcObjects(3);
        m_share = std::make_unique<CTestLogShare>(TestIpcKey(3));
        ASSERT_EQ(1, m_share->Result());
        CSharedMem* segment = nullptr;
        m_share->Ipc().GetSharedMemoryObject(CApplicationIpc::eLog, segment);
        m_memory = static_cast<unsigned char*>(segment->GetMemArea());
        MakeReader();
        const stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        memcpy(m_memory, &header, sizeof(header));
    }
    void MakeReader()
    {
        m_reader.reset();
        CSharedMem* segment = nullptr;
        CSemaphore* semaphore = nullptr;
        m_share->Ipc().GetSharedMemoryObject(CApplicationIpc::eLog, segment);
        m_share->Ipc().GetSemaphoreObject(CApplicationIpc::eLog, semaphore);
        auto* transport = new CSharedMemInterface(segment);
        ASSERT_EQ(1, transport->Create());
        ASSERT_EQ(1, transport->Connect());
        m_reader = std::make_unique<CTestReader>(
            nullptr, &m_controller, new CCommunicationHandler(nullptr, transport, new CBlockProtocol()),
            semaphore, "9.1", "zavsrv");
        ASSERT_EQ(1, m_reader->Initialize(60, 1000, 1));
        m_reader->SetErrorDirectory(m_dir.Path().c_str());
    }
    void TearDown() override
    {
        zavSetLogRetryObserver(nullptr, nullptr);
        zavSetLogRetryPause(60, 10);
        m_reader.reset();
        m_share.reset();
        RemoveTestIpcObjects(3);
    }
    stLogShareHeader Header() const
    {
        stLogShareHeader h;
        memcpy(&h, m_memory, sizeof(h));
        return h;
    }
    void SetHeader(uint32_t count, uint32_t bytes)
    {
        const stLogShareHeader h{g_ui4LogHeaderId, g_ui4LogHeaderVersion, count, bytes};
        memcpy(m_memory, &h, sizeof(h));
    }
    stLogRecord* RecordAt(unsigned int n) { return reinterpret_cast<stLogRecord*>(m_memory + 16 + n * 672); }
    // A connection of its own over the fixture's share.
    CCommunicationHandler* NewConnection()
    {
        CSharedMem* segment = nullptr;
        m_share->Ipc().GetSharedMemoryObject(CApplicationIpc::eLog, segment);
        auto* transport = new CSharedMemInterface(segment);
        EXPECT_EQ(1, transport->Create());
        return new CCommunicationHandler(nullptr, transport, new CBlockProtocol());
    }
    CSemaphore* Semaphore()
    {
        CSemaphore* semaphore = nullptr;
        m_share->Ipc().GetSemaphoreObject(CApplicationIpc::eLog, semaphore);
        return semaphore;
    }
    // A reader of its own over the fixture's share, as a restarted daemon has.
    std::unique_ptr<CTestReader> NewReader()
    {
        auto reader = std::make_unique<CTestReader>(nullptr, &m_controller, NewConnection(), Semaphore(),
                                                    "9.1", "zavsrv");
        EXPECT_EQ(1, reader->Initialize(60, 1000, 1));
        reader->SetErrorDirectory(m_dir.Path().c_str());
        return reader;
    }
    // Writes records until the share takes no more.
    void Fill()
    {
        zavSetLogRetryPause(0, 0);
        for (unsigned int n = 1; m_share->Write(n) == 1; ++n)
        {
        }
        zavSetLogRetryPause(60, 10);
    }
    size_t ErrorFiles() const
    {
        std::deque<PString> names;
        CFileSystem::ListFiles(m_dir.Path().c_str(), names, ".err");
        return names.size();
    }

    CZavTestTempDir m_dir;
    std::unique_ptr<CTestLogShare> m_share;
    unsigned char* m_memory = nullptr;
    CCollectingController m_controller;
    std::unique_ptr<CTestReader> m_reader;
};
} // namespace

TEST_F(CLogShmHandlerTest, HandsOnEveryRecordAndEmptiesTheShare)
{
    m_share->WriteRange(1, 3);
    EXPECT_TRUE(m_reader->ExistsLogs());
    ASSERT_EQ(1, m_reader->Pass());
    ASSERT_EQ(3u, m_controller.m_events.size());
    // In one call: a cache stores the batch whole or not at all.
    EXPECT_EQ(1u, m_controller.m_calls);
    EXPECT_EQ(2u, m_controller.m_events[2].Record().m_ui4EventType);
    EXPECT_STREQ("store1", m_controller.m_events[0].Record().m_szDataStore);
    EXPECT_EQ(15910u, m_controller.m_events[0].Record().m_ui4ServerPort);
    const stLogShareHeader h = Header();
    EXPECT_EQ(0xFFFFFFFFu, h.m_ui4Id);
    EXPECT_EQ(1u, h.m_ui4Version);
    EXPECT_EQ(0u, h.m_ui4Count);
    EXPECT_EQ(0u, h.m_ui4Bytes);
    EXPECT_FALSE(m_reader->ExistsLogs());
}

// The share is the records' only copy until the controller has stored them:
// a reader that ends before leaves them for the next. Records written while
// a batch is stored stay, in order, for the next pass.
TEST_F(CLogShmHandlerTest, RecordsLeaveTheShareOnlyOnceStored)
{
    m_share->WriteRange(1, 3);
    unsigned int heldWhileStoring = 0;
    m_controller.m_onFlush = [&]
    {
        heldWhileStoring = Header().m_ui4Count;
        m_share->WriteRange(4, 5);
    };
    ASSERT_EQ(1, m_reader->Pass());
    EXPECT_EQ(3u, heldWhileStoring);
    ASSERT_EQ(3u, m_controller.m_events.size());
    ASSERT_EQ(2u, Header().m_ui4Count);
    EXPECT_EQ(2u * 672u, Header().m_ui4Bytes);
    EXPECT_EQ(4u, RecordAt(0)->m_ui4RequestNumber);
    EXPECT_EQ(5u, RecordAt(1)->m_ui4RequestNumber);

    m_controller.m_onFlush = nullptr;
    ASSERT_EQ(1, m_reader->Pass());
    ASSERT_EQ(5u, m_controller.m_events.size());
    for (unsigned int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(i + 1, m_controller.m_events[i].Record().m_ui4RequestNumber);
    }
    EXPECT_EQ(0u, Header().m_ui4Count);
    EXPECT_EQ(0u, Header().m_ui4Bytes);
}

// Records the controller cannot store (a full disk), also while logging is
// stopped, stay in the share and are handed on once; when storing works
// again they leave it, and those written meanwhile follow in order.
TEST_F(CLogShmHandlerTest, RecordsThatCannotBeStoredStayInTheShare)
{
    for (const unsigned int state : {0u, 2u})
    {
        SCOPED_TRACE(state);
        m_reader->SetLogState(state);
        m_controller.m_events.clear();
        m_controller.m_flushResult = -4;
        m_share->WriteRange(1, 3);
        EXPECT_EQ(-4, m_reader->Pass());
        m_share->WriteRange(4, 4);
        EXPECT_EQ(-4, m_reader->Pass());
        EXPECT_EQ(3u, m_controller.m_events.size());
        EXPECT_EQ(4u, Header().m_ui4Count);
        EXPECT_EQ(3u, m_reader->GetHandedCount());

        m_controller.m_flushResult = 1;
        ASSERT_EQ(1, m_reader->Pass());
        EXPECT_EQ(1u, Header().m_ui4Count);
        EXPECT_EQ(4u, RecordAt(0)->m_ui4RequestNumber);
        ASSERT_EQ(1, m_reader->Pass());
        EXPECT_EQ(0u, Header().m_ui4Count);
        ASSERT_EQ(4u, m_controller.m_events.size());
        for (unsigned int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(i + 1, m_controller.m_events[i].Record().m_ui4RequestNumber);
        }
    }
}

// The stop stores what the share holds, records written during the last
// pass included, instead of leaving them for the next start; records that
// cannot be stored stay in the share, handed on once.
TEST_F(CLogShmHandlerTest, StopStoresWhatTheShareHolds)
{
    for (const int flushResult : {1, -4})
    {
        SCOPED_TRACE(flushResult);
        MakeReader();
        SetHeader(0, 0);
        m_controller.m_events.clear();
        m_controller.m_flushResult = flushResult;
        m_share->WriteRange(1, 3);
        bool first = true;
        m_controller.m_onFlush = [&]
        {
            if (first)
            {
                first = false;
                m_share->WriteRange(4, 5);
                m_reader->AskStop();
            }
        };
        ASSERT_EQ(1, m_reader->Create());
        ASSERT_EQ(1, m_reader->Stop());
        m_controller.m_onFlush = nullptr;
        const unsigned int stored = flushResult == 1 ? 5 : 3;
        ASSERT_EQ(stored, m_controller.m_events.size());
        for (unsigned int i = 0; i < stored; ++i)
        {
            EXPECT_EQ(i + 1, m_controller.m_events[i].Record().m_ui4RequestNumber);
        }
        EXPECT_EQ(flushResult == 1 ? 0u : 5u, Header().m_ui4Count);
    }
}

TEST_F(CLogShmHandlerTest, DuplicatesOfFilteredRecordsAreDropped)
{
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(1, zavLogRecordEx(13, 2, 8, "u", "ccn", 5, 1, 42, 0, nullptr, 0, "", "", {}, "", m_memory));
    }
    ASSERT_EQ(1, zavLogRecordEx(2, 2, 8, "u", "ccn", 5, 1, 42, 0, nullptr, 0, "", "", {}, "", m_memory));
    ASSERT_EQ(1, m_reader->Pass());
    EXPECT_EQ(2u, m_controller.m_events.size()); // vendor 2 is not filtered
}

TEST_F(CLogShmHandlerTest, BadBatchesAndRecordsAreKeptAsideNotRepeated)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        size_t handedOn;
    } cases[] = {
        {"record size 670", [&] { SetHeader(3, 2010); }, 0},
        {"byte total beyond the share", [&] { SetHeader(10000, 10000 * 672); }, 0},
        {"row id above 20 bytes",
         [&]
         {
             m_share->WriteRange(1, 3);
             RecordAt(1)->m_ui4RowIdLength = 21;
         },
         2},
        {"a record the controller refuses",
         [&]
         {
             m_share->WriteRange(1, 3);
             m_controller.m_refuse = 3;
         },
         2},
        {"a time the clock cannot convert",
         [&]
         {
             m_share->WriteRange(1, 3);
             RecordAt(2)->m_i8Seconds = 0x7FFFFFFFFFFFFFFF;
         },
         2},
    };
    size_t errors = 0;
    for (Case& c : cases)
    {
        m_controller.m_events.clear();
        m_controller.m_refuse = 0xFFFFFFFF;
        SetHeader(0, 0);
        c.prepare();
        m_reader->Pass();
        EXPECT_EQ(c.handedOn, m_controller.m_events.size()) << c.name;
        EXPECT_EQ(0u, Header().m_ui4Count) << c.name;
        EXPECT_GT(ErrorFiles(), errors) << c.name;
        errors = ErrorFiles();
        // Nothing comes back in a later pass.
        m_controller.m_events.clear();
        m_reader->Pass();
        EXPECT_TRUE(m_controller.m_events.empty()) << c.name;
    }
}

TEST_F(CLogShmHandlerTest, DiscardingReaderEmptiesTheShare)
{
    CShmToVoidHandler discard(nullptr, NewConnection(), Semaphore());
    m_share->WriteRange(1, 5);
    ASSERT_EQ(1, discard.Pass());
    EXPECT_EQ(0u, Header().m_ui4Count);
    EXPECT_EQ(5u, discard.GetDiscarded());
}

// Signals the first pause of a writer that waits for room.
struct stFirstPause
{
    std::promise<void> m_paused;
    std::atomic<bool> m_bSet{false};
    static void Observe(void* context)
    {
        auto* self = static_cast<stFirstPause*>(context);
        if (!self->m_bSet.exchange(true))
        {
            self->m_paused.set_value();
        }
    }
};

// One record written into a full share by a thread of this process or by a
// child process, which reports through a pipe: 'p' when it pauses for room,
// then '1' (or '0') once the write returned.
class CWaitingWriter
{
public:
    CWaitingWriter(CTestLogShare& share, bool otherProcess)
    {
        if (pipe(m_fds) != 0)
        {
            return;
        }
        zavSetLogRetryObserver(&CWaitingWriter::Observe, &m_fds[1]);
        const auto body = [this, &share] { Put(m_fds[1], share.Write(1000000) == 1 ? '1' : '0'); };
        if (!otherProcess)
        {
            m_thread = std::thread(body);
            return;
        }
        m_child = fork();
        if (m_child == 0)
        {
            body();
            _exit(0);
        }
    }
    ~CWaitingWriter()
    {
        if (m_child > 0)
        {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        zavSetLogRetryObserver(nullptr, nullptr);
        close(m_fds[0]);
        close(m_fds[1]);
    }
    // The writer's next report within 30 s; 0 when none came.
    char Next()
    {
        pollfd ready{m_fds[0], POLLIN, 0};
        char c = 0;
        return poll(&ready, 1, 30000) == 1 && read(m_fds[0], &c, 1) == 1 ? c : 0;
    }

private:
    static void Put(int fd, char c)
    {
        if (write(fd, &c, 1) != 1)
        {
            ADD_FAILURE() << "writer report lost";
        }
    }
    static void Observe(void* fd) { Put(*static_cast<int*>(fd), 'p'); }

    int m_fds[2] = {-1, -1};
    pid_t m_child = -1;
    std::thread m_thread;
};

// A writer that found the share full, in this process or another, goes on as
// soon as a reader takes the records out, not when its pause (a minute
// here) is over.
TEST_F(CLogShmHandlerTest, WriterWaitingForRoomIsWokenWhenTheShareEmpties)
{
    CShmToVoidHandler discard(nullptr, NewConnection(), Semaphore());
    const struct
    {
        const char* name;
        std::function<int()> pass;
    } readers[] = {{"reader to file", [&] { return m_reader->Pass(); }},
                   {"discarding reader", [&] { return discard.Pass(); }}};
    for (const auto& reader : readers)
    {
        for (const bool otherProcess : {false, true})
        {
            SCOPED_TRACE(std::string(reader.name) + (otherProcess ? ", writer in another process" : ""));
            Fill();
            zavSetLogRetryPause(60000, 0);
            {
                CWaitingWriter writer(*m_share, otherProcess);
                ASSERT_EQ('p', writer.Next());
                EXPECT_EQ(1, reader.pass());
                EXPECT_EQ('1', writer.Next());
            }
            ASSERT_EQ(1u, Header().m_ui4Count);
            EXPECT_EQ(1000000u, RecordAt(0)->m_ui4RequestNumber);
            SetHeader(0, 0);
        }
    }
}

// Writers of several threads fill the share again and again while the
// reader runs, is stopped and another one takes over: every record arrives
// once, and each writer's in the order written. Writers through the
// process's hold meet a reader that borrows it.
class CLogShmHandlerWritersTest : public CLogShmHandlerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CLogShmHandlerWritersTest, RecordsOfEveryWriterArriveOnceInOrderAcrossAFullShareAndARestart)
{
    const bool throughHold = GetParam();
    constexpr unsigned int kWriters = 4;
    constexpr unsigned int kEach = 4000;
    // A writer's request numbers start at its own multiple of this.
    constexpr unsigned int kStride = 1u << 24;
    ASSERT_EQ(1, m_reader->Create());
    std::vector<std::thread> writers;
    std::vector<unsigned int> written(kWriters, 0);
    std::atomic<int> failures{0};
    stFirstPause pause;
    for (unsigned int w = 0; w < kWriters; ++w)
    {
        writers.emplace_back(
            [&, w]
            {
                const std::string user = "writer" + std::to_string(w);
                // Past kEach until one of them waited for room while no
                // reader ran, however much the stopping reader took.
                for (unsigned int i = 0; i < kEach || !pause.m_bSet.load(); ++i)
                {
                    const unsigned int number = w * kStride + i;
                    const int rc = throughHold ? m_share->WriteThroughHold(number, user.c_str())
                                               : m_share->Write(number, user.c_str());
                    failures += rc == 1 ? 0 : 1;
                    written[w] = i + 1;
                }
            });
    }
    ASSERT_TRUE(m_controller.WaitFor(kWriters * kEach / 4));
    ASSERT_EQ(1, m_reader->Stop());
    m_reader.reset();
    // The writers fill the share while no reader runs, then wait for room.
    std::future<void> paused = pause.m_paused.get_future();
    zavSetLogRetryObserver(&stFirstPause::Observe, &pause);
    EXPECT_EQ(std::future_status::ready, paused.wait_for(std::chrono::seconds(30)));
    zavSetLogRetryObserver(nullptr, nullptr);
    m_reader = NewReader();
    ASSERT_EQ(1, m_reader->Create());
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    unsigned int total = 0;
    for (const unsigned int n : written)
    {
        total += n;
    }
    ASSERT_TRUE(m_controller.WaitFor(total));
    EXPECT_EQ(0, failures.load());
    ASSERT_EQ(1, m_reader->Stop());
    std::lock_guard<std::mutex> lock(m_controller.m_mutex);
    EXPECT_EQ(total, m_controller.m_events.size());
    std::map<std::string, unsigned int> next;
    for (const CLogEvent& event : m_controller.m_events)
    {
        const stLogEventRecord& r = event.Record();
        const unsigned int writer = r.m_ui4RequestNumber / kStride;
        ASSERT_LT(writer, kWriters);
        ASSERT_EQ("writer" + std::to_string(writer), std::string(r.m_szUser));
        ASSERT_EQ(writer * kStride + next[r.m_szUser]++, r.m_ui4RequestNumber) << r.m_szUser;
    }
    EXPECT_EQ(1, ZavReturnLogUnit(Semaphore()->GetHandle()));
}

INSTANTIATE_TEST_SUITE_P(Writers, CLogShmHandlerWritersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "ThroughTheHold" : "UnderTheSemaphore"; });

TEST(CLogAppHandlerTest, DiskStateEvents)
{
    AuditApplication();
    struct Case
    {
        unsigned int from;
        unsigned int to;
        std::vector<std::pair<unsigned int, const char*>> events;
    } cases[] = {
        {0,
         3,
         {{141, "Low disk space warning on host: host1"},
          {140, "Logging stopped, low disk space in log directory on host: host1"}}},
        {3, 0, {{141, "Disk space restored on host: host1"}}},
        {2, 0, {}},
        {1, 3, {{140, "Logging stopped, low disk space in log directory on host: host1"}}},
        {0, 1, {{141, "Low disk space warning on host: host1"}}},
    };
    for (const Case& c : cases)
    {
        CCollectingController controller;
        CLogAppHandler handler(nullptr, &controller, "9.1", "zavsrv");
        handler.SetLogState(c.from);
        controller.m_events.clear();
        EXPECT_EQ(1, handler.SetLogState(c.to));
        ASSERT_EQ(c.events.size(), controller.m_events.size()) << c.from << "->" << c.to;
        for (size_t i = 0; i < c.events.size(); ++i)
        {
            const stLogEventRecord& r = controller.m_events[i].Record();
            EXPECT_EQ(c.events[i].first, r.m_ui4ReturnCode);
            EXPECT_STREQ(c.events[i].second, r.m_szDescription);
            EXPECT_STREQ("All", r.m_szPolicyName);
            EXPECT_STREQ("zavsrv", r.m_szProductId);
        }
    }
}

TEST(CLogAppHandlerTest, LoginsAndImportedLists)
{
    AuditApplication();
    CCollectingController controller;
    CLogAppHandler handler(nullptr, &controller, "9.1", "zavsrv");
    EXPECT_EQ(1, handler.SavePolicyLog(144, "", "admin", "Administration: User admin logged in", "10.2.2.2"));
    EXPECT_EQ(1, handler.SavePolicyLog(145, "", "eve", "Administration: User eve failed", "10.2.2.3"));
    ASSERT_EQ(2u, controller.m_events.size());
    EXPECT_EQ(144u, controller.m_events[0].Record().m_ui4ReturnCode);
    EXPECT_EQ(145u, controller.m_events[1].Record().m_ui4ReturnCode);
    EXPECT_EQ(1u, controller.m_events[1].Record().m_ui4DataAccess);
    EXPECT_STREQ("10.2.2.3", controller.m_events[1].Record().m_szUserIp);
    EXPECT_STREQ("10.0.0.9", controller.m_events[1].Record().m_szServerIp);
    handler.SetLogState(2);
    controller.m_events.clear();
    EXPECT_EQ(1, handler.SavePolicyLog(144, "", "admin", "x", "1.1.1.1"));
    EXPECT_TRUE(controller.m_events.empty());
    EXPECT_EQ(0, handler.AddEvents({}));
    std::deque<CLogEvent> three(3);
    three[1].Record().m_ui4RequestNumber = 5;
    controller.m_refuse = 5;
    controller.m_events.clear();
    EXPECT_EQ(-16, handler.AddEvents(three));
    EXPECT_EQ(1u, controller.m_events.size());

    CZavTestTempDir dir;
    EXPECT_EQ(-8, handler.AddLogsFromFile((dir / "missing.xml").c_str()));
    EXPECT_STREQ("Log file not found ", handler.GetErrorText().substr(0, 19).c_str());
    const std::string other = dir.Write("other.xml", "<message><nolist/></message>");
    EXPECT_NE(1, handler.AddLogsFromFile(other.c_str()));
    EXPECT_NE(std::string::npos, std::string(handler.GetErrorText().c_str()).find("Invalid log file"));
}

// Between passes the reader gathers records, but never while the share is a
// quarter full or longer than the gathering time.
TEST(CLogShmHandlerGatherTest, PausesOnlyWhileTheShareHasRoom)
{
    const unsigned int quarter = CLogShmHandler::m_ui4ShareSize / 4;
    const unsigned int step = CLogShmHandler::m_ui4GatherStepMs;
    const unsigned int most = CLogShmHandler::m_ui4GatherMs;
    struct Case
    {
        unsigned int held;
        unsigned int waited;
        unsigned int pause;
    } cases[] = {
        {0, 0, step}, {quarter - 1, most - step, step}, {quarter, 0, 0}, {4 * quarter, 0, 0}, {0, most, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.pause, CLogShmHandler::GatherPause(c.held, c.waited)) << c.held << " " << c.waited;
    }
}
