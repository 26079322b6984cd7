#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipckeys.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavlogwriter.h"

namespace
{
constexpr int kMaxWriters = 8;

// What a reader in another process reports through the shared mapping.
struct stReaderReport
{
    std::atomic<int> m_drains;
    std::atomic<int> m_bad;
    uint32_t m_next[kMaxWriters]; // the next request number of each writer
};

// A log share in memory shared with forked children, with its one-unit
// semaphore.
class LogWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        void* map = mmap(nullptr, ZAV_LOG_SHM_SIZE + sizeof(stReaderReport), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, map);
        share = static_cast<unsigned char*>(map);
        report = new (share + ZAV_LOG_SHM_SIZE) stReaderReport();
        SetHeader(0, 0);
        unsigned int perm = 0600;
        long long group = -1;
        ASSERT_EQ(1, P_createSemaphore(&sem, TestIpcKey(80), 1, &perm, &group, nullptr));
    }
    void TearDown() override
    {
        ZavReturnLogUnit(&sem);
        P_destroySemaphore(&sem, nullptr);
        if (share != nullptr)
            munmap(share, ZAV_LOG_SHM_SIZE + sizeof(stReaderReport));
    }

    void SetHeader(uint32_t count, uint32_t bytes)
    {
        const stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, count, bytes};
        std::memcpy(share, &header, sizeof(header));
    }
    stLogShareHeader Header() const
    {
        stLogShareHeader h;
        std::memcpy(&h, share, sizeof(h));
        return h;
    }
    int Units()
    {
        int units = -1;
        P_getSemaphoreValue(&sem, &units, nullptr);
        return units;
    }
    static stLogRecord Record(int writer, unsigned int number)
    {
        stLogRecord record;
        const std::string user = "writer" + std::to_string(writer);
        EXPECT_EQ(1, zavMakeLogRecord(&record, 1, 2, 6, user.c_str(), "de", 0, 1, number, 0, nullptr, 0, "p",
                                      "", {}, ""));
        return record;
    }
    // Checks the share's records against each writer's next request number
    // and empties it; false at the first record that is not whole or not
    // next. No allocation: a forked child runs it.
    static bool TakeRecords(unsigned char* share, uint32_t* next)
    {
        stLogShareHeader h;
        std::memcpy(&h, share, sizeof(h));
        if (h.m_ui4Bytes != h.m_ui4Count * ZAV_LOG_RECORD_SIZE)
            return false;
        for (uint32_t i = 0; i < h.m_ui4Count; ++i)
        {
            stLogRecord r;
            std::memcpy(&r, share + ZAV_LOG_HEADER_SIZE + i * ZAV_LOG_RECORD_SIZE, sizeof(r));
            const int writer = r.m_szUserName[6] - '0';
            if (std::memcmp(r.m_szUserName, "writer", 6) != 0 || r.m_szUserName[7] != 0 || writer < 0 ||
                writer >= kMaxWriters || std::memcmp(r.m_szDataElement, "de", 3) != 0 ||
                r.m_ui4RequestNumber != next[writer])
                return false;
            ++next[writer];
        }
        h.m_ui4Count = 0;
        h.m_ui4Bytes = 0;
        std::memcpy(share, &h, sizeof(h));
        return true;
    }

    unsigned char* share = nullptr;
    stReaderReport* report = nullptr;
    stP_SEMAPHORE sem{-1, 0};
};

// Threads that write at once each get a place of their own: every record is
// in the share whole, once, and each thread's records in its order.
TEST_F(LogWriterTest, RecordsOfManyThreadsLandWholeAndInEachThreadsOrder)
{
    constexpr unsigned int kEach = 500;
    std::vector<std::thread> threads;
    std::vector<int> failures(kMaxWriters, 0);
    for (int t = 0; t < kMaxWriters; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (unsigned int n = 0; n < kEach; ++n)
                    if (ZavWriteLogRecord(Record(t, n), share, &sem) != 1)
                        ++failures[t];
            });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kMaxWriters; ++t)
        EXPECT_EQ(0, failures[t]) << t;
    EXPECT_EQ(kMaxWriters * kEach, Header().m_ui4Count);
    uint32_t next[kMaxWriters] = {};
    ASSERT_EQ(1, ZavReturnLogUnit(&sem));
    EXPECT_TRUE(TakeRecords(share, next));
    for (int t = 0; t < kMaxWriters; ++t)
        EXPECT_EQ(kEach, next[t]) << t;
}

