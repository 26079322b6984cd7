#include "cvrxinterface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ctextxmlprotocol.h"
#include "zavtesttempdir.h"

namespace
{
const std::string kDocument = "<?xml version='1.0' encoding='utf-8'?>\n<message status=\"1\"></message>";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Str(const CByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
}

CRequest AuditList(const std::string& body)
{
    // Id 5500 makes the protocol write a GET request, and with no session set the Session-id line
    // stays empty, as Frame expects.
    CRequest request(5500);
    CHeader header;
    header.SetMessageId(5500);
    header.SetHost("sink");
    request.SetHeader(header);
    request.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(body.data()),
                                   static_cast<unsigned int>(body.size())));
    return request;
}

std::string Frame(const std::string& body)
{
    return "GET / HTTP/1.1\r\nMessage-id: 5500\r\nSession-id: \r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\nHost: sink\r\n\r\n" + body;
}
} // namespace

TEST(CVrxInterfaceTest, CollectsFramesAndAnswersEachWithSuccess)
{
    CZavTestTempDir dir;
    const std::string path = dir.Path() + "/audit.log";
    CVrxInterface sink(("vrx://" + path).c_str());
    EXPECT_EQ(path, std::string(sink.GetPath().c_str()));
    ASSERT_EQ(1, sink.Create());
    CTextXmlProtocol protocol;
    for (const char* body : {"<first/>", "<second/>"})
    {
        SCOPED_TRACE(body);
        ASSERT_EQ(1, protocol.SendData(&sink, AuditList(body)));
        // Starting from id 0 shows that the 5501 below was read from the reply.
        CResponse answer(0);
        ASSERT_EQ(1, protocol.ReadData(&sink, answer));
        EXPECT_EQ(5501u, answer.GetHeader().GetMessageId());
        EXPECT_EQ(1u, answer.GetRequestInfo().GetContentType());
        EXPECT_EQ(kDocument + std::string(1, '\0'), Str(answer.GetContent()));
    }
    // The file is read while the sink is still open, so a send must have reached the file by the
    // time it returns.
    EXPECT_EQ(Frame("<first/>") + Frame("<second/>"), ReadAll(path));

    // Close leaves the sink writing.
    EXPECT_EQ(1, sink.Close());
    EXPECT_EQ(1, protocol.SendData(&sink, AuditList("<third/>")));
    EXPECT_EQ(Frame("<first/>") + Frame("<second/>") + Frame("<third/>"), ReadAll(path));
    EXPECT_EQ(-9, sink.Bind());
    EXPECT_EQ(-9, sink.Listen());
    EXPECT_FALSE(sink.SeparateHeaders());
}

TEST(CVrxInterfaceTest, ReplyComesOutWholeInAnySteps)
{
    CZavTestTempDir dir;
    CVrxInterface sink(("vrx://" + dir.Path() + "/a").c_str());
    ASSERT_EQ(1, sink.Create());
    std::string reply;
    CByteBuffer one(1u);
    // The header of the reply is 89 bytes long, so these one-byte reads end just before the 69
    // bytes of the document; 89 + 69 = 158.
    for (int i = 0; i < 89; ++i)
    {
        ASSERT_EQ(1, sink.Receive(one));
        reply += Str(one);
    }
    CByteBuffer rest(2048u);
    ASSERT_EQ(1, sink.Receive(rest));
    reply += Str(rest);
    EXPECT_EQ(158u, reply.size());
    EXPECT_EQ(
        "HTTP/1.1 200 OK\nMessage-id: 5501\nSession-id: \nContent-Length: 69\nContent-Type: text/xml\n\n" +
            kDocument,
        reply);
    // At its end the reply gives success with a count of 0, not an error.
    ASSERT_EQ(1, sink.Receive(rest));
    EXPECT_EQ(0u, rest.GetCount());
    // A send rewinds the reply.
    ASSERT_EQ(1, sink.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("x"), 1)));
    // The count of 0 does not shrink the buffer: its capacity is still 2048, enough for the whole
    // reply in one receive.
    ASSERT_EQ(1, sink.Receive(rest));
    EXPECT_EQ(158u, rest.GetCount());
}

