/*
 * Loads a database driver module at run time and forwards calls to it through a table of function
 * pointers. dbLoad fills the table: slot 0 takes the module's handle and the other slots its entry
 * points; dbUnLoad gives both back. Apart from dbGetMessage, the forwarding functions share one
 * pattern: -1 for a refused argument, 0 for an empty slot, otherwise the module's own result
 * unchanged. No locking is done here, so a table must not be unloaded while another thread is
 * calling through it.
 */
#include "dbinterface.h"

#include <cstdlib>
#include <cstring>

#include "creturncode.h"
#include "psystem.h"

namespace
{
// Lookup order; every one of them is required.
struct stEntryName
{
    // Index into the table where the address is stored; it comes from the row itself, not from the
    // row's position.
    eDbEntry slot;
    const char* name;
};
// Lookup stops at the first name the module does not export, so this order decides which missing
// one is reported.
constexpr stEntryName kLookup[] = {
    {DB_GETVERSION, "dbgetversion"},
    {DB_OPEN, "dbopen"},
    {DB_CLOSE, "dbclose"},
    {DB_ISCONNECTED, "dbisconnected"},
    {DB_PREPARESTMT, "dbpreparestmt"},
    {DB_EXECUTESTMT, "dbexecutestmt"},
    {DB_OPENSTMT, "dbopenstmt"},
    {DB_CLOSESTMT, "dbclosestmt"},
    {DB_DEFINESTMT, "dbdefinestmt"},
    {DB_FETCHSTMT, "dbfetchstmt"},
    {DB_BEGINTRAN, "dbbegintran"},
    {DB_COMMITTRAN, "dbcommittran"},
    {DB_ROLLBACKTRAN, "dbrollbacktran"},
    {DB_GETMESSAGE, "dbgetmessage"},
    {DB_GETUPDATECOUNT, "dbgetupdatecount"},
    {DB_GETLASTINSERTEDROWID, "dbgetlastinsertedrowid"},
    {DB_READ, "dbread"},
    {DB_WRITE, "dbwrite"},
};
static_assert(sizeof(kLookup) / sizeof(kLookup[0]) == 18, "one lookup per entry point");

// These signatures have to match the module's exported functions exactly. The lookup goes by name
// alone, so neither the compiler nor the loader would notice a difference.
typedef int (*fnGetVersion)(char*, unsigned);
// Name, user and password each travel as a pointer with its length, followed by the database type.
typedef int (*fnOpen)(void**, const char*, unsigned, const char*, unsigned, const char*, unsigned, unsigned);
typedef int (*fnHandleAddress)(void**);
typedef int (*fnConnection)(void*);
// Shared by opening and closing a statement; both take the address of the statement handle.
typedef int (*fnStatementAddress)(void*, void**);
// Shared by prepare and execute, which both receive the SQL text and its length.
typedef int (*fnSql)(void*, void*, const char*, unsigned);
typedef int (*fnDefine)(void*, void*, unsigned, void*, unsigned, unsigned);
typedef int (*fnStatement)(void*, void*);
typedef int (*fnMessage)(void*, void*, char*, unsigned, int*);
typedef int (*fnUpdateCount)(void*, void*, unsigned*);
typedef int (*fnRowId)(void*, void*, unsigned long long*);
typedef int (*fnReadWrite)(void**, const char*);

// Gives null for an empty slot. The table itself is not checked, so callers do that first. F must
// be the type that belongs to the slot, since the cast accepts any.
template <typename F> F entry(const stDbModule* table, eDbEntry slot)
{
    return reinterpret_cast<F>(table->m_pSlots[slot]);
}

void writeText(char* buffer, unsigned int size, const char* text)
{
    // One byte is kept for the closing zero: with size 10 at most 9 bytes are copied. The size
    // must be at least 1, because 0 would wrap around in the subtraction.
    const size_t n = strnlen(text, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}
} // namespace

int dbLoad(stDbModule** table, const char* path, stP_RETURNINFO* info)
{
    // The caller's pointer must be null on entry; otherwise a table that is already loaded would
    // be overwritten and its module lost.
    if (table == nullptr || *table != nullptr)
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Invalid parameter!", info->m_szMessage);
        }
        return RC_INVALID_PARAMETER;
    }
    *table = static_cast<stDbModule*>(std::calloc(1, sizeof(stDbModule)));
    // The zeroed memory matters beyond this check: a null slot 0 later tells dbUnLoad that no
    // module was loaded.
    if (*table == nullptr)
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Failed!", info->m_szMessage);
        }
        return RC_FAILED;
    }
    stP_RETURNINFO local{};
    // The caller may pass no info structure; the loading functions then write their message into
    // the local one.
    stP_RETURNINFO* message = info != nullptr ? info : &local;
    std::memset(message->m_szMessage, 0, sizeof(message->m_szMessage));

    int rc = P_loadLoadModule(&(*table)->m_pSlots[0], path, message);
    for (const stEntryName& e : kLookup)
    {
        if (rc != RC_SUCCESS)
        {
            break;
        }
        rc = P_getFuncAddress(&(*table)->m_pSlots[0], &(*table)->m_pSlots[e.slot], e.name, message);
    }
    if (rc != RC_SUCCESS)
    {
        // Also covers a module that loaded but lacks an entry point. The unload uses its own info
        // structure and its result is dropped, so the caller gets the code and message of the step
        // that failed, and a null table pointer.
        dbUnLoad(table);
    }
    return rc;
}

