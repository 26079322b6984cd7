/*
 * Gives the administration interface a server object to run against inside a test process. The
 * constructor fills a private folder, picks a port and loads a configuration; a test may then
 * install the plug-in login, create the shares, publish images into them and call Start. Server
 * code reaches the object through its overrides, which hand out the shares, the security manager
 * and the listener, and which record metering calls, imported files and audit events for the test
 * to inspect. Shares must exist before Publish or Counter is called, and the destructor removes
 * them again.
 */
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "adminscriptfunctions.h"
#include "authplugintestfiles.h"
#include "capplicationipc.h"
#include "ccommunicationhelper.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "csemaphore.h"
#include "cserverapplication.h"
#include "csharedmem.h"
#include "csocketinterface.h"
#include "cuserpasswordfile.h"
#include "czavadminsource.h"
#include "ipckeys.h"
#include "pcounter.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"

// The application as far as the administration interface needs one: a
// configuration in a private folder, the policy, policy-info and counter
// shares under private keys, a security manager with short session times,
// and records of the audit events it was handed.
class CAdminTestApplication : public CServerApplication, public CZavAdminSource
{
public:
    struct Audit
    {
        unsigned int code;
        std::string user;
        std::string description;
    };

    // Both session times go straight to the security manager, so a test of expiry can pass small
    // values instead of waiting for the defaults.
    explicit CAdminTestApplication(double sessionIdle = 900.0, unsigned int sessionPoll = 60000)
        : CServerApplication("3.1.4", "Test Server", "zavserver"),
          m_security(this, sessionIdle, sessionPoll)
    {
        m_clAuditMutex.Create();
        // The port has to be chosen before WriteConfig, which puts it into the listener line;
        // CreateListenerInterface later hands out the same number.
        m_port = ZavFreeLoopbackPort();
        CUserPasswordFile credentials;
        credentials.SetUsername("admin");
        credentials.SetPassword("s3cret");
        credentials.Save((m_dir / "admin.cred").c_str());
        m_importDir = m_dir / "import";
        mkdir(m_importDir.c_str(), 0700);
        WriteConfig("");
        // Only the path is set here. No module is at that path until InstallPlugin writes one
        // under the same name, so a test that skips InstallPlugin logs in with the credential file
        // saved above.
        SetAuthenticationModule((m_dir / "authvorn.plm").c_str());
        // Starts from the defaults and changes three times only, so the remaining settings stay as
        // the server has them.
        stADMIN_SETTINGS settings = ADMIN_DEFAULT_SETTINGS;
        settings.m_ui4LoginDelayMs = 1;
        settings.m_ui4IdleTimeoutMs = 20000;
        settings.m_ui4ReadTimeoutMs = 20000;
        SetAdministrationSettings(settings);
    }

    ~CAdminTestApplication() override
    {
        // Terminate comes first because server code that is still running may call
        // WriteAuditEvent, which locks the mutex destroyed next. The IPC objects go last; 1 and 3
        // match the keys that CreateShares uses.
        Terminate();
        m_clAuditMutex.Destroy();
        RemoveTestIpcObjects(1, 3);
    }

    // Rewrites the whole file and loads it again. The extra text lands after the [keys] section,
    // so it must open with a section header of its own, as InstallPlugin does with
    // [authentication], or its lines would count as keys settings.
    void WriteConfig(const std::string& extra)
    {
        const std::string path = m_dir.Write(
            "zavserver.cfg", "[administration]\nlistener = tcp, " + std::to_string(m_port) + "\n" +
                                 "[keys]\nkeycredentialfile = " + (m_dir / "admin.cred") + "\n" + extra);
        GetConfigFile()->Load(path.c_str());
    }

    // Makes the plug-in login the one in force, with these users.
    void InstallPlugin(const std::vector<CAuthPluginUser>& users)
    {
        std::string usersPath;
        {
            std::string lines;
            for (const auto& u : users)
                lines += AuthPluginUserLine(u);
            usersPath = m_dir.Write("users.txt", lines);
        }
        WriteConfig("[authentication]\nusersfile = " + usersPath + "\n");
        std::ifstream in(ZAV_AUTHPLUGIN, std::ios::binary);
        // Copies the built module byte for byte to the path the constructor registered; the name
        // must stay the same in both places.
        const std::string module = m_dir.Write("authvorn.plm", std::string(std::istreambuf_iterator<char>(in), {}));
        chmod(module.c_str(), 0700);
    }

    // The shares: policy (tag 0), policy-info (tag 2), counters (tag 10).
    void CreateShares(bool counters = true)
    {
        m_ipc.AddSemaphore(CApplicationIpc::ePolicy, TestIpcKey(1), 0600, -1, 4000);
        m_ipc.AddSharedMem(CApplicationIpc::ePolicy, TestIpcKey(1), ADMIN_POLICY_SHM_SIZE, -1, 0600);
        m_ipc.AddSemaphore(CApplicationIpc::ePolicyInfo, TestIpcKey(2), 0600, -1, 4000);
        m_ipc.AddSharedMem(CApplicationIpc::ePolicyInfo, TestIpcKey(2), ADMIN_POLICY_INFO_SHM_SIZE, -1, 0600);
        if (counters)
        {
            m_ipc.AddSharedMem(CApplicationIpc::eCounter, TestIpcKey(3), P_COUNTER_SHARE_SIZE, -1, 0600);
            CSharedMem* share = nullptr;
            m_ipc.GetSharedMemoryObject(CApplicationIpc::eCounter, share);
            // The area needs its header before P_locateCounter can search it in Counter.
            P_initCounterShare(share->GetMemArea(), P_COUNTER_SHARE_SIZE);
        }
    }

