#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "servingdaemon.h"

namespace
{

// Ends just before the version number, so the tests can match the start of the output without
// fixing the number itself.
const char* const kVersion = "Zandrel Zav Server\nVersion ";
const char* const kUsage = "\nStart the application using the following parameters:\n"
                           "[-verbose] -dir <working dir>\n\n"
                           "-verbose (Optional) Starts the application in verbose mode.\n"
                           "-dir <working dir> Specifies the working directory.\n"
                           "                   This directory should contain all necessary files.\n";

// The first bytes of a share of the communication id, or empty.
std::string shareStart(int key, size_t bytes)
{
    // Size 0 and no IPC_CREAT make this a pure lookup: it finds an existing segment and never
    // creates one, which would disturb the state under test.
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return "";
    // Attached read-only, so looking at a share cannot change it. A failed shmat returns the
    // pointer value -1 and not null, hence the comparison below.
    void* memory = shmat(id, nullptr, SHM_RDONLY);
    if (memory == reinterpret_cast<void*>(-1))
        return "";
    // Copies by length, since the share holds zero bytes. The segment has to be at least that
    // long, as nothing here checks its size.
    std::string copy(static_cast<const char*>(memory), bytes);
    shmdt(memory);
    return copy;
}

// Builds the expected start of a share: the two values in the byte order of the machine, then
// zeros up to size, which must be at least 8. words(14, 0, 160) is the value 14 followed by 156
// zero bytes.
std::string words(uint32_t a, uint32_t b, size_t size)
{
    std::string bytes(size, '\0');
    std::memcpy(&bytes[0], &a, 4);
    std::memcpy(&bytes[4], &b, 4);
    return bytes;
}

} // namespace

// Runs the program once per argument list and compares the exit status and the text printed after
// the version banner.
TEST(CommandLine, ArgumentFormsExitCodesAndTexts)
{
    CZavTestTempDir dir;
    // A regular file, for the case where the path given exists but is no directory.
    const std::string file = dir.Write("plain", "x");
    const std::string folder = dir.Path();
    const struct
    {
        std::vector<std::string> m_args;
        // In the table 255 goes with no arguments at all, 254 with an unknown argument, 253 with a
        // path that is not a directory and 252 with no directory given. Status 1 comes from a
        // start that got past its arguments.
        int m_i4Exit;
        std::string m_sAfterVersion; // what follows the version string
    } cases[] = {
        {{}, 255, kUsage},
        {{"-version"}, 0, ""},
        {{"-v", "-version"}, 0, ""},
        {{"-bogus", "-version"}, 254, kUsage},
        {{"-V"}, 254, kUsage},
        {{"-dir"}, 252, kUsage},
        {{"-verbose"}, 252, kUsage},
        {{"-dir", "/nonexistent/zav"}, 253, "/nonexistent/zav is not a directory\n"},
        {{"-d", file}, 253, file + " is not a directory\n"},
        // A "-version" right after "-dir" is the directory.
        {{"-dir", "-version"}, 253, "-version is not a directory\n"},
        // The later directory counts.
        {{"-dir", folder, "-dir", "/nonexistent/b"}, 253, "/nonexistent/b is not a directory\n"},
        // "-dir" at the end keeps the earlier one; that start then fails.
        {{"-v", "-dir", folder, "-dir"}, 1, ""},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {ZAV_ZAVSERVER};
        args.insert(args.end(), c.m_args.begin(), c.m_args.end());
        std::string output;
        const int status = RunProgram(args, output);
        // The joined arguments only label a failure, since the cases have no names.
        std::string name;
        for (const auto& a : c.m_args)
            name += a + " ";
        EXPECT_EQ(status, c.m_i4Exit) << name;
        // rfind with position 0 can match nowhere but at the very start, so this asks whether the
        // output begins with the banner.
        ASSERT_EQ(output.rfind(kVersion, 0), 0u) << name << output;
        // Skips two line ends after the banner prefix: the inner find stops at the end of the
        // version line and the outer one at the end of the line after it. For "Version X\nY\nrest"
        // the text compared below is "rest".
        const size_t end = output.find('\n', output.find('\n', std::strlen(kVersion)) + 1);
        ASSERT_NE(end, std::string::npos) << name;
        // A start that got past the arguments and then failed may print its own reason, so its
        // text is not compared.
        if (c.m_i4Exit != 1)
        {
            EXPECT_EQ(output.substr(end + 1), c.m_sAfterVersion) << name;
        }
    }
}

