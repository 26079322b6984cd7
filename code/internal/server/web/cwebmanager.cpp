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
} // namespace

CWebManager::CWebManager(CBaseApplication* application, CCryptographyManager* cryptographyManager)
    : m_pApplication(application), m_pCryptographyManager(cryptographyManager)
{
    m_clMutex.Create();
    m_clTextMutex.Create();
}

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

int CWebManager::CreateWebPolicyHandler(const PString& url, const PString& cafile, const PString& certfile,
                                        const PString& certkeyfile, const PString& keyPassword,
                                        const PString& indexFile, const PString& ipAddress,
                                        const PString& nodeUid, unsigned char addIpHeader)
{
    if (addIpHeader != 0 && ipAddress.size() == 0)
    {
        SetErrorInfo(PString("Cannot initialize policy web handler. IP Address is empty"));
        return RC_INVALID_PARAMETER;
    }
    if (nodeUid.size() == 0)
    {
        SetErrorInfo(PString("Cannot initialize policy web handler. UID is empty"));
        return RC_INVALID_PARAMETER;
    }
    if (!IsHttps(url))
    {
        SetErrorInfo(PString("Cannot initialize policy web handler. The server URL must use https"));
        return RC_INVALID_PARAMETER;
    }
    auto* handler = new (std::nothrow) CWebPolicyHandler(
        this, new (std::nothrow) CHttpClient(cafile, certfile, certkeyfile, keyPassword), url, indexFile, ipAddress,
        nodeUid, addIpHeader);
    if (handler == nullptr)
    {
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    const int rc = handler->Initialize();
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to initialize policy web handler: ") + handler->GetErrorText());
        delete handler;
        return rc;
    }
    handler->Attach(this);
    return Insert(ePolicy, handler);
}

int CWebManager::CreateWebKeyHandler(const PString& url, const PString& cafile, const PString& certfile,
                                     const PString& certkeyfile, const PString& keyPassword,
                                     const PString& ipAddress, const PString& nodeUid, unsigned char addIpHeader)
{
    if (addIpHeader != 0 && ipAddress.size() == 0)
    {
        SetErrorInfo(PString("Cannot initialize web key handler. IP Address is empty"));
        return RC_INVALID_PARAMETER;
    }
    if (!IsHttps(url))
    {
        SetErrorInfo(PString("Cannot initialize web key handler. The server URL must use https"));
        return RC_INVALID_PARAMETER;
    }
    auto* handler = new (std::nothrow)
        CWebKeyHandler(this, new (std::nothrow) CHttpClient(cafile, certfile, certkeyfile, keyPassword), url,
                       ipAddress, nodeUid, addIpHeader);
    if (handler == nullptr)
    {
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    const int rc = handler->Initialize();
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to initialize web key handler: ") + handler->GetErrorText());
        delete handler;
        return rc;
    }
    return Insert(eKey, handler);
}

int CWebManager::CreateWebDeploymentHandler(const PString& url, const PString& cafile, const PString& certfile,
                                            const PString& certkeyfile, const PString& keyPassword,
                                            const PString& version, const PString& platform,
                                            const PString& hostname, const PString& ipAddress,
                                            const PString& nodeUid, unsigned char addIpHeader)
{
    if (addIpHeader != 0 && ipAddress.size() == 0)
    {
        SetErrorInfo(PString("Cannot initialize web deployment handler. IP Address is empty"));
        return RC_INVALID_PARAMETER;
    }
    if (!IsHttps(url))
    {
        SetErrorInfo(PString("Cannot initialize web deployment handler. The server URL must use https"));
        return RC_INVALID_PARAMETER;
    }
    auto* handler = new (std::nothrow) CWebDeploymentHandler(
        this, new (std::nothrow) CHttpClient(cafile, certfile, certkeyfile, keyPassword), url, version, platform,
        hostname, ipAddress, nodeUid, addIpHeader);
    if (handler == nullptr)
    {
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    const int rc = handler->Initialize();
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to initialize web deployment handler: ") + handler->GetErrorText());
        delete handler;
        return rc;
    }
    return Insert(eDeployment, handler);
}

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
    const auto it = m_handlers.find(kind);
    *out = it != m_handlers.end() ? it->second : nullptr;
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

CWebDeploymentHandler* CWebManager::Deployment()
{
    const auto it = m_handlers.find(eDeployment);
    return it != m_handlers.end() ? static_cast<CWebDeploymentHandler*>(it->second) : nullptr;
}

