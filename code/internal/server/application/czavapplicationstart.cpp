// Start-up of the application: configuration, libraries, keys, shares and the managers in their order.

#include "czavapplication.h"

#include <new>

#include "capplicationhelper.h"
#include "cauditmanagement.h"
#include "cbaselogger.h"
#include "cbatchhandler.h"
#include "cbatchmanager.h"
#include "cblockprotocol.h"
#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "ccipherhandler.h"
#include "ccommunicationmanager.h"
#include "ccryptographymanager.h"
#include "ccryptoprovider.h"
#include "chsmconfiguration.h"
#include "chttpclient.h"
#include "cintegrationprotocol.h"
#include "cinternalkeyhandler.h"
#include "ckekhandler.h"
#include "ckey.h"
#include "ckeymanager.h"
#include "clogapphandler.h"
#include "clogmanager.h"
#include "cmeteringhandler.h"
#include "cmeteringmanager.h"
#include "cmutexguard.h"
#include "cnodeuid.h"
#include "cnodeuidfile.h"
#include "cpolicymanager.h"
#include "crandomfilehandler.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "csemaphore.h"
#include "csocketinterface.h"
#include "cservicehelper.h"
#include "cservicemanager.h"
#include "cserviceregistration.h"
#include "csharedmem.h"
#include "csharedmeminterface.h"
#include "csysinfo.h"
#include "cuserpasswordfile.h"
#include "cwebkeydownloader.h"
#include "cwebmanager.h"
#include "czavapplicationevent.h"
#include "czavapplicationhandler.h"
#include "czavapplicationipc.h"
#include "czavmanager.h"
#include "palgorithm.h"
#include "pcounter.h"
#include "pfile.h"
#include "prandom.h"
#include "pzavlog.h"
#include "secretwipe.h"

namespace
{

void logLine(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// A relative name, looked up in the working directory that OnPreInitialization has changed to.
const char* const kNodeUidFile = "nodeuid.bin";

const char* const kMeteringHandlerName = "METERING";

} // namespace

// Brings up what the later steps take for granted: the process-wide libraries, the working
// directory and the configuration. The file name is the service name plus ".cfg" without a
// directory, so the change of directory has to come before the load.
int CZavApplication::OnPreInitialization(const PString& workingDirectory)
{
    int rc = CCryptoProvider::InitializeCryptoLibrary();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize Crypto Functions"), rc);
        return rc;
    }
    rc = CHttpClient::InitializeHttpLibrary();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize curl"), rc);
        // The flag below is set only when both libraries are up, so here the crypto library has to
        // be taken down on its own.
        CCryptoProvider::TerminateCryptoLibrary();
        return rc;
    }
    m_bLibrariesUp = true;
    rc = P_changeDirectory(workingDirectory.c_str());
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const CApplicationHelper helper;
    helper.AddDefaultAppConfig(m_clConfigFile);
    helper.AddDefaultLoggingConfig(m_clConfigFile, m_sServiceName);
    helper.AddDefaultPolicyManagementConfig(m_clConfigFile);
    helper.AddDefaultApplicationProtectorConfig(m_clConfigFile);
    helper.AddDefaultAuditConfig(m_clConfigFile);
    helper.AddDefaultTokenizingConfig(m_clConfigFile);
    helper.AddDefaultMeteringConfig(m_clConfigFile);
    // Without limits the disk check could never warn or lock the policy.
    helper.AddDefaultDiskSpaceConfig(m_clConfigFile);
    // A TLS listener works without an "openssl" section, with the safe suites.
    helper.AddDefaultOpensslConfig(m_clConfigFile);
    return helper.LoadCfgFile(m_clConfigFile, m_sServiceName + PString(".cfg"), 1);
}

