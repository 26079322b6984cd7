/*
 * Exercises CHttpClient against servers on loopback: requests with and without a body, replies
 * into text, bytes or a file, result codes, reply limits, timeouts, aborts and reuse of a
 * connection. All tests but the last use the fixture CHttpClientTest, which registers its routes
 * on a test server before starting it; the handlers share a mutex, a condition variable and
 * counters with the tests. The last test needs control over single sockets and runs against
 * CRawHttpServer, which handles one connection after the other on its own thread.
 */
#include "chttpclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "httptestserver.h"
#include "loopback.h"
#include "zavtesttempdir.h"

namespace
{
// A file that cannot be opened reads as empty text, so comparing with real content also proves
// that the file exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The size is tested first: for a text shorter than the tail the subtraction would wrap around and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Quick bounds for the tests that wait on a silent server.
class ScopedHttpTimeouts
{
public:
    // The bounds belong to the class and not to one client. They are saved before the new ones are
    // set, and the destructor puts them back even when a test returns early; otherwise later tests
    // would run with the short ones.
    explicit ScopedHttpTimeouts(long totalMs) : m_saved(CHttpClient::GetTimeouts())
    {
        CHttpClient::SetTimeouts({totalMs, 1, totalMs});
    }
    ~ScopedHttpTimeouts() { CHttpClient::SetTimeouts(m_saved); }
    ScopedHttpTimeouts(const ScopedHttpTimeouts&) = delete;
    ScopedHttpTimeouts& operator=(const ScopedHttpTimeouts&) = delete;

private:
    CHttpClient::stTimeouts m_saved;
};

class CHttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& s = *m_server.server;
        s.Get("/text",
              [](const httplib::Request& req, httplib::Response& res)
              {
                  // Repeats the request headers in the reply, which lets a test see what the
                  // client really sent.
                  res.set_content("hello " + req.get_header_value("Accept") + " " +
                                      req.get_header_value("X-Node"),
                                  "text/xml");
              });
        s.Get(R"(/status/(\d+))",
              [](const httplib::Request& req, httplib::Response& res)
              {
                  // The status comes from the path, so /status/404 answers 404. The body is there
                  // to show that the client does not pass it on as a reply.
                  res.status = std::stoi(req.matches[1]);
                  res.set_content("failure body", "text/plain");
              });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
        s.Get("/tofile", [](const httplib::Request&, httplib::Response& res)
              { res.set_redirect("file:///etc/hostname"); });
        s.Get("/stall",
              [this](const httplib::Request&, httplib::Response& res)
              {
                  std::unique_lock<std::mutex> lock(m_mutex);
                  // One condition variable serves both directions: the count tells the test that
                  // the request has arrived, then the handler waits until TearDown sets m_release
                  // or five seconds have passed.
                  ++m_stalls;
                  m_released.notify_all();
                  m_released.wait_for(lock, std::chrono::seconds(5), [this] { return m_release; });
                  res.set_content("late", "text/plain");
              });
        auto echo = [this](const httplib::Request& req, httplib::Response& res)
        {
            // Counts PUT and DELETE as well, since the three routes share this handler. An
            // unchanged count proves that a refused request never got here.
            ++m_posts;
            res.set_content(req.method + " " + req.body + " expect=" + req.get_header_value("Expect") +
                                " x=" + req.get_header_value("X-Node"),
                            "text/plain");
        };
        auto version = [](const httplib::Request& req, httplib::Response& res)
        { res.set_content(req.method + " " + req.version, "text/plain"); };
        // Both methods answer with the HTTP version of the request, which differs between GET and
        // POST.
        s.Get("/version", version);
        s.Post("/version", version);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Post("/created",
               [](const httplib::Request&, httplib::Response& res)
               {
                   res.status = 201;
                   res.set_content("made", "text/plain");
               });
        s.Get("/huge/chunked",
              [this](const httplib::Request&, httplib::Response& res) { m_huge.Chunked(res); });
        s.Get("/huge/length",
              [this](const httplib::Request&, httplib::Response& res) { m_huge.WithLength(res); });
        m_server.Start();
    }

    // Wakes a handler still waiting in /stall, so that it need not sit out its five seconds. The
    // flag is set under the mutex because a handler between its check and its wait could otherwise
    // miss the wake-up.
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_released.notify_all();
    }

    CTestHttpServer m_server;
    std::atomic<int> m_posts{0};
    CHugeAnswer m_huge;
    std::mutex m_mutex;
    std::condition_variable m_released;
    // This flag and m_stalls are used under m_mutex, whereas m_posts is atomic because the
    // handlers count without the lock.
    bool m_release = false;
    int m_stalls = 0;
};
} // namespace