// Each configuration breaks the start at a different setting. The log must name the problem,
// except for the plain http address, where any SEVERE line is accepted.
TEST(StartUp, FailuresGiveAClearMessageAndExitOne)
{
    const struct
    {
        const char* m_szName;
        std::string m_sConfig;
        const char* m_szMessage;
    } cases[] = {
        {"syntax error", "this is not a line of a configuration\n", "zavserver.cfg: Error on line"},
        {"shuffle word", "[policymanagement]\nshufflecodebooks = Yes\n",
         "Please specify yes or no for the 'shufflecodebooks' configuration parameter."},
        {"token processing", "[policymanagement]\ntokenproc = Disabled\n", "Invalid tokenproc setting"},
        {"plain http server", "[policymanagement]\nurl = http://localhost:1/\n", "(SEVERE)"},
        {"credentials missing", "[policymanagement]\nkeycredentialfile = ./missing.bin\n",
         "Error reading ./missing.bin"},
    };
    for (const auto& c : cases)
    {
        CZavServerProcess daemon;
        daemon.Configure(c.m_sConfig);
        ASSERT_TRUE(daemon.Start());
        // Nothing asks the daemon to end, so a start that wrongly succeeded would not give the
        // expected status 1 here.
        EXPECT_EQ(daemon.Stop(0, 60), 1) << c.m_szName;
        const std::string output = daemon.Output();
        EXPECT_NE(output.find(c.m_szMessage), std::string::npos) << c.m_szName << "\n" << output;
    }
}

