/*
 * Deploys a policy in stages: it fetches the checked policy, has two publishers write it, loads
 * token codebooks from the same tree and then runs an optional operator command. Initialize
 * creates the publishers and Publish drives the stages, each starting only if the one before
 * returned 1. The update time and data elements read from the first publisher travel through
 * Publish into the codebook request. m_clMutex covers the use of the publishers and the
 * post-deploy flag, but is not held while codebooks load or the command runs, so the flag stays
 * readable meanwhile.
 */
#include "cpolicymanager.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "cloadcodebookreq.h"
#include "cloadcodebookrsp.h"
#include "cloadcodebookservice.h"
#include "cmutexguard.h"
#include "cpolicycapabilities.h"
#include "cpolicyhost.h"
#include "cpolicyinfojsonpublisher.h"
#include "cpolicyjsonpublisher.h"
#include "secretwipe.h"

namespace
{
constexpr unsigned int kPolicyInfoKeyOffset = 703396;
constexpr int kSemaphoreUnits = 4000;
// In seconds; applies when the configured time-out is missing, unparsable or out of range.
constexpr unsigned kDefaultPostDeployTimeout = 300;

void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}

// Runs argv[0] (an absolute path) with a clean environment and no
// inherited descriptors beyond /dev/null, and kills its process group when
// it outlives the time-out. 1 exit status 0; -8 not executable; -4 timed
// out; 0 another failure, with the reason in message.
int RunBounded(const std::vector<std::string>& args, unsigned timeoutSeconds, std::string& message)
{
    if (args.empty() || args[0].empty() || args[0][0] != '/')
    {
        message = "Post deploy command must be an absolute path";
        return 0;
    }
    struct stat info;
    // Checked before the fork so that a bad path gives -8 without starting a process. The
    // regular-file test is needed because directories can pass X_OK too.
    if (stat(args[0].c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(args[0].c_str(), X_OK) != 0)
    {
        message = "Executable not found";
        return -8;
    }
    // The pointers refer to the strings in args, which outlive the call. Building the list before
    // the fork spares the child any allocation, and execve needs the closing null pointer.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    const pid_t child = fork();
    if (child < 0)
    {
        message = strerror(errno);
        return 0;
    }
    if (child == 0)
    {
        setpgid(0, 0);
        // The signal mask survives execve, so without this reset the command would keep whatever
        // signals the calling thread had blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
        {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // Falls back to 1024 when sysconf reports no limit. The loop also closes the extra
        // /dev/null descriptor, now that 0 to 2 are copies of it.
        const long maxFd = sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd)
            close(static_cast<int>(fd));
        execve(argv[0], argv.data(), envp);
        // Reached only if execve fails. _exit skips the exit handlers and stdio flushing inherited
        // from the parent, and the parent maps 127 to -8.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and the time-out can
    // signal it by the child's pid.
    setpgid(child, child);
    const time_t deadline = time(nullptr) + static_cast<time_t>(timeoutSeconds);
    int status = 0;
    while (true)
    {
        // Returns 0 while the child is still running, so the loop polls about every 20 ms until
        // exit or deadline.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
        {
            message = strerror(errno);
            return 0;
        }
        if (time(nullptr) >= deadline)
        {
            // The negative pid reaches the whole group, including programs the shell started. The
            // blocking waitpid then collects the child so that no zombie remains.
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            message = "Post deploy application timed out";
            return -4;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status))
    {
        if (WEXITSTATUS(status) == 0)
            return 1;
        // A shell also exits with 127 when it cannot find the command it was given, so that case
        // gives -8 as well.
        message = WEXITSTATUS(status) == 127 ? "Executable not found" : "Executed process terminated with error";
        return WEXITSTATUS(status) == 127 ? -8 : 0;
    }
    message.clear();
    return 0;
}
} // namespace

CPolicyManager::CPolicyManager(CPolicyHost* host) : m_pHost(host)
{
    m_clMutex.Create();
}

// The mutex goes last because TerminateHandlers locks it. After an earlier Terminate the map is
// empty and both handler steps have nothing left to do.
CPolicyManager::~CPolicyManager()
{
    Stop();
    TerminateHandlers();
    RemoveHandlers();
    m_clMutex.Destroy();
}

// Publishing needs both a semaphore and a share; without them no publisher is created and Publish
// returns 1 at once. An id above 255 falls back to 0, so 300 becomes 0 while 255 is kept.
int CPolicyManager::Initialize(CSemaphore* semaphore, void* share, unsigned int communicationId)
{
    m_ui4CommunicationId = communicationId <= 255 ? communicationId : 0;
    m_ui1Publishing = semaphore && share ? 1 : 0;
    if (m_ui1Publishing == 1)
    {
        auto* json = new (std::nothrow) CPolicyJsonPublisher(this, m_pHost);
        if (!json)
        {
            SetErrorInfo("Out of memory!");
            return -14;
        }
        int rc = json->Initialize(semaphore, share, m_ui4CommunicationId);
        if (rc == 1)
            rc = json->Create();
        if (rc != 1)
        {
            // The error text is read from the publisher, so it has to be taken before the delete.
            // The object is not in m_publishers yet, so RemoveHandlers would not free it.
            SetErrorInfo(json->GetError());
            json->Terminate();
            delete json;
            return rc;
        }
        // From here the map owns the publisher; if a later step of Initialize fails, it stays
        // there until RemoveHandlers.
        m_publishers[ePolicyJsonPublisher] = json;
        auto* info = new (std::nothrow) CPolicyInfoJsonPublisher(this, m_pHost);
        if (!info)
        {
            SetErrorInfo("Out of memory!");
            return -14;
        }
        rc = info->Initialize();
        if (rc == 1)
            rc = info->Create();
        if (rc != 1)
        {
            SetErrorInfo(info->GetError());
            info->Terminate();
            delete info;
            return rc;
        }
        m_publishers[ePolicyInfoPublisher] = info;
    }
    return Create();
}

CPolicyHandler* CPolicyManager::GetPublisher(ePM_HANDLER kind) const
{
    const auto it = m_publishers.find(kind);
    return it == m_publishers.end() ? nullptr : it->second;
}

int CPolicyManager::Publish()
{
    if (m_ui1Publishing != 1)
        return 1;
    long long lastUpdated = 0;
    std::deque<stP_DATAELEMENT_KEY> elements;
    PString policy;
    Json::Value tree;
    // The checked policy holds every key value and password in the clear.
    struct stWipePolicy
    {
        // References, not copies, so the originals are wiped. The guard is declared after policy
        // and tree and is therefore destroyed before them, on every return path of Publish.
        PString& m_text;
        Json::Value& m_tree;
        ~stWipePolicy()
        {
            WipeSecret(m_text);
            CJsonAccess::WipeStrings(m_tree);
        }
    } wipe{policy, tree};
    int rc = PublishPolicies(lastUpdated, elements, policy, tree);
    if (rc != 1)
        return rc;
    rc = PublishTokenElements(lastUpdated, elements, policy, tree);
    if (rc != 1)
        return rc;
    // The flag brackets the command alone and is cleared whatever PostDeploy returns. The mutex is
    // taken only for each change, not in between.
    SetPostDeployRunning(1);
    rc = PostDeploy();
    SetPostDeployRunning(0);
    return rc;
}

// Holds the mutex from fetching the policy until both publishers are done. On success it leaves
// the policy text, tree, update time and data elements for PublishTokenElements.
int CPolicyManager::PublishPolicies(long long& lastUpdated, std::deque<stP_DATAELEMENT_KEY>& elements,
                                    PString& policy, Json::Value& tree)
{
    CPolicyCapabilities capabilities(this, m_pHost);
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
        return 0;
    int rc = capabilities.GetSupportedPolicy(policy, tree);
    if (rc != 1)
    {
        SetErrorInfo("Internal error - failed to get the policy\n");
        if (m_pHost)
            m_pHost->AddDeployLog(eLogLevelTag::SEVERE, "Failed to publish policy: policy not found");
        return rc;
    }
    // The casts rely on Initialize storing each publisher type under its own key. Both are looked
    // up before anything is published, so a missing one stops the run with nothing written.
    auto* json = static_cast<CPolicyJsonPublisher*>(GetPublisher(ePolicyJsonPublisher));
    auto* info = static_cast<CPolicyInfoJsonPublisher*>(GetPublisher(ePolicyInfoPublisher));
    if (!json || !info)
    {
        SetErrorInfo("Internal error - policy publisher not found\n");
        if (m_pHost)
            m_pHost->AddDeployLog(eLogLevelTag::SEVERE, "Failed to publish policy: policy publisher not found");
        return 0;
    }
    rc = json->Publish(tree);
    // An unavailable policy is logged as information only, with no error text and no deploy log
    // entry, but the code still ends Publish before the token stage.
    if (rc == -26)
    {
        Log(eLogLevelTag::INFO, "Policy not available");
        return -26;
    }
    if (rc != 1)
    {
        const PString message = json->GetErrorText();
        SetErrorInfo(message);
        Log(eLogLevelTag::WARNING, std::string("Failed to publish policy: ") + message.c_str(), rc);
        if (m_pHost)
            m_pHost->AddDeployLog(eLogLevelTag::SEVERE, PString("Failed to publish policy: ") + message);
        return rc;
    }
    // Read while the mutex is still held, so both values belong to the publish just made.
    lastUpdated = json->GetLastUpdatedTime();
    elements = json->GetDataElements();
    Log(eLogLevelTag::INFO, "Policy successfully published");
    // If this second step fails, the first publisher's result stays in place, but the returned
    // code keeps Publish from loading codebooks or running the command.
    rc = info->Publish(tree);
    if (rc == 1)
        Log(eLogLevelTag::INFO, "Policy INFO successfully published");
    else
    {
        const PString message = info->GetErrorText();
        SetErrorInfo(message);
        Log(eLogLevelTag::WARNING, std::string("Failed to publish policy INFO: ") + message.c_str(), rc);
        if (m_pHost)
            m_pHost->AddDeployLog(eLogLevelTag::SEVERE, PString("Failed to publish policy info: ") + message);
    }
    return rc;
}

int CPolicyManager::PublishTokenElements(long long lastUpdated, const std::deque<stP_DATAELEMENT_KEY>& elements,
                                         const PString& policy, const Json::Value& tree)
{
    if (!m_pHost)
        return 0;
    // Done ahead of the share test, so the host receives the policy even when token processing is
    // off.
    m_pHost->SetValidatedPolicy(policy);
    void* memory = nullptr;
    size_t size = 0;
    CSemaphore* semaphore = nullptr;
    // Without a codebook share token processing is off: nothing to load.
    if (m_pHost->GetShare(CPolicyHost::eCodebookShare, &memory, &size, &semaphore) != 1)
        return 1;
    CLoadCodebookReq request(4306);
    CLoadCodebookRsp response(4307);
    request.SetLastUpdatedTime(static_cast<long>(lastUpdated));
    request.SetPublishedDataElements(elements);
    CLoadCodebookService service(m_pHost);
    // Hands over the tree by address; it lives in Publish and so outlasts Execute.
    service.SetValidatedPolicy(&tree);
    const int rc = service.Execute(request, response);
    if (rc != 1)
    {
        // The codebook share still holds the previous deployment's tables:
        // this deployment did not succeed.
        const PString text = PString("Failed to publish token elements: ") + service.GetErrorText();
        Log(eLogLevelTag::WARNING, text.c_str(), rc);
        m_pHost->AddDeployLog(eLogLevelTag::SEVERE, text);
        SetErrorInfo(text);
    }
    return rc;
}

// Returns 1 on every path: a refused, failed or timed-out command shows up only in the log and
// does not fail the deployment.
int CPolicyManager::PostDeploy()
{
    PString value;
    if (!m_pHost || m_pHost->GetConfigValue("application", "postdeploy", value) != 1 || value.length() == 0)
        return 1;
    unsigned timeout = kDefaultPostDeployTimeout;
    PString timeoutText;
    unsigned parsed = 0;
    // Accepts 1 to 86400 seconds; 0 or 90000 leaves the default of 300 in force.
    if (m_pHost->GetConfigValue("application", "postdeploytimeout", timeoutText) == 1 && timeoutText.ToInt(parsed) == 1 &&
        parsed > 0 && parsed <= 86400)
        timeout = parsed;
    // The command line is the operator's own and may use the shell; it
    // runs as this daemon, so a configuration others can change must not
    // name it.
    struct stat config;
    if (stat("zavserver.cfg", &config) == 0 && (config.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        Log(eLogLevelTag::WARNING,
            "Post deploy application refused: zavserver.cfg is writable by group or others");
        return 1;
    }
    Log(eLogLevelTag::INFO, "Executing post deploy application.\n");
    std::string message;
    // The configured text is passed as a single argument, so the shell does the word splitting.
    // The executable check in RunBounded therefore looks at /bin/sh, and a missing command
    // surfaces as exit status 127.
    const int rc = RunBounded({"/bin/sh", "-c", value.c_str()}, timeout, message);
    if (rc == 1)
        Log(eLogLevelTag::INFO, "Post deploy application done!\n");
    else
        Log(eLogLevelTag::WARNING, "Post deploy application failed: " + message);
    return 1;
}

int CPolicyManager::SetPostDeployRunning(unsigned char running)
{
    const int rc = m_clMutex.Lock();
    if (rc != 1)
        return rc;
    m_ui1PostDeployRunning = running;
    m_clMutex.UnLock();
    return 1;
}

// If the lock fails, running is left untouched, so callers must check the return code before using
// it.
int CPolicyManager::GetPostDeployRunning(unsigned char& running)
{
    const int rc = m_clMutex.Lock();
    if (rc != 1)
        return rc;
    running = m_ui1PostDeployRunning;
    m_clMutex.UnLock();
    return 1;
}

// Turns application state bits into locking bits by OR-ing them into mode, so the caller must
// start from 0. State 3 with nolog gives 8 + 4 = 12; with stop it gives 8 + 1 + 4 = 13.
int CPolicyManager::GetPolicyLocking(uint32_t& mode)
{
    const unsigned int state = m_pHost ? m_pHost->GetApplicationState() : 0;
    PString action;
    if (m_pHost)
        m_pHost->GetConfigValue("diskspace", "diskfullaction", action);
    if (state & 2)
    {
        const std::string text(action.c_str());
        bool stop = text == "stop" || text == "STOP";
        // Only all-lower or all-upper spellings match; Nolog, for example, is reported and treated
        // as stop.
        if (!stop && text != "nolog" && text != "NOLOG")
        {
            Log(eLogLevelTag::WARNING, "Invalid configuration for diskfullaction, default 'stop' will be used.\n");
            stop = true;
        }
        mode |= 8;
        if (stop)
            mode |= 1;
    }
    if (state & 1)
        mode |= 4;
    return 1;
}

// Works out the mode before taking the mutex, which is needed only for the publisher. With no
// publisher there is nothing to lock and the result is 1.
int CPolicyManager::UpdatePolicyLocking()
{
    uint32_t mode = 0;
    GetPolicyLocking(mode);
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
        return 0;
    auto* json = static_cast<CPolicyJsonPublisher*>(GetPublisher(ePolicyJsonPublisher));
    return json ? json->SetLockingMode(mode) : 1;
}

int CPolicyManager::GetSemaphoreResources(int& units) const
{
    units = kSemaphoreUnits;
    return 1;
}

unsigned int CPolicyManager::GetCommunicationId() const
{
    return m_ui4CommunicationId;
}

int CPolicyManager::GetZavPolicyInfoCommunicationId(unsigned int& key) const
{
    // Shifts the id into a separate key range: id 2 gives 703398, and ids 0 to 255 give 703396 to
    // 703651.
    key = m_ui4CommunicationId + kPolicyInfoKeyOffset;
    return 1;
}

int CPolicyManager::TerminateHandlers()
{
    // The mutex makes termination wait until a PublishPolicies call in progress has finished with
    // the publishers.
    CMutexGuard guard(m_clMutex);
    if (!guard.IsLocked())
        return 1;
    for (auto& entry : m_publishers)
        entry.second->Terminate();
    return 1;
}

int CPolicyManager::RemoveHandlers()
{
    for (auto& entry : m_publishers)
        delete entry.second;
    // Clearing the map makes GetPublisher return null instead of a dangling pointer and lets a
    // second call pass without deleting anything twice.
    m_publishers.clear();
    return 1;
}

// Same order as the destructor, but the mutex survives, so calls that lock it, such as
// UpdatePolicyLocking, still work afterwards.
int CPolicyManager::Terminate()
{
    Stop();
    TerminateHandlers();
    return RemoveHandlers();
}
