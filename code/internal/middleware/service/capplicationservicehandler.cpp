/*
 * Prepares a service for database work, runs its SQL and takes the set-up down again. ServiceSetup
 * borrows the handlers, connects and opens the member statement; ExecuteSql then runs each text on
 * the same connection with a statement of its own; ServiceCleanup closes what is open. A null
 * m_pclDatabaseHandler is the shared sign that no connection is usable, and both ExecuteSql and
 * ServiceCleanup test it first. Failures leave their text in m_clServiceError, from where a
 * service can put it into its answer.
 */
#include "capplicationservicehandler.h"

#include "cbaselogger.h"
#include "cdatabasehelper.h"
#include "creturncode.h"

namespace
{
constexpr unsigned int kCipherHandlerId = 2;
} // namespace

int CApplicationServiceHandler::CServiceSql::GetSql(unsigned int /*databaseType*/, const PString& /*tableOwner*/,
                                                    PString& sql)
{
    sql = m_sSql;
    return RC_SUCCESS;
}

CApplicationServiceHandler::CApplicationServiceHandler(CServiceManager* manager)
    : CServiceHandler(manager), m_pclDatabaseHandler(nullptr), m_pclCipherHandler(nullptr)
{
}

int CApplicationServiceHandler::ServiceSetup()
{
    return ServiceSetup(1, 0);
}

int CApplicationServiceHandler::ServiceSetup(unsigned int handlerId, int flag)
{
    CBaseHandler* handler = nullptr;
    int result = GetHandler(handlerId, &handler);
    if (result != RC_SUCCESS)
    {
        m_clServiceError.SetMessage(CError::eRepository, PString("Repository database not configured!"));
        return result;
    }
    // The cast gives null both for a handler of another class and for a null handler returned with
    // success, so one test covers both.
    m_pclDatabaseHandler = dynamic_cast<CDatabaseHandler*>(handler);
    if (m_pclDatabaseHandler == nullptr)
    {
        PString text;
        CDatabaseHelper::GetDBMessage(nullptr, m_clConnection, m_clStatement, text);
        // The fixed text stands in when the helper finds no message.
        m_clServiceError.SetMessage(CError::eRepository,
                                    text.length() > 0 ? text : PString("Repository database not configured!"));
        return RC_FAILED;
    }
    result = m_pclDatabaseHandler->Connect(m_clConnection);
    if (result != RC_SUCCESS)
    {
        // The message is fetched before Disconnect because it is read from this connection.
        CDatabaseHelper::GetDBMessage(m_pclDatabaseHandler, m_clConnection, m_clStatement, m_sDatabaseMessage);
        m_clServiceError.SetMessage(CError::eDatabaseConnect, m_sDatabaseMessage);
        m_pclDatabaseHandler->Disconnect(m_clConnection);
        // Forgetting the handler makes a later ExecuteSql report "not initialized" and keeps
        // ServiceCleanup from disconnecting a second time.
        m_pclDatabaseHandler = nullptr;
        return result;
    }
    // With any other flag m_pclCipherHandler is left as it was, null on a new object, so services
    // that ask for no cipher handler must not use it.
    if (flag == 0)
    {
        // Success with a null handler counts as a failure too, so a set-up with flag 0 that
        // succeeds guarantees a cipher handler.
        if (GetHandler(kCipherHandlerId, &m_pclCipherHandler) != RC_SUCCESS || m_pclCipherHandler == nullptr)
        {
            m_pclCipherHandler = nullptr;
            m_clServiceError.SetMessage(CError::eRepository, PString("GetCipherRepository failed"));
            // Nothing is left open behind a failed set-up.
            m_pclDatabaseHandler->Disconnect(m_clConnection);
            m_pclDatabaseHandler = nullptr;
            return RC_FAILED;
        }
    }
    result = m_pclDatabaseHandler->OpenStmt(m_clConnection, m_clStatement);
    if (result != RC_SUCCESS)
    {
        CDatabaseHelper::GetDBMessage(m_pclDatabaseHandler, m_clConnection, m_clStatement, m_sDatabaseMessage);
        m_clServiceError.SetMessage(CError::eDatabaseOpen, m_sDatabaseMessage);
    }
    return result;
}

