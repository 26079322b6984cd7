/*
 * Passes database work to a loaded driver module and adds retries, pooling and message masking
 * around the module's calls. Load must succeed before a connection is opened, and a connection
 * must be open before statements or transactions run on it. Connect and Disconnect go through the
 * pool when there is one; the NoPool variants talk to the module directly. A builder passed to
 * ExecuteStmt supplies both the SQL text and the buffers that receive the row. Teardown runs the
 * other way round: pool first, then module, then password.
 */
#include "cdatabasehandler.h"

#include <vector>

#include "cbaselogger.h"
#include "cdbpoolvector.h"
#include "creturncode.h"
#include "csqltype.h"
#include "pthreading.h"
#include "secretwipe.h"

namespace
{
// Opened in place of the configured name for an in-memory SQLite database. With the shared cache,
// connections of this process that open the same name see one database, which is gone once the
// last of them closes.
constexpr const char* kInMemoryName = "file::memory:?cache=shared";
constexpr unsigned int kVersionSize = 1024;
constexpr unsigned int kMessageSize = 4096;

CBaseLogger* logger()
{
    return CBaseLogger::GetInstance();
}
} // namespace

CDatabaseHandler::CDatabaseHandler(const PString& name, unsigned int type, const PString& modulePath,
                                   const PString& connectionName, const PString& tableOwner,
                                   const PString& user, const PString& password, unsigned int inMemory,
                                   unsigned int retryConnect, unsigned int poolTime)
    : m_ui4Type(type), m_sName(name), m_sModulePath(modulePath), m_sConnectionName(connectionName),
      m_sTableOwner(tableOwner), m_sUser(user), m_sPassword(password),
      m_ui4PoolTime(type == CSqlType::eSQLite ? 0 : poolTime), m_ui4RetryConnect(retryConnect),
      m_ui4InMemory(inMemory)
{
    // The pool is made here, after the members are set, because it receives this handler. A pool
    // time of 600 means removal after 600 seconds and a sweep every 600 x 200 = 120000 ms, or two
    // minutes.
    if (m_ui4PoolTime != 0)
    {
        m_pclPool = new CDBPoolVector(this, static_cast<double>(m_ui4PoolTime), m_ui4PoolTime * 200);
    }
}

CDatabaseHandler::~CDatabaseHandler()
{
    // Unloading comes first because it ends the pool, which works with this handler; only then is
    // the password wiped.
    UnLoad();
    WipeSecret(m_sPassword);
}

int CDatabaseHandler::Load()
{
    stP_RETURNINFO info{};
    const int rc = dbLoad(&m_pModule, m_sModulePath.c_str(), &info);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(info);
    }
    return rc;
}

int CDatabaseHandler::UnLoad()
{
    if (m_pclPool != nullptr)
    {
        // Idle connections are closed while the module is still there;
        // after the unload nothing could close them.
        m_pclPool->Terminate();
        delete m_pclPool;
        // Load makes no new pool, so after an unload Connect takes the direct path.
        m_pclPool = nullptr;
    }
    if (m_pModule == nullptr)
    {
        return RC_SUCCESS;
    }
    return dbUnLoad(&m_pModule);
}

int CDatabaseHandler::Terminate()
{
    return m_pclPool != nullptr ? m_pclPool->Terminate() : RC_SUCCESS;
}

int CDatabaseHandler::Connect(CConnection& connection)
{
    if (m_pclPool != nullptr)
    {
        return m_pclPool->Connect(connection);
    }
    return ConnectNoPool(connection);
}

