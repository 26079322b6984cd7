#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cbaselogger.h"
#include "psystem.h"
#include "recordinglogger.h"
#include "workdir.h"
#include "zavtesttempdir.h"

namespace
{

// Lines are stamped in local time; pin the zone for known answers.
class UtcZone
{
public:
    UtcZone()
    {
        const char* tz = getenv("TZ");
        if (tz)
            m_saved = tz;
        m_had = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_saved;
    bool m_had = false;
};

std::string line(eLogLevelTag level, const std::string& text, int code = 1)
{
    return CBaseLogger::FormatLine(CLogRecord(level, PString(text.c_str()), 1700000000, code)).c_str();
}

// A front logger of its own, chained to an output logger on a file in a temporary folder.
class LoggerFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_out = new CBaseLogger();
        m_front.SetLogger(m_out);
        m_path = (m_dir / "server.log");
    }

    int open(unsigned int append = 0) { return m_out->SetFileName(PString(m_path.c_str()), append); }
    // The log as a pipe of that name, read through the descriptor returned
    // (blocking reads); -1 when it cannot be set up.
    int openPipe(const std::string& name)
    {
        const std::string fifo = m_dir / name;
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return -1;
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0 && (m_out->SetFileName(PString(fifo.c_str()), 1) != 1 || fcntl(reader, F_SETFL, 0) != 0))
        {
            close(reader);
            return -1;
        }
        return reader;
    }
    // A thread writing a line longer than the pipe holds: once the byte the
    // test reads arrives, the write is under way and stays stuck until the
    // test reads on, so the next line meets it and starts the writer.
    std::thread stuckLine(int reader, std::string& got)
    {
        std::thread first([this] { m_front.Log(eLogLevelTag::SEVERE, PString(std::string(256 * 1024, 'b').c_str())); });
        char byte = 0;
        if (read(reader, &byte, 1) == 1)
            got.assign(1, byte);
        return first;
    }
    std::string contents() const { return CZavTestTempDir::Read(m_dir / "server.log"); }

    CZavTestTempDir m_dir;
    CBaseLogger m_front;
    CBaseLogger* m_out = nullptr;
    std::string m_path;
};

} // namespace