int CApplicationServiceHandler::ExecuteSql(CBaseSql& sql)
{
    if (m_pclDatabaseHandler == nullptr)
    {
        m_clServiceError.SetMessage(CError::eRepository, PString("Repository database not configured!"));
        return RC_NOT_INITIALIZED;
    }
    // A local statement leaves m_clStatement, which ServiceSetup opened, untouched by whatever
    // runs here.
    CStatement statement;
    int result = m_pclDatabaseHandler->OpenStmt(m_clConnection, statement);
    if (result != RC_SUCCESS)
    {
        CDatabaseHelper::GetDBMessage(m_pclDatabaseHandler, m_clConnection, statement, m_sDatabaseMessage);
        m_clServiceError.SetMessage(CError::eDatabaseOpen, m_sDatabaseMessage);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, m_sDatabaseMessage, result);
        return result;
    }
    result = m_pclDatabaseHandler->ExecuteStmt(m_clConnection, statement, sql);
    if (result != RC_SUCCESS)
    {
        CDatabaseHelper::GetDBMessage(m_pclDatabaseHandler, m_clConnection, statement, m_sDatabaseMessage);
        m_clServiceError.SetMessage(CError::eDatabaseExecute, m_sDatabaseMessage);
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, m_sDatabaseMessage, result);
    }
    // Reached after a failed execution as well, and only once the message has been read from the
    // statement. The caller gets the execution result, whatever closing gives.
    m_pclDatabaseHandler->CloseStmt(m_clConnection, statement);
    return result;
}

int CApplicationServiceHandler::ExecuteSqlStatement(const PString& sql)
{
    // Wrapping the text as a CBaseSql sends it through the same open, execute and close path as
    // built statements.
    CServiceSql statement;
    statement.SetSqlCode(sql);
    return ExecuteSql(statement);
}

// The statement is closed before its connection. A failed close is logged but neither stops the
// disconnection nor changes the result. A second call finds no handler and returns RC_FAILED.
int CApplicationServiceHandler::ServiceCleanup()
{
    int result = RC_FAILED;
    if (m_pclDatabaseHandler != nullptr)
    {
        int open = 0;
        m_clStatement.IsOpen(open);
        if (open == 1)
        {
            const int closed = m_pclDatabaseHandler->CloseStmt(m_clConnection, m_clStatement);
            if (closed != RC_SUCCESS)
            {
                LogDatabaseError(m_clStatement);
                CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, m_sDatabaseMessage, closed);
            }
        }
        result = m_pclDatabaseHandler->Disconnect(m_clConnection);
        if (result != RC_SUCCESS)
        {
            LogDatabaseError();
            CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, m_sDatabaseMessage, result);
        }
    }
    // Both handlers are borrowed, so they are forgotten here and not deleted.
    m_pclDatabaseHandler = nullptr;
    m_pclCipherHandler = nullptr;
    return result;
}

// Writes into the given error and not to the log; ServiceCleanup does the logging itself. When the
// database has no text, the error keeps what it held before.
void CApplicationServiceHandler::LogDatabaseError(CDatabaseHandler* handler, const CConnection& connection,
                                                  const CStatement& statement, CError& error)
{
    if (handler == nullptr)
    {
        error.SetMessage(CError::eDatabase, PString("Unkown database error"));
        return;
    }
    PString text;
    CDatabaseHelper::GetDBMessage(handler, connection, statement, text);
    if (text.length() > 0)
    {
        error.SetMessage(CError::eDatabase, PString("Database Error: ") + text);
    }
}

void CApplicationServiceHandler::LogDatabaseError(const CStatement& statement)
{
    LogDatabaseError(m_pclDatabaseHandler, m_clConnection, statement, m_clServiceError);
    // ServiceCleanup logs m_sDatabaseMessage, so the text just set in the error is copied back
    // into it.
    m_clServiceError.GetMessage(m_sDatabaseMessage);
}

void CApplicationServiceHandler::LogDatabaseError()
{
    // For failures of the connection itself, such as a failed disconnection, where the caller has
    // no other statement to name.
    LogDatabaseError(m_clStatement);
}
