/*
 * Checks the cache file format byte by byte: a 288-byte header followed by records of equal size,
 * 1236 bytes when plain and 1248 when encrypted. Files are written through CCacheFile and read
 * back raw, or built by hand and then opened, so both directions are held to the same layout. A
 * cache constructed with a null cipher writes plain records; one given the fixture's cipher
 * encrypts. Tests close the cache or let it go out of scope before they read the bytes it saved.
 */
#include "ccachefile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "audittestkeys.h"
#include "ccipherhandler.h"
#include "cptlibenv.h"
#include "zavtesttempdir.h"

namespace
{
// Zeroing the whole record ends every text field and gives padding a fixed value, so records can
// be compared with memcmp.
stLogEventRecord Record(unsigned int n)
{
    stLogEventRecord r;
    memset(&r, 0, sizeof(r));
    r.m_ui4RequestNumber = n;
    r.m_ui4ServerPort = 15910;
    strcpy(r.m_szUser, "user");
    return r;
}

// Reads a big-endian number at any offset; memcpy avoids an unaligned access. It serves for record
// fields too, such as 288 + 1236 + 24 for the second record's request number.
uint32_t HeaderField(const std::string& bytes, unsigned int offset)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + offset, 4);
    return ntohl(value);
}

class CCacheFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(1, m_cipher.Initialize("kek-1", AuditKey32())); }
    std::string Path(const char* name) const { return m_dir / name; }

    // Must stay ahead of m_cipher: members are built in this order and destroyed in reverse, so
    // the library is started before the cipher exists and outlasts it.
    CCptLibStart m_lib;
    CZavTestTempDir m_dir;
    CCipherHandler m_cipher;
};
} // namespace

TEST_F(CCacheFileTest, NewFileAndPlainRecords)
{
    CCacheFile file(nullptr, 1u << 20);
    ASSERT_EQ(1, file.Create(Path("c.clf").c_str()));
    // Create has already put the complete header on disk, before any record is saved.
    EXPECT_EQ(288u, CZavTestTempDir::Read(Path("c.clf")).size());
    const stLogEventRecord records[3] = {Record(1), Record(2), Record(3)};
    unsigned int saved = 0;
    ASSERT_EQ(1, file.Save(records, 3, saved));
    EXPECT_EQ(3u, saved);
    file.Close();
    const std::string bytes = CZavTestTempDir::Read(Path("c.clf"));
    ASSERT_EQ(288u + 3 * 1236u, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data(), "Jex LOG FILE", 12));
    // The four header numbers lie at 16 (version), 20 (encrypted flag), 24 (record size) and 28
    // (record count).
    EXPECT_EQ(3u, HeaderField(bytes, 16));
    EXPECT_EQ(0u, HeaderField(bytes, 20));
    EXPECT_EQ(1236u, HeaderField(bytes, 24));
    EXPECT_EQ(3u, HeaderField(bytes, 28));
    // Big-endian request number, host-order port in the file form.
    EXPECT_EQ(2u, HeaderField(bytes, 288 + 1236 + 24));
    uint32_t port = 0;
    // Copied without ntohl, because unlike the request number the port is stored in host order.
    memcpy(&port, bytes.data() + 288 + 1228, 4);
    EXPECT_EQ(15910u, port);
}

TEST_F(CCacheFileTest, OpeningExistingFiles)
{
    // Identifier of an XML log file.
    std::string xmlHeader(288, '\0');
    memcpy(&xmlHeader[0], "Jex XMLLOG FILE", 15);
    m_dir.Write("x.clf", xmlHeader);
    CCacheFile plain(nullptr, 1u << 20);
    EXPECT_EQ(-26, plain.Open(Path("x.clf").c_str(), 1));
    CCacheFile encrypting(&m_cipher, 1u << 20);
    // The same foreign file gives -26 to a plain cache but -1 to an encrypting one; neither may
    // alter it.
    EXPECT_EQ(-1, encrypting.Open(Path("x.clf").c_str(), 1));
    encrypting.Close();
    EXPECT_EQ(xmlHeader, CZavTestTempDir::Read(Path("x.clf")));

    // Version 2.
    {
        CCacheFile file(nullptr, 1u << 20);
        ASSERT_EQ(1, file.Create(Path("v.clf").c_str()));
    }
    std::string bytes = CZavTestTempDir::Read(Path("v.clf"));
    // The version is big-endian in bytes 16 to 19, so changing the last byte turns 3 into 2.
    bytes[19] = 2;
    m_dir.Write("v.clf", bytes);
    EXPECT_EQ(-9, plain.Open(Path("v.clf").c_str(), 1));

    // Plain and empty: taken over by an encrypting cache; with records: -41.
    {
        CCacheFile file(nullptr, 1u << 20);
        ASSERT_EQ(1, file.Create(Path("e.clf").c_str()));
    }
    ASSERT_EQ(1, encrypting.Open(Path("e.clf").c_str(), 1));
    encrypting.Close();
    EXPECT_EQ(1u, HeaderField(CZavTestTempDir::Read(Path("e.clf")), 20));
    {
        CCacheFile file(nullptr, 1u << 20);
        ASSERT_EQ(1, file.Create(Path("r.clf").c_str()));
        const stLogEventRecord record = Record(1);
        unsigned int saved = 0;
        ASSERT_EQ(1, file.Save(&record, 1, saved));
    }
    // One header flag covers the whole file, so encrypted records cannot follow plain ones.
    EXPECT_EQ(-41, encrypting.Open(Path("r.clf").c_str(), 1));
}