CWebPolicyHandler* CWebManager::Policy()
{
    const auto it = m_handlers.find(ePolicy);
    return it != m_handlers.end() ? static_cast<CWebPolicyHandler*>(it->second) : nullptr;
}

int CWebManager::RegisterNode(PString& keyUid, CByteBuffer& keyValue)
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    CWebDeploymentHandler* handler = Deployment();
    if (handler == nullptr)
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Deployment handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return handler->RegisterNode(REGISTRATION_URI, m_clUris, keyUid, keyValue);
}

int CWebManager::ReRegisterNode()
{
    if (m_pApplication == nullptr)
    {
        return RC_NOT_INITIALIZED;
    }
    return m_pApplication->OnActionEvent(CActionEvent(CActionEvent::eResumeReRegistration));
}

PString CWebManager::GetDownloadUri()
{
    CMutexGuard guard(m_clMutex);
    return m_clUris.GetDownloadUri();
}

PString CWebManager::GetStatusUri()
{
    CMutexGuard guard(m_clMutex);
    return m_clUris.GetStatusUri();
}

PString CWebManager::GetKeyUri()
{
    CMutexGuard guard(m_clMutex);
    return m_clUris.GetKeyUri();
}

PString CWebManager::GetMeteringUri()
{
    CMutexGuard guard(m_clMutex);
    return m_clUris.GeMeteringUri();
}

int CWebManager::DownloadPolicy()
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    CWebPolicyHandler* handler = Policy();
    if (handler == nullptr)
    {
        log(eLogLevelTag::WARNING, "Policy download has not been enabled, please check the configuration");
        return RC_NOT_INITIALIZED;
    }
    const int rc = handler->DownloadPolicy();
    if (rc != RC_SUCCESS)
    {
        log(eLogLevelTag::WARNING, PString("Failed to download policy: ") + handler->GetErrorText(), rc);
    }
    return rc;
}