TEST_F(CHttpClientTest, GetsTextAndBytes)
{
    CHttpClient client;
    PString text;
    ASSERT_EQ(1, client.Get(m_server.Url("/text").c_str(), {{"X-Node", "n1"}}, text, nullptr));
    EXPECT_EQ("hello text/plain n1", std::string(text.c_str()));
    EXPECT_EQ("", std::string(client.GetErrorText().c_str()));

    // Starts with old content, which the reply has to replace and not extend.
    CByteBuffer bytes(CByteBuffer(reinterpret_cast<const unsigned char*>("old"), 3));
    ASSERT_EQ(1, client.Get(m_server.Url("/text").c_str(), {}, bytes, nullptr));
    EXPECT_EQ("hello */* ", std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount()));

    ASSERT_EQ(1, client.Get(m_server.Url("/moved").c_str(), {}, text, nullptr));
    EXPECT_EQ("hello text/plain ", std::string(text.c_str()));
}

TEST_F(CHttpClientTest, StatusesBecomeResultCodes)
{
    struct Row
    {
        int status;
        int rc;
        const char* error;
    };
    // A 2xx status is not success by itself: 204, and 201 further down, give 0 with the bare
    // status as error text. The 302 of this route carries no Location, so there is no redirect to
    // follow.
    const Row rows[] = {
        {400, -17, "Bad Request"},
        {401, -6, "Unauthorized"},
        {404, -8, "The requested URL was not found on the server"},
        {405, -9, "Method Not Allowed"},
        {500, -21, "Internal Server Error"},
        {503, -21, "Service Temporarily Unavailable"},
        {204, 0, "HTTP 204"},
        {302, 0, "HTTP 302"},
    };
    CHttpClient client;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.status);
        // The old text must be gone after a failure, and the body sent with the error status must
        // not take its place.
        PString text("stale");
        const std::string url = m_server.Url("/status/" + std::to_string(row.status));
        EXPECT_EQ(row.rc, client.Get(url.c_str(), {}, text, nullptr));
        EXPECT_EQ(0u, text.size());
        EXPECT_EQ(row.error, std::string(client.GetErrorText().c_str()));
    }
    PString reply;
    EXPECT_EQ(0, client.Post(m_server.Url("/created").c_str(), "x", reply, nullptr));
    EXPECT_EQ("HTTP 201", std::string(client.GetErrorText().c_str()));
}

TEST_F(CHttpClientTest, RequestsWithBody)
{
    CHttpClient client;
    PString reply;
    const PString url = m_server.Url("/echo").c_str();
    ASSERT_EQ(1, client.Post(url, {{"X-Node", "n1"}}, "<list/>", reply, nullptr));
    // The continue handshake is switched off, so no Expect header goes out.
    EXPECT_EQ("POST <list/> expect= x=n1", std::string(reply.c_str()));
    ASSERT_EQ(1, client.Put(url, {}, "p", reply, nullptr));
    EXPECT_EQ("PUT p expect= x=", std::string(reply.c_str()));
    ASSERT_EQ(1, client.Delete(url, {}, "d", reply, nullptr));
    EXPECT_EQ("DELETE d expect= x=", std::string(reply.c_str()));

    // Bytes go from where the caller keeps them, all of them, those after a
    // zero byte as well (which the reply as text drops).
    const unsigned char bytes[] = {'<', 'a', 0, '>'};
    ASSERT_EQ(1, client.Post(url, {}, bytes, sizeof(bytes), reply, nullptr));
    EXPECT_EQ("POST <a> expect= x=", std::string(reply.c_str()));

    // Taken before the calls with an empty body, a null body or an empty URL. The equal count at
    // the end shows that they are turned down before anything is sent.
    const int before = m_posts.load();
    EXPECT_EQ(-1, client.Post(url, {}, bytes, 0, reply, nullptr));
    EXPECT_EQ(-1, client.Post(url, {}, nullptr, 4, reply, nullptr));
    EXPECT_EQ(-1, client.Post(url, "", reply, nullptr));
    EXPECT_EQ("Invalid parameter", std::string(client.GetErrorText().c_str()));
    EXPECT_EQ(-1, client.Delete(url, {}, "", reply, nullptr));
    EXPECT_EQ(-1, client.Post("", "x", reply, nullptr));
    EXPECT_EQ(before, m_posts.load());
}