namespace
{
// Makes a segment and/or a semaphore under key as the unprivileged user
// 65534, from a child process. True when the child made them.
bool createForeignObjects(int key, bool segment, bool semaphore)
{
    // The work is done in a child because giving up root cannot be undone, and the test process
    // still needs it to remove the objects afterwards.
    const pid_t child = fork();
    if (child == 0)
    {
        // The group is changed first: after setuid the process no longer has the right to change
        // it. _exit is used throughout the child so that it does not run the exit handlers or
        // flush the buffers it inherited from the test program.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // As large as the daemon's policy share, so only the owner differs.
        if (segment && shmget(key, 32u * 1024u * 1024u, IPC_CREAT | IPC_EXCL | 0666) == -1)
            _exit(3);
        // IPC_EXCL turns an object already under the key into a failure, so a success means that
        // the object really belongs to the other user. The differing exit codes tell the failed
        // steps apart.
        if (semaphore && semget(key, 4000, IPC_CREAT | IPC_EXCL | 0666) == -1)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    // Also false when the fork failed or a signal ended the child, because WEXITSTATUS has a
    // meaning only after a normal exit.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Objects that do not exist are skipped, so it can be called for any mix of the two. Removing what
// another user owns needs root, which the calling test has made sure of.
void removeObjects(int key)
{
    const int shm = shmget(key, 0, 0);
    if (shm != -1)
        shmctl(shm, IPC_RMID, nullptr);
    const int sem = semget(key, 0, 0);
    if (sem != -1)
        semctl(sem, 0, IPC_RMID);
}
} // namespace

// Puts objects of another user under the key of the policy share before the daemon starts. The
// daemon has to refuse them and end, without taking them over or removing them.
TEST(StartUp, ForeignSharesUnderThePolicyKeyAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create objects as another user";
    const struct
    {
        const char* m_szName;
        bool m_bSegment;
        bool m_bSemaphore;
        // With both objects in place the semaphore message is expected, so the semaphore has to be
        // refused before the segment is reported.
        const char* m_szMessage;
    } cases[] = {
        {"segment", true, false, "Refusing existing shared memory id: "},
        {"semaphore", false, true, "Refusing existing semaphore id: "},
        {"both", true, true, "Refusing existing semaphore id: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_szName);
        CZavServerProcess daemon;
        daemon.Configure("[logging]\nlevel = CONFIG\n");
        // The same base number plus communication id under which other tests read the policy
        // share. An id of 5 would give key 781733.
        const int key = 781728 + daemon.CommunicationId();
        ASSERT_TRUE(createForeignObjects(key, c.m_bSegment, c.m_bSemaphore));
        ASSERT_TRUE(daemon.Start());
        EXPECT_EQ(daemon.Stop(0, 60), 1);
        const std::string output = daemon.Output();
        // Looks for the message, the key and the owner as one piece, for key 781733 "Refusing
        // existing shared memory id: 781733: Object belongs to uid 65534".
        EXPECT_NE(output.find(c.m_szMessage + std::to_string(key) + ": Object belongs to uid 65534"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Application started"), std::string::npos) << output;
        // The refused objects are left as they were, still the other user's.
        struct shmid_ds segment = {};
        const int shm = shmget(key, 0, 0);
        // Works in both directions: a segment made by the test must still be there, and where none
        // was made the daemon must not have left one of its own.
        EXPECT_EQ(shm != -1, c.m_bSegment);
        if (shm != -1 && shmctl(shm, IPC_STAT, &segment) == 0)
        {
            EXPECT_EQ(segment.shm_perm.uid, 65534u);
        }
        // System V objects outlive the processes that made them, so without this they would stay
        // on the machine after the test.
        removeObjects(key);
    }
}

TEST(StartUp, DaemonParentReportsTheChildsStart)
{
    // Supplies just the folder and the configuration here. The program is run directly, without
    // Start, because the exit status of the launching process is what is being tested.
    CZavServerProcess daemon;
    daemon.Configure("[policymanagement]\ntokenproc = bad\n");
    std::string output;
    // The bad setting is found after the fork, so a status of 1 shows that the parent waited for
    // its child's result before it ended.
    EXPECT_EQ(RunProgram({ZAV_ZAVSERVER, "-dir", daemon.Dir().Path()}, output), 1);
    // Nothing is printed after the fork; the log says why.
    EXPECT_NE(readFile(daemon.Dir() / "zavserver.log").find("Invalid tokenproc setting"), std::string::npos);
}

TEST(StartUp, UnreachableServerKeepsRetryingAndStopsAtOnce)
{
    // Needed only for its CA file; the daemon is pointed at another port.
    CVornStandIn vorn;
    ASSERT_TRUE(vorn.Ready());
    CZavServerProcess daemon;
    // A port nobody listens on: the stand-in's control port speaks no TLS.
    daemon.Configure("[logging]\nlevel = ALL\n[policymanagement]\nurl = https://localhost:1/\ncafile = " +
                     vorn.CaFile() + "\n");
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(daemon.WaitFor("Application started"));
    // Waits until the daemon has begun its attempts, so that the stop below falls into the
    // retrying and not into the start.
    ASSERT_TRUE(daemon.WaitFor("Registering node"));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.Stop(), 0);
    // The pause between attempts does not hold the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(12));
    // A server that cannot be reached is no reason to fail: the daemon counts as started, ends
    // with status 0 and writes its normal last line.
    EXPECT_NE(daemon.Output().find("Application stopped"), std::string::npos);
    EXPECT_EQ(daemon.Output().find("Policy successfully published"), std::string::npos);
}

// Follows one daemon through its whole life: key, policy and status report while it runs, then the
// shares, requests and pid file it leaves after a normal stop.
TEST(Deployment, RegistersPublishesReportsAndStopsWithEndMarkers)
{
    CVornStandIn vorn;
    ASSERT_TRUE(vorn.Ready());
    serveSamplePolicy(vorn, "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":1700000001,\"file\":["
                            "{\"name\":\"policy.json\",\"uid\":\"u1\"},"
                            "{\"name\":\"tokenelements/TE_NUMERIC\",\"uid\":\"t1\"}]}}");
    AuditServer audit;
    ASSERT_TRUE(audit.Ready());
    CZavServerProcess daemon;
    // No protector listener is configured, so this run covers the exchange with the central server
    // without any client.
    daemon.Configure("[logging]\nlevel = ALL\n[policymanagement]\nurl = " + vorn.Url() +
                     "\ncafile = " + vorn.CaFile() + "\ncertfile = " + vorn.Tls("client.pem") +
                     "\ncertkeyfile = " + vorn.Tls("client.key") + "\n" + audit.Config());
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(daemon.WaitFor("Downloaded and activated key with UID : K1")) << daemon.Output();
    ASSERT_TRUE(daemon.WaitFor("Policy INFO successfully published")) << daemon.Output();
    // Once the status is being sent, the policy is in its share and the shares can be read while
    // the daemon is running.
    ASSERT_TRUE(daemon.WaitFor("Sending status to")) << daemon.Output();

    // Added to each base number below to form the keys, so the shares read are those of this
    // daemon and not of another one on the machine.
    const int c = daemon.CommunicationId();
    // The explicit length 8 keeps the zero bytes of the literal; without it the string would end
    // at the first of them.
    EXPECT_EQ(shareStart(703696 + c, 16),
              words(1, 5, 16).substr(0, 8) + std::string("\x10\0\0\0\x08\0\0\0", 8));
    // A published policy image carries a time stamp.
    EXPECT_NE(shareStart(781728 + c, 1664), words(20050525, 14, 1664));

    EXPECT_EQ(daemon.Stop(), 0);
    const std::string output = daemon.Output();
    EXPECT_NE(output.find("Application stopped"), std::string::npos);
    // After a stop the policy share still exists but holds its marker again: two values and 1656
    // zero bytes. Comparing the full length shows that nothing of the published image is left in
    // that part.
    EXPECT_EQ(shareStart(781728 + c, 1664), words(20050525, 14, 1664));
    EXPECT_EQ(shareStart(703396 + c, 160), words(14, 0, 160));
    EXPECT_EQ(shareStart(789988 + c, 16), words(0xC0DE0000u, 2, 16));

    // An ASSERT, because back() on an empty list below would be undefined behaviour.
    ASSERT_FALSE(vorn.Requests("status").empty());
    // The last report counts, as earlier ones may have been sent before the policy was in place.
    const std::string status = vorn.Requests("status").back()["body"].asString();
    EXPECT_NE(status.find("\"checksum\":\"chk-p1\",\"code\":\"OK\""), std::string::npos) << status;
    EXPECT_NE(status.find("chk-r3"), std::string::npos);
    EXPECT_FALSE(vorn.Requests("meteringsend").empty());
    // readFile gives an empty text for a missing file too, so either an emptied or a removed pid
    // file passes.
    EXPECT_EQ(readFile(daemon.Dir() / "zavserver.pid"), "");
}

namespace
{
// The header lines of a request whose names are among those given, in the
// order sent, as "name:value".
std::vector<std::string> headersNamed(const Json::Value& request, const std::vector<std::string>& names)
{
    // The outer loop runs over the request, so the result keeps the order sent and holds a
    // repeated header as often as it occurs.
    std::vector<std::string> found;
    for (const Json::Value& pair : request["headers"])
    {
        for (const std::string& name : names)
        {
            // Names match in any case but are stored as they were sent, so a comparison of the
            // result still notices a changed spelling.
            if (strcasecmp(pair[0].asCString(), name.c_str()) == 0)
                found.push_back(pair[0].asString() + ":" + pair[1].asString());
        }
    }
    return found;
}
} // namespace

// Every request to the central server carries its own headers first, then
// the IP header (unless switched off), then the node UID, each written as
// name, colon and value.
TEST(Deployment, RequestsCarryTheirHeadersInTheOrderTheyAreSent)
{
    // The same deployment is run with the address header on and off, to show that the headers
    // around it stay the same.
    const struct
    {
        const char* m_szName;
        // Written at the very top of the configuration, before any section header.
        const char* m_szApplication; // lines of the section "application"
        bool m_bIpHeader;
    } configs[] = {
        {"ip header on", "", true},
        {"ip header off", "addipaddressheader = no\n", false},
    };
    // "Expect" is in no expected list, so collecting it makes a request that carries it fail the
    // comparison.
    const std::vector<std::string> names = {"Accept", "Content-Type", "Content-Length", "Expect", "X-Forwarded-For",
                                            "X-Node-UID"};
    for (const auto& config : configs)
    {
        SCOPED_TRACE(config.m_szName);
        CVornStandIn vorn;
        ASSERT_TRUE(vorn.Ready());
        serveSamplePolicy(vorn, "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":1700000001,\"file\":["
                                "{\"name\":\"policy.json\",\"uid\":\"u1\"},"
                                "{\"name\":\"tokenelements/TE_NUMERIC\",\"uid\":\"t1\"}]}}");
        AuditServer audit;
        ASSERT_TRUE(audit.Ready());
        CZavServerProcess daemon;
        daemon.Configure(std::string(config.m_szApplication) + "[logging]\nlevel = ALL\n[policymanagement]\nurl = " +
                         vorn.Url() + "\ncafile = " + vorn.CaFile() + "\ncertfile = " + vorn.Tls("client.pem") +
                         "\ncertkeyfile = " + vorn.Tls("client.key") + "\n" + audit.Config());
        ASSERT_TRUE(daemon.Start());
        ASSERT_TRUE(daemon.WaitFor("Sending status to")) << daemon.Output();
        // Stopping first means that the requests sent during the shutdown are part of the log
        // checked below.
        EXPECT_EQ(daemon.Stop(), 0);
        const std::string output = daemon.Output();
        const size_t at = output.find("Node UID: ");
        ASSERT_NE(at, std::string::npos) << output;
        // 10 is the length of "Node UID: ", and the 32 characters after it are the UID as the
        // requests should carry it.
        const std::string uid = output.substr(at + 10, 32);
        // "Registering node <host>(<address>)"
        const size_t node = output.find("Registering node ");
        ASSERT_NE(node, std::string::npos) << output;
        const size_t open = output.find('(', node);
        // Takes what stands between the parentheses: with "(" at position 30 and ")" at 40, it is
        // the 9 characters from position 31.
        const std::string ip = output.substr(open + 1, output.find(')', open) - open - 1);

        // Counts the requests of each kind, so that the loop cannot pass by having met none of
        // them.
        std::map<std::string, int> seen;
        for (const Json::Value& request : vorn.Log())
        {
            const std::string kind = request["kind"].asString();
            SCOPED_TRACE(kind + " " + request["path"].asString());
            ++seen[kind];
            const bool post = request["method"].asString() == "POST";
            // The expected headers are built in sending order: those of the request itself by
            // method and kind, then the address, then the UID.
            std::vector<std::string> own;
            if (post)
                own = {"Content-Type:application/json",
                       "Content-Length:" + std::to_string(request["body"].asString().size())};
            else if (kind == "file")
                own = {"Content-Type:application/json"};
            else if (kind == "meteringfetch")
                own = {"Accept:text/plain", "Accept:*/*", "Content-Type:application/json"};
            else
                own = {"Accept:text/plain", "Content-Type:application/json"};
            if (config.m_bIpHeader)
                own.push_back("X-Forwarded-For:" + ip);
            own.push_back("X-Node-UID:" + uid);
            // Reduced to the names of interest, so headers outside that list have no influence on
            // the comparison.
            std::vector<std::string> sent = headersNamed(request, names);
            // The HTTP library's own default stands first where the request
            // sets no Accept.
            if (own[0].rfind("Accept:", 0) != 0 && !sent.empty() && sent[0] == "Accept:*/*")
                sent.erase(sent.begin());
            // Comparing whole lists checks values, order and number at once: a missing, repeated
            // or misplaced header fails.
            EXPECT_EQ(sent, own);
            // Written without a blank after the colon.
            EXPECT_NE(request["head"].asString().find("\r\nX-Node-UID:" + uid), std::string::npos)
                << request["head"].asString();
            EXPECT_EQ(request["version"].asString(), post ? "HTTP/1.1" : "HTTP/1.0");
        }
        // A kind that was never seen gets a count of 0 from the map and fails here.
        // "meteringfetch" is not demanded, but is checked above when it occurs.
        for (const char* kind : {"register", "index", "file", "status", "meteringsend"})
            EXPECT_GE(seen[kind], 1) << kind;
    }
}

namespace
{

// An empty text does not count as digits, so a value that decoded to nothing fails the check that
// uses this.
bool isDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Protects a value with each of the four data elements and turns the result back, over the plain
// listener.
TEST(Serving, ProtectsAndUnprotectsEveryDataElementOverTcp)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    // A started daemon may not have its policy yet, and a protect sent before then could fail for
    // that reason alone.
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();

    const std::string value = "4111111111111111";
    for (const char* element : {"DE_AES", "DE_3DES", "DE_FF1", "DE_TOKEN"})
    {
        SCOPED_TRACE(element);
        std::string protectedHex;
        // The client prints the protected value as hex, and its unprotect command takes the same
        // form back.
        ASSERT_EQ(serving.Client("protect", "alice", element, value, protectedHex), 0) << protectedHex;
        std::string clear;
        ASSERT_EQ(serving.Client("unprotect", "alice", element, protectedHex, clear), 0) << clear;
        EXPECT_EQ(clear, value) << protectedHex;
        if (std::string(element) == "DE_FF1" || std::string(element) == "DE_TOKEN")
        {
            // Format preserving: as many digits as the input, but other ones.
            std::string bytes;
            // Turns each pair of hex digits into one byte: "34" gives 52, the character "4". 32
            // hex digits therefore give the 16 characters compared below.
            for (size_t i = 0; i + 1 < protectedHex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(protectedHex.substr(i, 2), nullptr, 16));
            EXPECT_TRUE(isDigits(bytes)) << bytes;
            EXPECT_EQ(bytes.size(), value.size());
            // Keeping length and digits would also be true of a value passed through unchanged,
            // which this rules out.
            EXPECT_NE(bytes, value);
        }
    }
    // A user the policy does not know is refused, and said so.
    std::string refused;
    EXPECT_EQ(serving.Client("protect", "mallory", "DE_AES", value, refused), 1) << refused;
    // Metering of those calls reaches the stand-in at shutdown at the latest.
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
    // Checked after the stop, because the report may be sent as late as the shutdown.
    EXPECT_FALSE(serving.m_vorn.Requests("meteringsend").empty());
}

TEST(Serving, ProtectsAndUnprotectsEveryDataElementOverTls)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    // Has to come before Start, which adds the TLS sections to the configuration only when this
    // call has set its flag.
    ASSERT_TRUE(serving.WithTls());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    const std::string value = "4111111111111111";
    for (const char* element : {"DE_AES", "DE_3DES", "DE_FF1", "DE_TOKEN"})
    {
        SCOPED_TRACE(element);
        std::string protectedHex;
        // The last argument selects the TLS port and the client certificate; without it the helper
        // uses the plain listener.
        ASSERT_EQ(serving.Client("protect", "alice", element, value, protectedHex, true), 0) << protectedHex;
        std::string clear;
        ASSERT_EQ(serving.Client("unprotect", "alice", element, protectedHex, clear, true), 0) << clear;
        EXPECT_EQ(clear, value);
        // Both listeners serve the same policy and keys.
        ASSERT_EQ(serving.Client("unprotect", "alice", element, protectedHex, clear), 0) << clear;
        EXPECT_EQ(clear, value);
    }
    // A client without a certificate is turned away by the TLS listener.
    std::string output;
    // Runs the program directly, since the helper adds a certificate to every TLS call. The CA
    // file is still given, so the missing client certificate is the difference that counts.
    EXPECT_NE(RunProgram({ZAV_PROTECTORCLIENT, "--port", std::to_string(serving.m_ui4TlsPort), "--tls",
                          "--host", "localhost", "--ca", serving.TlsFile("ca.der"), "--user", "alice",
                          "--dataelement", "DE_AES", "protect", value},
                         output),
              0)
        << output;
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
}

// Adds a user on the server side while the daemon runs, and expects the new policy to take effect
// without a restart.
TEST(Serving, PolicyChangeOnTheServerIsPublishedAndServed)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    std::string line;
    // Shows that the user is refused at first, so that the success at the end can come only from
    // the changed policy.
    EXPECT_EQ(serving.Client("protect", "dave", "DE_AES", "abc", line), 1) << line;

    std::string policy = readFile(ZAV_SAMPLE_POLICY);
    const std::string users = "\"users\": [";
    // Inserts the new user right behind the opening bracket. The entry ends with a comma, which is
    // valid JSON as long as the list already holds a user.
    policy.insert(policy.find(users) + users.size(), "\n    {\"name\": \"dave\", \"roleid\": 3},");
    // The file is replaced before the index announces it. In the other order a refresh in between
    // could fetch the old text under the new uid "u2".
    serving.m_vorn.SetFile("policy.json", policy);
    // A later time stamp and a new uid for the policy file; the token file keeps "t1", so it is
    // listed as unchanged.
    serving.m_vorn.SetFile("index", indexAt(1700000500, "u2"));
    // The refresh interval is 30 to 45 seconds.
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published", 120, 2))
        << serving.m_daemon.Output();
    std::string protectedHex;
    EXPECT_EQ(serving.Client("protect", "dave", "DE_AES", "abc", protectedHex), 0) << protectedHex;
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
}

// A connected client that stays silent must not hold up the shutdown or keep the shares from
// getting their end markers.
TEST(Serving, StopIsBoundedWithAClientConnected)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    // An idle client that never sends a frame nor closes.
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(serving.m_ui4Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    const auto begin = std::chrono::steady_clock::now();
    // Stop may wait 90 seconds, longer than the bound checked next, so a slow shutdown shows up as
    // a measured time.
    EXPECT_EQ(serving.m_daemon.Stop(SIGTERM, 90), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(45));
    // Closed after the stop on purpose: closing it earlier would release the daemon from the very
    // connection the test is about.
    close(peer);
    const int c = serving.m_daemon.CommunicationId();
    EXPECT_EQ(shareStart(781728 + c, 1664), words(20050525, 14, 1664));
    EXPECT_EQ(shareStart(703396 + c, 160), words(14, 0, 160));
    EXPECT_NE(serving.m_daemon.Output().find("Application stopped"), std::string::npos);
}

// After a kill no end markers are written, so the next start meets shares that still hold live
// content and has to go on with them.
TEST(Serving, KilledDaemonReopensItsSharesAndServesAgain)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    std::string before;
    // Kept from before the kill; the restarted daemon has to be able to turn it back.
    ASSERT_EQ(serving.Client("protect", "alice", "DE_3DES", "hello", before), 0) << before;

    serving.m_daemon.Kill();
    // The shares outlive the process and still hold the published policy.
    const int c = serving.m_daemon.CommunicationId();
    EXPECT_NE(shareStart(781728 + c, 1664), words(20050525, 14, 1664));
    ASSERT_TRUE(serving.Restart()) << serving.m_daemon.Output();
    const std::string output = serving.m_daemon.Output();
    // Starts at the last start banner, so a SEVERE line counts only when it comes from the second
    // run.
    EXPECT_EQ(output.find("SEVERE", output.rfind("Starting Zandrel Zav Server")), std::string::npos)
        << output;
    // The output holds both runs, so the second publish line is the one written after the restart.
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published", 60, 2))
        << serving.m_daemon.Output();
    std::string clear;
    EXPECT_EQ(serving.Client("unprotect", "alice", "DE_3DES", before, clear), 0) << clear;
    EXPECT_EQ(clear, "hello");
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
}

// Makes a known set of calls and expects one audit element for each call that is to be audited,
// with none missing, repeated or added.
TEST(Audit, RecordsOfServedRequestsReachTheAuditServerOnce)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();

