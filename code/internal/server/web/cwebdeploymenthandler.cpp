/*
 * Registers the node with the central server and exchanges status and metering data with it.
 * RegisterNode posts the node's description and passes the answer through two
 * HandleRegisterResponse overloads, which take the key text out, to HandleRegisterDocument, which
 * checks the members and fills the paths and the key. The caller then passes those paths to
 * SendStatus, SendMetering and FetchMetering. The handler mutex covers a whole request including
 * the network wait, while the last status body has its own mutex so that reading it does not wait
 * for a request.
 */
#include "cwebdeploymenthandler.h"

#include <ctime>
#include <utility>

#include "cbaselogger.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "secretwipe.h"
#include "webjson.h"
#include "webkey.h"

namespace
{
void warn(const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, code);
}
void info(const PString& text)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, text);
}
} // namespace

CWebDeploymentHandler::CWebDeploymentHandler(CWebManager* manager, CHttpClient* client, const PString& url,
                                             const PString& version, const PString& platform,
                                             const PString& hostname, const PString& ipAddress,
                                             const PString& nodeUid, unsigned char addIpHeader)
    : CWebHandler(manager, client, ipAddress, nodeUid, addIpHeader), m_sBaseUrl(NormaliseBaseUrl(url)),
      m_stRegistration{platform, hostname, ipAddress, version, nodeUid}, m_bFailureReported(false),
      m_bRegisteringLogged(false), m_bNodeIdLogged(false), m_bDataStoreLogged(false), m_i8RegistrationTime(0)
{
    m_clStatusMutex.Create();
    if (m_pClient != nullptr)
    {
        // Set once here, so the limit of 65536 bytes holds for each request made through this
        // client.
        m_pClient->SetMaxReplyLength(MAX_ANSWER_LENGTH);
    }
}

CWebDeploymentHandler::~CWebDeploymentHandler()
{
    // The thread is stopped first, so nothing it runs can still reach the status mutex when that
    // is destroyed.
    StopThread();
    m_clStatusMutex.Destroy();
}

int CWebDeploymentHandler::Run()
{
    // The thread has no work of its own: it reports itself done and ends.
    SignalDone();
    return RC_SUCCESS;
}

int CWebDeploymentHandler::Stop()
{
    return StopThread();
}

int CWebDeploymentHandler::GetStatusRequest(PString& out)
{
    // SendBody takes this mutex while it holds the handler mutex. Code that holds this one must
    // therefore not ask for the handler mutex, or the two could deadlock.
    CMutexGuard guard(m_clStatusMutex);
    out = m_sLastStatusRequest;
    return RC_SUCCESS;
}

int CWebDeploymentHandler::SetStatusRequest(const PString& body)
{
    CMutexGuard guard(m_clStatusMutex);
    m_sLastStatusRequest = body;
    return RC_SUCCESS;
}

// The address and node UID are not part of the body; the constructor gave them to CWebHandler
// instead.
int CWebDeploymentHandler::FormatRegisterRequest(const stRegiszizOrad& data, PString& body)
{
    Json::Value root(Json::objectValue);
    root["hostname"] = data.m_sHostName.c_str();
    root["platform"] = data.m_sPlatform.c_str();
    root["version"] = data.m_sVersion.c_str();
    body = WebJson::Write(root);
    return RC_SUCCESS;
}

// Expects the handler mutex to be held, since the client and its error state are shared between
// requests. It copies the client's error but logs nothing, because RegisterNode and SendBody each
// add their own warning.
int CWebDeploymentHandler::PostDataToServer(const PString& url, const PString& body, PString& answer)
{
    CHttpClient::HeaderList own;
    own.push_back({PString("Content-Type"), PString("application/json")});
    own.push_back({PString("Content-Length"), PString(body.size())});
    const int rc = m_pClient->Post(url, WithIdentity(own), body, answer, nullptr);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(m_pClient->GetError());
    }
    return rc;
}

