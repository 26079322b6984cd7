/*
 * Builds, files and tears down the log handlers of an application. A Create method makes one
 * handler, gives it its parts, starts its thread if it has one and files it in m_handlers under a
 * fixed name; from then on the map owns it. The names matter beyond lookup, because shutdown picks
 * the readers out by name. A controller has to exist before the reader or application handler that
 * is given a pointer to it, and has to be deleted after them. One mutex guards the map.
 */
#include "clogmanager.h"

#include <cstring>
#include <new>
#include <vector>

#include "cbaseapplication.h"
#include "cbaseprotocol.h"
#include "ccipherhandler.h"
#include "ccommunicationhandler.h"
#include "ccommunicationinterface.h"
#include "cconfigfile.h"
#include "ccryptographymanager.h"
#include "clogapphandler.h"
#include "clogcontroller.h"
#include "clogcontrollerelf.h"
#include "clogmruhandler.h"
#include "clogshmhandler.h"
#include "cmutexguard.h"
#include "csendlog.h"
#include "cshmtovoidhandler.h"
#include "cstandalonecontroller.h"
#include "pzavlog.h"

CLogManager::CLogManager(CBaseApplication* application)
    : m_pclApplication(application), m_sErrorDirectory(".")
{
    m_clMutex.Create();
}

// Both calls lock the mutex, so it is destroyed last. After an earlier Terminate the map is empty
// and they find nothing to do.
CLogManager::~CLogManager()
{
    TerminateHandlers();
    RemoveHandlers();
    m_clMutex.Destroy();
}

int CLogManager::Terminate()
{
    TerminateHandlers();
    RemoveHandlers();
    return 1;
}

// Ends the share readers before the rest, because a reader's thread may still hand events to its
// controller until it has stopped. The mutex stays held while a Terminate waits for its thread, so
// a handler's thread must not call a locking method of this class on its way out. Nothing is
// deleted here; that is left to RemoveHandlers.
int CLogManager::TerminateHandlers()
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        return 1;
    }
    for (const char* reader : {"logshmhandler", "shmtofilehandler"})
    {
        const auto it = m_handlers.find(reader);
        if (it != m_handlers.end())
        {
            it->second->Terminate();
        }
    }
    for (auto& entry : m_handlers)
    {
        // The two readers were ended in the first pass.
        if (entry.first != PString("logshmhandler") && entry.first != PString("shmtofilehandler"))
        {
            entry.second->Terminate();
        }
    }
    return 1;
}

int CLogManager::RemoveHandlers()
{
    CMutexGuard guard(m_clMutex);
    // Readers hold pointers to the controllers: they go first.
    for (const char* reader : {"logshmhandler", "shmtofilehandler", "logapphandler"})
    {
        // The application handler is in this list though TerminateHandlers does not put it first:
        // it has no thread to stop early, but it does hold a controller pointer.
        const auto it = m_handlers.find(reader);
        if (it != m_handlers.end())
        {
            delete it->second;
            m_handlers.erase(it);
        }
    }
    // The map holds deleted pointers from here until clear(), so nothing may look up a handler in
    // between.
    for (auto& entry : m_handlers)
    {
        delete entry.second;
    }
    m_handlers.clear();
    return 1;
}

// Passes the application's state mask on to the handlers as their log state. The handlers drop an
// unchanged mask in SetLogState, so repeated notifications do no work. The mask is fetched before
// the lock is taken, which keeps the call into the application outside the mutex.
int CLogManager::Update(const CBaseSubject*)
{
    if (m_pclApplication == nullptr)
    {
        return 1;
    }
    unsigned int mask = 0;
    m_pclApplication->GetApplicationState(mask);
    CMutexGuard guard(m_clMutex);
    for (auto& entry : m_handlers)
    {
        entry.second->SetLogState(mask);
    }
    return 1;
}