int CWebManager::GetItemText(const PString& name, PString& text)
{
    CBaseHandler* found = nullptr;
    int rc = GetPolicyHandler(&found);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CByteBuffer content(0u);
    rc = static_cast<CWebPolicyHandler*>(found)->GetContent(name, content);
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

int CWebManager::GetNewCapabilities(PString& text)
{
    const PString plain(NEW_CAPABILITIES_NAME);
    const int dot = plain.find_first('.');
    const PString version = m_pApplication != nullptr ? m_pApplication->GetVersionNumber() : PString();
    const PString versioned = plain.substr(0, dot) + version + plain.substr(static_cast<unsigned int>(dot), -1);
    const int rc = GetItemText(versioned, text);
    if (rc == RC_SUCCESS)
    {
        return rc;
    }
    return GetItemText(plain, text);
}

int CWebManager::GetTokenElement(const PString& name, CByteBuffer& content)
{
    CBaseHandler* found = nullptr;
    const int rc = GetPolicyHandler(&found);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return static_cast<CWebPolicyHandler*>(found)->GetContent(
        PString(TOKEN_ELEMENT_FOLDER) + PString("/") + name, content);
}

int CWebManager::ClearPolicy()
{
    CBaseHandler* found = nullptr;
    const int rc = GetPolicyHandler(&found);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return static_cast<CWebPolicyHandler*>(found)->ClearPolicy();
}

int CWebManager::SetValidatedPolicy(const PString& text)
{
    if (text.size() == 0)
    {
        return RC_FAILED;
    }
    CMutexGuard guard(m_clTextMutex);
    m_sValidatedPolicy = text;
    return RC_SUCCESS;
}

int CWebManager::GetValidatedPolicy(PString& text)
{
    CMutexGuard guard(m_clTextMutex);
    if (m_sValidatedPolicy.size() == 0)
    {
        return RC_FAILED;
    }
    text = m_sValidatedPolicy;
    return RC_SUCCESS;
}

int CWebManager::SetCapabilities(const PString& text)
{
    if (text.size() == 0)
    {
        return RC_FAILED;
    }
    CMutexGuard guard(m_clTextMutex);
    m_sCapabilities = text;
    return RC_SUCCESS;
}

int CWebManager::GetCapabilities(PString& text)
{
    CMutexGuard guard(m_clTextMutex);
    if (m_sCapabilities.size() == 0)
    {
        return RC_FAILED;
    }
    text = m_sCapabilities;
    return RC_SUCCESS;
}

int CWebManager::Update(const CBaseSubject* subject)
{
    if (subject == nullptr || static_cast<int>(subject->GetSubjectState()) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    CBaseHandler* found = nullptr;
    if (GetPolicyHandler(&found) != RC_SUCCESS)
    {
        return RC_FAILED;
    }
    auto* policy = static_cast<CWebPolicyHandler*>(found);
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
    PString active;
    CBaseHandler* activeHandler = nullptr;
    if (m_pCryptographyManager->GetActiveCipherHandler(&activeHandler) == RC_SUCCESS && activeHandler != nullptr)
    {
        active = static_cast<CCipherHandler*>(activeHandler)->GetKekID();
    }
    if (required != active)
    {
        CByteBuffer key;
        int rc = DownloadKey(required, key);
        if (rc == RC_SUCCESS)
        {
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
    const int rc = m_pApplication->OnActionEvent(CActionEvent(CActionEvent::ePublishPolicy));
    if (rc == RC_SUCCESS)
    {
        // Once per deployment, and only after it was published.
        policy->PostDeploy();
    }
    return rc;
}

int CWebManager::GetKey(const PString& path, PString& keyUid, CByteBuffer& keyValue)
{
    const auto it = m_handlers.find(eKey);
    if (it == m_handlers.end())
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Key handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return static_cast<CWebKeyHandler*>(it->second)->GetKey(path, keyUid, keyValue);
}

int CWebManager::DownloadKey(const PString& keyUid, CByteBuffer& keyValue)
{
    if (keyUid.size() == 0)
    {
        log(eLogLevelTag::WARNING, "Cannot download KEK. No ID");
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    if (m_clUris.GetKeyUri().size() == 0)
    {
        log(eLogLevelTag::WARNING, "Key URI is unknown. Node must register before keys can be downloaded.");
        return RC_NOT_DEFINED;
    }
    PString reported;
    CByteBuffer key;
    const int rc = GetKey(m_clUris.GetKeyUri() + keyUid, reported, key);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (reported != keyUid)
    {
        WipeSecret(key);
        log(eLogLevelTag::WARNING,
            PString("Downloaded key has UID ") + reported + PString(", expected ") + keyUid, RC_PARSE_ERROR);
        return RC_PARSE_ERROR;
    }
    WipeSecret(keyValue);
    keyValue = key;
    WipeSecret(key);
    return RC_SUCCESS;
}

int CWebManager::DownloadLatestKey(PString& keyUid, CByteBuffer& keyValue)
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    if (m_clUris.GetKeyUri().size() == 0)
    {
        log(eLogLevelTag::WARNING, "Key URI is unknown. Node must register before keys can be downloaded.");
        return RC_NOT_DEFINED;
    }
    return GetKey(m_clUris.GetKeyUri(), keyUid, keyValue);
}

int CWebManager::SendStatus(const PString& body)
{
    if (body.size() == 0)
    {
        log(eLogLevelTag::WARNING, "Cannot send status. No payload");
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    if (m_clUris.GetStatusUri().size() == 0)
    {
        log(eLogLevelTag::WARNING, "Status URI is unknown. Node must register before status can be sent.");
        return RC_NOT_DEFINED;
    }
    CWebDeploymentHandler* handler = Deployment();
    if (handler == nullptr)
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Deployment handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return handler->SendStatus(m_clUris.GetStatusUri(), body);
}

int CWebManager::SendMetering(const PString& body)
{
    if (body.size() == 0)
    {
        log(eLogLevelTag::WARNING, "Cannot send metering. No payload");
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    if (m_clUris.GeMeteringUri().size() == 0)
    {
        log(eLogLevelTag::WARNING, "Metering URI is unknown. Node must register before metering can be sent.");
        return RC_NOT_DEFINED;
    }
    CWebDeploymentHandler* handler = Deployment();
    if (handler == nullptr)
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Deployment handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return handler->SendMetering(m_clUris.GeMeteringUri(), body);
}

int CWebManager::FetchMetering(PString& answer)
{
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
    {
        log(eLogLevelTag::SEVERE, kLockFailed);
        return RC_FAILED;
    }
    if (m_clUris.GeMeteringUri().size() == 0)
    {
        log(eLogLevelTag::WARNING, "Metering URI is unknown. Node must register before metering can be fetched.");
        return RC_NOT_DEFINED;
    }
    CWebDeploymentHandler* handler = Deployment();
    if (handler == nullptr)
    {
        log(eLogLevelTag::SEVERE, "Internal error - Web Deployment handler has not been configured");
        return RC_NOT_INITIALIZED;
    }
    return handler->FetchMetering(m_clUris.GeMeteringUri(), answer);
}
