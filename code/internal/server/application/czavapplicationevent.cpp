/*
 * Turns action events into work: a switch picks a short sequence, and the sequences are built from
 * small steps that forward to the application and its managers. Some sequences raise further
 * events, which run nested in the same call, so a successful re-registration also swaps the
 * periodic jobs and sends the policy status before it returns. The deploy log is the state kept
 * between events: log events fill it, and building a status report condenses it into one code and
 * message and empties it. Downloaded key bytes are wiped before the sequence that fetched them
 * returns.
 */
#include "czavapplicationevent.h"

#include <set>

#include "capplicationhelper.h"
#include "cbaselogger.h"
#include "cbasehandler.h"
#include "cmeteringhandler.h"
#include "cmeteringmanager.h"
#include "creturncode.h"
#include "ctime.h"
#include "secretwipe.h"
#include "cwebmanager.h"
#include "czavapplication.h"
#include "webjson.h"

namespace
{

void logLine(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

const char* const kMeteringHandlerName = "METERING";

// An "id" that is a whole number in the unsigned 32-bit range; 0 otherwise.
unsigned int readId(const Json::Value& object)
{
    const Json::Value& id = object["id"];
    // A missing member reads as a null value and so gives 0, as do -1, 4294967296 and the text
    // "7". The caller must pass a JSON object, because indexing another kind of value throws.
    if (id.isUInt())
    {
        return id.asUInt();
    }
    return 0;
}

// A missing or non-text checksum becomes empty text, so the element is still reported rather than
// dropped.
PString readChecksum(const Json::Value& object)
{
    const Json::Value& checksum = object["checksum"];
    return checksum.isString() ? PString(checksum.asCString()) : PString("");
}

} // namespace

// The application is borrowed, not owned. It may be null: the steps then answer with an error code
// instead of calling it.
CZavApplicationEvent::CZavApplicationEvent(CZavApplication* application) : m_pApplication(application) {}

CZavApplicationEvent::~CZavApplicationEvent()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_deployLog.clear();
    m_pApplication = nullptr;
}

// Runs the work on the caller's thread and returns its result. Types without a case give
// RC_NOT_SUPPORTED.
int CZavApplicationEvent::OnActionEvent(const CActionEvent& event)
{
    switch (event.GetType())
    {
    case CActionEvent::eDiskSpace:
        return OnCheckDiskSpace();
    case CActionEvent::eDownloadPolicy:
        return DownloadPolicy();
    case CActionEvent::ePublishPolicy:
        return OnRefreshPolicy();
    case CActionEvent::eDeploymentLog:
        // The event's code carries the log level as a number and its data the text. The cast does
        // not check the number, so whoever raises the event must store an eLogLevelTag value
        // there.
        AddDeployLog(static_cast<eLogLevelTag>(event.GetCode()), event.GetData());
        return RC_FAILED;
    case CActionEvent::eDeploymentStatus:
        return OnSendPolicyStatus();
    case CActionEvent::eRegisterNode:
        return OnRegister();
    case CActionEvent::eReRegisterNode:
        return OnReRegister();
    // The two resume events mirror each other: each names the job to start first and the job to
    // stop second.
    case CActionEvent::eResumePolicyDownload:
        return OnSwapJobs(CActionEvent::eDownloadPolicy, CActionEvent::eReRegisterNode);
    case CActionEvent::eResumeReRegistration:
        return OnSwapJobs(CActionEvent::eReRegisterNode, CActionEvent::eDownloadPolicy);
    case CActionEvent::eLatestKey:
        return OnLatestKey();
    case CActionEvent::eSynchronize:
        return Synchronize();
    case CActionEvent::eSendMetering:
        return OnSendMetering();
    case CActionEvent::eWriteCounters:
        return OnWriteCounterToFile();
    default:
        return RC_NOT_SUPPORTED;
    }
}

// Registers the node and activates the key it receives under the returned uid. The key is wiped on
// the failure path too, since a failed registration may already have filled part of it.
int CZavApplicationEvent::OnRegister()
{
    PString uid;
    CByteBuffer key;
    int rc = RegisterNode(uid, key);
    if (rc != RC_SUCCESS)
    {
        WipeSecret(key);
        return rc;
    }
    rc = ActivateCipherHandler(uid, key);
    WipeSecret(key);
    if (rc == RC_SUCCESS)
    {
        logLine(eLogLevelTag::ALL, PString("Downloaded and activated key with UID : ") + uid);
    }
    return rc;
}