    const struct
    {
        const char* m_szCommand;
        const char* m_szUser;
        const char* m_szElement;
        const char* m_szValue;
    } calls[] = {
        {"protect", "alice", "DE_AES", "4111111111111111"},
        {"protect", "alice", "DE_AES", "4111111111111112"},
        {"protect", "alice", "DE_AES", "4111111111111113"},
        {"protect", "alice", "DE_FF1", "4111111111111111"},
        {"protect", "alice", "DE_FF1", "4111111111111111"},
        {"protect", "alice", "DE_3DES", "hello"},
        {"protect", "alice", "DE_3DES", "hello"},
        {"protect", "mallory", "DE_AES", "x"},
        {"protect", "alice", "DE_TOKEN", "4111111111111111"},
        {"protect", "alice", "DE_TOKEN", "5500000000000004"},
    };
    std::string protectedHex;
    std::map<std::string, std::string> last;
    for (const auto& call : calls)
    {
        // The exit status is left unchecked because the call of the unknown user is meant to fail.
        serving.Client(call.m_szCommand, call.m_szUser, call.m_szElement, call.m_szValue, protectedHex);
        // Keeps the latest result per data element. Only those of DE_FF1 and DE_TOKEN are used, as
        // input for the unprotect calls.
        last[call.m_szElement] = protectedHex;
    }
    for (const char* element : {"DE_FF1", "DE_TOKEN"})
    {
        std::string clear;
        ASSERT_EQ(serving.Client("unprotect", "alice", element, last[element], clear), 0) << element << clear;
    }