// What the share's header says decides the answer; nothing is written past
// it, and the unit can be had back afterwards.
TEST_F(LogWriterTest, FullOrDamagedShareIsAnswered)
{
    const uint32_t room = (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;
    struct stCase
    {
        uint32_t count;
        uint32_t bytes;
        int rc;
    };
    const stCase cases[] = {
        {room - 1, (room - 1) * ZAV_LOG_RECORD_SIZE, 1},
        {room, room * ZAV_LOG_RECORD_SIZE, -16},
        {3, 3 * ZAV_LOG_RECORD_SIZE + 1, -43},
        {1u << 30, 0, -43},
    };
    for (const stCase& c : cases)
    {
        SetHeader(c.count, c.bytes);
        EXPECT_EQ(c.rc, ZavWriteLogRecord(Record(1, 1), share, &sem)) << c.count;
        const stLogShareHeader after = Header();
        EXPECT_EQ(c.rc == 1 ? c.count + 1 : c.count, after.m_ui4Count);
        EXPECT_EQ(c.rc == 1 ? c.bytes + ZAV_LOG_RECORD_SIZE : c.bytes, after.m_ui4Bytes);
        ASSERT_EQ(1, ZavReturnLogUnit(&sem));
        EXPECT_FALSE(ZavHoldsLogUnit(&sem));
        EXPECT_EQ(1, Units());
    }
}

// A reader in another process empties the share again and again while the
// writers of this process never pause: it gets the unit each time, and no
// record is lost, doubled or torn across its drains.
TEST_F(LogWriterTest, OutsideReaderGetsTheUnitWhileWritersKeepWriting)
{
    constexpr int kWriters = 6;
    constexpr int kDrains = 40;
    int go[2];
    ASSERT_EQ(0, pipe(go));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        char byte = 0;
        bool ok = read(go[0], &byte, 1) == 1;
        for (int d = 0; ok && d < kDrains; ++d)
        {
            ok = P_getSemaphore(&sem, nullptr) == 1;
            if (!ok)
                break;
            ok = TakeRecords(share, report->m_next);
            P_releaseSemaphore(&sem, nullptr);
            report->m_drains.fetch_add(1);
        }
        report->m_bad.store(ok ? 0 : 1);
        report->m_drains.store(kDrains);
        _exit(0);
    }
    close(go[0]);
    std::atomic<int> failures{0};
    std::vector<unsigned int> written(kWriters, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back(
            [&, t]
            {
                unsigned int n = 0;
                while (report->m_drains.load() < kDrains)
                {
                    const int rc = ZavWriteLogRecord(Record(t, n), share, &sem);
                    if (rc == 1)
                        ++n;
                    else if (rc == -16)
                        std::this_thread::yield();
                    else
                        ++failures;
                }
                written[t] = n;
            });
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    for (std::thread& thread : threads)
        thread.join();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, report->m_bad.load());
    EXPECT_EQ(0, failures.load());
    ASSERT_EQ(1, ZavReturnLogUnit(&sem));
    EXPECT_TRUE(TakeRecords(share, report->m_next));
    for (int t = 0; t < kWriters; ++t)
        EXPECT_EQ(written[t], report->m_next[t]) << t;
}