// Has three outcomes. Success resumes policy downloads, pauses re-registration and sends the
// status. RC_SERVICE_FAILED returns at once and leaves the policy and both jobs as they are. Any
// other code clears the policy and publishes the result.
int CZavApplicationEvent::OnReRegister()
{
    PString uid;
    CByteBuffer key;
    const int rc = RegisterNode(uid, key);
    // Only the outcome of the registration matters here; unlike OnRegister, the key is not
    // activated, so it is wiped straight away.
    WipeSecret(key);
    if (rc == RC_SUCCESS)
    {
        const int resumed = OnActionEvent(CActionEvent(CActionEvent::eResumePolicyDownload));
        if (resumed != RC_SUCCESS)
        {
            return resumed;
        }
        return OnActionEvent(CActionEvent(CActionEvent::eDeploymentStatus));
    }
    if (rc == RC_SERVICE_FAILED)
    {
        return rc;
    }
    return OnClearPolicy();
}

// Resumes before pausing, so when the resume fails the other job is left untouched and is not
// stopped without a replacement.
int CZavApplicationEvent::OnSwapJobs(CActionEvent::eActionEventType resume, CActionEvent::eActionEventType pause)
{
    const int rc = ResumeJob(resume);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return PauseJob(pause);
}

int CZavApplicationEvent::OnLatestKey()
{
    PString uid;
    CByteBuffer key;
    int rc = DownloadLatestKey(uid, key);
    if (rc == RC_SUCCESS)
    {
        rc = ActivateCipherHandler(uid, key);
    }
    // Sits after both branches, so the key is wiped whether the download or the activation failed
    // or both succeeded.
    WipeSecret(key);
    return rc;
}

// Keeps the download job paused while the policy is published and its status sent. If the pause
// fails, nothing is published.
int CZavApplicationEvent::OnRefreshPolicy()
{
    int rc = PauseJob(CActionEvent::eDownloadPolicy);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = Publish();
    if (rc == RC_SUCCESS)
    {
        rc = OnActionEvent(CActionEvent(CActionEvent::eDeploymentStatus));
    }
    // Reached after a failed publication or status as well, so the job does not stay paused. The
    // code returned is that of the publication or status, not of the resume.
    ResumeJob(CActionEvent::eDownloadPolicy);
    return rc;
}

// Holds the re-registration job while the policy is cleared and then published; a failed clear
// skips the publication. The job is resumed on every path, and the first failure is what the
// caller gets.
int CZavApplicationEvent::OnClearPolicy()
{
    int rc = PauseJob(CActionEvent::eReRegisterNode);
    if (rc == RC_SUCCESS)
    {
        rc = ClearPolicy();
        if (rc == RC_SUCCESS)
        {
            rc = Publish();
        }
    }
    ResumeJob(CActionEvent::eReRegisterNode);
    return rc;
}

int CZavApplicationEvent::OnCheckDiskSpace()
{
    unsigned int current = 0;
    int rc = GetApplicationState(current);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to get application state"), rc);
        return rc;
    }
    unsigned int next = 0;
    rc = CheckDiskSpace(next, current);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to check disk space"), rc);
        return rc;
    }
    // An unchanged state ends here, so the policy locking is updated only when the disk check
    // reports a different mask.
    if (next == current)
    {
        return RC_SUCCESS;
    }
    if (next > current)
    {
        rc = SetApplicationStateMask(next);
        if (rc != RC_SUCCESS)
        {
            logLine(eLogLevelTag::SEVERE, PString("Failed to set application mask"), rc);
            return rc;
        }
    }
    else
    {
        // Picks which of the two low bits to drop when the mask gets smaller. From 3 to 1, bit 1
        // remains and 2 is cleared; from 3 to 0, both go with 3. Higher bits are left alone: from
        // 5 to 4, the low bits of 4 are zero, so 3 is cleared and 4 stays.
        const unsigned int clear = (next & 1u) != 0 ? 2u : ((next & 3u) == 0 ? 3u : 0u);
        if (clear != 0)
        {
            rc = ClearApplicationStateMask(clear);
            if (rc != RC_SUCCESS)
            {
                logLine(eLogLevelTag::SEVERE, PString("Failed to clear application mask"), rc);
                return rc;
            }
        }
    }
    // Comes after the mask has been written, and is skipped if that write failed, so locking is
    // not updated for a state that was never stored.
    rc = UpdatePolicyLocking();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE, PString("Failed to update policy"), rc);
    }
    return rc;
}