// Runs the start-up steps in the order of their needs: the web manager takes the cryptography
// manager, the ZAV manager takes the shares made by InitializeIpc, and the application handler's
// thread starts near the end. The first failing step ends the start with its code; objects made up
// to then stay in their members and are not deleted here.
int CZavApplication::OnInitialization()
{
    // A stop before, in this process, ended the full-share waits.
    zavEndLogRetries(0);
    int rc = ReadPolicyManagementConfig();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeCryptography();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeKeyManagement();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeIpc();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeWebManagement();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeZavManagement();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeSecurity();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeService();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializeBatchManagement();
    if (rc != RC_SUCCESS)
        return rc;
    if (m_pZavManager != nullptr && m_pIpc != nullptr)
    {
        // The communication id is known only after InitializeIpc has run, which is why the manager
        // made earlier gets it here. The cast holds because InitializeIpc stores a
        // CZavApplicationIpc in m_pIpc.
        const CZavApplicationIpc* ipc = static_cast<CZavApplicationIpc*>(m_pIpc);
        rc = m_pZavManager->Initialize(static_cast<unsigned int>(ipc->GetCommunicationId()));
        if (rc != RC_SUCCESS)
        {
            logLine(eLogLevelTag::SEVERE, PString("Failed to initialize ZAV manager"), rc);
            return rc;
        }
        m_bProviderOpen = true;
    }
    // Without a configured listener the daemon runs on; one that is
    // configured and cannot be opened stops the start.
    rc = InitializeCommunication();
    if (rc != RC_SUCCESS)
        return rc;
    rc = InitializApplicationHandler();
    if (rc != RC_SUCCESS)
        return rc;

    // The codebook semaphore and share are made by CZavApplicationIpc::Initialize under the same
    // setting, so they are asked for only when it is on. An invalid setting does not get this far,
    // as it already failed InitializeIpc.
    unsigned int tokens = 1;
    CError error;
    if (CApplicationHelper::GetTokenProcConfig(m_clConfigFile, tokens, error) == RC_SUCCESS && tokens == 1 &&
        m_pIpc != nullptr)
    {
        CSemaphore* semaphore = nullptr;
        CSharedMem* share = nullptr;
        rc = m_pIpc->GetSemaphoreObject(CApplicationIpc::eCodebook, semaphore);
        if (rc == RC_SUCCESS)
            rc = m_pIpc->GetSharedMemoryObject(CApplicationIpc::eCodebook, share);
        if (rc != RC_SUCCESS)
            return rc;
        if (m_pZavManager != nullptr)
            m_pZavManager->SetIpcObjects(CApplicationIpc::eCodebook, semaphore, share->GetMemArea());
        rc = CreateShareConnection(CApplicationIpc::eCodebook, &m_pCodebookShareConnection);
        if (rc != RC_SUCCESS)
        {
            logLine(eLogLevelTag::SEVERE, PString("Failed to create codebook SHM connection"), rc);
            return rc;
        }
    }
    // Audit, policy and metering management are not started by this method:
    // CZavApplicationHandler::OnSynchronize does that on its own thread once the node is
    // registered. A successful start therefore does not mean that a policy is in place.
    return OnActionEvent(CActionEvent(CActionEvent::eSynchronize));
}

// Reads the policy source into the members that InitializeWebManagement uses later, so it has to
// run before that step. It also settles the refresh interval and, when asked for, sets up codebook
// shuffling, whose failure then becomes the result.
int CZavApplication::ReadPolicyManagementConfig()
{
    const PString section("policymanagement");
    int rc = m_clConfigFile.GetValue(section, PString("url"), m_sManagementUrl);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to get policy management url from config file"));
        return rc;
    }
    // Only the url is required. The results of these lookups are not looked at, so a missing entry
    // does not stop the start; an empty index file name becomes "index".
    m_clConfigFile.GetValue(section, PString("cafile"), m_sCaFile);
    m_clConfigFile.GetValue(section, PString("certfile"), m_sCertFile);
    m_clConfigFile.GetValue(section, PString("certkeyfile"), m_sCertKeyFile);
    m_clConfigFile.GetValue(section, PString("keycredentialfile"), m_sKeyCredentialFile);
    m_clConfigFile.GetValue(section, PString("indexfile"), m_sIndexFile);
    if (m_sIndexFile.size() == 0)
        m_sIndexFile = PString("index");

    PString text;
    unsigned int interval = 60;
    if (m_clConfigFile.GetValue(section, PString("policyrefreshinterval"), text) == RC_SUCCESS)
    {
        unsigned int value = 0;
        // Accepts 30 to 300 seconds. Any other text, such as "29", "301" or "abc", leaves the
        // default of 60 without a message. The length test turns away texts longer than the 10
        // digits of 4294967295 before they are converted.
        if (text.size() <= 10 && text.ToInt(value) == RC_SUCCESS && value >= 30 && value <= 300)
            interval = value;
    }
    uint32_t random = 0;
    stP_RETURNINFO info = {};
    if (P_RandGetBytes(&random, sizeof(random), &info) == RC_SUCCESS)
    {
        // Adds a random share of up to half the interval, so that nodes with the same setting do
        // not refresh in step. The division gives 0 to 1: for 60 the result lies between 60 and
        // 90, and a random value of 2147483648 gives 75. An interval of 45 grows by 22 at most,
        // because 45 / 2 is an integer division. With 300 configured the final value can reach
        // 450, above the limit for the setting.
        interval += static_cast<unsigned int>(random / 4294967295.0 * static_cast<double>(interval / 2));
    }
    else
    {
        // Without random bytes the interval stays as configured; that is worth a warning but does
        // not stop the start.
        logLine(eLogLevelTag::WARNING, PString("Failed to get random bytes: ") + PString(info.m_szMessage));
    }
    m_ui4PolicyRefreshInterval = interval;
    logLine(eLogLevelTag::CONFIG, PString("Policy will be downloaded from ") + m_sManagementUrl);
    logLine(eLogLevelTag::CONFIG,
            PString("Policy refresh interval: ") + PString(m_ui4PolicyRefreshInterval) + PString(" seconds"));

    PString shuffle;
    m_clConfigFile.GetValue(section, PString("shufflecodebooks"), shuffle);
    if (shuffle == PString("yes"))
    {
        logLine(eLogLevelTag::CONFIG, PString("Codebooks downloaded from VORN will be shuffled"));
        PString randomFile;
        if (m_clConfigFile.GetValue(section, PString("randomfile"), randomFile) != RC_SUCCESS ||
            randomFile.size() == 0)
            randomFile = PString("./random.dat");
        return InitializeShuffling(randomFile);
    }
    // An empty or missing value means no. Any other word, for example "true", ends the start, so a
    // mistyped setting cannot silently leave the codebooks unshuffled.
    if (shuffle.size() != 0 && shuffle != PString("no"))
    {
        logLine(eLogLevelTag::SEVERE,
                PString("Please specify yes or no for the 'shufflecodebooks' configuration parameter."));
        return RC_INVALID_PARAMETER;
    }
    return RC_SUCCESS;
}