int CWebDeploymentHandler::GetDataFromServer(const PString& url, PString& answer)
{
    CHttpClient::HeaderList own;
    own.push_back({PString("Accept"), PString("*/*")});
    own.push_back({PString("Content-Type"), PString("application/json")});
    const int rc = m_pClient->Get(url, WithIdentity(own), answer, nullptr);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(m_pClient->GetError());
        warn(PString("Failed to get message from Vorn: ") + url + PString(", ") + m_pClient->GetErrorText(), rc);
    }
    return rc;
}

// The outputs are complete only with result 1. A missing data store leaves the paths cleared, a
// missing active key leaves them filled but without a key, and a rejected answer can leave some
// paths or the key UID already set.
int CWebDeploymentHandler::RegisterNode(const PString& path, CDeploymentUri& uris, PString& keyUid,
                                        CByteBuffer& keyValue)
{
    if (path.size() == 0 || m_sBaseUrl.size() == 0)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return RC_INVALID_PARAMETER;
    }
    // Clears the paths of an earlier registration, so they cannot be mistaken for part of this
    // answer. The parameter check above returns before this and leaves them alone.
    uris.Clear();
    CMutexGuard guard(m_clHandlerMutex);
    if (!guard.IsLocked())
    {
        return RC_FAILED;
    }
    if (!m_bRegisteringLogged)
    {
        m_bRegisteringLogged = true;
        info(PString("Registering node ") + m_stRegistration.m_sHostName + PString("(") +
             m_stRegistration.m_sIpAddress + PString(")"));
    }
    PString body;
    FormatRegisterRequest(m_stRegistration, body);
    PString answer;
    const int rc = PostDataToServer(m_sBaseUrl + path, body, answer);
    if (rc != RC_SUCCESS)
    {
        warn(PString("Failed to send node registration: ") + GetErrorText(), rc);
        return rc;
    }
    const int handled = HandleRegisterResponse(std::move(answer), uris, keyUid, keyValue);
    // The local is wiped as well, in case the move left its text behind.
    WipeSecret(answer);
    if (handled == RC_SUCCESS)
    {
        // The time moves only on a full success, so after a failed attempt it still shows the
        // previous registration.
        m_i8RegistrationTime = static_cast<long long>(time(nullptr));
    }
    return handled;
}

// The common exit for a malformed answer. It warns on every call, unlike the two failures held
// back by m_bFailureReported.
int CWebDeploymentHandler::Reject(const PString& text)
{
    warn(text, RC_PARSE_ERROR);
    SetErrorInfo(text);
    return RC_PARSE_ERROR;
}

int CWebDeploymentHandler::HandleRegisterResponse(PString answer, CDeploymentUri& uris, PString& keyUid,
                                                  CByteBuffer& keyValue)
{
    // The answer holds the data-store key in base64: one sized copy, then
    // both are wiped.
    CByteBuffer bytes(answer.size() + 1);
    if (answer.size() != 0)
    {
        bytes.Add(reinterpret_cast<const unsigned char*>(answer.c_str()), answer.size());
    }
    // Wiped before parsing starts, so from here on the answer's text is held in the byte buffer
    // alone.
    WipeSecret(answer);
    const int rc = HandleRegisterResponse(bytes, uris, keyUid, keyValue);
    WipeSecret(bytes);
    return rc;
}

// Takes the key text out of the raw bytes before the JSON parser sees them. The parser copies
// strings into its own tree, which is not wiped here, so parsing first would leave copies of the
// key in freed memory.
int CWebDeploymentHandler::HandleRegisterResponse(CByteBuffer& answer, CDeploymentUri& uris, PString& keyUid,
                                                  CByteBuffer& keyValue)
{
    static const char* const kKeyPath[] = {"datastore", "activekey", "keyvalue"};
    CByteBuffer secret(answer.GetCount() + 1);
    const int taken = WebKey::TakeSecretText(answer, kKeyPath, 3, secret);
    // A null secret does not stop the parsing: an answer without a data store or active key has no
    // key text and still needs its own result. A key value that could not be taken is refused
    // further down.
    const int rc = HandleRegisterDocument(answer, taken == RC_SUCCESS ? &secret : nullptr, uris, keyUid, keyValue);
    WipeSecret(secret);
    return rc;
}

