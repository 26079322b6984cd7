/*
 * Downloads a key document over HTTPS or whatever base URL it was given and turns it into a UID
 * and key bytes. GetKey builds the address, sends the request with the identity headers and passes
 * the answer to HandleKeyResponse, which separates the key text from the JSON before parsing and
 * decodes it. Buffers that held key text are wiped before they go out of scope, on success and on
 * failure.
 */
#include "cwebkeyhandler.h"

#include <ctime>

#include "cbaselogger.h"
#include "cdeploymenturi.h"
#include "creturncode.h"
#include "secretwipe.h"
#include "webjson.h"
#include "webkey.h"

CWebKeyHandler::CWebKeyHandler(CWebManager* manager, CHttpClient* client, const PString& url,
                               const PString& ipAddress, const PString& nodeUid, unsigned char addIpHeader)
    : CWebHandler(manager, client, ipAddress, nodeUid, addIpHeader), m_sBaseUrl(NormaliseBaseUrl(url)),
      m_i8KeyTime(0)
{
}

CWebKeyHandler::~CWebKeyHandler()
{
    // Must happen here, before the base destructor destroys the done event that Run signals.
    StopThread();
}

int CWebKeyHandler::Run()
{
    // There is no background work, but the signal is still needed: StopThread waits for it without
    // a time limit.
    SignalDone();
    return RC_SUCCESS;
}

int CWebKeyHandler::Stop()
{
    return StopThread();
}

int CWebKeyHandler::GetKey(const PString& path, PString& keyUid, CByteBuffer& keyValue)
{
    if (path.size() == 0 || m_sBaseUrl.size() == 0)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return RC_INVALID_PARAMETER;
    }
    CHttpClient::HeaderList own;
    own.push_back({PString("Accept"), PString("text/plain")});
    own.push_back({PString("Content-Type"), PString("application/json")});
    const PString url = m_sBaseUrl + CDeploymentUri::TrimLeading(path);
    CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, PString("Downloading key from ") + path);
    // Room for the whole bounded answer up front: the client never moves
    // the key's text to a new block and frees the old one unwiped.
    CByteBuffer answer(MAX_ANSWER_LENGTH + 1);
    m_pClient->SetMaxReplyLength(MAX_ANSWER_LENGTH);
    const int rc = m_pClient->Get(url, WithIdentity(own), answer, nullptr);
    // The answer is wiped on failure too, since part of a key document may have arrived before the
    // error.
    if (rc != RC_SUCCESS)
    {
        WipeSecret(answer);
        SetErrorInfo(m_pClient->GetError());
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, PString("Failed to get URL: ") + url + PString(", ") +
                                                                   m_pClient->GetErrorText(),
                                        rc);
        return rc;
    }
    const int handled = HandleKeyResponse(answer, keyUid, keyValue);
    WipeSecret(answer);
    if (handled == RC_SUCCESS)
    {
        // The key time moves only after a key was decoded, so a failed download leaves the
        // previous time in place.
        m_i8KeyTime = static_cast<long long>(time(nullptr));
        CBaseLogger::GetInstance()->Log(eLogLevelTag::ALL, PString("Downloaded key has UID: ") + keyUid);
    }
    return handled;
}

int CWebKeyHandler::HandleKeyResponse(CByteBuffer& answer, PString& keyUid, CByteBuffer& keyValue)
{
    static const char* const kKeyPath[] = {"keyvalue"};
    CByteBuffer secret(answer.GetCount() + 1);
    // The key text is moved out of the answer before the parse, so the JSON tree and any parse
    // error text are built without it. The result is checked only later, so that a broken document
    // or a missing "uid" is reported first.
    const int taken = WebKey::TakeSecretText(answer, kKeyPath, 1, secret);
    Json::Value root;
    PString errors;
    PString reason;
    PString uid;
    if (WebJson::Parse(reinterpret_cast<const char*>(answer.GetData()), answer.GetCount(), root, errors) !=
        RC_SUCCESS)
    {
        reason = PString("Failed to parse response: ") + errors;
    }
    else if (WebJson::GetString(root, "uid", uid) != RC_SUCCESS)
    {
        reason = PString("Invalid content. Expected a \"uid\" element");
    }
    else
    {
        // Set before the key value is checked: a caller can receive a UID together with
        // RC_PARSE_ERROR and must go by the return code.
        keyUid = uid;
        if (!WebJson::Has(root, "keyvalue"))
        {
            reason = PString("Invalid content. Expected a \"keyvalue\" element");
        }
        else if (taken != RC_SUCCESS || !root["keyvalue"].isString())
        {
            reason = PString("Invalid content, the key value is not a base64 encoded 256-bit key");
        }
        else if (WebKey::Decode(uid, secret, keyValue, reason) == RC_SUCCESS)
        {
            WipeSecret(secret);
            return RC_SUCCESS;
        }
    }
    WipeSecret(secret);
    SetErrorInfo(reason);
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, reason, RC_PARSE_ERROR);
    return RC_PARSE_ERROR;
}
