#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cprotectorclient.h"
#include "creturncode.h"
#include "servingdaemon.h"

namespace
{

// A small file system of its own in a fresh folder, unmounted at the end.
class CSmallDisk
{
public:
    explicit CSmallDisk(const char* size)
    {
        m_bMounted = mount("tmpfs", m_dir.Path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~CSmallDisk()
    {
        if (m_bMounted)
            umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool Mounted() const { return m_bMounted; }
    const std::string& Path() const { return m_dir.Path(); }

    // Fills every free byte with one file; true once a write met the full disk.
    bool Fill() const
    {
        const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string chunk(64 * 1024, 'f');
        bool full = false;
        for (;;)
        {
            const ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n < 0)
            {
                full = errno == ENOSPC;
                break;
            }
        }
        close(fd);
        return full;
    }
    void Free() const { unlink(Filler().c_str()); }

private:
    std::string Filler() const { return m_dir / "filler"; }

    CZavTestTempDir m_dir;
    bool m_bMounted = false;
};

// Protects run one after another in a thread of their own; each value is
// either acknowledged or refused.
class CProtectFlow
{
public:
    explicit CProtectFlow(ServingDaemon& serving)
        : m_thread(
              [this, &serving]
              {
                  for (unsigned int i = 0; !m_bStop.load(); ++i)
                  {
                      const std::string value = std::to_string(4111111100000000ull + i);
                      std::string line;
                      const int status = serving.Client("protect", "alice", "DE_AES", value, line);
                      std::lock_guard<std::mutex> lock(m_mutex);
                      (status == 0 ? m_acknowledged : m_refused).insert(value);
                      if (status != 0)
                          m_sLastRefusal = line;
                  }
              })
    {
    }
    ~CProtectFlow() { Stop(); }
    CProtectFlow(const CProtectFlow&) = delete;
    CProtectFlow& operator=(const CProtectFlow&) = delete;

    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    size_t Acknowledged()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_acknowledged.size();
    }
    size_t Refused()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused.size();
    }
    std::string LastRefusal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sLastRefusal;
    }

private:
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::set<std::string> m_acknowledged;
    std::set<std::string> m_refused;
    std::string m_sLastRefusal;
    std::thread m_thread;
};

// Protects back to back over a few connections of their own; each carries
// a security coordinate id of its own, which its audit record shows, and
// the acknowledged ids are kept. A connection ends at its first failure.
class CProtectLoad
{
public:
    CProtectLoad(unsigned int port, unsigned int connections)
    {
        for (unsigned int c = 0; c < connections; ++c)
            m_threads.emplace_back(
                [this, port, c]
                {
                    CProtectorClient client;
                    CProtectorClient::stOptions options;
                    options.ui4Port = port;
                    if (client.Connect(options) != RC_SUCCESS)
                        return;
                    CProtectorClient::stValues values;
                    values.sUser = "alice";
                    values.sDataElement = "DE_AES";
                    values.clData = CByteBuffer(reinterpret_cast<const unsigned char*>("4111111111111111"), 16);
                    for (unsigned int i = 1; !m_bStop.load(); ++i)
                    {
                        values.ui4SecurityCoordinate = (c + 1) * 10000000u + i;
                        CProtectorClient::stResult result;
                        if (client.Protect(values, result) != RC_SUCCESS || result.i4Status != 1)
                            return;
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_acknowledged.insert(values.ui4SecurityCoordinate);
                    }
                });
    }
    ~CProtectLoad() { Stop(); }
    CProtectLoad(const CProtectLoad&) = delete;
    CProtectLoad& operator=(const CProtectLoad&) = delete;

    void Stop()
    {
        m_bStop = true;
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }
    std::set<unsigned int> Acknowledged()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_acknowledged;
    }

private:
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::set<unsigned int> m_acknowledged;
    std::vector<std::thread> m_threads;
};

// The record count of the log share of a communication id; 0 without one.
unsigned int LogShareRecords(int communicationId)
{
    const int id = shmget(865606 + communicationId, 0, 0);
    if (id == -1)
        return 0;
    void* memory = shmat(id, nullptr, SHM_RDONLY);
    if (memory == reinterpret_cast<void*>(-1))
        return 0;
    uint32_t count = 0;
    std::memcpy(&count, static_cast<const char*>(memory) + 8, sizeof(count));
    shmdt(memory);
    return count;
}

// How often each security coordinate id arrived at the audit server, for
// the protects of alice under DE_AES.
std::map<unsigned int, int> ArrivedIds(AuditServer& audit)
{
    std::map<unsigned int, int> ids;
    std::istringstream in(audit.StandIn().Elements());
    const std::regex id("sc_id=\"([0-9]+)\"");
    const std::vector<std::string> texts = protectedBy("alice", "DE_AES");
    std::string line;
    while (std::getline(in, line))
    {
        bool all = true;
        for (const std::string& text : texts)
            all = all && line.find(text) != std::string::npos;
        std::smatch match;
        if (all && std::regex_search(line, match, id))
            ++ids[static_cast<unsigned int>(std::stoul(match[1]))];
    }
    return ids;
}

} // namespace