// Collects the PKCS#11 library, slot and PIN and hands them to a new random file handler. The
// setting "userpin" holds the name of a file from which the PIN is loaded, not the PIN itself.
int CZavApplication::InitializeShuffling(const PString& randomFile)
{
    CHsmConfiguration hsm;
    PString slot;
    PString pinFile;
    // The two arrays belong together by index: the text found under keys[i] goes to values[i], so
    // an entry added to one needs its partner in the other and a new loop limit.
    const char* const keys[] = {"provider_library", "slot", "userpin"};
    PString* const values[] = {&hsm.m_sLibrary, &slot, &pinFile};
    for (int i = 0; i < 3; ++i)
    {
        const int rc = m_clConfigFile.GetValue(PString("pkcs11"), PString(keys[i]), *values[i]);
        if (rc != RC_SUCCESS || values[i]->size() == 0)
        {
            // A value that is present but empty comes with a successful lookup; returning that
            // code would report success for a missing setting, so it is turned into RC_NOT_FOUND.
            const int code = rc != RC_SUCCESS ? rc : RC_NOT_FOUND;
            logLine(eLogLevelTag::SEVERE,
                    PString("Failed to read the configuration parameter pkcs11.") + PString(keys[i]), code);
            return code;
        }
    }
    slot.ToInt(hsm.m_ui4Slot);
    CUserPasswordFile pin;
    int rc = pin.Load(pinFile);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to read the file ") + pinFile, rc);
        return rc;
    }
    hsm.m_sUserPin = pin.GetPassword();
    // Held by the member before Initialize is called, so the handler still has an owner when that
    // fails.
    m_pRandomFileHandler = new (std::nothrow) CRandomFileHandler();
    if (m_pRandomFileHandler == nullptr)
        return RC_OUT_OF_MEMORY;
    return m_pRandomFileHandler->Initialize(hsm, randomFile);
}

int CZavApplication::InitializeCryptography()
{
    // InitializeWebManagement and InitializeAuditManagement pass this object on, so it has to
    // exist before they run.
    m_pCryptographyManager = new (std::nothrow) CCryptographyManager(this);
    if (m_pCryptographyManager == nullptr)
        return RC_OUT_OF_MEMORY;
    const int rc = m_pCryptographyManager->Initialize();
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize cryptography manager"), rc);
    return rc;
}

// Both handlers have to be in place before CreateSessionKeys, which finds them again through
// GetHandler and fails if one is absent.
int CZavApplication::InitializeKeyManagement()
{
    m_pKeyManager = new (std::nothrow) CKeyManager(this);
    if (m_pKeyManager == nullptr)
        return RC_OUT_OF_MEMORY;
    int rc = m_pKeyManager->CreateInternalKeyHandler(PString("internal"));
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to create Internal key handler"), rc);
        return rc;
    }
    rc = m_pKeyManager->CreateKekHandler(PString("kek"));
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to create handler for Key Encryption Key"), rc);
        return rc;
    }
    return CreateSessionKeys();
}

