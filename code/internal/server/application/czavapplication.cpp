/*
 * Ties the daemon's managers, shares and handlers together behind one application object. Callers
 * ask by handler id, share kind or value name, and the request is passed to the manager that holds
 * the answer. Manager pointers start out null, and the accessors test them and return a failure
 * code or null while a part is not there. The administration and audit methods build on the same
 * handler lookup and then cast to the class they need. The data store name is shared state, read
 * and written under the mutex.
 */
#include "czavapplication.h"

#include <cstring>
#include <new>
#include <string>

#include "capplicationhelper.h"
#include "cbaselogger.h"
#include "cbatchmanager.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "ccipherhandler.h"
#include "ccommunicationmanager.h"
#include "ccryptographymanager.h"
#include "cintegrationtranslator.h"
#include "ckekhandler.h"
#include "ckeymanager.h"
#include "clistenerconfig.h"
#include "clogapphandler.h"
#include "clogmanager.h"
#include "cmeteringhandler.h"
#include "cmeteringmanager.h"
#include "cmutexguard.h"
#include "cpolicymanager.h"
#include "crandomfilehandler.h"
#include "creturncode.h"
#include "adminscriptfunctions.h"
#include "csemaphore.h"
#include "csocketinterface.h"
#include "cservicehelper.h"
#include "cservicemanager.h"
#include "csharedmem.h"
#include "cwebkeydownloader.h"
#include "cwebmanager.h"
#include "cxmltranslator.h"
#include "czavapplicationevent.h"
#include "czavapplicationhandler.h"
#include "czavmanager.h"
#include "pcounter.h"