// The disk is full, the audit server stalls with a backlog in the cache
// files and protects wait for room in the full log share: SIGTERM still ends
// the daemon within its bound, and every acknowledged protect's record is
// kept and arrives, once, after the next start.
TEST(FullDisk, StopEndsWithinItsBoundWhileProtectsWaitForTheFullLogShare)
{
    CSmallDisk disk("48m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ServingDaemon serving(disk.Path());
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_audit.StandIn().SetMode("stall"));

    CProtectLoad load(serving.m_ui4Port, 4);
    // A backlog: records stored in the cache files while a list waits at
    // the audit server.
    const int communicationId = serving.m_daemon.CommunicationId();
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const size_t acknowledged = load.Acknowledged().size();
            return acknowledged >= 2000 && LogShareRecords(communicationId) < acknowledged / 2 &&
                   serving.m_audit.StandIn().Stat("requests") >= 1;
        },
        std::chrono::seconds(60)))
        << load.Acknowledged().size() << " acknowledged";
    ASSERT_TRUE(disk.Fill());
    // Nothing can be stored now: the share fills, and writers wait for room.
    ASSERT_TRUE(WaitFor([&] { return LogShareRecords(communicationId) >= 5952; }, std::chrono::seconds(120)))
        << LogShareRecords(communicationId) << " records in the log share";

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(serving.m_daemon.Stop(SIGTERM, 90), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_LT(took.count(), 15000) << "ms from SIGTERM to the end";
    load.Stop();
    const std::set<unsigned int> acknowledged = load.Acknowledged();

    disk.Free();
    ASSERT_TRUE(serving.m_audit.StandIn().SetMode("accept"));
    ASSERT_TRUE(serving.Restart()) << serving.m_daemon.Output();
    const auto allArrived = [&]
    {
        const std::map<unsigned int, int> arrived = ArrivedIds(serving.m_audit);
        for (unsigned int id : acknowledged)
            if (arrived.find(id) == arrived.end())
                return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(allArrived, std::chrono::seconds(120))) << acknowledged.size() << " acknowledged";
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
    // A record may come without its acknowledgement (the answer lost at the
    // stop), never twice.
    for (const auto& entry : ArrivedIds(serving.m_audit))
        EXPECT_EQ(entry.second, 1) << "sc_id " << entry.first;
}

// A working folder that fills while protects flow: every acknowledged
// audited protect keeps its record, the daemon refuses what it could not
// keep, and once space is back serving and shipping resume with nothing
// lost and nothing sent twice.
TEST(FullDisk, AcknowledgedProtectsKeepTheirRecordsAndServingResumes)
{
    CSmallDisk disk("48m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ServingDaemon serving(disk.Path());
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start("[diskspace]\ncheckinterval = 1\n")) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    // Nothing leaves while the disk is full: every record must be kept.
    ASSERT_TRUE(serving.m_audit.StandIn().SetMode("500"));

    CProtectFlow flow(serving);
    ASSERT_TRUE(WaitFor([&] { return flow.Acknowledged() >= 5; }, std::chrono::seconds(60)));
    ASSERT_TRUE(disk.Fill());
    ASSERT_TRUE(WaitFor([&] { return flow.Refused() >= 5; }, std::chrono::seconds(90)))
        << flow.Acknowledged() << " acknowledged\n"
        << serving.m_daemon.Output();
    const size_t duringFull = flow.Acknowledged();
    EXPECT_TRUE(serving.m_daemon.WaitFor("Logging stopped", 30)) << serving.m_daemon.Output();

    disk.Free();
    ASSERT_TRUE(serving.m_audit.StandIn().SetMode("accept"));
    ASSERT_TRUE(WaitFor([&] { return flow.Acknowledged() >= duringFull + 5; }, std::chrono::seconds(90)))
        << flow.LastRefusal() << "\n"
        << serving.m_daemon.Output();
    flow.Stop();
    const long acknowledged = static_cast<long>(flow.Acknowledged());

    // The refused protects are audited too, with the policy lock's code.
    std::vector<std::string> served = protectedBy("alice", "DE_AES");
    served.push_back("retcode=\"6\"");
    auto distinct = [&] { return serving.m_audit.Count(served) - serving.m_audit.StandIn().Stat("duplicates"); };
    EXPECT_TRUE(WaitFor([&] { return distinct() >= acknowledged; }, std::chrono::seconds(120)))
        << distinct() << " of " << acknowledged << "\n"
        << serving.m_daemon.Output();
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
    EXPECT_EQ(serving.m_audit.StandIn().Stat("duplicates"), 0);
    EXPECT_EQ(distinct(), acknowledged);
}