int CDatabaseHandler::ConnectNoPool(CConnection& connection)
{
    const PString name =
        (m_ui4InMemory == 1 && m_ui4Type == CSqlType::eSQLite) ? PString(kInMemoryName) : m_sConnectionName;
    // Kept as one callable so that the first attempt and the repeats use the same arguments. The
    // handle's address is passed because the module sets the handle.
    auto open = [&]()
    {
        return dbOpen(m_pModule, connection.GetHandleAddress(), name.c_str(), name.size(), m_sUser.c_str(),
                      m_sUser.size(), m_sPassword.c_str(), m_sPassword.size(), m_ui4Type);
    };
    int rc = open();
    // The first open is not counted as a retry. With a count of 3 and the default pause, a
    // database that stays down costs four opens and three pauses, so the caller is blocked for at
    // least 9 seconds.
    for (unsigned int attempt = 0; rc != RC_SUCCESS && attempt < m_ui4RetryConnect; ++attempt)
    {
        // A failed open may leave something behind in the handle; closing it first keeps the next
        // open from overwriting it.
        dbClose(m_pModule, connection.GetHandleAddress());
        rc = open();
        P_sleep(m_ui4RetryPauseMs);
    }
    return rc;
}

int CDatabaseHandler::Disconnect(CConnection& connection, unsigned char close)
{
    // The liveness check keeps a broken connection out of the pool, where a later Connect could
    // pick it up; such a connection is closed instead.
    if (m_pclPool != nullptr && close == 0 && dbIsConnected(m_pModule, connection.GetHandle()) == RC_SUCCESS)
    {
        return m_pclPool->Disconnect(connection);
    }
    return DisconnectNoPool(connection);
}

int CDatabaseHandler::DisconnectNoPool(CConnection& connection)
{
    // Without a module there is no close function to call, so the handle is left as it is.
    if (m_pModule == nullptr)
    {
        return RC_FAILED;
    }
    return dbClose(m_pModule, connection.GetHandleAddress());
}

int CDatabaseHandler::BeginTran(const CConnection& connection)
{
    // Success alone is logged here and in the two calls below; a failure is visible only in the
    // result, which the caller must check.
    const int rc = dbBeginTran(m_pModule, connection.GetHandle());
    if (rc == RC_SUCCESS)
    {
        logger()->Log(eLogLevelTag::INFO, "Begin Transaction");
    }
    return rc;
}

int CDatabaseHandler::CommitTran(const CConnection& connection)
{
    const int rc = dbCommitTran(m_pModule, connection.GetHandle());
    if (rc == RC_SUCCESS)
    {
        logger()->Log(eLogLevelTag::INFO, "Commit Transaction");
    }
    return rc;
}

int CDatabaseHandler::RollbackTran(const CConnection& connection)
{
    const int rc = dbRollbackTran(m_pModule, connection.GetHandle());
    if (rc == RC_SUCCESS)
    {
        logger()->Log(eLogLevelTag::INFO, "Rollback Transaction");
    }
    return rc;
}

int CDatabaseHandler::OpenStmt(const CConnection& connection, CStatement& statement)
{
    // Opening and closing pass the address of the statement handle so that the module can change
    // it; the calls in between pass only its value.
    return dbOpenStmt(m_pModule, connection.GetHandle(), statement.GetHandleAddress());
}

int CDatabaseHandler::CloseStmt(const CConnection& connection, CStatement& statement)
{
    return dbCloseStmt(m_pModule, connection.GetHandle(), statement.GetHandleAddress());
}

int CDatabaseHandler::PrepareStmt(const CConnection& connection, const CStatement& statement,
                                  const PString& sql)
{
    return dbPrepareStmt(m_pModule, connection.GetHandle(), statement.GetHandle(), sql.c_str(), sql.size());
}

int CDatabaseHandler::ExecuteStmt(const CConnection& connection, const CStatement& statement,
                                  const PString& sql)
{
    return dbExecuteStmt(m_pModule, connection.GetHandle(), statement.GetHandle(), sql.c_str(), sql.size());
}

int CDatabaseHandler::DefineStmt(const CConnection& connection, const CStatement& statement,
                                 unsigned int column, void* buffer, unsigned int size, unsigned int type)
{
    return dbDefineStmt(m_pModule, connection.GetHandle(), statement.GetHandle(), column, buffer, size, type);
}