// Makes two new keys with the internal key handler and stores them in the KEK handler, one for the
// policy info and one for the policy. They are created anew on each call and nothing here writes
// them to a file.
int CZavApplication::CreateSessionKeys()
{
    CBaseHandler* found = nullptr;
    CError error;
    // Starts as a failure because the branch for a missing handler sets only the message, not the
    // code.
    int rc = RC_FAILED;
    CBaseKeyHandler* internal = nullptr;
    CKekHandler* kek = nullptr;
    // A failed lookup and a handler of an unexpected type both leave the pointer null, so the
    // single test below covers the two cases.
    if (GetHandler(eInternalKeyHandler, &found) == RC_SUCCESS)
        internal = dynamic_cast<CBaseKeyHandler*>(found);
    if (GetHandler(eKekHandler, &found) == RC_SUCCESS)
        kek = dynamic_cast<CKekHandler*>(found);
    if (internal == nullptr || kek == nullptr)
    {
        error.SetMessage(CError::eKeyHandler, PString("Internal error"));
    }
    else
    {
        CKeySession session;
        rc = internal->OpenSession(session, PString(""), error);
        if (rc == RC_SUCCESS)
        {
            // Each tag gets a key of its own, AES-256 in CBC mode with PKCS5 padding. The first
            // failure leaves the loop but not the block, so the session is closed in that case
            // too.
            for (CKekHandler::eKekIdTag tag : {CKekHandler::ePolicyInfoKek, CKekHandler::ePolicyKek})
            {
                CKey key;
                key.SetAlgorithm(QID_AES256_CBC);
                key.SetPadding(PADDING_PKCS5);
                rc = internal->CreateKey(session, key, error, 1);
                if (rc == RC_SUCCESS)
                    rc = kek->SetKek(tag, key, error);
                if (rc != RC_SUCCESS)
                    break;
            }
            // Closing reports into an object of its own, so it cannot overwrite the message of a
            // failed key creation that is logged below. Its result does not change rc.
            CError closing;
            internal->CloseSession(session, closing);
        }
    }
    if (rc != RC_SUCCESS)
    {
        PString text;
        error.GetMessage(text);
        logLine(eLogLevelTag::SEVERE, PString("Failed to create session keys: ") + text);
    }
    return rc;
}

int CZavApplication::InitializeIpc()
{
    auto* ipc = new (std::nothrow) CZavApplicationIpc();
    if (ipc == nullptr)
        return RC_OUT_OF_MEMORY;
    // Stored before Initialize, so objects made ahead of a failure keep their owner. Other methods
    // cast m_pIpc back to CZavApplicationIpc and rely on this being the type put here.
    m_pIpc = ipc;
    const int rc = ipc->Initialize(m_clConfigFile);
    if (rc == RC_SUCCESS)
        logLine(eLogLevelTag::CONFIG, PString("Publishing policy to shared memory: enabled"));
    return rc;
}

// Gives the node an identity that lasts over restarts. A stored one is used when it belongs to
// this host; when the file is absent or the host check fails, a new one is made, tied to the host
// and written.
int CZavApplication::GetUniqueIdentifier(PString& uid)
{
    CNodeUIDFile file{PString(kNodeUidFile)};
    stP_RETURNINFO info = {};
    FILE* probe = nullptr;
    // Opened only to learn whether the file is there, and closed again before the identity file
    // object works on it.
    if (P_openFile(&probe, kNodeUidFile, "rb") == RC_SUCCESS)
    {
        P_closeFile(&probe);
        if (file.VerifyHostID(&info) == RC_SUCCESS)
        {
            CNodeUID identity;
            const int rc = file.Read(identity, &info);
            // A file that passed the host check but cannot be read is left alone and the start
            // fails. Going on would replace the identity, and the node would register as a
            // different one.
            if (rc != RC_SUCCESS)
            {
                logLine(eLogLevelTag::WARNING, PString(info.m_szMessage), rc);
                return rc;
            }
            uid = identity.GetUID();
            return RC_SUCCESS;
        }
        // Copied from another host: that identity is not ours.
        file.Delete(&info);
    }
    else
    {
        P_closeFile(&probe);
    }
    CNodeUID identity;
    int rc = identity.SetUID();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to create new UID for node"), rc);
        return rc;
    }
    // Ties the new identity to this machine; VerifyHostID tests the stored file on the next start.
    rc = identity.SetHostID(&info);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString(info.m_szMessage), rc);
        return rc;
    }
    rc = file.Write(identity, &info);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString(info.m_szMessage), rc);
        return rc;
    }
    // Handed out only after the write succeeded, so the caller cannot work with an identity that
    // the next start would not find.
    uid = identity.GetUID();
    return RC_SUCCESS;
}