TEST_F(CCacheFileTest, MaximumSize)
{
    // Room for the header and a little more than one record.
    CCacheFile file(nullptr, 288 + 1300);
    ASSERT_EQ(1, file.Create(Path("m.clf").c_str()));
    const stLogEventRecord records[2] = {Record(1), Record(2)};
    unsigned int saved = 0;
    // The limit is 1588 bytes. The first record ends at 288 + 1236 = 1524, the second at 2760, so
    // the second is written and then reported as -16. The next Save starts beyond the limit and
    // writes nothing. Callers must therefore read saved even when the result is an error.
    EXPECT_EQ(-16, file.Save(records, 2, saved));
    EXPECT_EQ(2u, saved); // the record that crosses the limit is written
    EXPECT_EQ(-16, file.Save(records, 1, saved));
    EXPECT_EQ(0u, saved);
}

TEST_F(CCacheFileTest, EncryptedRecordsRoundTrip)
{
    CCacheFile file(&m_cipher, 1u << 20);
    ASSERT_EQ(1, file.Create(Path("k.clf").c_str()));
    stLogEventRecord record = Record(42);
    unsigned int saved = 0;
    ASSERT_EQ(1, file.Save(&record, 1, saved));
    // The header must carry the encrypted length, since it is the distance from one stored record
    // to the next.
    EXPECT_EQ(1248u, file.GetHeader().m_ui4RecordSize);
    file.Close();
    const std::string bytes = CZavTestTempDir::Read(Path("k.clf"));
    CByteBuffer stored(reinterpret_cast<const unsigned char*>(bytes.data()) + 288, 1248);
    stLogEventRecord back;
    // Works after Close because the stored bytes are passed in and only the cipher is needed.
    ASSERT_EQ(1, file.Decrypt(stored, back));
    // Direction 0 turns the file form back into the host form; without it the request number would
    // still be big-endian. Direction 1 is the way into the file.
    ASSERT_EQ(1, CCacheFile::Convert(back, 0));
    EXPECT_EQ(42u, back.m_ui4RequestNumber);
    EXPECT_STREQ("user", back.m_szUser);
}

TEST(CCacheFileConvertTest, UnterminatedTextFails)
{
    stLogEventRecord record = Record(1);
    // Overwrites the last byte of the field as well, so no terminator is left inside it.
    memset(record.m_szUser, 'x', sizeof(record.m_szUser));
    EXPECT_EQ(-16, CCacheFile::Convert(record, 1));
}

namespace
{
// A cache file header of our identifier and version with these fields.
std::string Header(uint32_t encrypted, uint32_t recordSize, uint32_t count)
{
    std::string bytes(288, '\0');
    memcpy(&bytes[0], "Jex LOG FILE", 12);
    const uint32_t fields[4] = {htonl(3), htonl(encrypted), htonl(recordSize), htonl(count)};
    memcpy(&bytes[16], fields, sizeof(fields));
    return bytes;
}
} // namespace

// Flags other than 0 and 1, and record sizes that cannot hold a record.
TEST_F(CCacheFileTest, HeadersThatDoNotDescribeOurRecordsAreRefused)
{
    struct Case
    {
        uint32_t encrypted;
        uint32_t recordSize;
        // The pair 7 and 1236 fails by its flag alone, 0 and 100 by its size alone. The last case
        // is valid and shows that the refusals do not come from the way the file is built.
        int result;
    } cases[] = {{2, 100, -43}, {7, 1236, -43}, {0, 100, -43}, {1, 100, -43}, {1, 5000, -43}, {0, 1236, 1}};
    for (const Case& c : cases)
    {
        // The body has exactly the length the header announces, so a refusal cannot be due to
        // missing data.
        m_dir.Write("f.clf", Header(c.encrypted, c.recordSize, 3) + std::string(3 * c.recordSize, 'r'));
        CCacheFile file(nullptr, 1u << 20);
        EXPECT_EQ(c.result, file.Open(Path("f.clf").c_str(), 1)) << c.encrypted << " " << c.recordSize;
    }
}