TEST(LoggerFormat, LineTable)
{
    UtcZone utc;
    struct Case
    {
        eLogLevelTag level;
        std::string text;
        int code;
        std::string expected;
    } cases[] = {
        {eLogLevelTag::INFO, "Starting", 1, "2023-11-14 22:13:20 (INFO) Starting\n"},
        {eLogLevelTag::SEVERE, "two feeds\n\n", 1, "2023-11-14 22:13:20 (SEVERE) two feeds\n"},
        {eLogLevelTag::WARNING, "lookup", -8,
         "2023-11-14 22:13:20 (WARNING) lookup (Code=-8 : Not found!)\n"},
        {eLogLevelTag::CONFIG, "plain failure", 0,
         "2023-11-14 22:13:20 (CONFIG) plain failure (Code=0 : Failed!)\n"},
        {static_cast<eLogLevelTag>(9), "odd level", 1, "2023-11-14 22:13:20 (N/A) odd level\n"},
        // Control characters from request texts never start a line of their own.
        {eLogLevelTag::INFO, "user\nFAKE (SEVERE) x\r\x1b[2J\tend\n", 1,
         "2023-11-14 22:13:20 (INFO) user\\nFAKE (SEVERE) x\\r\\x1B[2J\tend\n"},
        {eLogLevelTag::INFO, "", 1, "2023-11-14 22:13:20 (INFO) \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, line(c.level, c.text, c.code)) << c.text;
}

// Every byte value is escaped or kept the same wherever it stands among
// plain bytes, inside or across the runs that are copied whole, in texts
// shorter than a word, of whole words and blocks and with a part at the end.
TEST(LoggerFormat, EveryByteEscapedWhereverItStands)
{
    UtcZone utc;
    const auto expected = [](unsigned char c) -> std::string
    {
        static const char hex[] = "0123456789ABCDEF";
        if ((c >= 0x20 && c != 0x7F) || c == '\t')
            return std::string(1, static_cast<char>(c));
        if (c == '\n')
            return "\\n";
        if (c == '\r')
            return "\\r";
        return std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
    };
    const std::string head = "2023-11-14 22:13:20 (INFO) ";
    for (unsigned int value = 1; value < 256; ++value)
    {
        const unsigned char c = static_cast<unsigned char>(value);
        for (const size_t length : {5u, 8u, 13u, 16u, 19u, 32u, 37u})
        {
            for (const size_t at : {0u, 3u, 4u, 7u, 8u, 12u, 15u, 16u, 18u, 31u, 36u})
            {
                if (at >= length)
                    continue;
                std::string text(length, 'a');
                text[at] = static_cast<char>(c);
                const bool cut = c == '\n' && at == length - 1;
                const std::string want =
                    head + text.substr(0, at) + (cut ? "" : expected(c)) + text.substr(at + 1) + "\n";
                ASSERT_EQ(want, line(eLogLevelTag::INFO, text)) << value << " at " << at << " of " << length;
            }
        }
    }
}

// A line's stamp follows TZ even between lines of one second, however the
// environment was changed: a value replaced, a value written over in place,
// a zone added where there was none.
TEST(LoggerFormat, StampFollowsTheZoneBetweenLinesOfOneSecond)
{
    UtcZone utc;
    static char inPlace[] = "TZ=UTC\0\0\0";
    const auto stamp = [] { return line(eLogLevelTag::INFO, "x").substr(0, 19); };
    struct Case
    {
        const char* what;
        void (*change)();
        const char* expected;
    } cases[] = {
        {"replaced", [] { setenv("TZ", "UTC-5", 1); }, "2023-11-15 03:13:20"},
        {"back", [] { setenv("TZ", "UTC", 1); }, "2023-11-14 22:13:20"},
        {"put",
         []
         {
             std::memcpy(inPlace, "TZ=UTC", 7);
             putenv(inPlace);
         },
         "2023-11-14 22:13:20"},
        {"written over", [] { std::memcpy(inPlace, "TZ=UTC+3", 9); }, "2023-11-14 19:13:20"},
        {"removed", [] { unsetenv("TZ"); }, nullptr},
        {"added", [] { setenv("TZ", "UTC-2", 1); }, "2023-11-15 00:13:20"},
    };
    for (const auto& c : cases)
    {
        c.change();
        tzset();
        const std::string got = stamp();
        if (c.expected != nullptr)
        {
            EXPECT_EQ(c.expected, got) << c.what;
        }
    }
}

// A text handed in with its length gives the line a PString gives; an output
// that overrides Publish still gets its record.
TEST(LoggerFormat, TextWithLengthWritesTheSameLine)
{
    UtcZone utc;
    CZavTestTempDir dir;
    CBaseLogger front;
    auto* out = new CBaseLogger();
    out->SetLevel(eLogLevelTag::ALL);
    ASSERT_EQ(1, out->SetFileName(PString((dir / "a.log").c_str()), 0));
    front.SetLogger(out);
    const std::string text = "user\nx\x1b end";
    EXPECT_EQ(1, front.Log(eLogLevelTag::INFO, PString(text.c_str()), -8));
    EXPECT_EQ(1, front.Log(eLogLevelTag::INFO, text.c_str(), static_cast<unsigned int>(text.size()), -8));
    EXPECT_EQ(1, front.Log(eLogLevelTag::CONFIG, "cut here", 3, 1));
    front.SetLogger(nullptr);
    // The lines without their stamps, which may fall in different seconds.
    std::vector<std::string> lines;
    std::istringstream written(CZavTestTempDir::Read(dir / "a.log"));
    for (std::string one; std::getline(written, one);)
        lines.push_back(one.size() >= 20 ? one.substr(20) : one);
    const std::vector<std::string> expected = {"(INFO) user\\nx\\x1B end (Code=-8 : Not found!)",
                                               "(INFO) user\\nx\\x1B end (Code=-8 : Not found!)",
                                               "(CONFIG) cut"};
    EXPECT_EQ(expected, lines);

    auto* recording = new CRecordingLogger();
    recording->SetLevel(eLogLevelTag::WARNING);
    front.SetLogger(recording);
    // No file behind it: written nowhere, 0.
    EXPECT_EQ(0, front.Log(eLogLevelTag::SEVERE, "kept part", 4, -8));
    EXPECT_EQ(1, front.Log(eLogLevelTag::INFO, "dropped", 7, 1));
    const auto entries = recording->Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("kept", entries[0].text);
    EXPECT_EQ(eLogLevelTag::SEVERE, entries[0].level);
    EXPECT_EQ(-8, entries[0].code);
    front.SetLogger(nullptr);
}

TEST(LoggerFormat, LevelNames)
{
    const char* names[] = {"N/A", "OFF", "SEVERE", "WARNING", "INFO", "CONFIG", "ALL", "N/A"};
    for (int level = 0; level <= 7; ++level)
    {
        EXPECT_EQ(PString(names[level]), CBaseLogger::LogLevelToString(level)) << level;
        eLogLevelTag parsed = eLogLevelTag::SEVERE;
        const int rc = CBaseLogger::StringToLogLevel(PString(names[level]), parsed);
        if (level >= 1 && level <= 6)
        {
            EXPECT_EQ(1, rc);
            EXPECT_EQ(level, static_cast<int>(parsed));
        }
    }
    for (const char* bad : {"info", "N/A", "", "INFO ", "Warning"})
    {
        eLogLevelTag parsed = eLogLevelTag::CONFIG;
        EXPECT_EQ(-9, CBaseLogger::StringToLogLevel(PString(bad), parsed)) << bad;
        EXPECT_EQ(eLogLevelTag::CONFIG, parsed);
    }
}

TEST_F(LoggerFixture, FiltersByLevel)
{
    ASSERT_EQ(1, open());
    struct Case
    {
        eLogLevelTag configured;
        eLogLevelTag record;
        bool written;
    } cases[] = {
        {eLogLevelTag::WARNING, eLogLevelTag::INFO, false},
        {eLogLevelTag::WARNING, eLogLevelTag::WARNING, true},
        {eLogLevelTag::WARNING, eLogLevelTag::SEVERE, true},
        {eLogLevelTag::ALL, eLogLevelTag::OFF, false},
        {eLogLevelTag::ALL, eLogLevelTag::ALL, true},
        {eLogLevelTag::OFF, eLogLevelTag::SEVERE, false},
        {eLogLevelTag::SEVERE, eLogLevelTag::WARNING, false},
    };
    for (const auto& c : cases)
    {
        m_out->SetLevel(c.configured);
        const std::string before = contents();
        EXPECT_EQ(c.written, m_front.IsLogged(c.record))
            << static_cast<int>(c.configured) << "/" << static_cast<int>(c.record);
        EXPECT_EQ(1, m_front.Log(c.record, PString("x")));
        EXPECT_EQ(c.written, contents().size() > before.size())
            << static_cast<int>(c.configured) << "/" << static_cast<int>(c.record);
    }
    // A front logger without an output logger writes nowhere.
    CBaseLogger lonely;
    EXPECT_FALSE(lonely.IsLogged(eLogLevelTag::SEVERE));
    EXPECT_EQ(0, lonely.Log(eLogLevelTag::SEVERE, PString("x")));
}

// The filter follows the output that is installed and the level set on it,
// before or after it was installed; no other logger's level steers it.
TEST_F(LoggerFixture, FilterFollowsTheInstalledOutput)
{
    ASSERT_EQ(1, open());
    m_out->SetLevel(eLogLevelTag::INFO);
    EXPECT_TRUE(m_front.IsLogged(eLogLevelTag::INFO));

    auto* next = new CBaseLogger();
    next->SetLevel(eLogLevelTag::SEVERE);
    ASSERT_EQ(1, next->SetFileName(PString((m_dir / "next.log").c_str()), 0));
    // SetLogger deletes the output it replaces.
    m_front.SetLogger(next);
    m_out = nullptr;
    EXPECT_FALSE(m_front.IsLogged(eLogLevelTag::INFO));
    EXPECT_TRUE(m_front.IsLogged(eLogLevelTag::SEVERE));

    next->SetLevel(eLogLevelTag::ALL);
    EXPECT_TRUE(m_front.IsLogged(eLogLevelTag::CONFIG));
    EXPECT_EQ(1, m_front.Log(eLogLevelTag::CONFIG, PString("after the change")));
    EXPECT_NE(std::string::npos, CZavTestTempDir::Read(m_dir / "next.log").find("after the change"));

    // A logger that is not the installed output changes nothing.
    CBaseLogger other;
    other.SetLevel(eLogLevelTag::OFF);
    EXPECT_TRUE(m_front.IsLogged(eLogLevelTag::CONFIG));

    m_front.SetLogger(nullptr);
    EXPECT_FALSE(m_front.IsLogged(eLogLevelTag::SEVERE));
    EXPECT_EQ(0, m_front.Log(eLogLevelTag::SEVERE, PString("x")));
}

TEST_F(LoggerFixture, OpenModesAndHeader)
{
    m_dir.Write("server.log", "old line\n");
    ASSERT_EQ(1, open(1));
    EXPECT_EQ(9u, m_out->GetCurrentFileSize());
    EXPECT_EQ(1, m_out->WriteHeader(PString("App\nVersion 1.0\nnotice")));
    EXPECT_EQ(1, m_front.Log(eLogLevelTag::SEVERE, PString("appended")));
    const std::string text = contents();
    EXPECT_EQ(0u, text.find("old line\nApp\nVersion 1.0\nnotice\n"));
    EXPECT_EQ(text.size(), m_out->GetCurrentFileSize());

    ASSERT_EQ(1, open(0));
    EXPECT_EQ("", contents());
    EXPECT_EQ(0u, m_out->GetCurrentFileSize());
    EXPECT_EQ(0, m_out->WriteHeader(PString("")));

    const PString missing((m_dir / "no/such/dir.log").c_str());
    EXPECT_EQ(-8, m_out->SetFileName(missing, 1));
    EXPECT_EQ(missing, m_out->GetFileName());
    EXPECT_EQ(0, m_out->WriteHeader(PString("h")));
    EXPECT_EQ(0, m_front.Log(eLogLevelTag::SEVERE, PString("nowhere")));
}

TEST_F(LoggerFixture, VerboseEchoEvenWithoutFile)
{
    UtcZone utc;
    m_out->SetVerbose(1);
    unsigned int verbose = 0;
    m_out->GetVerbose(verbose);
    EXPECT_EQ(1u, verbose);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, m_out->Publish(CLogRecord(eLogLevelTag::SEVERE, PString("echoed"), 1700000000, 1)));
    EXPECT_EQ("2023-11-14 22:13:20 (SEVERE) echoed\n", testing::internal::GetCapturedStdout());
}

// A line the disk takes no byte of is reported as not written, and the
// file's size does not grow by it.
TEST_F(LoggerFixture, LineTheDiskRefusesIsNotWritten)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    ASSERT_EQ(1, m_out->SetFileName(PString("/dev/full"), 1));
    EXPECT_EQ(0, m_front.Log(eLogLevelTag::SEVERE, PString("refused")));
    EXPECT_EQ(0u, m_out->GetCurrentFileSize());
}

