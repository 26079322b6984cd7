#include "clogcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "auditpipeline.h"
#include "audittestapplication.h"
#include "audittestkeys.h"
#include "ccipherhandler.h"
#include "ccommunicationhandler.h"
#include "ccryptographymanager.h"
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "cfilesystem.h"
#include "clogcache.h"
#include "clogcontrollerelf.h"
#include "cptlibenv.h"
#include "csendlog.h"
#include "cstandalonecontroller.h"
#include "ctextxmlprotocol.h"
#include "cvrxinterface.h"
#include "zavtesttempdir.h"
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
CCommunicationHandler* Sink(const std::string& path)
{
    auto* transport = new CVrxInterface(("vrx://" + path).c_str());
    transport->Create();
    return new CCommunicationHandler(nullptr, transport, new CTextXmlProtocol());
}

CLogEvent Event(unsigned int request)
{
    CLogEvent event;
    event.Record().m_ui4RequestNumber = request;
    strcpy(event.Record().m_szUser, "user");
    return event;
}

// A controller over dir that sends to the file sink at sink, polling every
// second, in batches of 100.
std::unique_ptr<CLogController> SinkController(const CZavTestTempDir& dir, const std::string& sink,
                                               CCryptographyManager* crypto = nullptr)
{
    auto controller = std::make_unique<CLogController>(nullptr);
    const int result = controller->Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(sink), 1,
                                              100, 1, crypto, 1u << 20);
    EXPECT_EQ(1, result);
    return result == 1 ? std::move(controller) : nullptr;
}

// One event, request number request, into the first free file of a ".elf"
// cache written under cipher.
void FillEncrypted(const std::string& base, CCipherHandler* cipher, unsigned int request)
{
    CLogCache writer("a", ".elf", nullptr, nullptr);
    ASSERT_EQ(1, writer.Initialize(base.c_str(), cipher, 1u << 20));
    const CLogEvent one = Event(request);
    writer.AddLog(&one, 1);
    ASSERT_EQ(1, writer.Flush(10000));
}

// Writes count plain events into file n of a cache, through the cache.
void FillCacheFile(const std::string& base, unsigned int first, unsigned int count)
{
    CLogCache cache("a", ".dat", nullptr, nullptr);
    ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 1u << 30));
    std::vector<CLogEvent> events;
    for (unsigned int i = 0; i < count; ++i)
    {
        events.push_back(Event(first + i));
    }
    ASSERT_EQ(1, cache.AddLog(events.data(), count));
    ASSERT_EQ(1, cache.Flush(10000));
}
} // namespace

TEST(CLogControllerTest, SettingsAreClamped)
{
    AuditApplication();
    struct Case
    {
        unsigned int poll;
        unsigned int batch;
        unsigned int resend;
        unsigned int pollMs;
        unsigned int batchOut;
        unsigned int resendOut;
    } cases[] = {{61, 10000, 0, 60000, 100, 1000},
                 {0, 0, 10000, 30000, 100, 1000},
                 {5, 9999, 9999, 5000, 9999, 9999},
                 {1, 1, 1, 1000, 1, 1}};
    for (const Case& c : cases)
    {
        CZavTestTempDir dir;
        CLogController controller(nullptr);
        ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(dir / "s"),
                                           c.poll, c.batch, c.resend, nullptr, 1u << 20));
        EXPECT_EQ(c.pollMs, controller.GetPollInterval());
        EXPECT_EQ(c.batchOut, controller.GetBatchSize());
        EXPECT_EQ(c.resendOut, controller.GetResendInterval());
        controller.Terminate();
    }
    CLogController refused(nullptr);
    EXPECT_EQ(-1, refused.Initialize(".", "zavserver", nullptr, nullptr, 1, 1, 1, nullptr, 1));
}

TEST(CLogControllerTest, PassesSendTheCachesAndKeepTheirPosition)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string sink = dir / "sink";
    CLogController controller(nullptr);
    ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(sink), 1, 100, 1,
                                       nullptr, 1u << 20));
    // A missing progress file starts at the reset position.
    unsigned int w, r, f, s, c;
    controller.GetPosition(w, r, f, s, c);
    EXPECT_EQ(1u, w);
    EXPECT_EQ(2u, r);
    std::vector<CLogEvent> events;
    for (unsigned int n = 1; n <= 250; ++n)
    {
        events.push_back(Event(n));
    }
    ASSERT_EQ(1, controller.AddLog(events.data(), 250));
    // First pass: swap to write B, read A, which is empty.
    controller.Pass();
    controller.GetPosition(w, r, f, s, c);
    EXPECT_EQ(2u, w);
    EXPECT_EQ(1u, r);
    // Second pass: swap back and send the 250 events from A.
    controller.Pass();
    const std::string text = CZavTestTempDir::Read(sink);
    size_t logs = 0;
    for (size_t at = text.find("<log "); at != std::string::npos; at = text.find("<log ", at + 1))
    {
        ++logs;
    }
    EXPECT_EQ(250u, logs);
    // The read cache was exhausted: emptied, back at file 1.
    controller.GetPosition(w, r, f, s, c);
    EXPECT_EQ(1u, f);
    EXPECT_EQ(0u, s);
    std::ifstream info(controller.GetInfoPath().c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_EQ(20u, bytes.size());
    controller.Terminate();
}

namespace
{
// Descriptors of this process open on path.
int OpenDescriptors(const std::string& path)
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
    {
        return -1;
    }
    while (const dirent* entry = readdir(fds))
    {
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && path == std::string(target, static_cast<size_t>(n)))
        {
            ++count;
        }
    }
    closedir(fds);
    return count;
}
} // namespace

