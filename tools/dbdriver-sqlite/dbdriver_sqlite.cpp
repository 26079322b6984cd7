// Database driver module over SQLite. Every entry point returns 1 on success;
// "dbexecutestmt" and "dbfetchstmt" return -8 when the query has no (more)
// rows. A connection is used by one thread at a time, but different
// connections run in parallel and may be closed by another thread.

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// Wraps SQLite in C entry points that pass connections and statements as untyped handles. A query
// runs through dbopenstmt, dbpreparestmt, dbdefinestmt for each wanted column, dbexecutestmt,
// dbfetchstmt for further rows and finally dbclosestmt. Rows reach the caller only through the
// bound buffers, which step fills for both execute and fetch. Errors from SQLite are stored in the
// connection, where dbgetmessage picks them up. A statement does not remember its connection, so
// each call must pass the one it was prepared on.
#define ZAV_DB_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr int kSuccess = 1;
constexpr int kFailed = 0;
constexpr int kInvalid = -1;
constexpr int kNoRow = -8;
constexpr int kRefused = -10;
constexpr int kTooSmall = -16;

constexpr unsigned kTypeText = 1;
constexpr unsigned kTypeInt32 = 2;

// Waits for a lock held by another connection are bounded.
constexpr int kBusyTimeoutMs = 5000;

// The buffer belongs to the caller and is written again on each row. It must stay valid until the
// column is bound to another buffer, the statement is prepared again or it is closed.
struct stDefine
{
    unsigned column;
    void* buffer;
    unsigned size;
    unsigned type;
};

// The message and code stay until the next recorded failure; a successful call does not clear
// them. They are therefore meaningful only right after a call that failed.
struct stConnection
{
    sqlite3* db = nullptr;
    std::string message;
    int code = 0;
};

// The SQL text is kept so that dbexecutestmt can compare it with the text it is given. A null stmt
// means that nothing is prepared.
struct stStatement
{
    sqlite3_stmt* stmt = nullptr;
    std::string sql;
    std::vector<stDefine> defines;
};

// Returns rc unchanged, so a caller can record the failure and return in one statement. rc is the
// driver's own result, while code is the SQLite code, or 0 when the driver itself refused.
int fail(stConnection* connection, int rc, const std::string& text, int code)
{
    if (connection != nullptr)
    {
        connection->message = text;
        connection->code = code;
    }
    return rc;
}

// SQLite keeps only the state of the latest call on a connection, so this must run before any
// other SQLite call on it. The connection must not be null here.
int failSqlite(stConnection* connection, int rc)
{
    const int code = sqlite3_extended_errcode(connection->db);
    return fail(connection, rc, sqlite3_errmsg(connection->db), code);
}

#ifdef ZAV_DBDRIVER_TEST_HOOKS
// Test builds count the calls and can make opens fail.
std::atomic<int> g_opens{0};
// Also counts a dbclose whose handle is already null, but not one that gets a null pointer to the
// handle.
std::atomic<int> g_closes{0};
// The number of coming dbopen calls that will fail. dbread and dbwrite do not look at it.
std::atomic<int> g_failOpens{0};
#endif

// Writes one column of the current row into its bound buffer.
void fillDefine(sqlite3_stmt* stmt, const stDefine& define)
{
    // Callers count columns from 1 and SQLite from 0. Binding column 3 of a query with two columns
    // gives index 2, which is out of range, so that buffer is left as it was.
    const int index = static_cast<int>(define.column) - 1;
    if (index < 0 || index >= sqlite3_column_count(stmt))
    {
        return;
    }
    if (define.type == kTypeInt32)
    {
        if (define.size >= sizeof(int))
        {
            const int value = sqlite3_column_int(stmt, index);
            // Copying bytes puts no alignment demand on the caller's buffer. A NULL column arrives
            // as 0.
            std::memcpy(define.buffer, &value, sizeof(int));
        }
        return;
    }
    char* out = static_cast<char*>(define.buffer);
    // The text must be fetched before its length, because this call may convert the value and
    // sqlite3_column_bytes then gives the size of the converted form.
    const unsigned char* text = sqlite3_column_text(stmt, index);
    size_t n = 0;
    if (text != nullptr)
    {
        n = static_cast<size_t>(sqlite3_column_bytes(stmt, index));
        // One byte is kept for the terminator: "hello" in a buffer of 4 becomes "hel" and a zero.
        // dbdefinestmt refuses size 0, so the subtraction cannot wrap.
        if (n > define.size - 1)
        {
            n = define.size - 1;
        }
        std::memcpy(out, text, n);
    }
    // Zeroing the whole rest ends the text and removes what a longer value of an earlier row left
    // behind. A NULL column becomes an empty text.
    std::memset(out + n, 0, define.size - n);
}