// A thread inside the process's lease of another set (the policy set) takes
// the log unit the plain way, as the trusted-application record and the
// full-share retry do, while the writers keep the unit and another process
// waits for the whole policy set. The writers' unit is handed to it without
// the policy set's readers having to leave first.
TEST_F(LogWriterTest, ReaderOfAnotherLeasedSetGetsTheLogUnitWhileAWriterWaitsForThatSet)
{
    stP_SEMAPHORE policy{-1, 0};
    unsigned int perm = 0600;
    long long group = -1;
    ASSERT_EQ(1, P_createSemaphore(&policy, TestIpcKey(81), 4, &perm, &group, nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    constexpr int kWriters = 2;
    // Nobody empties the share here: the writers leave room for one record.
    constexpr unsigned int kEach =
        (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE / kWriters - 1;
    std::vector<unsigned int> written(kWriters, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back(
            [&, t]
            {
                unsigned int n = 0;
                while (!stop.load() && n < kEach)
                {
                    if (ZavWriteLogRecord(Record(t, n), share, &sem) == 1)
                        ++n;
                    else
                        ++failures;
                }
                written[t] = n;
            });

    ASSERT_EQ(1, P_getSharedSemaphore(&policy, nullptr));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        struct sembuf all = {0, -4, SEM_UNDO};
        _exit(semop(policy.m_i4Id, &all, 1) == 0 ? 0 : 1);
    }
    int waiting = 0;
    while (P_getSemaphoreWaiters(&policy, &waiting, nullptr) == 1 && waiting == 0)
        std::this_thread::yield();
    EXPECT_EQ(1, zavLogPreparedRecord(Record(5, 0), share, &sem));
    EXPECT_EQ(1, P_releaseSharedSemaphore(&policy, nullptr));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(0, failures.load());
    ASSERT_EQ(1, ZavReturnLogUnit(&sem));
    uint32_t next[kMaxWriters] = {};
    EXPECT_TRUE(TakeRecords(share, next));
    for (int t = 0; t < kWriters; ++t)
        EXPECT_EQ(written[t], next[t]) << t;
    EXPECT_EQ(1u, next[5]);
    P_destroySemaphore(&policy, nullptr);
}

// The unit is taken by this thread's hand (as an outside writer would hold
// it), so a writer waits for it in the kernel and is cancelled there. The
// cancellation waits until its record is written, and nothing stays locked
// behind it: the next record goes in and the unit can be had back.
TEST_F(LogWriterTest, WriterCancelledWhileWaitingForTheUnitLeavesNothingTaken)
{
    ASSERT_EQ(1, P_getSemaphore(&sem, nullptr));
    struct stArgs
    {
        unsigned char* share;
        stP_SEMAPHORE* sem;
        stLogRecord record;
        int rc;
    } args{share, &sem, Record(2, 7), 0};
    pthread_t writer;
    ASSERT_EQ(0, pthread_create(
                     &writer, nullptr,
                     [](void* p) -> void*
                     {
                         auto* a = static_cast<stArgs*>(p);
                         a->rc = ZavWriteLogRecord(a->record, a->share, a->sem);
                         pthread_testcancel();
                         return nullptr;
                     },
                     &args));
    int waiting = 0;
    while (P_getSemaphoreWaiters(&sem, &waiting, nullptr) == 1 && waiting == 0)
        std::this_thread::yield();
    ASSERT_EQ(1, waiting);
    ASSERT_EQ(0, pthread_cancel(writer));
    ASSERT_EQ(1, P_releaseSemaphore(&sem, nullptr));
    void* result = nullptr;
    ASSERT_EQ(0, pthread_join(writer, &result));
    EXPECT_EQ(PTHREAD_CANCELED, result);
    EXPECT_EQ(1, args.rc);
    EXPECT_EQ(1, ZavWriteLogRecord(Record(2, 8), share, &sem));
    ASSERT_EQ(1, ZavReturnLogUnit(&sem));
    EXPECT_EQ(1, Units());
    uint32_t next[kMaxWriters] = {0, 0, 7};
    EXPECT_TRUE(TakeRecords(share, next));
    EXPECT_EQ(9u, next[2]);
}

// A process killed while its writers hold the unit gives it back: the
// kernel undoes the take. So does one killed while its reader borrows the
// writers' hold, and the records stay in the share.
TEST_F(LogWriterTest, WriterProcessKilledWhileHoldingTheUnitGivesItBack)
{
    for (const bool borrowing : {false, true})
    {
        SCOPED_TRACE(borrowing ? "its reader borrows the hold" : "its writers hold the unit");
        SetHeader(0, 0);
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0)
        {
            bool ok = ZavWriteLogRecord(Record(3, 0), share, &sem) == 1;
            if (borrowing)
                ok = ok && ZavTakeLogShare(&sem, nullptr) == 1;
            const char byte = ok && ZavHoldsLogUnit(&sem) ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1));
        close(ready[0]);
        EXPECT_EQ('y', byte);
        ASSERT_EQ(0, kill(child, SIGKILL));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_EQ(1, Units());
        uint32_t next[kMaxWriters] = {};
        EXPECT_TRUE(TakeRecords(share, next));
        EXPECT_EQ(1u, next[3]);
    }
}
} // namespace