int dbUnLoad(stDbModule** table)
{
    if (table == nullptr || *table == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = RC_SUCCESS;
    // Empty when dbLoad could not load the module; then there is just the memory to free.
    if ((*table)->m_pSlots[0] != nullptr)
    {
        stP_RETURNINFO info{};
        rc = P_unloadLoadModule(&(*table)->m_pSlots[0], &info);
    }
    // The table is freed and the pointer cleared even if the module could not be unloaded; the
    // result still reports that failure, but the call cannot be repeated.
    std::free(*table);
    *table = nullptr;
    return rc;
}

int dbGetVersion(stDbModule* table, char* buffer, unsigned int size)
{
    // A size of 0 is refused, so the module has room for at least one byte.
    if (table == nullptr || buffer == nullptr || size == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    fnGetVersion f = entry<fnGetVersion>(table, DB_GETVERSION);
    return f == nullptr ? RC_FAILED : f(buffer, size);
}

int dbOpen(stDbModule* table, void** connection, const char* name, unsigned int nameLength, const char* user,
           unsigned int userLength, const char* password, unsigned int passwordLength,
           unsigned int databaseType)
{
    // Pointers are checked, lengths are not: an empty user or password passes as long as its
    // pointer is not null.
    if (table == nullptr || connection == nullptr || name == nullptr || user == nullptr ||
        password == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnOpen f = entry<fnOpen>(table, DB_OPEN);
    return f == nullptr
               ? RC_FAILED
               : f(connection, name, nameLength, user, userLength, password, passwordLength, databaseType);
}

int dbClose(stDbModule* table, void** connection)
{
    // Checks the address of the handle, not the handle; a null connection behind it is passed on
    // to the module.
    if (table == nullptr || connection == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnHandleAddress f = entry<fnHandleAddress>(table, DB_CLOSE);
    return f == nullptr ? RC_FAILED : f(connection);
}

int dbIsConnected(stDbModule* table, void* connection)
{
    // Unlike in the statement functions, a null connection is not refused here; the module gives
    // the answer.
    if (table == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnConnection f = entry<fnConnection>(table, DB_ISCONNECTED);
    return f == nullptr ? RC_FAILED : f(connection);
}

int dbOpenStmt(stDbModule* table, void* connection, void** statement)
{
    if (table == nullptr || connection == nullptr || statement == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnStatementAddress f = entry<fnStatementAddress>(table, DB_OPENSTMT);
    return f == nullptr ? RC_FAILED : f(connection, statement);
}

int dbCloseStmt(stDbModule* table, void* connection, void** statement)
{
    // As in dbClose, a statement handle that is itself null still reaches the module.
    if (table == nullptr || connection == nullptr || statement == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnStatementAddress f = entry<fnStatementAddress>(table, DB_CLOSESTMT);
    return f == nullptr ? RC_FAILED : f(connection, statement);
}

int dbPrepareStmt(stDbModule* table, void* connection, void* statement, const char* sql, unsigned int length)
{
    if (table == nullptr || connection == nullptr || statement == nullptr || sql == nullptr || length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    fnSql f = entry<fnSql>(table, DB_PREPARESTMT);
    return f == nullptr ? RC_FAILED : f(connection, statement, sql, length);
}

int dbDefineStmt(stDbModule* table, void* connection, void* statement, unsigned int column, void* buffer,
                 unsigned int size, unsigned int type)
{
    // Size 0 and type 0 are refused, but the column number goes through unchecked; the statement
    // builders number their columns from 1. The module gets the buffer's address, so the buffer
    // has to outlive the fetches that fill it.
    if (table == nullptr || connection == nullptr || statement == nullptr || buffer == nullptr || size == 0 ||
        type == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    fnDefine f = entry<fnDefine>(table, DB_DEFINESTMT);
    return f == nullptr ? RC_FAILED : f(connection, statement, column, buffer, size, type);
}

int dbExecuteStmt(stDbModule* table, void* connection, void* statement, const char* sql, unsigned int length)
{
    // The SQL text is required here as well, even for a statement that was prepared with it
    // before.
    if (table == nullptr || connection == nullptr || statement == nullptr || sql == nullptr || length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    fnSql f = entry<fnSql>(table, DB_EXECUTESTMT);
    return f == nullptr ? RC_FAILED : f(connection, statement, sql, length);
}

int dbFetchStmt(stDbModule* table, void* connection, void* statement)
{
    if (table == nullptr || connection == nullptr || statement == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnStatement f = entry<fnStatement>(table, DB_FETCHSTMT);
    return f == nullptr ? RC_FAILED : f(connection, statement);
}

namespace
{
// Common path of begin, commit and rollback, which differ in nothing but the slot.
int transaction(stDbModule* table, void* connection, eDbEntry slot)
{
    if (table == nullptr || connection == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnConnection f = entry<fnConnection>(table, slot);
    return f == nullptr ? RC_FAILED : f(connection);
}
} // namespace

int dbBeginTran(stDbModule* table, void* connection)
{
    return transaction(table, connection, DB_BEGINTRAN);
}

int dbCommitTran(stDbModule* table, void* connection)
{
    return transaction(table, connection, DB_COMMITTRAN);
}

int dbRollbackTran(stDbModule* table, void* connection)
{
    return transaction(table, connection, DB_ROLLBACKTRAN);
}

int dbGetMessage(stDbModule* table, void* connection, void* statement, char* buffer, unsigned int size,
                 int* code)
{
    // The size check also protects writeText, which needs room for the closing zero.
    if (table == nullptr || buffer == nullptr || size == 0 || code == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Without a connection there is nothing to ask the module. A fixed text with code 0 is
    // returned as success, so an error report still has something to show.
    if (connection == nullptr)
    {
        writeText(buffer, size, "Could not get database message, no connection exists!");
        *code = 0;
        return RC_SUCCESS;
    }
    fnMessage f = entry<fnMessage>(table, DB_GETMESSAGE);
    if (f == nullptr)
    {
        writeText(buffer, size, "Could not get database message, no handle to database provider!");
        *code = 0;
        return RC_SUCCESS;
    }
    // The statement may be null here, which allows asking for a message when no statement could be
    // opened.
    return f(connection, statement, buffer, size, code);
}

int dbGetUpdateCount(stDbModule* table, void* connection, void* statement, unsigned int* count)
{
    // The statement is not checked and reaches the module as it is; the same holds for
    // dbGetLastInsertedRowId.
    if (table == nullptr || connection == nullptr || count == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnUpdateCount f = entry<fnUpdateCount>(table, DB_GETUPDATECOUNT);
    return f == nullptr ? RC_FAILED : f(connection, statement, count);
}

int dbGetLastInsertedRowId(stDbModule* table, void* connection, void* statement, unsigned long long* rowId)
{
    if (table == nullptr || connection == nullptr || rowId == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnRowId f = entry<fnRowId>(table, DB_GETLASTINSERTEDROWID);
    return f == nullptr ? RC_FAILED : f(connection, statement, rowId);
}

namespace
{
// Common path of dbRead and dbWrite. Like dbOpen, they take the address of the connection handle
// together with a name, so they do not require an open connection; the name is passed without a
// length and must end with a zero byte.
int readWrite(stDbModule* table, void** connection, const char* connectionName, eDbEntry slot)
{
    if (table == nullptr || connection == nullptr || connectionName == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    fnReadWrite f = entry<fnReadWrite>(table, slot);
    return f == nullptr ? RC_FAILED : f(connection, connectionName);
}
} // namespace

int dbRead(stDbModule* table, void** connection, const char* connectionName)
{
    return readWrite(table, connection, connectionName, DB_READ);
}

int dbWrite(stDbModule* table, void** connection, const char* connectionName)
{
    return readWrite(table, connection, connectionName, DB_WRITE);
}