    // DE_3DES audits nothing for its role; an unknown user is audited.
    const struct
    {
        // An element counts when it contains every one of these texts: user, data element and
        // operation.
        std::vector<std::string> m_texts;
        int m_i4Count;
    } expected[] = {
        {protectedBy("alice", "DE_AES"), 3},
        {protectedBy("alice", "DE_FF1"), 2},
        {protectedBy("alice", "DE_FF1", "Unprotect"), 1},
        {protectedBy("alice", "DE_TOKEN"), 2},
        {protectedBy("alice", "DE_TOKEN", "Unprotect"), 1},
        {protectedBy("alice", "DE_3DES"), 0},
        {protectedBy("mallory", "DE_AES"), 1},
    };
    // Comes to 3 + 2 + 1 + 2 + 1 + 0 + 1 = 10: the ten protects and two unprotects, less the two
    // DE_3DES calls that are not audited.
    long total = 0;
    for (const auto& e : expected)
        total += e.m_i4Count;
    // Waits for the full number before the stop, so that delivery is shown to work while the
    // daemon is running.
    EXPECT_TRUE(AuditElementsReach(serving.m_audit, total)) << serving.m_audit.StandIn().Elements();
    // Nothing is sent again at shutdown.
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
    // Counted after the stop, when nothing more can arrive.
    for (const auto& e : expected)
        EXPECT_EQ(serving.m_audit.Count(e.m_texts), e.m_i4Count) << e.m_texts[1] << " " << e.m_texts[2];
    // An exact total also catches elements that match none of the expected texts, which the counts
    // above would pass over.
    EXPECT_EQ(serving.m_audit.StandIn().Stat("elements"), total) << serving.m_audit.StandIn().Elements();
    EXPECT_EQ(serving.m_audit.StandIn().Stat("duplicates"), 0);
}