// One client keeps its handle from request to request: what one request
// set (method, headers, body, reply headers, HTTP version, reply limit)
// must not reach the next.
TEST_F(CHttpClientTest, NothingOfOneRequestCarriesToTheNext)
{
    enum class eCall
    {
        Get,
        Post,
        Put,
        Delete
    };
    // The steps run in order on one client, so each row also tests what the row before left
    // behind. X-Node n2 must not show up in the POST that follows, a GET after a POST must go out
    // as GET, and after a limit of 4 the next row with 1024 must succeed. The /version rows expect
    // HTTP/1.0 for GET and HTTP/1.1 for POST, so a version left over would show in the reply.
    struct Step
    {
        eCall call;
        const char* path;
        CHttpClient::HeaderList headers;
        bool replyHeaders;
        unsigned long long limit;
        int rc;
        const char* reply;
    } steps[] = {
        {eCall::Get, "/text", {{"X-Node", "n1"}}, true, 1024, 1, "hello text/plain n1"},
        {eCall::Put, "/echo", {{"X-Node", "n2"}}, false, 1024, 1, "PUT body expect= x=n2"},
        {eCall::Post, "/echo", {}, true, 1024, 1, "POST body expect= x="},
        {eCall::Get, "/text", {}, false, 1024, 1, "hello text/plain "},
        {eCall::Get, "/version", {}, false, 1024, 1, "GET HTTP/1.0"},
        {eCall::Post, "/version", {}, false, 1024, 1, "POST HTTP/1.1"},
        {eCall::Delete, "/echo", {}, false, 1024, 1, "DELETE body expect= x="},
        {eCall::Post, "/echo", {}, false, 1024, 1, "POST body expect= x="},
        {eCall::Post, "/echo", {}, false, 4, -17, ""},
        {eCall::Post, "/echo", {}, false, 1024, 1, "POST body expect= x="},
        {eCall::Get, "/text", {}, false, 4, -17, ""},
        {eCall::Get, "/version", {}, false, 1024, 1, "GET HTTP/1.0"},
    };
    CHttpClient client;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& step = steps[i];
        // The limit stays with the client until it is set again, so each step sets its own.
        client.SetMaxReplyLength(step.limit);
        const PString url = m_server.Url(step.path).c_str();
        CHttpClient::HeaderList replyHeaders;
        // Steps that do not ask for reply headers pass null, even right after one that did.
        CHttpClient::HeaderList* headers = step.replyHeaders ? &replyHeaders : nullptr;
        PString reply;
        int rc = 0;
        switch (step.call)
        {
        case eCall::Get:
            rc = client.Get(url, step.headers, reply, headers);
            break;
        case eCall::Post:
            rc = client.Post(url, step.headers, "body", reply, headers);
            break;
        case eCall::Put:
            rc = client.Put(url, step.headers, "body", reply, headers);
            break;
        case eCall::Delete:
            rc = client.Delete(url, step.headers, "body", reply, headers);
            break;
        }
        EXPECT_EQ(step.rc, rc) << i << " " << client.GetErrorText().c_str();
        EXPECT_EQ(step.reply, std::string(reply.c_str())) << i;
        // A list of an earlier request, gone by now, is never written to.
        EXPECT_EQ(step.replyHeaders, !replyHeaders.empty()) << i;
    }
}

