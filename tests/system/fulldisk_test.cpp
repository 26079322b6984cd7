#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

} // namespace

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
