#pragma once

#include "pstring.h"

class CApplicationIpc;
class CCipherHandler;
class CWebManager;

// What the administration script functions need from the daemon's
// application object besides CServerApplication: its shares, the central
// server client, the active cipher handler, metering and the audit import.
// Each getter may give null while that part has not started.
class CZavAdminSource
{
public:
    virtual ~CZavAdminSource() = default;

    virtual CApplicationIpc* GetAdminIpc() = 0;
    virtual CWebManager* GetAdminWebManager() = 0;
    virtual CCipherHandler* GetAdminCipherHandler() = 0;
    // Moves the counters into the metering totals and rewrites the metering
    // file. 1; -46 while metering has not started; the handler's failure.
    virtual int FetchMeteringCounters() = 0;
    // Hands the "loglist" of an XML audit file to the audit controller. 1,
    // or the failure with its message.
    virtual int AddLogsFromFile(const PString& path, PString& message) = 0;
    // The one folder from which "sendlog" takes files; empty when none is set.
    virtual PString GetLogImportFolder() = 0;
};