TEST_F(CHttpClientTest, ReplyHeadersAreSplitLines)
{
    CHttpClient client;
    PString text;
    // Two things must vanish from the list: this old entry and the header lines of the redirect
    // that /moved sends before the final answer.
    CHttpClient::HeaderList headers{{"stale", "entry"}};
    ASSERT_EQ(1, client.Get(m_server.Url("/moved").c_str(), {}, text, &headers));
    ASSERT_GE(headers.size(), 3u);
    // Only the block of the response that carried the body is kept.
    const std::string status = headers.front().m_sName.c_str();
    // A search with rfind from position 0 can match just at the start, so the result 0 means
    // "begins with".
    EXPECT_EQ(0u, status.rfind("HTTP/1.", 0)) << status;
    // The status line is kept whole as a name, line end included, with an empty value, and the
    // blank line that closes the block is an entry too. A real header such as Content-Type is
    // split, and its value comes without the line end.
    EXPECT_TRUE(EndsWith(status, " 200 OK\r\n")) << status;
    EXPECT_EQ(0u, headers.front().m_sValue.size());
    EXPECT_EQ("\r\n", std::string(headers.back().m_sName.c_str()));
    int statusLines = 0;
    bool sawType = false;
    for (const auto& header : headers)
    {
        // Counts status lines; a second one would mean that the block of the redirect was kept.
        statusLines += std::string(header.m_sName.c_str()).rfind("HTTP/", 0) == 0 ? 1 : 0;
        sawType |= std::string(header.m_sName.c_str()) == "Content-Type" &&
                   std::string(header.m_sValue.c_str()) == "text/xml";
    }
    EXPECT_EQ(1, statusLines);
    EXPECT_TRUE(sawType);
}

TEST_F(CHttpClientTest, TransferFailures)
{
    CHttpClient client;
    PString text;
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    EXPECT_EQ(-10, client.Get(closed.c_str(), {}, text, nullptr));
    EXPECT_TRUE(EndsWith(client.GetErrorText().c_str(), ". Code: 7")) << client.GetErrorText().c_str();

    // A scheme the client does not accept gives -9, the same code as the redirect to a file below.
    EXPECT_EQ(-9, client.Get("gopher://127.0.0.1/", {}, text, nullptr));
    // A redirect never leads from the web to a local file.
    EXPECT_EQ(-9, client.Get(m_server.Url("/tofile").c_str(), {}, text, nullptr));
    EXPECT_EQ(0u, text.size());
}

TEST_F(CHttpClientTest, SilentServerTimesOut)
{
    // With bounds of 200 ms the client gives up long before the handler's five seconds are over,
    // so the "late" answer cannot arrive first.
    ScopedHttpTimeouts quick(200);
    CHttpClient client;
    PString text;
    EXPECT_EQ(-4, client.Get(m_server.Url("/stall").c_str(), {}, text, nullptr));
    EXPECT_TRUE(EndsWith(client.GetErrorText().c_str(), ". Code: 28")) << client.GetErrorText().c_str();
}

// An abort from another thread ends a transfer to a server that holds the
// request (it would answer "late" after 5 s), and every later one until
// Resume; the bounds of the transfer are the long ones of the daemon.
TEST_F(CHttpClientTest, AbortEndsAStalledTransferAndRefusesUntilResumed)
{
    CHttpClient client;
    PString text;
    // Starts at the success value, so the -11 has to come from Get. The thread writes rc and text,
    // which is why both are read after the join.
    int rc = 1;
    std::thread transfer([&] { rc = client.Get(m_server.Url("/stall").c_str(), {}, text, nullptr); });
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Aborts once the handler has counted the request, so a transfer is certain to be under
        // way. The predicate also covers a request that arrived before this wait began.
        EXPECT_TRUE(m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_stalls > 0; }));
    }
    client.Abort();
    transfer.join();
    EXPECT_EQ(-11, rc);
    EXPECT_EQ(0u, text.size());
    EXPECT_TRUE(EndsWith(client.GetErrorText().c_str(), "Transfer aborted")) << client.GetErrorText().c_str();

    // The abort outlasts the transfer it ended: the next Post is refused without reaching the
    // server, as the unchanged count shows. After Resume the same client works again.
    const int posts = m_posts;
    PString reply;
    EXPECT_EQ(-11, client.Post(m_server.Url("/echo").c_str(), PString("body"), reply, nullptr));
    EXPECT_EQ(posts, m_posts.load());
    client.Resume();
    EXPECT_EQ(1, client.Post(m_server.Url("/echo").c_str(), PString("body"), reply, nullptr));
}