TEST_F(LoggerFixture, RotationBoundary)
{
    // 28 bytes of stamp, level and line feed around the text.
    const std::string text76(76 - 28, 'a');
    ASSERT_EQ(76u, line(eLogLevelTag::INFO, text76).size());
    m_out->SetLevel(eLogLevelTag::ALL);
    m_out->SetMaxFileSize(1048576);
    m_dir.Write("server.log", std::string(1048500, 'x'));
    ASSERT_EQ(1, open(1));
    m_out->WriteHeader(PString("H1\nH2\nH3"));
    // The header counts too; take the fill back to 1,048,500 bytes in all.
    m_dir.Write("server.log", std::string(1048500, 'x'));
    ASSERT_EQ(1, open(1));

    EXPECT_EQ(1, m_front.Log(eLogLevelTag::INFO, PString(text76.c_str())));
    EXPECT_EQ(1048576u, contents().size());
    EXPECT_FALSE(fileExists(m_dir / "server.log.1"));

    EXPECT_EQ(1, m_front.Log(eLogLevelTag::INFO, PString("b")));
    EXPECT_EQ(1048576u, CZavTestTempDir::Read(m_dir / "server.log.1").size());
    const std::string fresh = contents();
    EXPECT_EQ(0u, fresh.find("H1\nH2\nH3\n"));
    EXPECT_NE(std::string::npos, fresh.find(") b\n", 9));
    EXPECT_EQ(fresh.size(), m_out->GetCurrentFileSize());
}