namespace
{
// Writers that come while one of them waits in the kernel for the unit,
// which an outside holder has: given back, every record goes in, in each
// thread's order; the set removed instead, each writer ends with the
// failure and nothing is held.
TEST_F(LogWriterTest, WritersBehindATakeAllEndOnceTheUnitComesOrTheSetGoes)
{
    for (const bool removed : {false, true})
    {
        SCOPED_TRACE(removed ? "set removed" : "unit given back");
        if (removed)
        {
            unsigned int perm = 0600;
            long long group = -1;
            ASSERT_EQ(1, P_createSemaphore(&sem, TestIpcKey(81), 1, &perm, &group, nullptr));
        }
        SetHeader(0, 0);
        ASSERT_EQ(1, P_getSemaphore(&sem, nullptr));
        // The writers' own copy: the removal below rewrites sem.
        stP_SEMAPHORE set = sem;
        constexpr int kWriters = 6;
        int rc[kWriters] = {};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
        {
            writers.emplace_back(
                [&, w]
                {
                    rc[w] = ZavWriteLogRecord(Record(w, 1), share, &set);
                    if (rc[w] == 1)
                        rc[w] = ZavWriteLogRecord(Record(w, 2), share, &set);
                });
        }
        int waiting = 0;
        while (P_getSemaphoreWaiters(&sem, &waiting, nullptr) == 1 && waiting == 0)
            std::this_thread::yield();
        ASSERT_EQ(1, waiting);
        if (removed)
        {
            ASSERT_EQ(1, P_destroySemaphore(&sem, nullptr));
        }
        else
        {
            ASSERT_EQ(1, P_releaseSemaphore(&sem, nullptr));
        }
        for (std::thread& writer : writers)
            writer.join();
        if (removed)
        {
            EXPECT_FALSE(ZavHoldsLogUnit(&set));
        }
        uint32_t next[kMaxWriters] = {1, 1, 1, 1, 1, 1};
        EXPECT_TRUE(TakeRecords(share, next));
        for (int w = 0; w < kWriters; ++w)
        {
            EXPECT_EQ(removed ? 0 : 1, rc[w] == 1 ? 1 : 0) << "writer " << w;
            EXPECT_EQ(removed ? 1u : 3u, next[w]) << "writer " << w;
        }
        if (!removed)
        {
            ASSERT_EQ(1, ZavReturnLogUnit(&sem));
            EXPECT_EQ(1, Units());
            P_destroySemaphore(&sem, nullptr);
        }
    }
}
} // namespace

