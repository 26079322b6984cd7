// bench-libs: zav_database zav_keymanagement zav_base
// A connection taken from the idle pool beside one opened anew, and a
// builder statement through the handler beside the same steps on the bare
// module calls.

#include <benchmark/benchmark.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cdatabasehandler.h"
#include "cgetmaxcolumnvaluesql.h"

namespace
{
// The driver module next to the build's benchmarks, copied into a private
// folder as the module loader requires.
class CBenchDriver
{
public:
    CBenchDriver()
    {
        char exe[PATH_MAX] = {};
        // readlink writes no terminating zero, so the string is built from the returned length. If
        // it fails, "." holds no slash and the substr below keeps it whole.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
        dir = dir.substr(0, dir.rfind('/'));
        char folder[] = "/tmp/zavbenchXXXXXX";
        if (mkdtemp(folder) != nullptr)
        {
            m_folder = folder;
        }
        m_module = m_folder + "/dbsqlite.plm";
        std::ifstream in(dir + "/../tools/dbdriver-sqlite/dbsqlite.plm", std::ios::binary);
        // The stream is a temporary, closed at the end of this statement, so the module is
        // completely written before its mode is changed and it is loaded.
        std::ofstream(m_module, std::ios::binary) << in.rdbuf();
        chmod(m_module.c_str(), 0755);
    }
    // rmdir removes only an empty folder, so the module and the database file must go first.
    ~CBenchDriver()
    {
        unlink(m_module.c_str());
        unlink((m_folder + "/bench.db").c_str());
        rmdir(m_folder.c_str());
    }
    PString Module() const { return m_module.c_str(); }
    PString Database() const { return (m_folder + "/bench.db").c_str(); }

private:
    std::string m_folder;
    std::string m_module;
};

// Made on first use and shared by all benchmarks of the run, so the module is copied once; the
// folder is removed when the program exits.
CBenchDriver& driver()
{
    static CBenchDriver instance;
    return instance;
}

// Times one Connect and Disconnect pair. The module is loaded before the loop, and only poolTime
// differs between the two callers: 600 lets a released connection be taken again, 0 makes each
// pass open a new one.
void connect(benchmark::State& state, unsigned int poolTime)
{
    // Type 7 keeps the pool; the SQLite driver opens the file whatever the type.
    CDatabaseHandler handler("repository", 7, driver().Module(), driver().Database(), "", "", "", 0, 0,
                             poolTime);
    if (handler.Load() != 1)
    {
        state.SkipWithError("driver module not loadable");
        return;
    }
    for (auto _ : state)
    {
        CConnection connection;
        if (handler.Connect(connection) != 1)
        {
            state.SkipWithError("connect failed");
            break;
        }
        handler.Disconnect(connection);
    }
    handler.Terminate();
}

void BM_ConnectFromPool(benchmark::State& state)
{
    connect(state, 600);
}
BENCHMARK(BM_ConnectFromPool);

void BM_ConnectWithoutPool(benchmark::State& state)
{
    connect(state, 0);
}
BENCHMARK(BM_ConnectWithoutPool);

void maxQuery(benchmark::State& state, bool builder)
{
    CDatabaseHandler handler("repository", 4, driver().Module(), driver().Database(), "", "", "", 0, 0, 0);
    CConnection connection;
    if (handler.Load() != 1 || handler.Connect(connection) != 1)
    {
        state.SkipWithError("driver module not usable");
        return;
    }
    CStatement statement;
    handler.OpenStmt(connection, statement);
    // Both benchmarks open the same database file, so the second finds the table already there. No
    // rows are inserted, so both query an empty table.
    const PString create("CREATE TABLE IF NOT EXISTS SDT_POLICY (SD_POLICYID INTEGER)");
    handler.PrepareStmt(connection, statement, create);
    handler.ExecuteStmt(connection, statement, create);
    CGetMaxColumnValueSql sql;
    sql.SetTable(CGetMaxColumnValueSql::ePolicy);
    sql.SetColumn(CGetMaxColumnValueSql::ePolicyId);
    PString text;
    // The bare calls get this ready text, built once outside the loop, while the builder path
    // passes the sql object itself on every pass.
    sql.GetSql(4, "", text);
    int value = 0;
    for (auto _ : state)
    {
        int rc = 0;
        if (builder)
        {
            rc = handler.ExecuteStmt(connection, statement, sql);
        }
        else
        {
            // Prepare, bind column 1 to value, execute: each step runs only if the one before
            // returned 1, so rc keeps the first failure for the check below.
            rc = handler.PrepareStmt(connection, statement, text);
            rc = rc == 1 ? handler.DefineStmt(connection, statement, 1, &value, 4, 2) : rc;
            rc = rc == 1 ? handler.ExecuteStmt(connection, statement, text) : rc;
        }
        if (rc != 1)
        {
            state.SkipWithError("statement failed");
            break;
        }
    }
    handler.CloseStmt(connection, statement);
    handler.Disconnect(connection);
}

void BM_MaxQueryThroughBuilder(benchmark::State& state)
{
    maxQuery(state, true);
}
BENCHMARK(BM_MaxQueryThroughBuilder);

void BM_MaxQueryBareCalls(benchmark::State& state)
{
    maxQuery(state, false);
}
BENCHMARK(BM_MaxQueryBareCalls);
} // namespace

BENCHMARK_MAIN();
