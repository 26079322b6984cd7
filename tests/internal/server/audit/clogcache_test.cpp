#include "clogcache.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "audittestapplication.h"
#include "audittestkeys.h"
#include "ccipherhandler.h"
#include "ccryptoprovider.h"
#include "zavtesttempdir.h"

namespace
{
constexpr unsigned int kHeader = sizeof(stLogFileHeader);
const unsigned int kStored = static_cast<unsigned int>(CCipherHandler::CipherLength(sizeof(stLogEventRecord)));
const unsigned int kPerChunk = (CLogCache::m_ui4ChunkBytes + kStored - 1) / kStored;

// Events that differ in every record, some with text outside ASCII.
std::vector<CLogEvent> Events(unsigned int first, unsigned int count)
{
    std::vector<CLogEvent> events(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        stLogEventRecord& record = events[i].Record();
        record.m_ui4RequestNumber = first + i;
        record.m_ui4Year = 2026;
        snprintf(record.m_szUser, sizeof(record.m_szUser), "user%u", first + i);
        strcpy(record.m_szDataElement, "ccn");
        strcpy(record.m_szDescription, (first + i) % 3 == 0 ? "caf\xe9" : "plain");
    }
    return events;
}

// The stored bytes of events, one record after the other on one thread.
std::string SerialBytes(CCipherHandler& cipher, const std::vector<CLogEvent>& events)
{
    CByteBuffer out;
    for (const CLogEvent& event : events)
    {
        stLogEventRecord record = event.Record();
        EXPECT_EQ(1, CLogCache::FormatLogRecord(record, 1));
        EXPECT_EQ(1, cipher.EncryptAppend(out, reinterpret_cast<const unsigned char*>(&record), sizeof(record)));
    }
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetCount());
}

std::string StoredRecords(const std::string& path)
{
    const std::string bytes = CZavTestTempDir::Read(path);
    return bytes.size() < kHeader ? std::string() : bytes.substr(kHeader);
}

// An encrypting cache over a fresh folder, without its thread, so Flush
// stores on the test's thread.
struct CEncryptedCache
{
    CEncryptedCache() : cache("a", ".dat", nullptr, nullptr)
    {
        AuditApplication();
        CCryptoProvider::InitializeCryptoLibrary();
        EXPECT_EQ(1, cipher.Initialize("kek", AuditKey32()));
        EXPECT_EQ(1, reference.Initialize("kek", AuditKey32()));
        EXPECT_EQ(1, cache.Initialize((dir / "zavservera").c_str(), &cipher, 1u << 30));
    }
    std::string File() const { return dir / "zavservera1.dat"; }

    CZavTestTempDir dir;
    CCipherHandler cipher;
    CCipherHandler reference;
    CLogCache cache;
};

// Writes beyond bytes fail while it lives (a full disk).
struct CFileRoom
{
    explicit CFileRoom(rlim_t bytes)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~CFileRoom() { setrlimit(RLIMIT_FSIZE, &before); }
    rlimit before{};
};
} // namespace

// However a pass splits its records among threads, the file holds what one
// thread encrypting record by record would have written, in queue order.
TEST(CLogCacheTest, EncryptedPassesStoreTheBytesOfASerialPass)
{
    const unsigned int counts[] = {1, CLogCache::m_ui4ParallelRecords - 1, CLogCache::m_ui4ParallelRecords, 97,
                                   2 * kPerChunk + 7};
    for (const unsigned int count : counts)
    {
        SCOPED_TRACE(count);
        CEncryptedCache fixture;
        const std::vector<CLogEvent> events = Events(1, count);
        ASSERT_EQ(1, fixture.cache.AddLog(events.data(), count));
        ASSERT_EQ(1, fixture.cache.Flush(10000));
        EXPECT_EQ(0u, fixture.cache.GetQueueSize());
        EXPECT_EQ(count, fixture.cache.GetRecordCount(1));
        EXPECT_TRUE(SerialBytes(fixture.reference, events) == StoredRecords(fixture.File()));
    }
}

