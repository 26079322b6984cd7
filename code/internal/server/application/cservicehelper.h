#pragma once

#include <deque>

#include "cerror.h"
#include "clogevent.h"
#include "clogrecord.h"
#include "pstring.h"

class CBaseMessage;
class CConfigFile;
class CServiceManager;

// Stateless helper through which daemon code reaches the application: the
// share keys of the communication id, the share permissions and group, the
// server version, application values and deployment log entries. Every
// operation finds the process's application object; without one it
// answers that lookup's result (0) unless said otherwise.
class CServiceHelper
{
public:
    static const int kPolicyKeyBase = 781728;
    static const int kLogKeyBase = 865606;
    static const int kPolicyInfoKeyBase = 703396;
    static const int kCounterKeyBase = 703696;
    static const int kCodebookKeyBase = 789988;

    virtual ~CServiceHelper() = default;

    // [application] communicationid when it reads as a number 0 to 255, else 0.
    int GetCommunicationId() const;
    static int GetCommunicationId(const CConfigFile& config);
    // The share keys of this node; always 1.
    int GetZavCommunicationId(int& key) const;
    int GetZavLogCommunicationId(int& key) const;
    int GetZavPolicyInfoCommunicationId(int& key) const;
    int GetZavCounterCommunicationId(int& key) const;
    // Readers take one unit, writers all: 4000 on Linux. Always 1.
    int GetSemaphoreResources(int& units) const;
    static int GetSemaphoreResources(int platform, int& units);
    // 0660 unless [sharedmemory] worldreadable is explicitly "yes".
    unsigned short GetShmAccessPermissions() const;
    // The id of the group named by [sharedmemory] groupname, or -1.
    long long GetShmGIDFromGroupName() const;

    int GetValue(const PString& section, const PString& key, PString& value) const;
    int GetValue(const PString& key, PString& value);
    int SetValue(const PString& key, const PString& value);
    // The first three digits of the version number; "1.2.3.4" is 123.
    int GetServerVersion(int& version, CError& error);
    static int VersionFromText(const PString& versionNumber, int& version);
    // Audit events of the server through the application log handler
    // (handler 4): the handler's result, or the lookup's when there is no
    // handler (no audit pipeline, or one that keeps no events of its own).
    int SavePolicyLog(unsigned int code, const PString& policy, const PString& user, const PString& description,
                      const PString& userIp);
    int SaveLog(unsigned int operation, unsigned int code, const PString& dataElement, const PString& user,
                const PString& description, const PString& productId);
    int AddEvents(const std::deque<CLogEvent>& events);
    // Posts a deployment log entry (event 4); the application lookup's result.
    int AddDeployLog(eLogLevelTag level, const PString& text);
    // Runs a registered service in this thread: 1 when the call went
    // through (the service's own outcome is the response's status); -1
    // without a service manager; else the pack, service or unpack code.
    int ExcuteService(CServiceManager* manager, CBaseMessage& request, CBaseMessage& response);
};