// One step of the statement; on a row every bound buffer is filled.
int step(stConnection* connection, stStatement* statement)
{
    const int rc = sqlite3_step(statement->stmt);
    if (rc == SQLITE_ROW)
    {
        for (const stDefine& define : statement->defines)
        {
            fillDefine(statement->stmt, define);
        }
        return kSuccess;
    }
    if (rc == SQLITE_DONE)
    {
        // A statement without result columns (insert, update, DDL) has done
        // its work; a query that yields nothing has no row.
        if (sqlite3_column_count(statement->stmt) == 0)
        {
            return kSuccess;
        }
        // Running out of rows is recorded like a failure, with code 0, so it replaces an earlier
        // message.
        return fail(connection, kNoRow, "No row", 0);
    }
    return failSqlite(connection, kFailed);
}

// Runs a fixed text without a statement handle. If SQLite refuses it, such as a BEGIN inside an
// open transaction, the reason is kept in the connection.
int runSimple(void* connection, const char* sql)
{
    stConnection* c = static_cast<stConnection*>(connection);
    if (c == nullptr || c->db == nullptr)
    {
        return kInvalid;
    }
    if (sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        return failSqlite(c, kFailed);
    }
    return kSuccess;
}

int openNamed(void** connection, const char* name, int flags)
{
    stConnection* c = new stConnection;
    // The URI flag lets a name starting with "file:" carry options, and the full mutex makes
    // SQLite serialise calls on this connection. SQLite can hand back a handle even when opening
    // fails, which is why the failure branch closes it.
    const int rc = sqlite3_open_v2(name, &c->db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK)
    {
        // Nothing is left for the caller to close after a failed open.
        sqlite3_close_v2(c->db);
        delete c;
        *connection = nullptr;
        return kRefused;
    }
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    // Extended codes refine the errors only; SQLITE_OK, SQLITE_ROW and SQLITE_DONE keep their
    // values, so the comparisons in step still hold.
    sqlite3_extended_result_codes(c->db, 1);
    *connection = c;
    return kSuccess;
}
} // namespace