// The log share reader hands events over while the progress file is made
// durable; the hand-off must not wait for the disk.
TEST(CLogControllerTest, EventsAreTakenWhileTheProgressFileIsWritten)
{
    AuditApplication();
    CZavTestTempDir dir;
    CLogController controller(nullptr);
    ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(dir / "sink"), 1,
                                       100, 1, nullptr, 1u << 20));
    // The progress file's temporary name is a full pipe: its write stays
    // blocked until the test drains the pipe.
    const std::string temporary = std::string(controller.GetInfoPath().c_str()) + ".tmp";
    ASSERT_EQ(0, mkfifo(temporary.c_str(), 0600));
    const int pipe = open(temporary.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    const char fill[4096] = {};
    while (write(pipe, fill, sizeof(fill)) > 0)
    {
    }
    while (write(pipe, fill, 1) > 0)
    {
    }
    std::thread saver([&] { controller.SaveInfo(1, 2, 1, 0, 0); });
    // Opened by the saver, which holds its locks from here until the drain.
    const bool opened = WaitFor([&] { return OpenDescriptors(temporary) >= 2; }, std::chrono::seconds(60));
    std::future<int> handed;
    if (opened)
    {
        handed = std::async(std::launch::async,
                            [&]
                            {
                                const CLogEvent event = Event(1);
                                return controller.AddLog(&event, 1);
                            });
    }
    const bool quick = opened && handed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    char drain[4096];
    while (read(pipe, drain, sizeof(drain)) > 0)
    {
    }
    saver.join();
    close(pipe);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(quick) << "the hand-off waited for the progress file";
    EXPECT_EQ(1, handed.get());
    controller.Terminate();
}

// A backlog of many files, with a missing and an empty one among them, goes
// out in one pass in file order, each record once, and leaves the cache empty.
TEST(CLogControllerTest, ABacklogOfManyFilesIsSentInOrderInOnePass)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string base = dir / "zavservera";
    {
        // Room for one flush a file: every flush starts the next file.
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 2000));
        for (unsigned int n = 1; n <= 60; ++n)
        {
            const CLogEvent event = Event(n);
            ASSERT_EQ(1, cache.AddLog(&event, 1));
            ASSERT_EQ(1, cache.Flush(10000));
        }
    }
    ASSERT_EQ(0, unlink((base + "17.dat").c_str()));
    dir.Write("zavservera30.dat", "");
    const std::string sink = dir / "sink";
    const auto made = SinkController(dir, sink);
    ASSERT_NE(nullptr, made);
    // The first pass swaps to reading cache a and sends it.
    made->Pass();
    std::vector<unsigned long> sent;
    const std::string text = CZavTestTempDir::Read(sink);
    const std::string id = "request_id=\"";
    for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1))
    {
        sent.push_back(std::stoul(text.substr(at + id.size())));
    }
    std::vector<unsigned long> expected;
    for (unsigned long n = 1; n <= 60; ++n)
    {
        if (n != 17 && n != 30)
        {
            expected.push_back(n);
        }
    }
    EXPECT_EQ(expected, sent);
    unsigned int w, r, f, s, c;
    made->GetPosition(w, r, f, s, c);
    EXPECT_EQ(1u, r);
    EXPECT_EQ(1u, f);
    EXPECT_EQ(0u, s);
    EXPECT_EQ(0u, CachedRequestNumbers(dir.Path()).size());
    made->Terminate();
}

TEST(CLogControllerTest, RenamedFilesAvoidTakenNames)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string base = dir / "zavservera";
    FillCacheFile(base, 1, 3);
    dir.Write("zavservera1.elf", std::string(300, 'x'));
    dir.Write("zavservera2.elf", std::string(300, 'x'));
    dir.Write("zavserverb1.dat", "");
    std::deque<PString> dat;
    CLogController::ListCacheFiles((dir.Path() + "/").c_str(), "zavserver", "dat", dat);
    std::deque<PString> list = dat;
    CLogController mover(nullptr);
    ASSERT_EQ(1, mover.Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(dir / "t"), 1, 100, 1,
                                  nullptr, 1u << 20));
    mover.Terminate();
    ASSERT_EQ(1, mover.RenameCacheFiles(list));
    struct stat info;
    EXPECT_EQ(0, stat((dir / "zavservera3.elf").c_str(), &info));
    EXPECT_NE(0, stat((dir / "zavservera1.dat").c_str(), &info));
    EXPECT_NE(0, stat((dir / "zavserverb1.dat").c_str(), &info)); // empty: removed
}

namespace
{
// Writes events first..first+count-1 as file 1 of the ".elf" set base.
void FillElfFile(const std::string& base, unsigned int first, unsigned int count)
{
    CLogCache cache("a", ".elf", nullptr, nullptr);
    ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 1u << 30));
    std::vector<CLogEvent> events;
    for (unsigned int i = 0; i < count; ++i)
    {
        events.push_back(Event(first + i));
    }
    ASSERT_EQ(1, cache.AddLog(events.data(), count));
    ASSERT_EQ(1, cache.Flush(10000));
}

size_t LogsIn(const std::string& sink)
{
    const std::string text = CZavTestTempDir::Read(sink);
    size_t n = 0;
    for (size_t at = text.find("<log "); at != std::string::npos; at = text.find("<log ", at + 1))
    {
        ++n;
    }
    return n;
}
} // namespace