// Settles the node's identity, then creates the policy, deployment and key handlers, which share
// the same url, certificates and password. The uid goes into each of them, so it has to be known
// before the first is made.
int CZavApplication::InitializeWebManagement()
{
    PString uid;
    int rc = GetUniqueIdentifier(uid);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to get unique host identifier"), rc);
        return rc;
    }
    {
        // The block limits the lock to this assignment; logging and the slower work below run
        // without it.
        CMutexGuard lock(m_clMutex);
        m_sNodeUID = uid;
    }
    logLine(eLogLevelTag::INFO, PString("Node UID: ") + uid);

    m_pWebManager = new (std::nothrow) CWebManager(this, m_pCryptographyManager);
    if (m_pWebManager == nullptr)
        return RC_OUT_OF_MEMORY;
    rc = m_pWebManager->Initialize();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize web manager"), rc);
        return rc;
    }

    PString password;
    // Without a credential file the password stays empty and is passed on that way. A file that is
    // named but cannot be loaded stops the start.
    if (m_sKeyCredentialFile.size() != 0)
    {
        CUserPasswordFile credentials;
        rc = credentials.Load(m_sKeyCredentialFile);
        if (rc != RC_SUCCESS)
        {
            logLine(eLogLevelTag::SEVERE,
                    PString("Error reading ") + m_sKeyCredentialFile + PString(": ") + credentials.GetErrorText(),
                    rc);
            return rc;
        }
        // From here on the password holds a secret, and both ways out of the method wipe it. The
        // return above needs no wipe, as nothing has been copied in yet.
        password = credentials.GetPassword();
    }

    // The header is on unless the setting is "no"; a missing entry or another word keeps it on.
    unsigned char header = 1;
    PString setting;
    if (m_clConfigFile.GetValue(PString("application"), PString("addipaddressheader"), setting) == RC_SUCCESS &&
        setting == PString("no"))
    {
        logLine(eLogLevelTag::CONFIG, PString("Disabled sending IP Address in HTTP header"));
        header = 0;
    }
    const PString address = GetIPAddress();
    // An unknown address stops the start only when it would have to be sent. With the header
    // turned off, the empty address is passed on to the handlers.
    if (header == 1 && address.size() == 0)
    {
        logLine(eLogLevelTag::SEVERE, PString("ZAV Server's IP Address is unknown"));
        WipeSecret(password);
        return RC_INVALID_PARAMETER;
    }

    rc = m_pWebManager->CreateWebPolicyHandler(m_sManagementUrl, m_sCaFile, m_sCertFile, m_sCertKeyFile, password,
                                               m_sIndexFile, address, uid, header);
    // Each further handler is made only if the one before succeeded, so rc keeps the first failure
    // and the wipe below is reached in every case.
    if (rc == RC_SUCCESS)
    {
        PString platform;
        CError error;
        // The result is not looked at: an unknown platform name does not stop the start.
        CSysInfo::GetPlatformName(platform, error);
        rc = m_pWebManager->CreateWebDeploymentHandler(m_sManagementUrl, m_sCaFile, m_sCertFile, m_sCertKeyFile,
                                                       password, m_sVersionNumber, platform, GetHostName(),
                                                       address, uid, header);
    }
    if (rc == RC_SUCCESS)
    {
        rc = m_pWebManager->CreateWebKeyHandler(m_sManagementUrl, m_sCaFile, m_sCertFile, m_sCertKeyFile, password,
                                                address, uid, header);
    }
    // Done ahead of the test of rc, so a failed creation does not leave the password behind in
    // this variable.
    WipeSecret(password);
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, m_pWebManager->GetErrorText(), rc);
    return rc;
}