TEST_F(LoggerFixture, RotationTakesLowestFreeNumber)
{
    m_out->SetMaxFileSize(10);
    struct Case
    {
        std::vector<std::string> present;
        std::string expected;
    } cases[] = {
        {{"server.log.1", "server.log.2"}, "server.log.3"},
        {{"server.log.2"}, "server.log.1"},
    };
    for (const auto& c : cases)
    {
        CZavTestTempDir dir;
        for (const auto& name : c.present)
            dir.Write(name, "kept");
        ASSERT_EQ(1, m_out->SetFileName(PString((dir / "server.log").c_str()), 0));
        m_out->WriteHeader(PString("header"));
        // A line longer than the limit still lands in the new file.
        EXPECT_EQ(1, m_front.Log(eLogLevelTag::SEVERE, PString("a line well past the limit")));
        EXPECT_EQ("header\n", CZavTestTempDir::Read(dir / c.expected));
        for (const auto& name : c.present)
            EXPECT_EQ("kept", CZavTestTempDir::Read(dir / name));
        const std::string current = CZavTestTempDir::Read(dir / "server.log");
        EXPECT_EQ(0u, current.find("header\n"));
        EXPECT_NE(std::string::npos, current.find("a line well past the limit"));
    }
}

TEST_F(LoggerFixture, FailedMoveKeepsAppendingWithOneWarning)
{
    // Every numbered name is one byte too long for the file system, so the
    // move fails whatever rights the test runs with.
    const std::string name(254, 'n');
    m_dir.Write(name, std::string(300, 'o'));
    m_path = (m_dir / name);
    ASSERT_EQ(1, m_out->SetFileName(PString(m_path.c_str()), 1));
    m_out->SetMaxFileSize(300);
    auto countWarnings = [&]
    {
        const std::string text = CZavTestTempDir::Read(m_dir / name);
        size_t n = 0;
        for (size_t at = text.find("(WARNING) Failed to move the log file"); at != std::string::npos;
             at = text.find("(WARNING) Failed to move the log file", at + 1))
            ++n;
        return n;
    };
    auto logLine = [&](int i)
    {
        return m_front.Log(eLogLevelTag::SEVERE,
                           PString(("line " + std::to_string(i) + std::string(40, '.')).c_str()));
    };

    // One failed move, one warning; the next try waits for another full limit.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, logLine(i));
    EXPECT_EQ(1u, countWarnings());
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(1, logLine(i));
    EXPECT_EQ(2u, countWarnings());

    const std::string text = CZavTestTempDir::Read(m_dir / name);
    EXPECT_EQ(0u, text.find(std::string(300, 'o')));
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(std::string::npos, text.find("line " + std::to_string(i))) << i;
}