// A daemon killed at any moment loses no record: each is in the share until
// it is stored in a cache file. A kill between the two may send one again
// (exactly once after a kill with everything stored is a test of the
// pipeline itself).
TEST(Audit, KilledDaemonLosesNoRecordOfTheShare)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    // Nothing leaves before the kill: every record must come from what the
    // killed daemon left behind.
    ASSERT_TRUE(serving.m_audit.StandIn().SetMode("500"));
    std::string line;
    // The number of records that must survive the kill; the comparisons below use it as their
    // target.
    const long before = 6;
    // 10 + i gives the endings 10 to 15, so the six values differ and their records can be told
    // apart.
    for (int i = 0; i < before; ++i)
        ASSERT_EQ(
            serving.Client("protect", "alice", "DE_AES", "41111111111111" + std::to_string(10 + i), line), 0)
            << line;
    // Killed at once: the records may be in the share, being stored or in a
    // cache file.
    serving.m_daemon.Kill();
    // Set before the restart, so the new run can deliver what it finds from its first attempt on.
    ASSERT_TRUE(serving.m_audit.StandIn().SetMode("accept"));
    ASSERT_TRUE(serving.Restart()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published", 60, 2))
        << serving.m_daemon.Output();
    // A call to the new run with a different data element, so its record can be counted apart from
    // the recovered ones.
    ASSERT_EQ(serving.Client("protect", "alice", "DE_FF1", "4111111111111111", line), 0) << line;
    // Counts a record that was sent twice once: 7 received with 1 duplicate gives 6.
    auto distinct = [&]
    {
        return serving.m_audit.Count(protectedBy("alice", "DE_AES")) -
               serving.m_audit.StandIn().Stat("duplicates");
    };
    EXPECT_TRUE(WaitFor(
        [&] { return distinct() >= before && serving.m_audit.Count(protectedBy("alice", "DE_FF1")) >= 1; },
        std::chrono::seconds(60)))
        << serving.m_audit.StandIn().Elements();
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
    // Checked again after the stop as an exact number, where the wait above was content with
    // reaching it.
    EXPECT_EQ(distinct(), before) << serving.m_audit.StandIn().Elements();
    EXPECT_EQ(serving.m_audit.Count(protectedBy("alice", "DE_FF1")), 1);
}

