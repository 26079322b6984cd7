#pragma once

#include <map>

#include "cbasemanager.h"
#include "cbaseobserver.h"
#include "cbytebuffer.h"
#include "cdeploymenturi.h"
#include "cmutex.h"
#include "pstring.h"

class CBaseApplication;
class CBaseHandler;
class CCryptographyManager;
class CHttpClient;
class CMutexGuard;
class CWebDeploymentHandler;
class CWebHandler;
class CWebKeyHandler;
class CWebPolicyHandler;

// The one way to the central server: owns the three web handlers and the
// paths learned at registration, runs every request under its manager
// mutex (taken before any handler's), refuses requests whose path is not
// known yet (-45) or whose handler is missing (-46), serves the downloaded
// files by name and, as observer of the policy handler, activates the key a
// changed deployment needs and asks the application to publish it.
// Every server address must be https.
class CWebManager : public CBaseManager, public CBaseObserver
{
public:
    enum eHandlerType : int
    {
        ePolicy = 0,
        eDeployment = 1,
        eKey = 2,
    };

    static const char* const REGISTRATION_URI;
    static const char* const POLICY_NAME;
    static const char* const NEW_CAPABILITIES_NAME;
    static const char* const TOKEN_ELEMENT_FOLDER;

    CWebManager(CBaseApplication* application, CCryptographyManager* cryptographyManager);
    CWebManager(const CWebManager&) = delete;
    CWebManager& operator=(const CWebManager&) = delete;
    // Stops and deletes every handler.
    ~CWebManager() override;

    int Initialize() { return 1; }
    int Terminate() override;

    // 1; -1 an address that is not https, or an empty IP address with the
    // header switch on (policy: also an empty node UID); -14; the handler's
    // start failure.
    virtual int CreateWebPolicyHandler(const PString& url, const PString& cafile, const PString& certfile,
                                       const PString& certkeyfile, const PString& keyPassword,
                                       const PString& indexFile, const PString& ipAddress, const PString& nodeUid,
                                       unsigned char addIpHeader);
    virtual int CreateWebKeyHandler(const PString& url, const PString& cafile, const PString& certfile,
                                    const PString& certkeyfile, const PString& keyPassword,
                                    const PString& ipAddress, const PString& nodeUid, unsigned char addIpHeader);
    int CreateWebDeploymentHandler(const PString& url, const PString& cafile, const PString& certfile,
                                   const PString& certkeyfile, const PString& keyPassword, const PString& version,
                                   const PString& platform, const PString& hostname, const PString& ipAddress,
                                   const PString& nodeUid, unsigned char addIpHeader);

    // -1 null out; -8 (null) when the kind is absent; 1.
    int GetPolicyHandler(CBaseHandler** out);
    int GetDeploymentHandler(CBaseHandler** out);
    int GetKeyHandler(CBaseHandler** out);

    virtual int RegisterNode(PString& keyUid, CByteBuffer& keyValue);
    // Posts the application's re-registration event (9).
    int ReRegisterNode();
    PString GetDownloadUri();
    PString GetStatusUri();
    PString GetKeyUri();
    PString GetMeteringUri();

    int DownloadPolicy();
    virtual int GetPolicy(PString& text);
    virtual int GetNewCapabilities(PString& text);
    int GetTokenElement(const PString& name, CByteBuffer& content);
    int ClearPolicy();
    int SetValidatedPolicy(const PString& text);
    int GetValidatedPolicy(PString& text);
    int SetCapabilities(const PString& text);
    int GetCapabilities(PString& text);
    int Update(const CBaseSubject* subject) override;

    // The caller holds the manager mutex.
    int GetKey(const PString& path, PString& keyUid, CByteBuffer& keyValue);
    // -7 when the server answers with another key than the one asked for.
    int DownloadKey(const PString& keyUid, CByteBuffer& keyValue);
    int DownloadLatestKey(PString& keyUid, CByteBuffer& keyValue);

    int SendStatus(const PString& body);
    int SendMetering(const PString& body);
    int FetchMetering(PString& answer);

private:
    // 1, or -1 with the manager's error "Cannot initialize <what>. ...".
    int CheckCreate(const char* what, const PString& url, const PString& ipAddress, unsigned char addIpHeader,
                    const PString* nodeUid);
    // Starts a new handler (null: out of memory; client is then deleted)
    // and files it; the error texts name what.
    int StartHandler(eHandlerType kind, const char* what, CWebHandler* handler, CHttpClient* client);
    int Insert(eHandlerType kind, CBaseHandler* handler);
    int Lookup(eHandlerType kind, CBaseHandler** out);
    // No lock: the caller holds the manager mutex, or the handlers no longer change.
    CBaseHandler* Find(eHandlerType kind) const;
    CWebPolicyHandler* Policy();
    // GetPolicyHandler, typed.
    int LookupPolicy(CWebPolicyHandler*& handler);
    // With guard taken on the manager mutex: 1 when a request may go; 0
    // (SEVERE) when the lock failed; -45 (WARNING unknownPath) when
    // unknownPath is given and path is still empty.
    int Admit(const CMutexGuard& guard, const PString& path, const char* unknownPath);
    // Admit, then the deployment handler; -46 (SEVERE) when there is none.
    int AdmitDeployment(const CMutexGuard& guard, const PString& path, const char* unknownPath,
                        CWebDeploymentHandler*& handler);
    // A copy of one path, under the manager mutex.
    PString CopyPath(PString (CDeploymentUri::*getter)() const);
    // A payload for a deployment path once the node is registered; the
    // texts are the warnings for an empty payload and an unknown path.
    int SendPayload(const PString& body, const char* noPayload, PString (CDeploymentUri::*path)() const,
                    const char* unknownPath, int (CWebDeploymentHandler::*send)(const PString&, const PString&));
    int GetItemText(const PString& name, PString& text);
    // One of the two stored texts, under the text mutex: an empty text is
    // not stored (0); nothing stored gives 0 and leaves text as it was.
    int StoreText(PString& slot, const PString& text);
    int CopyText(const PString& slot, PString& text);
    static bool IsHttps(const PString& url);

    CBaseApplication* m_pApplication;
    CDeploymentUri m_clUris;
    std::map<eHandlerType, CBaseHandler*> m_handlers;
    CMutex m_clMutex;
    CCryptographyManager* m_pCryptographyManager;
    // Guards the two stored texts only; never held while taking another lock.
    CMutex m_clTextMutex;
    PString m_sValidatedPolicy;
    PString m_sCapabilities;
};
