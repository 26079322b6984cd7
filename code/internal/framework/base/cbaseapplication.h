#pragma once

#include <deque>

#include "cbasesubject.h"
#include "cbytebuffer.h"
#include "cconfigfile.h"
#include "cerror.h"
#include "cmutex.h"
#include "crequest.h"
#include "cresponse.h"
#include "pstring.h"

class CActionEvent;
class CBaseHandler;
class CBaseObject;

// The frame of the daemon: one object per process, reachable through
// GetApplicationObject. Owns the configuration, records the process and host
// identity, runs the start-up sequence and calls the hooks the concrete
// application fills in. As a subject it tells its observers (the logger
// among them) about its state mask: bit 1 low disk, bit 2 disk full.
class CBaseApplication : public CBaseSubject
{
public:
    static const unsigned int m_ui4StateLowDisk = 1;
    static const unsigned int m_ui4StateDiskFull = 2;

    CBaseApplication(const PString& versionNumber, const PString& applicationName,
                     const PString& serviceName);
    // Deletes the pid file this object wrote.
    ~CBaseApplication() override;

    // -1 for a null out pointer; 1 with the object, 0 when there is none.
    static int GetApplicationObject(CBaseApplication** application);
    CConfigFile* GetConfigFile() { return &m_clConfigFile; }

    // Start-up in a fixed order; 1 or the first failing step's result.
    int Initialize(const PString& workingDirectory);
    // Configures the output logger from the sections "logging" and
    // "diskspace"; 0 only without an output logger.
    int ConfigureLogger();
    // Logs the pid and writes "<service>.pid" (skipped silently when it
    // cannot be created). Always 1.
    int WritePidFile();

    // Set or clear state bits under the mutex, then notify the observers.
    int SetApplicationStateMask(unsigned int bits);
    int ClearApplicationStateMask(unsigned int bits);
    int GetApplicationState(unsigned int& mask);

    // Display name, "Version <number>" and the notice line, one per line.
    int GetVersionString(PString& version);
    PString GetVersionNumber();
    PString GetApplicationName();
    PString GetInstanceName();
    PString GetNodeUID();
    PString GetHostName();
    PString GetOSUser();
    PString GetIPAddress();
    unsigned long long GetProcessId() const { return m_ui8ProcessId; }
    // "1.2.3.4" gives "1.2"; a text with fewer than two pieces comes back whole.
    static PString GetMajorMinorVersion(const PString& version);

    virtual int OnPreInitialization(const PString& workingDirectory);
    virtual int OnInitialization() = 0;
    virtual int OnPostInitialization();
    virtual int InitializeApplication();
    // Starts the response: the request's header with the message id plus one
    // and the request's content type.
    virtual int OnServiceRequest(const CRequest& request, CResponse& response);
    virtual int OnActionEvent(const CActionEvent& event);
    virtual int OnServiceLogin(const PString& user, const std::deque<PString>& parameters,
                               CByteBuffer& session, CError& error);
    virtual int OnServiceLogout(CByteBuffer& session);
    virtual int Terminate() = 0;
    virtual int GetHandler(unsigned int id, CBaseHandler** handler);
    virtual int GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler);
    virtual int CreateMessageTranslator(unsigned int contentType, CBaseHandler** translator);
    virtual int Start();
    virtual int Stop();
    virtual int GetValue(const PString& key, PString& value);
    virtual int GetValue(const PString& key, void** value);
    virtual int GetValue(const PString& key, CBaseObject& value);
    virtual int SetValue(const PString& key, const PString& value);
    virtual int SetValue(const PString& key, const void* value);
    virtual int AddLog(unsigned int id, const PString& text);
    virtual int AddLog(unsigned int id, const PString& text, const PString& text2, const PString& text3);

protected:
    PString m_sVersionNumber;
    PString m_sApplicationName;
    PString m_sInstanceName;
    PString m_sServiceName;
    PString m_sNoticeLine;
    PString m_sHostName;
    PString m_sOSUser;
    PString m_sIPAddress;
    PString m_sNodeUID;
    CConfigFile m_clConfigFile;
    CMutex m_clMutex;
    unsigned long long m_ui8ProcessId;
    unsigned int m_ui4StateMask;

private:
    PString guarded(const PString& field);
    int changeStateMask(unsigned int set, unsigned int clear);
    // Socket layer, platform, host, user and address lines of the start-up.
    int logHostIdentity();

    // Absolute path of the pid file once written; only that file is deleted.
    PString m_sPidFilePath;
};

extern CBaseApplication* g_pclBaseApplication;