TEST_F(CHttpClientTest, DownloadsToFiles)
{
    CZavTestTempDir dir;
    const std::string path = (dir.Path() + "/download.xml");
    CHttpClient client;
    // The argument after the path decides about an existing file: 0 refuses it with -5 and leaves
    // its content alone, 1 allows replacing it.
    ASSERT_EQ(1, client.GetToFile(m_server.Url("/text").c_str(), {}, path.c_str(), 0, nullptr));
    EXPECT_EQ("hello */* ", ReadAll(path));

    {
        std::ofstream(path, std::ios::binary) << "keep";
    }
    EXPECT_EQ(-5, client.GetToFile(m_server.Url("/text").c_str(), {}, path.c_str(), 0, nullptr));
    EXPECT_EQ("File already exists", std::string(client.GetErrorText().c_str()));
    EXPECT_EQ("keep", ReadAll(path));

    // With replacing allowed, a failed request leaves no file at all: the old content is gone and
    // the error body is not stored.
    EXPECT_EQ(-8, client.GetToFile(m_server.Url("/status/404").c_str(), {}, path.c_str(), 1, nullptr));
    EXPECT_FALSE(std::ifstream(path).good());

    // A target that cannot be created gives 0, while an empty path is a bad parameter with -1.
    EXPECT_EQ(0, client.GetToFile(m_server.Url("/text").c_str(), {}, (dir.Path() + "/no/such/dir").c_str(), 1,
                                  nullptr));
    EXPECT_EQ(-1, client.GetToFile(m_server.Url("/text").c_str(), {}, "", 1, nullptr));
}

TEST_F(CHttpClientTest, RepliesAboveTheLimitAreCutOff)
{
    CZavTestTempDir dir;
    const std::string path = dir.Path() + "/policy.bin";
    enum class eSink
    {
        Text,
        Bytes,
        File
    };
    struct Row
    {
        const char* path;
        eSink sink;
    };
    // Each kind of answer goes into each kind of target. A chunked answer names no total length in
    // advance, so its limit can be applied just by counting what arrives.
    const Row rows[] = {
        {"/huge/chunked", eSink::Text}, {"/huge/chunked", eSink::Bytes}, {"/huge/chunked", eSink::File},
        {"/huge/length", eSink::Text},  {"/huge/length", eSink::Bytes},  {"/huge/length", eSink::File},
    };
    CHttpClient client;
    EXPECT_EQ(CHttpClient::m_ui8DefaultMaxReplyLength, client.GetMaxReplyLength());
    // 1024 * 1024 is the 1048576 that the error text below has to name.
    client.SetMaxReplyLength(1024u * 1024u);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.path) + " sink " + std::to_string(static_cast<int>(row.sink)));
        const PString url = m_server.Url(row.path).c_str();
        PString text;
        CByteBuffer bytes;
        int rc = 1;
        switch (row.sink)
        {
        case eSink::Text:
            rc = client.Get(url, {}, text, nullptr);
            break;
        case eSink::Bytes:
            rc = client.Get(url, {}, bytes, nullptr);
            break;
        case eSink::File:
            // Replacing is allowed because the rows share one path.
            rc = client.GetToFile(url, {}, path.c_str(), 1, nullptr);
            break;
        }
        EXPECT_EQ(-17, rc);
        EXPECT_EQ("Reply larger than 1048576 bytes", std::string(client.GetErrorText().c_str()));
        // Targets a row does not use are empty anyway, so the same three checks fit every row.
        EXPECT_EQ(0u, text.size());
        EXPECT_EQ(0u, bytes.GetCount());
        EXPECT_FALSE(std::ifstream(path).good());
        size_t sent = 0;
        ASSERT_TRUE(m_huge.WaitForNext(sent));
        // Only what the connection buffers held went out before the cut.
        EXPECT_LT(sent, CHugeAnswer::m_ui8Length / 8);
    }

    // A reply within the limit still arrives whole.
    client.SetMaxReplyLength(19);
    PString text;
    ASSERT_EQ(1, client.Get(m_server.Url("/text").c_str(), {}, text, nullptr));
    EXPECT_EQ("hello text/plain ", std::string(text.c_str()));
    client.SetMaxReplyLength(16);
    EXPECT_EQ(-17, client.Get(m_server.Url("/text").c_str(), {}, text, nullptr));
}

TEST_F(CHttpClientTest, FileUrlsNeedNoStatus)
{
    CZavTestTempDir dir;
    const std::string path = (dir.Path() + "/local.txt");
    {
        std::ofstream(path, std::ios::binary) << "local";
    }
    CHttpClient client;
    PString text;
    // A file URL brings no HTTP status, so success cannot depend on a 200 here. Asked for directly
    // it is allowed, unlike the redirect from a web address to a file.
    ASSERT_EQ(1, client.Get(("file://" + path).c_str(), {}, text, nullptr));
    EXPECT_EQ("local", std::string(text.c_str()));
}