// Checks the answer from the outside in: document, data store, paths, then key. Malformed content
// leaves through Reject with -7, while a well-formed answer that assigns no store or no key gives
// 0.
int CWebDeploymentHandler::HandleRegisterDocument(const CByteBuffer& answer, const CByteBuffer* secret,
                                                  CDeploymentUri& uris, PString& keyUid, CByteBuffer& keyValue)
{
    Json::Value root;
    PString errors;
    if (WebJson::Parse(reinterpret_cast<const char*>(answer.GetData()), answer.GetCount(), root, errors) !=
        RC_SUCCESS)
    {
        const PString line = PString("Failed to parse response: ") + errors;
        warn(line, RC_PARSE_ERROR);
        SetErrorInfo(PString("Registration failed, ") + line);
        return RC_PARSE_ERROR;
    }
    // Must come before the member access below, since jsoncpp does not allow looking up a name in
    // an array, number or string.
    if (!root.isObject())
    {
        return Reject("Invalid content. Expected an object JSON type");
    }
    int result = RC_SUCCESS;
    // On a non-const value this lookup inserts a null member when the name is absent, so the null
    // test covers both a missing and a null data store. An empty object is treated the same way.
    const Json::Value& store = root["datastore"];
    if (store.isNull() || (store.isObject() && store.empty()))
    {
        // Reported once until an active key is accepted; with the server failing on each attempt,
        // later ones just return 0.
        if (!m_bFailureReported)
        {
            const PString text(
                "Node registration failed, please check IP/Range of data store or set default data store.");
            warn(text);
            SetErrorInfo(text);
            m_bFailureReported = true;
        }
        result = RC_FAILED;
    }
    else
    {
        if (!store.isObject())
        {
            return Reject("Invalid content, expected a \"datastore\" object");
        }
        PString name;
        if (WebJson::GetString(store, "name", name) == RC_SUCCESS && !m_bDataStoreLogged)
        {
            m_bDataStoreLogged = true;
            info(PString("This node has been assigned to data store ") + name);
        }
        struct stPath
        {
            const char* m_pszMember;
            void (CDeploymentUri::*m_pSetter)(const PString&);
        };
        // Pairs each required member with its setter, so one loop reads, checks and stores all
        // three. A further required path needs only a row here.
        const stPath required[] = {{"downloaduri", &CDeploymentUri::SetDownloadUri},
                                   {"statusuri", &CDeploymentUri::SetStatusUri},
                                   {"keyuri", &CDeploymentUri::SetKeyUri}};
        for (const stPath& entry : required)
        {
            PString value;
            if (WebJson::GetString(root, entry.m_pszMember, value) != RC_SUCCESS)
            {
                return Reject(PString("Invalid content, expected a \"") + PString(entry.m_pszMember) +
                              PString("\" element"));
            }
            (uris.*entry.m_pSetter)(value);
        }
        PString metering;
        const int hasMetering = WebJson::GetString(root, "meteringuri", metering);
        if (hasMetering == RC_SUCCESS)
        {
            uris.SetMeteringUri(metering);
        }
        else if (hasMetering == RC_FAILED)
        {
            // Metering is optional: an absent path is warned about and registration goes on, and
            // only a negative result, for a member that is there but unusable, rejects the answer.
            const PString text("Invalid content, expected a \"meteringuri\" element");
            warn(text);
            SetErrorInfo(text);
        }
        else
        {
            return Reject("Invalid content, expected a \"meteringuri\" element");
        }
        const Json::Value& active = store["activekey"];
        if (active.isNull())
        {
            return Reject("Invalid content, expected a \"datastore.currentkey\" object");
        }
        if (!active.isObject())
        {
            return Reject("Invalid content, expected a \"datastore.currentkey\" object");
        }
        // An empty object means the store exists but has no key yet. That is a state of the server
        // and not a malformed answer, so it gives 0 where a null or a non-object gives -7.
        if (active.empty())
        {
            if (!m_bFailureReported)
            {
                const PString text("Node registration failed, the data store have no active key.");
                warn(text);
                SetErrorInfo(text);
                m_bFailureReported = true;
            }
            result = RC_FAILED;
        }
        else
        {
            PString uid;
            // Only a negative result is refused here. With 0 the code goes on, and the uid is
            // passed to WebKey::Decode along with the key text.
            if (WebJson::GetString(active, "uid", uid) < 0)
            {
                return Reject("Invalid content, expected a \"datastore.currentkey.uid\" element");
            }
            keyUid = uid;
            if (!WebJson::Has(active, "keyvalue"))
            {
                return Reject("Invalid content, expected a \"datastore.currentkey.keyvalue\" element");
            }
            // This text serves when Decode is not run, because no key text was taken or the member
            // is not a string. Decode receives it by reference and can put a closer reason in its
            // place.
            PString reason("Invalid content, the key value is not a base64 encoded 256-bit key");
            const int decoded = secret != nullptr && active["keyvalue"].isString()
                                    ? WebKey::Decode(uid, *secret, keyValue, reason)
                                    : RC_PARSE_ERROR;
            if (decoded != RC_SUCCESS)
            {
                return Reject(reason);
            }
            // Arms the warning again. For the results fail, fail, success, fail, the first and the
            // fourth are reported.
            m_bFailureReported = false;
        }
    }
    // isUInt64 first: converting a negative id would throw out of the reader.
    if (root.isMember("id") && root["id"].isUInt64() && !m_bNodeIdLogged)
    {
        // Reached with result 0 too, so a node that has an id but no data store or key yet still
        // gets its id logged, once in the handler's life.
        m_bNodeIdLogged = true;
        info(PString("This node has been registered as node ID ") +
             PString(static_cast<unsigned long long>(root["id"].asLargestUInt())));
    }
    return result;
}

