/*
 * Runs CSslInterface endpoints against each other over loopback and checks the return codes, error
 * texts and bytes they produce. The fixture writes certificate files to a temporary directory and
 * picks a free port; endpoints are built from both, and the listener stays in the test thread
 * while a client connects from a second one. The accepted side does its handshake inside its first
 * Receive or Send, and the client's Connect waits for that, so the two ends have to run at the
 * same time. Success is 1; the tests pin -4 for an accept that times out, -11 for a closed
 * connection and -46 for an object without a socket.
 */
#include "csocketinterface.h"
#include "csslinterface.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"
#include "zavtesttlsfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{

class SslInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT inside a helper leaves just that helper, so the wrapper is what stops the
        // setup when the files could not be written.
        ASSERT_NO_FATAL_FAILURE(m_files.Write(m_dir.Path()));
        m_port = ZavFreeLoopbackPort();
    }

    // The peer name selects the certificate and key: "server" gives server.der and server.key,
    // while a name with no files makes the later Create fail. The object returned has no socket
    // until the caller runs Create.
    std::unique_ptr<CSslInterface> Endpoint(eNetType mode, const std::string& peer, const PString& host)
    {
        return std::make_unique<CSslInterface>(mode, m_port, CZavTestTlsFiles::Settings(), host,
                                               m_files.Path("ca.der"), m_files.Path(peer + ".der"),
                                               m_files.Path(peer + ".key"), CZavTestTlsFiles::kUser,
                                               CZavTestTlsFiles::kPassword);
    }

    // A created listener on the free port, with a short accept wait.
    void Listening(eNetType mode)
    {
        m_listener = Endpoint(mode, "server", "127.0.0.1");
        ASSERT_EQ(m_listener->Create(), 1) << m_listener->GetErrorText().c_str();
        // Bind gives 1 even on an object that was never created, so this result says nothing about
        // the socket; Create and Listen carry the real checks.
        EXPECT_EQ(m_listener->Bind(), 1);
        ASSERT_EQ(m_listener->Listen(), 1) << m_listener->GetErrorText().c_str();
        m_listener->SetAcceptWait(2000);
    }

    // Zero means a step was not reached, since success is 1. After a failed accept, for example,
    // receiveRc stays 0 and received stays empty.
    struct stExchange
    {
        int connectRc = 0;
        int acceptRc = 0;
        int receiveRc = 0;
        std::string received;
    };

    // A client connects and sends "ping"; the listener accepts and receives.
    // The accepted connection is kept.
    stExchange Exchange(CSslInterface& client, std::unique_ptr<CCommunicationInterface>& connection)
    {
        stExchange result;
        // Connect needs its own thread: it returns once the server side has answered the
        // handshake, and that happens in the Receive further down. Called one after the other in a
        // single thread, the two would wait on each other.
        std::thread peer(
            [&]
            {
                result.connectRc = client.Connect();
                if (result.connectRc == 1)
                {
                    client.Send(Bytes("ping"));
                }
            });
        CCommunicationInterface* accepted = nullptr;
        result.acceptRc = m_listener->Accept(&accepted);
        // The caller owns what Accept hands out. Taking it over before looking at the result also
        // covers a failed accept, where the null pointer just empties the holder.
        connection.reset(accepted);
        CByteBuffer request(64u);
        if (result.acceptRc == 1)
        {
            result.receiveRc = connection->Receive(request);
            result.received = Text(request);
        }
        // The thread writes connectRc through a reference to result, so the value is complete only
        // after the join. Leaving with the thread still joinable would terminate the program.
        peer.join();
        return result;
    }

    static CByteBuffer Bytes(const std::string& text)
    {
        return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<unsigned int>(text.size()));
    }

    // Goes by the count and not by a terminator, so a 64-byte buffer that received "ping" compares
    // as four characters.
    static std::string Text(const CByteBuffer& buffer)
    {
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
    }

    CZavTestTempDir m_dir;
    CZavTestTlsFiles m_files;
    unsigned int m_port = 0;
    // Null until Listening runs. Being the last member it is destroyed first, while the port,
    // files and directory objects still exist.
    std::unique_ptr<CSslInterface> m_listener;
};

