/*
 * Loads, prints and saves database configurations: a test writes a file into a temporary
 * directory, loads it into CDatabaseConfig and reads a section back as a CDatabaseConfigItem. The
 * repository section decides whether Load succeeds, while a faulty optional section is dropped
 * without failing it. Values that are merely unusable do not stop the load either; they are
 * reported in the log, which CScopedDbLog captures for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdatabaseconfig.h"
#include "dbtestsupport.h"
#include "zavtesttempdir.h"

namespace
{
// The three keys a section cannot do without. The text ends in a newline, so tests can append
// further keys to the same section or start a new one.
const char* const kRepository = "[repository]\n"
                                "sqltype=PostgreSQL\n"
                                "modulename=/opt/db/dbpg.plm\n"
                                "dbconname=host=db1\n";

class DatabaseConfig : public ::testing::Test
{
protected:
    // Writes to the same file name and loads into the same object on each call, so a test that
    // loads twice sees the second file's values.
    int Load(const std::string& text) { return m_config.Load(m_dir.Write("db.cfg", text).c_str()); }
    // Records a failure when the section is missing but still returns a default item, so the
    // calling test goes on.
    CDatabaseConfigItem Item(const char* section)
    {
        CDatabaseConfigItem item;
        EXPECT_EQ(1, m_config.GetConfigByName(section, item)) << section;
        return item;
    }

    CZavTestTempDir m_dir;
    CDatabaseConfig m_config;
};
} // namespace

TEST_F(DatabaseConfig, RepositoryWithDefaults)
{
    ASSERT_EQ(1, Load(kRepository));
    const CDatabaseConfigItem item = Item("repository");
    EXPECT_STREQ("repository", item.GetSection().c_str());
    // The type is kept as a number: the text "PostgreSQL" becomes 7, and SQLite is 4.
    EXPECT_EQ(7u, item.GetSqlType());
    EXPECT_STREQ("/opt/db/dbpg.plm", item.GetModuleName().c_str());
    EXPECT_STREQ("host=db1", item.GetDbConName().c_str());
    EXPECT_EQ(0u, item.GetRetryConnect());
    EXPECT_STREQ("", item.GetTableOwner().c_str());
    EXPECT_STREQ("./dbup.bin", item.GetDbUserPasswordFile().c_str());
    EXPECT_EQ(0u, item.GetUseInMemoryDb());
    CDatabaseConfigItem none;
    // A section that was not in the file gives -8, which tells the caller that nothing is stored
    // under that name.
    EXPECT_EQ(-8, m_config.GetConfigByName("keystore", none));
}

TEST_F(DatabaseConfig, OptionalKeysAsWritten)
{
    ASSERT_EQ(1,
              Load(std::string(kRepository) + "retryconnect=5\ntableowner=OWNER\ndbuserpassword=/etc/x.bin\n"
                                              "inmemory=yes\n"));
    const CDatabaseConfigItem item = Item("repository");
    EXPECT_EQ(5u, item.GetRetryConnect());
    EXPECT_STREQ("OWNER", item.GetTableOwner().c_str()); // no separator added here
    EXPECT_STREQ("/etc/x.bin", item.GetDbUserPasswordFile().c_str());
    EXPECT_EQ(0u, item.GetUseInMemoryDb()); // this loader does not read it
    // The value does not fit into 32 bits. It must end as 0, not as the wrapped 3755744309, and
    // not as the 5 left from the load before.
    ASSERT_EQ(1, Load(std::string(kRepository) + "retryconnect=12345678901\n"));
    EXPECT_EQ(0u, Item("repository").GetRetryConnect());
}

TEST_F(DatabaseConfig, RetryCountsOutsideTheBoundAreRefused)
{
    struct Row
    {
        const char* value;
        unsigned int retries;
        bool logged;
    };
    // Plain decimal digits from 0 to 100 are accepted, and "007" is read as 7. A sign, a trailing
    // letter or a hex prefix refuses the whole value, so "3x" gives 0 and not 3.
    const Row rows[] = {
        {"0", 0, false},  {"7", 7, false},         {"100", 100, false}, {"007", 7, false}, {"-1", 0, true},
        {"101", 0, true}, {"4294967295", 0, true}, {"+3", 0, true},     {"3x", 0, true},   {"0x10", 0, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        // A new capture for each row, so that the exact comparison below does not see lines from
        // earlier rows.
        CScopedDbLog log;
        ASSERT_EQ(1, Load(std::string(kRepository) + "retryconnect=" + row.value + "\n"));
        EXPECT_EQ(row.retries, Item("repository").GetRetryConnect());
        const std::vector<std::string> expected = {std::string("2 Invalid retryconnect value \"") +
                                                   row.value +
                                                   "\" in section repository (0 to 100); using 0"};
        EXPECT_EQ(row.logged ? expected : std::vector<std::string>(), log.Lines());
    }
}

TEST_F(DatabaseConfig, TableOwnersTheStatementsRefuseAreLogged)
{
    struct Row
    {
        const char* owner;
        bool logged;
    };
    const Row rows[] = {
        {"OWNER.", false}, {"\"Mixed$#_1\".", false},
        {"db:", false},    {"x; DROP TABLE t; --", true},
        {"a b.", true},    {"o'x.", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.owner);
        CScopedDbLog log;
        // Optional sections are checked as well, under their own name.
        ASSERT_EQ(1, Load(std::string(kRepository) + "tableowner=" + row.owner +
                          "\n[keystore]\nsqltype=SQLite\nmodulename=k.plm\ndbconname=k.db\ntableowner=" +
                          row.owner + "\n"));
        // The owner is stored as written even when it was logged. Load still answers 1, and the
        // trouble shows later, when a builder refuses to make a statement with it.
        EXPECT_STREQ(row.owner, Item("repository").GetTableOwner().c_str());
        std::vector<std::string> expected;
        // The whole list is compared, so the order counts: repository is checked before keystore.
        for (const char* section : {"repository", "keystore"})
        {
            if (row.logged)
            {
                expected.push_back(std::string("2 Invalid tableowner value \"") + row.owner +
                                   "\" in section " + section + ": statements will fail");
            }
        }
        EXPECT_EQ(expected, log.Lines());
    }
}

TEST_F(DatabaseConfig, ARepositoryThatFailsStoresNothing)
{
    // An unknown type name gives -9, and the comparison is case-sensitive, as "postgresql" shows.
    // A missing key or a missing repository section gives -8. The first row also has a complete
    // keystore section, which must not be stored when repository fails.
    const struct
    {
        const char* text;
        int rc;
    } cases[] = {
        {"[repository]\nsqltype=postgresql\nmodulename=m\ndbconname=c\n[keystore]\nsqltype="
         "SQLite\nmodulename=m\n"
         "dbconname=c\n",
         -9},
        {"[repository]\nmodulename=m\ndbconname=c\n", -8},
        {"[repository]\nsqltype=SQLite\ndbconname=c\n", -8},
        {"[repository]\nsqltype=SQLite\nmodulename=m\n", -8},
        {"[keystore]\nsqltype=SQLite\nmodulename=m\ndbconname=c\n", -8},
    };
    for (const auto& c : cases)
    {
        // A new object per row, so the lookups below cannot find sections from an earlier load.
        CDatabaseConfig config;
        EXPECT_EQ(c.rc, config.Load(m_dir.Write("bad.cfg", c.text).c_str())) << c.text;
        CDatabaseConfigItem item;
        EXPECT_EQ(-8, config.GetConfigByName("repository", item));
        EXPECT_EQ(-8, config.GetConfigByName("keystore", item));
    }
    EXPECT_NE(1, m_config.Load((m_dir / "absent.cfg").c_str()));
    EXPECT_STREQ("Failed to load cfg file", m_config.GetErrorText().c_str());
}

TEST_F(DatabaseConfig, FaultyOptionalSectionsAreSkipped)
{
    // The rulecache section has no dbconname. It is left out, while keystore is kept and the load
    // succeeds.
    ASSERT_EQ(1,
              Load(std::string(kRepository) + "[keystore]\nsqltype=SQLite\nmodulename=k.plm\ndbconname=k.db\n"
                                              "[rulecache]\nsqltype=Oracle\nmodulename=r.plm\n"));
    EXPECT_STREQ("k.db", Item("keystore").GetDbConName().c_str());
    CDatabaseConfigItem item;
    EXPECT_EQ(-8, m_config.GetConfigByName("rulecache", item));
}

TEST_F(DatabaseConfig, ItemText)
{
    CDatabaseConfigItem item;
    item.SetSection("keystore");
    item.SetSqlType(4);
    item.SetModuleName("/m.plm");
    item.SetDbConName("k.db");
    item.SetDbUserPasswordFile("");
    // An empty owner or password file is printed as a commented-out key. The retry count of 3 is
    // the default of a new item, unlike the 0 that Load sets when the key is absent.
    EXPECT_STREQ("[keystore]\nsqltype=SQLite\nmodulename=/m.plm\ndbconname=k.db\n#tableowner=<tableowner>\n"
                 "#dbuserpassword=\nretryconnect=3\ninmemory=0\n",
                 item.ToString().c_str());
    item.SetTableOwner("OWN.");
    item.SetDbUserPasswordFile("/c.bin");
    // 9 has no type name, so the text shows an empty sqltype.
    item.SetSqlType(9);
    item.SetUseInMemoryDb(1);
    EXPECT_STREQ("[keystore]\nsqltype=\nmodulename=/m.plm\ndbconname=k.db\ntableowner=OWN.\n"
                 "dbuserpassword=/c.bin\nretryconnect=3\ninmemory=1\n",
                 item.ToString().c_str());
}

TEST_F(DatabaseConfig, SaveAndLoadAgain)
{
    const std::string path = m_dir / "out.cfg";
    // The second argument says whether a file with content may be overwritten. A configuration
    // without sections saves as an empty file.
    EXPECT_EQ(1, m_config.Save(path.c_str(), 0));
    EXPECT_EQ("", CZavTestTempDir::Read(path));
    ASSERT_EQ(1, Load(std::string(kRepository) + "tableowner=OWN.\nretryconnect=2\n" +
                      "[keystore]\nsqltype=SQLite\nmodulename=k.plm\ndbconname=k.db\n"));
    EXPECT_EQ(1, m_config.Save(path.c_str(), 0)); // the empty file may be overwritten
    const std::string text = CZavTestTempDir::Read(path);
    // Sections come out with keystore first although the loaded file began with repository, so the
    // order of the input is not preserved.
    EXPECT_LT(text.find("[keystore]"), text.find("[repository]"));
    EXPECT_NE(std::string::npos, text.find("inmemory=0\n\n\n["));

    CDatabaseConfig again;
    ASSERT_EQ(1, again.Load(path.c_str()));
    CDatabaseConfigItem item;
    ASSERT_EQ(1, again.GetConfigByName("repository", item));
    EXPECT_STREQ("OWN.", item.GetTableOwner().c_str());
    EXPECT_EQ(2u, item.GetRetryConnect());
    EXPECT_STREQ("host=db1", item.GetDbConName().c_str());

    // The file has content now, so saving without the overwrite flag answers -5 and must leave the
    // text as it was.
    EXPECT_EQ(-5, again.Save(path.c_str(), 0));
    EXPECT_STREQ("File already exists", again.GetErrorText().c_str());
    EXPECT_EQ(text, CZavTestTempDir::Read(path));
    CDatabaseConfig empty;
    // With the flag set, even an empty configuration replaces the content, which leaves an empty
    // file.
    EXPECT_EQ(1, empty.Save(path.c_str(), 1));
    EXPECT_EQ("", CZavTestTempDir::Read(path));
    EXPECT_NE(1, empty.Save((m_dir / "no/such/dir.cfg").c_str(), 1));
    EXPECT_STREQ("Failed to open file", empty.GetErrorText().c_str());
}

TEST_F(DatabaseConfig, SetConfigReplacesAndCopiesAreDeep)
{
    CDatabaseConfigItem item;
    item.SetDbConName("one");
    m_config.SetConfig("repository", item);
    // The copy is taken while the value is "one". Replacing the item in the original afterwards
    // must not reach it.
    CDatabaseConfig copy(m_config);
    item.SetDbConName("two");
    m_config.SetConfig("repository", item);
    EXPECT_STREQ("two", Item("repository").GetDbConName().c_str());
    CDatabaseConfigItem out;
    ASSERT_EQ(1, copy.GetConfigByName("repository", out));
    EXPECT_STREQ("one", out.GetDbConName().c_str());
}