namespace
{
// What a raw HTTP server does with a connection after its first answer.
enum class eAfterFirst
{
    Keep,  // answers every request on it
    Close, // closes it without a word
    Reset, // reads the next request, then resets the connection unanswered (first connection only)
};

// A plain HTTP/1.1 server on a socket of its own, answering each POST with
// "got <body>" and counting the connections it accepted.
class CRawHttpServer
{
public:
    explicit CRawHttpServer(eAfterFirst after) : m_after(after)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port in the zeroed address is 0, which makes the system choose a free one;
        // getsockname then tells which. Listening starts before the thread does, so a client can
        // connect as soon as the constructor is done, even if accept has not been reached.
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_listener, 8) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: shutdown makes a blocked accept fail, which ends Serve, and the
    // descriptor is closed after the join so that the thread never uses a number already given
    // back.
    ~CRawHttpServer()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/audit"; }
    int Connections() const { return m_connections; }

private:
    // One request's body, false when the connection ends first.
    static bool ReadRequest(int s, std::string& body)
    {
        std::string text;
        char buffer[4096];
        size_t end = std::string::npos;
        // The headers may come in several pieces, and the last piece may already hold the start of
        // the body, so the whole text is searched again after each one.
        while ((end = text.find("\r\n\r\n")) == std::string::npos)
        {
            const ssize_t n = recv(s, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                return false;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        const size_t at = text.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end: for the body
        // "list 0" it reads 6. Without that header the body counts as empty.
        const size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
        body = text.substr(end + 4);
        while (body.size() < length)
        {
            const ssize_t n = recv(s, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                return false;
            }
            body.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Stays with one connection until it ends and accepts the next one after that. A failing
    // accept, as caused by the destructor, is the way out.
    void Serve()
    {
        for (;;)
        {
            const int s = accept(m_listener, nullptr, nullptr);
            if (s < 0)
            {
                return;
            }
            // Counted before any answer goes out, so a client that has its reply is already
            // included in Connections().
            const bool first = ++m_connections == 1;
            std::string body;
            for (int served = 0; ReadRequest(s, body); ++served)
            {
                // served is the number of requests already answered, so 1 means that the second
                // request has just been read. Limiting this to the first connection lets a
                // repeated request succeed on the next one.
                if (served == 1 && first && m_after == eAfterFirst::Reset)
                {
                    // Lingering switched on with a time of zero makes close send a reset instead
                    // of an orderly end.
                    const linger abort = {1, 0};
                    setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
                    break;
                }
                const std::string reply = "got " + body;
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                           std::to_string(reply.size()) + "\r\n\r\n" + reply;
                // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a signal
                // that would end the test process. In Close mode the answer carries no
                // "Connection: close", so the client is not told in advance.
                if (send(s, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()) ||
                    m_after == eAfterFirst::Close)
                {
                    break;
                }
            }
            close(s);
        }
    }

    eAfterFirst m_after;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};
} // namespace

// Requests of one client share its connection while the server keeps it;
// one the server closed or reset is opened anew, and no request fails for it
// once the connection is gone.
TEST(CHttpClientConnectionTest, OneConnectionIsKeptAndAGoneOneOpenedAnew)
{
    struct Case
    {
        eAfterFirst after;
        // Connections expected for three requests: one if it is kept, one per request if the
        // server closes it, and two for a reset, where the first carries request 0 and loses
        // request 1.
        int connections;
    } cases[] = {{eAfterFirst::Keep, 1}, {eAfterFirst::Close, 3}, {eAfterFirst::Reset, 2}};
    for (const Case& c : cases)
    {
        // The client is declared after the server and so destroyed first. That closes its
        // connection and ends the recv in which Serve would otherwise sit while the server's
        // destructor waits for the thread.
        CRawHttpServer server(c.after);
        CHttpClient client;
        for (int i = 0; i < 3; ++i)
        {
            const std::string body = "list " + std::to_string(i);
            PString reply;
            const int rc = client.Post(server.Url().c_str(), PString(body.c_str()), reply, nullptr);
            // A reset request may fail; the one after it goes on a new connection.
            if (c.after == eAfterFirst::Reset && i == 1 && rc != 1)
            {
                continue;
            }
            ASSERT_EQ(1, rc) << static_cast<int>(c.after) << " " << i << " " << client.GetErrorText().c_str();
            EXPECT_EQ("got " + body, std::string(reply.c_str()));
        }
        EXPECT_EQ(c.connections, server.Connections()) << static_cast<int>(c.after);
    }
}
