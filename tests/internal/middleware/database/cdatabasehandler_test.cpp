/*
 * Drives CDatabaseHandler through connecting, pooling, retrying and running statements, using a
 * SQLite driver module that counts opens and closes. The tests load the same module for both
 * database types, so the type number changes what the handler does, such as pooling, but not the
 * database behind it. The usual path is Make, Connect, OpenStmt, ExecuteStmt with a builder,
 * CloseStmt and Disconnect. Comparing the driver's counters with the pool size then tells whether
 * a connection was kept, reused or really closed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cdatabasehandler.h"
#include "cdbpoolvector.h"
#include "cgetmaxcolumnvaluesql.h"
#include "cgetpolicynamesql.h"
#include "dbtestsupport.h"

namespace
{
constexpr unsigned int kSQLite = 4;
constexpr unsigned int kPostgreSQL = 7;

// A fixed text without bound columns.
class CTextSql : public CBaseSql
{
public:
    explicit CTextSql(const char* text) : m_sText(text) {}
    int GetSql(unsigned int, const PString&, PString& sql) override
    {
        // An empty text plays a builder that is not ready: it answers 0 and leaves the output
        // alone.
        if (m_sText.size() == 0)
        {
            return 0;
        }
        sql = m_sText;
        return 1;
    }

private:
    PString m_sText;
};

// Handlers over the counting variant of the SQLite driver.
class DatabaseHandler : public ::testing::Test
{
protected:
    DatabaseHandler() : m_folder(ZAV_DBDRIVER_HOOKS, "dbhooks.plm") {}

    // Creates and loads a handler whose counters start at zero. The reset comes last, so what
    // happened during loading, or with an earlier handler of the same test, is not counted.
    std::unique_ptr<CDatabaseHandler> Make(unsigned int type, unsigned int poolTime, unsigned int retries = 0,
                                           unsigned int inMemory = 0, const std::string& db = "test.db",
                                           const char* password = "")
    {
        std::unique_ptr<CDatabaseHandler> handler(
            new CDatabaseHandler("repository", type, m_folder.Module().c_str(), (m_folder / db).c_str(), "",
                                 "", password, inMemory, retries, poolTime));
        EXPECT_EQ(1, handler->Load());
        // Keeps the wait between connection attempts short, as some tests run through several
        // failures.
        handler->SetRetryPause(1);
        // The hooks are made once, after the first load, and live as long as the fixture. They
        // keep the module mapped, so the counters can be read even after the handler has unloaded
        // it.
        if (m_hooks == nullptr)
        {
            m_hooks.reset(new CDriverHooks(m_folder.Module()));
        }
        EXPECT_TRUE(m_hooks->Ready());
        m_hooks->Reset();
        return handler;
    }

    // Runs one text on a new statement of the connection.
    static int Run(CDatabaseHandler& handler, const CConnection& connection, const char* text)
    {
        CTextSql sql(text);
        CStatement statement;
        int rc = handler.OpenStmt(connection, statement);
        if (rc == 1)
        {
            rc = handler.ExecuteStmt(connection, statement, sql);
        }
        // Runs on both paths, also when opening failed. Its own result is dropped, so the caller
        // gets the code from opening or executing.
        handler.CloseStmt(connection, statement);
        return rc;
    }

    CDriverFolder m_folder;
    std::unique_ptr<CDriverHooks> m_hooks;
};
} // namespace

TEST_F(DatabaseHandler, SQLiteHasNoPoolAndClosesOnEveryDisconnect)
{
    auto handler = Make(kSQLite, 600);
    // A pool time of 600 makes no difference for this type: there is no pool, and Disconnect
    // closes the connection right away.
    EXPECT_EQ(nullptr, handler->GetPool());
    CConnection connection;
    ASSERT_EQ(1, handler->Connect(connection));
    ASSERT_NE(nullptr, connection.GetHandle());
    EXPECT_EQ(1, handler->Disconnect(connection));
    EXPECT_EQ(nullptr, connection.GetHandle());
    EXPECT_EQ(1, m_hooks->Closes());
    EXPECT_EQ(1, m_hooks->Opens());
}

TEST_F(DatabaseHandler, InMemoryNameOnlyForSQLite)
{
    auto memory = Make(kSQLite, 0, 0, 1, "memory.db");
    CConnection a;
    CConnection b;
    ASSERT_EQ(1, memory->Connect(a));
    ASSERT_EQ(1, memory->Connect(b));
    // Both connections reach the one shared in-memory database.
    ASSERT_EQ(1, Run(*memory, a, "CREATE TABLE T (ID INTEGER)"));
    // -8 is the answer of a query that finds no row. The query itself worked, so the table created
    // through the first connection exists for the second one too.
    EXPECT_EQ(-8, Run(*memory, b, "SELECT ID FROM T"));
    EXPECT_STREQ((m_folder / "memory.db").c_str(), memory->GetConnectionName().c_str());
    struct stat st;
    // The handler still reports the configured path as its name, but no such file may appear on
    // disk.
    EXPECT_NE(0, stat((m_folder / "memory.db").c_str(), &st));
    memory->Disconnect(a);
    memory->Disconnect(b);

    // The in-memory flag is set here as well, but this type ignores it, so the driver creates the
    // named file.
    auto file = Make(kPostgreSQL, 0, 0, 1, "named.db");
    CConnection c;
    ASSERT_EQ(1, file->Connect(c));
    EXPECT_EQ(0, stat((m_folder / "named.db").c_str(), &st));
    file->Disconnect(c);
}

TEST_F(DatabaseHandler, RetriesCloseAndReopenUpToTheCount)
{
    // The retry count comes on top of the first attempt: with 2 retries and lasting failure there
    // are 3 opens and 2 closes, one close before each new attempt. With a single failure the
    // second open succeeds, after one close.
    const struct
    {
        unsigned int retries;
        int failures;
        int rc;
        int opens;
        int closes;
    } cases[] = {
        {0, 100, -10, 1, 0},
        {2, 100, -10, 3, 2},
        {2, 1, 1, 2, 1},
        {2, 0, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        auto handler = Make(kSQLite, 0, c.retries);
        // Makes the driver fail that many opens before it lets one succeed; 100 is more than any
        // row can use up.
        m_hooks->Reset(c.failures);
        CConnection connection;
        EXPECT_EQ(c.rc, handler->ConnectNoPool(connection)) << c.retries << "/" << c.failures;
        EXPECT_EQ(c.opens, m_hooks->Opens()) << c.retries << "/" << c.failures;
        EXPECT_EQ(c.closes, m_hooks->Closes()) << c.retries << "/" << c.failures;
        EXPECT_EQ(c.rc == 1, connection.GetHandle() != nullptr);
        handler->DisconnectNoPool(connection);
        // Clears the failures that are still pending, so that they cannot affect the next row.
        m_hooks->Reset(0);
    }
}

TEST_F(DatabaseHandler, PoolHandsBackLiveConnectionsOldestFirst)
{
    auto handler = Make(kPostgreSQL, 600);
    ASSERT_NE(nullptr, handler->GetPool());
    // The sweep interval is a fifth of the idle limit, in milliseconds: 600 s gives 120000 ms, and
    // a limit of 1 s gives 200 ms.
    EXPECT_EQ(120000u, handler->GetPool()->GetPollTime());
    EXPECT_EQ(600.0, handler->GetPool()->GetRemoveTime());
    CConnection a;
    CConnection b;
    ASSERT_EQ(1, handler->Connect(a));
    ASSERT_EQ(1, handler->Connect(b));
    // The handles are noted now because Disconnect clears them in the connection object, even when
    // the connection itself stays open in the pool.
    void* const first = a.GetHandle();
    void* const second = b.GetHandle();
    EXPECT_EQ(1, handler->Disconnect(a));
    EXPECT_EQ(nullptr, a.GetHandle());
    EXPECT_EQ(1, handler->Disconnect(b));
    EXPECT_EQ(2u, handler->GetPool()->GetSize());
    EXPECT_EQ(0, m_hooks->Closes());
    CConnection c;
    CConnection d;
    ASSERT_EQ(1, handler->Connect(c));
    ASSERT_EQ(1, handler->Connect(d));
    // The connection returned first is handed out first. The open count stays at 2, which shows
    // that both were reused.
    EXPECT_EQ(first, c.GetHandle());
    EXPECT_EQ(second, d.GetHandle());
    EXPECT_EQ(2, m_hooks->Opens());

    // Closing on request, and a dead connection, never enter the pool.
    EXPECT_EQ(1, handler->Disconnect(c, 1));
    CConnection dead;
    EXPECT_EQ(1, handler->Disconnect(dead));
    EXPECT_EQ(0u, handler->GetPool()->GetSize());
    // One close belongs to the connection closed on request, the other to the one that was never
    // opened: its Disconnect reaches the driver as well.
    EXPECT_EQ(2, m_hooks->Closes());
    handler->Disconnect(d);
    // The last connection went back into the pool, and Terminate closes it there, which makes the
    // third close.
    EXPECT_EQ(1, handler->Terminate());
    EXPECT_EQ(0u, handler->GetPool()->GetSize());
    EXPECT_EQ(3, m_hooks->Closes());
}

TEST_F(DatabaseHandler, PoolThreadClosesConnectionsIdleTooLong)
{
    auto handler = Make(kPostgreSQL, 1); // sweeps every 200 ms
    CDBPoolVector* pool = handler->GetPool();
    EXPECT_EQ(200u, pool->GetPollTime());
    CConnection connection;
    ASSERT_EQ(1, handler->Connect(connection));
    handler->Disconnect(connection);
    // The connection has been idle for far less than the limit of one second, so a sweep in
    // between should not have taken it.
    EXPECT_EQ(1u, pool->GetSize());
    // Any idle time is too long now.
    EXPECT_EQ(1, pool->SetRemoveTime(-1));
    // Waits for the background sweep for at most 500 times 10 ms, about 5 seconds, and stops as
    // soon as the pool is empty.
    for (int i = 0; i < 500 && pool->GetSize() != 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(0u, pool->GetSize());
    EXPECT_EQ(1, m_hooks->Closes());
}

TEST_F(DatabaseHandler, ReleasingAHandlerClosesItsIdleConnections)
{
    auto handler = Make(kPostgreSQL, 600);
    CConnection a;
    CConnection b;
    ASSERT_EQ(1, handler->Connect(a));
    ASSERT_EQ(1, handler->Connect(b));
    handler->Disconnect(a);
    handler->Disconnect(b);
    ASSERT_EQ(0, m_hooks->Closes());
    EXPECT_EQ(1, handler->UnLoad());
    EXPECT_EQ(nullptr, handler->GetPool());
    // The hooks keep the module mapped, so its counters are still there.
    EXPECT_EQ(2, m_hooks->Closes());
    // Unloading twice is allowed; the second call has nothing left to do and answers 1 as well.
    EXPECT_EQ(1, handler->UnLoad());
}

TEST_F(DatabaseHandler, StatementsThroughBuilders)
{
    auto handler = Make(kSQLite, 0);
    CConnection connection;
    ASSERT_EQ(1, handler->Connect(connection));
    ASSERT_EQ(1, Run(*handler, connection,
                     "CREATE TABLE SDT_POLICY (SD_POLICYID INTEGER, SD_POLICYNAME CHAR(20))"));

    CGetMaxColumnValueSql max;
    max.SetTable(CGetMaxColumnValueSql::ePolicy);
    max.SetColumn(CGetMaxColumnValueSql::ePolicyId);
    CStatement statement;
    // This one statement is executed with several builders in turn, so ExecuteStmt has to rebind
    // the columns and drop the earlier result each time.
    ASSERT_EQ(1, handler->OpenStmt(connection, statement));
    EXPECT_EQ(1, handler->ExecuteStmt(connection, statement, max));
    // MAX over an empty table is NULL, and the COALESCE in the statement turns it into 0. The
    // query therefore returns a row and succeeds.
    EXPECT_EQ(0, max.GetMaxValue());
    ASSERT_EQ(1, Run(*handler, connection, "INSERT INTO SDT_POLICY VALUES (5, 'gold    '), (3, 'silver  ')"));
    EXPECT_EQ(1, handler->ExecuteStmt(connection, statement, max));
    EXPECT_EQ(5, max.GetMaxValue());

    CGetPolicyNameSql policy;
    EXPECT_EQ(1, handler->ExecuteStmt(connection, statement, policy));
    // Without an id the statement sorts by policy id, and 3 comes before 5, so the first row is
    // "silver". The padding blanks from the table are removed.
    EXPECT_STREQ("silver", policy.GetPolicyName().c_str());
    policy.SetPolicyID(5);
    EXPECT_EQ(1, handler->ExecuteStmt(connection, statement, policy));
    EXPECT_STREQ("gold", policy.GetPolicyName().c_str());
    policy.SetPolicyID(42);
    EXPECT_EQ(-8, handler->ExecuteStmt(connection, statement, policy));

    const std::string longName(600, 'n');
    ASSERT_EQ(1,
              Run(*handler, connection, ("INSERT INTO SDT_POLICY VALUES (1, '" + longName + "')").c_str()));
    policy.SetPolicyID(1);
    EXPECT_EQ(1, handler->ExecuteStmt(connection, statement, policy));
    // The name of 600 characters is cut to the 512 that fit into the bound buffer of 513 bytes.
    // This still counts as success.
    EXPECT_EQ(std::string(512, 'n'), policy.GetPolicyName().c_str());

    CTextSql notReady("");
    // The 0 from the builder is passed on to the caller.
    EXPECT_EQ(0, handler->ExecuteStmt(connection, statement, notReady));
    EXPECT_EQ(1, handler->CloseStmt(connection, statement));
    handler->Disconnect(connection);
}

TEST_F(DatabaseHandler, TransactionsAndMessages)
{
    CScopedDbLog log;
    auto handler = Make(kSQLite, 0, 0, 0, "test.db", "NOSUCHTABLE");
    CConnection connection;
    ASSERT_EQ(1, handler->Connect(connection));
    ASSERT_EQ(1, Run(*handler, connection, "CREATE TABLE T (ID INTEGER)"));
    ASSERT_EQ(1, handler->BeginTran(connection));
    ASSERT_EQ(1, Run(*handler, connection, "INSERT INTO T VALUES (1)"));
    ASSERT_EQ(1, handler->RollbackTran(connection));
    // The table was created before the transaction and is still there, but the inserted row is
    // gone, hence -8.
    EXPECT_EQ(-8, Run(*handler, connection, "SELECT ID FROM T"));
    ASSERT_EQ(1, handler->BeginTran(connection));
    ASSERT_EQ(1, handler->CommitTran(connection));
    EXPECT_TRUE(log.Contains("4 Begin Transaction"));
    EXPECT_TRUE(log.Contains("4 Rollback Transaction"));
    EXPECT_TRUE(log.Contains("4 Commit Transaction"));

    // The driver's text names the missing table; the password that happens
    // to be that name is masked in the text and in the log.
    EXPECT_NE(1, Run(*handler, connection, "SELECT * FROM NOSUCHTABLE"));
    PString text;
    int code = 0;
    CStatement none;
    // The statement was never opened; the connection alone is enough to fetch the message.
    ASSERT_EQ(1, handler->GetDBMessage(connection, none, text, &code));
    EXPECT_NE(nullptr, strstr(text.c_str(), "****")) << text.c_str();
    EXPECT_EQ(nullptr, strstr(text.c_str(), "NOSUCHTABLE")) << text.c_str();
    EXPECT_NE(0, code);
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(std::string::npos, line.find("NOSUCHTABLE")) << line;
    }

    PString version;
    EXPECT_EQ(1, handler->GetVersion(version));
    EXPECT_NE(nullptr, strstr(version.c_str(), "SQLite"));
    handler->Disconnect(connection);
    CConnection unconnected;
    ASSERT_EQ(1, handler->GetDBMessage(unconnected, none, text, &code));
    // Without a connection the call still answers 1 and supplies a fixed text instead of the
    // driver's.
    EXPECT_STREQ("Could not get database message, no connection exists!", text.c_str());
}

TEST(DatabaseHandlerLoad, AModuleThatCannotBeLoaded)
{
    CZavTestTempDir dir;
    CDatabaseHandler handler("repository", kSQLite, (dir / "absent.plm").c_str(), "x.db", "", "", "", 0, 0,
                             0);
    // After a failed load the handler object can still be called: Connect answers -1,
    // DisconnectNoPool 0, and UnLoad 1.
    EXPECT_EQ(-8, handler.Load());
    EXPECT_EQ(CError::eFreeText, handler.GetError().GetErrorCode());
    CConnection connection;
    EXPECT_EQ(-1, handler.Connect(connection));
    EXPECT_EQ(0, handler.DisconnectNoPool(connection));
    EXPECT_EQ(1, handler.UnLoad());
}

TEST_F(DatabaseHandler, ThreadsShareThePoolWhileItSweeps)
{
    auto handler = Make(kPostgreSQL, 1);
    CDBPoolVector* pool = handler->GetPool();
    // With these two settings any idle connection is due at the next sweep, and sweeps follow
    // closely. The pool thread therefore takes connections out while the four threads, with 200
    // rounds each, put them in and fetch them.
    pool->SetRemoveTime(-1);
    pool->SetPollTime(1);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 200; ++i)
                {
                    // The connection object belongs to one round of one thread; what the threads
                    // share is the handler, its pool and the atomic failure count.
                    CConnection connection;
                    if (handler->Connect(connection) != 1 || Run(*handler, connection, "SELECT 1") != 1)
                    {
                        ++failures;
                    }
                    // Runs after a failure too, so that an opened connection is given back in
                    // either case and the final counts can match.
                    handler->Disconnect(connection);
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    // Called after all threads have ended, so nobody can return a connection any more. It closes
    // what is still idle, without which the opens would outnumber the closes.
    handler->Terminate();
    EXPECT_EQ(0u, pool->GetSize());
    // Every connection opened was closed exactly once.
    EXPECT_EQ(m_hooks->Opens(), m_hooks->Closes());
}
