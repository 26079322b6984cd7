/*
 * Reads the audit section of the configuration and turns it into running log handlers. Settings
 * pass through small helpers that supply defaults, then the URL decides which transport each of
 * the two audit connections gets. The first connection feeds the main log controller, the second
 * the ELF one, and the reader of the log share comes last because it needs the main controller as
 * its target. When a step after the URL check fails, control goes to EnsureReader, which falls
 * back to local files or to discarding, while the caller still receives the code of the original
 * failure.
 */
#include "cauditmanagement.h"

#include <new>

#include "capplicationipc.h"
#include "cblockprotocol.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "cconfigfile.h"
#include "ccryptographymanager.h"
#include "clogcontroller.h"
#include "cloghandler.h"
#include "clogmanager.h"
#include "csemaphore.h"
#include "csharedmem.h"
#include "csharedmeminterface.h"
#include "ctextxmlprotocol.h"

namespace
{
// The fallback applies only to a key that was not found; a value found empty is returned as it is.
// Callers that must tell the two apart pass present, as Initialize does for the URL.
PString Value(const CConfigFile& config, const char* key, const char* fallback, bool* present = nullptr)
{
    PString value;
    const bool found = config.GetValue("audit", key, value) == 1;
    if (present != nullptr)
    {
        *present = found;
    }
    return found ? value : PString(fallback);
}

// A text that does not convert counts like a missing key, so whatever ToInt left in value is not
// used. No range is applied here; Reader does that for its own numbers.
unsigned int Number(const CConfigFile& config, const char* key, unsigned int fallback)
{
    PString text;
    unsigned int value = fallback;
    if (config.GetValue("audit", key, text) != 1 || text.ToInt(value) != 1)
    {
        return fallback;
    }
    return value;
}

// Matches anywhere in the text and respects case.
bool Contains(const PString& text, const char* part)
{
    return std::string(text.c_str()).find(part) != std::string::npos;
}

int Fail(const char* text, int code)
{
    AuditLog(eLogLevelTag::SEVERE, text, code);
    return code;
}

// One audit connection for the URL; null with the failure in result.
CCommunicationHandler* Connection(const PString& url, bool first, int& result)
{
    result = 1;
    CCommunicationInterface* transport = nullptr;
    // This test has to come before the one for "http", since every text containing "https" also
    // contains "http" and would get the plain transport.
    if (Contains(url, "https"))
    {
        CHttpsInterface* https = nullptr;
        result = CCommunicationHelper::CreateHTTPSInterface(url, &https, 0);
        if (result != 1)
        {
            Fail("Failed to create SSL interface", result);
            return nullptr;
        }
        transport = https;
    }
    else if (Contains(url, "http"))
    {
        CHttpInterface* http = nullptr;
        result = CCommunicationHelper::CreateHTTPInterface(url, &http, 0);
        if (result != 1)
        {
            Fail("Failed to create TCP interface", result);
            return nullptr;
        }
        transport = http;
    }
    else if (Contains(url, "vrx"))
    {
        CVrxInterface* vrx = nullptr;
        // Both connections come from one configured URL; for this transport the second differs by
        // the suffix ".elf", while the other two transports use the URL unchanged.
        result = CCommunicationHelper::CreateVrxInterface(first ? url : url + ".elf", &vrx);
        if (result != 1)
        {
            Fail("Failed to create TCP interface", result);
            return nullptr;
        }
        transport = vrx;
    }
    else
    {
        return nullptr;
    }
    CTextXmlProtocol* protocol = new (std::nothrow) CTextXmlProtocol();
    CCommunicationHandler* handler =
        protocol != nullptr ? new (std::nothrow) CCommunicationHandler(nullptr, transport, protocol)
                            : nullptr;
    // A failed protocol allocation also ends here, because the handler is then not attempted.
    // Nothing has taken over transport and protocol at this point, so both are deleted; deleting a
    // null protocol has no effect.
    if (handler == nullptr)
    {
        delete transport;
        delete protocol;
        const bool tls = Contains(url, "https");
        Fail(tls ? (first ? "Failed to create handler for LogController"
                          : "Failed to create handler for ELF LogController")
                 : (first ? "Failed to create Comm handler for LogController"
                          : "Failed to create Comm handler for ELF LogController"),
             -14);
        result = -14;
    }
    return handler;
}

// The semaphore is requested only after the shared memory was obtained. The first failure is
// returned, and callers use the two pointers only on 1.
int ShareObjects(CApplicationIpc& ipc, CSharedMem*& share, CSemaphore*& semaphore)
{
    int result = ipc.GetSharedMemoryObject(CApplicationIpc::eLog, share);
    if (result == 1)
    {
        result = ipc.GetSemaphoreObject(CApplicationIpc::eLog, semaphore);
    }
    return result;
}

int VoidReader(CLogManager& manager, CApplicationIpc& ipc)
{
    CSharedMem* share = nullptr;
    CSemaphore* semaphore = nullptr;
    const int result = ShareObjects(ipc, share, semaphore);
    if (result != 1)
    {
        return Fail("Failed to get the log share", result);
    }
    return manager.CreateShmToVoidHandler(new CSharedMemInterface(share), new CBlockProtocol(), semaphore);
}

int Reader(CLogManager& manager, const CConfigFile& config, CApplicationIpc& ipc, CLogHandler* controller,
           const CAuditManagement::stSettings& settings)
{
    const PString mode = Value(config, "mruoverridemode", "ON");
    const unsigned char overrideMode = (mode == PString("ON") || mode == PString("on")) ? 1 : 0;
    unsigned int maxNodes = Number(config, "mrumaxlistsize", 200000);
    maxNodes = maxNodes > 200000 ? 200000 : maxNodes;
    unsigned int ttl = Number(config, "mrunodetimetolive", 60);
    // Zero selects the longest lifetime, not none: 0 and 9000 both become 7200, 45 stays 45, and a
    // missing or unreadable value has already become 60.
    ttl = (ttl == 0 || ttl > 7200) ? 7200 : ttl;
    CSharedMem* share = nullptr;
    CSemaphore* semaphore = nullptr;
    int result = ShareObjects(ipc, share, semaphore);
    if (result == 1)
    {
        result = manager.CreateLogShmHandler(new CSharedMemInterface(share), new CBlockProtocol(), controller,
                                             semaphore, ttl, maxNodes, overrideMode, settings.m_sVersion,
                                             settings.m_sApplicationName);
    }
    if (result != 1)
    {
        Fail("Failed to create log shm handler!", result);
    }
    return result;
}

// After a failure: the records of the share go to the controller that
// exists, else to a local one, else nowhere, but the share is emptied.
void EnsureReader(CLogManager& manager, const CConfigFile& config, CApplicationIpc& ipc,
                  CCryptographyManager* cryptoManager, const CAuditManagement::stSettings& settings)
{
    // A reader that is already registered is enough; this return keeps a second one from being set
    // up on the same share.
    if (manager.HasHandler("logshmhandler") || manager.HasHandler("shmtofilehandler"))
    {
        return;
    }
    CBaseHandler* found = nullptr;
    if (manager.GetLogHandler("logcontroller", &found) != 1)
    {
        PString dir = settings.m_sWorkingDir;
        const bool encrypt = Value(config, "encrypttemplogfiles", "yes") == PString("yes") ||
                             Value(config, "encrypttemplogfiles", "yes") == PString("YES");
        // The local controller gets no connection, and zeros for the poll, batch and resend
        // numbers and for the sending flag. Its result is not examined, because the lookup that
        // follows shows whether a controller exists.
        manager.CreateLogController(dir, settings.m_sServiceName, nullptr, encrypt ? cryptoManager : nullptr,
                                    0, 0, 0, CAuditManagement::MaxFileSize(config), 0,
                                    CAuditManagement::IdleTimeout(config));
        AuditLog(eLogLevelTag::SEVERE,
                 "Audit records are kept in local files until audit management is repaired");
    }
    found = nullptr;
    if (manager.GetLogHandler("logcontroller", &found) == 1 &&
        Reader(manager, config, ipc, static_cast<CLogHandler*>(found), settings) == 1)
    {
        return;
    }
    AuditLog(eLogLevelTag::SEVERE, "Audit records of the log share are discarded");
    VoidReader(manager, ipc);
}
} // namespace