TEST_F(SslInterfaceTest, AcceptedConnectionServesAClientWithCertificate)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER_CLIENTCERT));
    std::unique_ptr<CSslInterface> client = Endpoint(NPT_TLS_CLIENT, "client", "localhost");
    ASSERT_EQ(client->Create(), 1) << client->GetErrorText().c_str();

    int connectRc = 0;
    CByteBuffer answer(64u);
    int answerRc = 0;
    std::thread peer(
        [&]
        {
            connectRc = client->Connect();
            if (connectRc == 1 && client->Send(Bytes("ping")) == 1)
            {
                answerRc = client->Receive(answer);
            }
        });
    CCommunicationInterface* accepted = nullptr;
    const int acceptRc = m_listener->Accept(&accepted);
    std::unique_ptr<CCommunicationInterface> connection(accepted);
    CByteBuffer request(64u);
    // A failed accept is not asserted here, because returning early would destroy a joinable
    // thread. The check waits until after the join, and from there on the connection can be
    // dereferenced.
    if (acceptRc == 1)
    {
        EXPECT_EQ(connection->Receive(request), 1) << connection->GetErrorText().c_str();
        EXPECT_EQ(connection->Send(Bytes("pong")), 1);
    }
    peer.join();
    ASSERT_EQ(acceptRc, 1) << m_listener->GetErrorText().c_str();
    EXPECT_EQ(connectRc, 1) << client->GetErrorText().c_str();
    EXPECT_EQ(Text(request), "ping");
    EXPECT_EQ(answerRc, 1);
    EXPECT_EQ(Text(answer), "pong");
    EXPECT_EQ(std::string(connection->GetIpAddress().c_str()), "127.0.0.1");
    // The port reported is the one the listener serves, not the one the system chose for the
    // client's end.
    EXPECT_EQ(connection->GetPortNumber(), static_cast<int>(m_port));
    EXPECT_EQ(std::string(connection->GetBindHost().c_str()), "127.0.0.1");
    EXPECT_EQ(connection->Close(), 1);
}

// The handshake runs in the thread that serves the connection: a caller that
// never speaks TLS costs the listener nothing, and its failure shows at the
// first receive.
TEST_F(SslInterfaceTest, FailedHandshakeShowsOnTheConnectionNotTheListener)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER_CLIENTCERT));
    CSocketInterface plain(m_port, "127.0.0.1");
    ASSERT_EQ(plain.Create(), 1);
    // No thread is needed for plain TCP: the kernel completes the connect from the listen queue
    // and the short text waits in the socket buffer until the accepted side reads it.
    ASSERT_EQ(plain.Connect(), 1);
    ASSERT_EQ(plain.Send(Bytes("not a TLS hello, just text that goes on for a while\r\n")), 1);

    CCommunicationInterface* accepted = nullptr;
    ASSERT_EQ(m_listener->Accept(&accepted), 1) << m_listener->GetErrorText().c_str();
    std::unique_ptr<CCommunicationInterface> connection(accepted);
    CByteBuffer request(64u);
    const int rc = connection->Receive(request);
    EXPECT_NE(rc, 1);
    EXPECT_NE(std::string(connection->GetErrorText().c_str()).find("Failed to accept connection"),
              std::string::npos)
        << connection->GetErrorText().c_str();
    // The connection is closed: a loop that reads on sees its end at once
    // instead of the same failure again, and the failure's text stays.
    EXPECT_EQ(connection->Receive(request), -11);
    EXPECT_EQ(connection->Send(Bytes("x")), -11);
    EXPECT_NE(std::string(connection->GetErrorText().c_str()).find("Failed to accept connection"),
              std::string::npos)
        << connection->GetErrorText().c_str();
    plain.Close();

    // The listener still accepts.
    std::unique_ptr<CSslInterface> client = Endpoint(NPT_TLS_CLIENT, "client", "localhost");
    ASSERT_EQ(client->Create(), 1);
    int connectRc = 0;
    std::thread peer([&] { connectRc = client->Connect(); });
    CCommunicationInterface* second = nullptr;
    const int acceptRc = m_listener->Accept(&second);
    std::unique_ptr<CCommunicationInterface> next(second);
    if (acceptRc == 1)
    {
        // This first Send performs the server's handshake and so releases the client's Connect. A
        // Receive would go on waiting for data, as this client sends none.
        EXPECT_EQ(next->Send(Bytes("hello")), 1);
    }
    peer.join();
    EXPECT_EQ(acceptRc, 1);
    EXPECT_EQ(connectRc, 1) << client->GetErrorText().c_str();
}

