/*
 * Builds database handlers from configuration and runs single statements on them, turning failures
 * into error texts. One route to a handler reads the configuration file directly, the other takes
 * an item already held by CDatabaseConfig; both fetch credentials unless the type is SQLite, pass
 * everything to the manager and wipe their copy of the password. Statement calls follow a fixed
 * order: open, execute, read the database's message on failure, close. The id functions run a
 * builder this way and take their result from it afterwards.
 */
#include "cdatabasehelper.h"

#include <climits>

#include "cbaselogger.h"
#include "creturncode.h"
#include "csqltype.h"
#include "cuserpasswordfile.h"
#include "secretwipe.h"

namespace
{
// In seconds, for both ways of creating a handler. CDatabaseHandler turns it into a sweep every
// 120000 ms, and replaces it with 0 for SQLite, which then has no pool.
constexpr unsigned int kPoolTime = 600;

void logSevere(const PString& text)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, text);
}

// Runs a builder on a statement that is already open; the statement is
// closed afterwards.
int runOpen(CDatabaseHandler* handler, const CConnection& connection, CStatement& statement, CBaseSql& sql,
            CError& error)
{
    const int rc = handler->ExecuteStmt(connection, statement, sql);
    // A result of "no row" also lands here and sets the error, so a caller that accepts an empty
    // result must look at the returned code.
    if (rc != RC_SUCCESS)
    {
        PString text;
        // The message is fetched before the statement is closed, because the lookup needs the
        // statement's handle.
        CDatabaseHelper::GetDBMessage(handler, connection, statement, text);
        error.SetMessage(CError::eDatabaseExecute, text);
    }
    // The result of the close is dropped; the caller gets the result of the execution.
    handler->CloseStmt(connection, statement);
    return rc;
}

// The statement is passed on even though its open failed, since the message lookup takes both
// handles. The error gets the open code, which tells this case from a failed execution.
void openFailed(CDatabaseHandler* handler, const CConnection& connection, const CStatement& statement,
                CError& error)
{
    PString text;
    CDatabaseHelper::GetDBMessage(handler, connection, statement, text);
    error.SetMessage(CError::eDatabaseOpen, text);
}
} // namespace

int CDatabaseHelper::ReadDatabaseConfiguration(CConfigFile* file, const PString& section,
                                               PString& connectionName, unsigned int& type,
                                               PString& modulePath, PString& tableOwner, PString& user,
                                               PString& password, CCryptographyManager*,
                                               unsigned int& inMemory)
{
    if (file == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // A required key that is missing is logged with the section's name.
    auto required = [&](const char* key, PString& out)
    {
        const int rc = file->GetValue(section, key, out);
        if (rc != RC_SUCCESS)
        {
            logSevere(PString("Failed to read ") + key + " value from section " + section);
        }
        return rc;
    };
    PString value;
    int rc = required("sqltype", value);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (CSqlType::GetTypeNumber(value, type) != RC_SUCCESS)
    {
        logSevere(PString("Invalid sqltype: ") + value);
        return RC_NOT_SUPPORTED;
    }
    rc = required("modulename", modulePath);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = required("dbconname", connectionName);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }

    PString owner;
    rc = file->GetValue(section, "tableowner", owner);
    if (rc == RC_SUCCESS)
    {
        // The separator is trimmed and then added again, so that "abc" and "abc." both give
        // "abc.". For Informix the separator is a colon, and "abc" and "abc:" both give "abc:".
        owner.TrimRight('.');
        if (type == CSqlType::eInformix)
        {
            owner.TrimRight(':');
            owner += ":";
        }
        else
        {
            owner += ".";
        }
        tableOwner = owner;
    }
    else
    {
        // A failed lookup clears the owner in any case, but it is logged only when the cause is
        // something other than a missing key.
        tableOwner = PString();
        if (rc != RC_NOT_FOUND)
        {
            CBaseLogger::GetInstance()->Log(
                eLogLevelTag::WARNING, PString("Failed to read tableowner value from section ") + section);
        }
    }

    // Holds the outcome of loading the credentials, so that the in-memory setting is still read
    // before a failure is returned.
    int result = RC_SUCCESS;
    if (type == CSqlType::eSQLite)
    {
        // SQLite needs no login, so the credentials key is not required for it and old values of
        // the caller are cleared.
        user = PString();
        password = PString();
    }
    else
    {
        PString credentials;
        rc = required("dbuserpassword", credentials);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
        CUserPasswordFile secrets;
        result = secrets.Load(credentials);
        if (result == RC_SUCCESS)
        {
            user = secrets.GetUsername();
            password = secrets.GetPassword();
        }
    }

    if (file->GetValue(section, "inmemory", value) == RC_SUCCESS)
    {
        // Only these two spellings switch it on; "Yes" or "1" gives 0. When the key is absent the
        // caller's value stays.
        inMemory = (value == PString("yes") || value == PString("YES")) ? 1 : 0;
    }
    return result;
}

