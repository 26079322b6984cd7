/*
 * Runs the database wrapper functions against a real SQLite driver module, and against empty or
 * null function tables. The fixture loads the module into a table and opens one connection on a
 * file; Run then takes each SQL text through open, prepare, execute and close of its own
 * statement. What has to outlast a statement, such as the last message, the update count and the
 * inserted row id, is read from the connection afterwards. In the results 1 is success, -1 a
 * refused argument, 0 an empty table slot and -8 no row.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbinterface.h"
#include "dbtestsupport.h"

namespace
{
// A loaded driver and one open connection on a database file.
class DbInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stP_RETURNINFO info{};
        ASSERT_EQ(1, dbLoad(&m_table, m_folder.Module().c_str(), &info)) << info.m_szMessage;
        const std::string name = m_folder / "test.db";
        ASSERT_EQ(1, dbOpen(m_table, &m_connection, name.c_str(), name.size(), "", 0, "", 0, 4));
        ASSERT_NE(nullptr, m_connection);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the table may still be null.
        // If only the open failed, the close below gets a null connection, which it accepts.
        if (m_table != nullptr)
        {
            // The connection goes first, because closing it needs the functions of the module that
            // is unloaded next.
            dbClose(m_table, &m_connection);
            EXPECT_EQ(1, dbUnLoad(&m_table));
        }
    }

    // Prepares and executes one text on a fresh statement.
    int Run(const std::string& sql)
    {
        void* statement = nullptr;
        int rc = dbOpenStmt(m_table, m_connection, &statement);
        if (rc == 1)
        {
            rc = dbPrepareStmt(m_table, m_connection, statement, sql.c_str(), sql.size());
        }
        if (rc == 1)
        {
            rc = dbExecuteStmt(m_table, m_connection, statement, sql.c_str(), sql.size());
        }
        // Reached on every path, even when no statement was opened, since a null handle is
        // accepted. The result is dropped so that rc keeps the first failure.
        dbCloseStmt(m_table, m_connection, &statement);
        return rc;
    }

    std::string Message()
    {
        char buffer[4096] = {};
        int code = -1;
        // The null statement asks for the connection's message, as the statement used by Run is
        // closed by then.
        EXPECT_EQ(1, dbGetMessage(m_table, m_connection, nullptr, buffer, sizeof(buffer), &code));
        return buffer;
    }

    CDriverFolder m_folder;
    stDbModule* m_table = nullptr;
    void* m_connection = nullptr;
};
} // namespace

TEST(DbLoad, RefusesATableThatIsAlreadySetAndLeavesItLoaded)
{
    CDriverFolder folder;
    stP_RETURNINFO info{};
    stDbModule* table = nullptr;
    ASSERT_EQ(1, dbLoad(&table, folder.Module().c_str(), &info)) << info.m_szMessage;
    stDbModule* const before = table;
    // Loading over a set pointer would lose the only reference to the loaded module, so the call
    // is refused with -1 and the pointer stays as it was. The version query below shows that the
    // table still works.
    EXPECT_EQ(-1, dbLoad(&table, folder.Module().c_str(), &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    EXPECT_EQ(before, table);
    char version[1024] = {};
    EXPECT_EQ(1, dbGetVersion(table, version, sizeof(version)));
    EXPECT_NE(nullptr, std::strstr(version, "SQLite"));
    EXPECT_EQ(-1, dbLoad(nullptr, folder.Module().c_str(), &info));
    EXPECT_EQ(1, dbUnLoad(&table));
    EXPECT_EQ(nullptr, table);
    // The successful unload set the pointer to null, so a second unload is refused like any null
    // table.
    EXPECT_EQ(-1, dbUnLoad(&table));
    EXPECT_EQ(-1, dbUnLoad(nullptr));
}

TEST(DbLoad, AModuleMissingOneEntryPointIsUnloadedAgain)
{
    CDriverFolder folder(ZAV_DBDRIVER_NOWRITE, "nowrite.plm");
    stP_RETURNINFO info{};
    stDbModule* table = nullptr;
    // The result is 0, not the -8 of an absent file: the module was found, but one function could
    // not be resolved. The message names that function, and no half-filled table is handed out.
    EXPECT_EQ(0, dbLoad(&table, folder.Module().c_str(), &info));
    EXPECT_EQ(nullptr, table);
    EXPECT_NE(nullptr, std::strstr(info.m_szMessage, "dbwrite")) << info.m_szMessage;
}

TEST(DbLoad, RefusesModulesOthersMayReplace)
{
    CDriverFolder folder;
    stP_RETURNINFO info{};
    stDbModule* table = nullptr;
    // Group write permission on the file alone is enough for a refusal.
    chmod(folder.Module().c_str(), 0775);
    EXPECT_EQ(-6, dbLoad(&table, folder.Module().c_str(), &info));
    EXPECT_EQ(nullptr, table);
    chmod(folder.Module().c_str(), 0755);
    // The file is back at 0755 here, so the second -6 can only come from the folder being writable
    // by others.
    chmod(folder.Dir().Path().c_str(), 0777);
    EXPECT_EQ(-6, dbLoad(&table, folder.Module().c_str(), &info));
    // With the folder private again, the next failure is due to the absent file and not to
    // permissions.
    chmod(folder.Dir().Path().c_str(), 0700);
    EXPECT_EQ(-8, dbLoad(&table, (folder / "absent.plm").c_str(), &info));
    EXPECT_EQ(nullptr, table);
}

TEST(DbUnLoad, ATableWithoutModuleIsFreed)
{
    // The table is a zeroed heap block, so it holds no module handle. The test keeps no second
    // pointer to it, so releasing it is left to dbUnLoad.
    stDbModule* table = static_cast<stDbModule*>(std::calloc(1, sizeof(stDbModule)));
    EXPECT_EQ(1, dbUnLoad(&table));
    EXPECT_EQ(nullptr, table);
}

TEST(DbWrappers, EmptySlotsAndANullTable)
{
    // Value initialization leaves each function slot null. A wrapper that finds its slot empty
    // returns 0, which a caller can tell from the -1 for bad arguments.
    stDbModule table{};
    void* handle = nullptr;
    char buffer[64] = {};
    int code = -1;
    unsigned int count = 0;
    unsigned long long rowId = 0;
    void* const live = &table; // any non-null handle: the module is never reached
    EXPECT_EQ(0, dbGetVersion(&table, buffer, sizeof(buffer)));
    EXPECT_EQ(0, dbOpen(&table, &handle, "x", 1, "", 0, "", 0, 4));
    EXPECT_EQ(0, dbClose(&table, &handle));
    EXPECT_EQ(0, dbIsConnected(&table, nullptr));
    EXPECT_EQ(0, dbBeginTran(&table, live));
    EXPECT_EQ(0, dbGetUpdateCount(&table, live, nullptr, &count));
    EXPECT_EQ(0, dbGetLastInsertedRowId(&table, live, nullptr, &rowId));
    EXPECT_EQ(0, dbRead(&table, &handle, "x"));
    // The message wrapper is the exception: with an empty slot it still returns 1 and supplies its
    // own text with code 0, so a caller has something to show.
    EXPECT_EQ(1, dbGetMessage(&table, live, nullptr, buffer, sizeof(buffer), &code));
    EXPECT_STREQ("Could not get database message, no handle to database provider!", buffer);
    EXPECT_EQ(0, code);

    EXPECT_EQ(-1, dbGetVersion(nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, dbIsConnected(nullptr, live));
    EXPECT_EQ(-1, dbGetMessage(nullptr, live, nullptr, buffer, sizeof(buffer), &code));
}

TEST_F(DbInterface, ArgumentsTheWrappersRefuse)
{
    void* statement = nullptr;
    ASSERT_EQ(1, dbOpenStmt(m_table, m_connection, &statement));
    char buffer[8];
    int code = 0;
    unsigned int count = 0;
    // The calls run in the order of the rows while this array is initialized; the loop below only
    // compares the stored results.
    const struct
    {
        const char* what;
        int rc;
    } cases[] = {
        {"define type 0", dbDefineStmt(m_table, m_connection, statement, 1, buffer, sizeof(buffer), 0)},
        {"define size 0", dbDefineStmt(m_table, m_connection, statement, 1, buffer, 0, 1)},
        {"define null buffer", dbDefineStmt(m_table, m_connection, statement, 1, nullptr, 8, 1)},
        {"prepare empty", dbPrepareStmt(m_table, m_connection, statement, "", 0)},
        {"execute empty", dbExecuteStmt(m_table, m_connection, statement, "", 0)},
        {"prepare null", dbPrepareStmt(m_table, m_connection, statement, nullptr, 3)},
        {"open null name", dbOpen(m_table, &statement, nullptr, 0, "", 0, "", 0, 4)},
        {"open null password", dbOpen(m_table, &statement, "x", 1, "", 0, nullptr, 0, 4)},
        {"openstmt null out", dbOpenStmt(m_table, m_connection, nullptr)},
        {"closestmt no connection", dbCloseStmt(m_table, nullptr, &statement)},
        {"begin no connection", dbBeginTran(m_table, nullptr)},
        {"message null code", dbGetMessage(m_table, m_connection, nullptr, buffer, sizeof(buffer), nullptr)},
        {"message size 0", dbGetMessage(m_table, m_connection, nullptr, buffer, 0, &code)},
        {"update count null", dbGetUpdateCount(m_table, m_connection, nullptr, nullptr)},
        {"read null name", dbRead(m_table, &m_connection, nullptr)},
        {"update count no connection", dbGetUpdateCount(m_table, nullptr, nullptr, &count)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(-1, c.rc) << c.what;
    }
    // The open calls above were given this live statement as their output handle. That it still
    // closes with 1 shows that a refused call leaves the handle alone.
    EXPECT_EQ(1, dbCloseStmt(m_table, m_connection, &statement));
}

TEST_F(DbInterface, MessageWithoutConnectionIsAnsweredByTheInterface)
{
    char buffer[4096];
    // Filling the buffer with x means that the text only compares equal if the call writes the
    // terminator itself.
    std::memset(buffer, 'x', sizeof(buffer));
    int code = -1;
    EXPECT_EQ(1, dbGetMessage(m_table, nullptr, nullptr, buffer, sizeof(buffer), &code));
    EXPECT_STREQ("Could not get database message, no connection exists!", buffer);
    EXPECT_EQ(0, code);
}

TEST_F(DbInterface, HandlesHolding0AreAcceptedOnClose)
{
    EXPECT_NE(1, dbIsConnected(m_table, nullptr));
    EXPECT_EQ(1, dbIsConnected(m_table, m_connection));
    // A pointer to a null handle is not the same as a null pointer: it means nothing is open, and
    // closing it succeeds. Run and TearDown rely on this to close without checking first.
    void* none = nullptr;
    EXPECT_EQ(1, dbClose(m_table, &none));
    EXPECT_EQ(1, dbCloseStmt(m_table, m_connection, &none));
}

TEST_F(DbInterface, QueryFillsBoundColumnsWithTheFirstRow)
{
    ASSERT_EQ(1, Run("CREATE TABLE T (ID INTEGER, NAME TEXT)"));
    ASSERT_EQ(1, Run("INSERT INTO T VALUES (7, 'seven'), (8, 'eight')"));

    const std::string sql = "SELECT ID, NAME FROM T ORDER BY ID";
    void* statement = nullptr;
    ASSERT_EQ(1, dbOpenStmt(m_table, m_connection, &statement));
    ASSERT_EQ(1, dbPrepareStmt(m_table, m_connection, statement, sql.c_str(), sql.size()));
    int id = 0;
    char name[4];
    std::memset(name, 'x', sizeof(name));
    // Columns count from 1. They must be bound before the execute, because the execute itself
    // already delivers the first row into these buffers.
    ASSERT_EQ(1, dbDefineStmt(m_table, m_connection, statement, 1, &id, sizeof(id), DB_TYPE_INT32));
    ASSERT_EQ(1, dbDefineStmt(m_table, m_connection, statement, 2, name, sizeof(name), DB_TYPE_TEXT));
    ASSERT_EQ(1, dbExecuteStmt(m_table, m_connection, statement, sql.c_str(), sql.size()));
    EXPECT_EQ(7, id);
    EXPECT_STREQ("sev", name); // size - 1 characters and the terminator
    // This first fetch moves on to the second row. A loop that fetched before using the buffers
    // would skip the row with 7.
    EXPECT_EQ(1, dbFetchStmt(m_table, m_connection, statement));
    EXPECT_EQ(8, id);
    EXPECT_STREQ("eig", name);
    // Both rows have been delivered, so the third request finds none and returns -8.
    EXPECT_EQ(-8, dbFetchStmt(m_table, m_connection, statement));
    EXPECT_EQ(1, dbCloseStmt(m_table, m_connection, &statement));
    EXPECT_EQ(nullptr, statement);

    // Run never fetches, so this -8 comes from the execute: an empty result is reported there
    // already.
    EXPECT_EQ(-8, Run("SELECT ID FROM T WHERE ID = 99"));
    unsigned long long rowId = 0;
    ASSERT_EQ(1, Run("INSERT INTO T VALUES (9, NULL)"));
    EXPECT_EQ(1, dbGetLastInsertedRowId(m_table, m_connection, nullptr, &rowId));
    // ID is not a primary key, so SQLite numbers the rows on its own: the third row inserted gets
    // row id 3 although its ID is 9.
    EXPECT_EQ(3u, rowId);
    unsigned int count = 0;
    ASSERT_EQ(1, Run("UPDATE T SET NAME = 'n'"));
    EXPECT_EQ(1, dbGetUpdateCount(m_table, m_connection, nullptr, &count));
    // The UPDATE has no WHERE clause and touches the rows with 7, 8 and 9, which makes 3.
    EXPECT_EQ(3u, count);
}

TEST_F(DbInterface, OneTextIsOneStatement)
{
    // A closing semicolon still counts as one statement.
    ASSERT_EQ(1, Run("CREATE TABLE T (ID INTEGER);"));
    EXPECT_NE(1, Run("INSERT INTO T VALUES (1); DROP TABLE T"));
    EXPECT_NE(std::string::npos, Message().find("one SQL statement"));
    // -8 means the table can be read but has no row, so the INSERT in front of the refused second
    // statement was not carried out either.
    EXPECT_EQ(-8, Run("SELECT ID FROM T"));
}

TEST_F(DbInterface, ExecuteNeedsThePreparedText)
{
    const std::string sql = "SELECT 1";
    void* statement = nullptr;
    ASSERT_EQ(1, dbOpenStmt(m_table, m_connection, &statement));
    EXPECT_NE(1, dbExecuteStmt(m_table, m_connection, statement, sql.c_str(), sql.size()));
    ASSERT_EQ(1, dbPrepareStmt(m_table, m_connection, statement, sql.c_str(), sql.size()));
    // Both texts are 8 characters long, so comparing lengths would not notice the difference; the
    // content has to match. The refusal leaves the prepared statement usable, as the next call
    // shows.
    EXPECT_NE(1, dbExecuteStmt(m_table, m_connection, statement, "SELECT 2", 8));
    EXPECT_EQ(1, dbExecuteStmt(m_table, m_connection, statement, sql.c_str(), sql.size()));
    EXPECT_EQ(1, dbCloseStmt(m_table, m_connection, &statement));
}

TEST_F(DbInterface, FailuresLeaveTheDatabaseMessage)
{
    EXPECT_NE(1, Run("SELECT * FROM NOSUCHTABLE"));
    char buffer[4096] = {};
    int code = 0;
    // Run has closed its statement by now, so the text and code must have been kept with the
    // connection. Message() is not used because it drops the code.
    ASSERT_EQ(1, dbGetMessage(m_table, m_connection, nullptr, buffer, sizeof(buffer), &code));
    EXPECT_NE(nullptr, std::strstr(buffer, "NOSUCHTABLE")) << buffer;
    EXPECT_NE(0, code);
}

TEST_F(DbInterface, TransactionsCommitAndRollBack)
{
    ASSERT_EQ(1, Run("CREATE TABLE T (ID INTEGER)"));
    ASSERT_EQ(1, dbBeginTran(m_table, m_connection));
    ASSERT_EQ(1, Run("INSERT INTO T VALUES (1)"));
    ASSERT_EQ(1, dbRollbackTran(m_table, m_connection));
    // The table was created before the transaction began and survives the rollback; only the
    // inserted row is gone.
    EXPECT_EQ(-8, Run("SELECT ID FROM T"));
    ASSERT_EQ(1, dbBeginTran(m_table, m_connection));
    ASSERT_EQ(1, Run("INSERT INTO T VALUES (1)"));
    ASSERT_EQ(1, dbCommitTran(m_table, m_connection));
    EXPECT_EQ(1, Run("SELECT ID FROM T"));
    // The transaction has ended with the commit above, so a second commit has nothing to close and
    // fails.
    EXPECT_NE(1, dbCommitTran(m_table, m_connection));
}

TEST_F(DbInterface, OpenOfAnUnreachableDatabaseLeavesNoHandle)
{
    // A non-null start value shows that a failed open sets the handle to null. Left as it was, a
    // caller could pass this made-up address to a close.
    void* other = reinterpret_cast<void*>(1);
    const std::string name = m_folder / "missing/folder/x.db";
    EXPECT_NE(1, dbOpen(m_table, &other, name.c_str(), name.size(), "", 0, "", 0, 4));
    EXPECT_EQ(nullptr, other);
}

TEST_F(DbInterface, ReadAndWriteOpenTheNamedDatabase)
{
    const std::string name = m_folder / "test.db";
    ASSERT_EQ(1, Run("CREATE TABLE T (ID INTEGER)"));
    void* reader = nullptr;
    ASSERT_EQ(1, dbRead(m_table, &reader, name.c_str()));
    ASSERT_NE(nullptr, reader);
    // Run works on m_connection, so the read handle is lent to it for one statement. The check in
    // between is an EXPECT, not an ASSERT, so that the swap back always follows and TearDown
    // closes the right connection.
    std::swap(reader, m_connection);
    EXPECT_NE(1, Run("INSERT INTO T VALUES (1)"));
    std::swap(reader, m_connection);
    EXPECT_EQ(1, dbClose(m_table, &reader));
    void* writer = nullptr;
    ASSERT_EQ(1, dbWrite(m_table, &writer, name.c_str()));
    void* const same = writer;
    // A handle that is already open is kept: the call succeeds without replacing it, so a single
    // close is enough.
    EXPECT_EQ(1, dbWrite(m_table, &writer, name.c_str()));
    EXPECT_EQ(same, writer);
    EXPECT_EQ(1, dbClose(m_table, &writer));
}