// Wraps one share in a transport and a block protocol and joins them to a connection. On failure
// both parts are deleted here; on success they are left to the connection. The caller has to make
// sure that m_pIpc is set, as it is used without a test.
int CZavApplication::CreateShareConnection(int tag, CCommunicationHandler** connection)
{
    CSharedMem* share = nullptr;
    int rc = m_pIpc->GetSharedMemoryObject(static_cast<CApplicationIpc::eIpcObjectTag>(tag), share);
    if (rc != RC_SUCCESS)
        return rc;
    auto* transport = new (std::nothrow) CSharedMemInterface(share);
    auto* protocol = new (std::nothrow) CBlockProtocol();
    if (transport == nullptr || protocol == nullptr)
    {
        // One of the two may have been made; deleting the other, null pointer does nothing.
        delete transport;
        delete protocol;
        return RC_OUT_OF_MEMORY;
    }
    // The share connections belong to the application, not to a manager.
    rc = CCommunicationManager::CreateConnection(nullptr, transport, protocol, connection);
    if (rc != RC_SUCCESS)
    {
        delete transport;
        delete protocol;
    }
    return rc;
}

// Hands the shares and their semaphores to a new ZAV manager and opens connections to the policy
// and policy info shares. Problems with the policy, policy info and log shares do not fail this
// step; the counter share alone decides the result once the manager exists.
int CZavApplication::InitializeZavManagement()
{
    if (m_pIpc == nullptr)
        return RC_SUCCESS;
    m_pZavManager = new (std::nothrow) CZavManager(this, m_clConfigFile);
    if (m_pZavManager == nullptr)
        return RC_OUT_OF_MEMORY;

    const struct
    {
        CApplicationIpc::eIpcObjectTag m_eTag;
        CCommunicationHandler** m_ppConnection;
        const char* m_szFailure;
    } shares[] = {
        {CApplicationIpc::ePolicy, &m_pPolicyShareConnection, "Failed to create policy SHM connection"},
        {CApplicationIpc::ePolicyInfo, &m_pPolicyInfoShareConnection, "Failed to create policy Info SHM connection"},
    };
    for (const auto& share : shares)
    {
        CSemaphore* semaphore = nullptr;
        CSharedMem* memory = nullptr;
        // The manager gets a share only together with its semaphore; if either is missing, the
        // entry is skipped and no connection is made.
        if (m_pIpc->GetSemaphoreObject(share.m_eTag, semaphore) == RC_SUCCESS &&
            m_pIpc->GetSharedMemoryObject(share.m_eTag, memory) == RC_SUCCESS)
        {
            m_pZavManager->SetIpcObjects(share.m_eTag, semaphore, memory->GetMemArea());
            const int rc = CreateShareConnection(share.m_eTag, share.m_ppConnection);
            // Logged but not returned: the rc in this block is local to it, so the start goes on
            // without this connection.
            if (rc != RC_SUCCESS)
                logLine(eLogLevelTag::SEVERE, PString(share.m_szFailure), rc);
        }
    }
    // The log share is handed to the manager like the others, but no connection is opened for it
    // here.
    CSemaphore* logSemaphore = nullptr;
    CSharedMem* logShare = nullptr;
    if (m_pIpc->GetSemaphoreObject(CApplicationIpc::eLog, logSemaphore) == RC_SUCCESS &&
        m_pIpc->GetSharedMemoryObject(CApplicationIpc::eLog, logShare) == RC_SUCCESS)
    {
        m_pZavManager->SetIpcObjects(CApplicationIpc::eLog, logSemaphore, logShare->GetMemArea());
    }
    // The counter share is created without a semaphore, hence the null pointer for the manager.
    CSharedMem* counter = nullptr;
    const int rc = m_pIpc->GetSharedMemoryObject(CApplicationIpc::eCounter, counter);
    if (rc == RC_SUCCESS)
        m_pZavManager->SetIpcObjects(CApplicationIpc::eCounter, nullptr, counter->GetMemArea());
    return rc;
}

int CZavApplication::InitializeSecurity()
{
    m_pSecurityManager = new (std::nothrow) CSecurityManager(this);
    if (m_pSecurityManager == nullptr)
        return RC_OUT_OF_MEMORY;
    const int rc = m_pSecurityManager->Initialize();
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize security manager"), rc);
    return rc;
}

int CZavApplication::InitializeService()
{
    m_pServiceManager = new (std::nothrow) CServiceManager(this);
    if (m_pServiceManager == nullptr)
        return RC_OUT_OF_MEMORY;
    m_pServiceManager->SetRegistrationFunction(&CServiceRegistration::GetRegistredServices);
    const int rc = m_pServiceManager->Initialize();
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize service manager"), rc);
    return rc;
}