// The map keeps ownership: the pointer given out is good only until the handler is replaced or
// removed. When 0 is returned, the caller's pointer is left as it was.
int CLogManager::GetLogHandler(const PString& name, CBaseHandler** handler)
{
    if (handler == nullptr)
    {
        return 0;
    }
    CMutexGuard guard(m_clMutex);
    const auto it = m_handlers.find(name);
    if (it == m_handlers.end())
    {
        return 0;
    }
    *handler = it->second;
    return 1;
}

bool CLogManager::HasHandler(const PString& name)
{
    CMutexGuard guard(m_clMutex);
    return m_handlers.find(name) != m_handlers.end();
}

// Takes ownership of the handler whatever the result, so callers must not touch or delete it
// afterwards. The threaded argument tells whether its thread is already running and has to be
// ended before the object is deleted.
int CLogManager::File(const PString& name, CLogHandler* handler, bool threaded)
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        if (threaded)
        {
            handler->Terminate();
        }
        delete handler;
        return 0;
    }
    const auto it = m_handlers.find(name);
    if (it != m_handlers.end())
    {
        // A second handler of a name would leave the first running unowned.
        it->second->Terminate();
        delete it->second;
    }
    m_handlers[name] = handler;
    return 1;
}

// Turns a transport and a protocol into one connection. Both belong to this method from the call
// on: after a 1 they live in the connection, after a failure they are gone and the caller must not
// release them again. A failed allocation is reported as -14, as elsewhere in this class.
int CLogManager::MakeConnection(CCommunicationInterface* transport, CBaseProtocol* protocol,
                                CCommunicationHandler*& out)
{
    // Until the connection holds them, a failure releases both.
    const auto fail = [&](const char* what, int code) {
        AuditLog(eLogLevelTag::SEVERE, what, code);
        delete transport;
        delete protocol;
        return code;
    };
    int result = transport->Create();
    if (result != 1)
    {
        return fail("Failed to create the read interface", result);
    }
    result = transport->Connect();
    if (result != 1)
    {
        return fail("Failed to connect the read interface", result);
    }
    out = new (std::nothrow) CCommunicationHandler(this, transport, protocol);
    if (out == nullptr)
    {
        return fail("Failed to allocate handler for communication interface", -14);
    }
    return 1;
}

// Prepares the share, starts the reader's thread and files the reader, in that order, so that the
// thread never runs against a share without identifier and version. A failure deletes the reader
// alone, because the connection was handed to it at construction.
int CLogManager::StartReader(CLogHandler* reader, CCommunicationHandler* connection, const PString& name)
{
    // Identifier and version only: records already in the share stay.
    const uint32_t image[2] = {g_ui4LogHeaderId, g_ui4LogHeaderVersion};
    CRequest request;
    request.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(image), sizeof(image)));
    int result = connection->SendMessageData(request);
    if (result != 1)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to send init log request", result);
        delete reader;
        return result;
    }
    result = reader->Create();
    if (result != 1)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed start log hander thread", result);
        delete reader;
        return result;
    }
    return File(name, reader, true);
}

// Builds the reader that passes share records to a controller. The transport and protocol are
// taken over even when an argument is missing, while the controller and the semaphore stay the
// caller's on failure.
int CLogManager::CreateLogShmHandler(CCommunicationInterface* transport, CBaseProtocol* protocol,
                                     CLogHandler* controller, CSemaphore* semaphore, unsigned int timeToLive,
                                     unsigned int maxNodes, unsigned char overrideMode,
                                     const PString& version, const PString& applicationName)
{
    if (transport == nullptr || protocol == nullptr || controller == nullptr || semaphore == nullptr)
    {
        // Either may be the null one; deleting a null pointer does nothing.
        delete transport;
        delete protocol;
        return -1;
    }
    CCommunicationHandler* connection = nullptr;
    int result = MakeConnection(transport, protocol, connection);
    if (result != 1)
    {
        return result;
    }
    CLogShmHandler* reader =
        new (std::nothrow) CLogShmHandler(this, controller, connection, semaphore, version, applicationName);
    if (reader == nullptr)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to allocate handler for reader", -14);
        // No reader exists to take the connection, so it is released here, and the transport and
        // protocol must not be deleted again.
        delete connection;
        return -14;
    }
    reader->SetErrorDirectory(m_sErrorDirectory);
    // All settings go in before StartReader, since the thread starts there.
    result = reader->Initialize(timeToLive, maxNodes, overrideMode);
    if (result != 1)
    {
        delete reader;
        return result;
    }
    return StartReader(reader, connection, "logshmhandler");
}