// A file of earlier keys goes once it is sent. A restart may move a new
// file in under its number: the new one is read from its start, not from
// where the one before ended.
TEST(CLogControllerElfTest, AFileMovedInUnderTheNumberOfOneSentIsSentWhole)
{
    AuditApplication();
    CZavTestTempDir dir;
    CTestKeyDownloader keys;
    FillElfFile(dir / "zavservera", 1, 5);
    {
        CLogControllerElf first(nullptr);
        ASSERT_EQ(1, first.Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(dir / "sink1"), 1,
                                      100, 1, nullptr, &keys, 1u << 20));
        first.Pass();
        ASSERT_EQ(5u, LogsIn(dir / "sink1"));
        struct stat info;
        ASSERT_NE(0, stat((dir / "zavservera1.elf").c_str(), &info));
        // Stopped before another pass.
        first.Terminate();
    }
    FillElfFile(dir / "zavservera", 6, 5);
    CLogControllerElf second(nullptr);
    ASSERT_EQ(1, second.Initialize(dir.Path().c_str(), "zavserver", new CSendLog(), Sink(dir / "sink2"), 1,
                                   100, 1, nullptr, &keys, 1u << 20));
    // Each letter is read once in two passes.
    second.Pass();
    second.Pass();
    EXPECT_EQ(5u, LogsIn(dir / "sink2"));
    second.Terminate();
}

TEST(CLogCacheTest, ReadingBackInBatches)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string base = dir / "zavservera";
    FillCacheFile(base, 1, 5);
    CLogCache cache("a", ".dat", nullptr, nullptr);
    ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 1u << 20));
    CLogEvent events[10];
    struct Case
    {
        unsigned int first;
        unsigned int count;
        int result;
        unsigned int got;
    } cases[] = {{3, 10, -2, 2}, {0, 5, 1, 5}, {5, 5, -2, 0}};
    for (const Case& c : cases)
    {
        unsigned int count = c.count;
        EXPECT_EQ(c.result, cache.GetLog(1, c.first, events, count)) << c.first;
        EXPECT_EQ(c.got, count) << c.first;
        if (count != 0)
        {
            EXPECT_EQ(c.first + 1, events[0].Record().m_ui4RequestNumber);
            EXPECT_STREQ("user", events[0].Record().m_szUser);
        }
    }
    unsigned int count = 5;
    EXPECT_EQ(-8, cache.GetLog(2, 0, events, count));
    // An XML log file whose header does not match its size stays and is refused.
    std::string xml(300, '\0');
    memcpy(&xml[0], "Jex XMLLOG FILE", 15);
    xml[19] = 3;
    xml[27] = 20;
    xml[31] = 1;
    dir.Write("xmlLogFile-zavserver1.datx", xml);
    PString text;
    PString path;
    EXPECT_EQ(-43, cache.GetDecryptedXmlLog(text, path));
    struct stat info;
    EXPECT_EQ(0, stat((dir / "xmlLogFile-zavserver1.datx").c_str(), &info));
}

// GetLog keeps its file open from one batch to the next; whatever happens
// to the file under its name in between, the next batch is read from the
// file the name leads to, and a removed file keeps no descriptor.
TEST(CLogCacheTest, BatchesAreReadFromTheFileTheNameLeadsTo)
{
    AuditApplication();
    struct stCase
    {
        const char* name;
        void (*change)(CLogCache& cache, const std::string& base);
        unsigned int third; // request number of the third record then
    };
    const stCase cases[] = {
        {"removed and written afresh",
         [](CLogCache& cache, const std::string& base)
         {
             ASSERT_EQ(1, cache.DeleteFile(1));
             FillCacheFile(base, 101, 5);
         },
         103},
        {"emptied and written again in place",
         [](CLogCache& cache, const std::string& base)
         {
             ASSERT_EQ(1, cache.TruncateCache());
             FillCacheFile(base, 101, 5);
         },
         103},
        {"renamed away by another and written afresh",
         [](CLogCache&, const std::string& base)
         {
             ASSERT_EQ(0, rename((base + "1.dat").c_str(), (base + "1.dat.moved").c_str()));
             FillCacheFile(base, 101, 5);
         },
         103},
        {"grown behind the records read",
         [](CLogCache&, const std::string& base) { FillCacheFile(base, 6, 95); }, 3},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CZavTestTempDir dir;
        const std::string base = dir / "zavservera";
        FillCacheFile(base, 1, 5);
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 1u << 20));
        CLogEvent events[5];
        unsigned int count = 2;
        ASSERT_EQ(1, cache.GetLog(1, 0, events, count));
        ASSERT_EQ(1u, events[0].Record().m_ui4RequestNumber);
        c.change(cache, base);
        count = 3;
        ASSERT_EQ(1, cache.GetLog(1, 2, events, count));
        ASSERT_EQ(3u, count);
        EXPECT_EQ(c.third, events[0].Record().m_ui4RequestNumber);
        EXPECT_EQ(c.third + 2, events[2].Record().m_ui4RequestNumber);
        EXPECT_EQ(1, cache.DeleteFile(1));
        EXPECT_EQ(0, OpenDescriptors(base + "1.dat (deleted)"));
    }
}

