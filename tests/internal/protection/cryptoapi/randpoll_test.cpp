/*
 * Checks how seed bytes are gathered: squeezing of runs, a table of commands run as child
 * processes, the fast and slow polls, and the client for an EGD socket. Command tests install a
 * table, start it and collect a buffer that begins with two 32-bit words, quality and used length.
 * Poll tests measure instead what reaches the shared pool g_randomInfo. The configuration and the
 * running commands are state of the whole process, so a test has to collect what it started and
 * reset the configuration.
 */
#include "randpoll.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(RandSqueeze, RunsBecomeTheirLength)
{
    struct Case
    {
        std::string in;
        std::vector<uint8_t> out;
    };
    // A run of two or more is replaced by its length alone and the character is dropped, so "aaab"
    // becomes 3, 'b'. The length is kept in one byte: 300 is stored as 44.
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {'a'}},
        {"ab", {'a', 'b'}},
        {"aaab", {3, 'b'}},
        {"abbbbc", {'a', 4, 'c'}},
        {"aabb", {2, 2}},
        {std::string(300, 'x'), {300 % 256}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> buf(c.in.begin(), c.in.end());
        size_t n = randSqueezeRuns(buf.data(), buf.size());
        buf.resize(n);
        EXPECT_EQ(buf, c.out) << c.in.substr(0, 8);
    }
}

TEST(RandPoll, TimeAndBufferSize)
{
    EXPECT_GT(getTime(), 883008000);
    long page = sysconf(_SC_PAGESIZE);
    // The division comes first and drops the remainder: with 4096-byte pages it is 12 * 4097 =
    // 49164.
    EXPECT_EQ(randGathererBufSize(), static_cast<uint32_t>((49152 / page) * (page + 1)));
    if (page == 4096)
    {
        EXPECT_EQ(randGathererBufSize(), 49164u);
    }
}

// Runs a command table and returns the gathered buffer.
class RandCommandsTest : public ::testing::Test
{
protected:
    void TearDown() override { randSetPollConfig(nullptr); }

    std::vector<uint8_t> Gather(const std::vector<stRandCommand>& table, uint32_t limitMs = 5000)
    {
        m_table = table;
        // The configuration points into m_table and is itself installed by address, so both are
        // members and outlive this call.
        m_config = {m_table.data(), m_table.size(), limitMs, 1000};
        randSetPollConfig(&m_config);
        randStartCommands();
        // Holds even if no command of the table could be started; the collection is still due and
        // gives a bare header.
        EXPECT_TRUE(randCommandsRunning());
        std::vector<uint8_t> buf(randGathererBufSize());
        uint32_t used = randCollectCommands(buf.data(), static_cast<uint32_t>(buf.size()));
        EXPECT_FALSE(randCommandsRunning());
        buf.resize(used);
        return buf;
    }

    static uint32_t Word(const std::vector<uint8_t>& buf, size_t at)
    {
        uint32_t v = 0;
        // Copied instead of cast, since a position in the buffer need not be aligned. The words
        // are in the machine's own byte order.
        memcpy(&v, buf.data() + at, sizeof(v));
        return v;
    }

    std::vector<stRandCommand> m_table;
    stRandPollConfig m_config{};
};

TEST_F(RandCommandsTest, NoCommandsGiveAnEmptyHeader)
{
    std::vector<uint8_t> buf = Gather({{{"/nonexistent/tool"}, nullptr, 10}});
    ASSERT_EQ(buf.size(), 8u);
    EXPECT_EQ(Word(buf, 0), 0u); // quality
    EXPECT_EQ(Word(buf, 4), 8u); // used length
}

TEST_F(RandCommandsTest, OutputIsSqueezedAndCredited)
{
    // "aaab\n": 5 bytes produced, 3 stored; weight 1 credits 5; then a
    // 144-byte block follows the output of a weighted command.
    std::vector<uint8_t> buf = Gather({{{"/bin/echo"}, "aaab", 1}});
    ASSERT_EQ(buf.size(), 8u + 3u + 144u);
    EXPECT_EQ(Word(buf, 0), 5u);
    EXPECT_EQ(Word(buf, 4), buf.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 11), (std::vector<uint8_t>{3, 'b', '\n'}));

    // Weights of zero and below earn no credit, and no 144-byte block follows. What remains is the
    // header, 3 squeezed bytes and the 4 bytes of "xyz\n".
    buf = Gather({{{"/bin/echo"}, "aaab", 0}, {{"/bin/echo"}, "xyz", -5}});
    EXPECT_EQ(Word(buf, 0), 0u);
    EXPECT_EQ(buf.size(), 8u + 3u + 4u);
}