TEST_F(SslInterfaceTest, OperationsBeforeCreateAreRefused)
{
    std::unique_ptr<CSslInterface> bare = Endpoint(NPT_TLS_SERVER, "server", "127.0.0.1");
    CByteBuffer buffer(8u);
    // Starts as a non-null address that is never dereferenced, so the null check after the loop
    // proves that the refused Accept cleared it.
    CCommunicationInterface* out = reinterpret_cast<CCommunicationInterface*>(&buffer);
    struct Case
    {
        const char* name;
        int rc;
    };
    // Close is refused here too, unlike on an object that had a socket and was closed, where a
    // repeated Close gives 1 and Send and Receive give -11.
    const std::pair<Case, std::function<int()>> cases[] = {
        {{"send", -46}, [&] { return bare->Send(buffer); }},
        {{"receive", -46}, [&] { return bare->Receive(buffer); }},
        {{"listen", -46}, [&] { return bare->Listen(); }},
        {{"connect", -46}, [&] { return bare->Connect(); }},
        {{"close", -46}, [&] { return bare->Close(); }},
        {{"accept", -46}, [&] { return bare->Accept(&out); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first.name);
        EXPECT_EQ(c.second(), c.first.rc);
        EXPECT_EQ(std::string(bare->GetErrorText().c_str()).find("Object is not initialized!") !=
                      std::string::npos,
                  true)
            << bare->GetErrorText().c_str();
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(bare->Bind(), 1);
    // The object is still uncreated, so -1 instead of -46 shows that the null argument is checked
    // before the missing socket.
    EXPECT_EQ(bare->Accept(nullptr), -1);

    // A failed Create leaves the object without a socket.
    std::unique_ptr<CSslInterface> broken = Endpoint(NPT_TLS_SERVER, "nobody", "127.0.0.1");
    EXPECT_EQ(broken->Create(), -8);
    EXPECT_NE(std::string(broken->GetErrorText().c_str()).find("Failed to load certificate"),
              std::string::npos);
    EXPECT_EQ(broken->Listen(), -46);
}

TEST_F(SslInterfaceTest, AcceptWithoutCallerTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER));
    // Replaces the 2000 set by Listening, so the test does not sit out the longer wait.
    m_listener->SetAcceptWait(30);
    CCommunicationInterface* out = nullptr;
    EXPECT_EQ(m_listener->Accept(&out), -4);
    EXPECT_EQ(out, nullptr);
}

// Close ends the connection for good on either side: later sends and
// receives give -11 and reach no socket.
TEST_F(SslInterfaceTest, ClosedConnectionAnswersDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER_CLIENTCERT));
    std::unique_ptr<CSslInterface> client = Endpoint(NPT_TLS_CLIENT, "client", "localhost");
    ASSERT_EQ(client->Create(), 1) << client->GetErrorText().c_str();
    std::unique_ptr<CCommunicationInterface> connection;
    const stExchange done = Exchange(*client, connection);
    ASSERT_EQ(done.connectRc, 1) << client->GetErrorText().c_str();
    ASSERT_EQ(done.acceptRc, 1);
    ASSERT_EQ(done.receiveRc, 1);
    // The client closes first, so the accepted side's Close has to return 1 although its peer has
    // already gone.
    const std::pair<const char*, CCommunicationInterface*> ends[] = {{"client", client.get()},
                                                                     {"accepted", connection.get()}};
    for (const auto& end : ends)
    {
        SCOPED_TRACE(end.first);
        EXPECT_EQ(end.second->Close(), 1);
        CByteBuffer buffer(16u);
        EXPECT_EQ(end.second->Send(Bytes("late")), -11);
        EXPECT_EQ(end.second->Receive(buffer), -11);
        // A second Close is harmless and still reports success.
        EXPECT_EQ(end.second->Close(), 1);
    }
}