TEST_F(CCacheFileTest, AppendingFollowsTheLastWholeRecord)
{
    {
        CCacheFile file(nullptr, 1u << 20);
        ASSERT_EQ(1, file.Create(Path("t.clf").c_str()));
        const stLogEventRecord records[2] = {Record(1), Record(2)};
        unsigned int saved = 0;
        ASSERT_EQ(1, file.Save(records, 2, saved));
    }
    // A third record cut short, as a crash or a full disk leaves it.
    m_dir.Write("t.clf", CZavTestTempDir::Read(Path("t.clf")) + std::string(500, 'x'));
    CCacheFile file(nullptr, 1u << 20);
    ASSERT_EQ(1, file.Open(Path("t.clf").c_str(), 1));
    const stLogEventRecord third = Record(3);
    unsigned int saved = 0;
    ASSERT_EQ(1, file.Save(&third, 1, saved));
    file.Close();
    const std::string bytes = CZavTestTempDir::Read(Path("t.clf"));
    // The file was 288 + 2 * 1236 + 500 = 3260 bytes long. The third record starts at 2760, over
    // the fragment, and ends at 3996; appending at the old end would have given 4496 and shifted
    // the record off its place.
    ASSERT_EQ(288u + 3 * 1236u, bytes.size());
    EXPECT_EQ(3u, HeaderField(bytes, 28));
    EXPECT_EQ(3u, HeaderField(bytes, 288 + 2 * 1236 + 24));

    // A count beyond the records the file holds is cut back to them.
    m_dir.Write("c.clf", Header(0, 1236, 9) + bytes.substr(288, 1236));
    CCacheFile counted(nullptr, 1u << 20);
    ASSERT_EQ(1, counted.Open(Path("c.clf").c_str(), 1));
    // The header claims 9 records but 1236 bytes follow it, so one remains and the size is 1524.
    EXPECT_EQ(1u, counted.GetHeader().m_ui4RecordCount);
    EXPECT_EQ(288u + 1236u, counted.GetSize());
}

// An event set aside is kept whole or reported as not kept.
TEST_F(CCacheFileTest, RejectedEventsAreKeptWholeOrReportedAsNotKept)
{
    const stLogEventRecord record = Record(7);
    const std::string kept = Path("kept_rejected.err");
    ASSERT_EQ(1, CCacheFile::KeepRejectedEvent(kept.c_str(), record));
    ASSERT_EQ(1, CCacheFile::KeepRejectedEvent(kept.c_str(), record));
    const std::string bytes = CZavTestTempDir::Read(kept);
    // Two calls append to one file without a header, and the bytes equal the record in memory, so
    // no conversion to the file form takes place.
    ASSERT_EQ(2 * sizeof(record), bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data() + sizeof(record), &record, sizeof(record)));

    struct Case
    {
        const char* name;
        std::string path;
        // 0 means that any result other than 1 will do, as the exact code is not fixed for these
        // cases.
        int result;
    } cases[] = {
        {"full disk", "/dev/full", -31},
        {"missing folder", Path("missing/x_rejected.err"), 0},
        {"a folder", m_dir.Path(), 0},
    };
    for (const Case& c : cases)
    {
        // The device is not present on every platform, so the case is skipped where it cannot be
        // written.
        if (c.path == "/dev/full" && access("/dev/full", W_OK) != 0)
        {
            continue;
        }
        const int result = CCacheFile::KeepRejectedEvent(c.path.c_str(), record);
        if (c.result != 0)
        {
            EXPECT_EQ(c.result, result) << c.name;
        }
        else
        {
            EXPECT_NE(1, result) << c.name;
        }
    }
}

// What the header read makes of files that are short, foreign or of
// another version, and where it leaves the file.
TEST_F(CCacheFileTest, HeaderReadTellsShortForeignAndOtherVersionFilesApart)
{
    std::string otherVersion = Header(0, 1236, 1);
    otherVersion[19] = 2;
    std::string foreign = Header(0, 1236, 1);
    foreign[0] = 'X';
    const struct
    {
        const char* name;
        std::string bytes;
        int result;
        // Expected offset after the read: 0 when the identifier does not match, 288 once a full
        // header was read. -1 leaves the offset unchecked.
        long position;
    } cases[] = {
        {"empty", "", -26, 0},
        {"identifier cut short", Header(0, 1236, 1).substr(0, 10), -26, 0},
        {"foreign identifier", foreign, -26, 0},
        {"header cut short", Header(0, 1236, 1).substr(0, 100), -30, -1},
        {"other version", otherVersion, -9, 288},
        {"ours", Header(1, 1248, 4) + std::string(1248, 'r'), 1, 288},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_dir.Write("h.clf", c.bytes);
        CFile file;
        ASSERT_EQ(1, file.Open(Path("h.clf").c_str(), "rb"));
        stLogFileHeader header;
        EXPECT_EQ(c.result, CCacheFile::ReadFileHeaderFromFile(file, ZAV_LOG_FILE_ID, header));
        if (c.position >= 0)
        {
            EXPECT_EQ(c.position, ftell(file.GetStream()));
        }
        if (c.result == 1)
        {
            EXPECT_EQ(1u, header.m_ui4Encrypted);
            EXPECT_EQ(1248u, header.m_ui4RecordSize);
            // Reported as stored although only one record follows; this read does not compare the
            // count with the file length, as Open does.
            EXPECT_EQ(4u, header.m_ui4RecordCount);
        }
    }
}