namespace
{

void logLine(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

const char* const kMeteringHandlerName = "METERING";

} // namespace

// Creates and opens nothing: null pointers and false flags are the "not started" state that the
// accessors test for.
CZavApplication::CZavApplication(const PString& versionNumber, const PString& applicationName,
                                 const PString& serviceName)
    : CServerApplication(versionNumber, applicationName, serviceName), m_ui4PolicyRefreshInterval(60),
      m_pServiceManager(nullptr), m_pSecurityManager(nullptr), m_pPolicyShareConnection(nullptr), m_pPolicyInfoShareConnection(nullptr), m_pEvent(nullptr),
      m_pCryptographyManager(nullptr), m_pBatchManager(nullptr), m_pKeyManager(nullptr), m_pWebManager(nullptr),
      m_pMeteringManager(nullptr), m_pLogManager(nullptr), m_pKeyDownloader(nullptr), m_pPolicyManager(nullptr), m_pApplicationHandler(nullptr), m_pIpc(nullptr), m_pZavManager(nullptr),
      m_pCommunicationManager(nullptr), m_pCodebookShareConnection(nullptr), m_pRandomFileHandler(nullptr), m_bProviderOpen(false),
      m_bLibrariesUp(false)
{
}

CZavApplication::~CZavApplication()
{
    // Done in this destructor's body, while the configuration, the mutex and the base class still
    // exist; they are destroyed only after it.
    DeleteManagers();
}

// Like the other calls that pass straight to the web manager, this leaves the text untouched and
// answers RC_NOT_INITIALIZED when there is none.
int CZavApplication::GetPolicy(PString& text)
{
    return m_pWebManager != nullptr ? m_pWebManager->GetPolicy(text) : RC_NOT_INITIALIZED;
}

int CZavApplication::GetNewCapabilities(PString& text)
{
    return m_pWebManager != nullptr ? m_pWebManager->GetNewCapabilities(text) : RC_NOT_INITIALIZED;
}

int CZavApplication::GetTokenElement(const PString& name, CByteBuffer& content)
{
    if (m_pWebManager == nullptr)
    {
        return RC_NOT_INITIALIZED;
    }
    // Policy management asks by the downloaded item's name
    // ("tokenelements/<element>"); the web manager adds that folder itself.
    const std::string item(name.c_str(), name.size());
    const std::string folder = std::string(CWebManager::TOKEN_ELEMENT_FOLDER) + "/";
    // The slash is part of the comparison, so only a name inside the folder is shortened, not one
    // that merely begins with the same letters. A name shorter than the prefix compares as
    // different and is passed on whole.
    if (item.compare(0, folder.size(), folder) == 0)
    {
        return m_pWebManager->GetTokenElement(PString(item.substr(folder.size()).c_str()), content);
    }
    return m_pWebManager->GetTokenElement(name, content);
}

int CZavApplication::SetCapabilities(const PString& text)
{
    return m_pWebManager != nullptr ? m_pWebManager->SetCapabilities(text) : RC_NOT_INITIALIZED;
}

int CZavApplication::SetValidatedPolicy(const PString& text)
{
    return m_pWebManager != nullptr ? m_pWebManager->SetValidatedPolicy(text) : RC_NOT_INITIALIZED;
}

int CZavApplication::GetValidatedPolicy(PString& text)
{
    return m_pWebManager != nullptr ? m_pWebManager->GetValidatedPolicy(text) : RC_NOT_INITIALIZED;
}

int CZavApplication::GetConfigValue(const PString& section, const PString& key, PString& value)
{
    return m_clConfigFile.GetValue(section, key, value);
}

// The code of the other overload is dropped; the mask starts at 0, so bits it does not set read as
// off.
unsigned int CZavApplication::GetApplicationState()
{
    unsigned int mask = 0;
    GetApplicationState(mask);
    return mask;
}

// Null means either that the key manager gave no handler or that the handler is of another class.
CKekHandler* CZavApplication::GetKekHandler()
{
    CBaseHandler* handler = nullptr;
    if (GetHandler(eKekHandler, &handler) != RC_SUCCESS)
        return nullptr;
    return dynamic_cast<CKekHandler*>(handler);
}

CRandomHandler* CZavApplication::GetRandomHandler()
{
    return m_pRandomFileHandler;
}

int CZavApplication::AddDeployLog(eLogLevelTag level, const PString& text)
{
    return m_pEvent != nullptr ? m_pEvent->AddDeployLog(level, text) : RC_NOT_INITIALIZED;
}

// Takes the way through the service helper, which looks up the process's application object and
// its log handler and logs a warning on failure. Policy, user and address stay empty.
int CZavApplication::SavePolicyLog(int code, const PString& text)
{
    CServiceHelper helper;
    return helper.SavePolicyLog(static_cast<unsigned int>(code), PString(), PString(), text, PString());
}

// Follows the same path with the same fields as SavePolicyLog, so both calls leave the same kind
// of entry.
int CZavApplication::AddAuditEvent(int code, const PString& text)
{
    CServiceHelper helper;
    return helper.SavePolicyLog(static_cast<unsigned int>(code), PString(), PString(), text, PString());
}

// Outputs the caller does not want may be null. The semaphore is handed over without being taken,
// so the caller must take its units before touching the memory.
int CZavApplication::GetShare(eShare kind, void** memory, size_t* size, CSemaphore** semaphore)
{
    if (m_pIpc == nullptr)
        return RC_NOT_INITIALIZED;
    // Any kind other than the policy information share is treated as the codebook share.
    const CApplicationIpc::eIpcObjectTag tag =
        kind == ePolicyInfoShare ? CApplicationIpc::ePolicyInfo : CApplicationIpc::eCodebook;
    CSharedMem* share = nullptr;
    CSemaphore* units = nullptr;
    // Both objects must be there before an output is written, so a caller never gets the memory
    // without the semaphore that guards it.
    if (m_pIpc->GetSharedMemoryObject(tag, share) != RC_SUCCESS || m_pIpc->GetSemaphoreObject(tag, units) != RC_SUCCESS)
        return RC_NOT_INITIALIZED;
    if (memory != nullptr)
        *memory = share->GetMemArea();
    if (size != nullptr)
        *size = share->GetSize();
    if (semaphore != nullptr)
        *semaphore = units;
    return RC_SUCCESS;
}

// Gives a pointer into the shared memory itself, not a copy. No semaphore comes with it, unlike
// GetShare.
int CZavApplication::GetCounterShare(stP_COUNTER_HEADER** header)
{
    if (header == nullptr)
        return RC_INVALID_PARAMETER;
    *header = nullptr;
    if (m_pIpc == nullptr)
        return RC_NOT_INITIALIZED;
    CSharedMem* share = nullptr;
    const int rc = m_pIpc->GetSharedMemoryObject(CApplicationIpc::eCounter, share);
    if (rc != RC_SUCCESS)
        return rc;
    *header = static_cast<stP_COUNTER_HEADER*>(share->GetMemArea());
    // The share object can exist without a mapped area; that case is reported here so that
    // RC_SUCCESS guarantees a usable pointer.
    return *header != nullptr ? RC_SUCCESS : RC_NOT_INITIALIZED;
}

// The output is cleared before the lookup, so an unknown id or a missing manager leaves null. Most
// answers are borrowed pointers that the caller must not delete; a handler got with eZavHandler
// goes back through GiveBackHandlerToOwner.
int CZavApplication::GetHandler(unsigned int id, CBaseHandler** handler)
{
    if (handler == nullptr)
        return RC_INVALID_PARAMETER;
    *handler = nullptr;
    switch (id)
    {
    case eActiveCipherHandler:
        return m_pCryptographyManager != nullptr ? m_pCryptographyManager->GetActiveCipherHandler(handler)
                                                 : RC_FAILED;
    case eLogAppHandler:
        return m_pLogManager != nullptr ? m_pLogManager->GetLogHandler(PString("logapphandler"), handler)
                                        : RC_FAILED;
    // Two codes tell the cases apart: RC_FAILED without the manager, RC_NOT_INITIALIZED when the
    // manager exists but the provider is not open. The flag is atomic, so it can be read here
    // without the mutex.
    case eZavHandler:
        if (m_pZavManager == nullptr)
            return RC_FAILED;
        // Handlers over a provider that is not open yet must not exist.
        if (!m_bProviderOpen.load())
            return RC_NOT_INITIALIZED;
        return m_pZavManager->GetHandler(handler);
    case ePolicyShareConnection:
    case ePolicyInfoShareConnection:
    case eCodebookShareConnection:
    {
        // The case labels admit just three ids, so the last branch can only mean the codebook
        // connection.
        CCommunicationHandler* connection = id == ePolicyShareConnection       ? m_pPolicyShareConnection
                                            : id == ePolicyInfoShareConnection ? m_pPolicyInfoShareConnection
                                                                               : m_pCodebookShareConnection;
        if (connection == nullptr)
            return RC_FAILED;
        *handler = connection;
        return RC_SUCCESS;
    }
    case eRandomFileHandler:
        if (m_pRandomFileHandler == nullptr)
            return RC_FAILED;
        *handler = m_pRandomFileHandler;
        return RC_SUCCESS;
    case eInternalKeyHandler:
        return m_pKeyManager != nullptr ? m_pKeyManager->GetKeyHandler(PString("internal"), handler) : RC_FAILED;
    case eKekHandler:
        return m_pKeyManager != nullptr ? m_pKeyManager->GetKeyHandler(PString("kek"), handler) : RC_FAILED;
    case eDeploymentWebHandler:
        return m_pWebManager != nullptr ? m_pWebManager->GetDeploymentHandler(handler) : RC_FAILED;
    case ePolicyWebHandler:
        return m_pWebManager != nullptr ? m_pWebManager->GetPolicyHandler(handler) : RC_FAILED;
    case eKeyWebHandler:
        return m_pWebManager != nullptr ? m_pWebManager->GetKeyHandler(handler) : RC_FAILED;
    default:
        return RC_FAILED;
    }
}

// Takes back only what eZavHandler gave out. For another id it answers RC_FAILED and releases
// nothing.
int CZavApplication::GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler)
{
    if (id != eZavHandler || m_pZavManager == nullptr)
        return RC_FAILED;
    return m_pZavManager->GiveBackHandlerToOwner(handler);
}

