/*
 * Looks up two names for log records by different routes. The administrator's name comes from an
 * in-memory session held by the security manager; the policy's name is read encrypted from the
 * repository database and decrypted with the active cipher handler. The database route opens
 * connection and statement in turn and, once connected, runs through one common cleanup at the end
 * instead of returning early.
 */
#include "cpolicyloghelper.h"

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "cclientsession.h"
#include "cdatabasehandler.h"
#include "cdatabasehelper.h"
#include "cgetpolicynamesql.h"
#include "creturncode.h"
#include "csecuritymanager.h"

namespace
{
// Handler ids of the application object.
constexpr unsigned int kRepositoryDatabase = 1;
constexpr unsigned int kActiveCipherHandler = 2;

void Log(eLogLevelTag level, const PString& text, int code)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

PString DatabaseMessage(CDatabaseHandler* database, const CConnection& connection, const CStatement& statement)
{
    PString text;
    CDatabaseHelper::GetDBMessage(database, connection, statement, text);
    return text;
}
} // namespace

int CPolicyLogHelper::GetAdminName(const CByteBuffer& sessionId, PString& name, CError& error)
{
    CBaseApplication* application = nullptr;
    int rc = CBaseApplication::GetApplicationObject(&application);
    if (rc != RC_SUCCESS || application == nullptr)
    {
        rc = rc != RC_SUCCESS ? rc : RC_FAILED;
        error.SetMessage(CError::eService, "GetApplication failed!");
        error.SetReturnCode(rc);
        Log(eLogLevelTag::WARNING, "GetApplication failed!", rc);
        return rc;
    }
    void* value = nullptr;
    rc = application->GetValue("security", &value);
    // A value that is found but null counts as a failure too, so the cast below never works on a
    // null pointer.
    if (rc != RC_SUCCESS || value == nullptr)
    {
        name = PString();
        return rc != RC_SUCCESS ? rc : RC_FAILED;
    }
    // The value arrives as void*, so nothing checks its type here: whatever is stored under
    // "security" must be a CSecurityManager pointer.
    CSecurityManager* security = static_cast<CSecurityManager*>(value);
    CClientSession session;
    rc = security->GetSession(sessionId, &session);
    if (rc != RC_SUCCESS)
    {
        name = PString();
        return rc;
    }
    return session.GetUserName(name);
}

int CPolicyLogHelper::GetPolicyName(PString& name, int policyId, CError& error)
{
    CBaseApplication* application = nullptr;
    int rc = CBaseApplication::GetApplicationObject(&application);
    CBaseHandler* handler = nullptr;
    if (rc == RC_SUCCESS && application != nullptr)
    {
        rc = application->GetHandler(kRepositoryDatabase, &handler);
    }
    // The cast yields null for a missing handler as well as for one of another type, so the single
    // test below covers both, along with a missing application object. Past that test, application
    // is known to be non-null.
    CDatabaseHandler* database = rc == RC_SUCCESS ? dynamic_cast<CDatabaseHandler*>(handler) : nullptr;
    if (database == nullptr)
    {
        rc = rc != RC_SUCCESS ? rc : RC_FAILED;
        error.SetMessage(CError::eRepository, "Repository database not configured!");
        error.SetReturnCode(rc);
        return rc;
    }
    CConnection connection;
    CStatement statement;
    rc = database->Connect(connection);
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eDatabaseConnect, DatabaseMessage(database, connection, statement));
        error.SetReturnCode(rc);
        return rc;
    }
    // Holds the first error while rc is reused by the cleanup calls. Each later step runs only
    // while it is still RC_SUCCESS, so a missing cipher handler skips open and execute and goes
    // straight to the disconnect.
    int failure = RC_SUCCESS;
    bool opened = false;
    CBaseHandler* cipherHandler = nullptr;
    CCipherHandler* cipher = application->GetHandler(kActiveCipherHandler, &cipherHandler) == RC_SUCCESS
                                 ? dynamic_cast<CCipherHandler*>(cipherHandler)
                                 : nullptr;
    if (cipher == nullptr)
    {
        error.SetMessage(CError::eRepository, "GetCipherRepository failed");
        error.SetReturnCode(RC_FAILED);
        failure = RC_FAILED;
    }
    if (failure == RC_SUCCESS)
    {
        rc = database->OpenStmt(connection, statement);
        if (rc != RC_SUCCESS)
        {
            error.SetMessage(CError::eDatabaseOpen, DatabaseMessage(database, connection, statement));
            error.SetReturnCode(rc);
            failure = rc;
        }
        opened = rc == RC_SUCCESS;
    }
    if (failure == RC_SUCCESS)
    {
        CGetPolicyNameSql sql;
        sql.SetPolicyID(policyId);
        rc = database->ExecuteStmt(connection, statement, sql);
        if (rc == RC_SUCCESS)
        {
            // Decryption works on a copy, so a failed attempt cannot leave a damaged text in the
            // caller's name.
            PString decrypted = name;
            rc = cipher->Decrypt(decrypted, sql.GetPolicyName());
            if (rc == RC_SUCCESS)
            {
                name = decrypted;
            }
            else
            {
                error.SetMessage(CError::ePolicyInfoDecrypt, PString());
                error.SetReturnCode(rc);
                Log(eLogLevelTag::WARNING, "Decrypt failed!\n", rc);
                failure = rc;
            }
        }
        else if (rc != RC_NOT_FOUND)
        {
            const PString message = DatabaseMessage(database, connection, statement);
            error.SetMessage(CError::eDatabaseExecute, message);
            error.SetReturnCode(rc);
            Log(eLogLevelTag::WARNING, message, rc);
            failure = rc;
        }
    }
    // Only a statement that was really opened is closed, and this must happen before its
    // connection is dropped. A close error is logged but not returned, because the disconnect
    // overwrites rc.
    if (opened)
    {
        rc = database->CloseStmt(connection, statement);
        if (rc != RC_SUCCESS)
        {
            Log(eLogLevelTag::SEVERE, DatabaseMessage(database, connection, statement), rc);
        }
    }
    rc = database->Disconnect(connection);
    if (rc != RC_SUCCESS)
    {
        Log(eLogLevelTag::SEVERE, DatabaseMessage(database, connection, statement), rc);
    }
    // An earlier error wins over the cleanup: if decryption failed and the disconnect worked, the
    // caller still gets the decryption code. Without an earlier error the disconnect's result is
    // returned.
    return failure != RC_SUCCESS ? failure : rc;
}
