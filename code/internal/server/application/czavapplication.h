#pragma once

#include <atomic>

#include "cactionevent.h"
#include "cbytebuffer.h"
#include "cmeteringcontext.h"
#include "cpolicyhost.h"
#include "cserverapplication.h"
#include "czavadminsource.h"
#include "pstring.h"

class CApplicationIpc;
class CBatchManager;
class CCommunicationHandler;
class CCommunicationManager;
class CCryptographyManager;
class CKeyManager;
class CLogManager;
class CMeteringManager;
class CPolicyManager;
class CRandomFileHandler;
class CSecurityManager;
class CServiceManager;
class CWebKeyDownloader;
class CWebManager;
class CZavApplicationEvent;
class CZavApplicationHandler;
class CZavManager;

// The daemon's application object: creates every manager in a fixed order,
// owns them, hands their handlers out by number, runs the action events
// through its dispatcher and shuts everything down in a fixed order. Its
// base serves the loopback administration interface over what it owns.
class CZavApplication : public CServerApplication,
                        public CMeteringContext,
                        public CPolicyHost,
                        public CZavAdminSource
{
public:
    // Handler ids of GetHandler.
    enum eHandlerId : unsigned int
    {
        eActiveCipherHandler = 2,
        ePolicyShareConnection = 3,
        eLogAppHandler = 4,
        eZavHandler = 6,
        eRandomFileHandler = 8,
        eInternalKeyHandler = 10,
        ePolicyInfoShareConnection = 14,
        eKekHandler = 15,
        eCodebookShareConnection = 22,
        eDeploymentWebHandler = 29,
        ePolicyWebHandler = 30,
        eKeyWebHandler = 31,
    };

    CZavApplication(const PString& versionNumber, const PString& applicationName, const PString& serviceName);
    CZavApplication(const CZavApplication&) = delete;
    CZavApplication& operator=(const CZavApplication&) = delete;
    ~CZavApplication() override;

    int OnPreInitialization(const PString& workingDirectory) override;
    int OnInitialization() override;

    int GetHandler(unsigned int id, CBaseHandler** handler) override;
    int GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler) override;
    int GetValue(const PString& key, PString& value) override;
    int SetValue(const PString& key, const PString& value) override;
    using CBaseApplication::GetValue;
    using CBaseApplication::SetValue;
    int CreateMessageTranslator(unsigned int contentType, CBaseHandler** translator) override;
    // Header of the answer, then the registered service.
    int OnServiceRequest(const CRequest& request, CResponse& response) override;
    int OnActionEvent(const CActionEvent& event) override;

    // Administration.
    int GetServerScriptFunctions(std::deque<stScriptCallback>& list) const override;
    int ShouldHaveAdministrationInterface() const override;
    // Plain TCP on 127.0.0.1 at the port of [administration] listener, parsed
    // as a listener string; its address and type are not used. 1 without an
    // interface when the key is empty; the parser's code.
    int CreateListenerInterface(CCommunicationInterface** out, PString& host, unsigned int& port) override;
    CSecurityManager* GetSecurityManager() override { return m_pSecurityManager; }
    CApplicationIpc* GetAdminIpc() override { return m_pIpc; }
    CWebManager* GetAdminWebManager() override { return m_pWebManager; }
    CCipherHandler* GetAdminCipherHandler() override;
    int FetchMeteringCounters() override;
    int AddLogsFromFile(const PString& path, PString& message) override;
    // [administration] logimportdir.
    PString GetLogImportFolder() override;

    // Start-up steps.
    int ReadPolicyManagementConfig();
    int InitializeShuffling(const PString& randomFile);
    int InitializeCryptography();
    int InitializeKeyManagement();
    int CreateSessionKeys();
    int InitializeIpc();
    int InitializeWebManagement();
    int GetUniqueIdentifier(PString& uid);
    int InitializeZavManagement();
    int InitializeSecurity();
    int InitializeService();
    // The application-protector listener; 1 without one. Runs once the
    // provider is open, so no request reaches a provider not yet open.
    int InitializeCommunication();
    int InitializeBatchManagement();
    int InitializApplicationHandler();
    int ActivateCipherHandler(const PString& kekId, const CByteBuffer& key);

    // Late start-up, run by the synchronisation thread once registered.
    virtual int InitializeAuditManagement();
    virtual int InitializePolicyManagement();
    virtual int InitializeMeteringManagement();
    virtual int ConfigureBatchEvents();
    int PausePolicyDownloadBatchEvent();
    int ResumePolicyDownloadBatchEvent();
    int PauseRegistrationBatchEvent();
    int ResumeRegistrationBatchEvent();

    // Wakes the synchronisation thread (event 11); 0 before it exists.
    int RequestSynchronization();
    // Publication and locking mode through policy management.
    int PublishPolicy();
    int UpdatePolicyLocking();

    // The shutdown; every step skips what does not exist.
    int OnTerminate() override;
    int DeleteManagers();

    CWebManager* GetWebManager() override { return m_pWebManager; }
    CCryptographyManager* GetCryptoManager() override { return m_pCryptographyManager; }
    int GetCounterShare(stP_COUNTER_HEADER** header) override;
    CMeteringManager* GetMeteringManager() { return m_pMeteringManager; }
    CServiceManager* GetServiceManager() { return m_pServiceManager; }
    CCommunicationManager* GetCommunicationManager() { return m_pCommunicationManager; }
    CPolicyManager* GetPolicyManager() { return m_pPolicyManager; }
    CLogManager* GetLogManager() { return m_pLogManager; }

    // What policy management needs of the daemon.
    int GetPolicy(PString& text) override;
    int GetNewCapabilities(PString& text) override;
    int GetTokenElement(const PString& name, CByteBuffer& content) override;
    int SetCapabilities(const PString& text) override;
    int SetValidatedPolicy(const PString& text) override;
    int GetValidatedPolicy(PString& text) override;
    int GetConfigValue(const PString& section, const PString& key, PString& value) override;
    using CBaseApplication::GetApplicationState;
    unsigned int GetApplicationState() override;
    CKekHandler* GetKekHandler() override;
    CRandomHandler* GetRandomHandler() override;
    int AddDeployLog(eLogLevelTag level, const PString& text) override;
    int SavePolicyLog(int code, const PString& text) override;
    int AddAuditEvent(int code, const PString& text) override;
    int GetShare(eShare kind, void** memory, size_t* size, CSemaphore** semaphore) override;
    CApplicationIpc* GetIpc() { return m_pIpc; }
    CZavApplicationEvent* GetEventDispatcher() { return m_pEvent; }
    unsigned int GetPolicyRefreshInterval() const { return m_ui4PolicyRefreshInterval; }
    PString GetIndexFileName() const { return m_sIndexFile; }

    // The end markers the shutdown leaves at the start of the shares.
    static CByteBuffer PolicyEndMarker();
    static CByteBuffer PolicyInfoEndMarker();
    static CByteBuffer CodebookEndMarker();