TEST_F(RandCommandsTest, AlternativeLocationsStopAtTheFirstThatStarts)
{
    // printf adds no line feed, echo does: the output tells which one ran.
    std::vector<uint8_t> buf = Gather({{{"/nonexistent/echo", "/usr/bin/printf", "/bin/echo"}, "zz-", 0}});
    EXPECT_EQ(std::string(buf.begin() + 8, buf.end()), std::string("\x02-"));
}

TEST_F(RandCommandsTest, CommandsRunAsNobodyUnderRoot)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    std::vector<uint8_t> buf = Gather({{{"/usr/bin/id"}, "-u", 0}});
    const std::string uid = std::string(buf.begin() + 8, buf.end());
    // The output is squeezed, so an id such as 65534 arrives as '6', 2, '3', '4'. The test
    // therefore only rules out root and an empty answer.
    EXPECT_NE(uid, "0\n");
    EXPECT_FALSE(uid.empty());
}

// Without root the commands are spawned as they are; exercised by dropping
// to another account in a child process.
TEST_F(RandCommandsTest, UnprivilegedSpawn)
{
    if (geteuid() != 0)
    {
        std::vector<uint8_t> buf = Gather({{{"/bin/echo"}, "plain", 0}});
        EXPECT_EQ(std::string(buf.begin() + 8, buf.end()), "plain\n");
        return;
    }
    // Giving up root cannot be undone, hence the child process. The group has to change first,
    // because after setuid the right to change it is gone. Exit code 2 marks a failed drop, 1 a
    // wrong output.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
            {
                _exit(2);
            }
            std::vector<uint8_t> buf = Gather({{{"/bin/echo"}, "plain", 0}});
            _exit(std::string(buf.begin() + 8, buf.end()) == "plain\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RandCommandsTest, HangingCommandIsKilledAtTheDeadline)
{
    const auto start = std::chrono::steady_clock::now();
    // The hanging command comes first in the table, yet the output of the second is still
    // collected. The limit is 300 ms; the 5 seconds below leave room for a slow machine and stay
    // far under the 100 seconds of the sleep.
    std::vector<uint8_t> buf = Gather({{{"/bin/sleep"}, "100", 10}, {{"/bin/echo"}, "ok", 0}}, 300);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(std::string(buf.begin() + 8, buf.end()), "ok\n");
    // Killed and reaped: no child of ours is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(RandCommandsTest, CommandThatClosesItsOutputButKeepsRunningIsKilled)
{
    const std::string script = "/tmp/zav-rand-" + std::to_string(getpid()) + ".sh";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Closing the output gives the reader an end of file while the process lives on, so waiting
    // for it without a limit would hang. The last exec keeps the process id, so a kill hits the
    // sleep itself.
    fputs("#!/bin/sh\necho early\nexec >&-\nexec sleep 100\n", f);
    fclose(f);
    chmod(script.c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> buf = Gather({{{script.c_str()}, nullptr, 1}}, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Its output counts; it is not credited because it never ended by itself.
    EXPECT_EQ(std::string(buf.begin() + 8, buf.end()), "early\n");
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    unlink(script.c_str());
}

TEST_F(RandCommandsTest, SecondStartWhileRunningDoesNothing)
{
    m_table = {{{"/bin/echo"}, "one", 0}};
    m_config = {m_table.data(), m_table.size(), 5000, 1000};
    randSetPollConfig(&m_config);
    randStartCommands();
    m_table[0].pszArg = "two"; // a second start would run this
    randStartCommands();
    std::vector<uint8_t> buf(randGathererBufSize());
    uint32_t used = randCollectCommands(buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(std::string(buf.begin() + 8, buf.begin() + used), "one\n");
    // Nothing started: nothing collected.
    EXPECT_EQ(randCollectCommands(buf.data(), static_cast<uint32_t>(buf.size())), 0u);
}

// Counts the bytes that reach the pool.
struct PoolBytes
{
    uint32_t before = 0;
    PoolBytes() : before(g_randomInfo.ui4Count) {}
    // The counter starts over when a full pool is handed on, so each handover adds one pool size
    // back. Say the pool holds 100 bytes: going from 90 to 5 with one handover means 5 + 100 - 90
    // = 15 bytes.
    uint32_t Added(int handovers = 0) const
    {
        return g_randomInfo.ui4Count + handovers * CPT_SEED_POOL_SIZE - before;
    }
};

// Stands in for the receiver of a full pool: it counts the call, ignores the bytes and reports
// success.
int CountHandovers(void* arg, const uint8_t*, uint32_t)
{
    ++*static_cast<int*>(arg);
    return 1;
}

TEST(RandPoll, FastPollAddsPidTimeAndUsage)
{
    int handovers = 0;
    stCptPollCtx ctx = {&handovers, CountHandovers};
    PoolBytes pool;
    fastPoll(&ctx);
    // Three values of 8 bytes each and one whole rusage record.
    EXPECT_EQ(pool.Added(handovers), 3 * 8 + sizeof(rusage));
}

TEST(RandPoll, CompletionWithoutCommandsDoesNothing)
{
    int handovers = 0;
    stCptPollCtx ctx = {&handovers, CountHandovers};
    PoolBytes pool;
    ASSERT_FALSE(randCommandsRunning());
    waitforRandomCompletion(&ctx);
    EXPECT_EQ(pool.Added(handovers), 0u);
}

TEST(RandPoll, SlowPollWhileCommandsRunAddsNothing)
{
    static const stRandCommand table[] = {{{"/bin/echo"}, "x", 0}};
    static const stRandPollConfig config = {table, 1, 5000, 1000};
    randSetPollConfig(&config);
    int handovers = 0;
    stCptPollCtx ctx = {&handovers, CountHandovers};
    slowPoll(&ctx);
    ASSERT_TRUE(randCommandsRunning());
    // Taken only after the first poll, together with the reset of handovers, so the bytes of that
    // poll do not count.
    PoolBytes pool;
    handovers = 0;
    slowPoll(&ctx);
    EXPECT_EQ(pool.Added(handovers), 0u);
    waitforRandomCompletion(&ctx);
    EXPECT_EQ(pool.Added(handovers), 8u + 2u); // header and "x\n"
    EXPECT_FALSE(randCommandsRunning());
    randSetPollConfig(nullptr);
}

// A stand-in EGD daemon on a socket of our own.
class FakeEgd
{
public:
    FakeEgd(uint8_t announced, size_t sent) : m_path(MakePath())
    {
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, m_path.c_str());
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // Listening starts before the thread does, so a client can connect as soon as the
        // constructor returns.
        EXPECT_EQ(listen(m_listen, 1), 0);
        m_thread = std::thread(
            [this, announced, sent]
            {
                int c = accept(m_listen, nullptr, nullptr);
                if (c < 0)
                {
                    return;
                }
                uint8_t req[2] = {};
                if (recv(c, req, 2, MSG_WAITALL) == 2)
                {
                    m_request = std::vector<uint8_t>(req, req + 2);
                }
                std::vector<uint8_t> reply(1 + sent, 0x42);
                reply[0] = announced;
                // A client that rejects the length byte may already have hung up; without the flag
                // the resulting SIGPIPE would end the test process.
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(c);
            });
    }
    ~FakeEgd()
    {
        // Wakes a thread still blocked in accept, so the join returns even if nobody connected.
        // The descriptor is closed only after the thread is done with it.
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
        unlink(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    // Filled before the reply is sent, so it is complete once the client has its answer.
    std::vector<uint8_t> m_request;

private:
    static std::string MakePath()
    {
        return "/tmp/zav-egd-" + std::to_string(getpid()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(&m_counter) + m_counter++);
    }
    static inline int m_counter = 0;
    std::string m_path;
    int m_listen = -1;
    std::thread m_thread;
};

TEST(RandPoll, EgdDaemonAnswers)
{
    struct Case
    {
        uint8_t announced;
        size_t sent;
        uint32_t added;
    };
    // An answer counts whole or not at all: 200 exceeds the 128 bytes asked for, and 10 bytes
    // after an announced 20 are too few, so both add nothing. 128 is the largest answer accepted.
    for (const Case& c : {Case{16, 16, 16}, Case{200, 128, 0}, Case{20, 10, 0}, Case{128, 128, 128}})
    {
        FakeEgd egd(c.announced, c.sent);
        int handovers = 0;
        stCptPollCtx ctx = {&handovers, CountHandovers};
        PoolBytes pool;
        // The first path has no socket, so the poll must move on to the next one.
        const char* paths[] = {"/nonexistent/egd", egd.Path().c_str()};
        randPollEgd(&ctx, paths, 2);
        EXPECT_EQ(pool.Added(handovers), c.added) << int(c.announced);
        if (c.announced == 16)
        {
            // In the EGD protocol command 1 asks for bytes without blocking, and the second byte
            // says how many.
            EXPECT_EQ(egd.m_request, (std::vector<uint8_t>{0x01, 128}));
        }
    }
}

} // namespace