// Runs scripts with the right login, with none and with a wrong password, against a daemon that
// has a published policy.
TEST(Administration, LoginRunsStatusFunctionsAndViewsOverThePublishedPolicy)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    // Has to come before Start, since it writes the credentials file and sets the flag that adds
    // the administration listener to the configuration.
    ASSERT_TRUE(serving.WithAdmin());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    EXPECT_TRUE(
        serving.m_daemon.WaitFor("Administration interface is using credential file for authentication"));

    const struct
    {
        const char* m_szScript;
        int m_i4Exit;
        // Every one of these texts has to appear somewhere in the output; their order and what
        // stands between them do not matter.
        std::vector<std::string> m_texts;
    } cases[] = {
        {"print(getcounters())", 0, {"Protect: ", "Unprotect: ", "Reprotect: "}},
        {"print(getdataelements())", 0, {"DE_AES", "DE_3DES", "DE_FF1", "DE_TOKEN"}},
        {"print(getpolicyusers())", 0, {"alice", "bob", "carol"}},
        {"print(getpolicyinfoheader())", 0, {"Num Policies:           1", "Num DataElements:       4"}},
        {"print(gettokenelements())", 0, {"TE_NUMERIC"}},
        {"print(getversion())", 0, {"1.0.0.0"}},
    };
    for (const auto& c : cases)
    {
        std::string output;
        // The helper logs in with the credentials file before the script, so these cases show what
        // a known administrator gets to see.
        EXPECT_EQ(serving.Admin(c.m_szScript, output), c.m_i4Exit) << c.m_szScript << "\n" << output;
        for (const std::string& text : c.m_texts)
            EXPECT_NE(output.find(text), std::string::npos) << c.m_szScript << ": " << text << "\n" << output;
    }
    // Without a login only the login itself may run; a wrong password is
    // refused with the login's own text.
    std::string anonymous;
    // Run directly and without the "-c" option, because the helper always passes the credentials
    // file.
    EXPECT_EQ(RunProgram({ZAV_ZAVADMIN, "-p", std::to_string(serving.m_ui4AdminPort), "-e",
                          "print(getdataelements())"},
                         anonymous),
              1);
    EXPECT_NE(anonymous.find("Not authorized"), std::string::npos) << anonymous;
    std::string refused;
    // The login is called from the script itself, with the right user name, so that the password
    // alone is at fault.
    EXPECT_EQ(RunProgram({ZAV_ZAVADMIN, "-p", std::to_string(serving.m_ui4AdminPort), "-e",
                          "login(\"officer\", \"wrong\")"},
                         refused),
              1);
    EXPECT_NE(refused.find("Authentication failed"), std::string::npos) << refused;
    // The logins reach the audit server through the application log handler.
    EXPECT_TRUE(WaitFor(
        [&] {
            // Both texts must be in the same element, so a user name in one record and a login in
            // another do not count.
            return serving.m_audit.Count({"officer", "logged in"}) >= 1;
        },
        std::chrono::seconds(60)))
        << serving.m_audit.StandIn().Elements();
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
}