unsigned int CAuditManagement::IdleTimeout(const CConfigFile& config)
{
    PString text;
    unsigned int seconds = 60;
    if (config.GetValue("audit", "cacheidletimecheck", text) == 1 && text.ToInt(seconds) != 1)
    {
        seconds = 60;
    }
    // Limiting before the multiplication keeps the product within 32 bits: 30 is raised to 60 and
    // gives 60000, 100000 is cut to 43200 and gives 43200000.
    seconds = seconds < 60 ? 60 : seconds > 43200 ? 43200 : seconds;
    return seconds * 1000;
}

unsigned int CAuditManagement::MaxFileSize(const CConfigFile& config)
{
    PString text;
    unsigned int megabytes = 20;
    if (config.GetValue("diskspace", "maxlogfilesize", text) == 1 && text.ToInt(megabytes) != 1)
    {
        megabytes = 20;
    }
    // Unlike the idle time, a value out of range is not moved to the nearest limit but replaced by
    // the default: 500 becomes 20, which gives 20971520 bytes.
    megabytes = (megabytes < 1 || megabytes > 100) ? 20 : megabytes;
    return megabytes * 1048576u;
}

int CAuditManagement::Initialize(CLogManager& manager, const CConfigFile& config, CApplicationIpc& ipc,
                                 CCryptographyManager* cryptoManager, CKeyDownloader* webManager,
                                 const stSettings& settings)
{
    manager.SetErrorDirectory(settings.m_sWorkingDir.size() != 0 ? settings.m_sWorkingDir : PString("."));
    bool present = false;
    // A missing key is a configuration failure and returns -8, whereas a key with an empty value
    // is a valid choice to run without audit connections and returns the result of the discarding
    // reader.
    const PString url = Value(config, "url", "", &present);
    if (!present)
    {
        Fail("Failed to get audit url from configuration file!", -8);
        VoidReader(manager, ipc);
        return -8;
    }
    if (url.size() == 0)
    {
        return VoidReader(manager, ipc);
    }
    const unsigned int poll = Number(config, "eventpollinterval", 30);
    const unsigned int batch = Number(config, "sendeventcount", 100);
    const unsigned int resend = Number(config, "eventresendinterval", 1000);
    const PString encrypt = Value(config, "encrypttemplogfiles", "yes");
    const bool encrypted = encrypt == PString("yes") || encrypt == PString("YES");
    const PString send = Value(config, "sendaudits", "yes");
    const unsigned int sendAudits = (send == PString("yes") || send == PString("YES")) ? 1 : 0;
    const unsigned int idle = IdleTimeout(config);
    const unsigned int maxSize = MaxFileSize(config);
    CCryptographyManager* crypto = encrypted ? cryptoManager : nullptr;

    int result = 1;
    int made = 1;
    CCommunicationHandler* first = Connection(url, true, made);
    // The second connection is tried only when the first succeeded. In the failure branch below,
    // first is therefore non-null only if the second one failed, and it must be deleted there.
    CCommunicationHandler* second = made == 1 ? Connection(url, false, made) : nullptr;
    if (made != 1)
    {
        delete first;
        delete second;
        EnsureReader(manager, config, ipc, crypto, settings);
        return made;
    }
    PString dir = settings.m_sWorkingDir;
    result = manager.CreateLogController(dir, settings.m_sServiceName, first, crypto, poll, batch, resend,
                                         maxSize, sendAudits, idle);
    // From here on first has been handed to the manager and is not deleted. The second connection
    // still belongs to this method, so each exit before CreateLogControllerElf has to delete it,
    // and none after that call may.
    if (result != 1)
    {
        delete second;
        Fail("Failed to create LogController", result);
        EnsureReader(manager, config, ipc, crypto, settings);
        return result;
    }
    CBaseHandler* found = nullptr;
    if (manager.GetLogHandler("logcontroller", &found) != 1)
    {
        delete second;
        Fail("Failed to get LogController", 0);
        EnsureReader(manager, config, ipc, crypto, settings);
        return 0;
    }
    CLogHandler* controller = static_cast<CLogHandler*>(found);
    if (CLogController* sending = dynamic_cast<CLogController*>(controller))
    {
        if (cryptoManager != nullptr)
        {
            // This uses cryptoManager and not crypto, so the controller follows key changes even
            // when encryption of the temporary files is switched off.
            sending->AttachToKeyChanges(cryptoManager);
        }
    }
    result = manager.CreateLogAppHandler(controller, settings.m_sVersion, settings.m_sApplicationName);
    if (result != 1)
    {
        delete second;
        Fail("Failed to create LogAppHandler", result);
        EnsureReader(manager, config, ipc, crypto, settings);
        return result;
    }
    result = manager.CreateLogControllerElf(dir, settings.m_sServiceName, second, crypto, poll, batch, resend,
                                            maxSize, sendAudits, idle, webManager);
    if (result != 1)
    {
        Fail("Failed to create ELF LogController", result);
        EnsureReader(manager, config, ipc, crypto, settings);
        return result;
    }
    // If this fails, EnsureReader finds the controller created above, tries the same reader once
    // more and then turns to discarding. The failure is returned even when that second attempt
    // works.
    result = Reader(manager, config, ipc, controller, settings);
    if (result != 1)
    {
        EnsureReader(manager, config, ipc, crypto, settings);
    }
    return result;
}