// The stored bytes of a pass: the header, then each record in its file form
// (numbers big-endian, texts zeroed behind their end), encrypted as the
// library's one-shot path encrypts it; a record that has no file form is
// set aside and leaves no trace in the file.
TEST(CLogCacheTest, StoredRecordsAreTheFileFormOfEachEvent)
{
    AuditApplication();
    CCptLibStart lib;
    CCryptoProvider provider;
    ASSERT_EQ(1, provider.Initialize());
    CCryptoSession session;
    ASSERT_EQ(1, session.Initialize(&provider));
    CCryptoKey key;
    ASSERT_EQ(1, key.Initialize(1, 0, 11, 2, CPT_EXPORT_CLEAR, 0, "AES256", ""));
    ASSERT_EQ(1, key.SetKey(&session, AuditKey32()));
    CCipherHandler cipher;
    ASSERT_EQ(1, cipher.Initialize("kek-1", AuditKey32()));

    std::vector<CLogEvent> events = {Event(1), Event(2), Event(3), Event(4)};
    // Bytes behind a text's end, a text beyond ASCII, a text without an end.
    memcpy(events[0].Record().m_szUser, "user\0junk", 10);
    strcpy(events[1].Record().m_szUser, "J\xc3\xbcrgen");
    memset(events[2].Record().m_szDataElement, 'x', sizeof(events[2].Record().m_szDataElement));
    events[3].Record().m_ui4ServerPort = 15910;
    std::vector<stLogEventRecord> fileForms;
    for (unsigned int i : {0u, 1u, 3u})
    {
        stLogEventRecord record = events[i].Record();
        if (i == 0)
        {
            memset(record.m_szUser + 4, 0, sizeof(record.m_szUser) - 4);
        }
        ASSERT_EQ(1, CLogCache::FormatLogRecord(record, 1));
        fileForms.push_back(record);
    }

    for (const bool encrypted : {false, true})
    {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        CZavTestTempDir dir;
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize((dir / "zavservera").c_str(), encrypted ? &cipher : nullptr, 1u << 20));
        ASSERT_EQ(1, cache.AddLog(events.data(), static_cast<unsigned int>(events.size())));
        ASSERT_EQ(1, cache.Flush(10000));
        EXPECT_EQ(1u, cache.GetRejectedCount());

        std::string expected(sizeof(stLogFileHeader), '\0');
        const unsigned int recordSize = encrypted ? 1248 : 1236;
        memcpy(&expected[0], "Jex LOG FILE", 12);
        const uint32_t fields[4] = {htonl(3), htonl(encrypted ? 1 : 0), htonl(recordSize), htonl(3)};
        memcpy(&expected[16], fields, sizeof(fields));
        if (encrypted)
        {
            memcpy(&expected[32], "kek-1", 5);
        }
        for (const stLogEventRecord& record : fileForms)
        {
            const CByteBuffer plain(reinterpret_cast<const unsigned char*>(&record), sizeof(record));
            CByteBuffer stored = plain;
            if (encrypted)
            {
                ASSERT_EQ(1, CCryptoOperation().Encrypt(&key, plain, stored));
            }
            ASSERT_EQ(recordSize, stored.GetCount());
            expected.append(reinterpret_cast<const char*>(stored.GetData()), stored.GetCount());
        }
        const std::string bytes = CZavTestTempDir::Read(dir / "zavservera1.dat");
        ASSERT_EQ(expected.size(), bytes.size());
        for (size_t at = 0; at < bytes.size(); at += 16)
        {
            ASSERT_EQ(expected.substr(at, 16), bytes.substr(at, 16)) << "at byte " << at;
        }
    }
}

// Records come back in order across the runs they are read in, and a file
// cut short in a record gives the whole records before the cut.
TEST(CLogCacheTest, ReadingBackAcrossRunsAndUpToACut)
{
    AuditApplication();
    CCptLibStart lib;
    CCipherHandler cipher;
    ASSERT_EQ(1, cipher.Initialize("kek-1", AuditKey32()));
    for (const bool encrypted : {false, true})
    {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        CZavTestTempDir dir;
        const std::string base = dir / "zavservera";
        const unsigned int size = encrypted ? 1248 : 1236;
        // More records than one run of reads holds.
        const unsigned int written = 3 * (256 * 1024 / size) + 5;
        const unsigned int kept = written - 7;
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize(base.c_str(), encrypted ? &cipher : nullptr, 1u << 30));
        std::vector<CLogEvent> events;
        for (unsigned int i = 0; i < written; ++i)
        {
            events.push_back(Event(i + 1));
        }
        ASSERT_EQ(1, cache.AddLog(events.data(), written));
        ASSERT_EQ(1, cache.Flush(10000));
        ASSERT_EQ(0, truncate((base + "1.dat").c_str(), sizeof(stLogFileHeader) + kept * size + size / 2));

        const struct
        {
            unsigned int first;
            unsigned int wanted;
            int result;
            unsigned int got;
        } cases[] = {
            {0, written + 10, -2, kept}, {kept - 5, 5, 1, 5}, {kept - 5, 10, -2, 5}, {10, 400, 1, 400}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.first);
            std::vector<CLogEvent> back(c.wanted);
            unsigned int got = c.wanted;
            EXPECT_EQ(c.result, cache.GetLog(1, c.first, back.data(), got));
            ASSERT_EQ(c.got, got);
            for (unsigned int i = 0; i < got; ++i)
            {
                ASSERT_EQ(c.first + i + 1, back[i].Record().m_ui4RequestNumber) << i;
                ASSERT_STREQ("user", back[i].Record().m_szUser) << i;
            }
        }
    }
}

TEST(CLogCacheTest, FileChoiceUsesTheEstimate)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string base = dir / "zavservera";
    // 288 + 3 x 1236 = 3996 bytes in file 1; two more events need 2504.
    const unsigned int size = 288 + 3 * 1236;
    for (const auto& c : {std::make_pair(size + 2 * 1252, 1u), std::make_pair(size + 2 * 1252 - 1, 2u)})
    {
        CZavTestTempDir sub;
        const std::string b = sub / "zavservera";
        FillCacheFile(b, 1, 3);
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize(b.c_str(), nullptr, c.first));
        const CLogEvent two[2] = {Event(4), Event(5)};
        cache.AddLog(two, 2);
        ASSERT_EQ(1, cache.Flush(10000));
        EXPECT_EQ(c.second == 1 ? 5u : 3u, cache.GetRecordCount(1)) << c.first;
        EXPECT_EQ(c.second == 2 ? 2u : 0u, cache.GetRecordCount(2)) << c.first;
    }
}