// Stamps the line with the current time and keeps it until the next status report takes the log.
// The lock is needed because lines can arrive while a report is reading.
int CZavApplicationEvent::AddDeployLog(eLogLevelTag level, const PString& text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_deployLog.emplace_back(level, text, CTime::GetCurrentTime(), 0);
    return RC_SUCCESS;
}

// Returns a copy made under the lock and leaves the records in place, unlike TakeDeployLog.
std::deque<CLogRecord> CZavApplicationEvent::GetDeployLog()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_deployLog;
}

// Picks the record with the lowest level number and empties the log. The comparison is strict, so
// among equal levels the earliest message wins. An empty log gives level ALL and an empty message.
// Reading and clearing share one lock, so a line added meanwhile waits for the next report instead
// of being lost.
void CZavApplicationEvent::TakeDeployLog(eLogLevelTag& level, PString& message)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    int current = static_cast<int>(eLogLevelTag::ALL);
    message = PString("");
    for (const CLogRecord& record : m_deployLog)
    {
        if (static_cast<int>(record.GetLevel()) < current)
        {
            current = static_cast<int>(record.GetLevel());
            message = record.GetText();
        }
    }
    level = static_cast<eLogLevelTag>(current);
    m_deployLog.clear();
}

// Levels other than SEVERE and WARNING count as success, including the ALL that TakeDeployLog
// gives for an empty log.
PString CZavApplicationEvent::GetStatusCode(eLogLevelTag level)
{
    switch (level)
    {
    case eLogLevelTag::SEVERE:
        return PString("ERROR");
    case eLogLevelTag::WARNING:
        return PString("WARNING");
    default:
        return PString("OK");
    }
}

// Builds one record for each policy, role and application in the current policy text. Every record
// carries the same code and message, because the deploy log describes the deployment as a whole.
// If the policy cannot be read, the log is not touched and stays for the next attempt.
int CZavApplicationEvent::GetDeployStatus(std::deque<stStatusData>& records)
{
    PString text;
    int rc = GetPolicy(text);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    eLogLevelTag level = eLogLevelTag::ALL;
    PString message;
    TakeDeployLog(level, message);
    const PString code = GetStatusCode(level);

    Json::Value root;
    PString errors;
    if (WebJson::Parse(text, root, errors) != RC_SUCCESS || !root.isObject())
    {
        return RC_PARSE_ERROR;
    }
    // Returns the id so that the role loop can add the record and remember the id in one step.
    const auto add = [&](const char* type, const Json::Value& object)
    {
        stStatusData record;
        record.m_sType = PString(type);
        record.m_ui4Id = readId(object);
        record.m_sChecksum = readChecksum(object);
        record.m_sCode = code;
        record.m_sMessage = message;
        records.push_back(record);
        return record.m_ui4Id;
    };
    // Reading an object that is not one would throw: check every type.
    const Json::Value& policies = root["policies"];
    // Shared by all policies, so a role used by several is reported once. Policy 1 with roles 4
    // and 5 and policy 2 with roles 5 and 6 give role records for 4, 5 and 6.
    std::set<unsigned int> roles;
    if (policies.isArray())
    {
        for (const Json::Value& policy : policies)
        {
            if (!policy.isObject())
            {
                continue;
            }
            add("policy", policy);
            const Json::Value& list = policy["roles"];
            if (!list.isArray())
            {
                continue;
            }
            for (const Json::Value& role : list)
            {
                // The type test must come first, since readId would throw on an element that is
                // not an object.
                if (!role.isObject() || roles.count(readId(role)) != 0)
                {
                    continue;
                }
                roles.insert(add("role", role));
            }
        }
    }
    const Json::Value& applications = root["applications"];
    if (applications.isArray())
    {
        for (const Json::Value& application : applications)
        {
            if (application.isObject())
            {
                add("application", application);
            }
        }
    }
    return RC_SUCCESS;
}

