/*
 * Sends requests to the central server through three handlers filed by kind, and publishes what
 * the policy handler downloads. A request method takes the manager mutex, lets Admit or
 * AdmitDeployment check the lock, path and handler, and keeps the mutex until the handler has
 * answered. RegisterNode works on m_clUris, the paths the later key, status and metering requests
 * depend on. When the policy handler reports a change, Update fetches the required key if it is
 * not the active one, then asks the application to publish, or reverts the download if the key
 * cannot be had.
 */
#include "cwebmanager.h"

#include <strings.h>

#include <new>

#include "cactionevent.h"
#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "chttpclient.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "cwebdeploymenthandler.h"
#include "cwebkeyhandler.h"
#include "cwebpolicyhandler.h"
#include "secretwipe.h"

const char* const CWebManager::REGISTRATION_URI = "jex/v1/deployment/nodes";
const char* const CWebManager::POLICY_NAME = "policy.json";
const char* const CWebManager::NEW_CAPABILITIES_NAME = "new_capabilities.json";
const char* const CWebManager::TOKEN_ELEMENT_FOLDER = "tokenelements";

namespace
{
void log(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

const char* const kLockFailed = "Internal error - Failed to lock mutex";
const char* const kKeyUriUnknown = "Key URI is unknown. Node must register before keys can be downloaded.";
} // namespace

// Both pointers are borrowed and not deleted here. Either may be null; the methods that use them
// check first.
CWebManager::CWebManager(CBaseApplication* application, CCryptographyManager* cryptographyManager)
    : m_pApplication(application), m_pCryptographyManager(cryptographyManager)
{
    m_clMutex.Create();
    m_clTextMutex.Create();
}

// The order matters: handlers are stopped while they and the mutexes still exist, then the manager
// detaches from the policy handler, and only then are the handlers deleted. The mutexes go last.
CWebManager::~CWebManager()
{
    Terminate();
    CWebPolicyHandler* policy = Policy();
    if (policy != nullptr)
    {
        policy->Detach(this);
    }
    for (auto& entry : m_handlers)
    {
        delete entry.second;
    }
    m_handlers.clear();
    m_clTextMutex.Destroy();
    m_clMutex.Destroy();
}

// The map is walked without a lock, so no handler may be created while this runs. The destructor
// calls it again, so stopping a handler twice has to be harmless, which CWebHandler::StopThread
// provides for by returning at once the second time.
int CWebManager::Terminate()
{
    // Without the manager mutex: a download under way may need it to finish.
    for (auto& entry : m_handlers)
    {
        entry.second->Terminate();
    }
    return RC_SUCCESS;
}

bool CWebManager::IsHttps(const PString& url)
{
    // Keys and identities travel in these exchanges: never in the clear.
    return strncasecmp(url.c_str(), "https://", 8) == 0 && url.size() > 8;
}

// Takes ownership of the handler whatever the result. On RC_ALREADY_EXISTS it has been stopped and
// deleted, so the caller must not touch the pointer again.
int CWebManager::Insert(eHandlerType kind, CBaseHandler* handler)
{
    CMutexGuard guard(m_clMutex);
    if (m_handlers.count(kind) != 0)
    {
        // The first handler of a kind stays.
        handler->Terminate();
        delete handler;
        return RC_ALREADY_EXISTS;
    }
    m_handlers[kind] = handler;
    return RC_SUCCESS;
}

// Reports the first failed check only, in the order IP address, node UID, scheme. A null nodeUid
// means that the UID is not required: the key and deployment handlers are created that way, while
// the policy handler passes its UID and so needs one. The checks come before anything is
// allocated, so a refusal leaves nothing to clean up.
int CWebManager::CheckCreate(const char* what, const PString& url, const PString& ipAddress,
                             unsigned char addIpHeader, const PString* nodeUid)
{
    const char* reason = nullptr;
    if (addIpHeader != 0 && ipAddress.size() == 0)
    {
        reason = "IP Address is empty";
    }
    else if (nodeUid != nullptr && nodeUid->size() == 0)
    {
        reason = "UID is empty";
    }
    else if (!IsHttps(url))
    {
        reason = "The server URL must use https";
    }
    if (reason == nullptr)
    {
        return RC_SUCCESS;
    }
    SetErrorInfo(PString("Cannot initialize ") + PString(what) + PString(". ") + PString(reason));
    return RC_INVALID_PARAMETER;
}

// Takes over both pointers, and the caller must not use them afterwards. The kind must match the
// real type of the handler, because later lookups cast by kind without checking. A null handler
// stands for a failed allocation of either object; client may then be null as well, which delete
// accepts.
int CWebManager::StartHandler(eHandlerType kind, const char* what, CWebHandler* handler, CHttpClient* client)
{
    if (handler == nullptr)
    {
        // The handler owns its client only once it exists.
        delete client;
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    const int rc = handler->Initialize();
    if (rc != RC_SUCCESS)
    {
        // The error text is copied out of the handler before the handler is deleted.
        SetErrorInfo(PString("Failed to initialize ") + PString(what) + PString(": ") +
                     handler->GetErrorText());
        delete handler;
        return rc;
    }
    // Attached before it is filed, so a policy handler that can be looked up already has its
    // observer. The other two kinds are not observed here.
    if (kind == ePolicy)
    {
        static_cast<CWebPolicyHandler*>(handler)->Attach(this);
    }
    return Insert(kind, handler);
}

int CWebManager::CreateWebPolicyHandler(const PString& url, const PString& cafile, const PString& certfile,
                                        const PString& certkeyfile, const PString& keyPassword,
                                        const PString& indexFile, const PString& ipAddress,
                                        const PString& nodeUid, unsigned char addIpHeader)
{
    const char* const what = "policy web handler";
    const int rc = CheckCreate(what, url, ipAddress, addIpHeader, &nodeUid);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    auto* client = new (std::nothrow) CHttpClient(cafile, certfile, certkeyfile, keyPassword);
    // If the client could not be allocated, no handler is built around it; the null handler leads
    // StartHandler to RC_OUT_OF_MEMORY, the same result as when the handler itself could not be
    // allocated.
    return StartHandler(ePolicy, what,
                        client == nullptr ? nullptr
                                          : new (std::nothrow)
                                                CWebPolicyHandler(this, client, url, indexFile, ipAddress,
                                                                  nodeUid, addIpHeader),
                        client);
}

int CWebManager::CreateWebKeyHandler(const PString& url, const PString& cafile, const PString& certfile,
                                     const PString& certkeyfile, const PString& keyPassword,
                                     const PString& ipAddress, const PString& nodeUid,
                                     unsigned char addIpHeader)
{
    const char* const what = "web key handler";
    // The null argument skips the UID check, so this handler can be created with an empty node
    // UID. Its requests then carry an empty "X-Node-UID" header.
    const int rc = CheckCreate(what, url, ipAddress, addIpHeader, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    auto* client = new (std::nothrow) CHttpClient(cafile, certfile, certkeyfile, keyPassword);
    return StartHandler(eKey, what,
                        client == nullptr ? nullptr
                                          : new (std::nothrow) CWebKeyHandler(this, client, url, ipAddress,
                                                                              nodeUid, addIpHeader),
                        client);
}

int CWebManager::CreateWebDeploymentHandler(const PString& url, const PString& cafile,
                                            const PString& certfile, const PString& certkeyfile,
                                            const PString& keyPassword, const PString& version,
                                            const PString& platform, const PString& hostname,
                                            const PString& ipAddress, const PString& nodeUid,
                                            unsigned char addIpHeader)
{
    const char* const what = "web deployment handler";
    // As for the key handler, the node UID is not checked, so a node without one can still create
    // the handler it registers through.
    const int rc = CheckCreate(what, url, ipAddress, addIpHeader, nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    auto* client = new (std::nothrow) CHttpClient(cafile, certfile, certkeyfile, keyPassword);
    return StartHandler(eDeployment, what,
                        client == nullptr
                            ? nullptr
                            : new (std::nothrow)
                                  CWebDeploymentHandler(this, client, url, version, platform, hostname,
                                                        ipAddress, nodeUid, addIpHeader),
                        client);
}

CBaseHandler* CWebManager::Find(eHandlerType kind) const
{
    const auto it = m_handlers.find(kind);
    return it != m_handlers.end() ? it->second : nullptr;
}

// A failed lock leaves *out as it was, whereas an absent kind sets it to null. The pointer stays
// valid after the mutex is released, because a filed handler is deleted only in the manager's
// destructor.
int CWebManager::Lookup(eHandlerType kind, CBaseHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        return RC_FAILED;
    }
    *out = Find(kind);
    return *out != nullptr ? RC_SUCCESS : RC_NOT_FOUND;
}

int CWebManager::GetPolicyHandler(CBaseHandler** out)
{
    return Lookup(ePolicy, out);
}

int CWebManager::GetDeploymentHandler(CBaseHandler** out)
{
    return Lookup(eDeployment, out);
}

int CWebManager::GetKeyHandler(CBaseHandler** out)
{
    return Lookup(eKey, out);
}

CWebPolicyHandler* CWebManager::Policy()
{
    return static_cast<CWebPolicyHandler*>(Find(ePolicy));
}

// Takes the caller's guard instead of locking itself, so the mutex stays held from this check to
// the end of the request. With a null unknownPath the path is not looked at; RegisterNode and
// DownloadPolicy use it that way, as they need no path from m_clUris.
int CWebManager::Admit(const CMutexGuard& guard, const PString& path, const char* unknownPath)
{
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    if (unknownPath != nullptr && path.size() == 0)
    {
        log(eLogLevelTag::WARNING, unknownPath);
        return RC_NOT_DEFINED;
    }
    return RC_SUCCESS;
}

// The handler is written only after Admit has passed, and may be used only on RC_SUCCESS. Callers
// start with null and test the code before they dereference it.
int CWebManager::AdmitDeployment(const CMutexGuard& guard, const PString& path, const char* unknownPath,
                                 CWebDeploymentHandler*& handler)
{
    const int rc = Admit(guard, path, unknownPath);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    handler = static_cast<CWebDeploymentHandler*>(Find(eDeployment));
    if (handler == nullptr)
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Deployment handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return RC_SUCCESS;
}

// Passes no path to check, since registration uses the fixed REGISTRATION_URI and must work before
// any path is known. The handler gets m_clUris itself while the mutex is held, so CopyPath and the
// other requests cannot read the paths in the middle of a registration.
int CWebManager::RegisterNode(PString& keyUid, CByteBuffer& keyValue)
{
    CMutexGuard guard(m_clMutex);
    CWebDeploymentHandler* handler = nullptr;
    const int rc = AdmitDeployment(guard, PString(), nullptr, handler);
    return rc != RC_SUCCESS ? rc : handler->RegisterNode(REGISTRATION_URI, m_clUris, keyUid, keyValue);
}

// Sends nothing to the server and takes no lock; it only hands the event to the application and
// returns the application's result.
int CWebManager::ReRegisterNode()
{
    if (m_pApplication == nullptr)
    {
        return RC_NOT_INITIALIZED;
    }
    return m_pApplication->OnActionEvent(CActionEvent(CActionEvent::eResumeReRegistration));
}

// The getter is chosen by member pointer, so that the four public getters share one locked read.
// The copy is made before the guard is released, and the caller can keep it while a new
// registration changes the paths.
PString CWebManager::CopyPath(PString (CDeploymentUri::*getter)() const)
{
    CMutexGuard guard(m_clMutex);
    return (m_clUris.*getter)();
}

PString CWebManager::GetDownloadUri()
{
    return CopyPath(&CDeploymentUri::GetDownloadUri);
}

PString CWebManager::GetStatusUri()
{
    return CopyPath(&CDeploymentUri::GetStatusUri);
}

PString CWebManager::GetKeyUri()
{
    return CopyPath(&CDeploymentUri::GetKeyUri);
}

PString CWebManager::GetMeteringUri()
{
    return CopyPath(&CDeploymentUri::GeMeteringUri);
}

// The mutex is held for the whole download, so other requests wait until it ends. A missing
// handler is only a warning here, as policy download can be left out by configuration, whereas a
// missing deployment or key handler is logged as SEVERE.
int CWebManager::DownloadPolicy()
{
    CMutexGuard guard(m_clMutex);
    int rc = Admit(guard, PString(), nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CWebPolicyHandler* handler = Policy();
    if (handler == nullptr)
    {
        log(eLogLevelTag::WARNING, "Policy download has not been enabled, please check the configuration");
        return RC_NOT_INITIALIZED;
    }
    rc = handler->DownloadPolicy();
    if (rc != RC_SUCCESS)
    {
        log(eLogLevelTag::WARNING, PString("Failed to download policy: ") + handler->GetErrorText(), rc);
    }
    return rc;
}

// The manager mutex is released again before this returns, so reading or clearing policy files
// does not hold it on account of the lookup. On failure handler is null and must not be used.
int CWebManager::LookupPolicy(CWebPolicyHandler*& handler)
{
    CBaseHandler* found = nullptr;
    const int rc = GetPolicyHandler(&found);
    handler = static_cast<CWebPolicyHandler*>(found);
    return rc;
}

// The caller's text changes only on success. It is emptied first because Append would otherwise
// add to what was there, and the byte count is passed so that the content needs no terminating
// zero.
int CWebManager::GetItemText(const PString& name, PString& text)
{
    CWebPolicyHandler* handler = nullptr;
    int rc = LookupPolicy(handler);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CByteBuffer content(0u);
    rc = handler->GetContent(name, content);
    if (rc == RC_SUCCESS)
    {
        text = PString();
        text.Append(content.GetCount(), reinterpret_cast<const char*>(content.GetData()));
    }
    return rc;
}

int CWebManager::GetPolicy(PString& text)
{
    return GetItemText(POLICY_NAME, text);
}

// Tries a file made for this application version first. With version "1.2.3" the dot is at index
// 16, so the first name is "new_capabilities1.2.3.json". Any failure, not just a missing file,
// falls back to "new_capabilities.json", and the caller sees the result of that second try.
// Without an application the version is empty and both tries use the plain name.
int CWebManager::GetNewCapabilities(PString& text)
{
    const PString plain(NEW_CAPABILITIES_NAME);
    const int dot = plain.find_first('.');
    const PString version = m_pApplication != nullptr ? m_pApplication->GetVersionNumber() : PString();
    const PString versioned =
        plain.substr(0, dot) + version + plain.substr(static_cast<unsigned int>(dot), -1);
    const int rc = GetItemText(versioned, text);
    if (rc == RC_SUCCESS)
    {
        return rc;
    }
    return GetItemText(plain, text);
}

// The name is put behind the folder as it is: "a" is looked up as "tokenelements/a". Content is
// returned as bytes, without the conversion to text that GetItemText does.
int CWebManager::GetTokenElement(const PString& name, CByteBuffer& content)
{
    CWebPolicyHandler* handler = nullptr;
    const int rc = LookupPolicy(handler);
    return rc != RC_SUCCESS
               ? rc
               : handler->GetContent(PString(TOKEN_ELEMENT_FOLDER) + PString("/") + name, content);
}

int CWebManager::ClearPolicy()
{
    CWebPolicyHandler* handler = nullptr;
    const int rc = LookupPolicy(handler);
    return rc != RC_SUCCESS ? rc : handler->ClearPolicy();
}

// An empty text is refused before the lock is taken, so a stored text can be replaced but not
// cleared again. That lets CopyText read an empty slot as "nothing stored yet".
int CWebManager::StoreText(PString& slot, const PString& text)
{
    if (text.size() == 0)
    {
        return RC_FAILED;
    }
    CMutexGuard guard(m_clTextMutex);
    slot = text;
    return RC_SUCCESS;
}

// The size test is made under the lock too, because StoreText may be assigning the same slot in
// another thread.
int CWebManager::CopyText(const PString& slot, PString& text)
{
    CMutexGuard guard(m_clTextMutex);
    if (slot.size() == 0)
    {
        return RC_FAILED;
    }
    text = slot;
    return RC_SUCCESS;
}

int CWebManager::SetValidatedPolicy(const PString& text)
{
    return StoreText(m_sValidatedPolicy, text);
}

int CWebManager::GetValidatedPolicy(PString& text)
{
    return CopyText(m_sValidatedPolicy, text);
}

int CWebManager::SetCapabilities(const PString& text)
{
    return StoreText(m_sCapabilities, text);
}

int CWebManager::GetCapabilities(PString& text)
{
    return CopyText(m_sCapabilities, text);
}

// Runs when the policy handler reports a finished download. The key comes before the publication,
// because the application must not be given files whose key is not available. RC_FAILED is also
// the answer when there is simply nothing to publish, so it does not always mean an error.
int CWebManager::Update(const CBaseSubject* subject)
{
    if (subject == nullptr || static_cast<int>(subject->GetSubjectState()) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    CWebPolicyHandler* policy = nullptr;
    if (LookupPolicy(policy) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    // Removals count as a change: with 0 files downloaded and 2 removed the policy is still
    // published. Only when both are 0 is there nothing to do.
    if (policy->GetNumRemoved() == 0 && policy->GetNumDownloaded() == 0)
    {
        return RC_FAILED;
    }
    if (m_pCryptographyManager == nullptr)
    {
        log(eLogLevelTag::WARNING, "Internal error, no Cryptography Manager");
        return RC_FAILED;
    }
    const PString required = policy->GetRequiredKekId();
    // Stays empty when no cipher handler is active, so a required UID then differs from it and the
    // key is downloaded.
    PString active;
    CBaseHandler* activeHandler = nullptr;
    if (m_pCryptographyManager->GetActiveCipherHandler(&activeHandler) == RC_SUCCESS &&
        activeHandler != nullptr)
    {
        active = static_cast<CCipherHandler*>(activeHandler)->GetKekID();
    }
    if (required != active)
    {
        CByteBuffer key;
        int rc = DownloadKey(required, key);
        if (rc == RC_SUCCESS)
        {
            // RC_ALREADY_EXISTS counts as success: a cipher handler for this UID is there already.
            // The code is set back to RC_SUCCESS because the test below would otherwise revert the
            // download.
            rc = m_pCryptographyManager->CreateCipherHandler(required, key, 1);
            if (rc == RC_SUCCESS || rc == RC_ALREADY_EXISTS)
            {
                log(eLogLevelTag::INFO, PString("Activated KEK, UID ") + required);
                rc = RC_SUCCESS;
            }
            else
            {
                log(eLogLevelTag::WARNING, PString("Failed to activate KEK UID ") + required, rc);
            }
        }
        // Wiped before the result is tested, so the key does not stay in memory on the early
        // return either.
        WipeSecret(key);
        if (rc != RC_SUCCESS)
        {
            // Files that need a key the node does not have are not published;
            // the previous deployment stays and the next download tries again.
            log(eLogLevelTag::WARNING,
                PString("Policy not published, the KEK it requires is not available: UID ") + required, rc);
            policy->RevertLastDownload();
            return rc;
        }
    }
    log(eLogLevelTag::ALL, "Will publish policy");
    if (m_pApplication == nullptr)
    {
        return RC_NOT_INITIALIZED;
    }
    // A successful publication runs the post-deployment command itself,
    // once per deployment.
    return m_pApplication->OnActionEvent(CActionEvent(CActionEvent::ePublishPolicy));
}

// Does not lock and does not check the path against the known URIs; DownloadKey and
// DownloadLatestKey do both through Admit before they come here.
int CWebManager::GetKey(const PString& path, PString& keyUid, CByteBuffer& keyValue)
{
    auto* handler = static_cast<CWebKeyHandler*>(Find(eKey));
    if (handler == nullptr)
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Key handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return handler->GetKey(path, keyUid, keyValue);
}

// Fetches one key by its UID and accepts it only if the server names the same UID. The key is
// received in a local buffer, so keyValue keeps its old content on every failure.
int CWebManager::DownloadKey(const PString& keyUid, CByteBuffer& keyValue)
{
    if (keyUid.size() == 0)
    {
        log(eLogLevelTag::WARNING, "Cannot download KEK. No ID");
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    int rc = Admit(guard, m_clUris.GetKeyUri(), kKeyUriUnknown);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    PString reported;
    CByteBuffer key;
    // The UID is appended with no separator in between, so a key URI "keys/" and UID "a" give
    // "keys/a".
    rc = GetKey(m_clUris.GetKeyUri() + keyUid, reported, key);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Without this test a wrong key would be filed under the requested UID, since Update passes
    // its own required UID on to the cryptography manager.
    if (reported != keyUid)
    {
        WipeSecret(key);
        log(eLogLevelTag::WARNING,
            PString("Downloaded key has UID ") + reported + PString(", expected ") + keyUid, RC_PARSE_ERROR);
        return RC_PARSE_ERROR;
    }
    // The caller's old bytes are wiped first, because they may be out of reach once the assignment
    // has replaced the buffer.
    WipeSecret(keyValue);
    keyValue = key;
    WipeSecret(key);
    return RC_SUCCESS;
}

// Asks for the key URI alone, so there is no expected UID to compare; the one the server reports
// is returned in keyUid. It can be set even when the call fails, because HandleKeyResponse stores
// it before the key value is checked.
int CWebManager::DownloadLatestKey(PString& keyUid, CByteBuffer& keyValue)
{
    CMutexGuard guard(m_clMutex);
    const int rc = Admit(guard, m_clUris.GetKeyUri(), kKeyUriUnknown);
    return rc != RC_SUCCESS ? rc : GetKey(m_clUris.GetKeyUri(), keyUid, keyValue);
}

// Common path of SendStatus and SendMetering, which differ in the getter for the path, the method
// that sends and the warning texts. An empty body is refused before the lock, so it does not wait
// for a running request. The path is read twice, but under the same guard, so the path that was
// checked is the one used for sending.
int CWebManager::SendPayload(const PString& body, const char* noPayload, PString (CDeploymentUri::*path)() const,
                             const char* unknownPath,
                             int (CWebDeploymentHandler::*send)(const PString&, const PString&))
{
    if (body.size() == 0)
    {
        log(eLogLevelTag::WARNING, noPayload);
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    CWebDeploymentHandler* handler = nullptr;
    const int rc = AdmitDeployment(guard, (m_clUris.*path)(), unknownPath, handler);
    return rc != RC_SUCCESS ? rc : (handler->*send)((m_clUris.*path)(), body);
}

// Before registration the status path is empty and the call ends with RC_NOT_DEFINED. The body is
// not kept for later, so the caller has to send it again.
int CWebManager::SendStatus(const PString& body)
{
    return SendPayload(body, "Cannot send status. No payload", &CDeploymentUri::GetStatusUri,
                       "Status URI is unknown. Node must register before status can be sent.",
                       &CWebDeploymentHandler::SendStatus);
}

int CWebManager::SendMetering(const PString& body)
{
    return SendPayload(body, "Cannot send metering. No payload", &CDeploymentUri::GeMeteringUri,
                       "Metering URI is unknown. Node must register before metering can be sent.",
                       &CWebDeploymentHandler::SendMetering);
}

// Uses the same path as SendMetering, but has no body to check and therefore goes straight to
// AdmitDeployment. The answer is passed to the handler only when admission succeeds, so a refused
// call leaves it unchanged.
int CWebManager::FetchMetering(PString& answer)
{
    CMutexGuard guard(m_clMutex);
    CWebDeploymentHandler* handler = nullptr;
    const int rc = AdmitDeployment(
        guard, m_clUris.GeMeteringUri(),
        "Metering URI is unknown. Node must register before metering can be fetched.", handler);
    return rc != RC_SUCCESS ? rc : handler->FetchMetering(m_clUris.GeMeteringUri(), answer);
}