protected:
    // The application log handler (handler 4) records the event.
    int WriteAuditEvent(unsigned int code, const PString& policy, const PString& user, const PString& description,
                        const PString& clientAddress) override;

private:
    int CreateShareConnection(int tag, CCommunicationHandler** connection);
    void WriteEndMarker(int tag, CCommunicationHandler* connection, const CByteBuffer& marker, int& lastLookup);
    int BatchJob(CActionEvent::eActionEventType type, bool pause);

    PString m_sManagementUrl;
    PString m_sCaFile;
    PString m_sCertFile;
    PString m_sCertKeyFile;
    PString m_sKeyCredentialFile;
    PString m_sIndexFile;
    unsigned int m_ui4PolicyRefreshInterval;
    CServiceManager* m_pServiceManager;
    CSecurityManager* m_pSecurityManager;
    CCommunicationHandler* m_pPolicyShareConnection;
    CCommunicationHandler* m_pPolicyInfoShareConnection;
    CZavApplicationEvent* m_pEvent;
    CCryptographyManager* m_pCryptographyManager;
    CBatchManager* m_pBatchManager;
    CKeyManager* m_pKeyManager;
    PString m_sDataStoreName;
    CWebManager* m_pWebManager;
    CMeteringManager* m_pMeteringManager;
    CLogManager* m_pLogManager;
    CWebKeyDownloader* m_pKeyDownloader;
    CPolicyManager* m_pPolicyManager;
    CZavApplicationHandler* m_pApplicationHandler;
    CApplicationIpc* m_pIpc;
    CZavManager* m_pZavManager;
    CCommunicationManager* m_pCommunicationManager;
    CCommunicationHandler* m_pCodebookShareConnection;
    CRandomFileHandler* m_pRandomFileHandler;
    // Set once the in-process provider is open; pooled handlers are lent
    // only from then on.
    std::atomic<bool> m_bProviderOpen;
    bool m_bLibrariesUp;
};
