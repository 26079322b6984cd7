#pragma once

#include "cbasesql.h"
#include "cconnection.h"
#include "cdatabasehandler.h"
#include "cservicehandler.h"
#include "cstatement.h"

// Base of the services that may work against the repository database: it
// borrows the repository's database handler (and, when asked, the active
// cipher handler) from the application, keeps one connection and one
// statement for the life of the service object and runs SQL on them. SQL
// texts come only from statement builders of our own; no request text may
// ever reach ExecuteSqlStatement.
class CApplicationServiceHandler : public CServiceHandler
{
public:
    // One literal SQL text of our own.
    class CServiceSql : public CBaseSql
    {
    public:
        void SetSqlCode(const PString& sql) { m_sSql = sql; }
        // The text whatever the database type and owner. 1.
        int GetSql(unsigned int databaseType, const PString& tableOwner, PString& sql) override;

    private:
        PString m_sSql;
    };

    explicit CApplicationServiceHandler(CServiceManager* manager);
    // Releases nothing borrowed; a prepared service calls ServiceCleanup first.
    ~CApplicationServiceHandler() override = default;

    // ServiceSetup(1, 0).
    virtual int ServiceSetup();
    // Borrows handler id `handlerId` as the database, connects, borrows the
    // cipher handler (id 2) when the flag is 0 and opens the statement. 1 or
    // the failing step's code with the error set (class 300, 102 or 104).
    int ServiceSetup(unsigned int handlerId, int flag);
    // On a fresh statement, closed again: 1 or the open (class 104) or
    // execute (class 103) code.
    int ExecuteSql(CBaseSql& sql);
    int ExecuteSqlStatement(const PString& sql);
    // Closes the statement, disconnects, forgets both handlers: the
    // disconnection result; 0 when nothing was set up.
    int ServiceCleanup();

    static void LogDatabaseError(CDatabaseHandler* handler, const CConnection& connection,
                                 const CStatement& statement, CError& error);
    void LogDatabaseError(const CStatement& statement);
    void LogDatabaseError();

    const CError& GetServiceError() const { return m_clServiceError; }

protected:
    CError m_clServiceError;
    CDatabaseHandler* m_pclDatabaseHandler;
    CBaseHandler* m_pclCipherHandler;
    CConnection m_clConnection;
    CStatement m_clStatement;
    PString m_sDatabaseMessage;
};