// Same path as CreateLogShmHandler, but this reader gets no controller and needs no Initialize.
int CLogManager::CreateShmToVoidHandler(CCommunicationInterface* transport, CBaseProtocol* protocol,
                                        CSemaphore* semaphore)
{
    if (transport == nullptr || protocol == nullptr || semaphore == nullptr)
    {
        delete transport;
        delete protocol;
        return -1;
    }
    CCommunicationHandler* connection = nullptr;
    const int result = MakeConnection(transport, protocol, connection);
    if (result != 1)
    {
        return result;
    }
    CShmToVoidHandler* reader = new (std::nothrow) CShmToVoidHandler(this, connection, semaphore);
    if (reader == nullptr)
    {
        AuditLog(eLogLevelTag::SEVERE, "Failed to allocate handler for reader", -14);
        delete connection;
        return -14;
    }
    // TerminateHandlers and RemoveHandlers search for this exact name; a different one here would
    // lose the reader its place at the front of the shutdown.
    return StartReader(reader, connection, "shmtofilehandler");
}

// Files one of two controllers under the same name, so the rest of the program need not know which
// is running. With sendAudits equal to 1 it is a CLogController with a sender and the connection;
// with any other value, a CStandaloneController. The polling, batch and resend settings reach only
// the first, idleTimeout only the second. The connection is taken over in both cases.
int CLogManager::CreateLogController(PString& workingDir, const PString& serviceName,
                                     CCommunicationHandler* connection, CCryptographyManager* cryptoManager,
                                     unsigned int pollSeconds, unsigned int batchSize, unsigned int resendMs,
                                     unsigned int maxFileSize, unsigned int sendAudits,
                                     unsigned int idleTimeout)
{
    if (workingDir.size() == 0)
    {
        // workingDir is a reference, so the caller sees the replacement as well.
        workingDir = ".";
    }
    if (sendAudits == 1)
    {
        CLogController* controller = new (std::nothrow) CLogController(this);
        CSendLog* sender = new (std::nothrow) CSendLog();
        if (controller == nullptr || sender == nullptr)
        {
            delete controller;
            delete sender;
            delete connection;
            return -14;
        }
        // The result is not checked here: StartController needs it to decide what is left to
        // release.
        const int result = controller->Initialize(workingDir, serviceName, sender, connection, pollSeconds,
                                                  batchSize, resendMs, cryptoManager, maxFileSize);
        return StartController(controller, sender, connection, result, "logcontroller");
    }
    // The standalone controller has no use for a connection, and the caller has already given it
    // up.
    delete connection;
    CStandaloneController* controller = new (std::nothrow) CStandaloneController(this);
    if (controller == nullptr)
    {
        return -14;
    }
    // Stays null without a cryptography manager, and Initialize is then called with no cipher.
    CCipherHandler* cipher = nullptr;
    if (cryptoManager != nullptr)
    {
        CBaseHandler* active = nullptr;
        const int result = cryptoManager->GetActiveCipherHandler(&active);
        if (result != 1)
        {
            delete controller;
            return result;
        }
        // The cast is unchecked and relies on the manager's active handler being a CCipherHandler.
        cipher = static_cast<CCipherHandler*>(active);
    }
    const int result = controller->Initialize(workingDir, serviceName, cipher, maxFileSize, idleTimeout);
    if (result != 1)
    {
        delete controller;
        return result;
    }
    return StartThreaded(controller, "logcontroller");
}