// A name that is not listed gives RC_FAILED and leaves the value as it was.
int CZavApplication::GetValue(const PString& key, PString& value)
{
    if (key == PString("datastorename"))
    {
        // SetValue may replace this string from another thread, so it is copied under the lock.
        CMutexGuard lock(m_clMutex);
        value = m_sDataStoreName;
        return RC_SUCCESS;
    }
    if (key == PString("hostname"))
    {
        value = GetHostName();
        return RC_SUCCESS;
    }
    if (key == PString("osuser"))
    {
        value = GetOSUser();
        return RC_SUCCESS;
    }
    if (key == PString("productversion"))
    {
        value = GetVersionNumber();
        return RC_SUCCESS;
    }
    if (key == PString("ipaddress"))
    {
        value = GetIPAddress();
        return RC_SUCCESS;
    }
    if (key == PString("portnumber"))
    {
        unsigned int port = 0;
        const int rc = CCommunicationHelper::GetListenerPort(&m_clConfigFile, port);
        // The text is written even when the port lookup fails, so the caller must check the code
        // before using it.
        value = PString(port);
        return rc;
    }
    if (key == PString("postdeployrunning"))
    {
        if (m_pPolicyManager == nullptr)
            return RC_FAILED;
        unsigned char running = 0;
        const int rc = m_pPolicyManager->GetPostDeployRunning(running);
        // The value is set only when the policy manager answered; on failure the caller's text
        // stays unchanged.
        if (rc == RC_SUCCESS)
            value = PString(running != 0 ? "yes" : "no");
        return rc;
    }
    return RC_FAILED;
}

