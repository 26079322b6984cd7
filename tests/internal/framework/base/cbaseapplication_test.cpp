/*
 * Drives a test application object through start-up, logger configuration, disk-space state
 * changes and lookup of the current application object, and checks return codes, hook order and
 * the files left behind. The fixture gives a test its own working directory and an output logger.
 * A typical test writes zavserver.cfg there, calls Initialize and reads the log or pid file back.
 * The working directory, the front logger from CBaseLogger::GetInstance and the registered
 * application belong to the whole process. Tests that move through several directories therefore
 * step back themselves, and inner blocks decide when an application is destroyed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "recordinglogger.h"
#include "testapplication.h"
#include "workdir.h"
#include "zavtesttempdir.h"

namespace
{

// The texts of the log lines behind the file header, without stamp and level.
std::vector<std::string> loggedTexts(const std::string& file, unsigned int headerLines)
{
    std::vector<std::string> texts;
    std::istringstream in(file);
    std::string line;
    // The count is tested before getline, so the first line after the header is not consumed. A
    // file shorter than the header ends the loop early and gives an empty result.
    for (unsigned int i = 0; i < headerLines && std::getline(in, line); ++i)
    {
    }
    while (std::getline(in, line))
    {
        // Cuts at the first ") ", the end of the level: "2023-11-14 22:13:20 (INFO) Starting"
        // becomes "Starting". A later ") " inside the text stays, and a line without one is kept
        // whole.
        const size_t close = line.find(") ");
        texts.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return texts;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clamps the length to what text holds, so a text shorter than the prefix gives false
    // instead of reading past its end.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A temporary working directory and an output logger for one application run.
class ApplicationFixture : public testing::Test
{
protected:
    ApplicationFixture() : m_cwd(m_dir.Path()) {}

    std::vector<std::string> recordedTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& e : m_log.Entries())
            texts.push_back(e.text);
        return texts;
    }

    // Order matters: m_cwd is built from m_dir.Path(), so m_dir has to be declared first.
    // Destruction runs in reverse, which keeps the directory object alive until the logger and the
    // directory change are gone.
    CZavTestTempDir m_dir;
    ScopedChdir m_cwd;
    ScopedRecordingLogger m_log;
};

} // namespace

TEST_F(ApplicationFixture, StartUpOrderAsLogLines)
{
    const std::string pid = std::to_string(getpid());
    m_dir.Write("zavserver.cfg", "[logging]\nlevel=INFO\n");
    {
        // The inner block destroys the application before the last check, which expects its pid
        // file to be gone.
        CTestApplication app;
        ASSERT_EQ(1, app.Initialize(PString(m_dir.Path().c_str())));
        EXPECT_EQ((std::vector<std::string>{"InitializeApplication", "OnPreInitialization",
                                            "OnInitialization", "OnPostInitialization"}),
                  app.m_calls);

        const std::string file = CZavTestTempDir::Read(m_dir / "zavserver.log");
        PString version;
        app.GetVersionString(version);
        EXPECT_EQ(0u, file.find(std::string(version.c_str()) + "\n"));
        EXPECT_EQ(0u, file.find("Test Server\nVersion 3.1.4\n"));
        // The version string fills three lines at the top of the file: the name, the version and
        // one more. Skipping 3 makes "Application starting" the first text.
        const std::vector<std::string> texts = loggedTexts(file, 3);
        const std::vector<std::string> expected = {
            "Application starting, pid=" + pid, "Starting Test Server", "Version: 3.1.4",
            "Platform: Linux_x64", "Hostname: " + std::string(app.GetHostName().c_str()),
            "OS User: " + std::string(app.GetOSUser().c_str()),
            // A host whose name does not resolve only logs the failure.
            app.GetIPAddress().size() > 0
                ? "IP Address: " + std::string(app.GetIPAddress().c_str())
                : "Failed to get IP Address for " + std::string(app.GetHostName().c_str())};
        // Fatal on a mismatch, because the loop below indexes texts by the size of expected.
        ASSERT_EQ(expected.size(), texts.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i], texts[i]) << i;
        char host[512];
        ASSERT_EQ(0, gethostname(host, sizeof(host)));
        EXPECT_EQ(std::string(host), app.GetHostName().c_str());
        EXPECT_NE(0u, app.GetOSUser().size());
        // The named values the logger reads come from what start-up recorded.
        PString value;
        EXPECT_EQ(1, app.GetValue(PString("hostname"), value));
        EXPECT_EQ(app.GetHostName(), value);

        EXPECT_EQ(pid + "\n", CZavTestTempDir::Read(m_dir / "zavserver.pid"));
        struct stat st;
        ASSERT_EQ(0, stat((m_dir / "zavserver.pid").c_str(), &st));
        // st_mode also carries the file type, so the mask keeps just the permission bits: 0100644
        // & 0777 is 0644.
        EXPECT_EQ(0644u, st.st_mode & 0777u);

        EXPECT_EQ(1, app.Start());
        EXPECT_EQ("Application started, pid=" + pid,
                  loggedTexts(CZavTestTempDir::Read(m_dir / "zavserver.log"), 3).back());
    }
    EXPECT_FALSE(fileExists(m_dir / "zavserver.pid"));
}

TEST_F(ApplicationFixture, FailingHookEndsStartUp)
{
    // The first three fields preset what each hook returns. 1 lets start-up go on; another value
    // ends it and becomes the result of Initialize. The pid file appears just in the third case,
    // so it is written after OnPreInitialization succeeds and before OnInitialization reports its
    // failure.
    struct Case
    {
        int initApp;
        int preInit;
        int init;
        int result;
        std::vector<std::string> calls;
        bool pidFile;
    } cases[] = {
        {0, 1, 1, 0, {"InitializeApplication"}, false},
        {1, -7, 1, -7, {"InitializeApplication", "OnPreInitialization"}, false},
        {1, 1, -9, -9, {"InitializeApplication", "OnPreInitialization", "OnInitialization"}, true},
    };
    for (const auto& c : cases)
    {
        // Declared before app, so the application is destroyed while the directory object still
        // exists.
        CZavTestTempDir dir;
        CTestApplication app;
        app.m_i4InitApp = c.initApp;
        app.m_i4PreInit = c.preInit;
        app.m_i4Init = c.init;
        EXPECT_EQ(c.result, app.Initialize(PString(dir.Path().c_str())));
        EXPECT_EQ(c.calls, app.m_calls);
        EXPECT_EQ(c.pidFile, fileExists(dir / "zavserver.pid"));
        // Leaves this case's directory before dir goes out of scope, so the next case does not
        // start in a directory that belonged to a finished one.
        ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
    }
    // A configuration that does not parse stops start-up with its code.
    m_dir.Write("zavserver.cfg", "broken\n");
    CTestApplication app;
    // The parse error is expected on standard output with file name and line, so capturing has to
    // begin before Initialize.
    testing::internal::CaptureStdout();
    EXPECT_EQ(-7, app.Initialize(PString(m_dir.Path().c_str())));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("zavserver.cfg: Error on line 1"));
}

TEST_F(ApplicationFixture, NoPidFileWithoutServiceName)
{
    m_dir.Write("other.pid", "1\n");
    {
        // With an empty service name the pid file would be called just ".pid". The block ends
        // before other.pid is checked, so the destructor's clean-up is covered too.
        CTestApplication app{PString("")};
        ASSERT_EQ(1, app.Initialize(PString(m_dir.Path().c_str())));
        EXPECT_FALSE(fileExists(m_dir / ".pid"));
    }
    EXPECT_TRUE(fileExists(m_dir / "other.pid"));
    // A pid file this object never wrote is left alone.
    m_dir.Write("zavserver.pid", "12345\n");
    {
        CTestApplication app;
        // A 0 from OnPreInitialization ends start-up before the pid file is written. The
        // destructor must then leave the existing zavserver.pid with its 12345 untouched.
        app.m_i4PreInit = 0;
        app.Initialize(PString(m_dir.Path().c_str()));
    }
    EXPECT_EQ("12345\n", CZavTestTempDir::Read(m_dir / "zavserver.pid"));
}

TEST_F(ApplicationFixture, ConfigureLoggerFromSettings)
{
    // Each configuration is paired with the warnings it causes, in order, and the resulting logger
    // state. A missing or unknown level ends as WARNING. "Yes" is refused as an append value,
    // while AppendKeepsTheEarlierLog uses "yes". With level OFF no file is opened and even the bad
    // append value goes unreported.
    struct Case
    {
        const char* config;
        std::vector<std::string> messages;
        eLogLevelTag level;
        bool fileOpen;
        // In bytes, from a setting in MiB: 5 gives 5 << 20 = 5242880. Both 101 and "5x" leave the
        // limit at 20 << 20 = 20971520, without a warning.
        unsigned int maxSize;
    } cases[] = {
        {"[logging]\nlevel=CONFIG\nfilename=a.log\n[diskspace]\nmaxlogfilesize=5\n",
         {},
         eLogLevelTag::CONFIG,
         true,
         5u << 20},
        {"[logging]\nlevel=chatty\nfilename=a.log\n",
         {"Invalid level value: chatty"},
         eLogLevelTag::WARNING,
         true,
         20u << 20},
        {"[logging]\nfilename=a.log\nappend=Yes\n",
         {"No level specified in the logging section", "Invalid append value: Yes"},
         eLogLevelTag::WARNING,
         true,
         20u << 20},
        {"[logging]\nlevel=WARNING\n",
         {"No filename specified in the logging section"},
         eLogLevelTag::WARNING,
         false,
         20u << 20},
        {"[logging]\nlevel=OFF\nfilename=a.log\nappend=bad\n", {}, eLogLevelTag::OFF, false, 20u << 20},
        {"[logging]\nlevel=ALL\nfilename=a.log\n[diskspace]\nmaxlogfilesize=101\n",
         {},
         eLogLevelTag::ALL,
         true,
         20u << 20},
        {"[logging]\nlevel=ALL\nfilename=a.log\n[diskspace]\nmaxlogfilesize=5x\n",
         {},
         eLogLevelTag::ALL,
         true,
         20u << 20},
        {"[logging]\nlevel=ALL\nfilename=no/dir/a.log\n",
         {"Failed to log to file no/dir/a.log"},
         eLogLevelTag::ALL,
         false,
         20u << 20},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.config);
        CZavTestTempDir dir;
        dir.Write("zavserver.cfg", c.config);
        CRecordingLogger* out = new CRecordingLogger();
        // SetLogger deletes the output it replaces, here the previous case's recorder. The pointer
        // out is therefore valid only until the next SetLogger call.
        CBaseLogger::GetInstance()->SetLogger(out);
        CTestApplication app{PString("zavserver"), false};
        // The log name a.log is relative and is looked for in dir below, so this call has to make
        // dir the working directory before ConfigureLogger opens the file.
        ASSERT_EQ(1, app.OnPreInitialization(PString(dir.Path().c_str())));
        ASSERT_EQ(1, app.ConfigureLogger());
        std::vector<std::string> texts;
        for (const auto& e : out->Entries())
        {
            if (e.level == eLogLevelTag::WARNING)
                texts.push_back(e.text);
        }
        EXPECT_EQ(c.messages, texts);
        EXPECT_EQ(c.level, out->GetLevel());
        // Existence alone would not do: the size above 0 shows that this logger has the file open
        // and has written to it.
        EXPECT_EQ(c.fileOpen, fileExists(dir / "a.log") && out->GetCurrentFileSize() > 0);
        EXPECT_EQ(c.maxSize, out->GetMaxFileSize());
        // The empty check comes first because back() on an empty vector is undefined. Only the
        // case with the missing folder gets inside, and its record carries code -8.
        if (!c.messages.empty() && startsWith(c.messages.back(), "Failed to log"))
        {
            EXPECT_EQ(-8, out->Entries().back().code);
        }
        ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
    }
    // Deletes the last case's recorder. With no output logger, and an application that has not
    // been through OnPreInitialization, ConfigureLogger returns 0.
    CBaseLogger::GetInstance()->SetLogger(nullptr);
    CTestApplication app;
    EXPECT_EQ(0, app.ConfigureLogger());
}

TEST_F(ApplicationFixture, AppendKeepsTheEarlierLog)
{
    m_dir.Write("zavserver.cfg", "[logging]\nlevel=INFO\nappend=yes\n");
    m_dir.Write("zavserver.log", "earlier run\n");
    CTestApplication app;
    ASSERT_EQ(1, app.Initialize(PString(m_dir.Path().c_str())));
    // The header has to follow the old text directly, so the file was neither emptied nor given a
    // line in between.
    EXPECT_EQ(0u, CZavTestTempDir::Read(m_dir / "zavserver.log").find("earlier run\nTest Server\n"));
}

TEST_F(ApplicationFixture, StateMaskStopsAndResumesLogging)
{
    m_dir.Write("zavserver.cfg", "[logging]\nlevel=INFO\n");
    CTestApplication app;
    ASSERT_EQ(1, app.Initialize(PString(m_dir.Path().c_str())));
    CBaseLogger* front = CBaseLogger::GetInstance();
    // Reads the file anew on each call, so every check sees the lines written up to that moment.
    const auto tail = [&] { return loggedTexts(CZavTestTempDir::Read(m_dir / "zavserver.log"), 3); };

    EXPECT_EQ(1, app.SetApplicationStateMask(1));
    unsigned int mask = 0;
    app.GetApplicationState(mask);
    EXPECT_EQ(1u, mask);
    EXPECT_EQ("Low disk space warning on host: " + std::string(app.GetHostName().c_str()), tail().back());

    // Adds to the mask, which goes from 1 to 3. The stop message itself still reaches the file,
    // and only later records are dropped.
    EXPECT_EQ(1, app.SetApplicationStateMask(2));
    EXPECT_EQ("Logging stopped, low disk space in log directory on host: " +
                  std::string(app.GetHostName().c_str()),
              tail().back());
    const size_t stopped = tail().size();
    // A dropped record still returns 1, so the return value does not tell the caller that nothing
    // was written. The line count taken above does.
    EXPECT_EQ(1, front->Log(eLogLevelTag::SEVERE, PString("dropped while the disk is full")));
    // From both bits to bit 1 alone: the warning is still suppressed, the next record is not.
    EXPECT_EQ(1, app.ClearApplicationStateMask(2));
    EXPECT_EQ(stopped, tail().size());
    front->Log(eLogLevelTag::SEVERE, PString("written again"));
    EXPECT_EQ("written again", tail().back());

    // Takes the mask from 1 back to 3, so that the next call clears both bits at once and the
    // restored message is due.
    app.SetApplicationStateMask(2);
    EXPECT_EQ(1, app.ClearApplicationStateMask(3));
    const std::vector<std::string> after = tail();
    EXPECT_EQ("Disk space restored, Low disk space warning cleared on host: " +
                  std::string(app.GetHostName().c_str()),
              after.back());
    // Records dropped while logging was stopped must not turn up later, once it has resumed.
    for (const auto& t : after)
        EXPECT_EQ(std::string::npos, t.find("dropped while")) << t;
}

TEST_F(ApplicationFixture, DeletedLoggerIsNoLongerNotified)
{
    m_dir.Write("zavserver.cfg", "[logging]\nlevel=INFO\n");
    CTestApplication app;
    ASSERT_EQ(1, app.Initialize(PString(m_dir.Path().c_str())));
    auto* logger = new CBaseLogger();
    ASSERT_EQ(1, app.Attach(logger));
    ASSERT_EQ(1, app.Attach(logger)); // attached twice
    // Deleting the logger has to remove both registrations. One left behind would make the state
    // changes below call into freed memory.
    delete logger;
    EXPECT_EQ(1, app.SetApplicationStateMask(1));
    EXPECT_EQ(1, app.ClearApplicationStateMask(1));
}

TEST(Application, ObjectRegistryVersionsAndDefaults)
{
    EXPECT_EQ(-1, CBaseApplication::GetApplicationObject(nullptr));
    CBaseApplication* app = nullptr;
    // Without an application the call returns 0 and leaves the pointer null. Constructing one
    // registers it, and leaving the block below takes it out again.
    EXPECT_EQ(0, CBaseApplication::GetApplicationObject(&app));
    EXPECT_EQ(nullptr, app);
    {
        CTestApplication test;
        EXPECT_EQ(1, CBaseApplication::GetApplicationObject(&app));
        EXPECT_EQ(&test, app);

        PString version;
        EXPECT_EQ(1, test.GetVersionString(version));
        const std::string text = version.c_str();
        EXPECT_EQ(0u, text.find("Test Server\nVersion 3.1.4\n"));
        // No line feed at the end: the log header adds its own, as StartUpOrderAsLogLines checks.
        EXPECT_NE('\n', text.back());

        CRequest request(9027);
        CRequestInfo info;
        info.SetContentType(2);
        request.SetRequestInfo(info);
        CResponse response;
        EXPECT_EQ(1, test.OnServiceRequest(request, response));
        // The reply's message id is the request's plus one, 9027 to 9028, and the content type is
        // carried over from the request.
        EXPECT_EQ(9028u, response.GetHeader().GetMessageId());
        EXPECT_EQ(2u, response.GetRequestInfo().GetContentType());
    }
    EXPECT_EQ(0, CBaseApplication::GetApplicationObject(&app));

    struct Case
    {
        const char* text;
        const char* expected;
    } versions[] = {{"1.2.3.4", "1.2"}, {"7", "7"},     {"1..2", "1.2"},
                    {"", ""},           {".5.", ".5."}, {"10.20", "10.20"}};
    for (const auto& c : versions)
        EXPECT_EQ(PString(c.expected), CBaseApplication::GetMajorMinorVersion(PString(c.text))) << c.text;
}