// The listener builds its TLS session from the files once: accepted
// connections do not read them again, and it loads them anew only when one
// was changed or replaced, keeping the loaded session when the new files do
// not load.
TEST_F(SslInterfaceTest, ListenerLoadsItsFilesAgainOnlyWhenTheyChange)
{
    // Only the server's certificate and key are swapped below, and ca.der stays. The last client
    // therefore brings a certificate from a CA this listener does not hold, which this mode has to
    // let through.
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER));
    // A second installation under another CA.
    CZavTestTempDir otherDir;
    CZavTestTlsFiles other;
    ASSERT_NO_FATAL_FAILURE(other.Write(otherDir.Path()));
    const std::string keyPath = m_files.Path("server.key").c_str();

    // Endpoint always reads m_files, so the client is built by hand from the chosen installation.
    // Each call makes a new client and connection, hence a new handshake with the session the
    // listener holds at that moment. connectRc is left to the caller, as one call expects a
    // failure.
    auto connectAs = [&](CZavTestTlsFiles& files)
    {
        auto client = std::make_unique<CSslInterface>(NPT_TLS_CLIENT, m_port, CZavTestTlsFiles::Settings(),
                                                      "localhost", files.Path("ca.der"),
                                                      files.Path("client.der"), files.Path("client.key"),
                                                      CZavTestTlsFiles::kUser, CZavTestTlsFiles::kPassword);
        EXPECT_EQ(client->Create(), 1) << client->GetErrorText().c_str();
        std::unique_ptr<CCommunicationInterface> connection;
        stExchange result = Exchange(*client, connection);
        if (result.acceptRc != 1)
        {
            // ASSERT macros return void and cannot be used in a lambda that returns a value.
            ADD_FAILURE() << m_listener->GetErrorText().c_str();
        }
        return result;
    };
    auto overwriteKey = [&](bool keepStamp)
    {
        struct stat before = {};
        ASSERT_EQ(stat(keyPath.c_str(), &before), 0);
        const std::string garbage(static_cast<size_t>(before.st_size), 'g');
        // Opening for both reading and writing does not truncate. With garbage of the same length,
        // the file keeps its inode and size, and just the content and times differ.
        std::fstream key(keyPath, std::ios::in | std::ios::out | std::ios::binary);
        key.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        // Must come before the times are set, or the flush on closing would move the modification
        // time again.
        key.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (keepStamp)
        {
            ASSERT_EQ(utimensat(AT_FDCWD, keyPath.c_str(), times, 0), 0);
        }
        else
        {
            // Ten seconds later is a clear difference in modification time, the one sign of change
            // here as inode and size are the same.
            const struct timespec later[2] = {before.st_atim,
                                              {before.st_mtim.tv_sec + 10, before.st_mtim.tv_nsec}};
            ASSERT_EQ(utimensat(AT_FDCWD, keyPath.c_str(), later, 0), 0);
        }
    };

    stExchange e = connectAs(m_files);
    EXPECT_EQ(e.connectRc, 1);
    EXPECT_EQ(e.received, "ping");

    // Content gone, file not seen as changed: the loaded session serves on.
    ASSERT_NO_FATAL_FAILURE(overwriteKey(true));
    // The key on disk is now garbage, so a listener that read it again for this connection could
    // not serve it.
    e = connectAs(m_files);
    EXPECT_EQ(e.connectRc, 1);
    EXPECT_EQ(e.received, "ping");

    // Changed to something that does not load: still the loaded session.
    ASSERT_NO_FATAL_FAILURE(overwriteKey(false));
    e = connectAs(m_files);
    EXPECT_EQ(e.connectRc, 1);
    EXPECT_EQ(e.received, "ping");

    // Replaced by the other installation's certificate and key: loaded.
    for (const char* name : {"server.der", "server.key"})
    {
        const std::string from = other.Path(name).c_str();
        const std::string to = m_files.Path(name).c_str();
        // The copy is staged beside its target so that rename stays on one file system and swaps
        // the whole file in one step. No client connects between the two renames, so no handshake
        // meets a new certificate with the old key.
        const std::string staged = to + ".new";
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(staged, std::ios::binary);
        out << in.rdbuf();
        out.close();
        ASSERT_EQ(rename(staged.c_str(), to.c_str()), 0);
    }
    e = connectAs(m_files);
    EXPECT_EQ(e.connectRc, -234); // the old CA does not vouch for the new server
    // A client that trusts the other CA succeeds, which shows that the new pair was really loaded
    // and that the -234 above was not just a broken listener.
    e = connectAs(other);
    EXPECT_EQ(e.connectRc, 1);
    EXPECT_EQ(e.received, "ping");
}

} // namespace