namespace
{
// Lines "t<thread> n<index>" from several threads at once.
void logFromThreads(CBaseLogger& front, int threads, int lines)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back(
            [&front, t, lines]
            {
                const std::string pad(t % 3 * 20, '.');
                for (int i = 0; i < lines; ++i)
                    front.Log(eLogLevelTag::SEVERE,
                              PString(("t" + std::to_string(t) + " n" + std::to_string(i) + " " + pad).c_str()));
            });
    for (auto& w : writers)
        w.join();
}

// Whether the text holds, per thread, exactly the lines 0 .. lines-1 in order.
// The decimal number at that place of the text. Not atoi: with strict
// string checks the sanitizers measure the whole rest of the text per call.
int numberAt(const std::string& text, size_t at)
{
    int value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + (text[at] - '0');
    return value;
}

::testing::AssertionResult everyLineInOrder(const std::string& text, int threads, int lines)
{
    std::vector<int> next(threads, 0);
    for (size_t at = text.find(") t"); at != std::string::npos; at = text.find(") t", at + 1))
    {
        const int t = numberAt(text, at + 3);
        const int n = numberAt(text, text.find(" n", at) + 2);
        if (t < 0 || t >= threads || n != next[t])
            return ::testing::AssertionFailure() << "thread " << t << " line " << n << " where " << next[t]
                                                 << " was due";
        ++next[t];
    }
    for (int t = 0; t < threads; ++t)
        if (next[t] != lines)
            return ::testing::AssertionFailure() << "thread " << t << " wrote " << next[t] << " lines";
    return ::testing::AssertionSuccess();
}
} // namespace

// Threads that log at once do not wait for each other's writes; still no
// line is lost once the output is replaced, each thread's lines keep their
// order, and rotation keeps every file within its limit.
TEST_F(LoggerFixture, ConcurrentLinesAllWrittenInOrderPerThread)
{
    constexpr int kThreads = 8;
    struct Case
    {
        unsigned int maxSize;
        // More lines than the queue has places: places are used again.
        int lines;
    } cases[] = {{0xFFFFFFFFu, 3000}, {64 * 1024, 3000}, {0xFFFFFFFFu, 20000}};
    for (const auto& c : cases)
    {
        CZavTestTempDir dir;
        auto* out = new CBaseLogger();
        out->SetMaxFileSize(c.maxSize);
        ASSERT_EQ(1, out->SetFileName(PString((dir / "server.log").c_str()), 0));
        out->WriteHeader(PString("header"));
        m_front.SetLogger(out);
        logFromThreads(m_front, kThreads, c.lines);
        // The normal stop: the output goes and writes what it holds.
        m_front.SetLogger(nullptr);
        std::string text;
        unsigned int rotated = 0;
        for (unsigned int i = 1; fileExists(dir / ("server.log." + std::to_string(i))); ++i, ++rotated)
        {
            const std::string part = CZavTestTempDir::Read(dir / ("server.log." + std::to_string(i)));
            EXPECT_LE(part.size(), c.maxSize);
            EXPECT_EQ(0u, part.find("header\n"));
            text += part;
        }
        text += CZavTestTempDir::Read(dir / "server.log");
        EXPECT_EQ(c.maxSize != 0xFFFFFFFFu, rotated > 0) << c.maxSize;
        EXPECT_TRUE(everyLineInOrder(text, kThreads, c.lines)) << c.maxSize << " " << c.lines;
    }
    m_out = nullptr;
}

namespace
{
// Two threads that take turns log "turn 0", "turn 1", ... between them.
void logTakingTurns(CBaseLogger& front, int turns)
{
    std::atomic<int> turn{0};
    const auto player = [&](int parity)
    {
        for (int n = parity; n < turns; n += 2)
        {
            while (turn.load() != n)
            {
                std::this_thread::yield();
            }
            const std::string text = "turn " + std::to_string(n);
            front.Log(eLogLevelTag::INFO, text.c_str(), static_cast<unsigned int>(text.size()), 1);
            turn.store(n + 1);
        }
    };
    std::thread even(player, 0);
    std::thread odd(player, 1);
    even.join();
    odd.join();
}

// Whether the turn lines of the text (others are skipped) are turns 0 .. turns-1 in order.
::testing::AssertionResult turnsInOrder(const std::string& text, int turns)
{
    std::istringstream written(text);
    int next = 0;
    for (std::string one; std::getline(written, one);)
    {
        if (one.find(") turn ") == std::string::npos)
            continue;
        if (one.size() < 20 || one.substr(20) != "(INFO) turn " + std::to_string(next))
            return ::testing::AssertionFailure() << "\"" << one << "\" where turn " << next << " was due";
        ++next;
    }
    if (next != turns)
        return ::testing::AssertionFailure() << next << " turns written";
    return ::testing::AssertionSuccess();
}
} // namespace

