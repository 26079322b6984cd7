/*
 * Tests how CPolicyLogHelper turns a session id into an administrator's name and a policy id into
 * a policy name. The helper reaches the security manager, the database and the cipher handler
 * through the living application object, so each test steers it by changing what
 * CHelperTestApplication exposes, or by creating none. Policy names take the longer path: a row is
 * read from an SQLite file and its text is then decrypted, and each step fails with its own error
 * class.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ccipherhandler.h"
#include "cdatabasehandler.h"
#include "cptlibenv.h"
#include "cpolicyloghelper.h"
#include "helpertestapplication.h"
#include "recordinglogger.h"

namespace
{
// One statement text.
class CTextSql : public CBaseSql
{
public:
    explicit CTextSql(const std::string& text) : m_sText(text.c_str()) {}
    // Ignores the first two arguments, so the same text is returned whichever database type or
    // name is asked for.
    int GetSql(unsigned int, const PString&, PString& sql) override
    {
        sql = m_sText;
        return 1;
    }

private:
    PString m_sText;
};

CByteBuffer Bytes(const std::string& text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

std::string Message(const CError& error)
{
    PString text;
    error.GetMessage(text);
    return text.c_str();
}

TEST(PolicyLogHelper, AdminNameComesFromTheSecurityManagersSession)
{
    CHelperTestApplication app;
    const CByteBuffer officer = Bytes("officer-session-0123456789abcde");
    // AddSession gets its own copy, so officer keeps the bytes that the rows below look up.
    CByteBuffer id = officer;
    ASSERT_EQ(app.m_security.AddSession("officer1", CSecurityManager::eSecurityOfficer, id), 1);
    struct Case
    {
        const char* what;
        bool expose;
        CByteBuffer session;
        int result;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"known session", true, officer, 1, "officer1"},
        {"unknown session", true, Bytes("unknown-session-0123456789abcde"), -8, ""},
        {"empty session id", true, CByteBuffer(), -8, ""},
        {"no security manager", false, officer, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The session stays registered while the manager is hidden, so the 0 in the last row comes
        // from the missing manager and not from a lost session.
        app.m_bExposeSecurity = c.expose;
        // The failing rows expect an empty name, so the helper has to clear the old value even
        // when it finds nothing.
        PString name = "stale";
        CError error;
        EXPECT_EQ(CPolicyLogHelper().GetAdminName(c.session, name, error), c.result);
        EXPECT_EQ(std::string(name.c_str()), c.name);
    }
}

TEST(PolicyLogHelper, AdminNameWhileSessionsExpire)
{
    // A negative idle time expires every session at each sweep, every
    // millisecond, so names are read while their sessions go away.
    CHelperTestApplication app(-1.0, 1);
    constexpr int kThreads = 4;
    constexpr int kExpiriesWanted = 50;
    // Bounds the loop if expiries are rare: a thread ends after 50 expiries or 200000 rounds,
    // whichever comes first. Reaching the cap is not a failure.
    constexpr int kMaxRounds = 200000;
    std::atomic<int> wrongNames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // One user per thread, so a name read from another thread's session counts as wrong.
            const std::string user = "viewer" + std::to_string(t);
            CByteBuffer id = Bytes("session-" + user);
            int seen = 0;
            for (int round = 0; round < kMaxRounds && seen < kExpiriesWanted; ++round)
            {
                app.m_security.AddSession(user.c_str(), CSecurityManager::eSecurityViewer, id);
                PString name;
                CError error;
                const int rc = CPolicyLogHelper().GetAdminName(id, name, error);
                // An expected outcome: the sweep removed the session between AddSession and the
                // read.
                if (rc == -8)
                {
                    ++seen;
                }
                else if (rc != 1 || user != name.c_str())
                {
                    ++wrongNames;
                }
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0, wrongNames.load());
}

TEST(PolicyLogHelper, WithoutApplicationObject)
{
    // Must be in place before the call, or the warning would not be recorded.
    ScopedRecordingLogger log;
    PString name = "stale";
    CError error;
    EXPECT_EQ(CPolicyLogHelper().GetAdminName(Bytes("x"), name, error), 0);
    EXPECT_EQ(error.GetErrorCode(), CError::eService);
    EXPECT_EQ(Message(error).rfind("GetApplication failed!", 0), 0u);
    bool logged = false;
    for (const auto& e : log.Entries())
        logged = logged || (e.level == eLogLevelTag::WARNING && e.text == "GetApplication failed!");
    EXPECT_TRUE(logged);
    CError other;
    // The same missing application is reported as eRepository here, but as eService by
    // GetAdminName.
    EXPECT_EQ(CPolicyLogHelper().GetPolicyName(name, 1, other), 0);
    EXPECT_EQ(other.GetErrorCode(), CError::eRepository);
}

// A repository database over the SQLite driver module, with policy names
// stored as the cipher handler's text form.
class PolicyNameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string module = m_dir.Write("dbsqlite.plm", CZavTestTempDir::Read(ZAV_DBDRIVER_SQLITE));
        // The module was written as a plain data file, so its mode is set before a handler loads
        // it.
        chmod(module.c_str(), 0755);
        m_module = module;
        CByteBuffer key(32u);
        for (unsigned char i = 0; i < 32; ++i)
            key.Add(static_cast<unsigned char>(0x40 + i));
        ASSERT_EQ(m_cipher.Initialize("kek-1", key), 1);
        m_database = Open(m_dir / "repository.db");
        ASSERT_TRUE(m_database);
        PString one;
        PString two;
        ASSERT_EQ(m_cipher.Encrypt(one, PString("Payments Policy")), 1);
        ASSERT_EQ(m_cipher.Encrypt(two, PString("HR Policy")), 1);
        Exec(*m_database, "CREATE TABLE SDT_POLICY (SD_POLICYID INTEGER, SD_POLICYNAME TEXT)");
        Exec(*m_database, std::string("INSERT INTO SDT_POLICY VALUES (1, '") + one.c_str() + "')");
        Exec(*m_database, std::string("INSERT INTO SDT_POLICY VALUES (2, '") + two.c_str() + "')");
        // A name that is not a ciphertext of this key.
        Exec(*m_database, "INSERT INTO SDT_POLICY VALUES (3, '00112233445566778899AABBCCDDEEFF')");
        // The application gets plain pointers; the fixture keeps ownership of both handlers.
        m_app.m_pDatabase = m_database.get();
        m_app.m_pCipher = &m_cipher;
    }

    void TearDown() override
    {
        // TearDown also runs when an ASSERT ended SetUp early, and m_database may then still be
        // null.
        if (m_database)
            m_database->UnLoad();
    }

    std::unique_ptr<CDatabaseHandler> Open(const std::string& path)
    {
        std::unique_ptr<CDatabaseHandler> handler(
            new CDatabaseHandler("repository", 4, m_module.c_str(), path.c_str(), "", "", "", 0, 0, 0));
        // Load does not open the database file: a path in a missing folder still loads and fails
        // only at connecting.
        if (handler->Load() != 1)
            return nullptr;
        return handler;
    }

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function,
    // not its caller.
    static void Exec(CDatabaseHandler& database, const std::string& sql)
    {
        CConnection connection;
        ASSERT_EQ(database.Connect(connection), 1);
        CStatement statement;
        ASSERT_EQ(database.OpenStmt(connection, statement), 1);
        CTextSql text(sql);
        // EXPECT rather than ASSERT, so a failed statement is still closed and its connection
        // given back.
        EXPECT_EQ(database.ExecuteStmt(connection, statement, text), 1) << sql;
        database.CloseStmt(connection, statement);
        database.Disconnect(connection);
    }

    // Members are destroyed in reverse order, so the application goes before the handlers it
    // points to, the database before its folder, and the library last.
    CCptLibStart m_lib;
    CZavTestTempDir m_dir;
    std::string m_module;
    CCipherHandler m_cipher;
    std::unique_ptr<CDatabaseHandler> m_database;
    CHelperTestApplication m_app;
};

TEST_F(PolicyNameTest, NamesByIdDecryptedAndFailuresByStep)
{
    // The file starts without tables, so connecting works and the query fails; the missing folder
    // below fails one step earlier, at connecting.
    std::unique_ptr<CDatabaseHandler> noTable = Open(m_dir / "empty.db");
    ASSERT_TRUE(noTable);
    std::unique_ptr<CDatabaseHandler> noFolder = Open(m_dir / "missing/repository.db");
    ASSERT_TRUE(noFolder);
    struct Case
    {
        const char* what;
        CBaseHandler* database;
        CBaseHandler* cipher;
        int policyId;
        int result;
        std::string name;
        int errorClass; // 0: the error stays as it was made
    };
    // A policy id without a row still returns 1 and leaves the name alone, so a result of 1 does
    // not prove that a name was found.
    const std::vector<Case> cases = {
        {"first policy", m_database.get(), &m_cipher, 1, 1, "Payments Policy", 0},
        {"second policy", m_database.get(), &m_cipher, 2, 1, "HR Policy", 0},
        {"no row", m_database.get(), &m_cipher, 77, 1, "unchanged", 0},
        {"undecryptable name", m_database.get(), &m_cipher, 3, -202, "unchanged", CError::ePolicyInfoDecrypt},
        {"no repository database", nullptr, &m_cipher, 1, 0, "unchanged", CError::eRepository},
        {"handler 1 is no database", &m_cipher, &m_cipher, 1, 0, "unchanged", CError::eRepository},
        {"no cipher handler", m_database.get(), nullptr, 1, 0, "unchanged", CError::eRepository},
        {"no policy table", noTable.get(), &m_cipher, 1, 0, "unchanged", CError::eDatabaseExecute},
        {"database cannot be opened", noFolder.get(), &m_cipher, 1, 0, "unchanged", CError::eDatabaseConnect},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both pointers are set for every row, so a null or wrong handler from one row does not
        // carry over.
        m_app.m_pDatabase = c.database;
        m_app.m_pCipher = c.cipher;
        PString name = "unchanged";
        CError error;
        const int rc = CPolicyLogHelper().GetPolicyName(name, c.policyId, error);
        // True only for the last two rows. "no policy table" has result 0 with eDatabaseExecute
        // and comes here, while "no cipher handler" has eRepository and must return exactly 0.
        if (c.result == 0 && c.errorClass != CError::eRepository)
        {
            // The database's own failure code.
            EXPECT_NE(rc, 1);
        }
        else
        {
            EXPECT_EQ(rc, c.result);
        }
        EXPECT_EQ(std::string(name.c_str()), c.name);
        if (c.errorClass == 0)
        {
            // Equal to the message of a fresh CError, so the call has not written to the error.
            EXPECT_EQ(Message(error), Message(CError()));
        }
        else
        {
            EXPECT_EQ(static_cast<int>(error.GetErrorCode()), c.errorClass) << Message(error);
        }
    }
    // TearDown unloads only m_database, so the handlers opened here are unloaded by the test.
    noTable->UnLoad();
    noFolder->UnLoad();
}

TEST_F(PolicyNameTest, TheConnectionIsGivenBackAfterEveryOutcome)
{
    // An SQLite database has no pool: each call opens and closes its own
    // connection, so many calls of every outcome still leave it usable.
    for (int round = 0; round < 3; ++round)
    {
        // One id per outcome: 1 is decrypted, 3 cannot be decrypted and 77 has no row. Three
        // rounds make nine calls.
        for (int id : {1, 3, 77})
        {
            PString name;
            CError error;
            CPolicyLogHelper().GetPolicyName(name, id, error);
        }
    }
    PString name;
    CError error;
    // Policy 2 was not read in the loop, so the right name needs a working connection and query
    // now.
    EXPECT_EQ(CPolicyLogHelper().GetPolicyName(name, 2, error), 1);
    EXPECT_EQ(std::string(name.c_str()), "HR Policy");
}
} // namespace