// A new key is used from the next pass on by every thread of it.
TEST(CLogCacheTest, AKeyChangeHoldsForTheNextPass)
{
    CEncryptedCache fixture;
    const std::vector<CLogEvent> before = Events(1, 97);
    const std::vector<CLogEvent> after = Events(98, 97);
    ASSERT_EQ(1, fixture.cache.AddLog(before.data(), 97));
    ASSERT_EQ(1, fixture.cache.Flush(10000));
    ASSERT_EQ(1, fixture.cipher.SetCryptoKey(AuditKey32(100)));
    ASSERT_EQ(1, fixture.cache.AddLog(after.data(), 97));
    ASSERT_EQ(1, fixture.cache.Flush(10000));
    CCipherHandler later;
    ASSERT_EQ(1, later.Initialize("kek", AuditKey32(100)));
    EXPECT_TRUE(SerialBytes(fixture.reference, before) + SerialBytes(later, after) ==
                StoredRecords(fixture.File()));
}

// A pass that cannot write or encrypt all its chunks stores none of them:
// every event stays queued, and is stored once when the cause is gone.
TEST(CLogCacheTest, AFailedEncryptedPassLeavesEveryEventQueued)
{
    const unsigned int count = 2 * kPerChunk + 7;
    {
        CEncryptedCache fixture;
        const std::vector<CLogEvent> events = Events(1, count);
        ASSERT_EQ(1, fixture.cache.AddLog(events.data(), count));
        {
            CFileRoom full(kHeader + static_cast<rlim_t>(kPerChunk + 1) * kStored);
            EXPECT_NE(1, fixture.cache.Flush(10000));
            EXPECT_EQ(count, fixture.cache.GetQueueSize());
            EXPECT_EQ(0u, fixture.cache.GetRecordCount(1));
        }
        ASSERT_EQ(1, fixture.cache.Flush(10000));
        EXPECT_EQ(0u, fixture.cache.GetQueueSize());
        EXPECT_TRUE(SerialBytes(fixture.reference, events) == StoredRecords(fixture.File()));
    }
    {
        CEncryptedCache fixture;
        const std::vector<CLogEvent> events = Events(1, count);
        ASSERT_EQ(1, fixture.cache.AddLog(events.data(), count));
        fixture.cipher.Terminate();
        EXPECT_NE(1, fixture.cache.Flush(10000));
        EXPECT_EQ(count, fixture.cache.GetQueueSize());
        EXPECT_EQ(0u, fixture.cache.GetRecordCount(1));
    }
}

// A pass appends behind every stored record whatever happened to the files
// since the pass before: emptied or removed ones are written afresh, one
// that appeared behind is written behind.
TEST(CLogCacheTest, APassFindsTheLastFileAfterTheFilesChanged)
{
    struct stCase
    {
        const char* name;
        void (*change)(CLogCache& cache, const CZavTestTempDir& dir);
        std::vector<unsigned int> counts; // records of files 1, 2, ... after the second pass
    };
    const stCase cases[] = {
        {"nothing", [](CLogCache&, const CZavTestTempDir&) {}, {2}},
        {"emptied", [](CLogCache& cache, const CZavTestTempDir&) { cache.TruncateCache(); }, {1}},
        {"deleted", [](CLogCache& cache, const CZavTestTempDir&) { cache.DeleteFile(1); }, {1}},
        {"removed outside",
         [](CLogCache&, const CZavTestTempDir& dir) { std::remove((dir / "zavservera1.dat").c_str()); },
         {1}},
        {"copied behind",
         [](CLogCache&, const CZavTestTempDir& dir)
         { dir.Write("zavservera2.dat", CZavTestTempDir::Read(dir / "zavservera1.dat")); },
         {1, 2}},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AuditApplication();
        CZavTestTempDir dir;
        CLogCache cache("a", ".dat", nullptr, nullptr);
        ASSERT_EQ(1, cache.Initialize((dir / "zavservera").c_str(), nullptr, 1u << 30));
        // Empty files behind, as a cache emptied after its send leaves them.
        dir.Write("zavservera3.dat", "");
        dir.Write("zavservera4.dat", "");
        const std::vector<CLogEvent> events = Events(1, 2);
        ASSERT_EQ(1, cache.AddLog(&events[0], 1));
        ASSERT_EQ(1, cache.Flush(10000));
        ASSERT_EQ(1u, cache.GetRecordCount(1));
        c.change(cache, dir);
        ASSERT_EQ(1, cache.AddLog(&events[1], 1));
        ASSERT_EQ(1, cache.Flush(10000));
        for (unsigned int n = 0; n < c.counts.size(); ++n)
        {
            EXPECT_EQ(c.counts[n], cache.GetRecordCount(n + 1)) << "file " << n + 1;
        }
        EXPECT_EQ(0u, cache.GetRecordCount(static_cast<unsigned int>(c.counts.size()) + 1));
        // The second pass's record is the last one stored.
        const unsigned int last = static_cast<unsigned int>(c.counts.size());
        CLogEvent read[2];
        unsigned int count = 2;
        cache.GetLog(last, 0, read, count);
        ASSERT_EQ(c.counts.back(), count);
        EXPECT_EQ(2u, read[count - 1].Record().m_ui4RequestNumber);
    }
}