namespace
{
// The log reader of this process takes the share while its writers hold the
// unit: it borrows their hold, and the unit stays with the process; with no
// hold it takes the unit of its own. Either way the writers go on where it
// left the share.
TEST_F(LogWriterTest, ReaderTakesTheShareThroughTheWritersHoldOrWithAUnitOfItsOwn)
{
    for (const bool held : {true, false})
    {
        SCOPED_TRACE(held ? "writers hold the unit" : "no hold");
        uint32_t next[kMaxWriters] = {};
        bool borrowed = false;
        // An idle hold goes back by itself: a thread kept off the processor
        // for that long takes the share with a unit of its own, and tries again.
        for (int attempt = 0; attempt == 0 || (attempt < 100 && borrowed != held); ++attempt)
        {
            SetHeader(0, 0);
            next[1] = 0;
            ASSERT_EQ(1, ZavWriteLogRecord(Record(1, 0), share, &sem));
            if (!held)
            {
                ASSERT_EQ(1, ZavReturnLogUnit(&sem));
            }
            ASSERT_EQ(1, ZavTakeLogShare(&sem, nullptr));
            EXPECT_EQ(0, Units());
            borrowed = ZavHoldsLogUnit(&sem);
            EXPECT_TRUE(TakeRecords(share, next));
            EXPECT_EQ(1u, next[1]);
            ASSERT_EQ(1, ZavGiveLogShare(&sem, nullptr));
            if (!borrowed)
            {
                EXPECT_EQ(1, Units());
            }
        }
        EXPECT_EQ(held, borrowed);
        ASSERT_EQ(1, ZavWriteLogRecord(Record(1, 1), share, &sem));
        EXPECT_TRUE(TakeRecords(share, next));
        EXPECT_EQ(2u, next[1]);
        ASSERT_EQ(1, ZavReturnLogUnit(&sem));
        EXPECT_EQ(1, Units());
    }
}

// Writers of this process write through their hold, a writer of another
// process through the semaphore, and the reader of this process empties the
// share between them as it fills: every record arrives whole, once and in
// its writer's order, also across the waits of writers that found the
// share full.
TEST_F(LogWriterTest, ReaderBorrowingTheHoldMeetsWritersOfThisAndAnotherProcess)
{
    constexpr int kWriters = 4;
    constexpr int kOutside = kWriters; // the other process's writer
    constexpr unsigned int kEach = 3000;
    constexpr unsigned int kOutsideEach = 1500;
    int go[2];
    ASSERT_EQ(0, pipe(go));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        char byte = 0;
        bool ok = read(go[0], &byte, 1) == 1;
        for (unsigned int n = 0; ok && n < kOutsideEach; ++n)
            ok = zavLogPreparedRecord(Record(kOutside, n), share, &sem) == 1;
        report->m_bad.store(ok ? 0 : 1);
        report->m_drains.store(1);
        _exit(0);
    }
    close(go[0]);
    std::atomic<int> failures{0};
    std::atomic<int> writing{kWriters};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (unsigned int n = 0; n < kEach; ++n)
                    if (ZavLogRecordThroughHold(Record(t, n), share, &sem) != 1)
                        ++failures;
                --writing;
            });
    uint32_t next[kMaxWriters] = {};
    bool whole = true;
    std::thread reader(
        [&]
        {
            const auto* count =
                reinterpret_cast<const uint32_t*>(share + offsetof(stLogShareHeader, m_ui4Count));
            for (bool last = false; whole && !last;)
            {
                last = writing.load() == 0 && report->m_drains.load() != 0;
                // An empty share is not taken: writers behind a reader that
                // never lets go would not get in.
                if (!last && __atomic_load_n(count, __ATOMIC_ACQUIRE) == 0)
                {
                    std::this_thread::yield();
                    continue;
                }
                if (ZavTakeLogShare(&sem, nullptr) != 1)
                {
                    whole = false;
                    break;
                }
                whole = TakeRecords(share, next);
                ZavGiveLogShare(&sem, nullptr);
                zavWakeLogWriters(share);
            }
        });
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    for (std::thread& thread : threads)
        thread.join();
    reader.join();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, report->m_bad.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_TRUE(whole);
    for (int t = 0; t < kWriters; ++t)
        EXPECT_EQ(kEach, next[t]) << t;
    EXPECT_EQ(kOutsideEach, next[kOutside]);
    ASSERT_EQ(1, ZavReturnLogUnit(&sem));
    EXPECT_EQ(1, Units());
}

