#pragma once

#include "cbasehandler.h"
#include "cbasesql.h"
#include "cconnection.h"
#include "cstatement.h"
#include "dbinterface.h"
#include "pstring.h"

class CDBPoolVector;

// One configured database: the loaded driver module, connections opened
// with a fixed retry rule, an idle-connection pool (not for SQLite), the
// statement and transaction calls, and the database's last message. Shared
// by every thread that borrows it; each connection is used by one thread at
// a time. The password is kept in memory only, never logged, and wiped with
// the handler.
class CDatabaseHandler : public CBaseHandler
{
public:
    // For SQLite (type 4) the pool time is forced to 0; any other pool time
    // but 0 starts the pool (remove time = pool time seconds, sweep every
    // pool time x 200 ms).
    CDatabaseHandler(const PString& name, unsigned int type, const PString& modulePath,
                     const PString& connectionName, const PString& tableOwner, const PString& user,
                     const PString& password, unsigned int inMemory, unsigned int retryConnect,
                     unsigned int poolTime);
    CDatabaseHandler(const CDatabaseHandler&) = delete;
    CDatabaseHandler& operator=(const CDatabaseHandler&) = delete;
    ~CDatabaseHandler() override;

    // dbLoad of the module path; on failure the error (class 1200) holds the
    // loader's text.
    int Load();
    // Closes the pool's idle connections and stops its thread, then unloads
    // the module; the unload result, 1 when nothing was loaded.
    int UnLoad();
    // Stops the pool thread and closes the idle connections; 1 without pool.
    int Terminate() override;

    // An idle connection when the pool has one, else a new one.
    int Connect(CConnection& connection);
    // "dbopen" with up to retry-count further attempts, each after a
    // "dbclose" and followed by the retry pause; the last "dbopen" result.
    int ConnectNoPool(CConnection& connection);
    int Disconnect(CConnection& connection) { return Disconnect(connection, 0); }
    // Pools a live connection when there is a pool and close is 0; closes it
    // otherwise.
    int Disconnect(CConnection& connection, unsigned char close);
    // "dbclose"; 0 when no module is loaded.
    int DisconnectNoPool(CConnection& connection);

    int BeginTran(const CConnection& connection);
    int CommitTran(const CConnection& connection);
    int RollbackTran(const CConnection& connection);

    int OpenStmt(const CConnection& connection, CStatement& statement);
    int CloseStmt(const CConnection& connection, CStatement& statement);
    int PrepareStmt(const CConnection& connection, const CStatement& statement, const PString& sql);
    int ExecuteStmt(const CConnection& connection, const CStatement& statement, const PString& sql);
    int DefineStmt(const CConnection& connection, const CStatement& statement, unsigned int column,
                   void* buffer, unsigned int size, unsigned int type);
    int FetchStmt(const CConnection& connection, const CStatement& statement);
    int GetUpdateCount(const CConnection& connection, const CStatement& statement, unsigned int* count);
    int GetLastInsertedRowId(const CConnection& connection, const CStatement& statement,
                             unsigned long long* rowId);
    int Read(CConnection& connection);
    int Write(CConnection& connection);

    // The builder's text, prepared, its bound columns defined in rising
    // order, executed: on 1 the builder's buffers hold the first row; -8 no
    // row; otherwise the failing step's result (the statement stays open).
    int ExecuteStmt(const CConnection& connection, const CStatement& statement, CBaseSql& sql);

    // The database's last message (logged at WARNING, the password masked)
    // and its native code; the module's result.
    int GetDBMessage(const CConnection& connection, const CStatement& statement, PString& text, int* code);
    int GetVersion(PString& version);

    int GetName(PString& name) const;
    int GetDatabaseType(unsigned int& type) const;
    PString GetConnectionName() const { return m_sConnectionName; }
    PString GetTableOwner() const { return m_sTableOwner; }
    unsigned int GetRetryConnect() const { return m_ui4RetryConnect; }
    // The pool, null when there is none.
    CDBPoolVector* GetPool() const { return m_pclPool; }

    // Pause after each repeated connection attempt (3000 ms).
    void SetRetryPause(unsigned int milliseconds) { m_ui4RetryPauseMs = milliseconds; }

private:
    unsigned int m_ui4Type;
    PString m_sName;
    PString m_sModulePath;
    PString m_sConnectionName;
    PString m_sTableOwner;
    PString m_sUser;
    PString m_sPassword;
    stDbModule* m_pModule = nullptr;
    unsigned int m_ui4PoolTime;
    unsigned int m_ui4RetryConnect;
    unsigned int m_ui4InMemory;
    CDBPoolVector* m_pclPool = nullptr;
    unsigned int m_ui4RetryPauseMs = 3000;
};