// Works on its own copy of the list, which it empties, so the caller's records survive. Records
// are sorted by type into three arrays, and an array without records is still written as an empty
// one. A record of another type is dropped.
int CZavApplicationEvent::FormatStatusRequest(std::deque<stStatusData> records, PString& out)
{
    Json::Value policies(Json::arrayValue);
    Json::Value applications(Json::arrayValue);
    Json::Value roles(Json::arrayValue);
    while (!records.empty())
    {
        const stStatusData record = records.front();
        records.pop_front();
        Json::Value element(Json::objectValue);
        element["id"] = Json::Value(record.m_ui4Id);
        element["checksum"] = Json::Value(record.m_sChecksum.c_str());
        element["message"] = Json::Value(record.m_sMessage.c_str());
        element["code"] = Json::Value(record.m_sCode.c_str());
        if (record.m_sType == PString("policy"))
        {
            policies.append(element);
        }
        else if (record.m_sType == PString("application"))
        {
            applications.append(element);
        }
        else if (record.m_sType == PString("role"))
        {
            roles.append(element);
        }
    }
    Json::Value root(Json::objectValue);
    root["policies"] = policies;
    root["applications"] = applications;
    root["roles"] = roles;
    out = WebJson::Write(root);
    return RC_SUCCESS;
}

// Reads, formats and sends in turn, each step only if the previous one succeeded. Besides its own
// event, it is the last step of a successful publication and of a successful re-registration.
int CZavApplicationEvent::OnSendPolicyStatus()
{
    std::deque<stStatusData> records;
    int rc = GetDeployStatus(records);
    if (rc == RC_SUCCESS)
    {
        PString document;
        rc = FormatStatusRequest(records, document);
        if (rc == RC_SUCCESS)
        {
            rc = SendStatus(document);
        }
    }
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed send Policy Status: "));
    }
    return rc;
}

int CZavApplicationEvent::OnSendMetering()
{
    CMeteringHandler* handler = nullptr;
    int rc = GetMeteringHandler(&handler);
    if (rc != RC_SUCCESS || handler == nullptr)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to get metering handler"), rc);
        // A lookup that succeeds but yields no handler must not pass for success, so it is turned
        // into RC_NOT_FOUND.
        return rc != RC_SUCCESS ? rc : RC_NOT_FOUND;
    }
    rc = handler->SendMetering();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to send metering"), rc);
    }
    return rc;
}

// Handles a missing handler as OnSendMetering does; a failed write is logged and its code
// returned.
int CZavApplicationEvent::OnWriteCounterToFile()
{
    CMeteringHandler* handler = nullptr;
    int rc = GetMeteringHandler(&handler);
    if (rc != RC_SUCCESS || handler == nullptr)
    {
        logLine(eLogLevelTag::WARNING, PString("Failet to get metering handler"), rc);
        return rc != RC_SUCCESS ? rc : RC_NOT_FOUND;
    }
    rc = handler->FetchCounterAndWriteFile();
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failet to write counterfile"), rc);
    }
    return rc;
}

int CZavApplicationEvent::OnVerifyMeteringFileIntegrity()
{
    CMeteringHandler* handler = nullptr;
    const int rc = GetMeteringHandler(&handler);
    if (rc != RC_SUCCESS || handler == nullptr)
    {
        logLine(eLogLevelTag::WARNING, PString("Failet to get metering handler"), rc);
        return rc != RC_SUCCESS ? rc : RC_NOT_FOUND;
    }
    // The result of the check goes to the caller without a log line; only a missing handler is
    // logged here.
    return handler->CheckMeteringFileIntegrity();
}

// Default steps: the application's managers.