// What a full-share wait through the hold lets go of and gets back, in
// each way it ends. The pauses come from the test's writer thread, with
// nothing held.
struct stPauseBook
{
    std::atomic<int> m_released{0};
    std::atomic<int> m_retaken{0};
    std::atomic<int> m_pauses{0};
    int m_retakeRc = 1;
    int m_endAtPause = 0;   // the stop comes at this pause (0: none)
    int m_emptyAtPause = 0; // the reader empties the share at this pause (0: never)
    unsigned char* m_share = nullptr;
    stP_SEMAPHORE* m_sem = nullptr;
};

TEST_F(LogWriterTest, FullShareIsWaitedOutThroughTheHold)
{
    const uint32_t room = (ZAV_LOG_SHM_SIZE - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;
    struct stCase
    {
        const char* name;
        int writers;
        int endAtPause;
        int emptyAtPause;
        int retakeRc;
        int rc;
    };
    const stCase cases[] = {
        {"the reader makes room", 1, 0, 2, 1, 1},
        {"no room within the retries", 1, 0, 0, 1, -16},
        {"the stop while writers wait", 4, 4, 0, 1, -16},
        {"the caller's lock cannot be had back", 1, 0, 0, -7, -7},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetHeader(room, room * ZAV_LOG_RECORD_SIZE);
        stPauseBook book;
        book.m_retakeRc = c.retakeRc;
        book.m_endAtPause = c.endAtPause;
        book.m_emptyAtPause = c.emptyAtPause;
        book.m_share = share;
        book.m_sem = &sem;
        // With a stop coming, writers wait their full pauses until it does.
        zavSetLogRetryPause(c.endAtPause != 0 ? 60000 : 0, 0);
        zavSetLogRetryObserver(
            [](void* context)
            {
                auto* b = static_cast<stPauseBook*>(context);
                const int pause = b->m_pauses.fetch_add(1) + 1;
                if (pause == b->m_emptyAtPause)
                {
                    ASSERT_EQ(1, ZavTakeLogShare(b->m_sem, nullptr));
                    const stLogShareHeader empty{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
                    std::memcpy(b->m_share, &empty, sizeof(empty));
                    ZavGiveLogShare(b->m_sem, nullptr);
                    zavWakeLogWriters(b->m_share);
                }
                if (pause == b->m_endAtPause)
                    zavEndLogRetries(1);
            },
            &book);
        const stZAV_LOG_PAUSE pause{[](void* context)
                                    {
                                        ++static_cast<stPauseBook*>(context)->m_released;
                                        return 1;
                                    },
                                    [](void* context)
                                    {
                                        auto* b = static_cast<stPauseBook*>(context);
                                        ++b->m_retaken;
                                        return b->m_retakeRc;
                                    },
                                    &book};
        std::vector<int> rc(c.writers, 0);
        std::vector<std::thread> writers;
        for (int w = 0; w < c.writers; ++w)
            writers.emplace_back([&, w]
                                 { rc[w] = ZavLogRecordThroughHold(Record(w, 0), share, &sem, &pause); });
        for (std::thread& writer : writers)
            writer.join();
        zavSetLogRetryObserver(nullptr, nullptr);
        zavEndLogRetries(0);
        zavSetLogRetryPause(60, 10);
        for (int w = 0; w < c.writers; ++w)
            EXPECT_EQ(c.rc, rc[w]) << w;
        EXPECT_EQ(book.m_released.load(), book.m_retaken.load());
        // A stop: none waits a second time.
        const int expected = c.emptyAtPause != 0 ? c.emptyAtPause
                             : c.endAtPause != 0 ? c.writers
                                                 : (c.retakeRc == 1 ? 99 : 1);
        EXPECT_EQ(expected, book.m_pauses.load());
        const stLogShareHeader after = Header();
        EXPECT_EQ(c.rc == 1 ? 1u : room, after.m_ui4Count);
        ASSERT_EQ(1, ZavReturnLogUnit(&sem));
        EXPECT_EQ(1, Units());
    }
}
} // namespace