int CDatabaseHelper::CreateHandler(CConfigFile* file, CDatabaseManager* manager,
                                   CCryptographyManager* cryptography, const PString& section)
{
    if (file == nullptr || manager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString connectionName;
    PString modulePath;
    PString tableOwner;
    PString user;
    PString password;
    unsigned int type = 0;
    unsigned int inMemory = 0;
    int rc = ReadDatabaseConfiguration(file, section, connectionName, type, modulePath, tableOwner, user,
                                       password, cryptography, inMemory);
    if (rc == RC_SUCCESS)
    {
        // The 0 before the pool time is the retry count: a handler created this way tries each
        // connection once. The overload below passes the item's count instead.
        rc = manager->CreateDatabaseHandler(section, type, modulePath, connectionName, tableOwner, user,
                                            password, inMemory, 0, kPoolTime);
    }
    // Runs whether or not the steps before it succeeded, so no return path skips the wipe.
    WipeSecret(password);
    return rc;
}

int CDatabaseHelper::CreateHandler(const PString& name, CDatabaseConfig& config, CDatabaseManager* manager)
{
    if (manager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CDatabaseConfigItem item;
    // A missing item is reported as not supported, not as not found, so callers cannot tell it
    // from an unknown type by the code.
    if (config.GetConfigByName(name, item) != RC_SUCCESS)
    {
        logSevere(PString("Failed to get configuration for ") + name);
        return RC_NOT_SUPPORTED;
    }
    PString user;
    PString password;
    if (item.GetSqlType() != CSqlType::eSQLite)
    {
        CUserPasswordFile secrets;
        const int rc = secrets.Load(item.GetDbUserPasswordFile());
        if (rc != RC_SUCCESS)
        {
            CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, "Failed to read database credential file",
                                            rc);
            // Returning here skips the wipe below, which is fine because the local password is
            // still empty.
            return rc;
        }
        user = secrets.GetUsername();
        password = secrets.GetPassword();
    }
    const int rc = manager->CreateDatabaseHandler(name, item.GetSqlType(), item.GetModuleName(),
                                                  item.GetDbConName(), item.GetTableOwner(), user, password,
                                                  item.GetUseInMemoryDb(), item.GetRetryConnect(), kPoolTime);
    // Wiped before the result is examined, so that success and failure both pass this line.
    WipeSecret(password);
    if (rc != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, "Failed to create database handler", rc);
    }
    return rc;
}

int CDatabaseHelper::ExecuteSql(CDatabaseHandler* handler, const CConnection& connection, CBaseSql& sql,
                                CError& error)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CStatement statement;
    const int rc = handler->OpenStmt(connection, statement);
    if (rc != RC_SUCCESS)
    {
        // The message has to be read before the close that follows, while the statement still has
        // the state of the failed open.
        openFailed(handler, connection, statement, error);
        // A failed open may leave a handle of 0; the module accepts it.
        handler->CloseStmt(connection, statement);
        return rc;
    }
    return runOpen(handler, connection, statement, sql, error);
}

int CDatabaseHelper::GetDBMessage(CDatabaseHandler* handler, const CConnection& connection,
                                  const CStatement& statement, PString& text)
{
    if (handler == nullptr)
    {
        // The text is cleared on failure, here and below, so the caller never sees a message left
        // from an earlier call.
        text = PString();
        return RC_INVALID_PARAMETER;
    }
    PString message;
    int code = 0;
    const int rc = handler->GetDBMessage(connection, statement, message, &code);
    if (rc == RC_SUCCESS)
    {
        // Message and native code become one text: "no such table" with code 1 reads "no such
        // table Database error = 1".
        text = message + " Database error = " + PString(code);
    }
    else
    {
        text = PString();
    }
    return rc;
}

namespace
{
// Shared by both id functions. The statement is already closed when this returns; the value
// remains readable because it was fetched into the builder's own buffer.
template <typename Builder>
int idValue(CDatabaseHandler* handler, const CConnection& connection, Builder& sql, CError& error)
{
    if (handler == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CStatement statement;
    const int rc = handler->OpenStmt(connection, statement);
    if (rc != RC_SUCCESS)
    {
        openFailed(handler, connection, statement, error);
        return rc;
    }
    return runOpen(handler, connection, statement, sql, error);
}
} // namespace

int CDatabaseHelper::GetNextIdValue(CDatabaseHandler* handler, const CConnection& connection,
                                    CGetNextColumnValueSql::eTableNameTag table,
                                    CGetNextColumnValueSql::eColumnNameTag column, int& value, CError& error)
{
    CGetNextColumnValueSql sql;
    sql.SetTable(table);
    sql.SetColumn(column);
    const int rc = idValue(handler, connection, sql, error);
    // The output is written only on success; after a failure the caller's value is unchanged.
    if (rc == RC_SUCCESS)
    {
        value = sql.GetNextValue();
    }
    return rc;
}

int CDatabaseHelper::GetNewIdValue(CDatabaseHandler* handler, const CConnection& connection,
                                   CGetMaxColumnValueSql::eTableNameTag table,
                                   CGetMaxColumnValueSql::eColumnNameTag column, int& value, CError& error)
{
    CGetMaxColumnValueSql sql;
    sql.SetTable(table);
    sql.SetColumn(column);
    const int rc = idValue(handler, connection, sql, error);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The check must come before the addition, since overflowing a signed int is undefined
    // behaviour. A maximum of 2147483647 ends here when int has 32 bits, and the value stays
    // unchanged.
    if (sql.GetMaxValue() == INT_MAX)
    {
        // The next id would not fit; handing out a wrapped one would collide.
        error.SetMessage(CError::eDatabaseExecute, "No further id value fits the column");
        return RC_FAILED;
    }
    // The new id is one above the highest in the column: a maximum of 41 gives 42. Gaps left by
    // lower ids are not filled.
    value = sql.GetMaxValue() + 1;
    return rc;
}