// A small pass after a large one that went to the next file must not fill
// the room left in an earlier file: the files are read in number order, so
// the events would be sent ahead of those stored before them.
TEST(CLogCacheTest, EventsAreStoredInFileOrderWhateverRoomEarlierFilesHave)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string base = dir / "zavservera";
    CLogCache cache("a", ".dat", nullptr, nullptr);
    // Room for five records a file.
    ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 288 + 5 * 1236));
    unsigned int request = 0;
    for (unsigned int pass : {3u, 4u, 1u, 1u, 2u})
    {
        std::vector<CLogEvent> events;
        for (unsigned int i = 0; i < pass; ++i)
        {
            events.push_back(Event(++request));
        }
        ASSERT_EQ(1, cache.AddLog(events.data(), pass));
        ASSERT_EQ(1, cache.Flush(10000));
    }
    unsigned int expected = 1;
    for (unsigned int file = 1; file <= cache.GetHighestFile(); ++file)
    {
        CLogEvent back[8];
        unsigned int count = 8;
        const int result = cache.GetLog(file, 0, back, count);
        ASSERT_TRUE(result == 1 || result == -2) << file;
        for (unsigned int i = 0; i < count; ++i)
        {
            EXPECT_EQ(expected++, back[i].Record().m_ui4RequestNumber) << "file " << file << " record " << i;
        }
    }
    EXPECT_EQ(request + 1, expected);
}

// Files left by a run with the other encryption setting are read (or set
// aside) later; new events never wait for them and go into files of their own.
TEST(CLogCacheTest, FilesOfTheOtherModeDoNotHoldBackNewEvents)
{
    AuditApplication();
    CCptLibStart lib;
    CCipherHandler cipher;
    ASSERT_EQ(1, cipher.Initialize("kek-1", AuditKey32()));
    for (const bool switchedOff : {true, false})
    {
        SCOPED_TRACE(switchedOff ? "encryption switched off" : "encryption switched on");
        CZavTestTempDir dir;
        const std::string base = dir / "zavservera";
        CCipherHandler* const before = switchedOff ? &cipher : nullptr;
        CCipherHandler* const now = switchedOff ? nullptr : &cipher;
        {
            CLogCache earlier("a", ".dat", nullptr, nullptr);
            ASSERT_EQ(1, earlier.Initialize(base.c_str(), before, 1u << 20));
            const CLogEvent old = Event(1);
            earlier.AddLog(&old, 1);
            ASSERT_EQ(1, earlier.Flush(10000));
        }
        const std::string oldFile = CZavTestTempDir::Read(base + "1.dat");
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize(base.c_str(), now, 1u << 20));
        const CLogEvent two[2] = {Event(2), Event(3)};
        cache.AddLog(two, 2);
        ASSERT_EQ(1, cache.Flush(10000));
        EXPECT_EQ(oldFile, CZavTestTempDir::Read(base + "1.dat"));
        EXPECT_EQ(2u, cache.GetRecordCount(2));
        CLogEvent events[4];
        unsigned int count = 4;
        EXPECT_EQ(-2, cache.GetLog(2, 0, events, count));
        ASSERT_EQ(2u, count);
        EXPECT_EQ(2u, events[0].Record().m_ui4RequestNumber);
    }
}

// A failure to reach the server for an earlier key is not a verdict on the
// file: it waits for a later pass. Only a refusal sets it aside.
TEST(CLogCacheTest, AnEarlierKeyThatCannotBeFetchedNowLeavesTheFileInPlace)
{
    AuditApplication();
    CCptLibStart lib;
    CZavTestTempDir dir;
    CCipherHandler earlier;
    ASSERT_EQ(1, earlier.Initialize("kek-old", AuditKey32(9)));
    FillEncrypted(dir / "zavservera", &earlier, 1);
    CCryptographyManager later(&AuditApplication());
    ASSERT_EQ(1, later.Initialize());
    ASSERT_EQ(1, later.CreateCipherHandler("kek-new", AuditKey32(1), 1));
    CTestKeyDownloader keys;
    CLogCache reader("a", ".elf", &keys, &later);
    ASSERT_EQ(1,
              reader.Initialize((dir / "zavservera").c_str(), later.GetCipherHandler("kek-new"), 1u << 20));
    CLogEvent events[2];
    for (const int transient : {-10, -21, -4, -45})
    {
        SCOPED_TRACE(transient);
        keys.m_i4Missing = transient;
        unsigned int count = 2;
        EXPECT_EQ(transient, reader.GetLog(1, 0, events, count));
        EXPECT_EQ(0u, count);
        struct stat info;
        EXPECT_EQ(0, stat((dir / "zavservera1.elf").c_str(), &info));
    }
    keys.m_keys["kek-old"] = AuditKey32(9);
    unsigned int count = 2;
    EXPECT_EQ(-2, reader.GetLog(1, 0, events, count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(1u, events[0].Record().m_ui4RequestNumber);
}

namespace
{
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++n;
    }
    return n;
}
} // namespace

// Imported lists written under the key of before a key change are still
// sent; files set aside earlier are left alone and hold nothing back.
TEST(CLogControllerTest, ImportedListsSurviveAKeyChangeAndSetAsideFilesStayAside)
{
    AuditApplication();
    CCptLibStart lib;
    CZavTestTempDir dir;
    const std::string sink = dir / "sink";
    CCryptographyManager crypto(&AuditApplication());
    ASSERT_EQ(1, crypto.Initialize());
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-1", AuditKey32(1), 1));
    const auto made = SinkController(dir, sink, &crypto);
    ASSERT_NE(nullptr, made);
    CLogController& controller = *made;
    ASSERT_EQ(1, controller.AddXmlLog("<loglist><log retcode=\"7\"/></loglist>"));
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-2", AuditKey32(2), 1));
    ASSERT_EQ(1, controller.ChangeCipherHandler());
    ASSERT_EQ(1, controller.AddXmlLog("<loglist><log retcode=\"8\"/></loglist>"));
    // Damaged: set aside now; set aside before: never taken again.
    dir.Write("xmlLogFile-zavserver0.datx", "garbage");
    dir.Write("xmlLogFile-zavserver00.datx.err", "garbage");
    controller.Pass();
    const std::string text = CZavTestTempDir::Read(sink);
    EXPECT_EQ(1u, Count(text, "retcode=\"7\""));
    EXPECT_EQ(1u, Count(text, "retcode=\"8\""));
    std::deque<PString> left;
    CFileSystem::ListFiles(dir.Path().c_str(), left, "xmlLogFile-");
    std::vector<std::string> names;
    for (const PString& name : left)
    {
        names.push_back(name.c_str());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"xmlLogFile-zavserver0.datx.err", "xmlLogFile-zavserver00.datx.err"}),
              names);
    controller.Terminate();
}

