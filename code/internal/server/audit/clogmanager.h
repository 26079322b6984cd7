/*
 * Builds and tears down the chain that carries audit records from a shared memory segment or the
 * application to a log controller. The Create calls for the share reader and the application
 * handler take the controller as an argument, so it has to exist before them. At the end the order
 * turns round: readers stop while the controllers still run, since a stopping CLogShmHandler makes
 * its last passes through its controller.
 */
#pragma once

#include <map>

#include "cbasemanager.h"
#include "cbaseobserver.h"
#include "cmutex.h"
#include "pstring.h"

class CBaseApplication;
class CBaseHandler;
class CBaseProtocol;
class CCommunicationHandler;
class CCommunicationInterface;
class CConfigFile;
class CCryptographyManager;
class CKeyDownloader;
class CLogController;
class CLogHandler;
class CSemaphore;
class CSendLog;

// Creates, owns and stops the log handlers and files each under its name:
// "logcontroller", "logcontrollerelf", "logapphandler", "logshmhandler" or
// "shmtofilehandler", "logmruhandler". Follows the application's state and
// passes it to every handler as its log state.
class CLogManager : public CBaseManager, public CBaseObserver
{
public:
    explicit CLogManager(CBaseApplication* application);
    // The map holds raw pointers to owned handlers; a copy would give each handler two owners.
    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;
    ~CLogManager() override;

    int Initialize() { return 1; }
    int Terminate() override;
    // The readers stop first, so that the controllers store what they hand
    // on; then every other handler in name order.
    int TerminateHandlers();
    int RemoveHandlers();
    int Update(const CBaseSubject* subject) override;
    // Hands out the manager's own pointer, so the caller must not delete it.
    int GetLogHandler(const PString& name, CBaseHandler** handler);
    bool HasHandler(const PString& name);

    // timeToLive, maxNodes and overrideMode configure the reader's duplicate filter.
    // CLogShmHandler keeps controller and semaphore without deleting them, so both must outlive
    // it; with a null controller it removes records from the share unstored.
    int CreateLogShmHandler(CCommunicationInterface* transport, CBaseProtocol* protocol,
                            CLogHandler* controller, CSemaphore* semaphore, unsigned int timeToLive,
                            unsigned int maxNodes, unsigned char overrideMode, const PString& version,
                            const PString& applicationName);
    int CreateShmToVoidHandler(CCommunicationInterface* transport, CBaseProtocol* protocol,
                               CSemaphore* semaphore);
    int CreateLogController(PString& workingDir, const PString& serviceName,
                            CCommunicationHandler* connection, CCryptographyManager* cryptoManager,
                            unsigned int pollSeconds, unsigned int batchSize, unsigned int resendMs,
                            unsigned int maxFileSize, unsigned int sendAudits, unsigned int idleTimeout);
    int CreateLogControllerElf(PString& workingDir, const PString& serviceName,
                               CCommunicationHandler* connection, CCryptographyManager* cryptoManager,
                               unsigned int pollSeconds, unsigned int batchSize, unsigned int resendMs,
                               unsigned int maxFileSize, unsigned int sendAudits, unsigned int idleTimeout,
                               CKeyDownloader* webManager);
    int CreateLogAppHandler(CLogHandler* controller, const PString& version, const PString& applicationName);
    // A CLogShmHandler builds its own filter and does not consult one filed here.
    int CreateMruHandler(const CConfigFile& config);

    // Where readers keep what they cannot hand on (default ".").
    void SetErrorDirectory(const PString& directory) { m_sErrorDirectory = directory; }

private:
    int File(const PString& name, CLogHandler* handler, bool threaded);
    int MakeConnection(CCommunicationInterface* transport, CBaseProtocol* protocol,
                       CCommunicationHandler*& out);
    // A CLogShmHandler deletes its connection in its destructor, so once it is constructed nothing
    // else may.
    int StartReader(CLogHandler* reader, CCommunicationHandler* connection, const PString& name);
    int StartController(CLogController* controller, CSendLog* sender, CCommunicationHandler* connection,
                        int initialized, const PString& name);
    int StartThreaded(CLogHandler* handler, const PString& name);

    CBaseApplication* m_pclApplication;
    // One handler per name. In key order "logcontroller" comes before "logshmhandler", so a plain
    // walk would stop the controller under a running reader.
    std::map<PString, CLogHandler*> m_handlers;
    CMutex m_clMutex;
    PString m_sErrorDirectory;
};