int CZavApplication::SetValue(const PString& key, const PString& value)
{
    // The data store name is the one writable value; "hostname", for example, can be read but not
    // set.
    if (key != PString("datastorename"))
        return RC_FAILED;
    CMutexGuard lock(m_clMutex);
    m_sDataStoreName = value;
    return RC_SUCCESS;
}

// Types 0 and 1 share the XML translator and type 2 gets the integration translator. The new
// object is not kept here, so the caller owns it. The output is written only on success.
int CZavApplication::CreateMessageTranslator(unsigned int contentType, CBaseHandler** translator)
{
    if (translator == nullptr)
        return RC_INVALID_PARAMETER;
    CBaseHandler* made = nullptr;
    if (contentType == 0 || contentType == 1)
        made = new (std::nothrow) CXmlTranslator();
    else if (contentType == 2)
        made = new (std::nothrow) CIntegrationTranslator();
    if (made == nullptr)
        return RC_OUT_OF_MEMORY;
    *translator = made;
    return RC_SUCCESS;
}

int CZavApplication::OnServiceRequest(const CRequest& request, CResponse& response)
{
    // The base class sees the request first and its result is ignored; the service manager's code
    // is the one returned.
    CBaseApplication::OnServiceRequest(request, response);
    if (m_pServiceManager == nullptr)
        return RC_FAILED;
    return m_pServiceManager->OnServiceRequest(request, response);
}

int CZavApplication::GetServerScriptFunctions(std::deque<stScriptCallback>& list) const
{
    return ZavScriptFunctionTable(list);
}

// Only asks whether some listener text is set. The text is not parsed, so a malformed one passes
// here and fails later in CreateListenerInterface.
int CZavApplication::ShouldHaveAdministrationInterface() const
{
    PString value;
    m_clConfigFile.GetValue(PString("administration"), PString("listener"), value);
    return value.size() != 0 ? RC_SUCCESS : RC_FAILED;
}

