#pragma once

#include "cconfigfile.h"
#include "cconnection.h"
#include "cdatabaseconfig.h"
#include "cdatabasehandler.h"
#include "cdatabasemanager.h"
#include "cerror.h"
#include "cgetmaxcolumnvaluesql.h"
#include "cgetnextcolumnvaluesql.h"
#include "cstatement.h"

class CCryptographyManager;

// Stateless helper: reads a database's configuration, creates its handler
// through the manager, runs statement builders with error reporting (class
// 104 a statement could not be opened, 103 it failed, with the database's
// message) and computes new id values.
class CDatabaseHelper
{
public:
    CDatabaseHelper() = default;
    virtual ~CDatabaseHelper() = default;

    // Reads one section: "sqltype", "modulename", "dbconname", "tableowner"
    // (ended by exactly one "." or, for type 6, ":"), the credentials file
    // named by "dbuserpassword" (not for SQLite) and "inmemory". 1; the
    // failing lookup's result; -9 an unknown type; the credentials file's
    // failure. The cryptography manager is not used.
    int ReadDatabaseConfiguration(CConfigFile* file, const PString& section, PString& connectionName,
                                  unsigned int& type, PString& modulePath, PString& tableOwner, PString& user,
                                  PString& password, CCryptographyManager* cryptography,
                                  unsigned int& inMemory);
    // From the configuration file: no connection retries, pool time 600.
    // -1 for a null file or manager; else the reader's or manager's result.
    int CreateHandler(CConfigFile* file, CDatabaseManager* manager, CCryptographyManager* cryptography,
                      const PString& section);
    // From a configuration item: -1 for a null manager; -9 when the section
    // is not configured; the credentials file's failure; the manager's result.
    int CreateHandler(const PString& name, CDatabaseConfig& config, CDatabaseManager* manager);
    // Runs the builder on a new statement of the connection, closed again in
    // every case. On 1 the builder's buffers hold the first row.
    int ExecuteSql(CDatabaseHandler* handler, const CConnection& connection, CBaseSql& sql, CError& error);

    // The message followed by " Database error = " and the native code; the
    // empty text when it cannot be had. -1 for a null handler.
    static int GetDBMessage(CDatabaseHandler* handler, const CConnection& connection,
                            const CStatement& statement, PString& text);
    static int GetNextIdValue(CDatabaseHandler* handler, const CConnection& connection,
                              CGetNextColumnValueSql::eTableNameTag table,
                              CGetNextColumnValueSql::eColumnNameTag column, int& value, CError& error);
    // The column's maximum plus one (1 for an empty table).
    static int GetNewIdValue(CDatabaseHandler* handler, const CConnection& connection,
                             CGetMaxColumnValueSql::eTableNameTag table,
                             CGetMaxColumnValueSql::eColumnNameTag column, int& value, CError& error);
};