namespace
{
// Lets this process grow no file beyond bytes while it lives: a disk that
// is full for these tests only.
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_saved{};
};
} // namespace

// With no room for records the caches keep every event, a swap hands the
// queued ones on instead of waiting for the disk, and once room comes back
// they are stored and sent, each once.
TEST(CLogControllerTest, AFullDiskLosesNothingAndHoldsNoSwap)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string sink = dir / "sink";
    const auto made = SinkController(dir, sink);
    ASSERT_NE(nullptr, made);
    CLogController& controller = *made;
    const std::vector<CLogEvent> events = {Event(1), Event(2), Event(3)};
    {
        CFileSizeLimit full(1000);
        ASSERT_EQ(1, controller.AddLog(events.data(), 3));
        EXPECT_NE(1, controller.FlushLogs(200));
        auto pass = std::async(std::launch::async, [&] { return controller.Pass(); });
        ASSERT_EQ(std::future_status::ready, pass.wait_for(std::chrono::seconds(60)));
        unsigned int w, r, f, sent, c;
        controller.GetPosition(w, r, f, sent, c);
        EXPECT_EQ(2u, w);
        EXPECT_NE(1, controller.FlushLogs(200));
    }
    ASSERT_EQ(1, controller.FlushLogs(10000));
    controller.Pass();
    EXPECT_EQ(3u, Count(CZavTestTempDir::Read(sink), "<log "));
    controller.Terminate();
}

// Events the reader stores in one call keep their order and are sent once
// through a full disk and a swap: queued in the write cache while there is
// no room, moved on with its queue by the swap, and those stored after the
// swap go behind the moved ones.
TEST(CLogControllerTest, EventsStoredInOneCallKeepTheirOrderThroughAFullDiskAndASwap)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string sink = dir / "sink";
    const auto made = SinkController(dir, sink);
    ASSERT_NE(nullptr, made);
    CLogController& controller = *made;
    const std::vector<CLogEvent> first = {Event(1), Event(2), Event(3)};
    const std::vector<CLogEvent> second = {Event(4), Event(5)};
    const std::vector<CLogEvent> third = {Event(6)};
    bool taken = false;
    {
        CFileSizeLimit full(1000);
        EXPECT_NE(1, controller.StoreLogs(first.data(), 3, 200, taken));
        EXPECT_TRUE(taken);
        auto pass = std::async(std::launch::async, [&] { return controller.Pass(); });
        ASSERT_EQ(std::future_status::ready, pass.wait_for(std::chrono::seconds(60)));
        taken = false;
        EXPECT_NE(1, controller.StoreLogs(second.data(), 2, 200, taken));
        EXPECT_TRUE(taken);
    }
    taken = false;
    ASSERT_EQ(1, controller.StoreLogs(third.data(), 1, 10000, taken));
    EXPECT_TRUE(taken);
    controller.Pass();
    const std::string sent = CZavTestTempDir::Read(sink);
    EXPECT_EQ(6u, Count(sent, "<log "));
    size_t at = 0;
    for (unsigned int request = 1; request <= 6; ++request)
    {
        const size_t next = sent.find(" request_id=\"" + std::to_string(request) + "\"", at);
        ASSERT_NE(std::string::npos, next) << request;
        at = next;
    }
    controller.Terminate();
}

// Records reach a cache file in chunks: a save larger than one chunk reads
// back whole and in order; when a later chunk finds no room, nothing of the
// save counts and every event stays queued, each stored once when room comes.
TEST(CLogCacheTest, ASaveOfManyChunksIsStoredWholeOrNotAtAll)
{
    AuditApplication();
    CZavTestTempDir dir;
    const std::string base = dir / "zavservera";
    const unsigned int size = sizeof(stLogEventRecord);
    const unsigned int perChunk = (CLogCache::m_ui4ChunkBytes + size - 1) / size;
    const unsigned int count = 2 * perChunk + 7;
    std::vector<CLogEvent> events;
    for (unsigned int i = 0; i < count; ++i)
    {
        events.push_back(Event(i + 1));
    }
    {
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize(base.c_str(), nullptr, 1u << 30));
        ASSERT_EQ(1, cache.AddLog(events.data(), count));
        {
            CFileSizeLimit full(static_cast<rlim_t>(perChunk + 1) * size);
            EXPECT_NE(1, cache.Flush(10000));
            EXPECT_EQ(count, cache.GetQueueSize());
        }
        ASSERT_EQ(1, cache.Flush(10000));
        EXPECT_EQ(0u, cache.GetQueueSize());
    }
    CLogCache reader("a", ".dat", nullptr, nullptr);
    ASSERT_EQ(1, reader.Initialize(base.c_str(), nullptr, 1u << 30));
    std::vector<CLogEvent> back(count + 1);
    unsigned int got = count + 1;
    EXPECT_EQ(-2, reader.GetLog(1, 0, back.data(), got));
    ASSERT_EQ(count, got);
    for (unsigned int i = 0; i < count; ++i)
    {
        ASSERT_EQ(i + 1, back[i].Record().m_ui4RequestNumber) << i;
    }
}