// Records without a file form, wherever they fall among the threads and
// chunks of a pass, are set aside; the others are stored in queue order
// as a serial pass stores them.
TEST(CLogCacheTest, RecordsWithoutAFileFormAreSetAsideInEveryPartOfAPass)
{
    const unsigned int count = 2 * kPerChunk + 7;
    const unsigned int bad[] = {0, 5, CLogCache::m_ui4ParallelRecords + 3, kPerChunk - 1, kPerChunk,
                                kPerChunk + 40, count - 1};
    CEncryptedCache fixture;
    std::vector<CLogEvent> events = Events(1, count);
    std::vector<CLogEvent> good;
    for (const unsigned int i : bad)
    {
        // A text that does not end inside its field.
        memset(events[i].Record().m_szDataElement, 'x', sizeof(events[i].Record().m_szDataElement));
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        if (std::find(std::begin(bad), std::end(bad), i) == std::end(bad))
        {
            good.push_back(events[i]);
        }
    }
    ASSERT_EQ(1, fixture.cache.AddLog(events.data(), count));
    ASSERT_EQ(1, fixture.cache.Flush(10000));
    EXPECT_EQ(0u, fixture.cache.GetQueueSize());
    EXPECT_EQ(static_cast<unsigned int>(std::size(bad)), fixture.cache.GetRejectedCount());
    EXPECT_EQ(good.size(), fixture.cache.GetRecordCount(1));
    EXPECT_TRUE(SerialBytes(fixture.reference, good) == StoredRecords(fixture.File()));
    // The same events stored from where they lie: the same set aside, the
    // rest behind the first pass's records.
    ASSERT_EQ(1, fixture.cache.Store(events.data(), count, 10000));
    EXPECT_EQ(0u, fixture.cache.GetQueueSize());
    EXPECT_EQ(2 * static_cast<unsigned int>(std::size(bad)), fixture.cache.GetRejectedCount());
    EXPECT_TRUE(SerialBytes(fixture.reference, good) + SerialBytes(fixture.reference, good) ==
                StoredRecords(fixture.File()));
}