ZAV_DB_EXPORT int dbgetversion(char* buffer, unsigned size)
{
    if (buffer == nullptr || size == 0)
    {
        return kInvalid;
    }
    const std::string text = std::string("zav SQLite driver 1.0, SQLite ") + sqlite3_libversion();
    // The length leaves out the terminator, so a text of 40 characters needs a size of 41. A short
    // buffer is refused, not filled with a cut text.
    if (text.size() >= size)
    {
        return kTooSmall;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kSuccess;
}

// The user and password are not used: SQLite has no credentials.
ZAV_DB_EXPORT int dbopen(void** connection, const char* name, unsigned nameLength, const char*, unsigned,
                         const char*, unsigned, unsigned)
{
    if (connection == nullptr || name == nullptr || nameLength == 0)
    {
        return kInvalid;
    }
#ifdef ZAV_DBDRIVER_TEST_HOOKS
    ++g_opens;
    if (g_failOpens.load() > 0)
    {
        // Each refused open uses up one of the failures that were asked for.
        --g_failOpens;
        *connection = nullptr;
        return kRefused;
    }
#endif
    // The name may come without a terminator. It ends at the first zero byte or after nameLength
    // bytes, and the copy supplies the terminator that SQLite needs.
    const std::string path(name, strnlen(name, nameLength));
    return openNamed(connection, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

ZAV_DB_EXPORT int dbclose(void** connection)
{
    if (connection == nullptr)
    {
        return kInvalid;
    }
#ifdef ZAV_DBDRIVER_TEST_HOOKS
    ++g_closes;
#endif
    stConnection* c = static_cast<stConnection*>(*connection);
    if (c == nullptr)
    {
        return kSuccess;
    }
    // Deferred close: statements the caller forgot are finalised with it.
    sqlite3_close_v2(c->db);
    delete c;
    *connection = nullptr;
    return kSuccess;
}

ZAV_DB_EXPORT int dbisconnected(void* connection)
{
    const stConnection* c = static_cast<const stConnection*>(connection);
    if (c == nullptr || c->db == nullptr)
    {
        return kFailed;
    }
    return kSuccess;
}

// Only creates an empty holder; no SQL is involved until dbpreparestmt. The caller must release it
// with dbclosestmt.
ZAV_DB_EXPORT int dbopenstmt(void* connection, void** statement)
{
    if (connection == nullptr || statement == nullptr)
    {
        return kInvalid;
    }
    *statement = new stStatement;
    return kSuccess;
}

ZAV_DB_EXPORT int dbclosestmt(void* connection, void** statement)
{
    if (connection == nullptr || statement == nullptr)
    {
        return kInvalid;
    }
    stStatement* s = static_cast<stStatement*>(*statement);
    if (s != nullptr)
    {
        // Finalising null does nothing, so a statement that was never prepared can be closed too.
        // The result is ignored because it only repeats the error of the last step.
        sqlite3_finalize(s->stmt);
        delete s;
        *statement = nullptr;
    }
    return kSuccess;
}

// One text is one statement: a text that carries further statements behind
// the first is refused, so no appended text can run.
ZAV_DB_EXPORT int dbpreparestmt(void* connection, void* statement, const char* sql, unsigned length)
{
    stConnection* c = static_cast<stConnection*>(connection);
    stStatement* s = static_cast<stStatement*>(statement);
    if (c == nullptr || c->db == nullptr || s == nullptr || sql == nullptr || length == 0)
    {
        return kInvalid;
    }
    // A handle can be prepared again. The old statement goes first, and the null pointer makes
    // dbexecutestmt and dbfetchstmt refuse the handle if the new text fails.
    sqlite3_finalize(s->stmt);
    s->stmt = nullptr;
    // Old bindings belong to the old columns. Columns must therefore be bound after preparing, not
    // before.
    s->defines.clear();
    s->sql.assign(sql, strnlen(sql, length));
    const char* tail = nullptr;
    // The length includes the terminator, which spares SQLite a copy of the text. The tail pointer
    // points into s->sql, so that string must not change before the loop below is done.
    if (sqlite3_prepare_v2(c->db, s->sql.c_str(), static_cast<int>(s->sql.size()) + 1, &s->stmt, &tail) !=
        SQLITE_OK)
    {
        return failSqlite(c, kFailed);
    }
    // SQLite reports success without a statement for a text that is blank or holds only a comment.
    if (s->stmt == nullptr)
    {
        return fail(c, kFailed, "Empty SQL text", 0);
    }
    // "SELECT 1; " passes, since only a blank follows the first statement. "SELECT 1; SELECT 2"
    // stops at the second 'S' and is refused, and so is a comment after the semicolon.
    for (; tail != nullptr && *tail != 0; ++tail)
    {
        if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';')
        {
            sqlite3_finalize(s->stmt);
            s->stmt = nullptr;
            return fail(c, kInvalid, "Only one SQL statement per text is accepted", 0);
        }
    }
    return kSuccess;
}

ZAV_DB_EXPORT int dbexecutestmt(void* connection, void* statement, const char* sql, unsigned length)
{
    stConnection* c = static_cast<stConnection*>(connection);
    stStatement* s = static_cast<stStatement*>(statement);
    if (c == nullptr || c->db == nullptr || s == nullptr || sql == nullptr || length == 0)
    {
        return kInvalid;
    }
    if (s->stmt == nullptr)
    {
        return fail(c, kInvalid, "Statement not prepared", 0);
    }
    // The text must match the prepared one byte for byte; it is only compared here, and what runs
    // is the prepared statement.
    if (s->sql.compare(0, std::string::npos, sql, strnlen(sql, length)) != 0)
    {
        return fail(c, kInvalid, "SQL text differs from the prepared one", 0);
    }
    // Rewinds the statement so that it can run again from the start. The result is ignored because
    // it only repeats the error of the previous run.
    sqlite3_reset(s->stmt);
    // For a query this already puts the first row into the buffers, so the first dbfetchstmt
    // delivers the second row.
    return step(c, s);
}

ZAV_DB_EXPORT int dbdefinestmt(void* connection, void* statement, unsigned column, void* buffer,
                               unsigned size, unsigned type)
{
    stConnection* c = static_cast<stConnection*>(connection);
    stStatement* s = static_cast<stStatement*>(statement);
    if (c == nullptr || s == nullptr || buffer == nullptr || size == 0 || column == 0)
    {
        return kInvalid;
    }
    if (type != kTypeText && type != kTypeInt32)
    {
        return fail(c, kInvalid, "Unsupported column type", 0);
    }
    if (type == kTypeInt32 && size < sizeof(int))
    {
        return fail(c, kTooSmall, "Integer column needs 4 bytes", 0);
    }
    // Binding a column again replaces its old buffer, so there is at most one entry per column.
    // The column number is not checked against the query here; fillDefine skips one that does not
    // exist.
    for (stDefine& define : s->defines)
    {
        if (define.column == column)
        {
            define = stDefine{column, buffer, size, type};
            return kSuccess;
        }
    }
    s->defines.push_back(stDefine{column, buffer, size, type});
    return kSuccess;
}

ZAV_DB_EXPORT int dbfetchstmt(void* connection, void* statement)
{
    stConnection* c = static_cast<stConnection*>(connection);
    stStatement* s = static_cast<stStatement*>(statement);
    if (c == nullptr || s == nullptr)
    {
        return kInvalid;
    }
    if (s->stmt == nullptr)
    {
        return fail(c, kInvalid, "Statement not prepared", 0);
    }
    // Goes on from the current row without a reset, unlike dbexecutestmt.
    return step(c, s);
}

// A plain BEGIN takes no lock in SQLite. The first read or write does, so waiting for another
// connection shows up there and not here.
ZAV_DB_EXPORT int dbbegintran(void* connection)
{
    return runSimple(connection, "BEGIN");
}

ZAV_DB_EXPORT int dbcommittran(void* connection)
{
    return runSimple(connection, "COMMIT");
}

ZAV_DB_EXPORT int dbrollbacktran(void* connection)
{
    return runSimple(connection, "ROLLBACK");
}

// The message of the connection's last failure and the SQLite result code.
ZAV_DB_EXPORT int dbgetmessage(void* connection, void*, char* buffer, unsigned size, int* code)
{
    if (buffer == nullptr || size == 0 || code == nullptr)
    {
        return kInvalid;
    }
    const stConnection* c = static_cast<const stConnection*>(connection);
    // A null connection is answered with this text and code 0 and still counts as success. That
    // covers a failed open, which leaves a null handle.
    std::string text = "No connection";
    *code = 0;
    if (c != nullptr)
    {
        text = c->message.empty() ? std::string("No database error") : c->message;
        *code = c->code;
    }
    // Keeps room for the terminator: with size 8 the text "No connection" is cut to "No conn".
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return kSuccess;
}

// SQLite reports the rows of the latest completed insert, update or delete on the connection. A
// query in between does not reset the number.
ZAV_DB_EXPORT int dbgetupdatecount(void* connection, void*, unsigned* count)
{
    stConnection* c = static_cast<stConnection*>(connection);
    if (c == nullptr || c->db == nullptr || count == nullptr)
    {
        return kInvalid;
    }
    *count = static_cast<unsigned>(sqlite3_changes(c->db));
    return kSuccess;
}

// Gives 0 while no row has been inserted on this connection. Row ids are signed in SQLite, so -1
// would arrive as 18446744073709551615.
ZAV_DB_EXPORT int dbgetlastinsertedrowid(void* connection, void*, unsigned long long* rowId)
{
    stConnection* c = static_cast<stConnection*>(connection);
    if (c == nullptr || c->db == nullptr || rowId == nullptr)
    {
        return kInvalid;
    }
    *rowId = static_cast<unsigned long long>(sqlite3_last_insert_rowid(c->db));
    return kSuccess;
}

// "dbread" and "dbwrite" make sure the handle names an open connection of
// the named database, read-only or writable; an open handle is kept.
ZAV_DB_EXPORT int dbread(void** connection, const char* connectionName)
{
    if (connection == nullptr || connectionName == nullptr || *connectionName == 0)
    {
        return kInvalid;
    }
    if (*connection != nullptr)
    {
        return kSuccess;
    }
    // Without the create flag a missing database file is an error here, whereas dbwrite creates
    // it.
    return openNamed(connection, connectionName, SQLITE_OPEN_READONLY);
}

#ifndef ZAV_DBDRIVER_OMIT_DBWRITE
ZAV_DB_EXPORT int dbwrite(void** connection, const char* connectionName)
{
    if (connection == nullptr || connectionName == nullptr || *connectionName == 0)
    {
        return kInvalid;
    }
    if (*connection != nullptr)
    {
        return kSuccess;
    }
    return openNamed(connection, connectionName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}
#endif

#ifdef ZAV_DBDRIVER_TEST_HOOKS
// Includes the opens that were made to fail, but not those done through dbread or dbwrite.
ZAV_DB_EXPORT int zavtest_opens()
{
    return g_opens.load();
}

ZAV_DB_EXPORT int zavtest_closes()
{
    return g_closes.load();
}

// With failOpens 2 the next two dbopen calls return -10 and the third one really opens.
ZAV_DB_EXPORT void zavtest_reset(int failOpens)
{
    g_opens = 0;
    g_closes = 0;
    g_failOpens = failOpens;
}
#endif