int CZavApplicationEvent::RegisterNode(PString& uid, CByteBuffer& key)
{
    // Without an application or web manager the result is RC_NOT_INITIALIZED. OnReRegister then
    // tries to clear the policy; ClearPolicy fails for the same reason, so nothing is published
    // and the job is resumed.
    CWebManager* web = m_pApplication != nullptr ? m_pApplication->GetWebManager() : nullptr;
    return web != nullptr ? web->RegisterNode(uid, key) : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::ActivateCipherHandler(const PString& uid, const CByteBuffer& key)
{
    return m_pApplication != nullptr ? m_pApplication->ActivateCipherHandler(uid, key) : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::DownloadPolicy()
{
    CWebManager* web = m_pApplication != nullptr ? m_pApplication->GetWebManager() : nullptr;
    return web != nullptr ? web->DownloadPolicy() : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::DownloadLatestKey(PString& uid, CByteBuffer& key)
{
    CWebManager* web = m_pApplication != nullptr ? m_pApplication->GetWebManager() : nullptr;
    return web != nullptr ? web->DownloadLatestKey(uid, key) : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::ClearPolicy()
{
    CWebManager* web = m_pApplication != nullptr ? m_pApplication->GetWebManager() : nullptr;
    return web != nullptr ? web->ClearPolicy() : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::GetPolicy(PString& text)
{
    CWebManager* web = m_pApplication != nullptr ? m_pApplication->GetWebManager() : nullptr;
    return web != nullptr ? web->GetPolicy(text) : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::SendStatus(const PString& document)
{
    CWebManager* web = m_pApplication != nullptr ? m_pApplication->GetWebManager() : nullptr;
    return web != nullptr ? web->SendStatus(document) : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::Publish()
{
    return m_pApplication != nullptr ? m_pApplication->PublishPolicy() : RC_NOT_INITIALIZED;
}

int CZavApplicationEvent::UpdatePolicyLocking()
{
    return m_pApplication != nullptr ? m_pApplication->UpdatePolicyLocking() : RC_NOT_INITIALIZED;
}

// Any type other than eDownloadPolicy is taken as the re-registration job, so callers must pass
// one of these two.
int CZavApplicationEvent::PauseJob(CActionEvent::eActionEventType type)
{
    if (m_pApplication == nullptr)
    {
        return RC_NOT_FOUND;
    }
    return type == CActionEvent::eDownloadPolicy ? m_pApplication->PausePolicyDownloadBatchEvent()
                                                 : m_pApplication->PauseRegistrationBatchEvent();
}

int CZavApplicationEvent::ResumeJob(CActionEvent::eActionEventType type)
{
    if (m_pApplication == nullptr)
    {
        return RC_NOT_FOUND;
    }
    return type == CActionEvent::eDownloadPolicy ? m_pApplication->ResumePolicyDownloadBatchEvent()
                                                 : m_pApplication->ResumeRegistrationBatchEvent();
}

int CZavApplicationEvent::Synchronize()
{
    return m_pApplication != nullptr ? m_pApplication->RequestSynchronization() : RC_FAILED;
}

// Without a metering manager the output is left unwritten, so callers start with a null pointer.
// Otherwise it is set even when the lookup fails, which is why callers test both the code and the
// pointer. The cast relies on the manager keeping a CMeteringHandler under this name.
int CZavApplicationEvent::GetMeteringHandler(CMeteringHandler** handler)
{
    CMeteringManager* manager = m_pApplication != nullptr ? m_pApplication->GetMeteringManager() : nullptr;
    if (manager == nullptr)
    {
        return RC_NOT_FOUND;
    }
    CBaseHandler* found = nullptr;
    const int rc = manager->GetMeteringHandler(PString(kMeteringHandlerName), &found);
    *handler = static_cast<CMeteringHandler*>(found);
    return rc;
}

int CZavApplicationEvent::GetApplicationState(unsigned int& mask)
{
    return m_pApplication != nullptr ? m_pApplication->GetApplicationState(mask) : RC_FAILED;
}

int CZavApplicationEvent::SetApplicationStateMask(unsigned int bits)
{
    return m_pApplication != nullptr ? m_pApplication->SetApplicationStateMask(bits) : RC_FAILED;
}

int CZavApplicationEvent::ClearApplicationStateMask(unsigned int bits)
{
    return m_pApplication != nullptr ? m_pApplication->ClearApplicationStateMask(bits) : RC_FAILED;
}

// Hands the application on without a null check. OnCheckDiskSpace reads the application state
// first, and that step already fails when there is no application.
int CZavApplicationEvent::CheckDiskSpace(unsigned int& newState, unsigned int currentState)
{
    const CApplicationHelper helper;
    return helper.CheckDiskSpace(m_pApplication, newState, currentState);
}