// Lines of different threads keep the order in which the threads handed
// them in: two threads that take turns write one run of numbers.
TEST_F(LoggerFixture, LinesOfThreadsTakingTurnsKeepTheirOrder)
{
    ASSERT_EQ(1, open());
    m_out->SetLevel(eLogLevelTag::ALL);
    constexpr int kTurns = 4000;
    logTakingTurns(m_front, kTurns);
    m_front.SetLogger(nullptr);
    m_out = nullptr;
    EXPECT_TRUE(turnsInOrder(contents(), kTurns));
}

// The same once the writer thread runs and lines are pushed: the writer
// writes them in the order they took their places, which is that one run.
// The log is a pipe whose first long line stays stuck until the test
// reads, so a second line meets it and starts the writer.
TEST_F(LoggerFixture, LinesOfThreadsTakingTurnsKeepTheirOrderThroughTheWriter)
{
    const int reader = openPipe("turns.log");
    ASSERT_GE(reader, 0);
    m_out->SetLevel(eLogLevelTag::ALL);
    std::string got;
    std::thread first = stuckLine(reader, got);
    ASSERT_EQ(1u, got.size());
    m_front.Log(eLogLevelTag::SEVERE, PString("second"));
    // Reads until the logger closes the pipe.
    std::thread drain(
        [&]
        {
            char buffer[65536];
            ssize_t n;
            while ((n = read(reader, buffer, sizeof(buffer))) > 0)
                got.append(buffer, static_cast<size_t>(n));
        });
    constexpr int kTurns = 20000;
    logTakingTurns(m_front, kTurns);
    first.join();
    m_front.SetLogger(nullptr);
    m_out = nullptr;
    drain.join();
    close(reader);
    EXPECT_TRUE(turnsInOrder(got, kTurns));
}

// Flush returns only once every line handed in so far is in the file,
// lines of threads logging at once included.
TEST_F(LoggerFixture, FlushReturnsWithEveryLineWritten)
{
    ASSERT_EQ(1, open());
    logFromThreads(m_front, 8, 3000);
    m_out->Flush();
    EXPECT_TRUE(everyLineInOrder(contents(), 8, 3000));
}

// Flush waits for the lines handed in before it, not for a moment with
// nothing queued: while other threads keep logging (as at exit, when the
// queue is flushed with threads still running) it still returns.
TEST_F(LoggerFixture, FlushReturnsWhileOtherThreadsKeepLogging)
{
    // One file, read on from where the last look ended.
    m_out->SetMaxFileSize(0xFFFFFFFFu);
    ASSERT_EQ(1, open());
    const int log = ::open(m_path.c_str(), O_RDONLY);
    ASSERT_GE(log, 0);
    off_t seen = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> logged{0};
    // Bounds the disk a Flush that waits for a quiet moment would fill.
    constexpr long kMostLines = 2000000;
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t)
        busy.emplace_back(
            [&]
            {
                while (!stop.load() && logged.load() < kMostLines)
                {
                    m_front.Log(eLogLevelTag::SEVERE, PString("busy"));
                    ++logged;
                }
            });
    while (logged.load() < 20000)
        std::this_thread::yield();
    for (int i = 0; i < 3; ++i)
    {
        const std::string text = "flushed " + std::to_string(i) + "\n";
        m_front.Log(eLogLevelTag::SEVERE, PString(text.c_str()));
        m_out->Flush();
        // Up to the end as it stands: the other threads keep writing on.
        struct stat now;
        ASSERT_EQ(0, fstat(log, &now));
        std::string fresh(static_cast<size_t>(now.st_size - seen), '\0');
        ASSERT_EQ(static_cast<ssize_t>(fresh.size()), pread(log, &fresh[0], fresh.size(), seen));
        seen = now.st_size;
        EXPECT_NE(std::string::npos, fresh.find(") " + text)) << i;
        // Returned while the others still log, not once they gave up.
        EXPECT_LT(logged.load(), kMostLines) << i;
    }
    close(log);
    stop = true;
    for (auto& b : busy)
        b.join();
}