// RC_SUCCESS with a null interface means administration is switched off, so callers must test the
// pointer as well as the code.
int CZavApplication::CreateListenerInterface(CCommunicationInterface** out, PString& host, unsigned int& port)
{
    if (out == nullptr)
        return RC_INVALID_PARAMETER;
    *out = nullptr;
    PString value;
    if (m_clConfigFile.GetValue(PString("administration"), PString("listener"), value) != RC_SUCCESS ||
        value.size() == 0)
    {
        logLine(eLogLevelTag::INFO, PString("Administration interface: disabled"));
        return RC_SUCCESS;
    }
    CListenerConfig listener;
    int rc = CListenerConfig::CreateFromString(value, listener);
    // A listener text that does not parse is an error, not a switched-off interface, so a typing
    // mistake shows up in the log with its reason.
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE,
                PString("Invalid administration listener: ") + value + PString(" - ") + listener.GetErrorText(), rc);
        return rc;
    }
    port = static_cast<unsigned int>(listener.GetPort());
    // Administration is for this host only, whatever address or type is named.
    host = PString("127.0.0.1");
    CSocketInterface* socket = nullptr;
    // Host and port are already written at this point, so they may hold values even when creating
    // the socket fails; the interface pointer is set only on success.
    rc = CCommunicationHelper::CreateTCPInterface(host, port, &socket);
    if (rc == RC_SUCCESS)
        *out = socket;
    return rc;
}

// Looked up on each call, because the active handler is whatever the cryptography manager names at
// that moment.
CCipherHandler* CZavApplication::GetAdminCipherHandler()
{
    CBaseHandler* handler = nullptr;
    if (GetHandler(eActiveCipherHandler, &handler) != RC_SUCCESS)
        return nullptr;
    return dynamic_cast<CCipherHandler*>(handler);
}

// The manager finds the handler by name and the handler does the work. A handler of another class
// is reported as RC_NOT_INITIALIZED, the same as a missing manager.
int CZavApplication::FetchMeteringCounters()
{
    if (m_pMeteringManager == nullptr)
        return RC_NOT_INITIALIZED;
    CBaseHandler* handler = nullptr;
    const int rc = m_pMeteringManager->GetMeteringHandler(PString(kMeteringHandlerName), &handler);
    if (rc != RC_SUCCESS)
        return rc;
    auto* metering = dynamic_cast<CMeteringHandler*>(handler);
    return metering != nullptr ? metering->FetchCounterAndWriteFile() : RC_NOT_INITIALIZED;
}

// The message is filled only on failure: with a fixed text when there is no log handler, otherwise
// with the handler's own error.
int CZavApplication::AddLogsFromFile(const PString& path, PString& message)
{
    CBaseHandler* handler = nullptr;
    CLogAppHandler* log = nullptr;
    if (GetHandler(eLogAppHandler, &handler) == RC_SUCCESS)
        log = dynamic_cast<CLogAppHandler*>(handler);
    if (log == nullptr)
    {
        message = PString("Internal error - Failed to get log handler");
        return RC_NOT_INITIALIZED;
    }
    const int rc = log->AddLogsFromFile(path);
    if (rc != RC_SUCCESS)
        log->GetError().GetMessage(message);
    return rc;
}

PString CZavApplication::GetLogImportFolder()
{
    PString folder;
    // The code is not needed, as a missing entry leaves the folder empty, which callers read as
    // "none set".
    m_clConfigFile.GetValue(PString("administration"), PString("logimportdir"), folder);
    return folder;
}

// Goes directly to this object's log handler instead of through the service helper, so a failure
// is only returned, with no warning logged here.
int CZavApplication::WriteAuditEvent(unsigned int code, const PString& policy, const PString& user,
                                     const PString& description, const PString& clientAddress)
{
    CBaseHandler* handler = nullptr;
    CLogAppHandler* log = nullptr;
    if (GetHandler(eLogAppHandler, &handler) == RC_SUCCESS)
        log = dynamic_cast<CLogAppHandler*>(handler);
    // Before audit management has started there is nobody to hand it to.
    if (log == nullptr)
        return RC_NOT_INITIALIZED;
    return log->SavePolicyLog(code, policy, user, description, clientAddress);
}