TEST(CVrxInterfaceTest, ConnectAppendsToAnExistingSink)
{
    CZavTestTempDir dir;
    const std::string path = dir.Path() + "/old.log";
    {
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before the sink opens it.
        std::ofstream(path, std::ios::binary) << "old;";
    }
    CVrxInterface sink(("vrx://" + path).c_str());
    ASSERT_EQ(1, sink.Connect());
    ASSERT_EQ(1, sink.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("new"), 3)));
    EXPECT_EQ("old;new", ReadAll(path));

    // Missing directories are not created, so both ways of opening fail, and a send on the
    // unopened sink gives 0.
    CVrxInterface missing(("vrx://" + dir.Path() + "/no/such/file").c_str());
    EXPECT_NE(1, missing.Create());
    EXPECT_NE(1, missing.Connect());
    EXPECT_EQ(0, missing.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("x"), 1)));
}

namespace
{
// Sets the umask and puts the former one back on leaving the scope. The mask belongs to the whole
// process, so a leftover value would affect later tests; copying is disabled so that it is
// restored once.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_saved(umask(mask)) {}
    ~ScopedUmask() { umask(m_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};

mode_t Mode(const std::string& path)
{
    struct stat info = {};
    // A failed stat gives 0, which differs from both modes expected below.
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}
} // namespace

TEST(CVrxInterfaceTest, NewSinkIsPrivateWhateverTheUmask)
{
    CZavTestTempDir dir;
    const std::string path = dir.Path() + "/audit.log";
    {
        // A mask of 0 removes no permission bits, so the 0600 found below must come from the mode
        // the sink itself asks for.
        ScopedUmask open(0);
        CVrxInterface sink(("vrx://" + path).c_str());
        ASSERT_EQ(1, sink.Create());
    }
    EXPECT_EQ(0600u, Mode(path));

    // An existing sink keeps its mode and is appended to.
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    {
        // Rewriting the file through a stream truncates it but leaves its mode at 0640.
        std::ofstream(path, std::ios::binary) << "old;";
    }
    CVrxInterface sink(("vrx://" + path).c_str());
    ASSERT_EQ(1, sink.Connect());
    ASSERT_EQ(1, sink.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("new"), 3)));
    EXPECT_EQ("old;new", ReadAll(path));
    EXPECT_EQ(0640u, Mode(path));
}

TEST(CVrxInterfaceTest, RefusesLinksAndSpecialFilesInItsPlace)
{
    enum class eOpen
    {
        Create,
        Connect
    };
    // With dangling set the target is not created; with fifo set a FIFO takes the place of the
    // link. The cause is the end of the expected error text.
    struct Row
    {
        const char* name;
        bool dangling;
        bool fifo;
        eOpen how;
        const char* cause;
    };
    // Opening a FIFO for writing only would block, so Create meets none.
    const Row rows[] = {
        {"link to a file", false, false, eOpen::Create, "a symbolic link"},
        {"link to a file", false, false, eOpen::Connect, "a symbolic link"},
        {"dangling link", true, false, eOpen::Create, "a symbolic link"},
        {"fifo", false, true, eOpen::Connect, "not a regular file"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + (row.how == eOpen::Create ? " create" : " connect"));
        CZavTestTempDir dir;
        const std::string target = dir.Path() + "/target";
        const std::string path = dir.Path() + "/audit.log";
        if (!row.dangling)
        {
            std::ofstream(target, std::ios::binary) << "keep";
        }
        if (row.fifo)
        {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        }
        else
        {
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        }
        CVrxInterface sink(("vrx://" + path).c_str());
        EXPECT_EQ(0, row.how == eOpen::Create ? sink.Create() : sink.Connect());
        EXPECT_EQ("Cannot open " + path + ": " + row.cause, std::string(sink.GetErrorText().c_str()));
        // A refused open leaves the sink unopened, so nothing can be sent through it.
        EXPECT_EQ(0, sink.Send(CByteBuffer(reinterpret_cast<const unsigned char*>("x"), 1)));
        if (row.dangling)
        {
            // The link's target must still not exist: creating the sink through the link would
            // have made it.
            EXPECT_NE(0, access(target.c_str(), F_OK));
        }
        else
        {
            EXPECT_EQ("keep", ReadAll(target));
        }
    }
}