// Like the sending branch of CreateLogController, with a key downloader added. The two unnamed
// parameters are ignored, so this controller is built with a sender in every case. Its own name
// lets it be filed beside a "logcontroller" without replacing it.
int CLogManager::CreateLogControllerElf(PString& workingDir, const PString& serviceName,
                                        CCommunicationHandler* connection,
                                        CCryptographyManager* cryptoManager, unsigned int pollSeconds,
                                        unsigned int batchSize, unsigned int resendMs,
                                        unsigned int maxFileSize, unsigned int, unsigned int,
                                        CKeyDownloader* webManager)
{
    if (workingDir.size() == 0)
    {
        workingDir = ".";
    }
    CLogControllerElf* controller = new (std::nothrow) CLogControllerElf(this);
    CSendLog* sender = new (std::nothrow) CSendLog();
    if (controller == nullptr || sender == nullptr)
    {
        delete controller;
        delete sender;
        delete connection;
        return -14;
    }
    const int result = controller->Initialize(workingDir, serviceName, sender, connection, pollSeconds, batchSize,
                                              resendMs, cryptoManager, webManager, maxFileSize);
    return StartController(controller, sender, connection, result, "logcontrollerelf");
}

// Finishes what a controller's Initialize began: starts and files it after a 1, otherwise cleans
// up and returns Initialize's result unchanged.
int CLogManager::StartController(CLogController* controller, CSendLog* sender, CCommunicationHandler* connection,
                                 int initialized, const PString& name)
{
    if (initialized != 1)
    {
        // What Initialize did not take over is released here.
        if (!controller->HasTaken())
        {
            delete sender;
            delete connection;
        }
        delete controller;
        return initialized;
    }
    return StartThreaded(controller, name);
}

// A handler whose thread did not start is simply deleted, as there is nothing to wait for.
// Initialization must be complete before this call, because the thread may run at once.
int CLogManager::StartThreaded(CLogHandler* handler, const PString& name)
{
    const int started = handler->Create();
    if (started != 1)
    {
        delete handler;
        return started;
    }
    return File(name, handler, true);
}

// This handler has no thread of its own and is filed as such. It keeps the controller's pointer,
// which is why RemoveHandlers deletes it before the controllers.
int CLogManager::CreateLogAppHandler(CLogHandler* controller, const PString& version,
                                     const PString& applicationName)
{
    if (controller == nullptr)
    {
        return -1;
    }
    CLogAppHandler* handler = new (std::nothrow) CLogAppHandler(this, controller, version, applicationName);
    if (handler == nullptr)
    {
        return -14;
    }
    return File("logapphandler", handler, false);
}

// Reads three optional settings, each with a default for when it is absent, and brings numbers
// that are too large back to the limit instead of failing.
int CLogManager::CreateMruHandler(const CConfigFile& config)
{
    PString text;
    unsigned char overrideMode = 1;
    if (config.GetValue("logserver", "mruoverridemode", text) == 1)
    {
        // Only the exact spellings "ON" and "on" switch it on: "On" gives 0, while a missing
        // setting keeps the 1 from above.
        overrideMode = (text == PString("ON") || text == PString("on")) ? 1 : 0;
    }
    unsigned int maxNodes = 200000;
    // A configured 500000 becomes 200000. There is no lower limit, so 0 is handed to Initialize as
    // it is.
    if (config.GetValue("logserver", "mrumaxlistsize", text) == 1 && text.ToInt(maxNodes) == 1 &&
        maxNodes > 200000)
    {
        maxNodes = 200000;
    }
    unsigned int ttl = 60;
    // A value of 0 selects the longest time, not none: 0 and 9000 both become 7200, 90 stays 90,
    // and a missing setting gives 60.
    if (config.GetValue("logserver", "mrunodetimetolive", text) == 1 && text.ToInt(ttl) == 1 &&
        (ttl == 0 || ttl > 7200))
    {
        ttl = 7200;
    }
    CLogMruHandler* handler = new (std::nothrow) CLogMruHandler(this);
    if (handler == nullptr)
    {
        return -14;
    }
    const int result = handler->Initialize(ttl, maxNodes, overrideMode, eTdMruUserFirst);
    if (result != 1)
    {
        delete handler;
        return result;
    }
    return File("logmruhandler", handler, false);
}