// The common path of status and metering: check, lock, log, post. The two callers differ only in
// their log texts and in keep, which decides whether a delivered body is remembered.
int CWebDeploymentHandler::SendBody(const PString& path, const PString& body, const char* infoLine,
                                    const char* warningLine, bool keep)
{
    if (path.size() == 0 || m_sBaseUrl.size() == 0 || body.size() == 0)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clHandlerMutex);
    if (!guard.IsLocked())
    {
        return RC_FAILED;
    }
    info(PString(infoLine) + path);
    PString answer;
    const int rc = PostDataToServer(m_sBaseUrl + path, body, answer);
    if (rc == RC_SUCCESS && keep)
    {
        // Stored only after the post succeeded, so a failed send leaves the last delivered status
        // in place.
        SetStatusRequest(body);
    }
    else if (rc != RC_SUCCESS)
    {
        warn(PString(warningLine) + GetErrorText(), rc);
    }
    return rc;
}

int CWebDeploymentHandler::SendStatus(const PString& path, const PString& body)
{
    return SendBody(path, body, "Sending status to: ", "Failed to send node status: ", true);
}

int CWebDeploymentHandler::SendMetering(const PString& path, const PString& body)
{
    // Not kept, because the stored body is what GetStatusRequest returns and metering data would
    // overwrite it.
    return SendBody(path, body, "Sending metering to: ", "Failed to send node metering: ", false);
}

// Returns the answer as plain text and leaves the parsing to the caller. The lock is taken after
// the parameter check, so a call with an empty path fails at once even while another request is
// running.
int CWebDeploymentHandler::FetchMetering(const PString& path, PString& answer)
{
    if (path.size() == 0 || m_sBaseUrl.size() == 0)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clHandlerMutex);
    if (!guard.IsLocked())
    {
        return RC_FAILED;
    }
    info(PString("Fetching metering from: ") + path);
    const int rc = GetDataFromServer(m_sBaseUrl + path, answer);
    if (rc != RC_SUCCESS)
    {
        warn(PString("Failed to fetch node metering: ") + GetErrorText(), rc);
    }
    return rc;
}