// Opens the listeners for application protectors. The communication manager is created only when a
// listener is configured, so m_pCommunicationManager is not set by this method when the feature is
// off.
int CZavApplication::InitializeCommunication()
{
    const PString section("applicationprotector");
    PString listener;
    // This return comes before the section "listeners" is read, so entries there are opened only
    // when this value is set as well.
    if (m_clConfigFile.GetValue(section, PString("listener"), listener) != RC_SUCCESS || listener.size() == 0)
    {
        logLine(eLogLevelTag::INFO, PString("Application protector listener is disabled"));
        return RC_SUCCESS;
    }
    m_pCommunicationManager = new (std::nothrow) CCommunicationManager(this);
    if (m_pCommunicationManager == nullptr)
        return RC_OUT_OF_MEMORY;
    int rc = m_pCommunicationManager->Initialize();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize communication manager"), rc);
        return rc;
    }
    auto* protocol = new (std::nothrow) CIntegrationProtocol();
    if (protocol == nullptr)
        return RC_OUT_OF_MEMORY;
    // The helper owns the protocol whatever it returns.
    rc = CCommunicationHelper::CreateListener(&m_clConfigFile, m_pCommunicationManager, protocol, section);
    if (rc == RC_SUCCESS)
        logLine(eLogLevelTag::INFO, PString("Application protector listener: ") + listener);
    // Further listeners (a TLS one beside a plain one, say) come from the
    // section "listeners", whose port is the value "portnumber".
    ConfigParameterList more;
    // Tried even when the first listener failed, so the log can still show which of the further
    // ones opened.
    if (m_clConfigFile.GetParameterList(PString("listeners"), more) == RC_SUCCESS && !more.empty())
    {
        const int extra = CCommunicationHelper::CreateListeners(&m_clConfigFile, m_pCommunicationManager);
        if (extra == RC_SUCCESS)
            for (const auto& entry : more)
                logLine(eLogLevelTag::INFO, PString("Application protector listener: ") + entry.m_sValue);
        // The first failure wins: a code from the main listener is kept, and one from the further
        // listeners counts only if the main one opened.
        if (rc == RC_SUCCESS)
            rc = extra;
    }
    // A configured listener that cannot be opened would leave a daemon that
    // looks started and serves nobody.
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE,
                PString("Application protector listener could not be opened: ") + listener, rc);
    return rc;
}

// Creates the event object and the batch manager. The periodic jobs are not set up here;
// CZavApplicationHandler::OnSynchronize calls ConfigureBatchEvents as its last step, after policy
// and metering are running.
int CZavApplication::InitializeBatchManagement()
{
    m_pEvent = new (std::nothrow) CZavApplicationEvent(this);
    m_pBatchManager = new (std::nothrow) CBatchManager(this);
    // Both allocations are tested together; if just one failed, the other object stays in its
    // member.
    if (m_pEvent == nullptr || m_pBatchManager == nullptr)
        return RC_OUT_OF_MEMORY;
    const int rc = m_pBatchManager->Initialize();
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize batch manager"), rc);
    return rc;
}

int CZavApplication::InitializApplicationHandler()
{
    m_pApplicationHandler = new (std::nothrow) CZavApplicationHandler();
    if (m_pApplicationHandler == nullptr)
        return RC_OUT_OF_MEMORY;
    const int rc = m_pApplicationHandler->Initialize(this);
    if (rc != RC_SUCCESS)
        return rc;
    // The thread sleeps on its wake event until Synchronize is called, so it can be started while
    // OnInitialization still has the codebook connection to make.
    return m_pApplicationHandler->Start();
}

// Gives the cryptography manager a cipher handler for the key with this id. Before
// InitializeCryptography has run it answers RC_NOT_INITIALIZED. On failure the id is logged, but
// not the key.
int CZavApplication::ActivateCipherHandler(const PString& kekId, const CByteBuffer& key)
{
    if (m_pCryptographyManager == nullptr)
        return RC_NOT_INITIALIZED;
    const int rc = m_pCryptographyManager->CreateCipherHandler(kekId, key, 1);
    // A known id is made active again; that is no failure here.
    if (rc == RC_ALREADY_EXISTS)
        return RC_SUCCESS;
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, PString("Failed to create cipher handler for kek ID ") + kekId, rc);
    return rc;
}

