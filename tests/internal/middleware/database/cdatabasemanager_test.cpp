/*
 * Follows a database handler from configuration text to use: Section and Config produce a loaded
 * file, CDatabaseHelper reads it and has CDatabaseManager create the handler, and Repository looks
 * it up by name. Handlers stay with the manager; a lookup merely lends a pointer, which must not
 * be used after ReleaseDatabases. The later tests run statements through the helper and check the
 * new id values and the CError that a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "cconfigfile.h"
#include "cdatabasehelper.h"
#include "cdatabasemanager.h"
#include "cuserpasswordfile.h"
#include "dbtestsupport.h"

namespace
{
// A manager, a driver folder and configuration files written into it.
class DatabaseManager : public ::testing::Test
{
protected:
    // A pause of zero, so that the tests with a module that fails to load do not wait.
    DatabaseManager() : m_manager(nullptr) { m_manager.SetFailedLoadPause(0); }

    // Returns the fixture's own file object. A later call overwrites both the file on disk and
    // this object, so just the latest text is in effect.
    CConfigFile* Config(const std::string& text)
    {
        EXPECT_EQ(1, m_file.Load(m_folder.Dir().Write("zav.cfg", text).c_str()));
        return &m_file;
    }
    // The extra lines follow directly on the required keys and so belong to the repository
    // section, unless they open a section of their own.
    std::string Section(const char* type, const std::string& extra = "")
    {
        return std::string("[repository]\nsqltype=") + type + "\nmodulename=" + m_folder.Module() +
               "\ndbconname=" + (m_folder / "repo.db") + "\n" + extra;
    }
    // The cast relies on the tests registering nothing but CDatabaseHandler objects under this
    // name. A failed lookup is recorded and gives null.
    CDatabaseHandler* Repository()
    {
        CBaseHandler* handler = nullptr;
        EXPECT_EQ(1, m_manager.GetDatabase("repository", &handler));
        return static_cast<CDatabaseHandler*>(handler);
    }
    // Saves the credentials under a fixed name and returns the path. A second call replaces the
    // first file.
    std::string Credentials(const char* user, const char* password)
    {
        const std::string path = m_folder / "dbup.bin";
        CUserPasswordFile file;
        file.SetUsername(user);
        file.SetPassword(password);
        EXPECT_EQ(1, file.Save(path.c_str()));
        return path;
    }

    // Members are destroyed in reverse order, so the manager goes before the folder that holds its
    // driver module and database file. Keep the folder declared first.
    CDriverFolder m_folder;
    CConfigFile m_file;
    CDatabaseManager m_manager;
    CDatabaseHelper m_helper;
};

struct stRead
{
    int rc;
    PString connection;
    unsigned int type = 0;
    PString module;
    PString owner;
    PString user;
    PString password;
    // 7 is neither of the values that the key can produce, so finding it afterwards means that the
    // read did not touch this field.
    unsigned int inMemory = 7;
};
} // namespace

TEST_F(DatabaseManager, LookupOfNamesNeverRegistered)
{
    EXPECT_EQ(-1, m_manager.GetDatabase("repository", nullptr));
    // Starts as a pointer that is not null, so the check below proves that a failed lookup clears
    // it.
    CBaseHandler* handler = reinterpret_cast<CBaseHandler*>(&m_manager);
    EXPECT_EQ(-8, m_manager.GetDatabase("repository", &handler));
    EXPECT_EQ(nullptr, handler);
    // With no handler registered these two answer 0; with handlers present, the next test gets 1
    // from both.
    EXPECT_EQ(0, m_manager.Terminate());
    EXPECT_EQ(0, m_manager.ReleaseDatabases());
    EXPECT_EQ(1, m_manager.Initialize());
}

TEST_F(DatabaseManager, LoadedHandlersAreRegisteredAndReleased)
{
    CScopedDbLog log;
    ASSERT_EQ(1, m_manager.CreateDatabaseHandler("repository", 4, m_folder.Module().c_str(),
                                                 (m_folder / "repo.db").c_str(), "", "", "", 0, 0, 600));
    EXPECT_TRUE(log.Contains("5 Database handler loaded (\"repository\"). Module: " + m_folder.Module()));
    CDatabaseHandler* first = Repository();
    ASSERT_NE(nullptr, first);
    // A second handler under the name replaces the first in the map; the
    // first stays usable by whoever borrowed it until the release.
    ASSERT_EQ(1, m_manager.CreateDatabaseHandler("repository", 7, m_folder.Module().c_str(),
                                                 (m_folder / "repo.db").c_str(), "", "", "", 0, 0, 600));
    CDatabaseHandler* second = Repository();
    EXPECT_NE(first, second);
    CConnection connection;
    EXPECT_EQ(1, first->Connect(connection));
    EXPECT_EQ(1, first->Disconnect(connection));
    EXPECT_EQ(1, m_manager.Terminate());
    // From here on neither of the two borrowed pointers may be used, and the name can no longer be
    // found.
    EXPECT_EQ(1, m_manager.ReleaseDatabases());
    CBaseHandler* none = nullptr;
    EXPECT_EQ(-8, m_manager.GetDatabase("repository", &none));
}

TEST_F(DatabaseManager, AModuleThatCannotBeLoadedIsNotRegistered)
{
    CScopedDbLog log;
    const std::string path = m_folder / "absent.plm";
    EXPECT_EQ(-8,
              m_manager.CreateDatabaseHandler("repository", 4, path.c_str(), "x.db", "", "", "", 0, 0, 0));
    int lines = 0;
    for (const std::string& line : log.Lines())
    {
        // Searching backwards from position 0 tests for a prefix. The remainder of the line is the
        // reason given for the failed load, so it is not compared.
        lines += line.rfind("2 Failed to load " + path + ": ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1, lines);
    CBaseHandler* handler = nullptr;
    EXPECT_EQ(-8, m_manager.GetDatabase("repository", &handler));
}

TEST_F(DatabaseManager, TableOwnerGetsExactlyOneSeparator)
{
    // Trailing separators are removed and one is added: a colon for Informix, a dot for the other
    // types. "OWNER..." and "OWNER" both become "OWNER.".
    const struct
    {
        const char* type;
        const char* owner;
        const char* expected;
    } cases[] = {
        {"Oracle", "OWNER...", "OWNER."}, {"Oracle", "OWNER", "OWNER."},   {"PostgreSQL", "OWNER.", "OWNER."},
        {"Informix", "OWNER:", "OWNER:"}, {"Informix", "OWNER", "OWNER:"}, {"Informix", "OWNER::", "OWNER:"},
        {"SQLite", "main", "main."},
    };
    // Types other than SQLite need a readable credential file; without one the read would fail
    // before the owner could be compared.
    const std::string credentials = Credentials("dbuser", "secret");
    for (const auto& c : cases)
    {
        Config(
            Section(c.type, std::string("tableowner=") + c.owner + "\ndbuserpassword=" + credentials + "\n"));
        stRead r;
        r.rc = m_helper.ReadDatabaseConfiguration(&m_file, "repository", r.connection, r.type, r.module,
                                                  r.owner, r.user, r.password, nullptr, r.inMemory);
        EXPECT_EQ(1, r.rc) << c.type << " " << c.owner;
        EXPECT_STREQ(c.expected, r.owner.c_str()) << c.type << " " << c.owner;
    }
}

TEST_F(DatabaseManager, ReadingASection)
{
    const std::string credentials = Credentials("dbuser", "secret");
    // Just "yes" and "YES" switch the in-memory flag on; "Yes" gives 0, and a missing key leaves
    // the 7. An unknown type name gives -9. A missing module name, or a credential file that is
    // absent or not configured for PostgreSQL, gives -8.
    const struct
    {
        std::string text;
        int rc;
        const char* user;
        unsigned int inMemory;
    } cases[] = {
        {Section("SQLite"), 1, "", 7},
        {Section("SQLite", "inmemory=yes\n"), 1, "", 1},
        {Section("SQLite", "inmemory=YES\n"), 1, "", 1},
        {Section("SQLite", "inmemory=Yes\n"), 1, "", 0},
        {Section("PostgreSQL", "dbuserpassword=" + credentials + "\n"), 1, "dbuser", 7},
        {Section("PostgreSQL"), -8, "", 7},
        {Section("PostgreSQL", "dbuserpassword=" + (m_folder / "nofile.bin") + "\n"), -8, "", 7},
        {Section("postgresql"), -9, "", 7},
        {"[repository]\nsqltype=SQLite\ndbconname=x\n", -8, "", 7},
    };
    for (const auto& c : cases)
    {
        Config(c.text);
        stRead r;
        r.rc = m_helper.ReadDatabaseConfiguration(&m_file, "repository", r.connection, r.type, r.module,
                                                  r.owner, r.user, r.password, nullptr, r.inMemory);
        EXPECT_EQ(c.rc, r.rc) << c.text;
        EXPECT_STREQ(c.user, r.user.c_str()) << c.text;
        EXPECT_EQ(c.inMemory, r.inMemory) << c.text;
        if (c.rc == 1)
        {
            // An owner that is not configured stays empty; it does not turn into a lone separator.
            EXPECT_STREQ("", r.owner.c_str());
            EXPECT_STREQ(m_folder.Module().c_str(), r.module.c_str());
        }
    }
}

TEST_F(DatabaseManager, CreateFromTheConfigurationFile)
{
    // A missing file or a missing manager is answered with -1 before any handler is created.
    EXPECT_EQ(-1, m_helper.CreateHandler(nullptr, &m_manager, nullptr, "repository"));
    EXPECT_EQ(-1, m_helper.CreateHandler(Config(Section("SQLite")), nullptr, nullptr, "repository"));
    EXPECT_EQ(-9, m_helper.CreateHandler(Config(Section("sqlite")), &m_manager, nullptr, "repository"));
    ASSERT_EQ(1, m_helper.CreateHandler(Config(Section("SQLite", "tableowner=main\n")), &m_manager, nullptr,
                                        "repository"));
    CDatabaseHandler* handler = Repository();
    ASSERT_NE(nullptr, handler);
    // This route reads the file through the helper, so the separator has been added to "main".
    EXPECT_STREQ("main.", handler->GetTableOwner().c_str());
    EXPECT_EQ(0u, handler->GetRetryConnect());
    EXPECT_STREQ((m_folder / "repo.db").c_str(), handler->GetConnectionName().c_str());
}

TEST_F(DatabaseManager, CreateFromAConfigurationItem)
{
    CScopedDbLog log;
    CDatabaseConfig config;
    EXPECT_EQ(-1, m_helper.CreateHandler("repository", config, nullptr));
    // The section is not in the configuration. The helper answers -9 here, not the -8 of the
    // configuration's own lookup.
    EXPECT_EQ(-9, m_helper.CreateHandler("repository", config, &m_manager));
    EXPECT_TRUE(log.Contains("2 Failed to get configuration for repository"));

    CDatabaseConfigItem item;
    item.SetSqlType(7);
    item.SetModuleName(m_folder.Module().c_str());
    item.SetDbConName((m_folder / "repo.db").c_str());
    item.SetTableOwner("OWN");
    item.SetDbUserPasswordFile((m_folder / "nofile.bin").c_str());
    config.SetConfig("repository", item);
    EXPECT_EQ(-8, m_helper.CreateHandler("repository", config, &m_manager));
    EXPECT_TRUE(log.Contains("2 Failed to read database credential file"));

    item.SetDbUserPasswordFile(Credentials("dbuser", "pa55-secret-word").c_str());
    item.SetRetryConnect(2);
    // Stores the changed item under the same name, replacing the one whose credential file could
    // not be read.
    config.SetConfig("repository", item);
    ASSERT_EQ(1, m_helper.CreateHandler("repository", config, &m_manager));
    CDatabaseHandler* handler = Repository();
    EXPECT_STREQ("OWN", handler->GetTableOwner().c_str()); // used as configured
    EXPECT_EQ(2u, handler->GetRetryConnect());
    EXPECT_NE(nullptr, handler->GetPool());

    CConnection connection;
    ASSERT_EQ(1, handler->Connect(connection));
    CError error;
    CGetMaxColumnValueSql sql;
    sql.SetTable(CGetMaxColumnValueSql::ePolicy);
    sql.SetColumn(CGetMaxColumnValueSql::ePolicyId);
    // The new database has no policy table, so this has to fail. It puts an error through the log,
    // which is then searched for the password.
    EXPECT_NE(1, m_helper.ExecuteSql(handler, connection, sql, error));
    handler->Disconnect(connection);
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(std::string::npos, line.find("pa55-secret-word")) << line;
    }
}

TEST_F(DatabaseManager, IdValuesAndStatementErrors)
{
    ASSERT_EQ(1, m_helper.CreateHandler(Config(Section("SQLite")), &m_manager, nullptr, "repository"));
    CDatabaseHandler* handler = Repository();
    CConnection connection;
    ASSERT_EQ(1, handler->Connect(connection));
    CError error;

    // A value that no successful call would give, so it shows that a failed call leaves the output
    // alone.
    int value = -5;
    EXPECT_NE(1, CDatabaseHelper::GetNewIdValue(handler, connection, CGetMaxColumnValueSql::ePolicy,
                                                CGetMaxColumnValueSql::ePolicyId, value, error));
    EXPECT_EQ(CError::eDatabaseExecute, error.GetErrorCode());
    EXPECT_EQ(-5, value);

    // A builder with a fixed statement. It keeps the pointer and not the text, so the text must
    // outlive it, as string literals do.
    class CCreate : public CBaseSql
    {
    public:
        explicit CCreate(const char* text) : m_text(text) {}
        int GetSql(unsigned int, const PString&, PString& sql) override
        {
            sql = m_text;
            return 1;
        }
        const char* m_text;
    };
    CCreate create("CREATE TABLE SDT_POLICY (SD_POLICYID INTEGER)");
    ASSERT_EQ(1, m_helper.ExecuteSql(handler, connection, create, error));
    // The new id is the highest one plus 1. The table is empty, its maximum reads as 0, and the
    // result is 1.
    EXPECT_EQ(1, CDatabaseHelper::GetNewIdValue(handler, connection, CGetMaxColumnValueSql::ePolicy,
                                                CGetMaxColumnValueSql::ePolicyId, value, error));
    EXPECT_EQ(1, value);
    CCreate insert("INSERT INTO SDT_POLICY VALUES (41)");
    ASSERT_EQ(1, m_helper.ExecuteSql(handler, connection, insert, error));
    EXPECT_EQ(1, CDatabaseHelper::GetNewIdValue(handler, connection, CGetMaxColumnValueSql::ePolicy,
                                                CGetMaxColumnValueSql::ePolicyId, value, error));
    EXPECT_EQ(42, value);
    CCreate top("INSERT INTO SDT_POLICY VALUES (2147483647)");
    ASSERT_EQ(1, m_helper.ExecuteSql(handler, connection, top, error));
    // 2147483647 is the largest 32-bit int, so adding 1 would overflow. The call has to fail and
    // leave the earlier 42 in place.
    EXPECT_NE(1, CDatabaseHelper::GetNewIdValue(handler, connection, CGetMaxColumnValueSql::ePolicy,
                                                CGetMaxColumnValueSql::ePolicyId, value, error));
    EXPECT_EQ(42, value);

    // SQLite has no sequences: the failure carries the database's message.
    CError next;
    EXPECT_NE(1, CDatabaseHelper::GetNextIdValue(handler, connection, CGetNextColumnValueSql::ePolicy,
                                                 CGetNextColumnValueSql::ePolicyId, value, next));
    EXPECT_EQ(CError::eDatabaseExecute, next.GetErrorCode());
    PString text;
    next.GetMessage(text);
    EXPECT_NE(nullptr, strstr(text.c_str(), "NEXTVAL")) << text.c_str();
    EXPECT_NE(nullptr, strstr(text.c_str(), " Database error = ")) << text.c_str();

    CConnection unconnected;
    CError open;
    // Without a connection the answer is -1 and the code eDatabaseOpen, so a caller can tell this
    // from a statement that failed to execute.
    EXPECT_EQ(-1, m_helper.ExecuteSql(handler, unconnected, insert, open));
    EXPECT_EQ(CError::eDatabaseOpen, open.GetErrorCode());
    open.GetMessage(text);
    EXPECT_STREQ("Could not get database message, no connection exists! Database error = 0", text.c_str());
    handler->Disconnect(connection);

    CStatement statement;
    text = "stale";
    // With no handler there is nothing to ask, but the text is still emptied, so no stale message
    // reaches the caller.
    EXPECT_EQ(-1, CDatabaseHelper::GetDBMessage(nullptr, connection, statement, text));
    EXPECT_STREQ("", text.c_str());
}