    // Writes an image into a share under all units of its semaphore.
    void Publish(CApplicationIpc::eIpcObjectTag tag, const std::vector<unsigned char>& image)
    {
        CSharedMem* share = nullptr;
        CSemaphore* semaphore = nullptr;
        m_ipc.GetSharedMemoryObject(tag, share);
        m_ipc.GetSemaphoreObject(tag, semaphore);
        CSemaphoreGuard all(*semaphore, CSemaphoreGuard::eWriter);
        // Clearing the full share first means a shorter image leaves no bytes of an earlier one
        // behind it. An image larger than the share is cut to the share's size.
        memset(share->GetMemArea(), 0, share->GetSize());
        memcpy(share->GetMemArea(), image.data(), std::min<size_t>(image.size(), share->GetSize()));
    }

    // Units of a share's semaphore still free (all of them when nobody reads).
    int FreeUnits(CApplicationIpc::eIpcObjectTag tag)
    {
        CSemaphore* semaphore = nullptr;
        // The -1 remains when no semaphore is registered under the tag, which keeps that case
        // apart from 0, meaning all units are taken.
        int value = -1;
        if (m_ipc.GetSemaphoreObject(tag, semaphore) == RC_SUCCESS)
            semaphore->GetVal(&value);
        return value;
    }

    // The result points into the share itself, so a test can read or change the live value through
    // it. Needs CreateShares with counters.
    long long* Counter(int type)
    {
        CSharedMem* share = nullptr;
        m_ipc.GetSharedMemoryObject(CApplicationIpc::eCounter, share);
        return P_locateCounter(static_cast<stP_COUNTER_HEADER*>(share->GetMemArea()), type);
    }

    int Start() { return OnPostInitialization(); }

    // The daemon's kind of listener: plain TCP on the loopback address.
    int CreateListenerInterface(CCommunicationInterface** out, PString& host, unsigned int& port) override
    {
        host = "127.0.0.1";
        port = m_port;
        CSocketInterface* socket = nullptr;
        const int rc = CCommunicationHelper::CreateTCPInterface(host, port, &socket);
        *out = socket;
        return rc;
    }

    int OnInitialization() override { return RC_SUCCESS; }
    int OnTerminate() override { return RC_SUCCESS; }
    int GetServerScriptFunctions(std::deque<stScriptCallback>& list) const override
    {
        return ZavScriptFunctionTable(list);
    }
    CSecurityManager* GetSecurityManager() override { return &m_security; }

    CApplicationIpc* GetAdminIpc() override { return &m_ipc; }
    CWebManager* GetAdminWebManager() override { return nullptr; }
    CCipherHandler* GetAdminCipherHandler() override { return nullptr; }
    // A call counts even when it is refused. Refusal is the initial state, until a test sets
    // m_meteringStarted.
    int FetchMeteringCounters() override
    {
        ++m_meteringCalls;
        return m_meteringStarted ? RC_SUCCESS : RC_NOT_INITIALIZED;
    }
    int AddLogsFromFile(const PString& path, PString& message) override
    {
        // The path is noted before the file is opened, so failed imports show up in the list too.
        // Only opening is checked; the contents are not read.
        m_importedFiles.push_back(path.c_str());
        std::ifstream in(path.c_str());
        if (!in)
        {
            message = "Invalid log file";
            return RC_NOT_FOUND;
        }
        return RC_SUCCESS;
    }
    PString GetLogImportFolder() override { return PString(m_importDir.c_str()); }

    // Returns a copy made under the lock, so the caller can walk it while further events are being
    // added.
    std::vector<Audit> Audits()
    {
        CMutexGuard guard(m_clAuditMutex);
        return m_audits;
    }

    // First of the members, hence destroyed after the others, so the folder outlasts the objects
    // that were given paths in it.
    CZavTestTempDir m_dir;
    unsigned int m_port = 0;
    std::string m_importDir;
    CApplicationIpc m_ipc;
    CSecurityManager m_security;
    bool m_meteringStarted = false;
    int m_meteringCalls = 0;
    std::vector<std::string> m_importedFiles;

protected:
    // Keeps code, user and description; the two unnamed strings are dropped, so tests cannot check
    // them through Audits.
    int WriteAuditEvent(unsigned int code, const PString&, const PString& user, const PString& description,
                        const PString&) override
    {
        CMutexGuard guard(m_clAuditMutex);
        m_audits.push_back({code, user.c_str(), description.c_str()});
        return RC_SUCCESS;
    }

private:
    CMutex m_clAuditMutex;
    std::vector<Audit> m_audits;
};