// An imported list that finds no room is refused and leaves no torn file
// that a later pass would send as a whole one.
TEST(CLogControllerTest, AnImportedListWithoutRoomIsRefusedAndLeavesNoFile)
{
    AuditApplication();
    CZavTestTempDir dir;
    const auto made = SinkController(dir, dir / "sink");
    ASSERT_NE(nullptr, made);
    CLogController& controller = *made;
    const std::string xml =
        "<loglist><log retcode=\"7\" description=\"" + std::string(400, 'x') + "\"/></loglist>";
    {
        CFileSizeLimit full(sizeof(stLogFileHeader) + 100);
        EXPECT_NE(1, controller.AddXmlLog(xml.c_str()));
    }
    std::deque<PString> left;
    CFileSystem::ListFiles(dir.Path().c_str(), left, "xmlLogFile-");
    EXPECT_TRUE(left.empty()) << left.front().c_str();
    controller.Terminate();
}

// A progress file that cannot be replaced for want of room is written over
// in place: the position is kept, never torn or lost.
TEST(CLogControllerTest, ProgressIsKeptWhenNoNewFileCanBeHad)
{
    AuditApplication();
    CZavTestTempDir dir;
    const auto made = SinkController(dir, dir / "sink");
    ASSERT_NE(nullptr, made);
    CLogController& controller = *made;
    const std::string info = controller.GetInfoPath().c_str();
    ASSERT_EQ(0, symlink("/dev/full", (info + ".tmp").c_str()));
    ASSERT_EQ(1, controller.SaveInfo(2, 1, 3, 7, 4));
    struct stat status;
    ASSERT_EQ(0, lstat(info.c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    const std::string bytes = CZavTestTempDir::Read(info);
    ASSERT_EQ(20u, bytes.size());
    uint32_t values[5];
    memcpy(values, bytes.data(), sizeof(values));
    EXPECT_EQ(3u, values[2]);
    EXPECT_EQ(7u, values[3]);
    controller.Terminate();
}

TEST(CStandaloneControllerTest, PathsAndRotation)
{
    AuditApplication();
    CZavTestTempDir dir;
    CStandaloneController empty(nullptr);
    EXPECT_EQ(-1, empty.Initialize(dir.Path().c_str(), "", nullptr, 1u << 20, 60000));
    CStandaloneController controller(nullptr);
    ASSERT_EQ(1, controller.Initialize((dir.Path() + "///").c_str(), "zavserver", nullptr, 1u << 20, 60000));
    EXPECT_EQ(dir / "zavserver", std::string(controller.GetBasePath().c_str()));
    EXPECT_EQ(288u, CZavTestTempDir::Read(dir / "zavserver.clf").size());
    const CLogEvent event = Event(1);
    controller.AddLog(&event, 1);
    ASSERT_EQ(1, controller.ProcessQueue());
    ASSERT_EQ(1, controller.StartNewCache());
    std::deque<PString> finished;
    CFileSystem::ListFiles(dir.Path().c_str(), finished, ".dlf");
    ASSERT_EQ(1u, finished.size());
    EXPECT_EQ(288u + 1236u, CZavTestTempDir::Read(dir / finished.front().c_str()).size());
    EXPECT_EQ(288u, CZavTestTempDir::Read(dir / "zavserver.clf").size());
}

// A flush stores on the caller's thread while the controller's own thread
// runs: every event once, in the file when the flush returns.
TEST(CStandaloneControllerTest, FlushStoresWhatIsQueuedOnce)
{
    AuditApplication();
    CZavTestTempDir dir;
    CStandaloneController controller(nullptr);
    ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", nullptr, 1u << 20, 60000));
    ASSERT_EQ(1, controller.Create());
    for (unsigned int n = 1; n <= 40; ++n)
    {
        const CLogEvent event = Event(n);
        controller.AddLog(&event, 1);
        ASSERT_EQ(1, controller.FlushLogs(10000));
        ASSERT_EQ(288u + n * 1236u, CZavTestTempDir::Read(dir / "zavserver.clf").size()) << n;
    }
    EXPECT_EQ(1, controller.Stop());
    EXPECT_EQ(288u + 40u * 1236u, CZavTestTempDir::Read(dir / "zavserver.clf").size());
}

TEST(CLogCacheTest, EarlierKeysAreFetchedOrTheFileIsSetAside)
{
    AuditApplication();
    CCptLibStart lib;
    CZavTestTempDir dir;
    CCryptographyManager crypto(&AuditApplication());
    ASSERT_EQ(1, crypto.Initialize());
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-old", AuditKey32(9), 1));
    {
        // Two files written under the earlier key.
        CLogCache writer("a", ".elf", nullptr, nullptr);
        ASSERT_EQ(1,
                  writer.Initialize((dir / "zavservera").c_str(), crypto.GetCipherHandler("kek-old"), 2000));
        ASSERT_EQ(1, writer.Start());
        const CLogEvent one = Event(1);
        writer.AddLog(&one, 1);
        ASSERT_EQ(1, writer.Flush(10000));
        const CLogEvent two = Event(2);
        writer.AddLog(&two, 1);
        ASSERT_EQ(1, writer.Flush(10000));
        writer.Stop();
    }
    CCryptographyManager later(&AuditApplication());
    ASSERT_EQ(1, later.Initialize());
    ASSERT_EQ(1, later.CreateCipherHandler("kek-new", AuditKey32(1), 1));
    CTestKeyDownloader keys;
    CLogCache reader("a", ".elf", &keys, &later);
    ASSERT_EQ(1,
              reader.Initialize((dir / "zavservera").c_str(), later.GetCipherHandler("kek-new"), 1u << 20));
    CLogEvent events[4];
    unsigned int count = 4;
    // Not delivered: set aside with its suffix kept, never read again.
    EXPECT_EQ(-39, reader.GetLog(1, 0, events, count));
    EXPECT_EQ(0u, count);
    std::deque<PString> errors;
    CFileSystem::ListFiles(dir.Path().c_str(), errors, "zavservera1.elf_");
    EXPECT_EQ(1u, errors.size());
    // Delivered: registered and used.
    keys.m_keys["kek-old"] = AuditKey32(9);
    count = 4;
    EXPECT_EQ(-2, reader.GetLog(2, 0, events, count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(2u, events[0].Record().m_ui4RequestNumber);
    EXPECT_NE(nullptr, later.GetCipherHandler("kek-old"));
    EXPECT_EQ(2, keys.m_requests);
}

// Files whose header lies about their records are set aside, never read
// past what they hold.
TEST(CLogCacheTest, FilesWithForeignFlagsOrShortRecordsAreSetAside)
{
    AuditApplication();
    struct Case
    {
        uint32_t encrypted;
        uint32_t recordSize;
    } cases[] = {{2, 100}, {3, 1236}, {0, 1000}};
    for (const Case& c : cases)
    {
        CZavTestTempDir dir;
        const std::string base = dir / "zavservera";
        FillCacheFile(base, 1, 3);
        std::string bytes = CZavTestTempDir::Read(base + "1.dat");
        const uint32_t fields[2] = {htonl(c.encrypted), htonl(c.recordSize)};
        memcpy(&bytes[20], fields, sizeof(fields));
        bytes.resize(288 + 3 * c.recordSize, 'r');
        std::ofstream(base + "2.dat", std::ios::binary) << bytes;
        CLogCache reader("a", ".dat", nullptr, nullptr);
        // Written after the check at start, so that the read meets it too.
        ASSERT_EQ(1, reader.Initialize(base.c_str(), nullptr, 1u << 20));
        std::ofstream(base + "3.dat", std::ios::binary) << bytes;
        for (unsigned int file : {2u, 3u})
        {
            CLogEvent events[3];
            unsigned int count = 3;
            EXPECT_EQ(file == 2 ? -8 : -43, reader.GetLog(file, 0, events, count))
                << c.encrypted << " " << file;
            EXPECT_EQ(0u, count);
        }
        std::deque<PString> errors;
        CFileSystem::ListFiles(dir.Path().c_str(), errors, ".err");
        EXPECT_EQ(2u, errors.size()) << c.encrypted;
    }
}

TEST(CStandaloneControllerTest, ATornOrForeignFileIsSetAsideAndANewOneStarted)
{
    AuditApplication();
    CCptLibStart lib;
    CCipherHandler cipher;
    ASSERT_EQ(1, cipher.Initialize("kek-1", AuditKey32()));
    std::string whole;
    {
        CZavTestTempDir dir;
        CStandaloneController controller(nullptr);
        ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", nullptr, 1u << 20, 60000));
        const CLogEvent event = Event(1);
        controller.AddLog(&event, 1);
        ASSERT_EQ(1, controller.ProcessQueue());
        whole = CZavTestTempDir::Read(dir / "zavserver.clf");
    }
    struct Case
    {
        const char* name;
        std::string content;
        CCipherHandler* cipher;
        const char* movedTo;
    } cases[] = {
        {"torn header", whole.substr(0, 100), nullptr, ".err"},
        {"torn header, encrypting", whole.substr(0, 100), &cipher, ".err"},
        {"not ours", std::string(400, 'z'), nullptr, ".err"},
        {"other mode", whole, &cipher, ".dlf"},
    };
    for (const Case& c : cases)
    {
        CZavTestTempDir dir;
        dir.Write("zavserver.clf", c.content);
        CStandaloneController controller(nullptr);
        ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", c.cipher, 1u << 20, 60000))
            << c.name;
        std::deque<PString> moved;
        CFileSystem::ListFiles(dir.Path().c_str(), moved, c.movedTo);
        ASSERT_EQ(1u, moved.size()) << c.name;
        EXPECT_EQ(c.content, CZavTestTempDir::Read(dir / moved.front().c_str())) << c.name;
        // The new file takes the events of the run.
        const CLogEvent event = Event(2);
        controller.AddLog(&event, 1);
        ASSERT_EQ(1, controller.ProcessQueue()) << c.name;
        EXPECT_EQ(288u + (c.cipher != nullptr ? 1248u : 1236u),
                  CZavTestTempDir::Read(dir / "zavserver.clf").size())
            << c.name;
    }
}

// Rotations within one millisecond each get a name of their own.
TEST(CStandaloneControllerTest, RotatedNamesNeverCollide)
{
    AuditApplication();
    CZavTestTempDir dir;
    CStandaloneController controller(nullptr);
    ASSERT_EQ(1, controller.Initialize(dir.Path().c_str(), "zavserver", nullptr, 288 + 1236, 60000));
    for (unsigned int n = 1; n <= 20; ++n)
    {
        const CLogEvent event = Event(n);
        controller.AddLog(&event, 1);
    }
    ASSERT_EQ(1, controller.ProcessQueue());
    std::deque<PString> finished;
    CFileSystem::ListFiles(dir.Path().c_str(), finished, ".dlf");
    unsigned int records = 0;
    for (const PString& name : finished)
    {
        records += static_cast<unsigned int>((CZavTestTempDir::Read(dir / name.c_str()).size() - 288) / 1236);
    }
    records += static_cast<unsigned int>((CZavTestTempDir::Read(dir / "zavserver.clf").size() - 288) / 1236);
    EXPECT_EQ(20u, records);
}