namespace
{
// The scheduler state of a thread of this process ('R', 'S', ...).
char taskState(pid_t tid)
{
    const std::string stat = CZavTestTempDir::Read("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Until the thread of `tid` sleeps with at least `bytes` queued, or is done.
void waitUntilHeld(const CBaseLogger& out, const std::atomic<pid_t>& tid, const std::atomic<bool>& done, size_t bytes)
{
    while (!done.load() && !(tid.load() != 0 && out.GetQueuedBytes() >= bytes && taskState(tid.load()) == 'S'))
        std::this_thread::yield();
}

// Reads the pipe onto `got` until it holds `lines` line ends. A lost line
// would leave the reader waiting: each wait is bounded. Newlines are
// counted per read: counting the whole text each time would take minutes
// under the sanitizers.
void readLines(int reader, std::string& got, long lines)
{
    char buffer[65536];
    ssize_t n = 0;
    pollfd in{reader, POLLIN, 0};
    long newlines = std::count(got.begin(), got.end(), '\n');
    while (newlines < lines && poll(&in, 1, 30000) == 1 && (n = read(reader, buffer, sizeof(buffer))) > 0)
    {
        got.append(buffer, static_cast<size_t>(n));
        newlines += std::count(buffer, buffer + n, '\n');
    }
}
} // namespace

// A log that takes nothing (a pipe nobody reads while a long line is being
// written to it) holds a caller once 4 MiB of lines wait, rather than
// growing without bound; once read, every line comes out in order.
TEST_F(LoggerFixture, CallerWaitsWhileFourMebibytesWaitToBeWritten)
{
    const int reader = openPipe("stuck.log");
    ASSERT_GE(reader, 0);
    std::string got;
    std::thread first = stuckLine(reader, got);
    ASSERT_EQ(1u, got.size());

    constexpr size_t kLimit = 4u << 20;
    const std::string pad(100, 'p');
    const int lines = static_cast<int>(3 * kLimit / pad.size());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread caller(
        [&]
        {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            for (int i = 0; i < lines; ++i)
            {
                const std::string text = "t0 n" + std::to_string(i) + " " + pad;
                m_front.Log(eLogLevelTag::SEVERE, text.c_str(), static_cast<unsigned int>(text.size()), 1);
            }
            done = true;
        });
    waitUntilHeld(*m_out, tid, done, kLimit);
    EXPECT_FALSE(done.load());
    EXPECT_LE(m_out->GetQueuedBytes(), kLimit + 64 * 1024);

    readLines(reader, got, lines + 1);
    caller.join();
    first.join();
    m_front.SetLogger(nullptr);
    m_out = nullptr;
    close(reader);
    EXPECT_TRUE(everyLineInOrder(got, 1, lines));
}

// Lines short enough that more of them wait than the queue has places
// hold the caller before 4 MiB do; once read, every one comes out, in order.
TEST_F(LoggerFixture, ShortLinesPastTheQueuesPlacesHoldTheCaller)
{
    const int reader = openPipe("short.log");
    ASSERT_GE(reader, 0);
    m_out->SetLevel(eLogLevelTag::ALL);
    std::string got;
    std::thread first = stuckLine(reader, got);
    ASSERT_EQ(1u, got.size());

    // Three digits of base 62 per line: 31 bytes with the line's head.
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const auto text = [](int n)
    { return std::string{kDigits[n / 3844], kDigits[n / 62 % 62], kDigits[n % 62]}; };
    constexpr int kLines = 150000;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread caller(
        [&]
        {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            for (int i = 0; i < kLines; ++i)
                m_front.Log(eLogLevelTag::INFO, text(i).c_str(), 3, 1);
            done = true;
        });
    waitUntilHeld(*m_out, tid, done, 3u << 20);
    EXPECT_FALSE(done.load());
    EXPECT_LT(m_out->GetQueuedBytes(), 4u << 20);

    readLines(reader, got, kLines + 1);
    caller.join();
    first.join();
    m_front.SetLogger(nullptr);
    m_out = nullptr;
    close(reader);
    int next = 0;
    for (size_t at = got.find(" (INFO) "); at != std::string::npos && next < kLines; at = got.find(" (INFO) ", at + 1))
    {
        if (got.compare(at + 8, 4, text(next) + "\n") != 0)
            break;
        ++next;
    }
    EXPECT_EQ(kLines, next);
}

namespace
{
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (const dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::string name = CZavTestTempDir::Read("/proc/self/task/" + std::string(entry->d_name) + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}
} // namespace

// A line that meets one being written starts the writer thread. The log is
// a pipe here, so the first line's write stays stuck until the test reads:
// the meeting is certain. The writer carries a name of its own, not that of
// the serving thread that started it, and both lines come out in order.
TEST_F(LoggerFixture, WriterThreadStartedByAServingThreadHasItsOwnName)
{
    const int reader = openPipe("pipe.log");
    ASSERT_GE(reader, 0);
    // Longer than the pipe holds.
    const std::string big(256 * 1024, 'b');
    std::thread serving(
        [&]
        {
            pthread_setname_np(pthread_self(), "zavclient");
            m_front.Log(eLogLevelTag::SEVERE, PString(big.c_str()));
        });
    std::string got;
    char buffer[4096];
    // Once bytes arrive the first line is being written, and it cannot end
    // before the test reads most of it.
    ssize_t n = read(reader, buffer, 1);
    ASSERT_EQ(1, n);
    got.append(buffer, 1);
    m_front.Log(eLogLevelTag::SEVERE, PString("second"));
    const std::vector<std::string> names = threadNames();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "zavlogfile"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "zavclient"));
    while (std::count(got.begin(), got.end(), '\n') < 2 && (n = read(reader, buffer, sizeof(buffer))) > 0)
        got.append(buffer, static_cast<size_t>(n));
    serving.join();
    m_front.SetLogger(nullptr);
    m_out = nullptr;
    close(reader);
    const size_t first = got.find('\n');
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(line(eLogLevelTag::SEVERE, big).substr(19), got.substr(19, first + 1 - 19));
    EXPECT_EQ(" (SEVERE) second\n", got.substr(first + 1 + 19));
}

// The console echo read through a pipe (a tee, a supervisor) is given room
// to fall behind: with the pipe's default size the writer soon waits for
// the reader, and the serving threads for the writer.
TEST_F(LoggerFixture, VerboseEchoIntoAPipeGetsRoomToFallBehind)
{
    const std::string limit = CZavTestTempDir::Read("/proc/sys/fs/pipe-max-size");
    if (std::atoi(limit.c_str()) < (1 << 20))
        GTEST_SKIP() << "pipes here are limited to " << limit;
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(STDOUT_FILENO, dup2(ends[1], STDOUT_FILENO));
    const int before = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    m_out->SetVerbose(1);
    const int after = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_LT(before, 1 << 20);
    EXPECT_EQ(1 << 20, after);
}

// A process that returns from main without ending logging still gets the
// lines out that were queued behind others.
TEST(LoggerLifetime, QueuedLinesWrittenAtExit)
{
    CZavTestTempDir dir;
    const std::string path = dir / "exit.log";
    EXPECT_EXIT(
        {
            auto* out = new CBaseLogger();
            out->SetFileName(PString(path.c_str()), 0);
            CBaseLogger::GetInstance()->SetLogger(out);
            logFromThreads(*CBaseLogger::GetInstance(), 8, 2000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(everyLineInOrder(CZavTestTempDir::Read(path), 8, 2000));
}

TEST(LoggerLifetime, EndedLoggingWritesNothing)
{
    CBaseLogger* front = CBaseLogger::GetInstance();
    ASSERT_EQ(front, CBaseLogger::GetInstance());
    front->SetLogger(new CBaseLogger());
    CBaseLogger::EndLogging();
    EXPECT_EQ(front, CBaseLogger::GetInstance());
    EXPECT_EQ(nullptr, front->GetLogger());
    EXPECT_EQ(0, front->Log(eLogLevelTag::SEVERE, PString("after shutdown")));
    EXPECT_DEATH(delete front, "must not be deleted");
}

// Shutdown ends logging while job threads still log through the front
// logger; none of them may meet a freed logger (AddressSanitizer).
TEST(LoggerLifetime, EndingLoggingWhileThreadsLog)
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, PString("late line"));
                    ++calls;
                }
            });
    for (int i = 0; i < 100000 && (i < 50 || calls.load() < 20000); ++i)
    {
        CRecordingLogger* out = new CRecordingLogger();
        out->SetLevel(eLogLevelTag::ALL);
        CBaseLogger::GetInstance()->SetLogger(out);
        CBaseLogger::EndLogging();
    }
    stop = true;
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(0, CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, PString("after shutdown")));
}

TEST(LoggerLifetime, ReplacingTheOutputWhileThreadsLog)
{
    CZavTestTempDir dir;
    CBaseLogger front;
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    if (front.Log(eLogLevelTag::SEVERE, PString("busy")) == 1)
                        ++written;
                }
            });
    // Keep swapping until the writers have really run against the swaps.
    for (int i = 0; i < 200000 && (i < 50 || written.load() < 2000); ++i)
    {
        CBaseLogger* out = new CBaseLogger();
        out->SetFileName(PString((dir / "t.log").c_str()), 1);
        front.SetLogger(out);
    }
    stop = true;
    for (auto& w : writers)
        w.join();
    EXPECT_NE(std::string::npos, CZavTestTempDir::Read(dir / "t.log").find("(SEVERE) busy\n"));
}

TEST(LoggerRouting, PortabilityLinesReachTheFrontLogger)
{
    ScopedRecordingLogger log;
    P_log(3, "from the portability layer");
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ("from the portability layer", log.Entries().back().text);
    EXPECT_EQ(eLogLevelTag::WARNING, log.Entries().back().level);
}