// Runs on the application handler's thread after registration succeeded. It needs the shares, the
// web manager and the cryptography manager from OnInitialization, and its failure keeps policy
// management from being started in that run.
int CZavApplication::InitializeAuditManagement()
{
    if (m_pIpc == nullptr)
        return RC_NOT_INITIALIZED;
    m_pLogManager = new (std::nothrow) CLogManager(this);
    // The downloader works through the web manager, so InitializeWebManagement has to come first.
    m_pKeyDownloader = new (std::nothrow) CWebKeyDownloader(m_pWebManager);
    if (m_pLogManager == nullptr || m_pKeyDownloader == nullptr)
        return RC_OUT_OF_MEMORY;
    int rc = m_pLogManager->Initialize();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize audit manager"), rc);
        return rc;
    }
    Attach(m_pLogManager);

    CAuditManagement::stSettings settings;
    const CApplicationHelper helper;
    rc = helper.GetWorkingDir(this, settings.m_sWorkingDir);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to get workingdir from configuration file!"), rc);
        return rc;
    }
    settings.m_sVersion = GetVersionNumber();
    settings.m_sServiceName = m_sServiceName;
    PString url;
    // Remembered before the call because audit management is initialised either way; its result
    // counts only when this lookup succeeded, and is dropped otherwise.
    const bool configured = m_clConfigFile.GetValue(PString("audit"), PString("url"), url) == RC_SUCCESS;
    rc = CAuditManagement::Initialize(*m_pLogManager, m_clConfigFile, *m_pIpc, m_pCryptographyManager,
                                      m_pKeyDownloader, settings);
    // Without an audit URL the daemon runs on without audit handlers.
    if (!configured)
        return RC_SUCCESS;
    if (rc == RC_SUCCESS)
        logLine(eLogLevelTag::INFO, PString("Audit management started: ") + url);
    return rc;
}

// Creates the policy manager on the policy share and its semaphore, under the same communication
// id that the ZAV manager received.
int CZavApplication::InitializePolicyManagement()
{
    m_pPolicyManager = new (std::nothrow) CPolicyManager(this);
    if (m_pPolicyManager == nullptr)
        return RC_OUT_OF_MEMORY;
    CSemaphore* semaphore = nullptr;
    CSharedMem* share = nullptr;
    unsigned int communicationId = 0;
    // Without IPC objects the manager is still initialised, with a null semaphore, a null area and
    // the id 0. With them, a missing semaphore or share ends the step before Initialize is called.
    if (m_pIpc != nullptr)
    {
        int rc = m_pIpc->GetSemaphoreObject(CApplicationIpc::ePolicy, semaphore);
        if (rc == RC_SUCCESS)
            rc = m_pIpc->GetSharedMemoryObject(CApplicationIpc::ePolicy, share);
        if (rc != RC_SUCCESS)
            return rc;
        communicationId = static_cast<unsigned int>(static_cast<CZavApplicationIpc*>(m_pIpc)->GetCommunicationId());
    }
    const int rc = m_pPolicyManager->Initialize(semaphore, share != nullptr ? share->GetMemArea() : nullptr,
                                                communicationId);
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, m_pPolicyManager->GetErrorText(), rc);
    return rc;
}

// Readies the counter share first and then builds the metering manager with one handler, so the
// handler starts on a share whose header is in place.
int CZavApplication::InitializeMeteringManagement()
{
    stP_COUNTER_HEADER* header = nullptr;
    int rc = GetCounterShare(&header);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to get pointer to shared memory"), rc);
        return rc;
    }
    // Counts that protectors added while the daemon was down stay in a
    // share whose header is intact; the first write moves them into the
    // totals. Anything else is not a counter share yet.
    const bool intact = header->m_ui4Version == P_COUNTER_VERSION && header->m_ui4SlotCount == P_COUNTER_SLOTS &&
                        header->m_ui4SlotOffset == P_COUNTER_OFFSET && header->m_ui4SlotWidth == P_COUNTER_WIDTH;
    // One differing field, for example another slot count, is enough to have the whole share set
    // up anew.
    if (!intact)
        P_initCounterShare(header, CZavApplicationIpc::kCounterShareSize);
    m_pMeteringManager = new (std::nothrow) CMeteringManager(this);
    if (m_pMeteringManager == nullptr)
        return RC_OUT_OF_MEMORY;
    rc = m_pMeteringManager->Initialize();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to initialize metering manager"), rc);
        return rc;
    }
    // The slot count is the same constant that the header was tested against, so handler and share
    // agree on the number of counters.
    rc = m_pMeteringManager->CreateMeteringHandler(PString(kMeteringHandlerName), P_COUNTER_SLOTS);
    if (rc != RC_SUCCESS)
        logLine(eLogLevelTag::SEVERE, m_pMeteringManager->GetErrorText(), rc);
    return rc;
}