int CDatabaseHandler::FetchStmt(const CConnection& connection, const CStatement& statement)
{
    return dbFetchStmt(m_pModule, connection.GetHandle(), statement.GetHandle());
}

int CDatabaseHandler::GetUpdateCount(const CConnection& connection, const CStatement& statement,
                                     unsigned int* count)
{
    return dbGetUpdateCount(m_pModule, connection.GetHandle(), statement.GetHandle(), count);
}

int CDatabaseHandler::GetLastInsertedRowId(const CConnection& connection, const CStatement& statement,
                                           unsigned long long* rowId)
{
    return dbGetLastInsertedRowId(m_pModule, connection.GetHandle(), statement.GetHandle(), rowId);
}

int CDatabaseHandler::Read(CConnection& connection)
{
    // Read and Write use the configured connection name even when ConnectNoPool would open the
    // in-memory name.
    return dbRead(m_pModule, connection.GetHandleAddress(), m_sConnectionName.c_str());
}

int CDatabaseHandler::Write(CConnection& connection)
{
    return dbWrite(m_pModule, connection.GetHandleAddress(), m_sConnectionName.c_str());
}

int CDatabaseHandler::ExecuteStmt(const CConnection& connection, const CStatement& statement, CBaseSql& sql)
{
    PString text;
    int rc = sql.GetSql(m_ui4Type, m_sTableOwner, text);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = PrepareStmt(connection, statement, text);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Columns count from 1, and the first number the builder does not know ends the list. With two
    // bound columns, 1 and 2 are defined and the request for 3 leaves the loop. A gap in the
    // numbering would therefore hide the columns after it.
    for (unsigned int column = 1;; ++column)
    {
        void* data = nullptr;
        unsigned int size = 0;
        unsigned int type = 0;
        if (sql.GetDefineCol(column, &data, &size, &type) != RC_SUCCESS)
        {
            break;
        }
        // The module gets the builder's own buffer, so the builder must outlive the use of this
        // statement.
        rc = DefineStmt(connection, statement, column, data, size, type);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    return ExecuteStmt(connection, statement, text);
}

int CDatabaseHandler::GetDBMessage(const CConnection& connection, const CStatement& statement, PString& text,
                                   int* code)
{
    std::vector<char> buffer(kMessageSize, 0);
    const int rc = dbGetMessage(m_pModule, connection.GetHandle(), statement.GetHandle(), buffer.data(),
                                kMessageSize, code);
    if (rc != RC_SUCCESS)
    {
        logger()->Log(eLogLevelTag::WARNING, "Failed to get database message", rc);
        return rc;
    }
    // The last byte is forced to zero so that building the string stops inside the buffer; at most
    // 4095 characters are kept.
    buffer[kMessageSize - 1] = 0;
    PString message(buffer.data());
    // A driver may quote the connection string back; the password never
    // leaves the handler.
    if (m_sPassword.size() > 0)
    {
        message.Replace(m_sPassword, "****");
    }
    // The text is handed out and logged only after the masking, so both carry the masked form. On
    // failure the caller's text stays unchanged.
    text = message;
    logger()->Log(eLogLevelTag::WARNING, PString("Database message: ") + text);
    return rc;
}

int CDatabaseHandler::GetVersion(PString& version)
{
    std::vector<char> buffer(kVersionSize, 0);
    const int rc = dbGetVersion(m_pModule, buffer.data(), kVersionSize);
    if (rc != RC_SUCCESS)
    {
        logger()->Log(eLogLevelTag::WARNING, "Failed to get database plm version", rc);
        return rc;
    }
    // Ends the text inside the buffer, as in GetDBMessage.
    buffer[kVersionSize - 1] = 0;
    version = PString(buffer.data());
    return rc;
}

int CDatabaseHandler::GetName(PString& name) const
{
    name = m_sName;
    return RC_SUCCESS;
}

int CDatabaseHandler::GetDatabaseType(unsigned int& type) const
{
    type = m_ui4Type;
    return RC_SUCCESS;
}
