/*
 * Keeps a set of deployed files in memory and brings it in line with an index fetched over HTTP.
 * DownloadPolicy only claims the busy flag and wakes the thread; Run then calls OnDownloadPolicy,
 * which hands the index to SyncWithIndex, and that hands the items still needed to Download. The
 * item sets, counters, key id and time stamp are shared with callers under m_clHandlerMutex. The
 * mutex is not held during HTTP requests, so GetContent goes on serving the old set until the new
 * one is swapped in.
 */
#include "cwebpolicyhandler.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "cdeploymenturi.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "cwebmanager.h"
#include "psystem.h"
#include "pthreading.h"
#include "webjson.h"

const char* const CWebPolicyHandler::EMPTY_POLICY = "{\"policies\":[]}";

namespace
{
void log(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// Tells Run which results leave the registration alone. A parse error or RC_INVALID_PARAMETER, for
// example, is not listed and so leads to ReRegisterNode.
bool keepsDownloadJob(int rc)
{
    return rc == RC_SUCCESS || rc == RC_NOT_FOUND || rc == RC_CONNECTION_REFUSED || rc == RC_SERVICE_FAILED;
}
} // namespace

// The URL and the index name are normalised once here because the request addresses are later
// built by plain concatenation, with no separator added.
CWebPolicyHandler::CWebPolicyHandler(CWebManager* manager, CHttpClient* client, const PString& url,
                                     const PString& indexFile, const PString& ipAddress, const PString& nodeUid,
                                     unsigned char addIpHeader)
    : CWebHandler(manager, client, ipAddress, nodeUid, addIpHeader), m_i4Busy(0),
      m_sBaseUrl(NormaliseBaseUrl(url)), m_sIndexName(CDeploymentUri::TrimLeading(indexFile)), m_ui4Removed(0),
      m_ui4Downloaded(0), m_bIndexErrorReported(false), m_i8DownloadTime(0), m_ui4RetryDelayMs(200)
{
}

CWebPolicyHandler::~CWebPolicyHandler()
{
    // The thread works on members of this class, so it is stopped before they are destroyed.
    StopThread();
}

int CWebPolicyHandler::DownloadPolicy()
{
    CMutexGuard guard(m_clHandlerMutex);
    if (!guard.IsLocked())
    {
        return RC_FAILED;
    }
    // The flag stays at 1 from the request to the end of OnDownloadPolicy. A second request in
    // that time is turned away, not queued.
    if (m_i4Busy != 0)
    {
        SetErrorInfo(PString("A policy download is still pending"));
        return RC_BUSY;
    }
    // Set under the same mutex that OnDownloadPolicy takes to clear it. A very quick download
    // therefore cannot clear the flag first and leave it stuck at 1.
    m_i4Busy = 1;
    m_clWakeUp.Set();
    return RC_SUCCESS;
}

int CWebPolicyHandler::Run()
{
    ReportRunning();
    while (!m_bStop)
    {
        // A wake-up with the stop flag set goes back to the loop condition and ends the thread
        // without starting a download.
        if (m_clWakeUp.Wait(P_INFINITE) != RC_SUCCESS || m_bStop)
        {
            continue;
        }
        const int rc = OnDownloadPolicy();
        // A download cut short by a stop returns RC_FAILED, which would otherwise count as a
        // reason to register again; the stop flag is tested to prevent that during shutdown.
        if (!keepsDownloadJob(rc) && m_pManager != nullptr && !m_bStop)
        {
            m_pManager->ReRegisterNode();
        }
    }
    SignalDone();
    return RC_SUCCESS;
}

int CWebPolicyHandler::Stop()
{
    return StopThread();
}

// Common exit for a malformed index: SyncWithIndex returns its result directly. As fileFailed is
// still 0 at that point, OnDownloadPolicy does not try such an index a second time.
int CWebPolicyHandler::Invalid(const PString& text)
{
    log(eLogLevelTag::WARNING, text, RC_PARSE_ERROR);
    SetErrorInfo(text);
    return RC_PARSE_ERROR;
}

// Makes at most two passes of index request and synchronisation, then publishes the result to the
// observers and releases the busy flag last.
int CWebPolicyHandler::OnDownloadPolicy()
{
    const PString downloadPath = m_pManager != nullptr ? m_pManager->GetDownloadUri() : PString();
    if (downloadPath.size() == 0 || m_sBaseUrl.size() == 0)
    {
        log(eLogLevelTag::WARNING, "Cannot download policy. Download URI is unknown");
        CMutexGuard guard(m_clHandlerMutex);
        // This return bypasses the common end of the method, so it has to release the flag itself;
        // otherwise each later DownloadPolicy would answer RC_BUSY. Observers are not notified on
        // this path.
        m_i4Busy = 0;
        return RC_INVALID_PARAMETER;
    }
    const PString indexUrl = m_sBaseUrl + downloadPath + m_sIndexName;
    log(eLogLevelTag::INFO, "Downloading policy files ");
    {
        CMutexGuard guard(m_clHandlerMutex);
        // Zeroed for each run, so an index with a known time stamp leaves both at 0 and the run
        // counts as unchanged below.
        m_ui4Removed = 0;
        m_ui4Downloaded = 0;
        m_sRequiredKekId = PString();
    }
    CHttpClient::HeaderList own;
    own.push_back({PString("Content-Type"), PString("application/json")});
    const CHttpClient::HeaderList headers = WithIdentity(own);

    unsigned int attempt = 0;
    unsigned char fileFailed = 0;
    unsigned int force = 0;
    int rc = RC_FAILED;
    for (;;)
    {
        PString answer;
        // Set again on each pass because Download puts the client's default bound on the same
        // client object.
        m_pClient->SetMaxReplyLength(MAX_INDEX_LENGTH);
        rc = m_pClient->Get(indexUrl, headers, answer, nullptr);
        if (rc != RC_SUCCESS)
        {
            CMutexGuard guard(m_clHandlerMutex);
            // The failure is logged once and then stays quiet until a successful run resets the
            // flag. The error info is still updated each time.
            if (!m_bIndexErrorReported)
            {
                m_bIndexErrorReported = true;
                if (rc == RC_NOT_FOUND)
                {
                    log(eLogLevelTag::INFO, "The policy index file was not found on the server. Please deploy a policy.");
                }
                else
                {
                    log(eLogLevelTag::WARNING, PString("Error getting index: ") + m_pClient->GetErrorText(), rc);
                }
            }
            SetErrorInfo(m_pClient->GetError());
            break;
        }
        if (answer.size() == 0)
        {
            log(eLogLevelTag::WARNING, "Index is empty");
            rc = RC_FAILED;
            break;
        }
        rc = SyncWithIndex(answer, force, fileFailed);
        // Only a failed file request earns a second pass. An unusable index leaves fileFailed at 0
        // and ends the loop at once.
        if (rc == RC_SUCCESS || fileFailed == 0 || m_bStop)
        {
            break;
        }
        {
            CMutexGuard guard(m_clHandlerMutex);
            // SyncWithIndex stored the stamp before the files were fetched. If it stayed, the same
            // index would later pass for already synchronised.
            m_sLastTimeStamp = PString();
        }
        if (attempt == 1)
        {
            break;
        }
        // The pause is made without the mutex, so readers are not held up by it.
        P_sleep(m_ui4RetryDelayMs);
        attempt = 1;
        force = 1;
    }

    bool changed = false;
    {
        CMutexGuard guard(m_clHandlerMutex);
        changed = m_ui4Removed != 0 || m_ui4Downloaded != 0;
        if (rc == RC_SUCCESS)
        {
            m_bIndexErrorReported = false;
        }
        else
        {
            m_sLastTimeStamp = PString();
        }
    }
    if (rc == RC_SUCCESS && changed)
    {
        // The time moves only when files were added or removed; a successful check of an unchanged
        // index keeps the earlier value.
        m_i8DownloadTime = static_cast<long long>(time(nullptr));
        log(eLogLevelTag::INFO, "Policy download was successful.");
    }
    // Download merely stores its error text, so a failure cured by the second pass leaves no
    // warning in the log.
    if (rc != RC_SUCCESS && fileFailed != 0)
    {
        log(eLogLevelTag::WARNING, GetErrorText(), rc);
    }
    // Negative results wrap in the cast: -8 becomes 4294967288 with a 32-bit unsigned int. An
    // observer has to convert the state back to int before comparing.
    SetSubjectState(static_cast<unsigned int>(rc));
    // The busy flag is still set here, so an observer that calls DownloadPolicy from its
    // notification gets RC_BUSY.
    Notify();
    {
        CMutexGuard guard(m_clHandlerMutex);
        m_i4Busy = 0;
    }
    log(eLogLevelTag::INFO, "Done with downloading policy files ");
    return rc;
}

// Checks the index step by step, then works out the difference to the held set. The held set is
// touched only in the last block, so each earlier return leaves it as it was.
int CWebPolicyHandler::SyncWithIndex(const PString& index, unsigned int force, unsigned char& fileFailed)
{
    fileFailed = 0;
    Json::Value root;
    PString errors;
    if (WebJson::Parse(index, root, errors) != RC_SUCCESS)
    {
        return Invalid(PString("Failed to parse index file: ") + errors);
    }
    if (!root.isObject())
    {
        return Invalid("Invalid content. Expected an object JSON type");
    }
    PString kekId;
    if (WebJson::GetString(root, "keyuid", kekId) != RC_SUCCESS)
    {
        return Invalid("Invalid content. Expected a \"keyuid\" element");
    }
    {
        CMutexGuard guard(m_clHandlerMutex);
        // Published before the time stamp is compared and before files arrive, so it describes the
        // latest index read, even when the held files are still those of an earlier one.
        m_sRequiredKekId = kekId;
    }
    const Json::Value& files = root["zavserver_files"];
    if (!files.isObject())
    {
        return Invalid("Invalid content. Expected a \"zavserver_files\" element");
    }
    if (!files["timestamp"].isNumeric())
    {
        return Invalid("Invalid content. Expected a \"timestamp\" element");
    }
    char stamp[64] = {};
    // The stamp is compared as text with seven fixed decimals, so 12 and 12.0 in the index both
    // give "12.0000000" and count as equal.
    snprintf(stamp, sizeof(stamp), "%.7f", files["timestamp"].asDouble());
    const PString timeStamp(stamp);
    {
        CMutexGuard guard(m_clHandlerMutex);
        // Only equality matters: a stamp older than the stored one also starts a synchronisation.
        if (timeStamp == m_sLastTimeStamp && force == 0)
        {
            return RC_SUCCESS;
        }
        m_sLastTimeStamp = timeStamp;
    }
    const Json::Value& list = files["file"];
    if (!list.isArray())
    {
        return Invalid("Invalid content. Expected \"file\" element to be array");
    }
    CPolicyInfo wanted;
    for (Json::Value::ArrayIndex i = 0; i < list.size(); ++i)
    {
        const Json::Value& entry = list[i];
        PString name;
        PString uid;
        if (!entry.isObject() || WebJson::GetString(entry, "name", name) != RC_SUCCESS)
        {
            return Invalid("Invalid content. Expected file element to have a \"name\" attribute");
        }
        if (WebJson::GetString(entry, "uid", uid) != RC_SUCCESS)
        {
            return Invalid("Invalid content. Expected file element to have an \"uid\" attribute");
        }
        wanted.AddIndexItem(name, uid);
    }

    CPolicyInfo held;
    {
        CMutexGuard guard(m_clHandlerMutex);
        held = m_clItems;
    }
    // If a and b are held and the index lists b unchanged and c, then a is stale, c is fresh, and
    // b is kept without a request.
    const CPolicyInfo stale = wanted.MissingFrom(held);
    const CPolicyInfo fresh = held.MissingFrom(wanted);
    // The new set is made aside; the held one changes only when it is complete.
    CPolicyInfo next = held;
    for (const CPolicyInfo::stPolicyItem& item : stale.GetItems())
    {
        // Removal goes by name alone, so it has to come before Download adds items; later it could
        // take out a new item of the same name.
        const int removed = next.RemoveItem(item.m_sName);
        if (removed != RC_SUCCESS)
        {
            return removed;
        }
    }
    const int rc = Download(fresh.GetItems(), next, fileFailed);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CMutexGuard guard(m_clHandlerMutex);
    // The replaced set is kept for RevertLastDownload. Both sets and the counters change under one
    // lock.
    m_clPrevious = m_clItems;
    m_clItems = next;
    m_ui4Removed = stale.GetCount();
    m_ui4Downloaded = fresh.GetCount();
    return RC_SUCCESS;
}

// Fetches the items one after another into target, which is the caller's side copy. An empty list
// is a success; a list in which no item has a name stays at RC_FAILED.
int CWebPolicyHandler::Download(const CPolicyInfo::ItemList& items, CPolicyInfo& target, unsigned char& fileFailed)
{
    fileFailed = 0;
    if (items.empty())
    {
        return RC_SUCCESS;
    }
    const PString base = m_sBaseUrl + (m_pManager != nullptr ? m_pManager->GetDownloadUri() : PString());
    CHttpClient::HeaderList own;
    own.push_back({PString("Content-Type"), PString("application/json")});
    const CHttpClient::HeaderList headers = WithIdentity(own);
    int result = RC_FAILED;
    m_pClient->SetMaxReplyLength(CHttpClient::m_ui8DefaultMaxReplyLength);
    for (const CPolicyInfo::stPolicyItem& item : items)
    {
        // Tested before each request; a request already running is not interrupted by this check.
        if (m_bStop)
        {
            // Shutting down: nothing of this download is kept.
            SetErrorInfo(PString("Policy download stopped"));
            return RC_FAILED;
        }
        if (item.m_sName.size() == 0)
        {
            log(eLogLevelTag::WARNING, "Remote name is empty, skipping entry");
            continue;
        }
        CByteBuffer content;
        const int rc = m_pClient->Get(base + item.m_sName, headers, content, nullptr);
        if (rc != RC_SUCCESS)
        {
            // Lets OnDownloadPolicy tell a failed file request, which is worth a second pass, from
            // the other failures.
            fileFailed = 1;
            SetErrorInfo(PString("Failed to download content ") + item.m_sName + PString(", ") +
                         m_pClient->GetErrorText());
            return rc;
        }
        log(eLogLevelTag::ALL, PString("Successfully downloaded file ") + item.m_sName);
        result = target.AddItem(content, item.m_sName, item.m_sUid);
    }
    return result;
}

int CWebPolicyHandler::GetContent(const PString& name, CByteBuffer& content)
{
    CMutexGuard guard(m_clHandlerMutex);
    if (m_clItems.GetItemContent(name, content) == RC_SUCCESS)
    {
        return RC_SUCCESS;
    }
    return content.GetCount() == 0 ? RC_FAILED : RC_NOT_FOUND;
}

int CWebPolicyHandler::ClearPolicy()
{
    CMutexGuard guard(m_clHandlerMutex);
    m_ui4Removed = m_clItems.GetCount();
    m_ui4Downloaded = 0;
    // RevertLastDownload can therefore bring back the cleared files as well.
    m_clPrevious = m_clItems;
    m_clItems = CPolicyInfo();
    // The terminating zero is stored as part of the content: 15 characters plus 1 make 16 bytes.
    CByteBuffer content(reinterpret_cast<const unsigned char*>(EMPTY_POLICY),
                        static_cast<unsigned int>(strlen(EMPTY_POLICY)) + 1);
    m_clItems.AddItem(content, PString("policy.json"), PString("empty"));
    // The held files no longer match the last index: synchronise the next one
    // whatever its time stamp.
    m_sLastTimeStamp = PString();
    return RC_SUCCESS;
}

int CWebPolicyHandler::RevertLastDownload()
{
    CMutexGuard guard(m_clHandlerMutex);
    // m_clPrevious is kept, so reverting twice in a row gives the same set. Before the first
    // download or clear it is empty, and so is the result.
    m_clItems = m_clPrevious;
    m_sLastTimeStamp = PString();
    return RC_SUCCESS;
}

PString CWebPolicyHandler::GetRequiredKekId()
{
    CMutexGuard guard(m_clHandlerMutex);
    // Empty when the lock cannot be had, and also from the start of a download until its index has
    // been read.
    return guard.IsLocked() ? m_sRequiredKekId : PString();
}

unsigned int CWebPolicyHandler::GetNumRemoved()
{
    CMutexGuard guard(m_clHandlerMutex);
    return m_ui4Removed;
}

unsigned int CWebPolicyHandler::GetNumDownloaded()
{
    CMutexGuard guard(m_clHandlerMutex);
    return m_ui4Downloaded;
}

int CWebPolicyHandler::GetValue(const PString& section, const PString& key, PString& value) const
{
    CBaseApplication* application = nullptr;
    const int rc = CBaseApplication::GetApplicationObject(&application);
    if (rc != RC_SUCCESS || application == nullptr)
    {
        // Success without an object is turned into a failure, so the caller does not take an unset
        // value for a found one.
        return rc == RC_SUCCESS ? RC_FAILED : rc;
    }
    return application->GetConfigFile()->GetValue(section, key, value);
}

