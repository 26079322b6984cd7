#pragma once

#include <atomic>

#include "cbasesubject.h"
#include "cbytebuffer.h"
#include "cdeploymenturi.h"
#include "cwebhandler.h"

// The node's conversation with the central server about itself:
// registration (the paths of every other request and the active data-store
// key), the deployment status, and the metering totals sent and fetched.
// Requests run in the caller's thread, one at a time under the handler's
// mutex; the web manager holds its own mutex around each call.
class CWebDeploymentHandler : public CWebHandler, public CBaseSubject
{
public:
    struct stRegiszizOrad
    {
        PString m_sPlatform;
        PString m_sHostName;
        PString m_sIpAddress;
        PString m_sVersion;
        PString m_sNodeUid;
    };

    CWebDeploymentHandler(CWebManager* manager, CHttpClient* client, const PString& url, const PString& version,
                          const PString& platform, const PString& hostname, const PString& ipAddress,
                          const PString& nodeUid, unsigned char addIpHeader);
    ~CWebDeploymentHandler() override;

    // 1 with the paths and the active key; 0 no data store or no active
    // key (warned once per run of failures); -7 an answer without the
    // required members, or with a key that is not a 256-bit key with a UID;
    // -1 empty path or base URL; the client's code.
    int RegisterNode(const PString& path, CDeploymentUri& uris, PString& keyUid, CByteBuffer& keyValue);
    // 1; -1 an empty path, base URL or body; the client's code.
    int SendStatus(const PString& path, const PString& body);
    int SendMetering(const PString& path, const PString& body);
    int FetchMetering(const PString& path, PString& answer);

    int GetRegistrationTime(long long& out) const
    {
        out = m_i8RegistrationTime.load();
        return 1;
    }
    int SetRegistrationTime(const long long& time)
    {
        m_i8RegistrationTime = time;
        return 1;
    }
    int GetStatusRequest(PString& out);
    int SetStatusRequest(const PString& body);

    static int FormatRegisterRequest(const stRegiszizOrad& data, PString& body);
    int HandleRegisterResponse(PString answer, CDeploymentUri& uris, PString& keyUid,
                               CByteBuffer& keyValue);
    // The same over a buffer whose key text is overwritten.
    int HandleRegisterResponse(CByteBuffer& answer, CDeploymentUri& uris, PString& keyUid, CByteBuffer& keyValue);

    // Registration, status and metering answers are small documents; a
    // larger one is refused (-17) instead of being held and parsed.
    static constexpr unsigned int MAX_ANSWER_LENGTH = 64u * 1024u;

    int Run() override;
    int Stop() override;

private:
    int PostDataToServer(const PString& url, const PString& body, PString& answer);
    int GetDataFromServer(const PString& url, PString& answer);
    int SendBody(const PString& path, const PString& body, const char* infoLine, const char* warningLine,
                 bool keep);
    int Reject(const PString& text);
    // The parsed answer; secret holds the key's text taken out of it (null
    // when there was none to take).
    int HandleRegisterDocument(const CByteBuffer& answer, const CByteBuffer* secret, CDeploymentUri& uris,
                               PString& keyUid, CByteBuffer& keyValue);

    PString m_sBaseUrl;
    stRegiszizOrad m_stRegistration;
    bool m_bFailureReported;
    bool m_bRegisteringLogged;
    bool m_bNodeIdLogged;
    bool m_bDataStoreLogged;
    CMutex m_clStatusMutex;
    PString m_sLastStatusRequest;
    std::atomic<long long> m_i8RegistrationTime;
};