// While one chunk is written the next is staged: a write that fails, with
// records without a file form before or after it, leaves the pass as if
// nothing was staged ahead. No record reaches the file; only the records
// ahead of the failed write are set aside, and they leave the queue, so
// that once there is room every other event is stored in queue order and
// none is set aside twice.
TEST(CLogCacheTest, AWriteFailingWhileTheNextChunkIsStagedStoresNothing)
{
    struct stCase
    {
        const char* name;
        rlim_t roomRecords; // records the file takes behind its header
        std::vector<unsigned int> bad;
        unsigned int setAsideFirst; // of bad, by the failing pass
    };
    const stCase cases[] = {
        {"first chunk", kPerChunk / 2, {}, 0},
        {"second chunk", kPerChunk + 1, {}, 0},
        {"last whole chunk", 2 * kPerChunk + 3, {}, 0},
        {"first chunk, the one staged ahead with a bad record", kPerChunk / 2, {kPerChunk + 40}, 0},
        {"second chunk, which has a bad record", kPerChunk + 1, {kPerChunk + 40}, 0},
        {"second chunk, a bad record ending the first", kPerChunk + 1, {kPerChunk - 1}, 1},
        {"third chunk, a bad record opening the second", 2 * kPerChunk + 3, {kPerChunk}, 1},
        {"third chunk, bad records in each", 2 * kPerChunk + 3, {3, kPerChunk + 5, 2 * kPerChunk + 9}, 2},
    };
    const unsigned int count = 3 * kPerChunk + 7;
    // Queued first and stored by Flush, or stored by Store from where they lie.
    for (const bool direct : {false, true})
        for (const stCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(direct ? "Store" : "AddLog and Flush");
            CEncryptedCache fixture;
            std::vector<CLogEvent> events = Events(1, count);
            for (const unsigned int i : c.bad)
            {
                memset(events[i].Record().m_szDataElement, 'x', sizeof(events[i].Record().m_szDataElement));
            }
            std::vector<CLogEvent> good;
            for (unsigned int i = 0; i < count; ++i)
            {
                if (std::find(c.bad.begin(), c.bad.end(), i) == c.bad.end())
                {
                    good.push_back(events[i]);
                }
            }
            if (!direct)
            {
                ASSERT_EQ(1, fixture.cache.AddLog(events.data(), count));
            }
            {
                CFileRoom full(kHeader + c.roomRecords * kStored);
                EXPECT_NE(1, direct ? fixture.cache.Store(events.data(), count, 10000)
                                    : fixture.cache.Flush(10000));
                EXPECT_EQ(count - c.setAsideFirst, fixture.cache.GetQueueSize());
                EXPECT_EQ(0u, fixture.cache.GetRecordCount(1));
                EXPECT_EQ(c.setAsideFirst, fixture.cache.GetRejectedCount());
            }
            ASSERT_EQ(1, fixture.cache.Flush(10000));
            EXPECT_EQ(0u, fixture.cache.GetQueueSize());
            EXPECT_EQ(c.bad.size(), fixture.cache.GetRejectedCount());
            EXPECT_EQ(good.size(), fixture.cache.GetRecordCount(1));
            EXPECT_TRUE(SerialBytes(fixture.reference, good) == StoredRecords(fixture.File()));
        }
}

// Store puts the events behind what is queued: when the queue can be
// stored first they follow it in the file; when it cannot, they are queued
// behind it and stored with it, in order, once there is room.
TEST(CLogCacheTest, StoredEventsGoBehindTheQueuedOnes)
{
    for (const bool roomForTheQueue : {true, false})
    {
        SCOPED_TRACE(roomForTheQueue ? "queue stored first" : "no room for the queue");
        CEncryptedCache fixture;
        const std::vector<CLogEvent> queued = Events(1, kPerChunk + 3);
        const std::vector<CLogEvent> direct = Events(kPerChunk + 4, 40);
        std::vector<CLogEvent> all = queued;
        all.insert(all.end(), direct.begin(), direct.end());
        {
            CFileRoom full(kHeader + kStored);
            ASSERT_EQ(1, fixture.cache.AddLog(queued.data(), static_cast<unsigned int>(queued.size())));
            EXPECT_NE(1, fixture.cache.Flush(10000));
            if (!roomForTheQueue)
            {
                EXPECT_NE(
                    1, fixture.cache.Store(direct.data(), static_cast<unsigned int>(direct.size()), 10000));
                EXPECT_EQ(all.size(), fixture.cache.GetQueueSize());
            }
        }
        if (roomForTheQueue)
        {
            EXPECT_EQ(1, fixture.cache.Store(direct.data(), static_cast<unsigned int>(direct.size()), 10000));
        }
        ASSERT_EQ(1, fixture.cache.Flush(10000));
        EXPECT_EQ(0u, fixture.cache.GetQueueSize());
        EXPECT_EQ(all.size(), fixture.cache.GetRecordCount(1));
        EXPECT_TRUE(SerialBytes(fixture.reference, all) == StoredRecords(fixture.File()));
    }
}