// The script loops without end after a valid login. It has to be stopped by the instruction
// budget, while protector clients are served as usual.
TEST(Administration, EndlessScriptEndsClearlyWhileProtectsAreServed)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    ASSERT_TRUE(serving.WithAdmin());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();

    // Ends the loop below. The status and output have no protection of their own and are read
    // after the join.
    std::atomic<bool> done(false);
    std::string adminOutput;
    int adminStatus = -1;
    std::thread admin(
        [&]
        {
            adminStatus = serving.Admin("while true do end", adminOutput);
            done = true;
        });
    int served = 0;
    int failed = 0;
    std::string line;
    // Protects are sent for as long as the script has not been answered, so a blocked protector
    // listener would show up as failed calls.
    while (!done.load())
    {
        if (serving.Client("protect", "alice", "DE_AES", "4111111111111111", line) == 0)
            ++served;
        else
            ++failed;
    }
    admin.join();
    EXPECT_EQ(adminStatus, 1) << adminOutput;
    EXPECT_NE(adminOutput.find("Script stopped: instruction budget exceeded"), std::string::npos)
        << adminOutput;
    // Makes sure that at least one protect was served during the script; otherwise zero failures
    // would prove nothing.
    EXPECT_GE(served, 1);
    EXPECT_EQ(failed, 0) << line;
    // The administration thread serves the next client.
    std::string output;
    EXPECT_EQ(serving.Admin("print(getcounters())", output), 0) << output;
    EXPECT_EQ(serving.m_daemon.Stop(), 0);
}

// The same bound as for an idle protector client, but for the administration port and with a
// shorter limit.
TEST(Administration, StopIsBoundedWithAnAdminClientConnected)
{
    ServingDaemon serving;
    ASSERT_TRUE(serving.m_vorn.Ready() && serving.m_audit.Ready());
    // Without this the daemon would open no administration port and m_ui4AdminPort would stay 0.
    ASSERT_TRUE(serving.WithAdmin());
    ASSERT_TRUE(serving.Start()) << serving.m_daemon.Output();
    ASSERT_TRUE(serving.m_daemon.WaitFor("Policy INFO successfully published")) << serving.m_daemon.Output();
    // A connected client that never sends a request: it holds the
    // administration thread in its read.
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(serving.m_ui4AdminPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    const auto begin = std::chrono::steady_clock::now();
    // The silent client is still connected here, so the daemon has to break off that read itself
    // to end with status 0.
    EXPECT_EQ(serving.m_daemon.Stop(SIGTERM, 90), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    // Closed only after the time was taken, so the client's leaving cannot have helped the
    // shutdown.
    close(peer);
    EXPECT_NE(serving.m_daemon.Output().find("Application stopped"), std::string::npos);
}
