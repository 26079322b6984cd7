#pragma once

#include "preturninfo.h"

// Plain-function layer between the database classes and a driver module: a
// shared library loaded by path and entered through 18 exported functions.
// Each wrapper takes the module table first; it returns -1 for a null table
// or an argument it refuses, 0 when the entry point's slot is empty, and the
// module's result unchanged otherwise (exactly 1 is success; -8 from
// "dbexecutestmt" means the query produced no row).

// Slot 0 is the module handle; slots 1 to 18 the entry points in the order
// of eDbEntry.
struct stDbModule
{
    void* m_pSlots[19];
};

enum eDbEntry : unsigned int
{
    DB_GETVERSION = 1,
    DB_OPEN,
    DB_CLOSE,
    DB_ISCONNECTED,
    DB_OPENSTMT,
    DB_CLOSESTMT,
    DB_PREPARESTMT,
    DB_EXECUTESTMT,
    DB_DEFINESTMT,
    DB_FETCHSTMT,
    DB_BEGINTRAN,
    DB_COMMITTRAN,
    DB_ROLLBACKTRAN,
    DB_GETMESSAGE,
    DB_GETUPDATECOUNT,
    DB_GETLASTINSERTEDROWID,
    DB_READ,
    DB_WRITE,
};

// Result column types of dbDefineStmt.
constexpr unsigned int DB_TYPE_TEXT = 1;
constexpr unsigned int DB_TYPE_INT32 = 2;

// 1 loaded; -1 "Invalid parameter!" for a null table pointer or one already
// set (left untouched); 0 "Failed!" without memory; otherwise the loader's or
// the symbol lookup's result and text, with *table null again.
int dbLoad(stDbModule** table, const char* path, stP_RETURNINFO* info);
// Unloads the module, frees the table and nulls the pointer; the unloader's
// result, 1 when no module was loaded; -1 for a null pointer.
int dbUnLoad(stDbModule** table);

int dbGetVersion(stDbModule* table, char* buffer, unsigned int size);
int dbOpen(stDbModule* table, void** connection, const char* name, unsigned int nameLength, const char* user,
           unsigned int userLength, const char* password, unsigned int passwordLength,
           unsigned int databaseType);
int dbClose(stDbModule* table, void** connection);
int dbIsConnected(stDbModule* table, void* connection);
int dbOpenStmt(stDbModule* table, void* connection, void** statement);
int dbCloseStmt(stDbModule* table, void* connection, void** statement);
int dbPrepareStmt(stDbModule* table, void* connection, void* statement, const char* sql, unsigned int length);
int dbDefineStmt(stDbModule* table, void* connection, void* statement, unsigned int column, void* buffer,
                 unsigned int size, unsigned int type);
int dbExecuteStmt(stDbModule* table, void* connection, void* statement, const char* sql, unsigned int length);
int dbFetchStmt(stDbModule* table, void* connection, void* statement);
int dbBeginTran(stDbModule* table, void* connection);
int dbCommitTran(stDbModule* table, void* connection);
int dbRollbackTran(stDbModule* table, void* connection);
// Answers itself with 1, code 0 and a fixed text when the connection handle
// is 0 or the slot is empty.
int dbGetMessage(stDbModule* table, void* connection, void* statement, char* buffer, unsigned int size,
                 int* code);
int dbGetUpdateCount(stDbModule* table, void* connection, void* statement, unsigned int* count);
int dbGetLastInsertedRowId(stDbModule* table, void* connection, void* statement, unsigned long long* rowId);
int dbRead(stDbModule* table, void** connection, const char* connectionName);
int dbWrite(stDbModule* table, void** connection, const char* connectionName);
